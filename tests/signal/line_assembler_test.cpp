// SPDX-License-Identifier: MIT
// Cutting bytes into lines, and putting a connection's lines back together across reads.
#include "signal/line_assembler.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// Checks how bytes become lines, first with cutLines alone and then with LineAssembler, which
// carries an unfinished line from one read to the next. Each read appends to the buffer from
// beginReceive(), then finishReceive() returns a chunk of complete lines and keeps the rest as the
// tail. takeTail() hands out that rest when the sender closes or falls silent. Chunks hold their
// lines as views, so the helpers copy them into strings before a chunk goes. The later tables
// cover line ends that arrive after their line was taken, and the cap on lines that do not end.
struct CutRow
{
    const char* name;
    std::string bytes;
    Lines lines;
    std::string rest;
};

class Cut : public testing::TestWithParam<CutRow>
{
};

TEST_P(Cut, LinesAndRest)
{
    std::vector<std::string_view> views;
    // The views point into the row's own bytes, so they stay valid while they are copied for the
    // comparison.
    const std::string_view rest = cutLines(GetParam().bytes, views);
    EXPECT_EQ(Lines(views.begin(), views.end()), GetParam().lines);
    EXPECT_EQ(std::string(rest), GetParam().rest);
}

// An LF ends a line and does not start another, so "a\n" leaves no empty line behind. CR and NUL
// are ordinary bytes; the s suffix keeps the NULs in the row.
INSTANTIATE_TEST_SUITE_P(Bytes, Cut,
                         testing::Values(CutRow{"Empty", "", {}, ""}, CutRow{"LoneLf", "\n", {""}, ""},
                                         CutRow{"TwoLfs", "\n\n", {"", ""}, ""},
                                         CutRow{"EmptyBetween", "a\n\nb\n", {"a", "", "b"}, ""},
                                         CutRow{"CrStays", "ab\r\ncd\r\n", {"ab\r", "cd\r"}, ""},
                                         CutRow{"RestAfterLastLf", "ab\ncd", {"ab"}, "cd"},
                                         CutRow{"NoLf", "abc", {}, "abc"},
                                         CutRow{"NulIsOrdinary", "a\0b\n\0"s, {"a\0b"s}, "\0"s},
                                         CutRow{"HighBytes", "\xff\x80\n", {"\xff\x80"}, ""}),
                         [](const testing::TestParamInfo<CutRow>& info) {
                             return std::string(info.param.name);
                         });

// Feeds the pieces as successive reads of one connection, then the sender closes.
Lines assemble(const std::vector<std::string>& pieces)
{
    LineAssembler assembler;
    Lines out;
    for (const std::string& piece : pieces) {
        // Appends rather than assigns, because the buffer may already start with the tail of the
        // previous piece.
        assembler.beginReceive() += piece;
        // Named so that the bytes behind the views live until the lines are copied.
        const Chunk chunk = assembler.finishReceive();
        out.insert(out.end(), chunk.lines.begin(), chunk.lines.end());
    }
    // Without a tail this is a chunk with no lines, so a stream that ends in LF gains nothing
    // here.
    const Chunk tail = assembler.takeTail();
    out.insert(out.end(), tail.lines.begin(), tail.lines.end());
    EXPECT_FALSE(assembler.hasTail());
    return out;
}

// Mixes a marker, an empty line, a CR, a NUL and an unended last line, so that a split can fall
// inside or beside each of them.
const std::string kStream = "<start=1>\nOrder 17 paid\n\n<dzwiek=880>\r\nx\0y\nTotal 250.00\nunended"s;
const Lines kStreamLines{"<start=1>", "Order 17 paid", "",       "<dzwiek=880>\r",
                         "x\0y"s,     "Total 250.00",  "unended"};

TEST(Reassembly, WholeStreamAtOnce)
{
    EXPECT_EQ(assemble({kStream}), kStreamLines);
}

TEST(Reassembly, SplitAtEveryPairOfPositionsGivesTheSameLines)
{
    for (std::size_t i = 0; i <= kStream.size(); ++i) {
        // Both bounds include the end and j may equal i, so some pieces are empty. The 63 bytes
        // give 2080 pairs, which also cover reads that bring nothing.
        for (std::size_t j = i; j <= kStream.size(); ++j) {
            const Lines lines = assemble({kStream.substr(0, i), kStream.substr(i, j - i), kStream.substr(j)});
            ASSERT_EQ(lines, kStreamLines) << "split at " << i << " and " << j;
        }
    }
}

