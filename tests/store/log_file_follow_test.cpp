// SPDX-License-Identifier: MIT
// Tests of a log whose file is removed, renamed or replaced while it is open.
#include "tests/support/fake_clock.h"
#include "tests/support/raised_code.h"
#include "tests/support/scripted_file_ops.h"
#include "tests/support/temp_folder.h"

#include "store/log_file.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

// Whether the watch descriptor has something to report, without waiting: the kernel queues the
// events before the call that caused them returns.
bool watchReports(const LogFile& log)
{
    pollfd watch{log.watchDescriptor(), POLLIN, 0};
    return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLIN);
}

// Whether an exclusive lock on the file is taken by someone else (the log, here).
bool lockedElsewhere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

class LogFollow : public testing::Test
{
protected:
    void SetUp() override
    {
        log.open(dir.path());
        ASSERT_GE(log.watchDescriptor(), 0) << "cannot watch files here";
    }
    // What the event loop does when the watch descriptor turns readable.
    void noticeChanges()
    {
        ASSERT_TRUE(watchReports(log)) << "the change was not reported";
        log.takeFileEvents();
    }
    std::string bytes(const char* name) const { return readWholeFile(dir.file(name)); }

    TempFolder dir;
    FakeClock clock{{kMarch7At905}};
    ScriptedFileOps ops;
    LogFile log{std::string(45, '='), clock, &ops};
};

struct FollowCase
{
    const char* name;
    std::function<void(const TempFolder&)> change;
    std::string log;   // Log.txt after "first" was written, the change made, then "second"
    const char* other; // another file that must hold "first" alone, or nullptr
};

const FollowCase kFollowCases[] = {
    {"removed", [](const TempFolder& dir) { ::unlink(dir.file("Log.txt").c_str()); }, "second\r\n", nullptr},
    {"renamed",
     [](const TempFolder& dir) { ::rename(dir.file("Log.txt").c_str(), dir.file("Log.old").c_str()); },
     "second\r\n", "Log.old"},
    // Rotation that makes the next file itself: the log goes on in it.
    {"renamed_and_made_again",
     [](const TempFolder& dir) {
         ::rename(dir.file("Log.txt").c_str(), dir.file("Log.old").c_str());
         dir.write("Log.txt", "made\r\n");
     },
     "made\r\nsecond\r\n", "Log.old"},
    // A new file made with a torn last line: the log's lines start lines of their own in it, too.
    {"renamed_and_made_again_with_a_torn_line",
     [](const TempFolder& dir) {
         ::rename(dir.file("Log.txt").c_str(), dir.file("Log.old").c_str());
         dir.write("Log.txt", "made");
     },
     "made\r\nsecond\r\n", "Log.old"},
    {"replaced_by_a_rename_over_it",
     [](const TempFolder& dir) {
         dir.write("Other", "other\r\n");
         ::rename(dir.file("Other").c_str(), dir.file("Log.txt").c_str());
     },
     "other\r\nsecond\r\n", nullptr},
    // The file keeps another name: the link count does not reach 0, yet the path is gone.
    {"name_removed_while_another_link_stays",
     [](const TempFolder& dir) {
         ASSERT_EQ(::link(dir.file("Log.txt").c_str(), dir.file("Kept").c_str()), 0);
         ::unlink(dir.file("Log.txt").c_str());
     },
     "second\r\n", "Kept"},
    // Events that leave the file at its path: it is not replaced.
    {"attributes_changed", [](const TempFolder& dir) { ::chmod(dir.file("Log.txt").c_str(), 0600); },
     "first\r\nsecond\r\n", nullptr},
    {"renamed_and_back",
     [](const TempFolder& dir) {
         ::rename(dir.file("Log.txt").c_str(), dir.file("Log.old").c_str());
         ::rename(dir.file("Log.old").c_str(), dir.file("Log.txt").c_str());
     },
     "first\r\nsecond\r\n", nullptr},
};

class LogFollowRows : public LogFollow, public testing::WithParamInterface<FollowCase>
{
};

