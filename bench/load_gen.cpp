// SPDX-License-Identifier: MIT
// Load generator: drives a receiver over TCP and reads its log to time and check what it did.
//
//   qzr-loadgen throughput --port P --log FILE --lines N --bytes L --connections C [--eol crlf|lf]
//                          [--check lines|bytes] [--pid PID] [--ramp B]
//   qzr-loadgen latency    --port P --log FILE --samples K --bytes L [--warmup W] [--gap-us G] [--eol
//   crlf|lf] qzr-loadgen idle       --port P --log FILE --pid PID --connections C --seconds S [--eol crlf|lf]
//
// Throughput first opens the connections B at a time (4 by default), each sending its first line, and waits
// for those lines in the log before the next B, so connecting is over before the clock starts (and stays
// within socat's listen backlog of 5). Then the clock starts and every connection sends the rest at once.
// L counts a line's text without its LF. Each prints one JSON object on stdout; exit status 1 when the log
// does not hold what was sent.
#include "bench/bench_util.h"
#include "bench/line_pattern.h"
#include "bench/log_watch.h"
#include "bench/proc_stats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <poll.h>
#include <signal.h>
#include <span>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace bench;

namespace {

constexpr std::int64_t kStallNs = 20'000'000'000; // no progress for this long: the run failed
constexpr std::int64_t kPollStepNs = 200'000;     // throughput: look at the log's size this often
constexpr std::size_t kWriteSlice = 256 * 1024;   // the most one send() offers

class Options
{
public:
    Options(int argc, char** argv)
    {
        for (int i = 2; i < argc; i += 2) {
            const std::string key = argv[i];
            if (key.rfind("--", 0) != 0 || i + 1 >= argc)
                fail("expected --name value, got " + key);
            m_values[key.substr(2)] = argv[i + 1];
        }
    }
    std::string text(const std::string& key, const std::string& fallback = {}) const
    {
        const auto it = m_values.find(key);
        if (it != m_values.end())
            return it->second;
        if (fallback.empty())
            fail("missing --" + key);
        return fallback;
    }
    std::uint64_t number(const std::string& key, const std::string& fallback = {}) const
    {
        return parseNumber(text(key, fallback), key.c_str());
    }

private:
    std::map<std::string, std::string> m_values;
};

struct Sender
{
    int fd = -1;
    std::string data;
    std::size_t sent = 0;
};

class Epoll
{
public:
    Epoll() : m_fd(::epoll_create1(EPOLL_CLOEXEC))
    {
        if (m_fd < 0)
            failErrno("epoll_create1");
    }
    ~Epoll() { ::close(m_fd); }
    Epoll(const Epoll&) = delete;
    Epoll& operator=(const Epoll&) = delete;

    void add(int fd, std::uint32_t events, std::uint32_t tag)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.u32 = tag;
        if (::epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &ev) != 0)
            failErrno("epoll_ctl");
    }
    void remove(int fd) { ::epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr); }
    // The ready tags; empty after `timeoutMs` without any.
    const std::vector<epoll_event>& wait(int timeoutMs)
    {
        m_ready.resize(512);
        int n;
        do
            n = ::epoll_wait(m_fd, m_ready.data(), static_cast<int>(m_ready.size()), timeoutMs);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            failErrno("epoll_wait");
        m_ready.resize(static_cast<std::size_t>(n));
        return m_ready;
    }

private:
    int m_fd;
    std::vector<epoll_event> m_ready;
};

// Opens a connection for every sender, all handshakes at once; they stay open.
void connectAll(std::uint16_t port, std::span<Sender> senders)
{
    Epoll ep;
    for (std::size_t i = 0; i < senders.size(); ++i) {
        senders[i].fd = startConnect(port);
        if (senders[i].fd < 0)
            fail("port " + std::to_string(port) + " refused a connection");
        ep.add(senders[i].fd, EPOLLOUT, static_cast<std::uint32_t>(i));
    }
    for (std::size_t done = 0; done < senders.size();) {
        const auto& ready = ep.wait(static_cast<int>(kStallNs / 1'000'000));
        if (ready.empty())
            fail("connecting stalled after " + std::to_string(done) + " connections");
        for (const epoll_event& ev : ready) {
            const int fd = senders[ev.data.u32].fd;
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                errno = err;
                failErrno("connection " + std::to_string(ev.data.u32));
            }
            ep.remove(fd);
            ++done;
        }
    }
}

void closeAll(std::vector<Sender>& senders)
{
    for (Sender& s : senders)
        if (s.fd >= 0)
            ::close(std::exchange(s.fd, -1));
}

