// SPDX-License-Identifier: MIT
// Tests of what the log puts in the file, byte for byte, and when the bytes reach it.
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_file_ops.h"
#include "tests/support/temp_folder.h"

#include "store/log_file.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One call on the log: a text line with its bytes, or a record header.
struct Step
{
    // Chooses the call in the test loop: when true the log writes a record header and `bytes` is
    // never read.
    bool header;
    // The line without its line end; the log adds CR LF itself. A NUL may stand inside, which is
    // why such rows build the string with the `s` suffix: a plain literal would be cut at the
    // first NUL.
    std::string bytes;
};

Step text(std::string bytes)
{
    return {false, std::move(bytes)};
}

const Step kHeader{true, {}};

// 47 bytes. It matches the default `separator` of FormatCase, so the two must change together;
// rows with a separator of their own spell out the expected line instead.
const std::string kSeparatorLine = std::string(45, '=') + "\r\n";
const std::string kHeaderLine = "Zapis z 7.3.2005 godz. 9:5:7\r\n"; // 30 bytes; with the separator line 77

struct FormatCase
{
    // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<Step> steps;
    // Byte counts of the write(2) calls made before the close, in order.
    std::vector<std::size_t> writesBeforeClose;
    // The whole file after the close, including what it held before.
    std::string fileAfterClose;
    std::string separator = std::string(45, '=');
    // No value means there is no file before the open, so the log has to create it; an empty
    // string means an empty file is already there. Both count as 0 bytes later on, but they start
    // the log differently.
    std::optional<std::string> existing = std::nullopt;
    // What the fake clock hands out, in order. A header takes its time from the first reading and
    // its date from the second, as the midnight row shows: 23:59:59 of the 7th, then 0:00:00 of
    // the 8th, gives "8.3.2005 godz. 23:59:59". A single entry serves repeated readings, which the
    // row with three headers relies on.
    std::vector<Instant> clock = {kMarch7At905};
};

