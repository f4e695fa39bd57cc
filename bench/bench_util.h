// SPDX-License-Identifier: MIT
// Small system helpers shared by the load generator and the start-up probe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// Ends the process with status 2 after printing "qzr-bench: <what>" on stderr.
[[noreturn]] void fail(const std::string& what);
// Same, with strerror(errno) appended.
[[noreturn]] void failErrno(const std::string& call);

// Monotonic time in nanoseconds.
std::int64_t nowNs();
void sleepNs(std::int64_t ns);

// Raises the open-files soft limit to the hard limit; returns the new soft limit.
std::uint64_t raiseOpenFileLimit();

// A non-blocking IPv4 TCP socket whose connect to 127.0.0.1:port has been started.
// Returns -1 only when the port refuses at once (nothing listens yet).
int startConnect(std::uint16_t port);

// True when 127.0.0.1:port accepts a connection right now (the socket is closed again).
bool acceptsConnections(std::uint16_t port);

// Sends all of `data` on a socket that may be non-blocking, waiting while it is full; fails on an error.
void sendAll(int fd, std::string_view data);

// Parses a decimal number or fails naming `what`.
std::uint64_t parseNumber(const std::string& text, const char* what);

} // namespace bench
