// SPDX-License-Identifier: MIT
// Tests of EInOutError: the message that each code shows.
#include "store/in_out_error.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct MessageCase
{
    const char* name;
    int code;
    const char* message;
};

const MessageCase kMessageCases[] = {
    {"file_not_found", 2, "File not found"},
    {"invalid_filename", 3, "Invalid filename"},
    {"too_many_open_files", 4, "Too many open files"},
    {"access_denied", 5, "File access denied"},
    {"read_beyond_end", 100, "Read beyond end of file"},
    {"disk_full_runtime_code", 101, "Disk full"},
    {"invalid_numeric_input", 106, "Invalid numeric input"},
    {"closed_log", 105, "I/O error 105"},
    {"sharing_violation", 32, "I/O error 32"},
    {"disk_full_system_code", 112, "I/O error 112"},
    {"zero", 0, "I/O error 0"},
    {"large", 1921, "I/O error 1921"},
};

class InOutErrorMessage : public testing::TestWithParam<MessageCase>
{
};

TEST_P(InOutErrorMessage, CarriesCodeAndTableMessage)
{
    const MessageCase& row = GetParam();
    const EInOutError error(row.code);
    EXPECT_EQ(error.code(), row.code);
    EXPECT_STREQ(error.what(), row.message);
    EXPECT_EQ(EInOutError::messageFor(row.code), row.message);
}

INSTANTIATE_TEST_SUITE_P(Rows, InOutErrorMessage, testing::ValuesIn(kMessageCases),
                         [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

} // namespace
