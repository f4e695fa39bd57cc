// SPDX-License-Identifier: MIT
// Faults found by fuzzing and by the hostile-sender tests, kept as regular tests.
#include "signal/line_assembler.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Lines linesOf(const Chunk& chunk)
{
    return Lines(chunk.lines.begin(), chunk.lines.end());
}

// A chunk short enough to live inside its string object: moving it used to leave the line views
// on the old object, so short lines reached the log as stale stack bytes.
struct MoveRow
{
    const char* name;
    std::string bytes;
    Lines lines;
};

class ChunkMove : public testing::TestWithParam<MoveRow>
{
protected:
    Chunk received() const
    {
        LineAssembler assembler;
        assembler.beginReceive() += GetParam().bytes;
        return assembler.finishReceive();
    }
};

TEST_P(ChunkMove, ConstructedKeepsItsLines)
{
    Chunk first = received();
    const Chunk moved(std::move(first));
    EXPECT_EQ(linesOf(moved), GetParam().lines);
}

TEST_P(ChunkMove, AssignedKeepsItsLines)
{
    std::vector<Chunk> chunks;
    for (int i = 0; i < 9; ++i) // reallocation moves every chunk held so far
        chunks.push_back(received());
    Chunk target;
    target = std::move(chunks.front());
    chunks.clear();
    EXPECT_EQ(linesOf(target), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ChunkMove,
    testing::Values(MoveRow{"ShortToneLine", "<dzwiek=x>\n", {"<dzwiek=x>"}},
                    MoveRow{"TwoShortLines", "ab\ncd\n", {"ab", "cd"}}, MoveRow{"LoneLf", "\n", {""}},
                    MoveRow{"Long", std::string(300, 'q') + "\nr\n", {std::string(300, 'q'), "r"}}),
    [](const testing::TestParamInfo<MoveRow>& info) { return std::string(info.param.name); });

TEST(ChunkMove, TailTakenWholeSurvivesAMove)
{
    LineAssembler assembler;
    assembler.beginReceive() += "abc";
    (void)assembler.finishReceive();
    Chunk tail = assembler.takeTail();
    const Chunk moved(std::move(tail));
    EXPECT_EQ(linesOf(moved), Lines{"abc"});
}

} // namespace
