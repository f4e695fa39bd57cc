// SPDX-License-Identifier: MIT
#include "bench/bench_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// Gives the benchmark tools fatal error exits, monotonic time, sleeping, loopback TCP connects and
// strict number parsing. System call errors that a caller cannot act on end the process through
// failErrno, which reads errno and hands the finished text to fail. Callers therefore see only
// usable results, plus the few outcomes they are expected to handle, such as a refused port.
void fail(const std::string& what)
{
    std::fprintf(stderr, "qzr-bench: %s\n", what.c_str());
    std::exit(2);
}

void failErrno(const std::string& call)
{
    fail(call + ": " + std::strerror(errno));
}

void sendAll(int fd, std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else if (w < 0 && errno != EINTR) {
            failErrno("send");
        }
    }
}

std::int64_t nowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void sleepNs(std::int64_t ns)
{
    // tv_nsec must stay below one second, so 1'500'000'000 splits into 1 s and 500'000'000 ns.
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // nanosleep writes the unslept time back into ts, so a signal does not lengthen the total
    // sleep.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::uint64_t raiseOpenFileLimit()
{
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        failErrno("getrlimit");
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
            failErrno("setrlimit");
    }
    return lim.rlim_cur;
}

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

} // namespace

int startConnect(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        failErrno("socket");
    // Lines go out as soon as they are written, as a sender's short writes do.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in addr = loopback(port);
    // EINPROGRESS is the usual result on a non-blocking socket. The caller must wait until it is
    // writable and then read SO_ERROR to learn how the connect ended.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS)
        return fd;
    // Saved because close may overwrite errno, which failErrno reads below.
    const int err = errno;
    ::close(fd);
    if (err == ECONNREFUSED)
        return -1;
    errno = err;
    failErrno("connect");
}

bool acceptsConnections(std::uint16_t port)
{
    // A blocking socket, so connect returns the final outcome and not EINPROGRESS.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        failErrno("socket");
    const sockaddr_in addr = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::uint64_t parseNumber(const std::string& text, const char* what)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so "12x" is caught only by the end
    // check. Signs, leading spaces and values above 64 bits are refused too.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        fail(std::string("not a number for ") + what + ": " + text);
    return value;
}

} // namespace bench