TEST(Reassembly, ByteByByte)
{
    std::vector<std::string> pieces;
    for (char c : kStream)
        pieces.emplace_back(1, c);
    EXPECT_EQ(assemble(pieces), kStreamLines);
}

TEST(Reassembly, TailIsTakenOnceAndWhole)
{
    LineAssembler assembler;
    assembler.beginReceive() += "ab\ncd";
    EXPECT_EQ(assembler.finishReceive().lines.size(), 1u);
    const Chunk tail = assembler.takeTail();
    ASSERT_EQ(tail.lines.size(), 1u);
    EXPECT_EQ(tail.lines[0], "cd") << "the last byte of an unended line is kept";
    EXPECT_TRUE(assembler.takeTail().lines.empty());
}

TEST(Reassembly, ATailWithoutRoomComesAsTheChunksLastLineAndItsLineEndAddsNothing)
{
    LineAssembler assembler;
    assembler.beginReceive().append("a\nbcd");
    // The argument is the room for a waiting tail, in bytes. "bcd" has 3 and does not fit in 2, so
    // it leaves as a line although no LF has come.
    const Chunk first = assembler.finishReceive(2);
    EXPECT_EQ(first.lines, (std::vector<std::string_view>{"a", "bcd"}));
    EXPECT_FALSE(assembler.hasTail());
    EXPECT_EQ(assembler.tailCapacity(), std::string().capacity()) << "its memory went with it";
    // The CR LF belongs to "bcd", which was already handed out, so it is swallowed. "ef" just fits
    // in the room and waits.
    assembler.beginReceive().append("\r\nef");
    const Chunk second = assembler.finishReceive(2);
    EXPECT_TRUE(second.lines.empty()) << "the owed line end gives no empty line";
    EXPECT_EQ(assembler.tailSize(), 2u) << "a tail within the room waits as before";
}

TEST(Reassembly, ReceiveStartsWithTheTailTakenOff)
{
    // A nested read of the same connection starts while an outer one holds its chunk: the tail
    // that the outer read left must be in the nested read's bytes, and in nobody else's.
    LineAssembler assembler;
    assembler.beginReceive() += "one\ntw";
    const Chunk outer = assembler.finishReceive();
    std::string& buffer = assembler.beginReceive();
    EXPECT_EQ(buffer, "tw");
    EXPECT_FALSE(assembler.hasTail());
    // The outer chunk is still held while its tail is completed here, and its line must not change
    // with the buffer.
    buffer += "o\n";
    const Chunk nested = assembler.finishReceive();
    EXPECT_EQ(Lines(outer.lines.begin(), outer.lines.end()), Lines{"one"});
    EXPECT_EQ(Lines(nested.lines.begin(), nested.lines.end()), Lines{"two"});
}

TEST(Reassembly, ReusedBuffersNeverChangeChunksStillHeld)
{
    // Finished chunks give their buffers to later reads. Chunks still held (by an outer call
    // under a box, or moved into a container) must keep their lines whatever is read after them.
    LineAssembler assembler;
    const auto read = [&](char letter) {
        // One long and one very short line in each read, so that both sizes are checked for bytes
        // overwritten by later reads.
        assembler.beginReceive() += std::string(5000, letter) + "\n" + std::string(3, letter) + "\n";
        return assembler.finishReceive();
    };
    const auto intact = [](const Chunk& chunk, char letter) {
        return chunk.lines.size() == 2 && chunk.lines[0] == std::string(5000, letter) &&
               chunk.lines[1] == std::string(3, letter);
    };
    std::vector<Chunk> held;
    std::string heldLetters;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        Chunk chunk = read(letter);
        // With ASCII letters this holds c, f, i, l, o, r, u and x. Storing them also moves the
        // earlier ones whenever the vector grows.
        if (letter % 3 == 0) { // the rest are let go, and their buffers reused
            held.push_back(std::move(chunk));
            heldLetters += letter;
        }
        {
            // Reads while the letter's chunk is still alive, either here or in held, then gives
            // its own buffer back at the end of the block.
            const Chunk passing = read('#');
            ASSERT_TRUE(intact(passing, '#'));
        }
    }
    ASSERT_EQ(held.size(), heldLetters.size());
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_TRUE(intact(held[i], heldLetters[i])) << heldLetters[i];
    held.clear();
    EXPECT_TRUE(intact(read('!'), '!'));
}

