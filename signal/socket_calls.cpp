// SPDX-License-Identifier: MIT
#include "signal/socket_calls.h"

#include "base/retry_on_eintr.h"
#include "signal/socket_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace net {

namespace {

// Sets up a listening IPv4 TCP socket and serves it without blocking. listenTcp chains create,
// bind and listen; acceptClient then takes one queued connection per call, and receiveSome reads
// from the descriptor it hands out. Setup and read failures are thrown, while a failed accept
// comes back as a value. No state is kept between calls: UniqueFd owns a descriptor, and functions
// taking a plain int only borrow it.
sockaddr_in ipv4(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(port);
    return addr;
}

// "192.168.1.20:3356", the way a person names what a socket was bound to.
std::string endpointText(const sockaddr_in& addr)
{
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    // Without ntohs a little-endian machine would show port 3356 (0x0D1C) as 7181 (0x1C0D).
    return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

} // namespace

UniqueFd createTcpSocket()
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        throw ESocketError::cannotCreate();
    // Lets a restart bind while our old connections sit in TIME_WAIT; Linux still refuses a
    // port that another socket listens on.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return fd;
}

void bindTo(int fd, std::uint32_t address, std::uint16_t port)
{
    const sockaddr_in addr = ipv4(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw ESocketError::fromErrno(errno, "bind", endpointText(addr));
}

void listenOn(int fd, int backlog)
{
    if (::listen(fd, backlog) != 0)
        throw ESocketError::fromErrno(errno, "listen");
}

UniqueFd listenTcp(std::uint32_t address, std::uint16_t port, int backlog)
{
    UniqueFd fd = createTcpSocket();
    // The address reuse option set during creation has to be in place before this call to have an
    // effect.
    bindTo(fd.get(), address, port);
    listenOn(fd.get(), backlog);
    return fd;
}

Accepted acceptClient(int listenFd)
{
    Accepted accepted;
    for (;;) {
        sockaddr_in peer{};
        // Set again each round, because accept4 overwrites it with the length of the address it
        // stored.
        socklen_t len = sizeof peer;
        accepted.fd.reset(retryOnEintr([&] {
            return ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
        }));
        if (accepted.fd.valid()) {
            accepted.peer = ntohl(peer.sin_addr.s_addr);
            return accepted;
        }
        // A sender that gave up while queued is no reason to stop taking the others.
        if (errno != ECONNABORTED) {
            // Looping on an error such as EMFILE would spin, as the connection stays queued.
            accepted.error = errno;
            return accepted;
        }
    }
}

std::optional<std::size_t> receiveSome(int fd, std::span<char> buffer)
{
    const ssize_t n = retryOnEintr([&] { return ::recv(fd, buffer.data(), buffer.size(), 0); });
    // An empty buffer would also give 0 and look like the end of the stream, so pass room for at
    // least one byte.
    if (n >= 0)
        return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return std::nullopt;
    throw ESocketError::fromErrno(errno, "recv");
}

std::uint16_t localPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw ESocketError::fromErrno(errno, "getsockname");
    // After a bind to port 0 this is the port the kernel picked.
    return ntohs(addr.sin_port);
}

} // namespace net
