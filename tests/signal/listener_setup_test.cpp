// SPDX-License-Identifier: MIT
// The listener's socket: which port and family it listens on, its listen queue, its activation
// failures, running out of descriptors, and its shutdown.
#include "signal/listener.h"
#include "signal/socket_error.h"
#include "tests/signal/loopback.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

using Lines = std::vector<std::string>;

// Setting and expectation are functions because the rows are built before the test has obtained
// its free port; each row derives both values from that port at run time.
struct PortRow
{
    const char* name;
    std::function<std::int32_t(std::uint16_t freePort)> setting;
    std::function<std::uint16_t(std::uint16_t freePort)> expected; // 0: any port the system picks
};

class Port : public testing::TestWithParam<PortRow>
{
};

// A row expecting 0 only requires that some non-zero port was chosen. The line sent afterwards
// shows that the reported port is the one really listening.
TEST_P(Port, ListensOnTheLow16Bits)
{
    Recorder recorder;
    Listener listener(recorder);
    const std::uint16_t free = freePort();
    listener.setPort(GetParam().setting(free));
    listener.setActive(true);
    const std::uint16_t expected = GetParam().expected(free);
    if (expected != 0)
        EXPECT_EQ(listener.localPort(), expected);
    else
        EXPECT_NE(listener.localPort(), 0);
    Sender sender(listener.localPort());
    sender.send("here\n");
    EXPECT_TRUE(waitUntil([&] { return recorder.allLines() == Lines{"here"}; }));
}

// With free port 40000, the settings 105536 and -25536 both keep 40000 in their low 16 bits. -1
// has all of them set, giving 65535. 65536 and INT32_MIN have them all clear, so they behave like
// 0. The additions are done in int, so they do not wrap at 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Settings, Port,
    testing::Values(
        PortRow{"AsGiven", [](std::uint16_t p) { return p; }, [](std::uint16_t p) { return p; }},
        PortRow{"Plus65536", [](std::uint16_t p) { return p + 65536; }, [](std::uint16_t p) { return p; }},
        PortRow{"Minus65536", [](std::uint16_t p) { return p - 65536; }, [](std::uint16_t p) { return p; }},
        PortRow{"MinusOne", [](std::uint16_t) { return -1; }, [](std::uint16_t) { return 65535; }},
        PortRow{"Zero", [](std::uint16_t) { return 0; }, [](std::uint16_t) { return 0; }},
        PortRow{"Exactly65536", [](std::uint16_t) { return 65536; }, [](std::uint16_t) { return 0; }},
        PortRow{"Int32Min", [](std::uint16_t) { return INT32_MIN; }, [](std::uint16_t) { return 0; }}),
    [](const testing::TestParamInfo<PortRow>& info) { return std::string(info.param.name); });

// Another program's listening socket on the port.
UniqueFd holdPort(int family, bool reuse, std::uint16_t port)
{
    // The port stays held only as long as the returned descriptor is open, so the caller must keep
    // it for the whole test.
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    const int off = 0;
    // Has to be set before bind. On Linux the option does not let a second socket bind a port on
    // which another is already listening at an overlapping address, so the holder still blocks the
    // listener.
    if (reuse)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc;
    // With IPV6_V6ONLY off, a socket bound to the IPv6 wildcard address claims the port for IPv4
    // as well, which is what makes it collide with an IPv4 listener. This too must precede bind.
    if (family == AF_INET6) {
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
        addr.sin6_port = htons(port);
        rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(reuse ? INADDR_LOOPBACK : INADDR_ANY);
        addr.sin_port = htons(port);
        rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    EXPECT_EQ(rc, 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd.get(), 5), 0);
    return fd;
}

struct HolderRow
{
    const char* name;
    int family;
    bool reuse; // IPv4 with address reuse binds the loopback address only, the narrowest claim
};

class PortHeld : public testing::TestWithParam<HolderRow>
{
};

TEST_P(PortHeld, BindFailsWithItsTextAndNothingOfOursListens)
{
    const std::uint16_t port = freePort();
    const UniqueFd holder = holdPort(GetParam().family, GetParam().reuse, port);
    Recorder recorder;
    Listener listener(recorder);
    listener.setPort(port);
    try {
        listener.setActive(true);
        // FAIL returns from the test body, so the checks below run only after the expected
        // exception.
        FAIL() << "activation succeeded on a held port";
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(), "Windows socket error: Address already in use (98), on API 'bind'");
    }
    EXPECT_FALSE(listener.active());
    Sender sender(port);
    // A listening socket polls readable once a completed connection waits in its queue, so the
    // holder need not accept to show that it got the sender.
    pollfd p{holder.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 1000), 1) << "the connection went to the other program";
}

