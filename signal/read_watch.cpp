// SPDX-License-Identifier: MIT
#include "signal/read_watch.h"

#include "base/retry_on_eintr.h"
#include "signal/socket_error.h"

#include <sys/epoll.h>

// Keeps one epoll set in which a watched descriptor carries its connection's id, so ready()
// reports ids instead of descriptors; open() has to succeed before the other calls have a set to
// work on.
void ReadWatch::open()
{
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.valid())
        throw ESocketError::cannotCreate();
    m_epoll = std::move(epoll);
}

bool ReadWatch::add(int fd, std::uint64_t id)
{
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLRDHUP;
    watch.data.u64 = id;
    return ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &watch) == 0;
}

void ReadWatch::remove(int fd)
{
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

int ReadWatch::ready(std::span<epoll_event> events)
{
    return retryOnEintr(
        [&] { return ::epoll_wait(m_epoll.get(), events.data(), static_cast<int>(events.size()), 0); });
}

void ReadWatch::setWritable(int fd, std::uint64_t id, bool writable)
{
    epoll_event watch{};
    // EPOLL_CTL_MOD replaces the whole mask and the data, so the read events and the id are given
    // again.
    watch.events = EPOLLIN | EPOLLRDHUP | (writable ? EPOLLOUT : 0U);
    watch.data.u64 = id;
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &watch);
}
