// SPDX-License-Identifier: MIT
// One instance per user: an exclusive flock the kernel drops however the process ends.
#pragma once

#include "base/unique_fd.h"

#include <string>

class InstanceLock
{
public:
    static constexpr const char* kName = " ApplicationTestMap";

    // Tries to become the running instance. False only when another process holds the lock;
    // any other failure counts as being the first instance (nothing is reported). Tried once: a
    // later call gives the first call's answer.
    bool acquire();
    // acquire()'s answer; false before it is tried.
    bool acquired() const { return m_answer == 1; }
    // The folder that holds the lock file; empty when no safe folder could be found.
    static std::string lockFolder();

private:
    bool tryAcquire();

    UniqueFd m_fd;
    int m_answer = -1; // -1 until tried, then 0 or 1
};
