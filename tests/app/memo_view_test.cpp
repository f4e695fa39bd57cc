// SPDX-License-Identifier: MIT
// The display: what stays in view after "add a line" and "clear", and how it is drawn.
#include "app/memo_view.h"
#include "tests/app/memo_fixture.h"
#include "tests/support/named_rows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QImage>
#include <QPalette>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using MemoViewTest = MemoFixture;

// Drives a MemoView with added lines, clears and changes of size or font, then compares the rows
// it reports with those expected. Short cases spell out their rows, while long lines are checked
// against expectedTail, which wraps each whole line with Qt's own layout and keeps the last rows
// that fit. Other tests examine the drawn pixels, a layout attempted with little address space
// left, and the times at which a shown display paints. The newest line is followed by an empty
// bottom row, so six rows in view hold at most five rows of text.
TEST_F(MemoViewTest, ShowsSixRowsAtTheDesignedSize)
{
    EXPECT_EQ(m_memo.rowsInView(), 6);
}

struct RowsCase
{
    const char* name;
    std::vector<std::string> operations;
    // Listed from the top, including the empty bottom row. A display without lines gives an empty
    // list, whereas one empty line gives two empty rows: its own and the bottom one.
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
                                 // Nine lines overflow the view, so the clear acts on a display
                                 // that has already scrolled. The new line must then appear in the
                                 // top row and not where the last one stood.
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
    // Stops before the last row, which is the empty one. A row is trimmed before it is measured
    // because the spaces at a wrap stay in its text but may hang past the edge.
    for (qsizetype i = 0; i + 1 < rows.size(); ++i) {
        EXPECT_LE(metrics.horizontalAdvance(rows[i].trimmed()), m_memo.width()) << rows[i].toStdString();
        joined += rows[i];
    }
    EXPECT_EQ(joined, QString::fromStdString(words)); // wrapped, nothing lost or doubled
    EXPECT_TRUE(rows[0].startsWith("word0 ")) << "wraps between words, not inside one";
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro and Clang through __has_feature. Turning both into a
// constant lets the test that needs it be compiled in every build and skipped at run time.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// The process's address space limited to what it has mapped now plus `spare`, while it lives.
class AddressLimit
{
public:
    // Sets the soft limit to the current size plus `spare`. With VmSize at 200000 kB and 8 MiB to
    // spare, that is 204800000 + 8388608 = 213188608 bytes.
    explicit AddressLimit(rlim_t spare)
    {
        getrlimit(RLIMIT_AS, &m_before);
        std::ifstream status("/proc/self/status");
        std::string key;
        rlim_t kib = 0;
        // Reads the first word of each line and drops the rest until the key matches, which leaves
        // the stream just before the number.
        while (status >> key && key != "VmSize:")
            status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        status >> kib;
        // The hard limit is passed back unchanged. Lowering it as well would stop an unprivileged
        // process from raising the soft limit again in the destructor.
        const rlimit limited{kib * 1024 + spare, m_before.rlim_max};
        setrlimit(RLIMIT_AS, &limited);
    }
    ~AddressLimit() { setrlimit(RLIMIT_AS, &m_before); }

private:
    rlimit m_before{};
};

// Calls `heard` when the display's rows change with no line added, as a line that waited for room
// is laid out.
class RowsHeard : public MemoObserver
{
public:
    explicit RowsHeard(std::function<void()> heard) : m_heard(std::move(heard)) {}
    void lineAdded(std::string_view) override {}
    void cleared() override {}
    void rowsChanged() override { m_heard(); }

private:
    std::function<void()> m_heard;
};

// Qt's text layout crashes when an allocation fails inside it.
TEST_F(MemoViewTest, ALineWithoutRoomToBeLaidOutWaitsForItThenShows)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "the sanitizer's allocator ends the run when the address space is full";
    const std::string line(60000, 'y');
    testing::internal::CaptureStderr();
    QStringList without;
    {
        const AddressLimit limit(8 * 1024 * 1024);
        m_memo.addLine(line);
        without = m_memo.visibleRows();
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(without, QStringList({""})) << "the line is not shown yet, only the empty bottom row";
    EXPECT_EQ(told, "qzr-signal-receiver: out of memory; an event was dropped\n");

    // Once there is room the line is laid out again, and whoever watches the display hears of it.
    QEventLoop loop;
    bool heard = false;
    RowsHeard watcher([&] {
        heard = true;
        loop.quit();
    });
    m_memo.addObserver(watcher);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(heard);
    const QStringList rows = m_memo.visibleRows();
    ASSERT_EQ(rows.size(), m_memo.rowsInView());
    EXPECT_EQ(rows.back(), "");
    for (qsizetype i = 0; i + 1 < rows.size(); ++i)
        EXPECT_TRUE(!rows[i].isEmpty() && rows[i] == QString(rows[i].size(), 'y')) << rows[i].toStdString();
}

TEST_F(MemoViewTest, AWordWiderThanTheViewBreaksAnywhere)
{
    m_memo.addLine(std::string(80, 'W')); // two or three rows at this size
    const QStringList rows = m_memo.visibleRows();
    ASSERT_GE(rows.size(), 3);
    // Fewer than six rows means that nothing has scrolled out, which is what allows the joined
    // rows to be compared with the whole word.
    EXPECT_LT(rows.size(), 6);
    EXPECT_EQ(rows.join("").toStdString(), std::string(80, 'W'));
}

// Five rows are left for text, so the last of them, rows[4], must carry the end of the long line.
// The start of that line and the earlier line have scrolled out.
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
    // Each line takes at least one row, so a line older than the newest rowsInView() lines can no
    // longer be seen and need not be kept.
    EXPECT_LE(m_memo.keptLines(), static_cast<std::size_t>(m_memo.rowsInView()));
}

