// SPDX-License-Identifier: MIT
// retryOnEintr: calls a system call again for as long as a signal interrupts it.
#pragma once

#include <cerrno>

// For calls that report failure as -1 with errno set: returns the first result that is not an
// interruption, with errno as that call left it.
template <typename Call> auto retryOnEintr(Call&& call)
{
    for (;;) {
        const auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}
