// SPDX-License-Identifier: MIT
// ScriptedFileOps: real writes, locks, truncations and closes that a test can watch, shorten,
// interrupt or fail on demand.
#pragma once

#include "store/file_ops.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

class ScriptedFileOps : public FileOps
{
public:
    // The byte count of every write(2) call asked for, failed ones included.
    std::vector<std::size_t> requests;
    // While nonzero, every write fails with this errno.
    int failWrites = 0;
    // When set, the file takes this many more bytes (short write at the edge), then writes fail with ENOSPC.
    std::optional<std::size_t> bytesUntilFull;
    // When set, the file grows to at most this size, like a disk that fills: what a cut-back frees can
    // be written again. Further writes fail with ENOSPC.
    std::optional<off_t> sizeLimit;
    // Each call writes at most this many bytes.
    std::size_t maxPerCall = std::numeric_limits<std::size_t>::max();
    // Every other call fails with EINTR before doing anything.
    bool interruptEveryOtherCall = false;
    // When nonzero, close(2) really closes and then reports this errno.
    int failClose = 0;
    // When nonzero, flock(2) reports this errno without locking.
    int failLock = 0;
    // When nonzero, ftruncate(2) reports this errno without cutting.
    int failTruncate = 0;

    ssize_t write(int fd, const void* buf, std::size_t n) override
    {
        requests.push_back(n);
        if (interruptEveryOtherCall && requests.size() % 2 == 1)
            return failWith(EINTR);
        if (failWrites != 0)
            return failWith(failWrites);
        n = std::min(n, maxPerCall);
        if (bytesUntilFull) {
            if (*bytesUntilFull == 0)
                return failWith(ENOSPC);
            n = std::min(n, *bytesUntilFull);
        }
        if (sizeLimit) {
            struct stat st = {};
            if (::fstat(fd, &st) != 0)
                return -1;
            if (st.st_size >= *sizeLimit)
                return failWith(ENOSPC);
            n = std::min(n, static_cast<std::size_t>(*sizeLimit - st.st_size));
        }
        const ssize_t written = ::write(fd, buf, n);
        if (written > 0 && bytesUntilFull)
            *bytesUntilFull -= static_cast<std::size_t>(written);
        return written;
    }

    int lock(int fd, int operation) override
    {
        return failLock != 0 ? failWith(failLock) : ::flock(fd, operation);
    }

    int truncate(int fd, off_t length) override
    {
        return failTruncate != 0 ? failWith(failTruncate) : ::ftruncate(fd, length);
    }

    int close(int fd) override
    {
        const int rc = ::close(fd);
        return failClose != 0 ? failWith(failClose) : rc;
    }

private:
    static int failWith(int err)
    {
        errno = err;
        return -1;
    }
};
