// SPDX-License-Identifier: MIT
// What /proc tells about a receiver process: memory and CPU time.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace bench {

struct ProcMemory
{
    std::uint64_t rssKiB = 0;  // VmRSS: resident now
    std::uint64_t peakKiB = 0; // VmHWM: the highest VmRSS so far
};
ProcMemory readMemory(pid_t pid);

struct ProcCpu
{
    double cpuSeconds = 0; // utime + stime of every thread
    // Voluntary and involuntary, summed over the threads: each wake-up is one.
    std::uint64_t contextSwitches = 0;
};
ProcCpu readCpu(pid_t pid);

} // namespace bench
