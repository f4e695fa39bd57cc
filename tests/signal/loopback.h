// SPDX-License-Identifier: MIT
// Senders over loopback and a recording read handler, for driving a Listener in-process.
#pragma once

#include "base/unique_fd.h"
#include "signal/listener.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Runs the event loop until done() holds or the time is up; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs the event loop for a while.
void runFor(int ms);
// A port no socket used a moment ago.
std::uint16_t freePort();

// One TCP client, blocking, as a sender program would be.
class Sender
{
public:
    // Connects to 127.0.0.1 (or `host`) on the port; fails the test when it cannot.
    explicit Sender(std::uint16_t port, const char* host = "127.0.0.1");
    // Makes the socket now and connects later, so the test knows which descriptor number it holds.
    Sender();
    void connectTo(std::uint16_t port, const char* host = "127.0.0.1");
    // Sends from this local address (one of 127.0.0.0/8, say); call before connectTo.
    void bindFrom(const char* local);

    void send(std::string_view bytes);
    void finish(); // shutdown for writing: the listener sees the end of the stream
    void reset();  // close with a zero linger: the listener sees a reset
    void close();
    // True when the listener closed its side within the time (a read returns 0 or fails).
    bool closedByPeer(int timeoutMs = 2000);
    // True when nothing at all (no byte, no close) reaches this side within the time.
    bool nothingComes(int timeoutMs);
    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};

struct Call
{
    const ClientSocket* socket;
    std::vector<std::string> lines;
    std::chrono::steady_clock::time_point at; // when the receive returned
};

// Takes each chunk as the real read handler does and writes down its lines.
class Recorder : public ClientReadHandler, public FailureReporter
{
public:
    std::vector<Call> calls;
    std::vector<std::string> failures;
    // Runs after a call has recorded its lines, before it returns: a test opens its "box" here.
    std::function<void(const Call&)> afterReceive;
    // Runs when the listener reports a failure, after it is recorded.
    std::function<void()> whileReporting;

    void clientRead(Listener& sender, ClientSocket& socket) override;
    void reportFailure(std::exception_ptr failure) override;
    FailureReporter& reporter() { return *this; }

    std::vector<std::string> allLines() const;
    std::vector<std::string> linesOf(const ClientSocket* socket) const;
    // The connection of the first call that delivered this line, or nullptr.
    const ClientSocket* socketOf(const std::string& line) const;
};
