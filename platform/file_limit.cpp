// SPDX-License-Identifier: MIT
#include "platform/file_limit.h"

#include <sys/resource.h>

// Copies the hard limit into the soft one, only when the soft one is lower.
void raiseOpenFileLimit()
{
    rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}
