// SPDX-License-Identifier: MIT
#include "signal/line_cutter.h"

#include <cstring>
#include <utility>

std::string_view cutLines(std::string_view bytes, std::vector<std::string_view>& lines)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!lf)
            break;
        const char* at = static_cast<const char*>(lf);
        lines.emplace_back(p, static_cast<std::size_t>(at - p));
        p = at + 1;
    }
    return {p, static_cast<std::size_t>(end - p)};
}

Chunk::Chunk(Chunk&& other) noexcept
{
    *this = std::move(other);
}

Chunk& Chunk::operator=(Chunk&& other) noexcept
{
    if (this == &other)
        return *this;
    const char* const oldBase = other.bytes.data();
    bytes = std::move(other.bytes);
    lines = std::move(other.lines);
    other.bytes.clear();
    other.lines.clear();
    if (bytes.data() != oldBase) {
        for (std::string_view& line : lines)
            line = std::string_view(bytes.data() + (line.data() - oldBase), line.size());
    }
    return *this;
}

std::string& LineAssembler::beginReceive()
{
    // The tail is moved out before anything is interpreted, so a nested read of the same
    // connection never sees (and never handles twice) bytes an outer call already owns.
    m_work = std::move(m_tail);
    m_tail.clear();
    return m_work;
}

Chunk LineAssembler::finishReceive()
{
    Chunk chunk;
    chunk.bytes = std::move(m_work);
    m_work = std::string();
    std::vector<std::string_view> ended;
    std::string_view rest = cutLines(chunk.bytes, ended);
    chunk.lines.reserve(ended.size());
    // Lines longer than the cap are cut at the same places whether they came in one read or in
    // many, so where reads happen to end never changes the lines.
    for (std::string_view line : ended) {
        while (line.size() > kMaxPendingLine) {
            chunk.lines.push_back(line.substr(0, kMaxPendingLine));
            line.remove_prefix(kMaxPendingLine);
        }
        chunk.lines.push_back(line);
    }
    // A tail of exactly the cap waits: the next byte tells whether its line ends there.
    while (rest.size() > kMaxPendingLine) {
        chunk.lines.push_back(rest.substr(0, kMaxPendingLine));
        rest.remove_prefix(kMaxPendingLine);
    }
    m_tail.assign(rest);
    return chunk;
}

Chunk LineAssembler::takeTail()
{
    Chunk chunk;
    if (m_tail.empty())
        return chunk;
    chunk.bytes = std::move(m_tail);
    m_tail = std::string();
    chunk.lines.emplace_back(chunk.bytes);
    return chunk;
}
