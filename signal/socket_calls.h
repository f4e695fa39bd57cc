// SPDX-License-Identifier: MIT
// The listener's system calls, one small function each: EINTR is retried, descriptors are
// non-blocking and close-on-exec, whatever a function opened is closed on its failure paths, and
// a failure is raised as ESocketError naming the call that failed.
#pragma once

#include "base/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace net {

// Addresses and ports are in host byte order throughout.

// A non-blocking IPv4 TCP socket. Raises "Can't create new socket".
UniqueFd createTcpSocket();
// Raises ESocketError naming "bind".
void bindTo(int fd, std::uint32_t address, std::uint16_t port);
// Raises ESocketError naming "listen".
void listenOn(int fd, int backlog);
// A socket listening on address:port; when bind or listen fails it is closed before the caller
// sees the failure.
UniqueFd listenTcp(std::uint32_t address, std::uint16_t port, int backlog);

struct Accepted
{
    UniqueFd fd;            // invalid when nothing was accepted
    std::uint32_t peer = 0; // the sender's IPv4 address
    int error = 0;          // errno when nothing was accepted; EAGAIN: nobody is waiting
};
// One waiting connection, non-blocking and close-on-exec, with its sender's address. Never
// raises: a failed accept is not reported, the caller only decides when to try again.
Accepted acceptClient(int listenFd);

// Bytes read into buffer; 0 when the sender has ended its stream, nullopt when nothing is ready.
// Raises ESocketError naming "recv".
std::optional<std::size_t> receiveSome(int fd, std::span<char> buffer);

// The port the socket is bound to. Raises ESocketError naming "getsockname".
std::uint16_t localPort(int fd);

} // namespace net
