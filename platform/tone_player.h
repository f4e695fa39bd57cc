// SPDX-License-Identifier: MIT
// TonePlayer: tones sound one after another on a thread of their own, so asking never waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class TonePlayer
{
public:
    // Sounds one tone and returns once it has sounded.
    using Sound = std::function<void(std::uint32_t frequencyHz, std::uint32_t durationMs)>;

    // About five seconds of 50 ms tones.
    static constexpr std::size_t kDefaultCapacity = 100;
    // How long the end of the run waits for a tone that is sounding; a sound device that blocks is
    // left behind, the process ends without it.
    static constexpr std::chrono::milliseconds kEndWait{100};

    // Without `sound`, tones go to the Beeper (the ALSA PCM "default").
    explicit TonePlayer(std::size_t capacity = kDefaultCapacity, Sound sound = {});
    // Tones not yet begun are dropped; the one sounding is waited for at most kEndWait.
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // Queues the tone behind those already asked for and returns at once. With `capacity` tones
    // waiting, the tone is dropped; the first drop since the queue last ran empty says so on standard
    // error. Never throws.
    void play(std::uint32_t frequencyHz, std::uint32_t durationMs) noexcept;

    // True once a player has ended while its thread was still stuck in the sound device. The
    // process must then end without running exit handlers, which would tear down the sound library
    // under that thread.
    static bool leftBehind() noexcept;

private:
    struct State;
    static void run(std::shared_ptr<State> state);
    bool startThread();

    std::shared_ptr<State> m_state; // shared with the thread, which may outlive this object
    std::thread m_thread;           // started with the first tone
    bool m_started = false;
};
