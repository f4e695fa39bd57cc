// SPDX-License-Identifier: MIT
// Micro benchmarks of the log's buffered writes on tmpfs, beside the bare write(2) per line they cost.
#include "store/clock.h"
#include "store/log_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kLine(40, 'x');

// A folder in memory-backed storage, removed with what the benchmark wrote into it.
class ShmFolder
{
public:
    ShmFolder()
    {
        char pattern[] = "/dev/shm/qzr-bench-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp in /dev/shm failed");
        m_path = pattern;
    }
    ~ShmFolder()
    {
        ::unlink((m_path + "/Log.txt").c_str());
        ::rmdir(m_path.c_str());
    }
    ShmFolder(const ShmFolder&) = delete;
    ShmFolder& operator=(const ShmFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

void BM_LogFileWriteTextLine(benchmark::State& state)
{
    ShmFolder folder;
    SystemClock clock;
    LogFile log(std::string(45, '='), clock);
    log.open(folder.path());
    for (auto _ : state)
        log.writeTextLine(kLine);
    log.close();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kLine.size() + 2)));
}
BENCHMARK(BM_LogFileWriteTextLine);

// A read's worth of lines written ahead: 256 lines a write(2). Items are lines.
void BM_LogFileWriteAhead(benchmark::State& state)
{
    ShmFolder folder;
    SystemClock clock;
    LogFile log(std::string(45, '='), clock);
    log.open(folder.path());
    std::vector<LogEntry> entries(256, LogEntry{LogEntry::Kind::Text, kLine});
    for (auto _ : state) {
        if (log.writeAhead(entries) != entries.size()) {
            state.SkipWithError("not all lines written ahead");
            break;
        }
    }
    log.close();
    const auto lines = static_cast<std::int64_t>(state.iterations() * entries.size());
    state.SetItemsProcessed(lines);
    state.SetBytesProcessed(lines * static_cast<std::int64_t>(kLine.size() + 2));
}
BENCHMARK(BM_LogFileWriteAhead);

// The floor of a log flushed line by line: one write(2) per line.
void BM_RawWritePerLine(benchmark::State& state)
{
    ShmFolder folder;
    const std::string path = folder.path() + "/Log.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    const std::string line = kLine + "\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_RawWritePerLine);

// A record header followed by its first text line: the header waits in the buffer and goes out with it.
void BM_LogFileRecord(benchmark::State& state)
{
    ShmFolder folder;
    SystemClock clock;
    LogFile log(std::string(45, '='), clock);
    log.open(folder.path());
    for (auto _ : state) {
        log.writeRecordHeader();
        log.writeTextLine(kLine);
    }
    log.close();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LogFileRecord);

} // namespace
