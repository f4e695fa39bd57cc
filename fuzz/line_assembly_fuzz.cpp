// SPDX-License-Identifier: MIT
// One connection's stream fed to LineAssembler in pieces of any size, with silences and reads nested
// inside invalid-data boxes; the lines and the interpreter's calls are checked against plain models.
#include "fuzz/int_text_reference.h"
#include "signal/interpreter.h"
#include "signal/line_assembler.h"
#include "signal/line_kind.h"
#include "store/in_out_error.h"
#include "tests/support/recording_sink.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Calls = std::vector<std::string>;

// A piece of the stream as one read delivers it, or a silence that ends the unfinished line.
struct Event
{
    bool silence = false;
    std::string bytes;
};

constexpr int kMaxNesting = 8;
// A text line starting with this byte makes the sink's log write fail.
constexpr char kFailingWrite = '\x7f';

bool isFailingWrite(std::string_view line)
{
    return !line.empty() && line.front() == kFailingWrite;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "line assembly: %s\n", what);
    std::abort();
}

// The stream comes from the front of the input, how it is cut from the back.
std::vector<Event> eventsOf(FuzzedDataProvider& in)
{
    std::vector<Event> events;
    while (in.remaining_bytes() > 0) {
        Event e;
        switch (in.ConsumeIntegral<std::uint8_t>() % 64) {
        case 0:
        case 1:
        case 2:
        case 3:
            e.silence = true;
            break;
        case 4: { // a run that ends near the bound on an unfinished line (rare: it is costly)
            const auto count =
                in.ConsumeIntegralInRange<std::size_t>(kMaxPendingLine - 256, kMaxPendingLine + 256);
            e.bytes.assign(count, in.ConsumeIntegral<char>());
            break;
        }
        default:
            e.bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 64));
        }
        events.push_back(std::move(e));
    }
    return events;
}

// A line longer than the bound comes out as pieces of the bound's size, the last one shorter or equal.
void addInPieces(Lines& lines, std::string_view line)
{
    do {
        lines.emplace_back(line.substr(0, kMaxPendingLine));
        line.remove_prefix(std::min(line.size(), kMaxPendingLine));
    } while (!line.empty());
}

// What the lines must be: a line ends at LF or at a silence, and is then cut into pieces. After a
// line ended by silence, an LF or CR LF that comes first is its late line end and adds nothing.
Lines modelLines(const std::vector<Event>& events)
{
    Lines lines;
    std::string pending;
    bool owed = false;
    for (const Event& e : events) {
        if (e.silence && owed && pending == "\r") {
            pending.clear();
        } else if (e.silence && !pending.empty()) {
            addInPieces(lines, std::exchange(pending, {}));
            owed = true;
        }
        std::string_view bytes = e.bytes;
        if (owed && !bytes.empty()) {
            const std::string ahead = pending + std::string(bytes.substr(0, 2));
            if (ahead == "\r")
                ; // a lone CR: its LF may still come
            else if (ahead.starts_with("\r\n") && pending == "\r")
                pending.clear(), bytes.remove_prefix(1), owed = false;
            else if (ahead.starts_with("\r\n"))
                bytes.remove_prefix(2), owed = false;
            else if (ahead.starts_with("\n"))
                bytes.remove_prefix(1), owed = false;
            else
                owed = false;
        }
        for (auto lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n')) {
            pending += bytes.substr(0, lf);
            addInPieces(lines, std::exchange(pending, {}));
            bytes.remove_prefix(lf + 1);
        }
        pending += bytes;
    }
    if (!pending.empty() && !(owed && pending == "\r")) // the sender closes
        addInPieces(lines, pending);
    return lines;
}

// Plays the events through one assembler the way the listener does: every read interprets its chunk
// at once, and an invalid-data box lets the next read of the same connection run inside it.
class Connection : private SignalSink
{
public:
    explicit Connection(std::vector<Event> events) : m_events(std::move(events)) {}

    void run()
    {
        while (readNext()) {
        }
        handle(m_assembler.takeTail()); // the sender closes
    }

    Lines emitted; // copied when each chunk was made
    // Kept with the order in which they were made (a nested read finishes first), and moved about
    // as the vector grows and is sorted.
    std::vector<std::pair<std::size_t, Chunk>> chunks;

private:
    bool readNext()
    {
        if (m_next == m_events.size())
            return false;
        const Event& e = m_events[m_next++];
        if (e.silence) {
            handle(m_assembler.takeTail());
        } else {
            m_assembler.beginReceive() += e.bytes;
            handle(m_assembler.finishReceive());
        }
        return true;
    }

    void handle(Chunk chunk)
    {
        const std::size_t made = m_made++;
        for (std::string_view line : chunk.lines)
            emitted.emplace_back(line);
        interpretChunk(chunk, *this);
        chunks.emplace_back(made, std::move(chunk));
    }

    bool showInvalidData(std::string_view) override
    {
        if (m_depth == kMaxNesting)
            return false;
        ++m_depth;
        readNext();
        --m_depth;
        return false;
    }
    void clearDisplay() override {}
    void addLineToDisplay(std::string_view) override {}
    void writeRecordHeader() override {}
    void writeTextLine(std::string_view) override {}
    void beep(std::uint16_t) override {}

