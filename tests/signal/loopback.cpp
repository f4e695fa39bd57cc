// SPDX-License-Identifier: MIT
#include "tests/signal/loopback.h"

#include "base/retry_on_eintr.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

// Helpers for driving a Listener from its own thread: functions that spin a nested Qt event loop,
// a blocking TCP client, and a handler that records what it is handed. waitUntil tests its
// condition first, then every 2 ms while the loop runs, and once more at the end, so a timeout
// shows as false. A Sender with a chosen local address must call bindFrom before connectTo.
// Recorder appends to calls and failures, and its query methods read calls in arrival order.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(2);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The zeroed port makes the kernel choose one at bind, and getsockname reads it back. The socket
// closes on return, so the port is unbound again when the caller gets it; a failed bind gives 0.
std::uint16_t freePort()
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        ADD_FAILURE() << "no free port";
    return ntohs(addr.sin_port);
}

Sender::Sender() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}

Sender::Sender(std::uint16_t port, const char* host) : Sender()
{
    connectTo(port, host);
}

void Sender::connectTo(std::uint16_t port, const char* host)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    if (::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        ADD_FAILURE() << "connect to " << host << ":" << port << ": " << std::strerror(errno);
}

void Sender::bindFrom(const char* local)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, local, &addr.sin_addr);
    if (::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        ADD_FAILURE() << "bind to " << local << ": " << std::strerror(errno);
}

// Loops because a send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into an error here instead of a SIGPIPE that would end the test run.
void Sender::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n =
            retryOnEintr([&] { return ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
        ASSERT_GT(n, 0) << std::strerror(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Sender::finish()
{
    ::shutdown(m_fd.get(), SHUT_WR);
}

void Sender::reset()
{
    // Must be set before the descriptor closes, since close is what acts on it.
    const linger abort{1, 0};
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    m_fd.reset();
}

void Sender::close()
{
    m_fd.reset();
}

// A byte that arrives makes this false and is consumed. With a timeout of 0 it only looks, so it
// can serve as a waitUntil condition.
bool Sender::closedByPeer(int timeoutMs)
{
    pollfd p{m_fd.get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    char byte;
    return ::recv(m_fd.get(), &byte, 1, MSG_DONTWAIT) <= 0;
}

bool Sender::nothingComes(int timeoutMs)
{
    pollfd p{m_fd.get(), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 0;
}

LineHandler::Taken Recorder::take(std::uint64_t connection, std::span<const std::string_view> lines)
{
    Call call{connection, {}, clock()};
    Taken taken{lines.size(), false};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        call.lines.emplace_back(lines[i]);
        if (holdAfter && holdAfter(lines[i])) {
            // The held line counts as taken: holding on the second of three lines gives {2, true},
            // and the third is not recorded.
            taken = {i + 1, true};
            break;
        }
    }
    // A copy is stored, so afterReceive's reference stays good even if the callback makes calls
    // grow.
    calls.push_back(call);
    if (afterReceive)
        afterReceive(call);
    return taken;
}

void Recorder::failed(std::uint64_t, std::exception_ptr failure)
{
    // Rethrowing is the way to reach the message; a failure not derived from std::exception would
    // pass on out of here.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        failures.emplace_back(e.what());
    }
    if (whileReporting)
        whileReporting();
}

std::vector<std::string> Recorder::allLines() const
{
    std::vector<std::string> lines;
    for (const Call& call : calls)
        lines.insert(lines.end(), call.lines.begin(), call.lines.end());
    return lines;
}

std::vector<std::string> Recorder::linesOf(std::uint64_t connection) const
{
    std::vector<std::string> lines;
    for (const Call& call : calls)
        if (call.connection == connection)
            lines.insert(lines.end(), call.lines.begin(), call.lines.end());
    return lines;
}

std::uint64_t Recorder::connectionOf(const std::string& line) const
{
    for (const Call& call : calls)
        for (const std::string& l : call.lines)
            if (l == line)
                return call.connection;
    return 0;
}
