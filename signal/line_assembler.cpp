// SPDX-License-Identifier: MIT
#include "signal/line_assembler.h"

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

namespace {

// A few buffers of finished chunks, for the next reads. Chunks live on one thread at a time, and
// few are alive at once: the one being handled, and those whose handler holds them back.
constexpr std::size_t kSpares = 4;
constexpr std::size_t kSmallestSpare = 4096;       // not worth keeping below this
constexpr std::size_t kLargestSpare = 1024 * 1024; // an odd huge read gives its memory back

// The end of a run may still cut and interpret lines from an exit handler, after the thread's own
// objects are gone: the pool then says so, and buffers are simply allocated and freed.
thread_local bool sparesGone = false;

struct Spares
{
    std::vector<std::string> bytes;
    std::vector<std::vector<std::string_view>> lines;
    ~Spares() { sparesGone = true; }
};
thread_local Spares spares;

std::string spareBytes()
{
    if (sparesGone || spares.bytes.empty())
        return {};
    std::string s = std::move(spares.bytes.back());
    spares.bytes.pop_back();
    s.clear();
    return s;
}

std::vector<std::string_view> spareLines()
{
    if (sparesGone || spares.lines.empty())
        return {};
    std::vector<std::string_view> v = std::move(spares.lines.back());
    spares.lines.pop_back();
    v.clear();
    return v;
}

template <typename Buffer> void keepSpare(std::vector<Buffer>& pool, Buffer& buffer, std::size_t capacity)
{
    if (pool.size() < kSpares && capacity >= kSmallestSpare && capacity <= kLargestSpare)
        pool.push_back(std::move(buffer));
}

} // namespace

Chunk::~Chunk()
{
    if (sparesGone)
        return;
    keepSpare(spares.bytes, bytes, bytes.capacity());
    keepSpare(spares.lines, lines, lines.capacity() * sizeof(std::string_view));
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
    // The tail goes into the chunk's bytes, so that the chunk owns every byte of its lines.
    m_work = spareBytes();
    m_work.append(m_tail);
    if (m_tail.capacity() > kSmallestSpare)
        std::string().swap(m_tail); // thousands of idle connections must not each hold a long line's room
    else
        m_tail.clear();
    return m_work;
}

Chunk LineAssembler::finishReceive(std::size_t tailRoom)
{
    Chunk chunk;
    chunk.bytes = std::move(m_work);
    m_work = std::string();
    chunk.lines = spareLines();
    std::string_view bytes = chunk.bytes;
    if (m_lineEndOwed)
        bytes.remove_prefix(owedLineEnd(bytes));
    std::string_view rest = cutLines(bytes, chunk.lines);
    // Lines longer than the cap are cut at the same places whether they came in one read or in
    // many, so where reads happen to end never changes the lines.
    bool overlong = false;
    for (std::string_view line : chunk.lines)
        overlong = overlong || line.size() > kMaxPendingLine;
    if (overlong) {
        std::vector<std::string_view> pieces;
        for (std::string_view line : chunk.lines) {
            while (line.size() > kMaxPendingLine) {
                pieces.push_back(line.substr(0, kMaxPendingLine));
                line.remove_prefix(kMaxPendingLine);
            }
            pieces.push_back(line);
        }
        chunk.lines.swap(pieces);
    }
    // A tail of exactly the cap waits: the next byte tells whether its line ends there.
    while (rest.size() > kMaxPendingLine) {
        chunk.lines.push_back(rest.substr(0, kMaxPendingLine));
        rest.remove_prefix(kMaxPendingLine);
    }
    if (rest.size() > tailRoom) {
        chunk.lines.push_back(rest);
        std::string().swap(m_tail);
        m_lineEndOwed = true;
        return chunk;
    }
    m_tail.assign(rest);
    return chunk;
}

std::size_t LineAssembler::owedLineEnd(std::string_view bytes)
{
    if (bytes.empty() || bytes == "\r")
        return 0; // undecided: a lone CR waits as the tail for its LF, still owed
    m_lineEndOwed = false;
    if (bytes.front() == '\n')
        return 1;
    if (bytes.starts_with("\r\n"))
        return 2;
    return 0;
}

Chunk LineAssembler::takeTail()
{
    Chunk chunk;
    if (m_tail.empty())
        return chunk;
    if (m_lineEndOwed && m_tail == "\r") {
        m_tail.clear(); // the first half of the owed CR LF: no line of its own
        return chunk;
    }
    chunk.bytes = std::move(m_tail);
    m_tail = std::string();
    chunk.lines.emplace_back(chunk.bytes);
    // Senders that fell silent before their line end come back with it: it belongs to this line.
    m_lineEndOwed = true;
    return chunk;
}
