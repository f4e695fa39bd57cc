// SPDX-License-Identifier: MIT
// How lines become the display's rows: each wrapped as one layout of the whole line wraps it, and
// the cut that keeps what fits the view, with where each row lies in the text of the lines in view.
#include "app/memo_rows.h"
#include "tests/app/memo_fixture.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Used twice: passed to the cut as the height of a row, and multiplied by a row's index to get the
// y the test expects.
constexpr int kRowHeight = 13;

// Rows as standard strings, so that a failure prints them.
std::vector<std::string> toStd(const std::vector<QString>& rows)
{
    std::vector<std::string> out;
    for (const QString& row : rows)
        out.push_back(row.toStdString());
    return out;
}

struct Row
{
    // Counted in characters from the start of the first line in view, with one more between two
    // lines but none between rows of one line. For the lines "a", "bb", "c" the rows lie at 0, 2
    // and 5, and the empty bottom row at 6, right after "c".
    qsizetype offset;
    std::string text;
    // Lets EXPECT_EQ compare whole vectors of rows, so a missing or extra row fails as well as a
    // wrong one.
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row. A
// failure then shows a row as 2:"bb".
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.offset << ":\"" << row.text << '"';
}

// Lines given as their rows, already wrapped: the cut alone, without fonts.
struct CutCase
{
    // Becomes the end of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    // Oldest line first. An empty line is written as one empty row, not as a line without rows.
    std::vector<std::vector<std::string>> lines;
    // Counts the empty bottom row too, so at most one fewer row of text fits: 6 leaves room for
    // five.
    int rowsInView;
    std::vector<Row> rows; // the empty bottom row included
    // Equals the number of lines when no text is in view: 2 for two lines in a view of one row.
    std::size_t firstLine;
    std::vector<std::size_t> asked; // the lines whose rows the cut needed, newest first
    // With 8 here and the rows "r5" and "r6", the line is 12 characters long, so "r5" must lie at
    // 12 - 4 = 8 and the empty row at 12.
    qsizetype earlierInNewest = 0;  // characters of the newest line in rows not given
};

class Cut : public testing::TestWithParam<CutCase>
{
};

