// SPDX-License-Identifier: MIT
// Micro benchmarks of the receive path without sockets: cutting chunks into lines and classifying them.
#include "signal/interpreter.h"
#include "signal/line_assembler.h"
#include "signal/line_kind.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLineBytes = 40; // text without its LF
constexpr std::size_t kStreamBytes = 4 << 20;

// Text lines as senders write them, numbered so no two are alike.
std::string textLine(std::size_t n)
{
    char head[24];
    std::snprintf(head, sizeof head, "evt %08zu ", n);
    std::string line(head);
    while (line.size() < kLineBytes)
        line.push_back(static_cast<char>('a' + (n + line.size()) % 26));
    return line;
}

const std::string& stream()
{
    static const std::string bytes = [] {
        std::string s;
        for (std::size_t n = 0; s.size() + kLineBytes + 1 <= kStreamBytes; ++n)
            s.append(textLine(n)).push_back('\n');
        return s;
    }();
    return bytes;
}

void BM_CutLines(benchmark::State& state)
{
    const std::string& bytes = stream();
    std::vector<std::string_view> lines;
    lines.reserve(bytes.size() / kLineBytes);
    for (auto _ : state) {
        lines.clear();
        benchmark::DoNotOptimize(cutLines(bytes, lines));
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_CutLines);

// The whole per-read work of a connection: the unfinished line carried over, the read appended, the chunk
// cut. Reads of the given size split lines at arbitrary places, as the kernel does.
void BM_LineAssembler(benchmark::State& state)
{
    const std::string& bytes = stream();
    const auto readSize = static_cast<std::size_t>(state.range(0));
    LineAssembler assembler;
    std::size_t lines = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += readSize) {
            std::string& buf = assembler.beginReceive();
            buf.append(bytes, at, readSize);
            const Chunk chunk = assembler.finishReceive();
            lines += chunk.lines.size();
            benchmark::DoNotOptimize(chunk.lines.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_LineAssembler)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

struct KindRow
{
    const char* name;
    std::string (*make)(std::size_t n);
};
const std::array<KindRow, 3> kKindRows{{
    {"text", textLine},
    {"start", [](std::size_t) { return std::string("<start=1>"); }},
    {"tone", [](std::size_t n) { return "<dzwiek=" + std::to_string(400 + n % 1000) + ">"; }},
}};

void BM_ClassifyLine(benchmark::State& state)
{
    const KindRow& row = kKindRows[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(row.name);
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (std::size_t n = 0; n < 1024; ++n) {
        lines.push_back(row.make(n));
        bytes += lines.back().size();
    }
    for (auto _ : state)
        for (const std::string& line : lines)
            benchmark::DoNotOptimize(classifyLine(line));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ClassifyLine)->DenseRange(0, static_cast<int>(kKindRows.size()) - 1);

// Counts what the interpreter asks for; nothing is shown, logged or sounded.
class CountingSink : public SignalSink
{
public:
    std::size_t calls = 0;
    void clearDisplay() override { ++calls; }
    void addLineToDisplay(std::string_view line) override { calls += line.size() > 0; }
    void writeRecordHeader() override { ++calls; }
    void writeTextLine(std::string_view line) override { calls += line.size() > 0; }
    void beep(std::uint16_t) override { ++calls; }
    bool showInvalidData(std::string_view) override
    {
        ++calls;
        return false;
    }
};

// Cutting and interpreting a 64 KiB read of text lines: the receiver's CPU work per read apart from the
// display and the log's system calls.
void BM_InterpretChunk(benchmark::State& state)
{
    const std::string bytes = stream().substr(0, 64 << 10);
    LineAssembler assembler;
    CountingSink sink;
    for (auto _ : state) {
        assembler.beginReceive().append(bytes);
        const Chunk chunk = assembler.finishReceive();
        interpretChunk(chunk, sink);
    }
    benchmark::DoNotOptimize(sink.calls);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_InterpretChunk);

} // namespace
