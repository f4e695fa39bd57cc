// SPDX-License-Identifier: MIT
// TonePlayer: tones sound one after another on a thread of their own, so asking never waits; senders
// take turns, so one sender's flood neither drops nor delays for long another sender's tone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

// How many tones may wait. Outside TonePlayer so that its defaults can be a default argument there.
struct ToneBounds
{
    // About five seconds of 50 ms tones from any one sender.
    std::size_t perSender = 100;
    // All senders together; also the most senders that can have a tone waiting, which bounds the
    // memory whatever the number of connections.
    std::size_t total = 1000;
};

class TonePlayer
{
public:
    // Sounds one tone and returns once it has sounded.
    using Sound = std::function<void(std::uint32_t frequencyHz, std::uint32_t durationMs)>;

    using Bounds = ToneBounds;
    // How long the end of the run waits for a tone that is sounding; a sound device that blocks is
    // left behind, the process ends without it.
    static constexpr std::chrono::milliseconds kEndWait{100};

    // Without `sound`, tones go to the Beeper (the ALSA PCM "default").
    explicit TonePlayer(Bounds bounds = {}, Sound sound = {});
    // Tones not yet begun are dropped; the one sounding is waited for at most kEndWait.
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // Queues the tone behind those `sender` already asked for and returns at once. Senders with
    // tones waiting are served in turns, one tone each. The tone is dropped when its sender has
    // `perSender` waiting, or when `total` are waiting and no sender has at least two more than this
    // one; otherwise the newest tone of the sender with the most gives way. A sender's first drop
    // since its queue last ran empty says so on standard error, and so does the first sender turned
    // away without any waiting. Never throws.
    void play(std::uint64_t sender, std::uint32_t frequencyHz, std::uint32_t durationMs) noexcept;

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
