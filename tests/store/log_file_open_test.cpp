// SPDX-License-Identifier: MIT
// Tests of opening the log against real faults of the file system and a second writer.
#include "tests/support/fake_clock.h"
#include "tests/support/raised_code.h"
#include "tests/support/scripted_file_ops.h"
#include "tests/support/temp_folder.h"

#include "store/log_file.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace {

// Exit codes of a child that cannot run the open as an unprivileged user.
constexpr int kCannotDropRoot = 200;
constexpr int kFolderUnreachable = 201;
constexpr int kOtherFailure = 202;

int writeCode(LogFile& log)
{
    try {
        log.writeTextLine("x");
    } catch (const EInOutError& error) {
        return error.code();
    }
    return 0;
}

// Opens a log in folder: 0 when it opened; the EInOutError code when the open failed and left the
// log closed (a write fails with 105, the close does nothing); -1 when a failed open left it otherwise.
int openCode(const std::string& folder)
{
    FakeClock clock({kMarch7At905});
    LogFile log("", clock);
    try {
        log.open(folder);
        return 0;
    } catch (const EInOutError& error) {
        if (log.isOpen() || writeCode(log) != 105)
            return -1;
        log.close();
        return error.code();
    }
}

// Permission bits do not stop root, so as root the open runs in a child that has become "nobody".
// Gives openCode() of the child, or nullopt with the reason in skipReason when it cannot run.
std::optional<int> openCodeWithoutPrivileges(const std::string& folder, std::string& skipReason)
{
    if (::geteuid() != 0)
        return openCode(folder);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(kCannotDropRoot);
        if (::access(folder.c_str(), R_OK | X_OK) != 0)
            ::_exit(kFolderUnreachable);
        const int code = openCode(folder);
        ::_exit(code >= 0 && code < kCannotDropRoot ? code : kOtherFailure);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    switch (WEXITSTATUS(status)) {
    case kCannotDropRoot:
        skipReason = "running as root and cannot switch to uid 65534";
        return std::nullopt;
    case kFolderUnreachable:
        skipReason = "the temporary folder is not reachable by uid 65534";
        return std::nullopt;
    default:
        return WEXITSTATUS(status);
    }
}

struct OpenFaultCase
{
    const char* name;
    // Prepares dir and gives the folder to open.
    std::function<std::string(const TempFolder& dir)> prepare;
    int code;
    bool needsUnprivilegedUser = false;
};

const OpenFaultCase kOpenFaultCases[] = {
    {"log_is_a_folder",
     [](const TempFolder& dir) {
         ::mkdir(dir.file("Log.txt").c_str(), 0755);
         return dir.path();
     },
     5},
    {"read_only_log",
     [](const TempFolder& dir) {
         writeWholeFile(dir.file("Log.txt"), "old\r\n");
         ::chmod(dir.file("Log.txt").c_str(), 0444);
         ::chmod(dir.path().c_str(), 0755);
         return dir.path();
     },
     5, true},
    {"read_only_folder_without_log",
     [](const TempFolder& dir) {
         ::chmod(dir.path().c_str(), 0555);
         return dir.path();
     },
     5, true},
    {"missing_folder", [](const TempFolder& dir) { return dir.file("missing"); }, 2},
    {"folder_is_a_file",
     [](const TempFolder& dir) {
         writeWholeFile(dir.file("plain"), "");
         return dir.file("plain");
     },
     3},
    {"folder_name_too_long", [](const TempFolder& dir) { return dir.file(std::string(300, 'n')); }, 206},
    // Without a reader a FIFO would block the open for good; it fails instead.
    {"log_is_a_fifo_without_reader",
     [](const TempFolder& dir) {
         ::mkfifo(dir.file("Log.txt").c_str(), 0644);
         return dir.path();
     },
     21},
};

class LogOpenFault : public testing::TestWithParam<OpenFaultCase>
{
};

TEST_P(LogOpenFault, RaisesCodeAndStaysClosed)
{
    const OpenFaultCase& row = GetParam();
    TempFolder dir;
    const std::string folder = row.prepare(dir);
    std::optional<int> code;
    std::string skipReason;
    if (row.needsUnprivilegedUser)
        code = openCodeWithoutPrivileges(folder, skipReason);
    else
        code = openCode(folder);
    if (!code)
        GTEST_SKIP() << skipReason;
    EXPECT_EQ(*code, row.code);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogOpenFault, testing::ValuesIn(kOpenFaultCases),
                         [](const testing::TestParamInfo<OpenFaultCase>& info) { return info.param.name; });

// Only a lock that another program holds refuses the log; a file system that cannot lock leaves the
// log in use without one.
struct LockErrorCase
{
    const char* name;
    int err;
    int code; // 0: the log opens and takes lines
};

const LockErrorCase kLockErrorCases[] = {
    {"held_by_another_program", EWOULDBLOCK, 32},
    {"no_lock_daemon", ENOLCK, 0},
    {"locks_not_supported", EOPNOTSUPP, 0},
    {"lock_refused_as_invalid", EINVAL, 0},
};

class LogLockError : public testing::TestWithParam<LockErrorCase>
{
};

TEST_P(LogLockError, OnlyAConflictRefusesTheLog)
{
    const LockErrorCase& row = GetParam();
    TempFolder dir;
    FakeClock clock({kMarch7At905});
    ScriptedFileOps ops;
    ops.failLock = row.err;
    LogFile log("", clock, &ops);
    EXPECT_EQ(raisedCode([&] { log.open(dir.path()); }), row.code);
    EXPECT_EQ(log.isOpen(), row.code == 0);
    if (row.code == 0) {
        log.writeTextLine("x");
        EXPECT_EQ(readWholeFile(dir.file("Log.txt")), "x\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LogLockError, testing::ValuesIn(kLockErrorCases),
                         [](const testing::TestParamInfo<LockErrorCase>& info) { return info.param.name; });

// A read-only Log.txt keeps its bytes.
TEST(LogOpen, ReadOnlyLogKeepsItsBytes)
{
    TempFolder dir;
    writeWholeFile(dir.file("Log.txt"), "old\r\n");
    ::chmod(dir.file("Log.txt").c_str(), 0444);
    ::chmod(dir.path().c_str(), 0755);
    std::string skipReason;
    if (!openCodeWithoutPrivileges(dir.path(), skipReason))
        GTEST_SKIP() << skipReason;
    EXPECT_EQ(readWholeFile(dir.file("Log.txt")), "old\r\n");
}

// While one process has the log open, another cannot open it for writing; once the holder ends,
// it can.
TEST(LogOpen, LogHeldByAnotherProcessGivesSharingViolation)
{
    TempFolder dir;
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]); // so that the parent's close of its end reaches us as end of file
        ::alarm(30);         // never outlive a parent that stopped half-way
        FakeClock clock({kMarch7At905});
        LogFile holder("", clock);
        try {
            holder.open(dir.path());
        } catch (const EInOutError&) {
            ::_exit(1);
        }
        char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder could not open the log";

    FakeClock clock({kMarch7At905});
    LogFile second("", clock);
    try {
        second.open(dir.path());
        ADD_FAILURE() << "opened a log that another process holds";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.code(), 32);
        EXPECT_STREQ(error.what(), "I/O error 32");
    }
    EXPECT_FALSE(second.isOpen());

    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    LogFile third("", clock);
    EXPECT_NO_THROW(third.open(dir.path()));
    EXPECT_TRUE(third.isOpen());
    third.close();
}

} // namespace
