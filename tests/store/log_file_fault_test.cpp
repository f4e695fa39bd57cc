// SPDX-License-Identifier: MIT
// Tests of how the log reports failed writes, flushes and closes, and what it loses.
#include "tests/support/fake_clock.h"
#include "tests/support/raised_code.h"
#include "tests/support/scripted_file_ops.h"
#include "tests/support/temp_folder.h"

#include "store/log_file.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

class LogFault : public testing::Test
{
protected:
    void openLog() { log.open(dir.path()); }
    std::string fileBytes() const { return readWholeFile(dir.file("Log.txt")); }

    TempFolder dir;
    FakeClock clock{{kMarch7At905}};
    ScriptedFileOps ops;
    LogFile log{std::string(45, '='), clock, &ops};
};

// A failed flush raises nothing at once: the next check reports it, and once the fault is gone
// logging goes on. The line reported as failing stays buffered and reaches the file later.
TEST_F(LogFault, FailedFlushIsReportedByTheNextLineThenLoggingResumes)
{
    openLog();
    ops.failWrites = ENOSPC;
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("lost"); }), 0);
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("reported"); }), 112);
    EXPECT_TRUE(log.isOpen());

    ops.failWrites = 0;
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("after"); }), 0);
    EXPECT_EQ(fileBytes(), "reported\r\nafter\r\n");
}

// The check clears the code it raises: a failure is reported once.
TEST_F(LogFault, FailureIsReportedOnce)
{
    openLog();
    ops.failWrites = EIO;
    log.writeTextLine("a");
    ops.failWrites = 0;
    EXPECT_EQ(raisedCode([&] { log.writeRecordHeader(); }), 1117);
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("b"); }), 0);
}

// A failed block write empties the buffer and drops the rest of that addition; the line end is an
// addition of its own and survives.
TEST_F(LogFault, FailedBlockDropsRestOfTheLineButNotItsLineEnd)
{
    openLog();
    ops.failWrites = ENOSPC;
    EXPECT_EQ(raisedCode([&] { log.writeTextLine(std::string(300, 'a')); }), 112);
    EXPECT_EQ(ops.requests, std::vector<std::size_t>{128}) << "no further block after the failed one";

    ops.failWrites = 0;
    log.writeTextLine("ok");
    EXPECT_EQ(fileBytes(), "\r\nok\r\n");
}

// A separator that cannot be written ends the header before the clock is read.
TEST_F(LogFault, HeaderStopsAtSeparatorFailureBeforeReadingClock)
{
    LogFile longSeparatorLog(std::string(200, '-'), clock, &ops);
    longSeparatorLog.open(dir.path());
    ops.failWrites = ENOSPC;
    EXPECT_EQ(raisedCode([&] { longSeparatorLog.writeRecordHeader(); }), 112);
    EXPECT_EQ(clock.readings(), 0u);

    ops.failWrites = 0;
    longSeparatorLog.writeTextLine("x");
    EXPECT_EQ(fileBytes(), "\r\nx\r\n");
}

// A disk that fills in the middle of a write: failures are reported as before, and a line in the
// file is whole or absent once space returns.
struct CutShortCase
{
    const char* name;
    std::string separator;
    std::size_t bytesUntilFull;
    int failTruncate;               // the cut-back fails too
    std::vector<std::string> lines; // written while the disk fills; "<start>" writes a record header
    std::vector<int> codes;         // raised by each of them
    std::string file;               // the whole file after "after" and "last" are written with space again
};

const std::string kHundred(100, 'x');

