// SPDX-License-Identifier: MIT
// Flood generator: N connections send one kind of line as fast as the receiver takes them, while an
// innocent sender connects, sends one line and closes, every G ms; times each of its lines from its
// connect to the line in the log.
//
//   qzr-floodgen --port P --log FILE --kind start|text|tone|long|mixed --floods N [--seconds S]
//                [--gap-ms G] [--warmup-ms W] [--patience-s T]
//
// "mixed" gives the flooders the other four kinds in turn. The innocent sends S / G lines, and the
// flood goes on until each is in the log or was sent T seconds ago, when it counts as lost. Then the
// floods close and one more innocent line times how long the receiver takes to get through what they
// left. Prints one JSON object on stdout.
#include "bench/bench_util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

constexpr std::size_t kPayloadBytes = 64 * 1024; // whole lines, sent round and round
constexpr std::size_t kLongLineBytes = 60 * 1024;
constexpr std::int64_t kLogStepNs = 500'000; // how often the log is looked at for the innocent's line

std::map<std::string, std::string> parseOptions(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key.rfind("--", 0) != 0)
            fail("expected --name value, got " + key);
        values[key.substr(2)] = argv[i + 1];
    }
    return values;
}

std::string repeated(std::string_view line)
{
    std::string out;
    while (out.size() + line.size() <= kPayloadBytes)
        out += line;
    return out;
}

// What flooder `index` sends, over and over.
std::string payloadOf(const std::string& kind, std::size_t index)
{
    static const char* const kinds[] = {"start", "text", "tone", "long"};
    if (kind == "mixed")
        return payloadOf(kinds[index % 4], index);
    if (kind == "start")
        return repeated("<start=1>\n");
    if (kind == "text")
        return repeated("flood text line, forty bytes long ......\n");
    if (kind == "tone")
        return repeated("<dzwiek=440>\n");
    if (kind == "long")
        return std::string(kLongLineBytes, 'x') + "\n";
    fail("--kind is start, text, tone, long or mixed");
}

int connectNow(std::uint16_t port)
{
    const int fd = startConnect(port);
    if (fd < 0)
        fail("port " + std::to_string(port) + " refused a connection");
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, 30'000) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if ((p.revents & POLLOUT) == 0 || err != 0) {
        errno = err != 0 ? err : ETIMEDOUT;
        failErrno("connect");
    }
    return fd;
}

struct Flooder
{
    int fd = -1;
    std::string payload;
    std::size_t at = 0; // the next byte of the payload to send
    bool cutOff = false;
};

// Sends every flooder's payload round and round until `stop`; returns the bytes sent.
std::uint64_t flood(std::vector<Flooder>& flooders, const std::atomic<bool>& stop)
{
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0)
        failErrno("epoll_create1");
    for (std::size_t i = 0; i < flooders.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.u64 = i;
        if (::epoll_ctl(ep, EPOLL_CTL_ADD, flooders[i].fd, &ev) != 0)
            failErrno("epoll_ctl");
    }
    std::uint64_t sent = 0;
    std::vector<epoll_event> ready(flooders.size());
    while (!stop.load(std::memory_order_relaxed)) {
        const int n = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 50);
        for (int k = 0; k < n; ++k) {
            Flooder& f = flooders[ready[static_cast<std::size_t>(k)].data.u64];
            const ssize_t w = ::send(f.fd, f.payload.data() + f.at, f.payload.size() - f.at, MSG_NOSIGNAL);
            if (w > 0) {
                sent += static_cast<std::uint64_t>(w);
                f.at = (f.at + static_cast<std::size_t>(w)) % f.payload.size();
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                f.cutOff = true; // the receiver closed it: a defence, reported, not a failure
                ::epoll_ctl(ep, EPOLL_CTL_DEL, f.fd, nullptr);
            }
        }
    }
    ::close(ep);
    return sent;
}

constexpr std::string_view kInnocent = "innocent line ";
constexpr std::size_t kSeqDigits = 8;

