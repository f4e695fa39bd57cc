// SPDX-License-Identifier: MIT
// The listener's system calls on their own: descriptor flags, the failing call's name, nothing
// left open after a failure, the peer's address at accept, and what a receive makes of each state.
#include "signal/socket_calls.h"
#include "signal/socket_error.h"
#include "tests/signal/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace {

// Exercises the socket wrappers in net against real loopback sockets. The tests listen on port 0,
// read the chosen port back with localPort, connect a blocking client and accept it once poll
// reports it waiting. Failures are expected as ESocketError with an exact text, while "nobody
// waits" and "nothing to read" come back as ordinary results. Addresses are kept in host byte
// order and converted only when a sockaddr is filled.
constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint32_t kLoopback2 = 0x7F000002;

// Two queries are needed: O_NONBLOCK is a file status flag, FD_CLOEXEC a descriptor flag.
bool nonBlockingAndCloseOnExec(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) && (::fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

// dup picks the lowest unused number, so equal results before and after a call show that the call
// left no descriptor open below it.
int lowestFreeDescriptor()
{
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

// A blocking client bound to `from` before it connects to loopback:port.
UniqueFd connectFrom(std::uint32_t from, std::uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(kLoopback);
    server.sin_port = htons(port);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server), 0)
        << std::strerror(errno);
    return fd;
}

net::Accepted acceptWaiting(int listenFd)
{
    pollfd p{listenFd, POLLIN, 0};
    // The listening socket does not block, so accepting without this wait could run before the
    // connection is queued.
    EXPECT_EQ(::poll(&p, 1, 2000), 1);
    return net::acceptClient(listenFd);
}

TEST(SocketCalls, ListeningSocketIsNonBlockingCloseOnExecAndOnItsPort)
{
    const UniqueFd fd = net::listenTcp(kLoopback, 0, 5);
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(nonBlockingAndCloseOnExec(fd.get()));
    const std::uint16_t port = net::localPort(fd.get());
    EXPECT_NE(port, 0);
    const UniqueFd client = connectFrom(kLoopback, port);
    EXPECT_TRUE(acceptWaiting(fd.get()).fd.valid());
}

TEST(SocketCalls, FailuresNameTheirCallAndLeaveNoDescriptorOpen)
{
    // Must stay open through the test: it is what makes the second bind to the same port fail.
    const UniqueFd holder = net::listenTcp(kLoopback, 0, 5);
    const std::uint16_t held = net::localPort(holder.get());
    const int freeBefore = lowestFreeDescriptor();
    try {
        net::listenTcp(kLoopback, held, 5);
        FAIL() << "bound a port that another socket listens on";
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(), "Windows socket error: Address already in use (98), on API 'bind'");
    }
    EXPECT_EQ(lowestFreeDescriptor(), freeBefore) << "the new socket was closed";
    // -1 is never an open descriptor, so these calls fail without any set-up.
    EXPECT_THROW(net::listenOn(-1, 5), ESocketError);
    try {
        net::localPort(-1);
        FAIL();
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(), "Windows socket error: Bad file descriptor (9), on API 'getsockname'");
    }
}

TEST(SocketCalls, AcceptGivesTheSendersAddressOrSaysNobodyWaits)
{
    const UniqueFd server = net::listenTcp(kLoopback, 0, 5);
    const net::Accepted none = net::acceptClient(server.get());
    EXPECT_FALSE(none.fd.valid());
    // An empty queue is reported in error, not thrown.
    EXPECT_EQ(none.error, EAGAIN);
    const UniqueFd client = connectFrom(kLoopback2, net::localPort(server.get()));
    const net::Accepted accepted = acceptWaiting(server.get());
    ASSERT_TRUE(accepted.fd.valid());
    EXPECT_EQ(accepted.peer, kLoopback2);
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so its flags
    // are checked separately.
    EXPECT_TRUE(nonBlockingAndCloseOnExec(accepted.fd.get()));
}

// Four outcomes must stay distinct: a count for bytes, nullopt for nothing ready yet, 0 for the
// end of the stream, and an exception for a failure. The 20 bytes pass through the 16-byte buffer
// as 16 and then 4.
TEST(SocketCalls, ReceiveTellsBytesNothingReadyEndAndFailureApart)
{
    const UniqueFd server = net::listenTcp(kLoopback, 0, 5);
    const std::uint16_t port = net::localPort(server.get());
    char buffer[16];
    const auto waitReadable = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 2000) == 1;
    };

    UniqueFd client = connectFrom(kLoopback, port);
    const net::Accepted conn = acceptWaiting(server.get());
    EXPECT_EQ(net::receiveSome(conn.fd.get(), buffer), std::nullopt) << "nothing sent yet";
    ASSERT_EQ(::send(client.get(), "twenty bytes, cut up", 20, 0), 20);
    ASSERT_TRUE(waitReadable(conn.fd.get()));
    EXPECT_EQ(net::receiveSome(conn.fd.get(), buffer), std::optional<std::size_t>(16))
        << "at most the buffer";
    EXPECT_EQ(net::receiveSome(conn.fd.get(), buffer), std::optional<std::size_t>(4));
    ::shutdown(client.get(), SHUT_WR);
    ASSERT_TRUE(waitReadable(conn.fd.get()));
    EXPECT_EQ(net::receiveSome(conn.fd.get(), buffer), std::optional<std::size_t>(0)) << "end of stream";

    UniqueFd resetting = connectFrom(kLoopback, port);
    const net::Accepted reset = acceptWaiting(server.get());
    // Lingering for zero seconds makes the close send a reset instead of an orderly end.
    const linger abort{1, 0};
    ::setsockopt(resetting.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    resetting.reset();
    // poll also wakes for an error or hang-up, so the reset ends this wait.
    ASSERT_TRUE(waitReadable(reset.fd.get()));
    try {
        net::receiveSome(reset.fd.get(), buffer);
        FAIL() << "a reset connection read without failing";
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(), "Windows socket error: Connection reset by peer (104), on API 'recv'");
    }
}

} // namespace