const CutShortCase kCutShortCases[] = {
    // The second line gets 48 bytes in before the disk is full: they are cut off, not glued to the next.
    {"flush_cut_short_loses_its_part",
     "",
     150,
     0,
     {kHundred, kHundred, "z"},
     {0, 0, 112},
     kHundred + "\r\nz\r\nafter\r\nlast\r\n"},
    {"part_that_cannot_be_cut_is_ended_before_the_next_line",
     "",
     150,
     EIO,
     {kHundred, kHundred, "z"},
     {0, 0, 112},
     kHundred + "\r\n" + kHundred.substr(0, 48) + "\r\nz\r\nafter\r\nlast\r\n"},
    // A long line whose first block reached the file: the whole part goes; its line end is an addition
    // of its own and stays, an empty line.
    {"long_line_cut_after_a_block",
     "",
     102 + 128 + 20,
     0,
     {kHundred, std::string(300, 'a')},
     {0, 112},
     kHundred + "\r\n\r\nafter\r\nlast\r\n"},
    // The disk fills inside the one write of a long line's whole blocks: the line goes whole.
    {"long_line_cut_inside_its_whole_blocks",
     "",
     102 + 128 + 300,
     0,
     {kHundred, std::string(1000, 'a')},
     {0, 112},
     kHundred + "\r\n\r\nafter\r\nlast\r\n"},
    // Whole lines of the same write stay: only the part after the last line end goes.
    {"header_cut_keeps_the_whole_separator_line",
     std::string(45, '='),
     47 + 10,
     0,
     {"<start>", "x", "y"},
     {0, 0, 112},
     std::string(45, '=') + "\r\ny\r\nafter\r\nlast\r\n"},
};

class LogCutShort : public testing::TestWithParam<CutShortCase>
{
};

TEST_P(LogCutShort, LeavesNoPartOfALine)
{
    const CutShortCase& row = GetParam();
    TempFolder dir;
    FakeClock clock({kMarch7At905});
    ScriptedFileOps ops;
    LogFile log(row.separator, clock, &ops);
    log.open(dir.path());
    ops.bytesUntilFull = row.bytesUntilFull;
    ops.failTruncate = row.failTruncate;
    std::vector<int> codes;
    for (const std::string& line : row.lines)
        codes.push_back(raisedCode([&] {
            if (line == "<start>")
                log.writeRecordHeader();
            else
                log.writeTextLine(line);
        }));
    EXPECT_EQ(codes, row.codes);

    ops.bytesUntilFull.reset();
    ops.failTruncate = 0;
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("after"); }), 0);
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("last"); }), 0);
    EXPECT_EQ(readWholeFile(dir.file("Log.txt")), row.file);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogCutShort, testing::ValuesIn(kCutShortCases),
                         [](const testing::TestParamInfo<CutShortCase>& info) { return info.param.name; });

// Log.txt pointing at /dev/full: every flush fails. Each failure shows at the next line's check,
// the log stays open, and the close reports the last line it could not write out.
TEST(LogDevFull, FlushFailuresShowAtNextCheckAndCloseKeepsFileOpen)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available here";
    TempFolder dir;
    ASSERT_EQ(::symlink("/dev/full", dir.file("Log.txt").c_str()), 0);
    FakeClock clock({kMarch7At905});
    LogFile log(std::string(45, '='), clock);
    log.open(dir.path());

    EXPECT_EQ(raisedCode([&] { log.writeTextLine("a"); }), 0);
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("b"); }), 112);
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("c"); }), 0) << "b was kept and flushed with c";
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("d"); }), 112);
    EXPECT_TRUE(log.isOpen());

    EXPECT_EQ(raisedCode([&] { log.close(); }), 112) << "d still waits in the buffer";
    EXPECT_TRUE(log.isOpen());
    EXPECT_EQ(raisedCode([&] { log.close(); }), 0);
    EXPECT_FALSE(log.isOpen());
}

// The close's order of failures and the state each leaves.
struct CloseCase
{
    const char* name;
    std::function<void(LogFile&, ScriptedFileOps&)> before;
    int code;
    bool stillOpen;
    std::string file;
};

