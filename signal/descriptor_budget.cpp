// SPDX-License-Identifier: MIT
#include "signal/descriptor_budget.h"

#include <algorithm>
#include <dirent.h>
#include <sys/resource.h>

namespace {

// The descriptors this process has open, or -1 when they cannot be counted (none left to look).
int countOpenDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = -3; // ".", ".." and the directory's own descriptor
    while (::readdir(dir))
        ++count;
    ::closedir(dir);
    return count;
}

} // namespace

void DescriptorBudget::start(std::size_t connections)
{
    m_others = std::max(0, countOpenDescriptors() - static_cast<int>(connections));
}

bool DescriptorBudget::toSpare(std::size_t connections)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    const long max = static_cast<long>(limit.rlim_cur);
    const long estimate = m_others + static_cast<long>(connections);
    if (max - estimate > 2 * kReserved)
        return true;
    // Near the limit: count exactly, since the program's own descriptors come and go.
    const int open = countOpenDescriptors();
    if (open < 0)
        return false;
    m_others = std::max(0, open - static_cast<int>(connections));
    return max - open >= kReserved;
}
