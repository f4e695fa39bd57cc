// SPDX-License-Identifier: MIT
// Send-to-log and send-to-pixel latency at a set pace: one connection sends a line every PACE
// microseconds; the log's growth (inotify) and the window's pixels (X DAMAGE, then the picture read
// back) say when each line arrived where.
//
//   qzr-pixel-latency --port P --lines N --pace-us U (--log FILE | --pid PID)
//
// --log: time each line to the moment its bytes (and CR LF) are in FILE. --pid: time each line to the
// first picture of the window of process PID (on DISPLAY) that shows it. Prints one JSON object.
//
// Which line a picture shows: the lines are rows of "M" of 24 different lengths, and the newest line
// is the lowest row of ink in the window. Before measuring, each length is sent once, slowly, and its
// ink's right edge is learnt (the calibration). A line counts as shown from the last damage seen
// before the window was read showing it or a later line; when a length repeats, the earliest
// candidate is taken, so an ambiguous picture can only make latency look longer, never shorter. A
// line that no picture showed by itself (it was replaced before a paint came, or a paint was missed)
// is counted as skipped, with the latency of the picture that replaced it. A picture whose edge
// matches no length (read in the middle of a paint) is counted and waited past.
#include "bench/bench_util.h"
#include "bench/xcb_reply.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

constexpr int kPatterns = 24;
constexpr std::size_t kLineBytes = 40;
// The receiver's close button covers the top-right corner; the lines stay left of it.
constexpr int kInkAreaWidth = 350;
constexpr int kBandHeight = 8; // the height of an "M", so that the row above never reaches in
// Calibration: no damage for this long after a line, and its paint is done (the slowest display
// here paints within 50 ms).
constexpr std::int64_t kQuietNs = 80'000'000;
constexpr std::int64_t kGiveUpNs = 5'000'000'000;

std::string lineText(std::size_t seq)
{
    std::string text(2 + seq % kPatterns, 'M');
    text.resize(kLineBytes, ' ');
    return text;
}

class WindowPixels
{
public:
    explicit WindowPixels(pid_t pid)
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            fail("cannot connect to the X display in DISPLAY");
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!ext || !ext->present)
            fail("the X server has no DAMAGE extension");
        m_damageEvent = ext->first_event + XCB_DAMAGE_NOTIFY;
        XcbReply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr));
        if (!version)
            fail("DAMAGE does not answer");
        m_pidAtom = atom("_NET_WM_PID");
        const std::int64_t start = nowNs();
        while (!(m_window = find(xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root, pid, 3))) {
            if (nowNs() - start > kGiveUpNs)
                fail("no window of process " + std::to_string(pid) + " is on screen");
            sleepNs(10'000'000);
        }
        XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, m_window), nullptr));
        m_width = geo->width;
        m_height = geo->height;
        const xcb_damage_damage_t damage = xcb_generate_id(m_c);
        xcb_damage_create(m_c, damage, m_window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(m_c);
    }
    ~WindowPixels() { xcb_disconnect(m_c); }
    WindowPixels(const WindowPixels&) = delete;
    WindowPixels& operator=(const WindowPixels&) = delete;

    int fd() const { return xcb_get_file_descriptor(m_c); }

    // Takes every event already here; true when one of them was damage to the window.
    bool takeDamage()
    {
        bool damaged = false;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(m_c)) {
            if ((ev->response_type & 0x7f) == m_damageEvent)
                damaged = true;
            std::free(ev);
        }
        if (xcb_connection_has_error(m_c))
            fail("the X connection broke");
        return damaged;
    }

    // The right edge of the lowest row of ink, or -1 when the window shows no ink.
    int newestInkEdge()
    {
        const int w = std::min(m_width, kInkAreaWidth);
        XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0, 0, static_cast<std::uint16_t>(w),
                               static_cast<std::uint16_t>(m_height), ~0u),
            nullptr));
        if (!image)
            fail("the window's picture cannot be read");
        const int length = xcb_get_image_data_length(image.get());
        if (length < w * m_height * 4)
            fail("the window's picture is not 32 bits per pixel");
        const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
        const std::uint32_t background = px[(m_height - 1) * w] & 0xffffff;
        auto ink = [&](int x, int y) { return (px[y * w + x] & 0xffffff) != background; };
        int lowest = -1;
        for (int y = m_height - 1; y >= 0 && lowest < 0; --y)
            for (int x = 0; x < w && lowest < 0; ++x)
                if (ink(x, y))
                    lowest = y;
        if (lowest < 0)
            return -1;
        int edge = -1;
        for (int y = std::max(0, lowest - kBandHeight + 1); y <= lowest; ++y)
            for (int x = w - 1; x > edge; --x)
                if (ink(x, y))
                    edge = x;
        return edge;
    }