TEST_P(Cut, KeepsTheRowsThatFitTheViewAndWhereTheyLie)
{
    const CutCase& c = GetParam();
    std::vector<std::vector<QString>> rows;
    for (const auto& line : c.lines) {
        rows.emplace_back();
        for (const std::string& row : line)
            rows.back().push_back(QString::fromStdString(row));
    }
    std::vector<std::size_t> asked;
    const RowsInView view = cutRows(
        rows.size(),
        [&](std::size_t i) {
            // Records the request itself, so the test sees which lines the cut looked at and in
            // what order, not only what it returned.
            asked.push_back(i);
            qsizetype length = 0;
            for (const QString& row : rows[i])
                length += row.size();
            // Only the newest line can have rows left out; the length of the others is the sum of
            // their rows.
            if (i + 1 == rows.size())
                length += c.earlierInNewest;
            return LineRows{length, rows[i]};
        },
        c.rowsInView, kRowHeight);

    std::vector<Row> got;
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
        got.push_back({view.rows[i].offset, view.rows[i].text.toStdString()});
        // Rows stack from the top of the view without gaps, also when the top line is cut in its
        // middle: the first is at 0, the sixth at 65.
        EXPECT_EQ(view.rows[i].y, static_cast<int>(i) * kRowHeight) << "row " << i;
    }
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ(view.firstLine, c.firstLine);
    // Exact equality also rejects a line asked for twice, or an older one asked for after the view
    // was full.
    EXPECT_EQ(asked, c.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Display, Cut,
    testing::Values(CutCase{"no_lines_no_rows", {}, 6, {}, 0, {}},
                    CutCase{"one_line_then_the_empty_row", {{"abc"}}, 6, {{0, "abc"}, {3, ""}}, 0, {0}},
                    CutCase{"lines_start_at_the_top",
                            {{"a"}, {"bb"}, {"c"}},
                            6,
                            {{0, "a"}, {2, "bb"}, {5, "c"}, {6, ""}},
                            0,
                            {2, 1, 0}},
                    CutCase{"an_empty_line_is_an_empty_row",
                            {{"a"}, {""}, {"b"}},
                            6,
                            {{0, "a"}, {2, ""}, {3, "b"}, {4, ""}},
                            0,
                            {2, 1, 0}},
                    CutCase{"five_lines_and_the_empty_row_fill_the_view",
                            {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}},
                            6,
                            {{0, "1"}, {2, "2"}, {4, "3"}, {6, "4"}, {8, "5"}, {9, ""}},
                            0,
                            {4, 3, 2, 1, 0}},
                    // The offsets count from the first line in view.
                    CutCase{"the_sixth_line_pushes_the_first_out_and_older_ones_are_not_asked",
                            {{"0"}, {"1"}, {"22"}, {"3"}, {"4"}, {"5"}, {"6"}},
                            6,
                            {{0, "22"}, {3, "3"}, {5, "4"}, {7, "5"}, {9, "6"}, {10, ""}},
                            2,
                            {6, 5, 4, 3, 2}},
                    CutCase{"a_wrapped_line_keeps_its_end_in_view",
                            {{"first"}, {"r1", "r2", "r3", "r4", "r5", "r6", "r7"}},
                            6,
                            {{4, "r3"}, {6, "r4"}, {8, "r5"}, {10, "r6"}, {12, "r7"}, {14, ""}},
                            1,
                            {1}},
                    // Only its last rows are given: where they lie still counts the whole line's text.
                    CutCase{"a_line_given_by_its_last_rows",
                            {{"ab"}, {"r5", "r6"}},
                            3,
                            {{8, "r5"}, {10, "r6"}, {12, ""}},
                            1,
                            {1},
                            8},
                    CutCase{"the_top_line_cut_in_its_middle",
                            {{"a1", "a2", "a3"}, {"b"}, {"c"}, {"d"}},
                            6,
                            {{2, "a2"}, {4, "a3"}, {7, "b"}, {9, "c"}, {11, "d"}, {12, ""}},
                            0,
                            {3, 2, 1, 0}},
                    CutCase{
                        "a_view_of_one_row_holds_only_the_empty_row", {{"a"}, {"b"}}, 1, {{0, ""}}, 2, {}}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// The view's width at the main window's size (375 pixels less the margins).
constexpr int kWidth = 371;

// Appends whole pieces until there is enough, then cuts: 300 from an 18-byte piece is 17 pieces,
// 306 bytes, less 6. The piece must not be empty, or the loop would not end. Length is in bytes,
// so a piece with multi-byte characters needs a length that splits none: "ab" and a no-break space
// take 4 bytes, and 900 is 225 whole pieces.
std::string repeated(const std::string& piece, int length)
{
    std::string s;
    while (static_cast<int>(s.size()) < length)
        s += piece;
    return s.substr(0, static_cast<std::size_t>(length));
}

struct WrapCase
{
    const char* name;
    QString text;
    // How many rows to ask for, counted from the end of the text. A number above the row count, as
    // 1000 is meant to be, compares the whole wrap.
    int keep;
    int width = kWidth;
};

class Wrap : public testing::TestWithParam<WrapCase>
{
};

TEST_P(Wrap, GivesTheLastRowsOfOneLayoutOfTheWholeLine)
{
    const WrapCase& c = GetParam();
    const QStringList whole = wrapWhole(c.text, memoFont(), c.width);
    // The minimum keeps the start of the range inside the list when fewer rows exist than are
    // asked for. The type is spelled out because the two arguments differ in type.
    const std::vector<QString> expected(whole.end() - std::min<qsizetype>(c.keep, whole.size()), whole.end());
    EXPECT_EQ(toStd(wrapLastRows(c.text, memoFont(), c.width, c.keep)), toStd(expected));
}

const QString kHangul = QString::fromUtf8("한국어 문장은 띄어쓰기로 나뉜다 ");

INSTANTIATE_TEST_SUITE_P(
    Lines, Wrap,
    testing::Values(
        WrapCase{"short", "abc", 6},
        WrapCase{"words", QString::fromStdString(repeated("lorem ipsum dolor ", 300)), 6},
        WrapCase{"words_all_rows", QString::fromStdString(repeated("lorem ipsum dolor ", 300)), 1000},
        WrapCase{"words_last_row", QString::fromStdString(repeated("lorem ipsum dolor ", 300)), 1},
        WrapCase{"no_spaces", QString(3000, 'a'), 6}, WrapCase{"no_spaces_65535", QString(65535, 'W'), 6},
        // Longer than the short-word limit, then words: both passes meet in one line.
        WrapCase{"a_long_word_then_words",
                 QString(200, 'x') + QString::fromStdString(repeated(" ab cd", 400)), 1000},
        WrapCase{"words_then_a_long_word",
                 QString::fromStdString(repeated("ab cd ", 100)) + QString(500, 'y'), 1000},
        WrapCase{"no_break_spaces_hold_a_run_together", QString::fromStdString(repeated("ab\u00a0", 900)),
                 1000},
        WrapCase{"korean_words_break_at_spaces", kHangul.repeated(40), 1000},
        WrapCase{"narrow", QString::fromStdString(repeated("wide words ", 100)), 1000, 40}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// The expected row is written out here instead of taken from the reference layout, so the result
// does not depend on what that layout gives for empty text. One empty row is also the form an
// empty line has in the cases of the cut.
TEST(WrapEmpty, IsOneEmptyRow)
{
    EXPECT_EQ(toStd(wrapLastRows(QString(), memoFont(), kWidth, 6)), std::vector<std::string>{""});
}

} // namespace
