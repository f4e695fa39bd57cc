// SPDX-License-Identifier: MIT
// Beeper: short sine tones on the ALSA PCM named "default".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

class Beeper
{
public:
    // Rate of the samples handed to the device; the PCM resamples when it needs another one.
    static constexpr std::uint32_t sampleRate = 48000;

    // After the device fails to open, it is tried again only once reopenDelay has passed, so that
    // tones without a device cost no more than their duration; after it fails mid-tone, the next
    // tone opens it afresh.
    explicit Beeper(std::chrono::milliseconds reopenDelay = std::chrono::seconds(5));
    ~Beeper();
    Beeper(const Beeper&) = delete;
    Beeper& operator=(const Beeper&) = delete;

    // Sounds a tone of frequencyHz for durationMs and returns once it has sounded, never earlier than
    // durationMs after the call. A frequency of 0 or of sampleRate / 2 and above gives silence of that
    // length; without a usable sound device the call only waits. Never throws.
    void beep(std::uint32_t frequencyHz, std::uint32_t durationMs) noexcept;

private:
    struct Device;

    Device* device();

    std::int64_t m_reopenDelayNs;
    std::unique_ptr<Device> m_device;
    // CLOCK_MONOTONIC nanoseconds of the last failure to open or play; 0 while the device works.
    std::int64_t m_lastOpenFailureNs = 0;
    bool m_playFailing = false; // the last tone failed mid-way and was told of
};
