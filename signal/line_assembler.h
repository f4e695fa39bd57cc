// SPDX-License-Identifier: MIT
// Cutting received bytes into lines at LF, and carrying an unfinished line over to the next read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The longest line: longer ones are cut into pieces of this size, so the unfinished line that a
// connection keeps between reads stays bounded.
inline constexpr std::size_t kMaxPendingLine = 65535;

// Appends every LF-terminated line of `bytes` (without its LF) to `lines` and returns the
// bytes after the last LF. The views point into `bytes`.
std::string_view cutLines(std::string_view bytes, std::vector<std::string_view>& lines);

// The lines of one read event: they view `bytes`, which the call owns.
struct Chunk
{
    std::string bytes;
    std::vector<std::string_view> lines;
    Chunk() = default;
    ~Chunk(); // its buffers go back for the next read
    // A short string keeps its bytes inside the object, so a move copies them elsewhere: the views
    // are pointed at the new copy.
    Chunk(Chunk&& other) noexcept;
    Chunk& operator=(Chunk&& other) noexcept;
    Chunk(const Chunk&) = delete; // the views would dangle
    Chunk& operator=(const Chunk&) = delete;
};

// Reassembles one connection's stream: lines split across reads come out whole. The buffers of
// finished chunks are kept for the next reads, so a steady stream allocates nothing.
class LineAssembler
{
public:
    // beginReceive hands out the pending tail, for the caller to append the received bytes to;
    // finishReceive returns the complete lines (longer ones in pieces of kMaxPendingLine) and keeps
    // what follows the last LF for the next read.
    // With less than the tail's length of `tailRoom`, the tail is handed over in the chunk as its
    // last line instead, ended as a taken tail is (see takeTail).
    std::string& beginReceive();
    Chunk finishReceive(std::size_t tailRoom = static_cast<std::size_t>(-1));
    // The pending tail as one whole line (sender closed or fell silent); empty chunk if none.
    // The LF (or CR LF) that the sender sends after it, if that is what comes next, only ends
    // that line: it gives no empty line of its own.
    Chunk takeTail();
    bool hasTail() const { return !m_tail.empty(); }
    std::size_t tailSize() const { return m_tail.size(); }
    // The memory the tail holds.
    std::size_t tailCapacity() const { return m_tail.capacity(); }

private:
    // The bytes where this read's lines begin: past a late line end that a taken tail still owes.
    std::size_t owedLineEnd(std::string_view bytes);

    std::string m_tail;
    std::string m_work;
    bool m_lineEndOwed = false;
};