// The write counts follow from a 128-byte buffer: a full buffer goes out at once, a finished text
// line flushes the rest, and a header alone waits. A header (77) and a 1000-byte line make 1079
// bytes: 51 bytes of the line fill the buffer (128), seven whole blocks follow in one write (896),
// and the last 53 with CR LF make 55. A 127-byte line and its CR fill the buffer, so LF goes out
// alone. An old file ending in CR first gets just the missing LF, in a write of its own.
std::vector<FormatCase> formatCases()
{
    const std::string a300(300, 'a');
    // Designated initializers must keep the order in which FormatCase declares its fields; fields
    // left out take their defaults.
    return {
        {.name = "text_line",
         .steps = {text("Order 17 paid")},
         .writesBeforeClose = {15},
         .fileAfterClose = "Order 17 paid\r\n"},
        {.name = "cr_lf_sender_gives_cr_cr_lf",
         .steps = {text("abc\r")},
         .writesBeforeClose = {6},
         .fileAfterClose = "abc\r\r\n"},
        {.name = "empty_line", .steps = {text("")}, .writesBeforeClose = {2}, .fileAfterClose = "\r\n"},
        {.name = "bytes_pass_unchanged",
         .steps = {text("\0\x01\x1b\r\x7f\x80\xb3\xff"s)},
         .writesBeforeClose = {10},
         .fileAfterClose = "\0\x01\x1b\r\x7f\x80\xb3\xff\r\n"s},
        {.name = "header_after_text_waits_for_close",
         .steps = {text("x"), kHeader},
         .writesBeforeClose = {3},
         .fileAfterClose = "x\r\n" + kSeparatorLine + kHeaderLine},
        {.name = "header_reaches_file_with_next_line",
         .steps = {kHeader, text("x")},
         .writesBeforeClose = {80},
         .fileAfterClose = kSeparatorLine + kHeaderLine + "x\r\n"},
        {.name = "two_digit_fields_without_leading_zeros",
         .steps = {kHeader},
         .writesBeforeClose = {},
         .fileAfterClose = kSeparatorLine + "Zapis z 31.12.2024 godz. 23:58:9\r\n",
         .clock = {{{31, 12, 2024}, {23, 58, 9}}}},
        {.name = "midnight_between_readings_pairs_new_date_with_old_time",
         .steps = {kHeader},
         .writesBeforeClose = {},
         .fileAfterClose = kSeparatorLine + "Zapis z 8.3.2005 godz. 23:59:59\r\n",
         .clock = {{{7, 3, 2005}, {23, 59, 59}}, {{8, 3, 2005}, {0, 0, 0}}}},
        {.name = "empty_separator_gives_empty_line",
         .steps = {kHeader, text("x")},
         .writesBeforeClose = {35},
         .fileAfterClose = "\r\n" + kHeaderLine + "x\r\n",
         .separator = ""},
        {.name = "separator_bytes_pass_unchanged",
         .steps = {kHeader},
         .writesBeforeClose = {},
         .fileAfterClose = "-\xb3\0\r-\r\n"s + kHeaderLine,
         .separator = "-\xb3\0\r-"s},
        {.name = "long_separator_spills_one_block",
         .steps = {kHeader},
         .writesBeforeClose = {128},
         .fileAfterClose = std::string(200, '-') + "\r\n" + kHeaderLine,
         .separator = std::string(200, '-')},
        {.name = "header_filling_buffer_exactly_goes_out_at_once",
         .steps = {kHeader},
         .writesBeforeClose = {128},
         .fileAfterClose = std::string(96, '-') + "\r\n" + kHeaderLine,
         .separator = std::string(96, '-')},
        {.name = "headers_without_lines_go_out_in_blocks",
         .steps = {kHeader, kHeader, kHeader},
         .writesBeforeClose = {128},
         .fileAfterClose =
             kSeparatorLine + kHeaderLine + kSeparatorLine + kHeaderLine + kSeparatorLine + kHeaderLine},
        {.name = "line_300_bytes_in_blocks",
         .steps = {text(a300)},
         .writesBeforeClose = {128, 128, 46},
         .fileAfterClose = a300 + "\r\n"},
        // Once the buffer is written, the line's whole blocks need it no more: one write for all of them.
        {.name = "long_line_fills_the_buffer_then_whole_blocks_in_one_write",
         .steps = {kHeader, text(std::string(1000, 'g'))},
         .writesBeforeClose = {128, 896, 55},
         .fileAfterClose = kSeparatorLine + kHeaderLine + std::string(1000, 'g') + "\r\n"},
        {.name = "line_126_fills_buffer_exactly",
         .steps = {text(std::string(126, 'b'))},
         .writesBeforeClose = {128},
         .fileAfterClose = std::string(126, 'b') + "\r\n"},
        {.name = "line_127_leaves_lf_for_flush",
         .steps = {text(std::string(127, 'c'))},
         .writesBeforeClose = {128, 1},
         .fileAfterClose = std::string(127, 'c') + "\r\n"},
        {.name = "line_128_is_one_block",
         .steps = {text(std::string(128, 'd'))},
         .writesBeforeClose = {128, 2},
         .fileAfterClose = std::string(128, 'd') + "\r\n"},
        {.name = "pending_header_and_line_fill_one_block",
         .steps = {kHeader, text(std::string(49, 'e'))},
         .writesBeforeClose = {128},
         .fileAfterClose = kSeparatorLine + kHeaderLine + std::string(49, 'e') + "\r\n"},
        {.name = "pending_header_and_line_cross_block",
         .steps = {kHeader, text(std::string(51, 'f'))},
         .writesBeforeClose = {128, 2},
         .fileAfterClose = kSeparatorLine + kHeaderLine + std::string(51, 'f') + "\r\n"},
        {.name = "appends_after_content_without_line_end",
         .steps = {text("new")},
         .writesBeforeClose = {1, 5},
         .fileAfterClose = "old line\x01\0\x1b\r\n"s + "new\r\n",
         .existing = "old line\x01\0\x1b\r"s},
        {.name = "appends_to_empty_file",
         .steps = {text("x")},
         .writesBeforeClose = {3},
         .fileAfterClose = "x\r\n",
         .existing = ""},
    };
}

class LogFormat : public testing::TestWithParam<FormatCase>
{
};

