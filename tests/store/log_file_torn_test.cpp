// SPDX-License-Identifier: MIT
// Tests of a log opened on a file whose last line is torn (a run killed in the middle of a write).
#include "tests/support/fake_clock.h"
#include "tests/support/raised_code.h"
#include "tests/support/scripted_file_ops.h"
#include "tests/support/temp_folder.h"

#include "store/log_file.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <string>
#include <vector>

namespace {

struct TornCase
{
    const char* name;
    std::string existing;
    // The file once "new" was written, and the write(2) calls that took it there.
    std::string after;
    std::vector<std::size_t> writes;
};

const TornCase kTornCases[] = {
    {"torn_line_gets_cr_lf", "first\r\nsecond li", "first\r\nsecond li\r\nnew\r\n", {2, 5}},
    {"torn_without_any_line_end", "half", "half\r\nnew\r\n", {2, 5}},
    {"lone_cr_gets_lf", "first\r\nsecond\r", "first\r\nsecond\r\nnew\r\n", {1, 5}},
    {"ends_with_cr_lf_untouched", "first\r\n", "first\r\nnew\r\n", {5}},
    {"ends_with_bare_lf_untouched", "first\n", "first\nnew\r\n", {5}},
    {"empty_untouched", "", "new\r\n", {5}},
};

class LogTornRows : public testing::TestWithParam<TornCase>
{
protected:
    std::string fileBytes() const { return readWholeFile(dir.file("Log.txt")); }

    TempFolder dir;
    FakeClock clock{{kMarch7At905}};
    ScriptedFileOps ops;
    LogFile log{std::string(45, '='), clock, &ops};
};

// The torn line is ended before the first bytes of this run, which then start a line of their own;
// nothing before it changes, and the open itself writes nothing.
TEST_P(LogTornRows, FirstLineStartsALineOfItsOwn)
{
    const TornCase& row = GetParam();
    dir.write("Log.txt", row.existing);
    log.open(dir.path());
    EXPECT_EQ(fileBytes(), row.existing);
    log.writeTextLine("new");
    EXPECT_EQ(ops.requests, row.writes);
    EXPECT_EQ(fileBytes(), row.after);
    log.close();
    EXPECT_EQ(fileBytes(), row.after);
}

// A burst written ahead is refused while the end is owed; the lines then go one by one, as the
// interpreter sends them, and the bytes are the same.
TEST_P(LogTornRows, BurstWrittenAheadStartsALineOfItsOwn)
{
    const TornCase& row = GetParam();
    dir.write("Log.txt", row.existing);
    log.open(dir.path());
    const std::array<LogEntry, 2> entries = {LogEntry{LogEntry::Kind::Text, "new"},
                                             LogEntry{LogEntry::Kind::Text, "next"}};
    for (std::size_t i = log.writeAhead(entries); i < entries.size(); ++i)
        log.writeTextLine(entries[i].text);
    EXPECT_EQ(fileBytes(), row.after + "next\r\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, LogTornRows, testing::ValuesIn(kTornCases),
                         [](const testing::TestParamInfo<TornCase>& info) { return info.param.name; });

// The disk fills while the end of the torn line goes out: what reached the file of it is cut off
// again, and the end is still owed once there is space, before the line buffered meanwhile.
TEST(LogTorn, EndCutShortByAFullDiskIsStillOwed)
{
    TempFolder dir;
    FakeClock clock({kMarch7At905});
    ScriptedFileOps ops;
    LogFile log(std::string(45, '='), clock, &ops);
    dir.write("Log.txt", "first\r\nhal");
    log.open(dir.path());

    ops.bytesUntilFull = 1;
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("lost"); }), 0);
    EXPECT_EQ(readWholeFile(dir.file("Log.txt")), "first\r\nhal");
    ops.bytesUntilFull.reset();
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("reports"); }), 112);
    log.writeTextLine("after");
    EXPECT_EQ(readWholeFile(dir.file("Log.txt")), "first\r\nhal\r\nreports\r\nafter\r\n");
}

} // namespace
