// SPDX-License-Identifier: MIT
#include "bench/line_pattern.h"

#include <charconv>
#include <cstdio>

namespace bench {

namespace {

// Builds lines whose every byte follows from connection, sequence number and length, and checks a
// log by building them again. Sender and checker share appendText, so a change to the pattern
// reaches both. checkLog walks the log in fixed steps, reads both numbers from each line, and
// keeps the next expected sequence number per connection. Lines of different connections may
// interleave freely.
void appendText(std::string& out, std::uint32_t conn, std::uint64_t seq, std::size_t len)
{
    char head[32];
    // The remainders keep the fields at 5 and 10 digits, which with two colons make the 17 bytes
    // of kMinLineBytes.
    std::snprintf(head, sizeof head, "%05u:%010llu:", static_cast<unsigned>(conn % 100000),
                  static_cast<unsigned long long>(seq % 10000000000ULL));
    out.append(head, kMinLineBytes);
    for (std::size_t i = kMinLineBytes; i < len; ++i)
        out.push_back(static_cast<char>('a' + (conn + seq + i) % 26));
}

std::string fault(std::uint64_t lineNo, const std::string& what)
{
    return "log line " + std::to_string(lineNo + 1) + ": " + what;
}

} // namespace

void appendLine(std::string& out, std::uint32_t conn, std::uint64_t seq, std::size_t len)
{
    appendText(out, conn, seq, len);
    out.push_back('\n');
}

std::uint64_t linesOf(std::uint32_t conn, std::uint32_t connections, std::uint64_t total)
{
    // The first connections take the remainder: 10 lines over 4 connections give 3, 3, 2, 2.
    // connections must not be 0.
    return total / connections + (conn < total % connections ? 1 : 0);
}

std::string checkLog(std::string_view log, std::uint32_t connections, std::uint64_t total, std::size_t len,
                     std::string_view eol)
{
    std::vector<std::uint64_t> next(connections, 0);
    std::string expected;
    const std::size_t step = len + eol.size();
    std::uint64_t lineNo = 0;
    for (; !log.empty(); ++lineNo, log.remove_prefix(step)) {
        // Guarantees a whole step, which the slicing below and remove_prefix in the loop header
        // rely on.
        if (log.size() < step)
            return fault(lineNo, "cut short: " + std::to_string(log.size()) + " bytes left");
        const std::string_view line = log.substr(0, len);
        if (log.substr(len, eol.size()) != eol)
            return fault(lineNo, "not " + std::to_string(len) + " bytes and a line end");
        std::uint32_t conn = 0;
        std::uint64_t seq = 0;
        // Needs len of at least 17. A field that does not parse leaves its number at 0, and the
        // comparison with the rebuilt line then exposes it.
        std::from_chars(line.data(), line.data() + 5, conn);
        std::from_chars(line.data() + 6, line.data() + 16, seq);
        // Must come before next is indexed with a number read from the log.
        if (conn >= connections)
            return fault(lineNo, "unknown connection " + std::to_string(conn));
        // With 3 expected, a 4 means a lost or overtaken line and a 2 a repeated one.
        if (seq != next[conn])
            return fault(lineNo, "connection " + std::to_string(conn) + " sent line " +
                                     std::to_string(next[conn]) + " next, the log has " +
                                     std::to_string(seq));
        expected.clear();
        appendText(expected, conn, seq, len);
        if (line != expected)
            return fault(lineNo, "bytes changed");
        ++next[conn];
    }
    if (lineNo != total)
        return "the log has " + std::to_string(lineNo) + " lines, " + std::to_string(total) + " were sent";
    // The total can match while one connection has a line too many and another one too few.
    for (std::uint32_t c = 0; c < connections; ++c)
        if (next[c] != linesOf(c, connections, total))
            return "connection " + std::to_string(c) + ": " + std::to_string(next[c]) + " of " +
                   std::to_string(linesOf(c, connections, total)) + " lines logged";
    return {};
}

} // namespace bench
