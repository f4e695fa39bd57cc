// SPDX-License-Identifier: MIT
// The display as assistive technology reads it: its role, its text, and the events that let a
// screen reader announce a new line.
#include "app/accessibility/line_changes.h"
#include "app/accessibility/memo_accessibility.h"
#include "app/accessibility/memo_accessible.h"
#include "app/accessibility/memo_announcer.h"
#include "app/memo_view.h"
#include "tests/app/memo_fixture.h"
#include "tests/support/named_rows.h"

#include <QAccessible>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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
    QWidget window;
    auto* memo = new MemoView(&window);
    memo->setFixedSize(375, 86);
    auto* button = new QPushButton(QStringLiteral("x"), &window);
    attachMemoAccessibility(*memo, button);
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

namespace {

// The main window's display and close button while a screen reader listens, on a clock of the
// test's: what assistive technology can read of them, and when the notification speaks.
class ReaderListens : public MemoFixture
{
protected:
    ReaderListens()
    {
        attachMemoAccessibility(m_memo, &m_button, {[] { return true; }, [this] { return m_nowMs; }});
        m_memo.setEnabled(false);
    }
    // Every text that assistive technology can read from the display and the button, and from all
    // that lies under them.
    QStringList readable()
    {
        QStringList texts;
        read(QAccessible::queryAccessibleInterface(&m_memo), texts);
        read(QAccessible::queryAccessibleInterface(&m_button), texts);
        return texts;
    }
    // The notification's name: what it says now, or nothing when it was never made.
    std::optional<QString> said()
    {
        QAccessibleInterface* display = QAccessible::queryAccessibleInterface(&m_memo);
        if (display->childCount() == 0)
            return std::nullopt;
        return display->child(0)->text(QAccessible::Name);
    }
    // Turns the clock to `ms` and lets the notification hand over what is due, as its timer does.
    void turnTo(std::int64_t ms)
    {
        m_nowMs = ms;
        QAccessibleInterface* display = QAccessible::queryAccessibleInterface(&m_memo);
        ASSERT_EQ(display->childCount(), 1);
        auto* notice = qobject_cast<MemoAnnouncer*>(display->child(0)->object());
        ASSERT_NE(notice, nullptr);
        notice->announceDue();
    }

    std::int64_t m_nowMs = 0;
    QPushButton m_button{QStringLiteral("x")};

private:
    static void read(QAccessibleInterface* iface, QStringList& texts)
    {
        for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                       QAccessible::Help, QAccessible::Accelerator})
            texts << iface->text(kind);
        if (QAccessibleTextInterface* text = iface->textInterface())
            texts << text->text(0, text->characterCount());
        for (int i = 0; i < iface->childCount(); ++i)
            read(iface->child(i), texts);
    }
};

// Whether any of `texts` holds any of `lines`.
bool holdsAny(const QStringList& texts, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        for (const QString& text : texts) {
            if (text.contains(QString::fromStdString(line)))
                return true;
        }
    }
    return false;
}

struct ClearCase
{
    const char* name;
    std::vector<std::string> lines; // received at once, then a start marker clears the display
    const char* saidBefore;         // what the notification says before the clear
};

class AfterAClear : public ReaderListens, public testing::WithParamInterface<ClearCase>
{
};

// A screen reader's review must not come upon an order no longer on screen.
TEST_P(AfterAClear, NothingOfTheClearedRecordCanBeRead)
{
    const ClearCase& c = GetParam();
    apply(c.lines);
    ASSERT_EQ(said(), QString::fromUtf8(c.saidBefore));
    ASSERT_TRUE(holdsAny(readable(), c.lines));
    apply({kClear});
    EXPECT_FALSE(holdsAny(readable(), c.lines)) << readable().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(said(), QString());
}

INSTANTIATE_TEST_SUITE_P(
    Display, AfterAClear,
    testing::Values(ClearCase{"the_line_said_last", {"Zamówienie 17 opłacone"}, "Zamówienie 17 opłacone"},
                    ClearCase{"lines_still_waiting_to_be_said", {"pierwszy", "drugi", "trzeci"}, "pierwszy"},
                    ClearCase{"a_burst_told_in_short",
                              {"seria 1", "seria 2", "seria 3", "seria 4", "seria 5", "seria 6"},
                              "seria 1"}),
    [](const testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

// What the notification says at each time, and whether a line comes first.
struct Moment
{
    std::int64_t ms;
    const char* said;
    const char* line = nullptr;
};

struct WaitingCase
{
    const char* name;
    std::vector<Moment> moments;
};

class LinesWaitingAtAClear : public ReaderListens, public testing::WithParamInterface<WaitingCase>
{
};

// Lines waiting to be said when the display is cleared are still said, in order, each for the
// time it takes (1 s and 70 ms a character); then nothing of them stays.
TEST_P(LinesWaitingAtAClear, AreStillSaidInOrderThenForgotten)
{
    apply({"pierwszy", "drugi", "trzeci"});
    m_nowMs = 10;
    apply({kClear});
    for (const Moment& m : GetParam().moments) {
        if (m.line) {
            m_nowMs = m.ms;
            apply({m.line});
        }
        turnTo(m.ms);
        EXPECT_EQ(said(), QString::fromUtf8(m.said)) << "at " << m.ms << " ms";
    }
    EXPECT_FALSE(holdsAny(readable(), {"pierwszy", "drugi", "trzeci"}))
        << readable().join(QLatin1Char('|')).toStdString();
}

// "pierwszy" is said at 0 and takes 1560 ms, "drugi" 1350, "trzeci" 1420.
INSTANTIATE_TEST_SUITE_P(
    Display, LinesWaitingAtAClear,
    testing::Values(
        WaitingCase{"then_silence",
                    {{10, ""},
                     {1559, ""},
                     {1560, "drugi"},
                     {2909, "drugi"},
                     {2910, "trzeci"},
                     {4329, "trzeci"},
                     {4330, ""}}},
        WaitingCase{
            "then_a_line_of_the_new_record",
            {{20, "", "czwarty"}, {1560, "drugi"}, {2910, "trzeci"}, {4330, "czwarty"}, {60000, "czwarty"}}}),
    [](const testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.name); });

} // namespace
