// SPDX-License-Identifier: MIT
// Tests of EInOutError: the message that each code shows.
#include "store/in_out_error.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Checks the text and the code that an EInOutError carries, with one table for errors made from a
// code alone and one for errors that also get a file path and a detail. Each table feeds a
// parameterised test, so every row runs and fails under its own name.
struct MessageCase
{
    const char* name;
    int code;
    const char* message;
};

// Codes without words of their own fall back to "I/O error" and the number. The two full-disk
// codes differ in this: 101 reads "Disk full", while 112 gives "I/O error 112".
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

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, InOutErrorMessage, testing::ValuesIn(kMessageCases),
                         [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// The log's reports that fail no call name the file in their text, so that the box says which;
// the older codes keep the system's own text whatever the object.
struct NamedCase
{
    const char* name;
    int code;
    // Goes into the text in parentheses, in the middle or at the end depending on the code; empty
    // in rows whose text has no such place.
    const char* detail;
    const char* text;
};

const NamedCase kNamedCases[] = {
    {"older_code_keeps_its_text", 5, "", "File access denied"},
    {"path_is_a_folder", kInOutPathIsFolder, "",
     "/d/Log.txt is a folder; the log goes on in the file that was there"},
    {"path_held", kInOutPathHeld, "",
     "/d/Log.txt is held by another program; the log goes on in the file that was there"},
    {"path_other_reason_in_words", kInOutPathCannotBeMade, "File name too long",
     "/d/Log.txt cannot be made again (File name too long); the log goes on in the file that was there"},
    {"not_written_at_the_end", kInOutNotWrittenAtEnd, "7 bytes in 1 line not written",
     "/d/Log.txt could not take all of the log before the run ended (7 bytes in 1 line not written)"},
};

class InOutErrorNamed : public testing::TestWithParam<NamedCase>
{
};

TEST_P(InOutErrorNamed, TextNamesTheFileWhereItMust)
{
    const NamedCase& row = GetParam();
    const EInOutError error(row.code, "/d/Log.txt", row.detail);
    EXPECT_STREQ(error.what(), row.text);
    // The path is kept for every code, even 5, whose text leaves it out.
    EXPECT_EQ(error.object(), "/d/Log.txt");
}

INSTANTIATE_TEST_SUITE_P(Rows, InOutErrorNamed, testing::ValuesIn(kNamedCases),
                         [](const testing::TestParamInfo<NamedCase>& info) { return info.param.name; });

} // namespace
