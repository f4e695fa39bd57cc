// SPDX-License-Identifier: MIT
// Tests of a log whose writes wait (a FIFO nobody reads) when the end of the run is asked for.
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_file_ops.h"
#include "tests/support/temp_folder.h"

#include "store/log_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

volatile sig_atomic_t g_endAsked = 0;

bool endAsked()
{
    return g_endAsked != 0;
}

void askForTheEnd(int)
{
    g_endAsked = 1;
}

// Runs `body` in a child process and gives what it wrote to the descriptor it is handed, or nullopt
// when it did not end within 10 s (it is killed then). `ready` runs in the parent until it holds.
std::optional<std::string> inChild(const std::function<void(int out)>& body,
                                   const std::function<bool(pid_t)>& ready = nullptr)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (ready)
        while (!ready(child) && std::chrono::steady_clock::now() < deadline)
            ::poll(nullptr, 0, 5);
    std::string out;
    char chunk[512];
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fds[0], POLLIN, 0};
        if (::poll(&readable, 1, 20) == 1) {
            const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n <= 0) {
                ended = true;
                break;
            }
            out.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return ended ? std::optional(out) : std::nullopt;
}

// Whether the process sleeps in a write to a pipe.
bool blockedInPipeWrite(pid_t pid)
{
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    wchan >> where;
    return where.ends_with("pipe_write"); // anon_pipe_write on newer kernels
}

// Log.txt as a FIFO that a reader holds open and never reads, filled up to the last byte.
struct FullFifo
{
    FullFifo(const TempFolder& dir)
    {
        const std::string path = dir.file("Log.txt");
        if (::mkfifo(path.c_str(), 0644) != 0)
            return;
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        while (::write(filler, block.data(), 1) > 0) {
        }
        ::close(filler);
    }
    ~FullFifo() { ::close(reader); }
    int reader = -1;
};

std::string reportText(const std::string& path, const char* counts)
{
    return path + " could not take all of the log before the run ended (" + counts + ")";
}

// Puts the text of every report of the log on `out`.
void reportTo(LogFile& log, int out)
{
    log.setReportHandler([out](const EInOutError& report) {
        const std::string text = report.what();
        [[maybe_unused]] auto n = ::write(out, text.data(), text.size());
    });
}

// The end was asked for and the file takes nothing: neither the line nor the close waits, and the
// close reports what was not written.
TEST(LogEnd, FullFifoIsGivenUpOnAndCounted)
{
    TempFolder dir;
    FullFifo fifo(dir);
    ASSERT_GE(fifo.reader, 0);
    const auto out = inChild([&](int out) {
        FakeClock clock({kMarch7At905});
        LogFile log("", clock);
        log.setEndAsked(endAsked);
        reportTo(log, out);
        log.open(dir.path());
        g_endAsked = 1;
        log.writeTextLine(std::string(50, 'x'));
        log.writeRecordHeader(); // 2 + 30 bytes, waiting in the buffer for the close
        log.close();
    });
    ASSERT_TRUE(out) << "a write of the end waited for the FIFO";
    EXPECT_EQ(*out, reportText(dir.file("Log.txt"), "84 bytes in 3 lines not written"));
}

// A signal that asks for the end while a write waits for the FIFO ends the wait: the write is not
// made again, and what it held is counted with what followed.
TEST(LogEnd, SignalEndsAWriteThatWaits)
{
    TempFolder dir;
    FullFifo fifo(dir);
    ASSERT_GE(fifo.reader, 0);
    const auto out = inChild(
        [&](int out) {
            struct sigaction sa
            {
            };
            sa.sa_handler = askForTheEnd;
            ::sigaction(SIGUSR1, &sa, nullptr); // without SA_RESTART, as the session's end installs it
            FakeClock clock({kMarch7At905});
            LogFile log("", clock);
            log.setEndAsked(endAsked);
            reportTo(log, out);
            log.open(dir.path());
            log.writeTextLine(std::string(8000, 'y')); // blocks until the signal
            log.writeTextLine("after");
            log.close();
        },
        [](pid_t child) { return blockedInPipeWrite(child) && ::kill(child, SIGUSR1) == 0; });
    ASSERT_TRUE(out) << "the write was made again after the signal";
    EXPECT_EQ(*out, reportText(dir.file("Log.txt"), "8009 bytes in 2 lines not written"));
}

// Through the seam: every write interrupted, as a hung share would answer a signal.
TEST(LogEnd, InterruptedWriteToARegularFileIsNotMadeAgain)
{
    TempFolder dir;
    dir.write("Log.txt", "before\r\n");
    const auto out = inChild([&](int out) {
        FakeClock clock({kMarch7At905});
        ScriptedFileOps ops;
        LogFile log("", clock, &ops);
        log.setEndAsked(endAsked);
        reportTo(log, out);
        log.open(dir.path());
        g_endAsked = 1;
        ops.failWrites = EINTR;
        log.writeTextLine("abc");
        log.close();
    });
    ASSERT_TRUE(out) << "an interrupted write was made again after the end was asked for";
    EXPECT_EQ(*out, reportText(dir.file("Log.txt"), "5 bytes in 1 line not written"));
    EXPECT_EQ(readWholeFile(dir.file("Log.txt")), "before\r\n");
}

} // namespace
