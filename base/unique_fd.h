// SPDX-License-Identifier: MIT
// UniqueFd: owns one file descriptor and closes it on every path out of scope; the one owning
// descriptor type of the whole program.
#pragma once

#include <unistd.h>

#include <utility>

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }

    // Hands the descriptor over without closing it.
    int release() noexcept { return std::exchange(m_fd, -1); }

    // Closes the held descriptor, if any; close(2) is never retried (on Linux the
    // descriptor is gone even when it reports EINTR).
    void reset(int fd = -1) noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};
