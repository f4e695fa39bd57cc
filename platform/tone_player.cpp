// SPDX-License-Identifier: MIT
#include "platform/tone_player.h"

#include "platform/beeper.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include <csignal>
#include <pthread.h>

namespace {

struct Tone
{
    std::uint32_t frequencyHz;
    std::uint32_t durationMs;
};

std::atomic<bool> g_leftBehind{false};

// Signals go to the other threads: one that lands in the middle of a write to the sound device
// cuts it short, and ALSA's file plugin then aborts the process when it drains.
class SignalsBlocked
{
public:
    SignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &m_old);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t m_old;
};

} // namespace

struct TonePlayer::State
{
    std::size_t capacity;
    Sound sound;
    std::unique_ptr<Beeper> beeper; // when no sound was given

    std::mutex mutex;
    std::condition_variable wake;    // a tone queued, or the end
    std::condition_variable stopped; // the thread has finished
    std::deque<Tone> queue;
    bool ending = false;
    bool finished = false;
    bool dropping = false; // a drop was reported and the queue has not run empty since
};

TonePlayer::TonePlayer(std::size_t capacity, Sound sound) : m_state(std::make_shared<State>())
{
    m_state->capacity = capacity;
    if (!sound) {
        m_state->beeper = std::make_unique<Beeper>();
        sound = [beeper = m_state->beeper.get()](std::uint32_t hz, std::uint32_t ms) {
            beeper->beep(hz, ms);
        };
    }
    m_state->sound = std::move(sound);
}

TonePlayer::~TonePlayer()
{
    std::unique_lock lock(m_state->mutex);
    m_state->ending = true;
    m_state->queue.clear();
    m_state->wake.notify_one();
    if (!m_thread.joinable())
        return;
    const bool finished = m_state->stopped.wait_for(lock, kEndWait, [this] { return m_state->finished; });
    lock.unlock();
    if (finished)
        m_thread.join();
    else {
        m_thread.detach(); // stuck in the sound device: it keeps the state alive on its own
        g_leftBehind = true;
    }
}

bool TonePlayer::leftBehind() noexcept
{
    return g_leftBehind;
}

bool TonePlayer::startThread()
{
    try {
        const SignalsBlocked inheritedByTheThread;
        m_thread = std::thread(&TonePlayer::run, m_state);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "TonePlayer: cannot start the tone thread: %s; tones are dropped\n", e.what());
        return false;
    }
    return true;
}

void TonePlayer::play(std::uint32_t frequencyHz, std::uint32_t durationMs) noexcept
{
    if (!m_started) {
        m_started = true;
        if (!startThread())
            m_state->capacity = 0;
    }
    std::lock_guard lock(m_state->mutex);
    if (m_state->queue.size() >= m_state->capacity) {
        if (!std::exchange(m_state->dropping, true) && m_state->capacity > 0)
            std::fprintf(stderr,
                         "TonePlayer: %zu tones waiting; further tones are dropped until they have sounded\n",
                         m_state->capacity);
        return;
    }
    try {
        m_state->queue.push_back({frequencyHz, durationMs});
    } catch (const std::bad_alloc&) {
        return; // out of memory: the tone is dropped, like one beyond the capacity
    }
    m_state->wake.notify_one();
}

void TonePlayer::run(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->ending || !state->queue.empty(); });
        if (state->ending)
            break;
        const Tone tone = state->queue.front();
        state->queue.pop_front();
        // Nothing waits any more: the next overflow is a new burst. Decided here rather than after
        // the tone, where a tone asked for meanwhile would hide that the queue had run empty.
        if (state->queue.empty())
            state->dropping = false;
        lock.unlock();
        state->sound(tone.frequencyHz, tone.durationMs);
        lock.lock();
    }
    state->finished = true;
    state->stopped.notify_all();
}