private:
    xcb_atom_t atom(const char* name) { return internAtomOrFail(m_c, name); }

    // A viewable window of the process, of a usable size, searched `depth` levels down (a window
    // manager puts its frame between the root and the program's window).
    xcb_window_t find(xcb_window_t parent, pid_t pid, int depth)
    {
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, parent), nullptr));
        if (!tree)
            return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (isTheWindow(children[i], pid))
                return children[i];
            if (depth > 1)
                if (const xcb_window_t w = find(children[i], pid, depth - 1))
                    return w;
        }
        return 0;
    }

    bool isTheWindow(xcb_window_t w, pid_t pid)
    {
        XcbReply<xcb_get_property_reply_t> prop(
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!prop || xcb_get_property_value_length(prop.get()) < 4 ||
            *static_cast<const std::uint32_t*>(xcb_get_property_value(prop.get())) != static_cast<std::uint32_t>(pid))
            return false;
        XcbReply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr));
        XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr));
        return attrs && geo && attrs->map_state == XCB_MAP_STATE_VIEWABLE && geo->width >= 100 && geo->height >= 40;
    }

    xcb_connection_t* m_c = nullptr;
    std::uint8_t m_damageEvent = 0;
    xcb_atom_t m_pidAtom = 0;
    xcb_window_t m_window = 0;
    int m_width = 0;
    int m_height = 0;
};

// The log's size, woken by inotify at each write.
class LogGrowth
{
public:
    explicit LogGrowth(const std::string& path) : m_path(path)
    {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify < 0 || ::inotify_add_watch(m_inotify, path.c_str(), IN_MODIFY) < 0)
            failErrno("inotify on " + path);
    }
    ~LogGrowth() { ::close(m_inotify); }
    int fd() const { return m_inotify; }
    void takeEvents()
    {
        alignas(inotify_event) char buf[4096];
        while (::read(m_inotify, buf, sizeof buf) > 0) {
        }
    }
    std::uint64_t size() const
    {
        struct stat st = {};
        if (::stat(m_path.c_str(), &st) != 0)
            failErrno("stat " + m_path);
        return static_cast<std::uint64_t>(st.st_size);
    }

private:
    std::string m_path;
    int m_inotify = -1;
};

void sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            failErrno("send");
        if (n < 0) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        sent += static_cast<std::size_t>(n);
    }
}

int connectTo(std::uint16_t port)
{
    const int fd = startConnect(port);
    if (fd < 0)
        fail("port " + std::to_string(port) + " refused the connection");
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 5000) != 1)
        fail("connecting timed out");
    return fd;
}

struct Stats
{
    double p50 = 0, p99 = 0, max = 0;
};

Stats stats(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(std::ceil(q * us.size())) - 1)]; };
    return {at(0.50), at(0.99), us.back()};
}

class Run
{
public:
    Run(std::uint16_t port, const std::optional<std::string>& log, std::optional<pid_t> pid)
    {
        if (pid)
            m_pixels.emplace(*pid);
        if (log)
            m_log.emplace(*log);
        m_fd = connectTo(port);
    }

