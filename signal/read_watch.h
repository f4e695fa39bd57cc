// SPDX-License-Identifier: MIT
// The set of connections watched for bytes: one epoll set behind one notifier, so a turn of the
// event loop costs the same with ten connections or ten thousand.
#pragma once

#include "base/unique_fd.h"

#include <cstdint>
#include <span>

struct epoll_event;

class ReadWatch
{
public:
    // Raises ESocketError when the set cannot be made.
    void open();
    void close() { m_epoll.reset(); }
    int descriptor() const { return m_epoll.get(); }

    // False when the kernel has no memory for one more watch.
    bool add(int fd, std::uint64_t id);
    void remove(int fd);
    // Watched for room to write as well (a TLS handshake that must send), or no longer.
    void setWritable(int fd, std::uint64_t id, bool writable);
    // The ids of the connections ready now, at most events.size(); waits for none.
    int ready(std::span<epoll_event> events);

private:
    UniqueFd m_epoll;
};
