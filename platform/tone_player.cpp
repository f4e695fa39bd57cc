// SPDX-License-Identifier: MIT
#include "platform/tone_player.h"

#include "platform/beeper.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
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

// One sender's tones, kept only while some are waiting.
struct SenderQueue
{
    std::deque<Tone> tones;
    bool dropping = false; // a drop was reported and this queue has not run empty since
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
    Bounds bounds;
    Sound sound;
    std::unique_ptr<Beeper> beeper; // when no sound was given

    std::mutex mutex;
    std::condition_variable wake;    // a tone queued, or the end
    std::condition_variable stopped; // the thread has finished
    std::map<std::uint64_t, SenderQueue> waiting;
    std::size_t total = 0;         // tones in all of `waiting`
    std::uint64_t lastServed = 0;  // the turns go on with the next sender by id after this one
    std::size_t longestAtMost = 0; // no queue is longer; raised as tones come, lowered by a search
    bool ending = false;
    bool finished = false;
    bool droppingNewcomers = false; // a sender without a queue was turned away since all last ran empty

    // Under the mutex. Says once until every queue has run empty that senders are turned away.
    void noteNewcomerDropped()
    {
        if (std::exchange(droppingNewcomers, true))
            return;
        std::fprintf(stderr,
                     "TonePlayer: %zu tones waiting from %zu senders; tones of other senders are dropped "
                     "until these have sounded\n",
                     total, waiting.size());
    }

    // Under the mutex. Says once per burst that `sender`'s tones are being dropped.
    void noteDrop(std::uint64_t sender, SenderQueue& queue) const
    {
        if (std::exchange(queue.dropping, true))
            return;
        std::fprintf(stderr,
                     "TonePlayer: sender %llu has %zu tones waiting (all senders: %zu); further tones are "
                     "dropped until its tones have sounded\n",
                     static_cast<unsigned long long>(sender), queue.tones.size(), total);
    }

    // Under the mutex, with `total` at its bound: drops the newest tone of the sender with the most
    // waiting if it has more than one over `mine`, so the turn of taking room never swings back;
    // false when none has.
    bool makeRoom(std::size_t mine)
    {
        // Under a flood from many senders nearly every tone lands here: the bound spares the search.
        if (longestAtMost <= mine + 1)
            return false;
        auto longest = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
            if (longest == waiting.end() || it->second.tones.size() > longest->second.tones.size())
                longest = it;
        longestAtMost = longest == waiting.end() ? 0 : longest->second.tones.size();
        if (longestAtMost <= mine + 1)
            return false;
        longest->second.tones.pop_back();
        --total;
        noteDrop(longest->first, longest->second);
        if (longest->second.tones.empty())
            waiting.erase(longest);
        return true;
    }
};

TonePlayer::TonePlayer(Bounds bounds, Sound sound) : m_state(std::make_shared<State>())
{
    m_state->bounds = bounds;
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
    m_state->waiting.clear();
    m_state->total = 0;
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

void TonePlayer::play(std::uint64_t sender, std::uint32_t frequencyHz, std::uint32_t durationMs) noexcept
{
    if (!m_started) {
        m_started = true;
        if (!startThread())
            m_state->bounds = {0, 0};
    }
    State& state = *m_state;
    std::lock_guard lock(state.mutex);
    if (state.bounds.perSender == 0 || state.bounds.total == 0)
        return; // nothing can sound; said when the thread could not start
    const auto known = state.waiting.find(sender);
    const std::size_t mine = known == state.waiting.end() ? 0 : known->second.tones.size();
    if (mine >= state.bounds.perSender || (state.total >= state.bounds.total && !state.makeRoom(mine))) {
        if (known == state.waiting.end())
            state.noteNewcomerDropped();
        else
            state.noteDrop(sender, known->second);
        return;
    }
    auto queue = known;
    try {
        if (queue == state.waiting.end())
            queue = state.waiting.try_emplace(sender).first;
        queue->second.tones.push_back({frequencyHz, durationMs});
        state.longestAtMost = std::max(state.longestAtMost, queue->second.tones.size());
    } catch (const std::bad_alloc&) {
        // Out of memory: the tone is dropped, like one beyond the bounds; the thread must never find
        // an empty queue.
        if (queue != state.waiting.end() && queue->second.tones.empty())
            state.waiting.erase(queue);
        return;
    }
    ++state.total;
    state.wake.notify_one();
}

void TonePlayer::run(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->ending || state->total > 0; });
        if (state->ending)
            break;
        auto next = state->waiting.upper_bound(state->lastServed);
        if (next == state->waiting.end())
            next = state->waiting.begin();
        const Tone tone = next->second.tones.front();
        next->second.tones.pop_front();
        --state->total;
        state->lastServed = next->first;
        // Nothing of this sender waits any more: its next overflow is a new burst. Decided here rather
        // than after the tone, where a tone asked for meanwhile would hide that the queue had run empty.
        if (next->second.tones.empty())
            state->waiting.erase(next);
        if (state->total == 0)
            state->droppingNewcomers = false;
        lock.unlock();
        state->sound(tone.frequencyHz, tone.durationMs);
        lock.lock();
    }
    state->finished = true;
    state->stopped.notify_all();
}
