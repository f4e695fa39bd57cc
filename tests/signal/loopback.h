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
    std::uint64_t connection;
    std::vector<std::string> lines;           // those taken
    std::chrono::steady_clock::time_point at; // on the recorder's clock
};

// Takes each chunk as the real read handler does and writes down the lines it takes.
class Recorder : public LineHandler
{
public:
    std::vector<Call> calls;
    std::vector<std::string> failures;
    // Runs after a call has recorded its lines, before it returns.
    std::function<void(const Call&)> afterReceive;
    // When set and true for a line, that line is the last one taken and the connection is held.
    std::function<bool(std::string_view line)> holdAfter;
    // Runs when the listener reports a failure, after it is recorded.
    std::function<void()> whileReporting;
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;

    Taken take(std::uint64_t connection, std::span<const std::string_view> lines) override;
    void failed(std::uint64_t connection, std::exception_ptr failure) override;

    std::vector<std::string> allLines() const;
    std::vector<std::string> linesOf(std::uint64_t connection) const;
    // The connection of the first call that delivered this line, or 0.
    std::uint64_t connectionOf(const std::string& line) const;
};