const CloseCase kCloseCases[] = {
    {"final_write_fails_file_stays_open",
     [](LogFile& log, ScriptedFileOps& ops) {
         log.writeTextLine("kept");
         log.writeRecordHeader();
         ops.failWrites = ENOSPC;
     },
     112, true, "kept\r\n"},
    {"close_call_fails_file_closed_all_the_same",
     [](LogFile& log, ScriptedFileOps& ops) {
         log.writeTextLine("kept");
         ops.failClose = EIO;
     },
     1117, false, "kept\r\n"},
    {"earlier_flush_failure_raised_after_closing",
     [](LogFile& log, ScriptedFileOps& ops) {
         log.writeTextLine("kept");
         ops.failWrites = ENOSPC;
         log.writeTextLine("lost");
         ops.failWrites = 0;
     },
     112, false, "kept\r\n"},
    {"pending_header_written_at_close", [](LogFile& log, ScriptedFileOps&) { log.writeRecordHeader(); }, 0,
     false, std::string(45, '=') + "\r\nZapis z 7.3.2005 godz. 9:5:7\r\n"},
};

class LogClose : public testing::TestWithParam<CloseCase>
{
};

TEST_P(LogClose, ReportsInOrderAndLeavesState)
{
    const CloseCase& row = GetParam();
    TempFolder dir;
    FakeClock clock({kMarch7At905});
    ScriptedFileOps ops;
    LogFile log(std::string(45, '='), clock, &ops);
    log.open(dir.path());
    row.before(log, ops);

    EXPECT_EQ(raisedCode([&] { log.close(); }), row.code);
    EXPECT_EQ(log.isOpen(), row.stillOpen);
    EXPECT_EQ(readWholeFile(dir.file("Log.txt")), row.file);

    // Once the fault is gone a second close ends the log quietly, with nothing left to report.
    ops.failWrites = 0;
    ops.failClose = 0;
    EXPECT_EQ(raisedCode([&] { log.close(); }), 0);
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(readWholeFile(dir.file("Log.txt")), row.file) << "the failed buffer is not written again";
}

INSTANTIATE_TEST_SUITE_P(Rows, LogClose, testing::ValuesIn(kCloseCases),
                         [](const testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// A log that is not open fails every write with 105 without reading the clock, and its close does
// nothing.
enum class NotOpen { NeverOpened, OpenFailed, Closed };
enum class Write { TextLine, RecordHeader };

class ClosedLog : public testing::TestWithParam<std::tuple<NotOpen, Write>>
{
};

TEST_P(ClosedLog, WritesFailWith105)
{
    const NotOpen state = std::get<0>(GetParam());
    const Write write = std::get<1>(GetParam());
    TempFolder dir;
    FakeClock clock({kMarch7At905});
    LogFile log(std::string(45, '='), clock);
    if (state == NotOpen::OpenFailed) {
        EXPECT_EQ(raisedCode([&] { log.open(dir.file("missing")); }), 2);
    }
    if (state == NotOpen::Closed) {
        log.open(dir.path());
        log.close();
    }

    const int code = raisedCode([&] {
        if (write == Write::TextLine)
            log.writeTextLine("x");
        else
            log.writeRecordHeader();
    });
    EXPECT_EQ(code, 105);
    EXPECT_EQ(EInOutError::messageFor(code), "I/O error 105");
    EXPECT_EQ(clock.readings(), 0u);
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(raisedCode([&] { log.close(); }), 0);
}

std::string closedLogRowName(const testing::TestParamInfo<std::tuple<NotOpen, Write>>& info)
{
    static const char* const states[] = {"never_opened", "open_failed", "closed"};
    static const char* const writes[] = {"text_line", "record_header"};
    return std::string(states[static_cast<int>(std::get<0>(info.param))]) + "_" +
           writes[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(States, ClosedLog,
                         testing::Combine(testing::Values(NotOpen::NeverOpened, NotOpen::OpenFailed,
                                                          NotOpen::Closed),
                                          testing::Values(Write::TextLine, Write::RecordHeader)),
                         closedLogRowName);

// There is no reopening, not even after a failed open.
TEST(LogOpen, SecondOpenIsRefused)
{
    TempFolder dir;
    FakeClock clock({kMarch7At905});
    LogFile log("", clock);
    EXPECT_THROW(log.open(dir.file("missing")), EInOutError);
    EXPECT_THROW(log.open(dir.path()), std::logic_error);
    EXPECT_FALSE(log.isOpen());
}

} // namespace
