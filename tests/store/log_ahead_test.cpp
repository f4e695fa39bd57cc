// SPDX-License-Identifier: MIT
// Writing a chunk's log ahead, in one write, against writing it line by line: the same file, the same
// lines shown and the same failures raised, wherever the disk fills.
#include "signal/interpreter.h"
#include "store/log_file.h"
#include "tests/support/chunk_of.h"
#include "tests/support/fake_clock.h"
#include "tests/support/raised_code.h"
#include "tests/support/scripted_file_ops.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The interpreter's outside world with a real log; the display, speaker and box are written down.
class LoggingSink : public SignalSink
{
public:
    LoggingSink(LogFile& log, bool ahead) : m_log(log), m_ahead(ahead) {}
    std::vector<std::string> shown;

    void clearDisplay() override { shown.emplace_back("clear"); }
    void addLineToDisplay(std::string_view line) override { shown.push_back("show:" + std::string(line)); }
    void writeRecordHeader() override { m_log.writeRecordHeader(); }
    void writeTextLine(std::string_view line) override { m_log.writeTextLine(line); }
    void beep(std::uint16_t hz) override { shown.push_back("beep:" + std::to_string(hz)); }
    bool showInvalidData(std::string_view line) override
    {
        shown.push_back("box:" + std::string(line));
        return false;
    }
    std::size_t writeAhead(std::span<const LogEntry> entries) override
    {
        return m_ahead ? m_log.writeAhead(entries) : 0;
    }

private:
    LogFile& m_log;
    bool m_ahead;
};

// What a run leaves: the codes raised by each chunk and by the close, the lines shown, the file.
struct Outcome
{
    std::vector<int> codes;
    std::vector<std::string> shown;
    std::string file;
    std::vector<std::size_t> writes;
    bool operator==(const Outcome& o) const { return codes == o.codes && shown == o.shown && file == o.file; }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    out << "codes";
    for (int code : o.codes)
        out << ' ' << code;
    return out << "\nfile:\n" << o.file << "\nshown " << o.shown.size() << " calls";
}

// The chunks go in order; the fault (if any) is set before the first and lifted after it.
Outcome runRoad(bool ahead, const std::vector<std::string>& chunks, std::optional<off_t> sizeLimit = {},
                int failTruncate = 0)
{
    TempFolder dir;
    FakeClock clock({kMarch7At905});
    ScriptedFileOps ops;
    LogFile log(std::string(45, '='), clock, &ops);
    log.open(dir.path());
    LoggingSink sink(log, ahead);
    Outcome outcome;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i == 0) {
            ops.sizeLimit = sizeLimit;
            ops.failTruncate = failTruncate;
        }
        const Chunk chunk = chunkOf(chunks[i]);
        outcome.codes.push_back(raisedCode([&] { interpretChunk(chunk, sink); }));
        if (i == 0) {
            ops.sizeLimit.reset();
            ops.failTruncate = 0;
        }
    }
    outcome.codes.push_back(raisedCode([&] { log.close(); }));
    outcome.shown = sink.shown;
    outcome.file = readWholeFile(dir.file("Log.txt"));
    outcome.writes = ops.requests;
    return outcome;
}

const std::string kMixedChunk = "<start=1>\nfirst\n" + std::string(300, 'a') + "\n<dzwiek=440>\nsecond\n\n" +
                                "<start=1>\n<start=1>\nthird\n" + std::string(130, 'b') +
                                "\nfourth\n<start=1>\n";

TEST(LogAhead, AStreamOfLinesIsOneWriteAndTheSameFile)
{
    std::string stream;
    for (int i = 0; i < 200; ++i)
        stream += (i % 50 == 0 ? "<start=1>\n" : "") + std::string("order ") + std::to_string(i) + "\n";
    const Outcome byLine = runRoad(false, {stream});
    const Outcome ahead = runRoad(true, {stream});
    EXPECT_EQ(ahead, byLine);
    EXPECT_EQ(ahead.writes.size(), 1u);
    EXPECT_EQ(byLine.writes.size(), 200u);
}

TEST(LogAhead, MixedChunksGiveTheSameFileAndDisplay)
{
    const Outcome byLine = runRoad(false, {kMixedChunk, "after\n"});
    const Outcome ahead = runRoad(true, {kMixedChunk, "after\n"});
    EXPECT_EQ(ahead, byLine);
    EXPECT_LT(ahead.writes.size(), byLine.writes.size());
}

// Every size at which the disk can be full while the chunk is written, from none to all of it.
TEST(LogAhead, ADiskThatFillsAnywhereEndsAsItDoesLineByLine)
{
    const std::vector<std::string> chunks{kMixedChunk, "after\n"};
    const off_t whole = static_cast<off_t>(runRoad(false, chunks).file.size());
    for (off_t limit = 0; limit <= whole; ++limit) {
        const Outcome byLine = runRoad(false, chunks, limit);
        const Outcome ahead = runRoad(true, chunks, limit);
        ASSERT_EQ(ahead, byLine) << "disk full at " << limit << " bytes";
    }
}

// When what reached the file cannot be cut off again, the write counts as a failed flush: reported,
// and no part of a line is glued to the next.
TEST(LogAhead, AWriteThatCannotBeTakenBackIsReportedAndEndsItsPart)
{
    const std::vector<std::string> chunks{"one\ntwo\nthree\n", "after\n"};
    for (off_t limit = 1; limit < 15; ++limit) {
        const Outcome ahead = runRoad(true, chunks, limit, EIO);
        EXPECT_EQ(ahead.codes[0] + ahead.codes[1], 112) << "reported once, at " << limit << " bytes";
        const std::string full = "one\r\ntwo\r\nthree\r\n";
        const std::size_t kept = static_cast<std::size_t>(limit);
        EXPECT_EQ(ahead.file, full.substr(0, kept) + (full[kept - 1] == '\n' ? "" : "\r\n") + "after\r\n")
            << "disk full at " << limit << " bytes";
    }
}

TEST(LogAhead, ALogThatIsNoRegularFileTakesNothingAhead)
{
    TempFolder dir;
    ASSERT_EQ(::symlink("/dev/null", dir.file("Log.txt").c_str()), 0);
    FakeClock clock({kMarch7At905});
    LogFile log("", clock);
    log.open(dir.path());
    const LogEntry entries[] = {{LogEntry::Kind::Text, "a"}};
    EXPECT_EQ(log.writeAhead(entries), 0u);
}

} // namespace
