// SPDX-License-Identifier: MIT
// Start-up probe for hyperfine: "launch" starts a program and returns as soon as it is ready, leaving it
// running; "stop" ends the programs launched before (run as hyperfine's --prepare and --cleanup).
// Ready means: its port accepts a connection (--port), and a window of it is on the window manager's
// client list and viewable (--window); with both, both.
//
//   qzr-startup-probe launch [--port PORT] [--window] PIDFILE -- PROGRAM [ARG ...]
//   qzr-startup-probe stop PIDFILE ...
#include "bench/bench_util.h"
#include "bench/xcb_reply.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace bench;

namespace {

constexpr std::int64_t kLookEveryNs = 100'000;
// Each look at the windows costs the X server a few round trips, which the program under test waits
// behind: a millisecond is a small part of any start-up with a window and keeps that cost low.
constexpr std::int64_t kLookAtWindowsEveryNs = 1'000'000;
constexpr std::int64_t kGiveUpNs = 20'000'000'000;

// Sees whether a process has a window on screen: one the window manager manages (on _NET_CLIENT_LIST)
// that carries the process's _NET_WM_PID and is viewable, that is mapped inside a mapped frame.
class WindowWatch
{
public:
    WindowWatch()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            fail("cannot connect to the X display in DISPLAY");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_clientList = atom("_NET_CLIENT_LIST");
        m_pid = atom("_NET_WM_PID");
    }
    ~WindowWatch() { xcb_disconnect(m_c); }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool shows(pid_t pid)
    {
        const auto list = property(m_root, m_clientList, XCB_ATOM_WINDOW);
        if (!list)
            return false;
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
        const int count = xcb_get_property_value_length(list.get()) / 4;
        for (int i = 0; i < count; ++i)
            if (ownedBy(windows[i], pid) && viewable(windows[i]))
                return true;
        return false;
    }

private:
    xcb_atom_t atom(const char* name) { return internAtomOrFail(m_c, name); }

    XcbReply<xcb_get_property_reply_t> property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type)
    {
        XcbReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, name, type, 0, 4096), nullptr));
        if (!reply || reply->format != 32)
            return nullptr;
        return reply;
    }

    bool ownedBy(xcb_window_t w, pid_t pid)
    {
        const auto reply = property(w, m_pid, XCB_ATOM_CARDINAL);
        return reply && xcb_get_property_value_length(reply.get()) >= 4 &&
               *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) ==
                   static_cast<std::uint32_t>(pid);
    }

    bool viewable(xcb_window_t w)
    {
        XcbReply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr));
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_clientList = 0;
    xcb_atom_t m_pid = 0;
};

int launch(std::optional<std::uint16_t> port, bool window, const std::string& pidFile, char** program)
{
    // Connected before the clock starts for the program: the same cost for every program measured.
    std::optional<WindowWatch> windows;
    if (window)
        windows.emplace();
    const pid_t child = ::fork();
    if (child < 0)
        failErrno("fork");
    if (child == 0) {
        ::execv(program[0], program);
        std::perror(program[0]);
        ::_exit(127);
    }
    const std::int64_t start = nowNs();
    bool listens = !port, shown = !window;
    std::int64_t nextWindowLook = start;
    while (!(listens && shown)) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            fail(std::string(program[0]) + " ended before it was ready");
        const std::int64_t now = nowNs();
        if (now - start > kGiveUpNs)
            fail(std::string(program[0]) + (listens ? " showed no window" : " did not listen on its port"));
        listens = listens || acceptsConnections(*port);
        if (!shown && now >= nextWindowLook) {
            shown = windows->shows(child);
            nextWindowLook = now + kLookAtWindowsEveryNs;
        }
        if (!(listens && shown))
            sleepNs(kLookEveryNs);
    }
    std::ofstream(pidFile) << child << '\n';
    return 0;
}

// Gone, or a zombie that no one reaps: either way its port, files and locks are free. A zombie
// main thread alone is not enough: while its other threads are still ending they hold the files,
// the instance lock among them, and the next start would find it taken.
bool ended(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream stat(dir + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return true;
    if (text[close + 2] != 'Z')
        return false;
    std::error_code gone; // reaped meanwhile
    std::filesystem::directory_iterator tasks(dir + "/task", gone);
    return gone || std::distance(tasks, std::filesystem::directory_iterator()) <= 1;
}

void stop(const std::string& pidFile)
{
    pid_t pid = 0;
    if (!(std::ifstream(pidFile) >> pid) || pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    const std::int64_t start = nowNs();
    while (!ended(pid)) {
        if (nowNs() - start > kGiveUpNs)
            ::kill(pid, SIGKILL);
        sleepNs(1'000'000);
    }
    ::unlink(pidFile.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "launch") {
        std::optional<std::uint16_t> port;
        bool window = false;
        int i = 2;
        for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
            if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc)
                port = static_cast<std::uint16_t>(parseNumber(argv[++i], "PORT"));
            else if (std::strcmp(argv[i], "--window") == 0)
                window = true;
            else
                break;
        }
        if ((port || window) && i + 2 < argc && std::strcmp(argv[i + 1], "--") == 0)
            return launch(port, window, argv[i], argv + i + 2);
    }
    if (mode == "stop") {
        for (int i = 2; i < argc; ++i)
            stop(argv[i]);
        return 0;
    }
    fail("usage: qzr-startup-probe launch [--port PORT] [--window] PIDFILE -- PROGRAM [ARG ...] | "
         "stop PIDFILE ...");
}
