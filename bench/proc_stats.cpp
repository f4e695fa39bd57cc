// SPDX-License-Identifier: MIT
#include "bench/proc_stats.h"

#include "bench/bench_util.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace bench {

namespace {

// Reads a process's memory and CPU figures from the text files under /proc. Memory and context
// switches come from key lookups in status files, CPU time from numbered fields of the stat file.
// Nothing is kept between calls, so each result is a fresh reading.
std::string procPath(pid_t pid, const std::string& rest)
{
    return "/proc/" + std::to_string(pid) + "/" + rest;
}

// The number after "key:" in a /proc status file; 0 when absent.
std::uint64_t statusField(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    std::string line;
    // The colon must follow the key directly, so a longer key with the same start does not match.
    // stoull skips the blanks and stops at the unit: "VmRSS:  1234 kB" gives 1234.
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':')
            return std::stoull(line.substr(key.size() + 1));
    return 0;
}

} // namespace

ProcMemory readMemory(pid_t pid)
{
    const std::string status = procPath(pid, "status");
    ProcMemory m;
    m.rssKiB = statusField(status, "VmRSS");
    m.peakKiB = statusField(status, "VmHWM");
    // Zero covers a file that did not open as well as an absent VmRSS line.
    if (m.rssKiB == 0)
        fail("cannot read " + status);
    return m;
}

ProcCpu readCpu(pid_t pid)
{
    std::ifstream in(procPath(pid, "stat"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and brackets: the fields start after its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        fail("cannot read " + procPath(pid, "stat"));
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    ProcCpu cpu;
    // Clock ticks to seconds: 150 + 100 ticks at 100 per second give 2.5.
    cpu.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));

    if (DIR* tasks = ::opendir(procPath(pid, "task").c_str())) {
        while (const dirent* e = ::readdir(tasks)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string status = procPath(pid, "task/" + std::string(e->d_name) + "/status");
            // A thread that ended since it was listed has no file to open and adds 0.
            cpu.contextSwitches += statusField(status, "voluntary_ctxt_switches") +
                                   statusField(status, "nonvoluntary_ctxt_switches");
        }
        ::closedir(tasks);
    }
    return cpu;
}

} // namespace bench