TEST_F(MemoViewTest, DrawsGreyTextOnBlack)
{
    m_memo.setEnabled(false);
    m_memo.addLine("MMMM WWWW ####");
    // Converted to one known format so that the pixel checks do not depend on the format the grab
    // returns.
    const QImage image = m_memo.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor grey = m_memo.palette().color(QPalette::Disabled, QPalette::WindowText);
    ASSERT_EQ(grey.red(), grey.green());
    ASSERT_EQ(grey.green(), grey.blue());
    ASSERT_GT(grey.red(), 64) << "the disabled text colour should be a visible grey";
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Equal channels in each pixel also rule out the coloured fringes of subpixel
            // smoothing. Smoothed edges may only be mixtures of black and the grey, hence the
            // upper bound that follows.
            ASSERT_TRUE(c.red() == c.green() && c.green() == c.blue()) << "colour at " << x << "," << y;
            ASSERT_LE(c.red(), grey.red()) << "brighter than the disabled grey at " << x << "," << y;
            if (c.red() > 0) {
                ++inked;
                EXPECT_LT(y, 13) << "ink below the first row";
            }
        }
    }
    // An entirely black picture would pass every check in the loops, so a minimum amount of ink
    // shows that text was drawn.
    EXPECT_GT(inked, 50);
    EXPECT_EQ(image.pixelColor(370, 80), QColor(Qt::black));
}

std::string noSpaces(int length)
{
    return std::string(static_cast<std::size_t>(length), 'a');
}

// Repeats the sentence and cuts it at exactly `length` characters, so the result may end in the
// middle of a word.
std::string words(int length)
{
    static const std::string cycle = "lorem ipsum dolor sit amet, consectetur adipiscing elit sed do eiusmod "
                                     "tempor incididunt ut labore et dolore magna aliqua. ";
    std::string s;
    for (int i = 0; i < length; ++i)
        s += cycle[static_cast<std::size_t>(i) % cycle.size()];
    return s;
}

// Rows as standard strings, so that a failure prints them.
std::vector<std::string> toStd(const QStringList& rows)
{
    std::vector<std::string> out;
    for (const QString& row : rows)
        out.push_back(row.toStdString());
    return out;
}

// What the view must show: the last rows of the whole-line wraps, then the empty row.
QStringList expectedTail(const MemoView& memo, const std::vector<std::string>& lines)
{
    QStringList rows;
    for (const std::string& line : lines) {
        // Font and width are asked of the display at each call, so the same call gives a new
        // expectation after either has changed.
        const QStringList wrapped = wrapWhole(QString::fromStdString(line), memo.font(), memo.wrapWidth());
        // An empty line still takes up one row, so a wrap that yields no rows is replaced by a
        // single empty one.
        rows << (wrapped.isEmpty() ? QStringList{QString()} : wrapped);
    }
    rows << QString();
    // With 9 rows and 6 in view the slice starts at 3. With fewer rows than fit, the difference is
    // negative and the start is held at 0.
    return rows.mid(std::max<qsizetype>(0, rows.size() - memo.rowsInView()));
}

