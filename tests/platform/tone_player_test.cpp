// SPDX-License-Identifier: MIT
// Tests of TonePlayer with a sound device that the test holds shut or lets go.
#include "platform/tone_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Frequencies = std::vector<std::uint32_t>;

// A sound device whose tones end only while its gate is open. Shared with the player's thread,
// which may outlive the player.
class GatedDevice
{
public:
    TonePlayer::Sound sound()
    {
        return [s = m_shared](std::uint32_t hz, std::uint32_t ms) {
            std::unique_lock lock(s->mutex);
            ++s->begun;
            s->changed.notify_all();
            s->changed.wait(lock, [&] { return s->open; });
            s->played.push_back(hz);
            s->durations.push_back(ms);
            s->changed.notify_all();
        };
    }

    void setOpen(bool open)
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->open = open;
        m_shared->changed.notify_all();
    }

    // True once `count` tones have begun (or sounded), within a generous bound.
    bool waitBegun(std::size_t count)
    {
        return waitFor([&] { return m_shared->begun >= count; });
    }
    bool waitPlayed(std::size_t count)
    {
        return waitFor([&] { return m_shared->played.size() >= count; });
    }

    Frequencies played()
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->played;
    }
    std::vector<std::uint32_t> durations()
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->durations;
    }

private:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = true;
        std::size_t begun = 0;
        Frequencies played;
        std::vector<std::uint32_t> durations;
    };

    bool waitFor(const std::function<bool()>& done)
    {
        std::unique_lock lock(m_shared->mutex);
        return m_shared->changed.wait_for(lock, 10s, done);
    }

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// Runs `work` on a thread of its own; false when it has not returned within a bound far above any
// honest run (a call that waits for a shut device never returns at all).
bool returns(std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(10s) == std::future_status::ready;
}

std::size_t linesIn(const std::string& text)
{
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

TEST(TonePlayer, TonesSoundOneAfterAnotherInTheOrderAsked)
{
    GatedDevice device;
    TonePlayer player(TonePlayer::kDefaultCapacity, device.sound());
    const Frequencies asked{440, 880, 0, 65535, 1320};
    for (std::uint32_t hz : asked)
        player.play(hz, 50);
    ASSERT_TRUE(device.waitPlayed(asked.size()));
    EXPECT_EQ(device.played(), asked);
    EXPECT_EQ(device.durations(), std::vector<std::uint32_t>(asked.size(), 50));
}

TEST(TonePlayer, AskingNeverWaitsAndAFullQueueDropsWithOneLinePerBurst)
{
    constexpr std::size_t capacity = 4;
    GatedDevice device;
    device.setOpen(false);
    TonePlayer player(capacity, device.sound());
    player.play(100, 50);
    ASSERT_TRUE(device.waitBegun(1)); // sounding, stuck in the device

    // Queued up to the capacity, the rest of the burst dropped; asking returns all the same.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(returns([&] {
        for (std::uint32_t hz = 200; hz < 200 + capacity + 50; ++hz)
            player.play(hz, 50);
    })) << "asking waited for the shut device";
    const std::string firstBurst = testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesIn(firstBurst), 1u) << firstBurst;

    device.setOpen(true);
    ASSERT_TRUE(device.waitPlayed(1 + capacity));
    EXPECT_EQ(device.played(), (Frequencies{100, 200, 201, 202, 203}));

    // The queue ran empty: the next burst that overflows says so again.
    device.setOpen(false);
    player.play(300, 50);
    ASSERT_TRUE(device.waitBegun(1 + capacity + 1));
    testing::internal::CaptureStderr();
    for (std::uint32_t hz = 400; hz < 400 + capacity + 3; ++hz)
        player.play(hz, 50);
    EXPECT_EQ(linesIn(testing::internal::GetCapturedStderr()), 1u);
    device.setOpen(true);
    ASSERT_TRUE(device.waitPlayed(1 + capacity + 1 + capacity));
    EXPECT_EQ(device.played().back(), 400 + capacity - 1);
}

TEST(TonePlayer, TheEndDoesNotWaitForAStuckDeviceAndDropsTonesNotBegun)
{
    GatedDevice device;
    device.setOpen(false);
    auto player = std::make_unique<TonePlayer>(TonePlayer::kDefaultCapacity, device.sound());
    player->play(440, 50);
    ASSERT_TRUE(device.waitBegun(1));
    player->play(880, 50);
    player->play(1320, 50);

    EXPECT_TRUE(returns([&] { player.reset(); })) << "the end waited for the shut device";

    device.setOpen(true);
    ASSERT_TRUE(device.waitPlayed(1));
    std::this_thread::sleep_for(200ms); // room for a queued tone that wrongly sounds after the end
    EXPECT_EQ(device.played(), Frequencies{440});
}

} // namespace