// The next line after the change lands at the path; the file the log had keeps what it held and is
// let go; whatever is at the path now is locked and followed in turn.
TEST_P(LogFollowRows, NextLineLandsAtThePath)
{
    const FollowCase& row = GetParam();
    log.writeTextLine("first");
    row.change(dir);
    noticeChanges();
    log.writeTextLine("second");

    EXPECT_EQ(bytes("Log.txt"), row.log);
    if (row.other) {
        EXPECT_EQ(bytes(row.other), "first\r\n");
        EXPECT_FALSE(lockedElsewhere(dir.file(row.other))) << "the old file is still held";
    }
    EXPECT_TRUE(lockedElsewhere(dir.file("Log.txt")));

    ::rename(dir.file("Log.txt").c_str(), dir.file("Log.later").c_str());
    noticeChanges();
    log.writeTextLine("third");
    EXPECT_EQ(bytes("Log.later"), row.log);
    EXPECT_EQ(bytes("Log.txt"), "third\r\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, LogFollowRows, testing::ValuesIn(kFollowCases),
                         [](const testing::TestParamInfo<FollowCase>& info) { return info.param.name; });

// A record header waits in the buffer; it goes where its first line goes, once, in the new file.
TEST_F(LogFollow, WaitingHeaderGoesIntoTheNewFileOnce)
{
    log.writeTextLine("first");
    log.writeRecordHeader();
    ::rename(dir.file("Log.txt").c_str(), dir.file("Log.old").c_str());
    noticeChanges();
    log.writeTextLine("second");
    EXPECT_EQ(bytes("Log.old"), "first\r\n");
    EXPECT_EQ(bytes("Log.txt"), std::string(45, '=') + "\r\nZapis z 7.3.2005 godz. 9:5:7\r\nsecond\r\n");
    EXPECT_EQ(clock.readings(), 2u) << "a header of its own for the new file";
}

// The close writes what waits into the new file, and makes none when nothing waits.
TEST_F(LogFollow, CloseWritesWaitingBytesAtThePath)
{
    log.writeRecordHeader();
    ::unlink(dir.file("Log.txt").c_str());
    noticeChanges();
    log.close();
    EXPECT_EQ(bytes("Log.txt"), std::string(45, '=') + "\r\nZapis z 7.3.2005 godz. 9:5:7\r\n");

    TempFolder other;
    FakeClock otherClock({kMarch7At905});
    LogFile empty("", otherClock);
    empty.open(other.path());
    ::unlink(other.file("Log.txt").c_str());
    empty.takeFileEvents();
    empty.close();
    EXPECT_FALSE(other.exists("Log.txt"));
}

// The path cannot take a new file (a folder stands there now): the close must still end the log, so
// what waits goes into the file it had, nothing lost, and nothing is left to fail the next close.
TEST_F(LogFollow, CloseWithNoNewFilePossibleWritesIntoTheOpenOne)
{
    log.writeTextLine("first");
    log.writeRecordHeader();
    ::rename(dir.file("Log.txt").c_str(), dir.file("Log.old").c_str());
    ASSERT_EQ(::mkdir(dir.file("Log.txt").c_str(), 0755), 0);
    noticeChanges();
    EXPECT_EQ(raisedCode([&] { log.close(); }), 0);
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(bytes("Log.old"), "first\r\n" + std::string(45, '=') + "\r\nZapis z 7.3.2005 godz. 9:5:7\r\n");
    EXPECT_FALSE(lockedElsewhere(dir.file("Log.old")));
}

struct UnusableCase
{
    const char* name;
    // Run once Log.txt was renamed to Log.old: no new Log.txt can be made after it, until `mend`.
    std::function<void(const TempFolder&, ScriptedFileOps&)> spoil;
    std::function<void(const TempFolder&, ScriptedFileOps&)> mend;
    int code;
    const char* why; // what the report says after the path
};

const UnusableCase kUnusableCases[] = {
    {"folder_made_there", [](const TempFolder& dir, ScriptedFileOps&) { dir.makeFolder("Log.txt"); },
     [](const TempFolder& dir, ScriptedFileOps&) { ::rmdir(dir.file("Log.txt").c_str()); },
     kInOutPathIsFolder, " is a folder; the log goes on in the file that was there"},
    {"new_file_held_by_another_program",
     [](const TempFolder&, ScriptedFileOps& ops) { ops.failLock = EWOULDBLOCK; },
     [](const TempFolder&, ScriptedFileOps& ops) { ops.failLock = 0; }, kInOutPathHeld,
     " is held by another program; the log goes on in the file that was there"},
    {"link_into_a_folder_that_is_gone",
     [](const TempFolder& dir, ScriptedFileOps&) {
         ASSERT_EQ(::symlink(dir.file("Gone/Log.txt").c_str(), dir.file("Log.txt").c_str()), 0);
     },
     [](const TempFolder& dir, ScriptedFileOps&) { ::unlink(dir.file("Log.txt").c_str()); },
     kInOutPathFolderGone,
     " cannot be made again: its folder is gone; the log goes on in the file that was there"},
};

class LogUnusablePath : public LogFollow, public testing::WithParamInterface<UnusableCase>
{
protected:
    void SetUp() override
    {
        LogFollow::SetUp();
        log.setReportHandler([this](const EInOutError& report) { reports.push_back(report); });
    }
    std::vector<EInOutError> reports;
};

// No line is lost: they go on into the file the log has, whatever way they come, with one report in
// words that name the path; once a file can be made there again, the log follows the path, and a
// later loss is reported anew.
TEST_P(LogUnusablePath, LinesGoOnInTheOpenFileWithOneReport)
{
    const UnusableCase& row = GetParam();
    log.writeTextLine("first");
    ::rename(dir.file("Log.txt").c_str(), dir.file("Log.old").c_str());
    row.spoil(dir, ops);
    noticeChanges();

    const LogEntry burst[] = {{LogEntry::Kind::Text, "ahead 1"}, {LogEntry::Kind::Text, "ahead 2"}};
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("kept 1"); }), 0);
    EXPECT_EQ(log.writeAhead(burst), 2u);
    EXPECT_EQ(raisedCode([&] { log.writeRecordHeader(); }), 0);
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("kept 2"); }), 0);
    EXPECT_EQ(bytes("Log.old"), "first\r\nkept 1\r\nahead 1\r\nahead 2\r\n" + std::string(45, '=') +
                                    "\r\nZapis z 7.3.2005 godz. 9:5:7\r\nkept 2\r\n");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code(), row.code);
    EXPECT_EQ(reports[0].object(), dir.file("Log.txt"));
    EXPECT_EQ(std::string(reports[0].what()), dir.file("Log.txt") + row.why);

    row.mend(dir, ops);
    log.writeTextLine("back");
    EXPECT_EQ(bytes("Log.txt"), "back\r\n");
    EXPECT_TRUE(lockedElsewhere(dir.file("Log.txt")));

    ::rename(dir.file("Log.txt").c_str(), dir.file("Log.later").c_str());
    row.spoil(dir, ops);
    noticeChanges();
    log.writeTextLine("kept 3");
    EXPECT_EQ(bytes("Log.later"), "back\r\nkept 3\r\n");
    EXPECT_EQ(reports.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogUnusablePath, testing::ValuesIn(kUnusableCases),
                         [](const testing::TestParamInfo<UnusableCase>& info) { return info.param.name; });