    // Sends each length once and waits for its paint to settle; learns each length's ink edge.
    void calibrate()
    {
        for (std::size_t i = 0; i < kPatterns; ++i) {
            const std::size_t seq = m_next++;
            sendAll(m_fd, lineText(seq) + "\n");
            m_logBytes += kLineBytes + 2;
            waitForLog();
            if (!m_pixels)
                continue;
            waitQuiet();
            const int edge = m_pixels->newestInkEdge();
            if (edge < 0 || m_patternOfEdge.count(edge))
                fail("calibration: length " + std::to_string(seq % kPatterns) + " shows ink edge " +
                     std::to_string(edge) + ", not told apart from the others");
            m_patternOfEdge[edge] = static_cast<int>(seq % kPatterns);
        }
        m_firstMeasured = m_next;
        m_shown = m_next - 1;
        m_logged = m_next;
    }

    void measure(std::size_t lines, std::int64_t paceNs)
    {
        const std::size_t end = m_next + lines;
        m_sentNs.assign(end, 0);
        m_logNs.assign(end, 0);
        m_pixelNs.assign(end, 0);
        m_alone.assign(end, false);
        const std::int64_t t0 = nowNs() + paceNs;
        std::int64_t lastProgress = nowNs();
        while (m_next < end || (m_log && m_logged < end) || (m_pixels && m_shown + 1 < end)) {
            const std::int64_t now = nowNs();
            if (m_next < end && now >= t0 + static_cast<std::int64_t>(m_next - m_firstMeasured) * paceNs) {
                m_sentNs[m_next] = nowNs();
                sendAll(m_fd, lineText(m_next) + "\n");
                m_logBytes += kLineBytes + 2;
                ++m_next;
                continue;
            }
            if (now - lastProgress > kGiveUpNs)
                fail("no progress for 5 s: " + std::to_string(m_logged) + " lines logged, " +
                     std::to_string(m_shown + 1) + " shown of " + std::to_string(end));
            const std::int64_t wake =
                m_next < end ? t0 + static_cast<std::int64_t>(m_next - m_firstMeasured) * paceNs : now + 100'000'000;
            if (waitEvents(std::max<std::int64_t>(0, wake - now)))
                lastProgress = nowNs();
        }
    }