// Checks each row twice, before and after the close, so that bytes written too early or too late
// are caught even when the final file is right.
TEST_P(LogFormat, FileHoldsExactBytes)
{
    const FormatCase& row = GetParam();
    TempFolder dir;
    const std::string logPath = dir.file("Log.txt");
    if (row.existing)
        writeWholeFile(logPath, *row.existing);
    FakeClock clock(row.clock);
    // Declared before the log, which is given its address, so that it is destroyed after the log.
    ScriptedFileOps ops;
    LogFile log(row.separator, clock, &ops);

    log.open(dir.path());
    EXPECT_EQ(log.path(), logPath);
    // An old last line without its line end is left alone here too; it is completed only when the
    // first line is written.
    EXPECT_EQ(readWholeFile(logPath), row.existing.value_or("")) << "nothing is written at the open";
    for (const Step& step : row.steps) {
        if (step.header)
            log.writeRecordHeader();
        else
            log.writeTextLine(step.bytes);
    }
    // Has to be compared before the close, which may add a write for a waiting header.
    EXPECT_EQ(ops.requests, row.writesBeforeClose);
    // Bytes that must be in the file by now: the old content plus all writes so far. For the row
    // with an unfinished old line that is 12 + 1 + 5 = 18, the whole file; for a header after "x"
    // it is 3, with 77 bytes still waiting.
    const std::size_t reached =
        row.existing.value_or("").size() +
        std::accumulate(row.writesBeforeClose.begin(), row.writesBeforeClose.end(), std::size_t{0});
    EXPECT_EQ(readWholeFile(logPath), row.fileAfterClose.substr(0, reached)) << "before the close";

    log.close();
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(readWholeFile(logPath), row.fileAfterClose);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogFormat, testing::ValuesIn(formatCases()),
                         [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Writes cut short and interrupted by signals are carried on until every byte is in the file.
TEST(LogWrites, ShortAndInterruptedWritesAreCompleted)
{
    TempFolder dir;
    FakeClock clock({kMarch7At905});
    ScriptedFileOps ops;
    // At 7 bytes a call, a 128-byte block needs 19 successful writes, the last of 2 bytes, so the
    // log must go on from the right offset each time. A restart of the block would repeat bytes
    // and a dropped rest would lose them.
    ops.maxPerCall = 7;
    ops.interruptEveryOtherCall = true;
    LogFile log(std::string(45, '='), clock, &ops);
    const std::string a300(300, 'a');

    log.open(dir.path());
    log.writeTextLine(a300);
    // Stays in the buffer until the next line, so the header and that line share the interrupted
    // writes.
    log.writeRecordHeader();
    log.writeTextLine("end\r");
    log.close();

    EXPECT_EQ(readWholeFile(dir.file("Log.txt")), a300 + "\r\n" + kSeparatorLine + kHeaderLine + "end\r\r\n");
}

// A second run appends after the first one's bytes, with no marker between them.
TEST(LogWrites, NextRunAppendsToPreviousRun)
{
    TempFolder dir;
    FakeClock clock({kMarch7At905});
    {
        // The inner scope ends the first log completely before the second opens the same path.
        LogFile first(std::string(45, '='), clock);
        first.open(dir.path());
        first.writeRecordHeader();
        first.writeTextLine("one");
        first.close();
    }
    LogFile second(std::string(45, '='), clock);
    second.open(dir.path());
    second.writeTextLine("two");
    second.close();

    // The first run ended its last line with CR LF, so the second has nothing to complete and
    // "two" follows directly.
    EXPECT_EQ(readWholeFile(dir.file("Log.txt")), kSeparatorLine + kHeaderLine + "one\r\ntwo\r\n");
}

// The file is created with mode 0644 less the umask, and only when it was missing.
TEST(LogOpen, CreatesMissingFileEmptyWithMode0644)
{
    TempFolder dir;
    FakeClock clock({kMarch7At905});
    LogFile log("", clock);
    // The umask belongs to the whole process: it is fixed here so that the result does not depend
    // on the caller's environment, and put back right after the open for the tests that follow.
    const mode_t oldMask = ::umask(022);
    log.open(dir.path());
    ::umask(oldMask);

    struct stat st = {};
    // Fatal on failure, since the checks below would otherwise read a zeroed `st`.
    ASSERT_EQ(::stat(dir.file("Log.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits; 0644
    // less 022 is still 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
    log.close();
}

} // namespace
