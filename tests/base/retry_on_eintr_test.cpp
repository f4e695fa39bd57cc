// SPDX-License-Identifier: MIT
// retryOnEintr: only an interruption is retried, and the call's own result comes back.
#include "base/retry_on_eintr.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cerrno>
#include <ostream>
#include <utility>
#include <vector>

namespace {

// Answers of a read(2)-like call in turn: a count, or -1 with an errno.
using Answer = std::pair<ssize_t, int>;

struct RetryRow
{
    const char* name;
    std::vector<Answer> answers;
    ssize_t result;
    int error; // errno after a failure
};

const RetryRow kRetryRows[] = {
    {"at_once", {{5, 0}}, 5, 0},
    {"end_of_stream", {{0, 0}}, 0, 0},
    {"after_interruptions", {{-1, EINTR}, {-1, EINTR}, {3, 0}}, 3, 0},
    {"other_error_not_retried", {{-1, EAGAIN}}, -1, EAGAIN},
    {"interrupted_then_error", {{-1, EINTR}, {-1, EIO}}, -1, EIO},
};

class RetryOnEintr : public testing::TestWithParam<RetryRow>
{
};

TEST_P(RetryOnEintr, StopsAtTheFirstAnswerThatIsNotAnInterruption)
{
    const RetryRow& row = GetParam();
    std::size_t calls = 0;
    const ssize_t result = retryOnEintr([&] {
        const Answer& answer = row.answers.at(calls++);
        errno = answer.second;
        return answer.first;
    });
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(calls, row.answers.size());
    if (result < 0) {
        EXPECT_EQ(errno, row.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RetryOnEintr, testing::ValuesIn(kRetryRows),
                         [](const testing::TestParamInfo<RetryRow>& info) { return info.param.name; });

} // namespace