// The file comes back to its path before any new one could be made: the loss is over, and a later
// one is reported anew.
TEST_F(LogFollow, FileBackAtItsPathEndsTheLoss)
{
    std::vector<EInOutError> reports;
    log.setReportHandler([&](const EInOutError& report) { reports.push_back(report); });
    const auto moveAwayBehindAFolder = [&] {
        ::rename(dir.file("Log.txt").c_str(), dir.file("Log.old").c_str());
        dir.makeFolder("Log.txt");
        noticeChanges();
    };
    log.writeTextLine("first");
    moveAwayBehindAFolder();
    log.writeTextLine("second");
    ASSERT_EQ(reports.size(), 1u);

    ::rmdir(dir.file("Log.txt").c_str());
    ::rename(dir.file("Log.old").c_str(), dir.file("Log.txt").c_str());
    noticeChanges();
    log.writeTextLine("third");
    moveAwayBehindAFolder();
    log.writeTextLine("fourth");
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(bytes("Log.old"), "first\r\nsecond\r\nthird\r\nfourth\r\n");
}

// Without a notice from the event loop the log writes on where it is: the line costs no look at
// the path.
TEST_F(LogFollow, UnnoticedChangeLeavesTheLineInTheOpenFile)
{
    log.writeTextLine("first");
    ::rename(dir.file("Log.txt").c_str(), dir.file("Log.old").c_str());
    log.writeTextLine("second");
    EXPECT_EQ(bytes("Log.old"), "first\r\nsecond\r\n");
    EXPECT_FALSE(dir.exists("Log.txt"));
}

} // namespace
