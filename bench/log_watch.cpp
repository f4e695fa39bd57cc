// SPDX-License-Identifier: MIT
#include "bench/log_watch.h"

#include "bench/bench_util.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

// Follows a growing log through one read-only descriptor, opened once and shared by the size
// checks and the reads. Both waits run the same growth loop and differ only in how they pause: one
// blocks in poll on the inotify descriptor, the other sleeps a fixed step. Woken waits must come
// before stopWaking, which drops the watch for good; polling and reading work before and after it.
LogWatch::LogWatch(const std::string& path) : m_path(path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        failErrno("open " + path);
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        failErrno("inotify_init1");
    m_watch = ::inotify_add_watch(m_inotify, path.c_str(), IN_MODIFY);
    if (m_watch < 0)
        failErrno("inotify_add_watch " + path);
}

void LogWatch::stopWaking()
{
    if (m_watch >= 0)
        ::inotify_rm_watch(m_inotify, m_watch);
    // Makes a second call do nothing and lets waitWoken refuse to run.
    m_watch = -1;
}

LogWatch::~LogWatch()
{
    ::close(m_inotify);
    ::close(m_fd);
}

std::uint64_t LogWatch::size() const
{
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0)
        failErrno("fstat " + m_path);
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// Pauses with `pause(grewAt)` until `size()` reaches `bytes`; false once it has not grown for `stallNs`.
template <typename Size, typename Pause>
bool waitForGrowth(std::uint64_t bytes, std::int64_t stallNs, Size size, Pause pause)
{
    std::uint64_t seen = size();
    std::int64_t grewAt = nowNs();
    while (seen < bytes) {
        pause(grewAt);
        const std::uint64_t now = size();
        if (now > seen) {
            seen = now;
            // Growth restarts the stall clock, so stallNs bounds each gap and not the whole wait.
            grewAt = nowNs();
        } else if (nowNs() - grewAt > stallNs) {
            return false;
        }
    }
    return true;
}

} // namespace

bool LogWatch::waitWoken(std::uint64_t bytes, std::int64_t stallNs) const
{
    if (m_watch < 0)
        fail("waiting for wake-ups after stopWaking");
    char events[4096];
    return waitForGrowth(
        bytes, stallNs, [this] { return size(); },
        [&](std::int64_t grewAt) {
            pollfd p{m_inotify, POLLIN, 0};
            // Stall time left, in whole milliseconds: 5,000,000 ns allowed with 3,200,000 gone
            // gives 1. The floor of 1 matters, as 0 would spin and a negative timeout would block
            // forever.
            const int waitMs =
                static_cast<int>(std::max<std::int64_t>(1, (grewAt + stallNs - nowNs()) / 1'000'000));
            const int rc = ::poll(&p, 1, waitMs);
            if (rc < 0 && errno != EINTR)
                failErrno("poll");
            // Drained before the size is read: a write after the read leaves a fresh event behind.
            while (::read(m_inotify, events, sizeof events) > 0) {
            }
        });
}

bool LogWatch::waitPolling(std::uint64_t bytes, std::int64_t stepNs, std::int64_t stallNs) const
{
    return waitForGrowth(
        bytes, stallNs, [this] { return size(); }, [stepNs](std::int64_t) { sleepNs(stepNs); });
}

std::string LogWatch::readFrom(std::uint64_t offset) const
{
    // The end is fixed here; bytes appended during the read are left for a later call.
    const std::uint64_t end = size();
    // An offset past the end gives an empty string; the unsigned subtraction would wrap.
    std::string bytes(end > offset ? end - offset : 0, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failErrno("pread " + m_path);
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

} // namespace bench
