// SPDX-License-Identifier: MIT
// FileOps: the system calls through which the log writes, locks, cuts back and closes, a seam for tests.
#include "store/file_ops.h"

#include <sys/file.h>
#include <unistd.h>

ssize_t SystemFileOps::write(int fd, const void* buf, std::size_t n)
{
    return ::write(fd, buf, n);
}

int SystemFileOps::lock(int fd, int operation)
{
    return ::flock(fd, operation);
}

int SystemFileOps::truncate(int fd, off_t length)
{
    return ::ftruncate(fd, length);
}

int SystemFileOps::close(int fd)
{
    return ::close(fd);
}
