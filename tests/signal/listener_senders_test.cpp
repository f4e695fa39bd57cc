// SPDX-License-Identifier: MIT
// Who may send and where the listener listens, over loopback: senders use distinct addresses of
// 127.0.0.0/8, so no second machine is needed.
#include "signal/listener.h"
#include "tests/signal/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using Lines = std::vector<std::string>;

// Gives the address in host byte order, first octet in the top byte: ip(127, 0, 0, 2) is
// 0x7F000002. Neighbouring addresses are then neighbouring numbers, so a range can be given by its
// two ends.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

class Senders : public testing::Test
{
protected:
    void start(SenderList senders)
    {
        listener.setSenders(std::move(senders));
        listener.setPort(0);
        listener.setActive(true);
        // With port 0 the system picks the port while binding, so it can be read only after
        // activation.
        port = listener.localPort();
    }

    Recorder recorder;
    // Constructed from the recorder, so it has to be declared after it; members are also destroyed
    // in reverse order, the listener first.
    Listener listener{recorder};
    std::uint16_t port = 0;
};

// 127.0.0.2 alone and the range 127.0.1.0/24.
SenderList someSenders()
{
    // Each pair is a first and a last address, both included; a single address is a range whose
    // ends are equal.
    return SenderList({{ip(127, 0, 0, 2), ip(127, 0, 0, 2)}, {ip(127, 0, 1, 0), ip(127, 0, 1, 255)}});
}

TEST_F(Senders, ListedAddressesAndRangesAreHeard)
{
    start(someSenders());
    // The single address, then both ends of the range and one address inside it.
    for (const char* from : {"127.0.0.2", "127.0.1.0", "127.0.1.77", "127.0.1.255"}) {
        SCOPED_TRACE(from);
        Sender sender;
        sender.bindFrom(from);
        sender.connectTo(port);
        sender.send(std::string(from) + "\n");
        // back() needs a non-empty list, hence the order of the two checks. Each sender's line is
        // its own address, so a line from an earlier round cannot satisfy the wait.
        EXPECT_TRUE(
            waitUntil([&] { return !recorder.allLines().empty() && recorder.allLines().back() == from; }));
    }
    EXPECT_EQ(recorder.allLines().size(), 4u);
}

TEST_F(Senders, OthersAreClosedUnreadAndNamedOnStandardErrorOnce)
{
    start(someSenders());
    Sender allowed;
    allowed.bindFrom("127.0.0.2");
    allowed.connectTo(port);
    allowed.send("first\n");
    ASSERT_TRUE(waitUntil([&] { return recorder.allLines() == Lines{"first"}; }));

    testing::internal::CaptureStderr();
    for (const char* from : {"127.0.0.1", "127.0.0.3", "127.0.2.1", "127.0.0.3"}) {
        SCOPED_TRACE(from);
        Sender refused;
        refused.bindFrom(from);
        refused.connectTo(port); // the kernel completes the handshake before we can look
        refused.send("must not arrive\n");
        EXPECT_TRUE(waitUntil([&] { return refused.closedByPeer(0); }));
    }
    allowed.send("second\n");
    // The result is kept rather than asserted here, so that the capture of standard error is ended
    // before anything is reported.
    const bool heard = waitUntil([&] { return recorder.allLines() == Lines{"first", "second"}; });
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(heard) << "the allowed sender is not disturbed";
    EXPECT_EQ(recorder.calls.size(), 2u) << "no call of the handler for a refused connection";
    EXPECT_EQ(listener.connectionCount(), 1u);
    EXPECT_TRUE(recorder.failures.empty());
    EXPECT_EQ(told, "Listener: refused a connection from 127.0.0.1, which nadawcy does not list\n"
                    "Listener: refused a connection from 127.0.0.3, which nadawcy does not list\n"
                    "Listener: refused a connection from 127.0.2.1, which nadawcy does not list\n");
}

// Succeeds without the listener accepting, because the kernel completes the handshake. After a
// failure the caller reads errno, so no other failing call may come in between.
bool connects(const char* host, std::uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

TEST(Address, ListensOnTheGivenAddressOnly)
{
    Recorder recorder;
    Listener listener(recorder);
    listener.setAddress(ip(127, 0, 0, 2));
    listener.setPort(0);
    listener.setActive(true);
    const std::uint16_t port = listener.localPort();
    EXPECT_FALSE(connects("127.0.0.1", port));
    EXPECT_EQ(errno, ECONNREFUSED);
    Sender sender(port, "127.0.0.2");
    sender.send("here\n");
    EXPECT_TRUE(waitUntil([&] { return recorder.allLines() == Lines{"here"}; }));
}

} // namespace
