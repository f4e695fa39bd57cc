// SPDX-License-Identifier: MIT
// tryExclusiveFlock: one non-blocking attempt at an exclusive flock(2), the way the log and the
// instance guard both take theirs.
#pragma once

#include "base/retry_on_eintr.h"

#include <sys/file.h>

#include <cerrno>

enum class FlockResult {
    Taken,
    HeldElsewhere, // another open file description holds a lock on the file
    Failed,        // the file cannot be locked at all (ENOLCK, EOPNOTSUPP, ...); errno says why
};

// flockCall has flock(2)'s contract; it is a parameter so that a test seam can stand in for it.
template <typename FlockCall> FlockResult tryExclusiveFlock(int fd, FlockCall&& flockCall)
{
    if (retryOnEintr([&] { return flockCall(fd, LOCK_EX | LOCK_NB); }) == 0)
        return FlockResult::Taken;
    return errno == EWOULDBLOCK ? FlockResult::HeldElsewhere : FlockResult::Failed;
}

inline FlockResult tryExclusiveFlock(int fd)
{
    return tryExclusiveFlock(fd, ::flock);
}
