// SPDX-License-Identifier: MIT
// FileOps: the system calls through which the log writes, locks, cuts back and closes, a seam for tests.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Same contract as write(2), flock(2), ftruncate(2) and close(2): the result, with errno set on -1.
class FileOps
{
public:
    virtual ~FileOps() = default;
    virtual ssize_t write(int fd, const void* buf, std::size_t n) = 0;
    virtual int lock(int fd, int operation) = 0;
    virtual int truncate(int fd, off_t length) = 0;
    virtual int close(int fd) = 0;
};

// The real system calls, one call each; retrying is the caller's business.
class SystemFileOps : public FileOps
{
public:
    ssize_t write(int fd, const void* buf, std::size_t n) override;
    int lock(int fd, int operation) override;
    int truncate(int fd, off_t length) override;
    int close(int fd) override;
};