INSTANTIATE_TEST_SUITE_P(Holders, PortHeld,
                         testing::Values(HolderRow{"AnyInterface", AF_INET, false},
                                         HolderRow{"LoopbackWithReuse", AF_INET, true},
                                         HolderRow{"DualStackIPv6", AF_INET6, true}),
                         [](const testing::TestParamInfo<HolderRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(Rebind, PortIsFreeAgainRightAfterOurOwnConnectionsClosed)
{
    Recorder recorder;
    const std::uint16_t port = freePort();
    {
        // The scope ends before the second listener exists. On the way out the sender closes its
        // end as well, which completes the close that the listener began.
        Listener first(recorder);
        first.setPort(port);
        first.setActive(true);
        Sender sender(port);
        sender.send("x\n");
        ASSERT_TRUE(waitUntil([&] { return recorder.allLines().size() == 1; }));
        first.setActive(false); // we close first, so our side of the connection waits in TIME_WAIT
        ASSERT_TRUE(sender.closedByPeer());
    }
    Listener second(recorder);
    // The same explicit port again: a bind without address reuse would fail with EADDRINUSE while
    // the old connection is in TIME_WAIT.
    second.setPort(port);
    EXPECT_NO_THROW(second.setActive(true));
}

TEST(Family, IPv6ClientIsRefusedAndEveryIPv4InterfaceAccepts)
{
    Recorder recorder;
    Listener listener(recorder);
    listener.setPort(0);
    listener.setActive(true);
    const std::uint16_t port = listener.localPort();

    UniqueFd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 loop6{};
    loop6.sin6_family = AF_INET6;
    loop6.sin6_addr = in6addr_loopback;
    loop6.sin6_port = htons(port);
    // Which error comes depends on the host: refused where the IPv6 loopback is configured, no
    // address or no route where it is not.
    EXPECT_NE(::connect(v6.get(), reinterpret_cast<const sockaddr*>(&loop6), sizeof loop6), 0);
    EXPECT_TRUE(errno == ECONNREFUSED || errno == EADDRNOTAVAIL || errno == ENETUNREACH)
        << std::strerror(errno);

    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    Lines expected;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs lists entries of other families too, and ifa_addr is null for an interface
        // without an address.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char host[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, host, sizeof host);
        Sender sender(port, host);
        sender.send(std::string(host) + "\n");
        expected.emplace_back(host);
        // Compares the whole list so far, so each address must have delivered its line, in turn,
        // before the next is tried.
        EXPECT_TRUE(waitUntil([&] { return recorder.allLines() == expected; })) << host;
    }
    ::freeifaddrs(list);
    // Without this, a host that lists no IPv4 address would pass with the loop having checked
    // nothing.
    EXPECT_FALSE(expected.empty());
}

TEST(Backlog, ABurstOfSendersWaitsWhileNobodyAccepts)
{
    Recorder recorder;
    Listener listener(recorder);
    listener.setPort(0);
    listener.setActive(true);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(listener.localPort());
    // The event loop does not run here, so nothing is accepted: every connection must wait in the
    // listen queue. One that overflows it is not refused on Linux but dropped, silently.
    constexpr int kBurst = 100; // within the smallest SOMAXCONN of any kernel still about (128)
    // Keeps every client open to the end, so that no place in the queue is given back during the
    // count.
    std::vector<UniqueFd> clients;
    for (int i = 0; i < kBurst; ++i) {
        // Non-blocking, so connect normally returns at once with EINPROGRESS. Its result is not
        // looked at; the poll below tells how each handshake ended.
        clients.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(clients.back().get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    // A dropped SYN is sent again only after a second: by then every handshake has long finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
    int established = 0;
    for (const UniqueFd& client : clients) {
        // One deadline is shared by all clients: if 300 ms are left, this poll may take 300 ms.
        // Rounding up keeps a last fraction of a millisecond from becoming 0, and once the
        // deadline has passed the clamp to 0 still lets poll report a finished handshake.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{client.get(), POLLOUT, 0};
        // A failed connect makes the socket writable too, so POLLOUT alone does not prove a
        // connection; the error flags have to be absent.
        if (::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) == 1 &&
            !(p.revents & (POLLERR | POLLHUP)))
            ++established;
    }
    EXPECT_EQ(established, kBurst);
}

// Lowers the descriptor limit so that the next new descriptor fails with EMFILE.
class FileLimit : public testing::Test
{
protected:
    void exhaust()
    {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &m_saved), 0);
        // dup returns the lowest free number, and the limit is one more than the highest number
        // allowed. If 12 is the lowest free, a limit of 12 allows 0 to 11, all in use. Descriptors
        // already open above the limit go on working.
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit low = m_saved;
        // Only the soft limit is lowered; the hard limit stays, so an unprivileged process can
        // raise it again.
        low.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    }
    void restore() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    // Covers tests that leave early on a failed assertion. Restoring twice does no harm, since it
    // sets the same saved limits.
    void TearDown() override { restore(); }

private:
    rlimit m_saved{};
};

