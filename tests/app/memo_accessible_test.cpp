// SPDX-License-Identifier: MIT
// The display as assistive technology reads it: its role, its text, and the events that let a
// screen reader announce a new line.
#include "app/memo_accessible.h"
#include "app/memo_announcer.h"
#include "app/memo_view.h"
#include "tests/app/memo_fixture.h"
#include "tests/support/named_rows.h"

#include <QAccessible>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

void PrintTo(const TextChange& c, std::ostream* os)
{
    *os << (c.kind == TextChange::Inserted ? "insert@" : "remove@") << c.position << " \""
        << c.text.toStdString() << '"';
}

namespace {

using Change = TextChange;
constexpr auto kInserted = TextChange::Inserted;
constexpr auto kRemoved = TextChange::Removed;

class MemoAccessibleTest : public MemoFixture
{
protected:
    MemoAccessibleTest()
    {
        installMemoAccessibility(); // as the main window does before its display is asked
        m_memo.setEnabled(false);   // as the main window has it, for the grey text
    }
    QAccessibleInterface* accessible() { return QAccessible::queryAccessibleInterface(&m_memo); }
    QString text()
    {
        QAccessibleTextInterface* t = accessible()->textInterface();
        return t->text(0, t->characterCount());
    }
};

TEST_F(MemoAccessibleTest, IsAReadOnlyTextThatIsNotGreyedOut)
{
    QAccessibleInterface* iface = accessible();
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->textInterface(), nullptr);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_TRUE(iface->state().readOnly);
    EXPECT_FALSE(iface->state().disabled);
    EXPECT_FALSE(iface->state().editable);
}

struct ChangeCase
{
    const char* name;
    std::vector<std::string> before;
    std::string change; // a line to add, or kClear
    std::vector<Change> changes;
    QString text; // the display's text afterwards
};

class Changes : public MemoAccessibleTest, public testing::WithParamInterface<ChangeCase>
{
};

TEST_P(Changes, AreAnnouncedAsTheTextThatCameAndWent)
{
    const ChangeCase& row = GetParam();
    apply(row.before);
    const QStringList before = m_memo.linesInView();
    apply({row.change});
    EXPECT_EQ(lineChanges(before, m_memo.linesInView()), row.changes);
    EXPECT_EQ(text(), row.text);
    EXPECT_EQ(accessible()->text(QAccessible::Value), row.text);
    EXPECT_EQ(text(), m_memo.linesInView().join(QLatin1Char('\n')));
}

const std::string kLongLine = [] {
    std::string s;
    for (int i = 0; i < 60; ++i)
        s += "word" + std::to_string(i) + " ";
    return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Display, Changes,
    testing::Values(
        ChangeCase{"first_line", {}, "alpha", {{kInserted, 0, "alpha"}}, "alpha"},
        ChangeCase{"second_line", {"alpha"}, "beta", {{kInserted, 5, "\nbeta"}}, "alpha\nbeta"},
        ChangeCase{"empty_line", {"alpha"}, "", {{kInserted, 5, "\n"}}, "alpha\n"},
        // Five lines and the empty bottom row fill the view: the sixth pushes the first out.
        ChangeCase{"oldest_scrolls_out",
                   {"a", "b", "c", "d", "e"},
                   "f",
                   {{kRemoved, 0, "a\n"}, {kInserted, 7, "\nf"}},
                   "b\nc\nd\ne\nf"},
        ChangeCase{"line_filling_the_view",
                   {"alpha", "beta"},
                   kLongLine,
                   {{kRemoved, 0, "alpha\nbeta"}, {kInserted, 0, QString::fromStdString(kLongLine)}},
                   QString::fromStdString(kLongLine)},
        ChangeCase{
            "as_drawn", {}, "Zam\xf3wienie\tx\r", {{kInserted, 0, "Zam\u00f3wienie x"}}, "Zam\u00f3wienie x"},
        ChangeCase{"clear", {"alpha", "beta"}, kClear, {{kRemoved, 0, "alpha\nbeta"}}, ""},
        ChangeCase{"clear_when_empty", {}, kClear, {}, ""}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

} // namespace

// The close button beside the display, as the main window has it: a screen reader's "where am I"
// finds the display as its label (Orca 43 reads its text) and the lines in view as its
// description (Orca 48 reads a label's name instead).
TEST(LabelledButton, IsLabelledByTheDisplayAndDescribedByItsLinesInView)
{
    installMemoAccessibility();
    QWidget window;
    auto* memo = new MemoView(&window);
    memo->setFixedSize(375, 86);
    auto* button = new QPushButton(QStringLiteral("x"), &window);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(iface, nullptr);
    const auto labels = iface->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front().first->object(), memo);
    EXPECT_EQ(iface->text(QAccessible::Description), QString());

    memo->addLine("pierwszy");
    memo->addLine("drugi");
    EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("pierwszy\ndrugi"));
    memo->clear();
    EXPECT_EQ(iface->text(QAccessible::Description), QString());
}

namespace {

// Where each character is on screen, as a screen reader's review asks (offsets in the text of the
// lines in view joined by LF): real rows 13 pixels apart, and the way back from a point.
TEST_F(MemoAccessibleTest, CharactersLieWhereTheirRowsAreDrawn)
{
    std::string wrapped; // three rows or so
    for (int i = 0; i < 20; ++i)
        wrapped += "word" + std::to_string(i) + " ";
    apply({"alpha", "beta", wrapped});
    QAccessibleTextInterface* t = accessible()->textInterface();
    const QString text = t->text(0, t->characterCount());
    const QPoint origin = m_memo.mapToGlobal(QPoint(0, 0));
    const std::vector<MemoView::TextRow> rows = m_memo.textRowsInView();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(text, m_memo.linesInView().join(QLatin1Char('\n')));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const MemoView::TextRow& row = rows[r];
        SCOPED_TRACE("row " + std::to_string(r));
        EXPECT_EQ(row.y, static_cast<int>(r) * MemoView::kRowHeight);
        EXPECT_EQ(text.mid(row.offset, row.text.size()), row.text);
        const QRect first = t->characterRect(static_cast<int>(row.offset));
        EXPECT_EQ(first.topLeft(), origin + QPoint(MemoView::kLeftMargin, row.y));
        EXPECT_EQ(first.height(), MemoView::kRowHeight);
        EXPECT_GT(first.width(), 0);
        EXPECT_EQ(t->offsetAtPoint(first.center()), row.offset);
        const QRect last = t->characterRect(static_cast<int>(row.offset + row.text.size() - 1));
        EXPECT_EQ(last.y(), first.y());
        EXPECT_GT(last.x(), first.x());
    }
    // The LF after "alpha" sits, zero wide, at the end of its row.
    const QRect lf = t->characterRect(5);
    EXPECT_EQ(lf.y(), origin.y());
    EXPECT_EQ(lf.width(), 0);
    EXPECT_EQ(t->characterRect(t->characterCount()), QRect());
}

} // namespace
