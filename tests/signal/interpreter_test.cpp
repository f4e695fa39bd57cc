// SPDX-License-Identifier: MIT
// The interpreter over bytes: which calls each chunk makes, in which order.
#include "signal/interpreter.h"
#include "tests/support/chunk_of.h"
#include "tests/support/named_rows.h"
#include "tests/support/recording_sink.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Calls = std::vector<std::string>;

// Runs one chunk through a fresh sink and returns the calls in the order they were made, so a
// comparison with the whole list also fails on an extra, missing or swapped call. The sink keeps
// its defaults: it does not hold the sender after a box and takes no lines ahead, which is why the
// lists show plain "log:" and "show:" pairs.
Calls run(const std::string& bytes)
{
    RecordingSink sink;
    interpretChunk(chunkOf(bytes), sink);
    return sink.calls;
}

TEST(WorkedExample, StartMarkerTextToneText)
{
    EXPECT_EQ(run("<start=1>\nOrder 17 paid\n<dzwiek=880>\nTotal 250.00\n"),
              (Calls{"header", "clear", "log:Order 17 paid", "show:Order 17 paid", "beep:880",
                     "log:Total 250.00", "show:Total 250.00"}));
}

// Only the line feed ends a line, so the carriage return becomes the last byte of the tone line.
// That last byte is dropped as the closing one, which leaves "440>" as the value: not a number,
// hence the box.
TEST(WorkedExample, CrLfSenderGetsTheBoxThenItsLine)
{
    RecordingSink sink;
    sink.waitForBox = true;
    // Kept in a variable because the second call below works on the lines of this same chunk.
    const Chunk chunk = chunkOf("<dzwiek=440>\r\nReady\r\n");
    const Interpreted done = interpretChunk(chunk, sink);
    EXPECT_EQ(sink.calls, (Calls{"box:<dzwiek=440>\r"})) << "the next line waits until the box is answered";
    ASSERT_TRUE(done.senderWaits);
    // Resuming is the caller's part: done.lines is 1 here, so the subspan starts at "Ready\r". The
    // box line is counted as handled and must not be passed in again, or its box would be asked
    // for twice.
    interpretChunk(std::span(chunk.lines).subspan(done.lines), sink);
    EXPECT_EQ(sink.calls, (Calls{"box:<dzwiek=440>\r", "log:Ready\r", "show:Ready\r"}));
}

struct Row
{
    const char* name;
    // A std::string rather than a C string, so that a row can carry a NUL byte; such a row needs
    // the s suffix on its literal, or the text would end at the NUL.
    std::string bytes;
    Calls calls;
};

class EdgeCase : public testing::TestWithParam<Row>
{
};

TEST_P(EdgeCase, Calls)
{
    EXPECT_EQ(run(GetParam().bytes), GetParam().calls);
}

