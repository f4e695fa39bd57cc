// SPDX-License-Identifier: MIT
// The display: what stays in view after "add a line" and "clear", and how it is drawn.
#include "app/memo_view.h"

#include <QFontMetrics>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace {

// Stands for "clear the display" in a row's operations.
const std::string kClear = "\x01<clear>";

class MemoViewTest : public testing::Test
{
protected:
    MemoViewTest()
    {
        QFont font;
        font.setPixelSize(11);
        m_memo.setFont(font);
        m_memo.setFixedSize(375, 86);
    }
    void apply(const std::vector<std::string>& operations)
    {
        for (const std::string& op : operations) {
            if (op == kClear)
                m_memo.clear();
            else
                m_memo.addLine(op);
        }
    }

    MemoView m_memo;
};

TEST_F(MemoViewTest, ShowsSixRowsAtTheDesignedSize)
{
    EXPECT_EQ(m_memo.rowsInView(), 6);
}

struct RowsCase
{
    const char* name;
    friend void PrintTo(const RowsCase& row, std::ostream* os) { *os << row.name; }
    std::vector<std::string> operations;
    QStringList rows;
};

class DisplayOperations : public MemoViewTest, public testing::WithParamInterface<RowsCase>
{
};

TEST_P(DisplayOperations, LeaveTheseRowsInView)
{
    apply(GetParam().operations);
    EXPECT_EQ(m_memo.visibleRows(), GetParam().rows);
}

std::vector<std::string> numbered(int count)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back("line " + std::to_string(i));
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayOperations,
    testing::Values(RowsCase{"starts_empty", {}, {}},
                    RowsCase{"one_line_then_the_empty_row", {"abc"}, {"abc", ""}},
                    RowsCase{"lines_start_at_the_top", {"a", "b", "c"}, {"a", "b", "c", ""}},
                    RowsCase{"five_lines_fill_the_view",
                             numbered(5),
                             {"line 1", "line 2", "line 3", "line 4", "line 5", ""}},
                    RowsCase{"the_sixth_line_pushes_the_first_out",
                             numbered(6),
                             {"line 2", "line 3", "line 4", "line 5", "line 6", ""}},
                    RowsCase{"many_lines_keep_the_newest",
                             numbered(1000),
                             {"line 996", "line 997", "line 998", "line 999", "line 1000", ""}},
                    RowsCase{"an_empty_line_is_an_empty_row", {"a", "", "b"}, {"a", "", "b", ""}},
                    RowsCase{"only_an_empty_line", {""}, {"", ""}},
                    RowsCase{"clear_empties_the_view", {"a", "b", kClear}, {}},
                    RowsCase{"after_clear_the_view_is_back_at_the_top",
                             [] {
                                 auto ops = numbered(9);
                                 ops.push_back(kClear);
                                 ops.push_back("fresh");
                                 return ops;
                             }(),
                             {"fresh", ""}},
                    RowsCase{"cr_before_lf_is_not_drawn", {"abc\r"}, {"abc", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoViewTest, ALongLineWrapsIntoRowsThatFitTheWidth)
{
    const std::string words = [] {
        std::string s;
        for (int i = 0; i < 12; ++i)
            s += "word" + std::to_string(i) + " ";
        return s + "end";
    }();
    m_memo.addLine(words);
    const QStringList rows = m_memo.visibleRows();
    ASSERT_GE(rows.size(), 3); // at least two rows of text, then the empty row
    EXPECT_EQ(rows.back(), "");
    QString joined;
    const QFontMetrics metrics(m_memo.font());
    for (qsizetype i = 0; i + 1 < rows.size(); ++i) {
        EXPECT_LE(metrics.horizontalAdvance(rows[i].trimmed()), m_memo.width()) << rows[i].toStdString();
        joined += rows[i];
    }
    EXPECT_EQ(joined, QString::fromStdString(words)); // wrapped, nothing lost or doubled
    EXPECT_TRUE(rows[0].startsWith("word0 ")) << "wraps between words, not inside one";
}

TEST_F(MemoViewTest, AWordWiderThanTheViewBreaksAnywhere)
{
    m_memo.addLine(std::string(80, 'W')); // two or three rows at this size
    const QStringList rows = m_memo.visibleRows();
    ASSERT_GE(rows.size(), 3);
    EXPECT_LT(rows.size(), 6);
    EXPECT_EQ(rows.join("").toStdString(), std::string(80, 'W'));
}

TEST_F(MemoViewTest, WhenWrappedRowsOverflowTheEndOfTheTextStaysInView)
{
    m_memo.addLine("first");
    m_memo.addLine(std::string(2000, 'W') + "TAIL");
    const QStringList rows = m_memo.visibleRows();
    ASSERT_EQ(rows.size(), 6);
    EXPECT_TRUE(rows[4].endsWith("TAIL")) << rows[4].toStdString();
    EXPECT_EQ(rows[5], "");
    EXPECT_FALSE(rows.contains("first"));
}

TEST_F(MemoViewTest, KeepsNoMoreLinesThanCanBeInView)
{
    apply(numbered(10000));
    EXPECT_LE(m_memo.keptLines(), static_cast<std::size_t>(m_memo.rowsInView()));
}

TEST_F(MemoViewTest, DrawsGreyTextOnBlack)
{
    m_memo.setEnabled(false);
    m_memo.addLine("MMMM WWWW ####");
    const QImage image = m_memo.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor grey = m_memo.palette().color(QPalette::Disabled, QPalette::WindowText);
    ASSERT_EQ(grey.red(), grey.green());
    ASSERT_EQ(grey.green(), grey.blue());
    ASSERT_GT(grey.red(), 64) << "the disabled text colour should be a visible grey";
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ASSERT_TRUE(c.red() == c.green() && c.green() == c.blue()) << "colour at " << x << "," << y;
            ASSERT_LE(c.red(), grey.red()) << "brighter than the disabled grey at " << x << "," << y;
            if (c.red() > 0) {
                ++inked;
                EXPECT_LT(y, 13) << "ink below the first row";
            }
        }
    }
    EXPECT_GT(inked, 50);
    EXPECT_EQ(image.pixelColor(370, 80), QColor(Qt::black));
}

} // namespace
