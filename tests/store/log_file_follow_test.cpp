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
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("refused"); }), 5) << "lines still fail, each on its own";
    EXPECT_EQ(raisedCode([&] { log.close(); }), 0);
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(bytes("Log.old"), "first\r\n" + std::string(45, '=') + "\r\nZapis z 7.3.2005 godz. 9:5:7\r\n");
    EXPECT_FALSE(lockedElsewhere(dir.file("Log.old")));
}

// A new file that another program holds: the line fails with the sharing violation and is not
// written anywhere; the next line tries again.
TEST_F(LogFollow, NewFileThatCannotBeTakenFailsEachLineUntilItCan)
{
    log.writeTextLine("first");
    ::rename(dir.file("Log.txt").c_str(), dir.file("Log.old").c_str());
    noticeChanges();
    ops.failLock = EWOULDBLOCK;
    EXPECT_EQ(raisedCode([&] { log.writeTextLine("refused"); }), 32)
        << "a line went into a log that another program holds";
    ops.failLock = 0;
    log.writeTextLine("second");
    EXPECT_EQ(bytes("Log.old"), "first\r\n");
    EXPECT_EQ(bytes("Log.txt"), "second\r\n");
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