// The value of a tone runs from after the first "=" of the whole line up to, but not including,
// the line's last byte, whatever that byte is. So "<dzwiek=440" beeps 44, "<dzwiek=440)" beeps
// 440, and "id=7 <dzwiek=440>" yields "7 <dzwiek=440", which is no number. A number must fit a
// signed 32-bit integer, and its low 16 bits are the frequency: 65976 - 65536 = 440, and -440 +
// 65536 = 65096.
INSTANTIATE_TEST_SUITE_P(
    Lines, EdgeCase,
    testing::Values(
        Row{"EmptyChunk", "", {}}, Row{"LoneLf", "\n", {"log:", "show:"}},
        Row{"EmptyLineBetween", "a\n\nb\n", {"log:a", "show:a", "log:", "show:", "log:b", "show:b"}},
        Row{"NoEmptyLineAfterLastLf", "a\n", {"log:a", "show:a"}},
        Row{"CrStaysInTextLine", "hello\r\n", {"log:hello\r", "show:hello\r"}},
        Row{"StartMarkerWithCr", "<start=1>\r\n", {"header", "clear"}},
        Row{"ToneWithCrRejected", "<dzwiek=440>\r\n", {"box:<dzwiek=440>\r"}},
        Row{"StartMarkerAnywhere", "Order paid <start=1> now\n", {"header", "clear"}},
        Row{"StartMarkerBeatsTone", "<dzwiek=880><start=1>\n", {"header", "clear"}},
        Row{"NulHidesNothing", "x\0<start=1>\n"s, {"header", "clear"}},
        Row{"TagsAreCaseSensitive",
            "<START=1>\n<start=2>\n<Dzwiek=440>\n",
            {"log:<START=1>", "show:<START=1>", "log:<start=2>", "show:<start=2>", "log:<Dzwiek=440>",
             "show:<Dzwiek=440>"}},
        Row{"ToneTagAfterText", "Alarm <dzwiek=440>\n", {"beep:440"}},
        Row{"ValueAfterFirstEquals", "id=7 <dzwiek=440>\n", {"box:id=7 <dzwiek=440>"}},
        Row{"TwoToneTags", "<dzwiek=1><dzwiek=2>\n", {"box:<dzwiek=1><dzwiek=2>"}},
        Row{"EmptyValueClosed", "<dzwiek=>\n", {"box:<dzwiek=>"}},
        Row{"EmptyValueOpen", "<dzwiek=\n", {"box:<dzwiek="}},
        Row{"AnyClosingByte", "<dzwiek=440)\n", {"beep:440"}},
        Row{"TextAfterClosingByte", "<dzwiek=440> now\n", {"box:<dzwiek=440> now"}},
        Row{"LastByteNeverInValue", "<dzwiek=440\n", {"beep:44"}},
        Row{"MinusOne", "<dzwiek=-1>\n", {"beep:65535"}},
        Row{"MinusFourForty", "<dzwiek=-440>\n", {"beep:65096"}},
        Row{"WrapsAt65536", "<dzwiek=65976>\n", {"beep:440"}},
        Row{"OutOfRange",
            "<dzwiek=4294967296>\n<dzwiek=2147483648>\n",
            {"box:<dzwiek=4294967296>", "box:<dzwiek=2147483648>"}},
        Row{"Int32Min", "<dzwiek=-2147483648>\n", {"beep:0"}},
        Row{"LeadingSpace", "<dzwiek= 440>\n", {"beep:440"}},
        Row{"TrailingSpace", "<dzwiek=440 >\n", {"box:<dzwiek=440 >"}},
        Row{"RejectedToneMidChunk",
            "a\n<dzwiek=x>\nb\n",
            {"log:a", "show:a", "box:<dzwiek=x>", "log:b", "show:b"}},
        Row{"HighBytesPassThrough", "\xb3\xf3\xbf\n", {"log:\xb3\xf3\xbf", "show:\xb3\xf3\xbf"}}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

struct ToneRow
{
    const char* name;
    std::string value; // the bytes between "<dzwiek=" and the closing ">"
    // A negative mark cannot clash with a real result, since frequencies are cut to 0..65535.
    int hz;            // -1: the invalid-data box
};

class ToneValue : public testing::TestWithParam<ToneRow>
{
};

// The box is expected to show the entire line, tag included, but without the line feed, which is
// added only to the input.
TEST_P(ToneValue, FrequencyOrBox)
{
    const std::string line = "<dzwiek=" + GetParam().value + ">";
    const Calls expected{GetParam().hz < 0 ? "box:" + line : "beep:" + std::to_string(GetParam().hz)};
    EXPECT_EQ(run(line + "\n"), expected);
}

// "ExtraClose" builds "<dzwiek=440>>": only the final ">" is dropped, so "440>" remains and is
// refused. "AllOnesHex" is read as -1 and so gives 65535, the same as "MinusOne".
INSTANTIATE_TEST_SUITE_P(
    Values, ToneValue,
    // What a number means as a tone; which texts are numbers is int_text_test.cpp's.
    testing::Values(ToneRow{"Plain", "440", 440}, ToneRow{"Wraps", "65976", 440},
                    ToneRow{"MinusOne", "-1", 65535}, ToneRow{"Negative", "-440", 65096},
                    ToneRow{"Int32Min", "-2147483648", 0}, ToneRow{"AllOnesHex", "$FFFFFFFF", 65535},
                    ToneRow{"Zero", "0", 0}, ToneRow{"NotANumber", "44.0", -1},
                    ToneRow{"TooBigIsNotWrapped", "2147483648", -1}, ToneRow{"ExtraClose", "440>", -1}),
    [](const testing::TestParamInfo<ToneRow>& info) { return std::string(info.param.name); });

// The exception leaves interpretChunk, so the valid tone at the end is lost with line c. The same
// sink is then used again to show that a failed write leaves nothing behind that would block the
// next chunk.
TEST(LogFailure, AbandonsTheRestOfTheChunkOnly)
{
    RecordingSink sink;
    sink.failWrite = [](std::string_view line) { return line == "b"; };
    EXPECT_THROW(interpretChunk(chunkOf("a\nb\nc\n<dzwiek=440>\n"), sink), EInOutError);
    EXPECT_EQ(sink.calls, (Calls{"log:a", "show:a"})) << "b's write fails: neither b nor anything after it";
    interpretChunk(chunkOf("d\n"), sink);
    EXPECT_EQ(sink.calls, (Calls{"log:a", "show:a", "log:d", "show:d"})) << "the next chunk is logged";
}

// A sender whose line asked for a box waits for its answer: the chunk stops right after that line,
// whether it is the last or not, and the lines after it are the caller's to hold.
struct BoxWaitRow
{
    const char* name;
    std::string bytes;
    // Lines dealt with, counting the one whose box is awaited: 3 in "InTheMiddle", where b and the
    // second bad tone are left over.
    std::size_t handled;
    bool waits;
    Calls calls;
};

class BoxWait : public testing::TestWithParam<BoxWaitRow>
{
};

TEST_P(BoxWait, StopsRightAfterTheLineWhoseBoxIsAwaited)
{
    RecordingSink sink;
    sink.waitForBox = true;
    const Interpreted done = interpretChunk(chunkOf(GetParam().bytes), sink);
    EXPECT_EQ(done.lines, GetParam().handled);
    EXPECT_EQ(done.senderWaits, GetParam().waits);
    EXPECT_EQ(sink.calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, BoxWait,
    testing::Values(
        BoxWaitRow{"InTheMiddle",
                   "a\n<dzwiek=440>\n<dzwiek=?>\nb\n<dzwiek=x>\n",
                   3,
                   true,
                   {"log:a", "show:a", "beep:440", "box:<dzwiek=?>"}},
        BoxWaitRow{"Last", "a\n<dzwiek=?>\n", 2, true, {"log:a", "show:a", "box:<dzwiek=?>"}},
        BoxWaitRow{"First", "<dzwiek=?>\nb\n", 1, true, {"box:<dzwiek=?>"}},
        BoxWaitRow{"NoBoxGoesToTheEnd", "c\n<start=1>\n", 2, false, {"log:c", "show:c", "header", "clear"}}),
    [](const testing::TestParamInfo<BoxWaitRow>& info) { return std::string(info.param.name); });

// The same bytes as the "First" row, but with waitForBox left unset: both lines are handled
// instead of one, so stopping is the sink's choice and not a consequence of the box itself.
TEST(BoxWait, ASinkThatDoesNotHoldTheSenderGoesOnPastTheBox)
{
    RecordingSink sink;
    const Interpreted done = interpretChunk(chunkOf("<dzwiek=?>\nb\n"), sink);
    EXPECT_EQ(done.lines, 2u);
    EXPECT_FALSE(done.senderWaits);
    EXPECT_EQ(sink.calls, (Calls{"box:<dzwiek=?>", "log:b", "show:b"}));
}

// A sink that writes the log ahead: which lines it is offered, and what is left line by line.
struct AheadRow
{
    const char* name;
    std::string bytes;
    // With {1, 1} and three lines, the first offer of three and the second of two each lose one
    // line, and the third offer, of one, is taken whole.
    std::vector<std::size_t> takes; // what the sink takes at each offer; all when the list runs out
    Calls calls;
};

class WriteAhead : public testing::TestWithParam<AheadRow>
{
};

TEST_P(WriteAhead, Calls)
{
    RecordingSink sink;
    std::vector<std::size_t> takes = GetParam().takes;
    // Captures the list by reference, because each offer uses up its first element.
    sink.takeAhead = [&](std::span<const LogEntry> entries) {
        if (takes.empty())
            return entries.size();
        const std::size_t n = takes.front();
        takes.erase(takes.begin());
        return n;
    };
    const Chunk chunk = chunkOf(GetParam().bytes);
    // Whatever the sink takes, every line must be counted as handled, since this sink never makes
    // the sender wait.
    EXPECT_EQ(interpretChunk(chunk, sink).lines, chunk.lines.size());
    EXPECT_EQ(sink.calls, GetParam().calls);
}

// One line exactly at the limit and one a byte over it: the first may still go ahead, the second
// is logged on its own and also splits the run around it.
const std::string kLongestAhead(kAheadLineBytes, 'L');
const std::string kTooLongAhead(kAheadLineBytes + 1, 'L');

// Going ahead moves only the log writes; "clear" and "show" still follow line by line, and a tone
// ends the run so that earlier lines are shown before it sounds. A start marker that ends the
// chunk is left out of the offer, so a lone marker causes none. After an offer of which nothing is
// taken, the chunk gets no further one: in "NoneTakenLeavesTheChunkLineByLine" the list is used up
// by then, so an offer of c would appear as "ahead:log:c".
INSTANTIATE_TEST_SUITE_P(
    Runs, WriteAhead,
    testing::Values(
        AheadRow{"LinesAreLoggedThenShown", "a\nb\n", {}, {"ahead:log:a|log:b", "show:a", "show:b"}},
        AheadRow{"MarkersGoInTheRunButTheLastOneWaits",
                 "<start=1>\na\n<start=1>\n",
                 {},
                 {"ahead:header|log:a", "clear", "show:a", "header", "clear"}},
        AheadRow{"AToneEndsTheRun",
                 "a\n<dzwiek=440>\n<dzwiek=x>\nb\n",
                 {},
                 {"ahead:log:a", "show:a", "beep:440", "box:<dzwiek=x>", "ahead:log:b", "show:b"}},
        AheadRow{
            "WhatIsNotTakenIsOfferedAgain",
            "a\nb\nc\n",
            {1, 1},
            {"ahead:log:a|log:b|log:c", "show:a", "ahead:log:b|log:c", "show:b", "ahead:log:c", "show:c"}},
        AheadRow{"NoneTakenLeavesTheChunkLineByLine",
                 "a\nb\n<dzwiek=440>\nc\n",
                 {0},
                 {"ahead:log:a|log:b", "log:a", "show:a", "log:b", "show:b", "beep:440", "log:c", "show:c"}},
        AheadRow{"ALongLineGoesByItself",
                 kLongestAhead + "\n" + kTooLongAhead + "\nz\n",
                 {},
                 {"ahead:log:" + kLongestAhead, "show:" + kLongestAhead, "log:" + kTooLongAhead,
                  "show:" + kTooLongAhead, "ahead:log:z", "show:z"}},
        AheadRow{"MarkersAloneGoAheadButTheLastOne",
                 "<start=1>\n<start=1>\n<start=1>\n",
                 {},
                 {"ahead:header|header", "clear", "clear", "header", "clear"}},
        AheadRow{"AMarkerAloneWaits", "<start=1>\n", {}, {"header", "clear"}},
        AheadRow{"MarkersNotTakenGoLineByLine",
                 "<start=1>\n<start=1>\n<start=1>\n",
                 {0},
                 {"ahead:header|header", "header", "clear", "header", "clear", "header", "clear"}}),
    [](const testing::TestParamInfo<AheadRow>& info) { return std::string(info.param.name); });

// The bounds leave the batch size free: more than one offer, but at most ten for 1000 lines, so an
// average of 100 or more.
TEST(WriteAheadBatch, AFloodIsOfferedInBatchesOfAFewHundredLines)
{
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += "line " + std::to_string(i) + "\n";
    RecordingSink sink;
    std::vector<std::size_t> offered;
    sink.takeAhead = [&](std::span<const LogEntry> entries) {
        offered.push_back(entries.size());
        return entries.size();
    };
    interpretChunk(chunkOf(bytes), sink);
    EXPECT_GE(offered.size(), 2u);
    EXPECT_LE(offered.size(), 10u);
    // Exact only because each offer is taken whole; lines left over would be offered again and
    // counted twice.
    EXPECT_EQ(std::accumulate(offered.begin(), offered.end(), std::size_t{0}), 1000u);
    EXPECT_EQ(sink.calls.back(), "show:line 999");
}

} // namespace