// CPU time used by all threads of the process, not time elapsed: waiting in the event loop adds
// almost nothing. 2 s and 500,000,000 ns give 2500.
double cpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST_F(FileLimit, SocketCreationFailureHasItsText)
{
    Recorder recorder;
    Listener listener(recorder);
    listener.setPort(0);
    // Comes after the listener is constructed and just before activation, so that creating the
    // listening socket is what runs out of descriptors.
    exhaust();
    try {
        listener.setActive(true);
        FAIL() << "activation succeeded without descriptors";
    } catch (const ESocketError& e) {
        restore(); // the sanitizers' type checks need a descriptor of their own
        EXPECT_STREQ(e.what(), "Can't create new socket");
    }
    EXPECT_FALSE(listener.active());
}

TEST_F(FileLimit, FailedAcceptIsSilentAndDoesNotSpin)
{
    Recorder recorder;
    Listener listener(recorder);
    listener.setPort(0);
    listener.setActive(true);
    {
        // One whole connection first: it also lets the sanitizers' type checks see every class
        // involved while they still have descriptors of their own.
        Sender early(listener.localPort());
        early.send("early\n");
        early.close();
        ASSERT_TRUE(waitUntil(
            [&] { return recorder.allLines() == Lines{"early"} && listener.connectionCount() == 0; }));
    }
    runFor(1); // the same for the timer that ends a turn of the loop
    // The client needs a descriptor of its own, so it connects before the limit drops. The kernel
    // completes the handshake, and the connection then waits in the queue for an accept that
    // cannot succeed.
    Sender sender(listener.localPort());
    sender.send("late\n");
    exhaust();
    const double before = cpuMs();
    runFor(500); // the span over which a busy loop would show in the CPU time
    const double spent = cpuMs() - before;
    // A loop retrying without pause would use close to the full 500 ms of CPU time; waiting
    // between attempts stays far below 150.
    EXPECT_LT(spent, 150) << "the waiting connection must not be retried in a busy loop";
    EXPECT_EQ(listener.connectionCount(), 0u);
    EXPECT_TRUE(recorder.failures.empty()) << "a failed accept is not reported";
    restore();
    // The sender does nothing more here: the waiting connection and its line must be picked up by
    // the listener itself once descriptors are available.
    EXPECT_TRUE(waitUntil([&] {
        return recorder.allLines() == Lines{"early", "late"};
    })) << "accepted once it can be";
}

TEST(Shutdown, ClosesEveryConnectionAndTheListeningSocketWithoutReading)
{
    Recorder recorder;
    auto now = std::chrono::steady_clock::now();
    // The clock reads the local variable by reference, so time stands still until the test moves
    // it; the variable must outlive the listener.
    Listener listener(recorder, nullptr, [&] { return now; });
    listener.setPort(0);
    listener.setActive(true);
    const std::uint16_t port = listener.localPort();
    Sender first(port);
    Sender second(port);
    second.send("unfinished");
    // Both conditions are needed: the first sender writes nothing and shows only in the count,
    // while a recorded call proves that the second one's bytes were read.
    ASSERT_TRUE(waitUntil([&] { return listener.connectionCount() == 2 && !recorder.calls.empty(); }));
    const std::size_t calls = recorder.calls.size();
    listener.setActive(false);
    EXPECT_FALSE(listener.active());
    EXPECT_EQ(listener.connectionCount(), 0u);
    EXPECT_TRUE(first.closedByPeer());
    EXPECT_TRUE(second.closedByPeer());
    // Moves the clock a whole silence on, when the unfinished line of an open connection would be
    // handed over. The unchanged number of calls shows that shutdown dropped it.
    now += std::chrono::milliseconds(ClientSocket::kSilenceMs);
    listener.takeDueSilences();
    EXPECT_EQ(recorder.calls.size(), calls) << "nothing is read during shutdown";
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // The kernel would complete this connection without any accept if the listening socket were
    // still open, so a failure proves it is closed.
    EXPECT_NE(::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
}

} // namespace