    void report(std::int64_t paceNs) const
    {
        std::vector<double> log, pixel;
        std::size_t skipped = 0;
        for (std::size_t i = m_firstMeasured; i < m_next; ++i) {
            if (m_log)
                log.push_back(static_cast<double>(m_logNs[i] - m_sentNs[i]) / 1e3);
            if (m_pixels) {
                pixel.push_back(static_cast<double>(m_pixelNs[i] - m_sentNs[i]) / 1e3);
                skipped += m_alone[i] ? 0 : 1;
            }
        }
        auto json = [](const char* name, const std::vector<double>& us) {
            if (us.empty())
                return std::string("\"") + name + "\":null";
            const Stats s = stats(us);
            char buf[160];
            std::snprintf(buf, sizeof buf, "\"%s\":{\"p50_us\":%.1f,\"p99_us\":%.1f,\"max_us\":%.1f}", name, s.p50,
                          s.p99, s.max);
            return std::string(buf);
        };
        std::printf("{\"lines\":%zu,\"pace_us\":%lld,%s,%s,\"skipped\":%zu,\"unknown_pictures\":%zu,\"ok\":true}\n",
                    m_next - m_firstMeasured, static_cast<long long>(paceNs / 1000), json("log", log).c_str(),
                    json("pixel", pixel).c_str(), skipped, m_unknownPictures);
    }

private:
    // Waits up to `ns` for the log or the window; true when a line reached either. The log is looked
    // at first: reading the window's picture takes a while.
    bool waitEvents(std::int64_t ns)
    {
        const bool queued = m_pixels && m_pixels->takeDamage(); // read by xcb already: no poll would wake
        pollfd fds[2];
        int n = 0;
        if (m_pixels)
            fds[n++] = {m_pixels->fd(), POLLIN, 0};
        if (m_log)
            fds[n++] = {m_log->fd(), POLLIN, 0};
        const std::int64_t wait = queued ? 0 : ns;
        timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        if (::ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr) < 0 && errno != EINTR)
            failErrno("ppoll");
        const std::int64_t now = nowNs();
        bool progress = false;
        if (m_log && (fds[n - 1].revents & POLLIN)) {
            m_log->takeEvents();
            progress = noteLogged(now);
        }
        if (m_pixels && (queued || m_pixels->takeDamage()))
            progress = onDamage() || progress;
        return progress;
    }

    bool noteLogged(std::int64_t now)
    {
        const std::uint64_t size = m_log->size();
        const std::size_t before = m_logged;
        while (m_logged < m_next && size >= m_logBase + (m_logged + 1) * (kLineBytes + 2))
            m_logNs[m_logged++] = now;
        return m_logged > before;
    }

    // The window changed: reads it and marks the lines it shows from the last damage seen so far.
    bool onDamage()
    {
        std::int64_t damagedNs = nowNs();
        const int edge = m_pixels->newestInkEdge();
        if (m_pixels->takeDamage()) // painted again while being read: the picture may be that paint's
            damagedNs = nowNs();
        const auto it = m_patternOfEdge.find(edge);
        if (it == m_patternOfEdge.end()) { // a paint still under way, or a fault: the next damage tells
            ++m_unknownPictures;
            return false;
        }
        std::size_t shown = m_shown;
        while (shown + 1 < m_next && static_cast<int>(shown % kPatterns) != it->second)
            ++shown;
        if (static_cast<int>(shown % kPatterns) != it->second)
            fail("the window shows a line that was not sent (ink edge " + std::to_string(edge) + ")");
        if (shown == m_shown)
            return false;
        for (std::size_t i = m_shown + 1; i <= shown; ++i)
            m_pixelNs[i] = damagedNs;
        m_alone[shown] = true;
        m_shown = shown;
        return true;
    }

    void waitForLog()
    {
        if (!m_log)
            return;
        const std::int64_t start = nowNs();
        while (m_log->size() < m_logBase + m_logBytes) {
            if (nowNs() - start > kGiveUpNs)
                fail("calibration: a line did not reach the log");
            sleepNs(200'000);
        }
        m_log->takeEvents();
    }

    void waitQuiet()
    {
        const std::int64_t start = nowNs();
        std::int64_t last = start;
        bool any = false;
        while (nowNs() - last < kQuietNs || !any) {
            if (nowNs() - start > kGiveUpNs)
                fail("calibration: the window did not change for a line");
            pollfd p{m_pixels->fd(), POLLIN, 0};
            ::poll(&p, 1, 5);
            if (m_pixels->takeDamage()) {
                any = true;
                last = nowNs();
            }
        }
    }

public:
    void setLogBase() { m_logBase = m_log ? m_log->size() : 0; }

private:
    std::optional<WindowPixels> m_pixels;
    std::optional<LogGrowth> m_log;
    int m_fd = -1;
    std::uint64_t m_logBase = 0;
    std::uint64_t m_logBytes = 0; // sent since m_logBase, with CR LF
    std::map<int, int> m_patternOfEdge;
    std::size_t m_next = 0;          // the next line to send
    std::size_t m_firstMeasured = 0; // lines before it were the calibration's
    std::size_t m_shown = 0;         // the newest line the window has shown
    std::size_t m_logged = 0;        // lines wholly in the log
    std::vector<std::int64_t> m_sentNs, m_logNs, m_pixelNs;
    std::vector<bool> m_alone;
    std::size_t m_unknownPictures = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0)
            fail(std::string("expected --name value, got ") + argv[i]);
        opt[argv[i] + 2] = argv[i + 1];
    }
    if (!opt.count("port") || !opt.count("lines") || !opt.count("pace-us") || (!opt.count("log") && !opt.count("pid")))
        fail("usage: qzr-pixel-latency --port P --lines N --pace-us U [--log FILE] [--pid PID]");
    std::optional<std::string> log;
    if (opt.count("log"))
        log = opt["log"];
    std::optional<pid_t> pid;
    if (opt.count("pid"))
        pid = static_cast<pid_t>(parseNumber(opt["pid"], "pid"));
    Run run(static_cast<std::uint16_t>(parseNumber(opt["port"], "port")), log, pid);
    run.setLogBase();
    run.calibrate();
    const auto paceNs = static_cast<std::int64_t>(parseNumber(opt["pace-us"], "pace-us")) * 1000;
    run.measure(parseNumber(opt["lines"], "lines"), paceNs);
    run.report(paceNs);
    return 0;
}