// A read, or with `silence` the sender falling silent: its unfinished line is taken whole.
struct Step
{
    std::string bytes;
    // When set, the step takes the tail and bytes is not read.
    bool silence = false;
};
const Step kSilence{"", true};

struct LateEndRow
{
    const char* name;
    std::vector<Step> steps;
    Lines lines; // taken up to and including the sender's close
};

class LateLineEnd : public testing::TestWithParam<LateEndRow>
{
};

TEST_P(LateLineEnd, EndsTheLineTakenBySilenceAndAddsNothing)
{
    LineAssembler assembler;
    Lines out;
    const auto take = [&out](const Chunk& chunk) {
        out.insert(out.end(), chunk.lines.begin(), chunk.lines.end());
    };
    for (const Step& step : GetParam().steps) {
        if (step.silence) {
            // Taking a tail that is not empty leaves its line end owed; the next LF or CR LF then
            // closes that line instead of making an empty one.
            take(assembler.takeTail());
            continue;
        }
        assembler.beginReceive() += step.bytes;
        take(assembler.finishReceive());
    }
    take(assembler.takeTail());
    EXPECT_EQ(out, GetParam().lines);
}

// One line end is owed for each tail taken, even if CR and LF come in separate reads or with a
// silence between them. A second LF is an empty line of its own, and any other byte first cancels
// the debt. A CR alone has to wait for what follows: before "x" it becomes part of the next line,
// "\rx", and at the close it is dropped. A silence with no tail owes nothing.
INSTANTIATE_TEST_SUITE_P(
    Steps, LateLineEnd,
    testing::Values(
        LateEndRow{"Lf", {{"tail"}, kSilence, {"\n"}}, {"tail"}},
        LateEndRow{"CrLf", {{"tail"}, kSilence, {"\r\n"}}, {"tail"}},
        LateEndRow{"CrLfInTwoReads", {{"tail"}, kSilence, {"\r"}, {"\n"}}, {"tail"}},
        LateEndRow{"CrLfSplitBySilence", {{"tail"}, kSilence, {"\r"}, kSilence, {"\n"}}, {"tail"}},
        LateEndRow{"CrThenClose", {{"tail"}, kSilence, {"\r"}}, {"tail"}},
        LateEndRow{"AfterSeveralSilences", {{"tail"}, kSilence, kSilence, {"\n"}}, {"tail"}},
        LateEndRow{"NextLineInTheSameRead", {{"tail"}, kSilence, {"\nnext\n"}}, {"tail", "next"}},
        LateEndRow{"OnlyTheFirstLf", {{"tail"}, kSilence, {"\n\n"}}, {"tail", ""}},
        LateEndRow{"OtherBytesFirst", {{"tail"}, kSilence, {"next\n"}, {"\n"}}, {"tail", "next", ""}},
        LateEndRow{"LoneCrStaysInTheNextLine", {{"tail"}, kSilence, {"\r"}, {"x\n"}}, {"tail", "\rx"}},
        LateEndRow{"SilenceWithoutTail", {kSilence, {"\n"}}, {""}},
        LateEndRow{"LfAfterAWholeLine", {{"whole\n"}, kSilence, {"\n"}}, {"whole", ""}},
        LateEndRow{"OwedOnceOnly", {{"a"}, kSilence, {"\n"}, {"\n"}}, {"a", ""}}),
    [](const testing::TestParamInfo<LateEndRow>& info) { return std::string(info.param.name); });

struct CapRow
{
    const char* name;
    std::vector<std::size_t> reads; // sizes of reads of 'a' bytes, no LF
    std::vector<std::size_t> lines; // sizes of the lines taken before the close
    std::size_t tail;               // bytes still waiting
};

class Cap : public testing::TestWithParam<CapRow>
{
};

TEST_P(Cap, LongUnendedLinesAreTakenInPiecesOfTheCap)
{
    LineAssembler assembler;
    std::vector<std::size_t> sizes;
    for (std::size_t n : GetParam().reads) {
        assembler.beginReceive().append(n, 'a');
        // The loop keeps the temporary chunk alive because lines is a data member; through a
        // function returning a reference, the views would dangle.
        for (std::string_view line : assembler.finishReceive().lines)
            sizes.push_back(line.size());
    }
    EXPECT_EQ(sizes, GetParam().lines);
    EXPECT_EQ(assembler.tailSize(), GetParam().tail);
}

