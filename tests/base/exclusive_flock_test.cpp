// SPDX-License-Identifier: MIT
// The flock attempt shared by the log and the instance guard: a free file, a conflict, and a file
// system that cannot lock.
#include "base/exclusive_flock.h"
#include "base/unique_fd.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <ostream>
#include <vector>

namespace {

UniqueFd openFile(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid()) << path;
    return fd;
}

// Two opens of one file are two holders as far as flock(2) is concerned, even in one process.
TEST(ExclusiveFlock, TakenOnceUntilTheHolderCloses)
{
    TempFolder dir;
    UniqueFd first = openFile(dir.file("lock"));
    UniqueFd second = openFile(dir.file("lock"));
    EXPECT_EQ(tryExclusiveFlock(first.get()), FlockResult::Taken);
    EXPECT_EQ(tryExclusiveFlock(first.get()), FlockResult::Taken) << "a holder may take its lock again";
    EXPECT_EQ(tryExclusiveFlock(second.get()), FlockResult::HeldElsewhere);
    first.reset();
    EXPECT_EQ(tryExclusiveFlock(second.get()), FlockResult::Taken);
}

TEST(ExclusiveFlock, AClosedDescriptorFails)
{
    EXPECT_EQ(tryExclusiveFlock(-1), FlockResult::Failed);
    EXPECT_EQ(errno, EBADF);
}

// What flock(2) answers in turn (0 or an errno), and what the attempt makes of it.
struct AnswerRow
{
    const char* name;
    std::vector<int> answers;
    FlockResult result;
};

const AnswerRow kAnswerRows[] = {
    {"free", {0}, FlockResult::Taken},
    {"interrupted_then_free", {EINTR, EINTR, 0}, FlockResult::Taken},
    {"held", {EWOULDBLOCK}, FlockResult::HeldElsewhere},
    {"interrupted_then_held", {EINTR, EWOULDBLOCK}, FlockResult::HeldElsewhere},
    {"no_lock_daemon", {ENOLCK}, FlockResult::Failed},
    {"not_supported", {EOPNOTSUPP}, FlockResult::Failed},
    {"interrupted_then_invalid", {EINTR, EINVAL}, FlockResult::Failed},
};

class FlockAnswers : public testing::TestWithParam<AnswerRow>
{
};

TEST_P(FlockAnswers, GiveTheResultAfterEveryInterruption)
{
    const AnswerRow& row = GetParam();
    std::vector<int> operations;
    const auto scripted = [&](int fd, int operation) {
        EXPECT_EQ(fd, 7);
        const int answer = row.answers.at(operations.size());
        operations.push_back(operation);
        errno = answer;
        return answer == 0 ? 0 : -1;
    };
    EXPECT_EQ(tryExclusiveFlock(7, scripted), row.result);
    EXPECT_EQ(operations, std::vector<int>(row.answers.size(), LOCK_EX | LOCK_NB));
    if (row.result == FlockResult::Failed) {
        EXPECT_EQ(errno, row.answers.back()) << "errno tells why the file cannot be locked";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FlockAnswers, testing::ValuesIn(kAnswerRows),
                         [](const testing::TestParamInfo<AnswerRow>& info) { return info.param.name; });

} // namespace