    std::vector<Event> m_events;
    std::size_t m_next = 0;
    std::size_t m_made = 0;
    int m_depth = 0;
    LineAssembler m_assembler;
};

// The kind by the same ordered rules as the receiver's, found by a plain search of each tag.
LineKind modelKind(const std::string& line)
{
    for (const LineKindRule& rule : kLineKindRules) {
        if (line.find(rule.tag) != std::string::npos)
            return rule.kind;
    }
    return LineKind::Text;
}

// The calls the rules give for one line; false when its failed log write abandons the rest.
bool addModelCalls(const std::string& line, Calls& calls, bool failures)
{
    switch (modelKind(line)) {
    case LineKind::StartMarker:
        calls.insert(calls.end(), {"header", "clear"});
        return true;
    case LineKind::Tone: {
        const std::size_t eq = line.find('=');
        const std::size_t after = line.size() - eq - 1; // the last byte closes the tag
        const std::size_t valueLength = after > 0 ? after - 1 : 0;
        const auto n = reference::textToInt(std::string_view(line).substr(eq + 1, valueLength));
        calls.push_back(n ? "beep:" + std::to_string(static_cast<std::uint32_t>(*n) % 65536u)
                          : "box:" + line);
        return true;
    }
    case LineKind::Text:
        if (failures && isFailingWrite(line)) {
            calls.push_back("failed");
            return false;
        }
        calls.push_back("log:" + line);
        calls.push_back("show:" + line);
        return true;
    }
    return true;
}

// The calls the rules give for one chunk's lines.
Calls modelCalls(const Lines& lines, bool failures = true)
{
    Calls calls;
    for (const std::string& line : lines) {
        if (!addModelCalls(line, calls, failures))
            break;
    }
    return calls;
}

bool isLogCall(const std::string& call)
{
    return call == "header" || call.starts_with("log:");
}

// The log's calls and the others, each in their order: writing ahead moves the one against the
// other, never within.
std::pair<Calls, Calls> logAndRest(const Calls& calls)
{
    std::pair<Calls, Calls> parts;
    for (const std::string& call : calls)
        (isLogCall(call) ? parts.first : parts.second).push_back(call);
    return parts;
}

// A sink that writes the log ahead, taking a share of the entries offered that the lines decide
// (the input is used up by the stream): all, none or any number between.
class AheadSink : public RecordingSink
{
public:
    std::size_t writeAhead(std::span<const LogEntry> entries) override
    {
        std::size_t seed = ++m_offers;
        for (const LogEntry& entry : entries)
            seed = seed * 31 + entry.text.size();
        const std::size_t taken = seed % (entries.size() + 1);
        for (const LogEntry& entry : entries.first(taken))
            calls.push_back(entry.kind == LogEntry::Kind::Header ? "header"
                                                                 : "log:" + std::string(entry.text));
        return taken;
    }

private:
    std::size_t m_offers = 0;
};

// Without silences, where the reads end must not matter.
Lines wholeStreamLines(const std::vector<Event>& events)
{
    std::string stream;
    for (const Event& e : events)
        stream += e.bytes;
    std::vector<std::string_view> views;
    const std::string_view rest = cutLines(stream, views);
    Lines lines;
    for (std::string_view line : views)
        addInPieces(lines, line);
    if (!rest.empty())
        addInPieces(lines, rest);
    return lines;
}

void printDifference(const Lines& got, const Lines& expected)
{
    std::size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i])
        ++i;
    auto show = [](const Lines& lines, std::size_t at) {
        return at < lines.size()
                   ? "\"" + lines[at].substr(0, 80) + "\" (" + std::to_string(lines[at].size()) + " bytes)"
                   : std::string("nothing");
    };
    std::fprintf(stderr, "line %zu of %zu/%zu: got %s, expected %s\n", i, got.size(), expected.size(),
                 show(got, i).c_str(), show(expected, i).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::vector<Event> events = eventsOf(in);
    const Lines model = modelLines(events);

    Connection connection(events);
    connection.run();
    if (connection.emitted != model) {
        printDifference(connection.emitted, model);
        fail("lines differ from the model");
    }

    bool silences = false;
    for (const Event& e : events)
        silences = silences || e.silence;
    if (!silences && connection.emitted != wholeStreamLines(events))
        fail("pieces cut differently from the whole stream");

    std::sort(connection.chunks.begin(), connection.chunks.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Lines kept;
    for (const auto& [made, chunk] : connection.chunks) {
        const Lines lines(chunk.lines.begin(), chunk.lines.end());
        kept.insert(kept.end(), lines.begin(), lines.end());
        RecordingSink sink;
        sink.failWrite = isFailingWrite;
        try {
            interpretChunk(chunk, sink);
        } catch (const EInOutError&) {
            sink.calls.push_back("failed");
        }
        if (sink.calls != modelCalls(lines))
            fail("interpreter calls differ from the rules");
        AheadSink ahead;
        interpretChunk(chunk, ahead);
        if (logAndRest(ahead.calls) != logAndRest(modelCalls(lines, false)))
            fail("written ahead, the interpreter's calls differ from the rules");
    }
    if (kept != model)
        fail("a kept chunk's lines changed when it moved");
    return 0;
}