constexpr std::size_t kCap = kMaxPendingLine;

// A piece is cut once more than kCap bytes wait, not when exactly kCap do, since the next byte
// might be the LF. In the row with two reads, 40000 bytes wait, then 70000 are there: one piece of
// kCap goes and 70000 - kCap stay.
INSTANTIATE_TEST_SUITE_P(Sizes, Cap,
                         testing::Values(CapRow{"JustBelow", {kCap - 1}, {}, kCap - 1},
                                         CapRow{"ExactlyWaitsForTheNextByte", {kCap}, {}, kCap},
                                         CapRow{"OneMore", {kCap, 1}, {kCap}, 1},
                                         CapRow{"ReachedAcrossReads", {40000, 30000}, {kCap}, 70000 - kCap},
                                         CapRow{"SeveralInOneRead", {3 * kCap + 7}, {kCap, kCap, kCap}, 7}),
                         [](const testing::TestParamInfo<CapRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(Cap, LfRightAfterTheCapEndsTheLineThere)
{
    LineAssembler assembler;
    assembler.beginReceive().append(kCap, 'a');
    EXPECT_TRUE(assembler.finishReceive().lines.empty());
    // The LF ends the full-size line itself. Had the piece been cut at the cap already, this LF
    // would have added an empty line.
    assembler.beginReceive() += "\nb\n";
    const Chunk chunk = assembler.finishReceive();
    EXPECT_EQ(Lines(chunk.lines.begin(), chunk.lines.end()), (Lines{std::string(kCap, 'a'), "b"}));
}

TEST(Cap, LongLinesArePiecedAlikeWhereverTheReadsEnd)
{
    // Lines around one, two and three caps long, split at every position near a piece boundary
    // and at a spread of others: the pieces never depend on where a read ended.
    std::string stream;
    std::vector<std::size_t> boundaries;
    for (std::size_t length : {kCap, kCap + 1, 2 * kCap - 1, 2 * kCap + 3}) {
        // Uses the stream's size before the line is added, so each entry is the position in the
        // whole stream where a piece ends.
        for (std::size_t piece = 1; piece * kCap <= length; ++piece)
            boundaries.push_back(stream.size() + piece * kCap);
        // The letters cycle, so a byte lost or moved at a boundary changes the text and not just
        // the sizes.
        for (std::size_t i = 0; i < length; ++i)
            stream += static_cast<char>('a' + i % 26);
        stream += '\n';
    }
    stream += "end";
    const Lines whole = assemble({stream});
    std::vector<std::size_t> sizes;
    for (const std::string& line : whole)
        sizes.push_back(line.size());
    // Line by line: kCap; kCap and 1; kCap and kCap - 1; kCap, kCap and 3; then the 3 bytes of
    // "end".
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kCap, kCap, 1, kCap, kCap - 1, kCap, kCap, 3, 3}));
    EXPECT_EQ(whole[2], std::string(1, static_cast<char>('a' + kCap % 26))) << "the byte after the cap";
    std::vector<std::size_t> splits;
    for (std::size_t at = 0; at < stream.size(); at += 997)
        splits.push_back(at);
    for (std::size_t boundary : boundaries)
        for (std::size_t at = boundary - 2; at <= boundary + 2; ++at)
            splits.push_back(at);
    for (std::size_t at : splits)
        ASSERT_EQ(assemble({stream.substr(0, at), stream.substr(at)}), whole) << "split at " << at;
}

TEST(LargeChunk, CutWholeBeyondSixteenBits)
{
    // More than 65,535 bytes and more than 65,535 lines in one read: nothing is dropped.
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += std::to_string(i) + "\n";
    LineAssembler assembler;
    assembler.beginReceive() += bytes;
    const Chunk chunk = assembler.finishReceive();
    ASSERT_EQ(chunk.lines.size(), 70000u);
    EXPECT_EQ(chunk.lines.front(), "0");
    // An index kept in 16 bits would wrap to 0 here and find "0" instead.
    EXPECT_EQ(chunk.lines[65536], "65536");
    EXPECT_EQ(chunk.lines.back(), "69999");
}

} // namespace