struct LongLineCase
{
    const char* name;
    std::string line;
    std::vector<std::string> after; // short lines received after the long one
};

class LongLines : public MemoViewTest, public testing::WithParamInterface<LongLineCase>
{
};

TEST_P(LongLines, ShowTheLastRowsOfTheWholeLineWrapped)
{
    const LongLineCase& c = GetParam();
    m_memo.addLine("an earlier line");
    m_memo.addLine(c.line);
    apply(c.after);
    std::vector<std::string> all{"an earlier line", c.line};
    all.insert(all.end(), c.after.begin(), c.after.end());

    const QStringList rows = m_memo.visibleRows();
    EXPECT_EQ(toStd(rows), toStd(expectedTail(m_memo, all)));
    // The count of long rows below is derived from a full view, so a shorter result must stop the
    // test here.
    ASSERT_EQ(rows.size(), m_memo.rowsInView());
    EXPECT_EQ(rows.back(), "");
    // The long line's rows in view are its end, nothing lost or doubled between them.
    const qsizetype longRows = rows.size() - 1 - static_cast<qsizetype>(c.after.size());
    // Holds because each line in `after` is short enough for one row. With "x" and "y" after the
    // long line, 6 - 1 - 2 leaves three rows of it, and joined they must be the very end of that
    // line.
    const std::string shown = rows.mid(0, longRows).join("").toStdString();
    EXPECT_TRUE(c.line.ends_with(shown)) << shown;
}

// The same six lengths run with and without spaces, so wrapping between words and wrapping inside
// one are both tried at each length. The last two rows push the end of the long line upwards with
// later short or empty lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongLines,
    testing::Values(LongLineCase{"no_spaces_2040", noSpaces(2040), {}},
                    LongLineCase{"no_spaces_2048", noSpaces(2048), {}},
                    LongLineCase{"no_spaces_2049", noSpaces(2049), {}},
                    LongLineCase{"no_spaces_2060", noSpaces(2060), {}},
                    LongLineCase{"no_spaces_3000", noSpaces(3000), {}},
                    LongLineCase{"no_spaces_65535", noSpaces(65535), {}},
                    LongLineCase{"words_2040", words(2040), {}}, LongLineCase{"words_2048", words(2048), {}},
                    LongLineCase{"words_2049", words(2049), {}}, LongLineCase{"words_2060", words(2060), {}},
                    LongLineCase{"words_3000", words(3000), {}},
                    LongLineCase{"words_65535", words(65535), {}},
                    LongLineCase{"no_spaces_3000_then_two_lines", noSpaces(3000), {"x", "y"}},
                    LongLineCase{"words_65535_then_an_empty_line", words(65535), {""}}),
    [](const auto& info) { return std::string(info.param.name); });

// The view is read after every line, as repaints during a stream would: each new line takes the
// place of one that scrolled out and must show its own rows, never the rows kept for the old one.
TEST_F(MemoViewTest, RowsFollowEveryLineOfAStreamReadBetweenLines)
{
    const std::vector<std::string> stream{
        "one",          noSpaces(3000), "two",   words(2500),    "",      "three", "four", "five", "six",
        noSpaces(2100), words(35000),   "seven", noSpaces(5000), "eight", "nine"};
    std::vector<std::string> shown;
    for (const std::string& line : stream) {
        m_memo.addLine(line);
        shown.push_back(line);
        // The reference wraps all lines received so far from the beginning and shares no state
        // with the display. Stopping at the first difference names the line that caused it.
        ASSERT_EQ(toStd(m_memo.visibleRows()), toStd(expectedTail(m_memo, shown)))
            << "after " << shown.size();
    }
    // After a stream that left many wrapped rows behind, the next line must stand alone at the
    // top.
    m_memo.clear();
    m_memo.addLine("after clear");
    EXPECT_EQ(toStd(m_memo.visibleRows()), toStd(QStringList{"after clear", ""}));
}

