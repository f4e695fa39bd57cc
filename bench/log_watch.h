// SPDX-License-Identifier: MIT
// Watching a receiver's log grow: by inotify for latency, by cheap polling for throughput.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

class LogWatch
{
public:
    // The file must exist already (every receiver here creates or is given it before it listens).
    explicit LogWatch(const std::string& path);
    ~LogWatch();
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

    std::uint64_t size() const;

    // Waits until the file holds `bytes`, woken by each write to it. False after `stallNs` without growth.
    bool waitWoken(std::uint64_t bytes, std::int64_t stallNs) const;
    // Ends the wake-ups: each one costs the writer's write(2) an event, which a throughput run must not pay.
    void stopWaking();
    // Waits until the file holds `bytes`, looking every `stepNs` (costs the sender next to no CPU).
    // False after `stallNs` without growth.
    bool waitPolling(std::uint64_t bytes, std::int64_t stepNs, std::int64_t stallNs) const;

    // The file's bytes from `offset` to its end.
    std::string readFrom(std::uint64_t offset) const;

private:
    std::string m_path;
    int m_fd = -1;
    int m_inotify = -1;
    int m_watch = -1;
};

} // namespace bench
