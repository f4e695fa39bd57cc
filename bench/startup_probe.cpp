// SPDX-License-Identifier: MIT
// Start-up probe for hyperfine: "launch" starts a receiver and returns as soon as its port accepts, leaving
// it running; "stop" ends the receivers launched before (run as hyperfine's --prepare and --cleanup).
//
//   qzr-startup-probe launch PORT PIDFILE -- PROGRAM [ARG ...]
//   qzr-startup-probe stop PIDFILE ...
#include "bench/bench_util.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace bench;

namespace {

constexpr std::int64_t kLookEveryNs = 100'000;
constexpr std::int64_t kGiveUpNs = 20'000'000'000;

int launch(std::uint16_t port, const std::string& pidFile, char** program)
{
    const pid_t child = ::fork();
    if (child < 0)
        failErrno("fork");
    if (child == 0) {
        ::execv(program[0], program);
        std::perror(program[0]);
        ::_exit(127);
    }
    const std::int64_t start = nowNs();
    while (!acceptsConnections(port)) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            fail(std::string(program[0]) + " ended before it listened");
        if (nowNs() - start > kGiveUpNs)
            fail(std::string(program[0]) + " did not listen on port " + std::to_string(port));
        sleepNs(kLookEveryNs);
    }
    std::ofstream(pidFile) << child << '\n';
    return 0;
}

// Gone, or a zombie that no one reaps: either way its port, files and locks are free.
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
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
    if (mode == "launch" && argc > 5 && std::string(argv[4]) == "--")
        return launch(static_cast<std::uint16_t>(parseNumber(argv[2], "PORT")), argv[3], argv + 5);
    if (mode == "stop") {
        for (int i = 2; i < argc; ++i)
            stop(argv[i]);
        return 0;
    }
    fail("usage: qzr-startup-probe launch PORT PIDFILE -- PROGRAM [ARG ...] | stop PIDFILE ...");
}