// Offers every sender's remaining bytes as fast as the receiver takes them.
void sendAll(std::vector<Sender>& senders)
{
    Epoll ep;
    std::size_t unfinished = 0;
    for (std::size_t i = 0; i < senders.size(); ++i) {
        if (senders[i].sent < senders[i].data.size()) {
            ep.add(senders[i].fd, EPOLLOUT, static_cast<std::uint32_t>(i));
            ++unfinished;
        }
    }
    while (unfinished > 0) {
        const auto& ready = ep.wait(static_cast<int>(kStallNs / 1'000'000));
        if (ready.empty())
            fail("the receiver took nothing for " + std::to_string(kStallNs / 1'000'000'000) + " s");
        for (const epoll_event& ev : ready) {
            Sender& s = senders[ev.data.u32];
            const std::size_t n = std::min(kWriteSlice, s.data.size() - s.sent);
            const ssize_t w = ::send(s.fd, s.data.data() + s.sent, n, MSG_NOSIGNAL);
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                failErrno("send");
            if (w > 0)
                s.sent += static_cast<std::size_t>(w);
            if (s.sent == s.data.size()) {
                ep.remove(s.fd);
                --unfinished;
            }
        }
    }
}

std::string eolOf(const Options& o)
{
    const std::string eol = o.text("eol", "crlf");
    if (eol == "crlf")
        return "\r\n";
    if (eol == "lf")
        return "\n";
    fail("--eol is crlf or lf");
}

std::size_t lineBytes(const Options& o)
{
    const std::size_t len = o.number("bytes", "40");
    if (len < kMinLineBytes)
        fail("--bytes must be at least " + std::to_string(kMinLineBytes));
    return len;
}

std::string jsonText(const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
        out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// Opens the connections `ramp` at a time; each sends its first line, which must reach the log (so the
// connection was accepted and read) before the next ones connect. Returns the log's size afterwards.
std::uint64_t openConnections(std::uint16_t port, std::vector<Sender>& senders, std::size_t ramp,
                              const LogWatch& log, std::size_t lineOnWire, std::size_t lineInLog)
{
    std::uint64_t target = log.size();
    for (std::size_t at = 0; at < senders.size(); at += ramp) {
        const std::span<Sender> batch(senders.data() + at, std::min(ramp, senders.size() - at));
        connectAll(port, batch);
        for (Sender& s : batch) {
            bench::sendAll(s.fd, s.data.substr(0, lineOnWire));
            s.sent = lineOnWire;
        }
        target += batch.size() * lineInLog;
        if (!log.waitWoken(target, kStallNs))
            fail("the first lines of connections " + std::to_string(at) + " to " +
                 std::to_string(at + batch.size() - 1) + " never reached the log");
    }
    return target;
}

int runThroughput(const Options& o)

{
    const auto port = static_cast<std::uint16_t>(o.number("port"));
    const std::uint64_t total = o.number("lines");
    const auto connections = static_cast<std::uint32_t>(o.number("connections", "1"));
    const std::size_t len = lineBytes(o);
    const std::string eol = eolOf(o);
    const bool checkLines = o.text("check", "lines") == "lines";
    const auto pid = static_cast<pid_t>(o.number("pid", "0"));
    const std::size_t ramp = o.number("ramp", "4");
    if (ramp == 0)
        fail("--ramp must be at least 1");
    if (connections == 0 || connections > 99999 || total < connections)
        fail("need 1 to 99999 connections and at least one line each");

    std::vector<Sender> senders(connections);
    for (std::uint32_t c = 0; c < connections; ++c) {
        const std::uint64_t n = linesOf(c, connections, total);
        senders[c].data.reserve(n * (len + 1));
        for (std::uint64_t seq = 0; seq < n; ++seq)
            appendLine(senders[c].data, c, seq, len);
    }
    LogWatch log(o.text("log"));
    const std::uint64_t before = log.size();
    const std::uint64_t expected = total * (len + eol.size());

    const std::int64_t t0 = nowNs();
    openConnections(port, senders, ramp, log, len + 1, len + eol.size());
    log.stopWaking();
    const std::int64_t t1 = nowNs();
    sendAll(senders);
    const std::int64_t t2 = nowNs();
    const bool complete = log.waitPolling(before + expected, kPollStepNs, kStallNs);
    const std::int64_t t3 = nowNs();
    const ProcMemory mem = pid > 0 ? readMemory(pid) : ProcMemory{};
    closeAll(senders);

    const std::string bytes = log.readFrom(before);
    std::string fault;
    if (!complete || bytes.size() != expected)
        fault = "the log grew by " + std::to_string(bytes.size()) + " bytes, " + std::to_string(expected) +
                " expected";
    else if (checkLines)
        fault = checkLog(bytes, connections, total, len, eol);
    // The clock runs from the moment every connection is open and has delivered its first line.
    const std::uint64_t timedLines = total - connections;
    const double seconds = static_cast<double>(t3 - t1) / 1e9;
    std::printf("{\"mode\":\"throughput\",\"connections\":%u,\"lines\":%llu,\"bytes\":%zu,\"connect_s\":%.4f,"
                "\"send_s\":%.4f,\"seconds\":%.4f,\"lines_per_s\":%.1f,\"checked\":%s,\"rss_kib\":%llu,"
                "\"peak_kib\":%llu,\"ok\":%s,\"fault\":%s}\n",
                connections, static_cast<unsigned long long>(total), len, static_cast<double>(t1 - t0) / 1e9,
                static_cast<double>(t2 - t1) / 1e9, seconds, static_cast<double>(timedLines) / seconds,
                checkLines ? "\"lines\"" : "\"bytes\"", static_cast<unsigned long long>(mem.rssKiB),
                static_cast<unsigned long long>(mem.peakKiB), fault.empty() ? "true" : "false",
                jsonText(fault).c_str());
    return fault.empty() ? 0 : 1;
}

double percentile(const std::vector<double>& sorted, double p)
{
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

int runLatency(const Options& o)
{
    const auto port = static_cast<std::uint16_t>(o.number("port"));
    const std::uint64_t samples = o.number("samples", "2000");
    const std::uint64_t warmup = o.number("warmup", "50");
    // A pause after each line lets the receiver finish what the line started (a repaint) before the next.
    const auto gapNs = static_cast<std::int64_t>(o.number("gap-us", "0")) * 1000;
    const std::size_t len = lineBytes(o);
    const std::string eol = eolOf(o);
    if (samples == 0)
        fail("--samples must be at least 1");

    std::vector<Sender> one(1);
    connectAll(port, one);
    LogWatch log(o.text("log"));
    const std::uint64_t before = log.size();
    std::vector<double> micros;
    std::string line;
    std::string fault;
    for (std::uint64_t seq = 0; seq < warmup + samples && fault.empty(); ++seq) {
        line.clear();
        appendLine(line, 0, seq, len);
        const std::uint64_t target = before + (seq + 1) * (len + eol.size());
        const std::int64_t t0 = nowNs();
        bench::sendAll(one[0].fd, line);
        if (!log.waitWoken(target, kStallNs))
            fault = "line " + std::to_string(seq) + " never reached the log";
        const std::int64_t t1 = nowNs();
        if (seq >= warmup)
            micros.push_back(static_cast<double>(t1 - t0) / 1e3);
        if (gapNs > 0)
            sleepNs(gapNs);
    }
    closeAll(one);
    if (fault.empty())
        fault = checkLog(log.readFrom(before), 1, warmup + samples, len, eol);
    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (double m : micros)
        sum += m;
    std::printf(
        "{\"mode\":\"latency\",\"samples\":%zu,\"gap_us\":%lld,\"bytes\":%zu,\"p50_us\":%.1f,\"p99_us\":%.1f,"
        "\"max_us\":%.1f,\"mean_us\":%.1f,\"ok\":%s,\"fault\":%s}\n",
        micros.size(), static_cast<long long>(gapNs / 1000), len,
        micros.empty() ? 0.0 : percentile(micros, 0.50), micros.empty() ? 0.0 : percentile(micros, 0.99),
        micros.empty() ? 0.0 : micros.back(), micros.empty() ? 0.0 : sum / static_cast<double>(micros.size()),
        fault.empty() ? "true" : "false", jsonText(fault).c_str());
    return fault.empty() ? 0 : 1;
}

int runIdle(const Options& o)
{
    const auto port = static_cast<std::uint16_t>(o.number("port"));
    const auto pid = static_cast<pid_t>(o.number("pid"));
    const std::uint64_t seconds = o.number("seconds", "10");
    const std::size_t len = lineBytes(o);
    std::vector<Sender> idle(o.number("connections", "100"));
    for (std::uint32_t c = 0; c < idle.size(); ++c)
        appendLine(idle[c].data, c, 0, len);
    LogWatch log(o.text("log"));
    openConnections(port, idle, 4, log, len + 1, len + eolOf(o).size());
    sleepNs(1'000'000'000); // the accepts and the first lines are not idleness
    const ProcCpu c0 = readCpu(pid);
    const std::int64_t t0 = nowNs();
    sleepNs(static_cast<std::int64_t>(seconds) * 1'000'000'000);
    const ProcCpu c1 = readCpu(pid);
    const double wall = static_cast<double>(nowNs() - t0) / 1e9;
    const bool alive = ::kill(pid, 0) == 0;
    closeAll(idle);
    std::printf("{\"mode\":\"idle\",\"connections\":%zu,\"seconds\":%.2f,\"cpu_s\":%.3f,\"cpu_percent\":%.3f,"
                "\"wakeups_per_s\":%.1f,\"ok\":%s,\"fault\":%s}\n",
                idle.size(), wall, c1.cpuSeconds - c0.cpuSeconds,
                (c1.cpuSeconds - c0.cpuSeconds) / wall * 100,
                static_cast<double>(c1.contextSwitches - c0.contextSwitches) / wall, alive ? "true" : "false",
                alive ? "\"\"" : "\"the receiver ended\"");
    return alive ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        fail("usage: qzr-loadgen throughput|latency|idle --name value ...");
    raiseOpenFileLimit();
    const Options options(argc, argv);
    const std::string mode = argv[1];
    if (mode == "throughput")
        return runThroughput(options);
    if (mode == "latency")
        return runLatency(options);
    if (mode == "idle")
        return runIdle(options);
    fail("unknown mode " + mode);
}