// Rows already drawn once must follow a later change of width, height or font.
struct ViewChangeCase
{
    const char* name;
    std::function<void(MemoView&)> change;
};

class ViewChanges : public MemoViewTest, public testing::WithParamInterface<ViewChangeCase>
{
};

TEST_P(ViewChanges, RewrapTheKeptLines)
{
    const std::vector<std::string> lines{"short", noSpaces(3000)};
    apply(lines);
    // Reading the rows here is part of the scenario: it makes the display wrap its lines at the
    // old size and font, so the later comparison would reveal rows kept from before the change.
    ASSERT_EQ(toStd(m_memo.visibleRows()), toStd(expectedTail(m_memo, lines)));
    GetParam().change(m_memo);
    EXPECT_EQ(toStd(m_memo.visibleRows()), toStd(expectedTail(m_memo, lines)));
}

// Width and font alter where the lines break, while height alters how many rows are in view. A
// taller view must also bring back rows of the long line that were above the old one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewChanges,
    testing::Values(ViewChangeCase{"narrower", [](MemoView& m) { m.setFixedSize(200, 86); }},
                    ViewChangeCase{"wider", [](MemoView& m) { m.setFixedSize(500, 86); }},
                    ViewChangeCase{"taller", [](MemoView& m) { m.setFixedSize(375, 160); }},
                    ViewChangeCase{"shorter", [](MemoView& m) { m.setFixedSize(375, 40); }},
                    ViewChangeCase{"larger_font",
                                   [](MemoView& m) {
                                       QFont font = m.font();
                                       font.setPixelSize(15);
                                       m.setFont(font);
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A shown display that notes when each paint starts, on the real clock, and what it drew.
class PaintTimes : public MemoView
{
public:
    explicit PaintTimes(RepaintPacer::Clocks clocks) : MemoView(nullptr, std::move(clocks)) {}
    std::vector<qint64> startsNs;
    std::vector<QStringList> drawn;
    QElapsedTimer clock;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        startsNs.push_back(clock.nsecsElapsed());
        drawn.push_back(visibleRows());
        MemoView::paintEvent(event);
    }
};

// Runs the event loop until `done`, or for at most 10 s.
bool runEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    QTimer look; // wakes the wait for events to look at the time
    look.start(10);
    while (!done() && t.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// A line on a display that has not painted for a frame is painted at the next turn of the event
// loop, with no timer in between; a burst right after it waits for one paint, a frame (the offscreen
// screen's 60 Hz) after the last. The pacing's clock moves only when the test moves it, and no paint
// costs it processor time, so the pace is one frame.
TEST(MemoRepaint, ALoneLineIsPaintedAtOnceAndABurstOncePerFrame)
{
    std::int64_t nowNs = 0;
    PaintTimes memo({[&nowNs] { return nowNs; }, [] { return std::int64_t{0}; }});
    memo.clock.start();
    memo.setFixedSize(375, 86);
    memo.show();
    // The first paints of a window just shown.
    ASSERT_TRUE(runEventsUntil([&] { return !memo.startsNs.empty(); }));
    QCoreApplication::sendPostedEvents();
    const std::size_t shown = memo.startsNs.size();
    memo.addLine("first");
    ASSERT_TRUE(runEventsUntil([&] { return memo.startsNs.size() > shown; }));
    nowNs += 20'000'000; // longer than a frame at 60 Hz, shorter than the display's older pace of repaints

    const std::size_t before = memo.startsNs.size();
    memo.addLine("lone");
    QCoreApplication::processEvents();
    ASSERT_EQ(memo.startsNs.size(), before + 1) << "painted without waiting";

    for (int i = 0; i < 100; ++i)
        memo.addLine("burst " + std::to_string(i));
    ASSERT_TRUE(runEventsUntil([&] { return memo.startsNs.size() > before + 1; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(memo.startsNs.size(), before + 2) << "one paint for the whole burst";
    EXPECT_EQ(memo.drawn.back().at(4), "burst 99");
    EXPECT_GE(memo.startsNs[before + 1] - memo.startsNs[before], 1'000'000'000 / 60);
    EXPECT_EQ(memo.visibleRows().at(4), "burst 99");
}

} // namespace