// Reads the log as it grows and finds the innocent's lines in what was added since the last look.
class LogSearch
{
public:
    explicit LogSearch(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd < 0)
            failErrno("open " + path);
        m_at = sizeNow();
    }
    ~LogSearch() { ::close(m_fd); }
    LogSearch(const LogSearch&) = delete;
    LogSearch& operator=(const LogSearch&) = delete;

    // Calls `found(seq)` for each innocent line added to the log since the last call.
    template <class Found> void readNew(Found found)
    {
        // The flood's lines go by at hundreds of MB a second: one copy, and memmem, keep up with them.
        constexpr std::size_t keep = kInnocent.size() + kSeqDigits - 1;
        const std::uint64_t size = sizeNow();
        while (m_at < size) {
            const std::size_t kept = m_buffer.size();
            m_buffer.resize(kept + std::min<std::uint64_t>(size - m_at, 8 << 20));
            const ssize_t r =
                ::pread(m_fd, m_buffer.data() + kept, m_buffer.size() - kept, static_cast<off_t>(m_at));
            if (r <= 0)
                failErrno("pread");
            m_at += static_cast<std::uint64_t>(r);
            m_buffer.resize(kept + static_cast<std::size_t>(r));
            const char* at = m_buffer.data();
            const char* const end = m_buffer.data() + m_buffer.size();
            while (const void* hit =
                       ::memmem(at, static_cast<std::size_t>(end - at), kInnocent.data(), kInnocent.size())) {
                const char* digits = static_cast<const char*>(hit) + kInnocent.size();
                if (end - digits < static_cast<std::ptrdiff_t>(kSeqDigits))
                    break;
                found(std::stoull(std::string(digits, kSeqDigits)));
                at = digits + kSeqDigits;
            }
            // A line may straddle two reads: what could be the start of one is kept, never a whole one.
            m_buffer.erase(0, m_buffer.size() - std::min(m_buffer.size(), keep));
        }
    }

private:
    std::uint64_t sizeNow() const
    {
        struct stat st
        {
        };
        if (::fstat(m_fd, &st) != 0)
            failErrno("fstat");
        return static_cast<std::uint64_t>(st.st_size);
    }

    int m_fd;
    std::uint64_t m_at = 0;
    std::string m_buffer; // the bytes last read, after the few kept of the read before
};

std::string innocentText(std::uint64_t seq)
{
    char line[64];
    std::snprintf(line, sizeof line, "%.*s%0*llu while flooded\n", static_cast<int>(kInnocent.size()),
                  kInnocent.data(), static_cast<int>(kSeqDigits), static_cast<unsigned long long>(seq));
    return line;
}

// Connects, sends `line` and closes, as a sender with one line to say does.
void sendOnce(std::uint16_t port, const std::string& line)
{
    const int fd = connectNow(port);
    sendAll(fd, line);
    ::close(fd);
}

// The innocent's lines, sent on a clock of their own whatever became of the earlier ones, so a line
// held back cannot hide the lines that would have waited behind it.
class Innocent
{
public:
    Innocent(std::uint16_t port, std::size_t lines, std::int64_t gapNs)
        : m_sentAt(lines + 1), m_thread([this, port, gapNs] { run(port, gapNs); })
    {
    }
    ~Innocent()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    Innocent(const Innocent&) = delete;
    Innocent& operator=(const Innocent&) = delete;

    std::size_t lines() const { return m_sentAt.size() - 1; }
    // When line `seq` began to connect; 0 while it has not.
    std::int64_t sentAt(std::uint64_t seq) const { return m_sentAt[seq].load(std::memory_order_acquire); }
    // The line after the flood, numbered after the others.
    void sendLast(std::uint16_t port)
    {
        m_thread.join();
        m_sentAt.back().store(nowNs(), std::memory_order_release);
        sendOnce(port, innocentText(lines()));
    }

private:
    void run(std::uint16_t port, std::int64_t gapNs)
    {
        const std::int64_t start = nowNs();
        for (std::size_t seq = 0; seq < lines(); ++seq) {
            const std::int64_t due = start + static_cast<std::int64_t>(seq) * gapNs;
            if (due > nowNs())
                sleepNs(due - nowNs());
            m_sentAt[seq].store(nowNs(), std::memory_order_release);
            sendOnce(port, innocentText(seq));
        }
    }

    std::vector<std::atomic<std::int64_t>> m_sentAt;
    std::thread m_thread;
};

double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

} // namespace

