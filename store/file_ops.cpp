// SPDX-License-Identifier: MIT
// FileOps: the system calls through which the log writes and closes, a seam for tests.
#include "store/file_ops.h"

#include <unistd.h>

ssize_t SystemFileOps::write(int fd, const void* buf, std::size_t n)
{
    return ::write(fd, buf, n);
}

int SystemFileOps::close(int fd)
{
    return ::close(fd);
}
