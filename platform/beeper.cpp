// SPDX-License-Identifier: MIT
// Beeper: writes each tone to the PCM, drains it, then waits out whatever of the duration is left.
#include "platform/beeper.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <sys/statvfs.h>

namespace {

constexpr std::int64_t nsPerMs = 1'000'000;
constexpr unsigned bufferLatencyUs = 50'000;
constexpr std::uint32_t fadeFrames = Beeper::sampleRate / 500; // 2 ms against clicks at both ends
constexpr double amplitude = 0.5 * 32767.0;
constexpr std::size_t chunkFrames = 1024;

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void sleepUntil(std::int64_t deadlineNs)
{
    const timespec deadline{static_cast<time_t>(deadlineNs / 1'000'000'000),
                            static_cast<long>(deadlineNs % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

bool isAudible(std::uint32_t frequencyHz)
{
    return frequencyHz > 0 && frequencyHz < Beeper::sampleRate / 2;
}

// Fills out with frames [first, first + out.size()) of a tone of totalFrames frames. The phase comes
// from an exact integer product so that long tones do not drift.
void fillTone(std::span<std::int16_t> out, std::uint64_t first, std::uint64_t totalFrames,
              std::uint32_t frequencyHz)
{
    if (!isAudible(frequencyHz)) {
        std::fill(out.begin(), out.end(), std::int16_t{0});
        return;
    }
    const double fade = static_cast<double>(std::min<std::uint64_t>(fadeFrames, totalFrames / 2));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t n = first + i;
        const std::uint64_t phase = (n * frequencyHz) % Beeper::sampleRate;
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(phase) / Beeper::sampleRate;
        const double edge = static_cast<double>(std::min(n, totalFrames - 1 - n));
        const double envelope = fade > 0.0 ? std::min(1.0, edge / fade) : 1.0;
        out[i] = static_cast<std::int16_t>(std::lround(amplitude * envelope * std::sin(angle)));
    }
}

// Returns 0 or the negative ALSA error that could not be recovered from.
int writeAll(snd_pcm_t* pcm, std::span<const std::int16_t> frames)
{
    while (!frames.empty()) {
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm, frames.data(), frames.size());
        if (written < 0) {
            // Underrun, suspend or a signal: recover and write the rest; anything else ends the tone.
            if (const int rc = snd_pcm_recover(pcm, static_cast<int>(written), 1); rc < 0)
                return rc;
            continue;
        }
        frames = frames.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

// The file a PCM writes its samples to (the "file" plugin somewhere in its chain), or "".
std::string sampleFile(snd_pcm_t* pcm)
{
    snd_output_t* out = nullptr;
    if (snd_output_buffer_open(&out) < 0)
        return {};
    std::string path;
    if (snd_pcm_dump(pcm, out) == 0) {
        char* text = nullptr;
        const std::size_t length = snd_output_buffer_string(out, &text);
        const std::string_view dump(text, length);
        constexpr std::string_view tag = "File PCM (file=";
        if (const auto at = dump.find(tag); at != std::string_view::npos) {
            const auto from = at + tag.size();
            const auto end = dump.find(")\n", from);
            if (end != std::string_view::npos)
                path.assign(dump.substr(from, end - from));
        }
    }
    snd_output_close(out);
    return path;
}

// True when the filesystem holding `path` cannot take `bytes` more.
bool noRoomFor(const std::string& path, std::uint64_t bytes)
{
    struct statvfs fs = {};
    if (path.empty() || path.front() == '|' || ::statvfs(path.c_str(), &fs) != 0)
        return false;
    return std::uint64_t{fs.f_bavail} * fs.f_frsize < bytes;
}

} // namespace

struct Beeper::Device
{
    explicit Device(snd_pcm_t* pcm) : pcm(pcm), file(sampleFile(pcm)) {}
    // Nothing the device still holds is played or written on the way out: after a failure that
    // would only fail again, and ALSA's file plugin aborts the process when its file cannot take
    // those bytes. Freeing the setup first keeps the close from draining.
    ~Device()
    {
        snd_pcm_hw_free(pcm);
        snd_pcm_close(pcm);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Plays totalFrames frames of the tone and returns when the device has played them; 0 or the
    // negative ALSA error.
    int play(std::uint64_t totalFrames, std::uint32_t frequencyHz)
    {
        if (const int rc = snd_pcm_prepare(pcm); rc < 0)
            return rc;
        std::array<std::int16_t, chunkFrames> chunk{};
        for (std::uint64_t done = 0; done < totalFrames;) {
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunkFrames, totalFrames - done));
            const std::span<std::int16_t> frames(chunk.data(), count);
            fillTone(frames, done, totalFrames, frequencyHz);
            if (const int rc = writeAll(pcm, frames); rc < 0)
                return rc;
            done += count;
        }
        // The file plugin writes the tone out while draining, and reports a full disk only by
        // aborting: its filesystem is asked first.
        if (noRoomFor(file, totalFrames * sizeof(std::int16_t)))
            return -ENOSPC;
        int rc = 0;
        // A signal leaves the stream draining; waiting again finishes the tone.
        while ((rc = snd_pcm_drain(pcm)) == -EINTR) {
        }
        return rc;
    }

    snd_pcm_t* pcm;
    const std::string file;
};

Beeper::Beeper(std::chrono::milliseconds reopenDelay)
    : m_reopenDelayNs(std::chrono::nanoseconds(reopenDelay).count())
{
}

Beeper::~Beeper() = default;

Beeper::Device* Beeper::device()
{
    if (m_device)
        return m_device.get();
    const std::int64_t now = monotonicNs();
    if (m_lastOpenFailureNs != 0 && now - m_lastOpenFailureNs < m_reopenDelayNs)
        return nullptr;

    snd_pcm_t* pcm = nullptr;
    // Opened non-blocking so that a device held by another program fails at once instead of hanging
    // the GUI thread; the writes themselves block.
    int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc == 0)
        rc = snd_pcm_nonblock(pcm, 0);
    if (rc == 0)
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, sampleRate, 1,
                                bufferLatencyUs);
    if (rc == 0) {
        m_device.reset(new (std::nothrow) Device(pcm));
        if (!m_device)
            rc = -ENOMEM;
    }
    if (rc < 0) {
        if (pcm)
            snd_pcm_close(pcm);
        if (m_lastOpenFailureNs == 0)
            std::fprintf(stderr, "Beeper: cannot use PCM \"default\": %s; tones are silent until it opens\n",
                         snd_strerror(rc));
        m_lastOpenFailureNs = now;
        return nullptr;
    }
    m_lastOpenFailureNs = 0;
    return m_device.get();
}

void Beeper::beep(std::uint32_t frequencyHz, std::uint32_t durationMs) noexcept
{
    const std::int64_t start = monotonicNs();
    const std::uint64_t totalFrames = std::uint64_t{sampleRate} * durationMs / 1000;
    if (Device* dev = device()) {
        if (const int rc = dev->play(totalFrames, frequencyHz); rc < 0) {
            // Dropped, not drained; the next tone opens the device afresh. One line per run of
            // failing tones.
            if (!std::exchange(m_playFailing, true))
                std::fprintf(stderr, "Beeper: PCM \"default\" failed: %s; reopening it for the next tone\n",
                             snd_strerror(rc));
            m_device.reset();
        } else {
            m_playFailing = false;
        }
    }
    // Devices without a clock (null, file) drain at once; the caller still gets the full duration.
    sleepUntil(start + std::int64_t{durationMs} * nsPerMs);
}