int main(int argc, char** argv)
{
    raiseOpenFileLimit();
    const auto o = parseOptions(argc, argv);
    const auto get = [&](const std::string& key, const std::string& fallback) {
        const auto it = o.find(key);
        if (it != o.end())
            return it->second;
        if (fallback.empty())
            fail("missing --" + key);
        return fallback;
    };
    const auto port = static_cast<std::uint16_t>(parseNumber(get("port", ""), "port"));
    const std::string kind = get("kind", "");
    const std::uint64_t floods = parseNumber(get("floods", ""), "floods");
    const auto floodNs = static_cast<std::int64_t>(std::stod(get("seconds", "4")) * 1e9);
    const auto gapNs = static_cast<std::int64_t>(parseNumber(get("gap-ms", "50"), "gap-ms")) * 1'000'000;
    const auto warmupNs =
        static_cast<std::int64_t>(parseNumber(get("warmup-ms", "300"), "warmup-ms")) * 1'000'000;
    const auto patienceNs =
        static_cast<std::int64_t>(parseNumber(get("patience-s", "30"), "patience-s")) * 1'000'000'000;

    LogSearch log(get("log", ""));
    std::vector<Flooder> flooders(floods);
    for (std::size_t i = 0; i < flooders.size(); ++i) {
        flooders[i].payload = payloadOf(kind, i);
        flooders[i].fd = connectNow(port);
    }
    std::atomic<bool> stop{false};
    std::uint64_t floodBytes = 0;
    std::thread floodThread([&] { floodBytes = flood(flooders, stop); });
    sleepNs(warmupNs); // the receiver's buffers fill and it works at full load

    // The flood goes on until every innocent line is in the log or has been given up.
    const auto lines = static_cast<std::size_t>(std::max<std::int64_t>(1, floodNs / gapNs));
    std::vector<std::int64_t> arrived(lines + 1, 0);
    std::size_t pending = lines;
    const auto note = [&](std::uint64_t seq) {
        if (seq < arrived.size() && arrived[seq] == 0) {
            arrived[seq] = nowNs();
            pending -= seq < lines;
        }
    };
    Innocent innocent(port, lines, gapNs);
    for (;;) {
        log.readNew(note);
        const std::int64_t last = innocent.sentAt(lines - 1);
        if (pending == 0 || (last > 0 && nowNs() - last > patienceNs))
            break;
        sleepNs(kLogStepNs);
    }
    stop = true;
    floodThread.join();
    std::size_t cutOff = 0;
    for (Flooder& f : flooders) {
        cutOff += f.cutOff;
        ::close(f.fd);
    }
    // What the floods left in the sockets is still read: the next run must not start behind it.
    innocent.sendLast(port);
    const std::int64_t drainFrom = innocent.sentAt(lines);
    while (arrived[lines] == 0 && nowNs() - drainFrom < 10 * patienceNs) {
        log.readNew(note);
        sleepNs(kLogStepNs);
    }
    const std::int64_t settleNs = arrived[lines] == 0 ? -1 : arrived[lines] - drainFrom;

    std::vector<double> micros;
    for (std::size_t seq = 0; seq < lines; ++seq)
        if (arrived[seq] != 0)
            micros.push_back(static_cast<double>(arrived[seq] - innocent.sentAt(seq)) / 1e3);
    const std::size_t lost = lines - micros.size();
    std::sort(micros.begin(), micros.end());
    const bool ok = settleNs >= 0;
    std::printf(
        "{\"mode\":\"flood\",\"kind\":\"%s\",\"floods\":%llu,\"samples\":%zu,\"lost\":%zu,\"p50_us\":%.1f,"
        "\"p99_us\":%.1f,\"max_us\":%.1f,\"flood_mib\":%.1f,\"cut_off\":%zu,\"settle_s\":%.3f,\"ok\":%s,"
        "\"fault\":\"%s\"}\n",
        kind.c_str(), static_cast<unsigned long long>(floods), micros.size(), lost, percentile(micros, 0.50),
        percentile(micros, 0.99), micros.empty() ? 0.0 : micros.back(),
        static_cast<double>(floodBytes) / (1 << 20), cutOff, ok ? static_cast<double>(settleNs) / 1e9 : -1.0,
        ok ? "true" : "false", ok ? "" : "the line after the flood never reached the log");
    return ok ? 0 : 1;
}
