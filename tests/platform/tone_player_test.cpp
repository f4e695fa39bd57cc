// SPDX-License-Identifier: MIT
// Tests of TonePlayer with a sound device that the test holds shut or lets go.
#include "platform/tone_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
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
        return [s = m_shared, held = std::make_shared<Held>(m_shared)](std::uint32_t hz, std::uint32_t ms) {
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
    // True once every copy of sound() is gone: whoever played on the device has let go of it.
    bool waitReleased()
    {
        return waitFor([&] { return m_shared->held == 0; });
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
        std::size_t held = 0; // sound() functions not yet destroyed
    };

    // Goes with the copies of one sound() function, and counts it out when the last of them goes.
    struct Held
    {
        explicit Held(std::shared_ptr<Shared> shared) : s(std::move(shared))
        {
            std::lock_guard lock(s->mutex);
            ++s->held;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held()
        {
            std::lock_guard lock(s->mutex);
            --s->held;
            s->changed.notify_all();
        }
        std::shared_ptr<Shared> s;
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

// The tests' tones name their sender and their place among its tones.
std::uint32_t toneOf(std::uint64_t sender, std::uint32_t seq)
{
    return static_cast<std::uint32_t>(sender) * 1000 + seq;
}
std::uint64_t senderOf(std::uint32_t hz)
{
    return hz / 1000;
}
constexpr std::uint32_t kMarkSeq = 999;

// Once `expected` tones have sounded, each of `senders` asks for one more: a sender's tones sound in
// the order asked, so when these have sounded, no tone of theirs asked for earlier still waits.
// Returns what sounded before them and after the first `skip`, the markers left out.
Frequencies soundedUntilDrained(TonePlayer& player, GatedDevice& device, std::size_t expected,
                                const std::vector<std::uint64_t>& senders, std::size_t skip)
{
    if (!device.waitPlayed(expected))
        return {};
    for (std::uint64_t sender : senders)
        player.play(sender, toneOf(sender, kMarkSeq), 50);
    if (!device.waitPlayed(expected + senders.size()))
        return {};
    Frequencies sounded;
    const Frequencies all = device.played();
    for (std::size_t i = skip; i < all.size(); ++i)
        if (all[i] % 1000 != kMarkSeq)
            sounded.push_back(all[i]);
    return sounded;
}

TEST(TonePlayer, TonesSoundOneAfterAnotherInTheOrderAsked)
{
    GatedDevice device;
    TonePlayer player({}, device.sound());
    const Frequencies asked{440, 880, 0, 65535, 1320};
    for (std::uint32_t hz : asked)
        player.play(7, hz, 50);
    ASSERT_TRUE(device.waitPlayed(asked.size()));
    EXPECT_EQ(device.played(), asked);
    EXPECT_EQ(device.durations(), std::vector<std::uint32_t>(asked.size(), 50));
}

TEST(TonePlayer, AskingNeverWaitsAndAFullQueueDropsWithOneLinePerBurst)
{
    constexpr std::size_t capacity = 4;
    GatedDevice device;
    device.setOpen(false);
    TonePlayer player({capacity, 1000}, device.sound());
    player.play(1, 100, 50);
    ASSERT_TRUE(device.waitBegun(1)); // sounding, stuck in the device

    // Queued up to the capacity, the rest of the burst dropped; asking returns all the same.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(returns([&] {
        for (std::uint32_t hz = 200; hz < 200 + capacity + 50; ++hz)
            player.play(1, hz, 50);
    })) << "asking waited for the shut device";
    const std::string firstBurst = testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesIn(firstBurst), 1u) << firstBurst;

    device.setOpen(true);
    ASSERT_TRUE(device.waitPlayed(1 + capacity));
    EXPECT_EQ(device.played(), (Frequencies{100, 200, 201, 202, 203}));

    // The queue ran empty: the next burst that overflows says so again.
    device.setOpen(false);
    player.play(1, 300, 50);
    ASSERT_TRUE(device.waitBegun(1 + capacity + 1));
    testing::internal::CaptureStderr();
    for (std::uint32_t hz = 400; hz < 400 + capacity + 3; ++hz)
        player.play(1, hz, 50);
    EXPECT_EQ(linesIn(testing::internal::GetCapturedStderr()), 1u);
    device.setOpen(true);
    ASSERT_TRUE(device.waitPlayed(1 + capacity + 1 + capacity));
    EXPECT_EQ(device.played().back(), 400 + capacity - 1);
}

TEST(TonePlayer, SendersTakeTurnsSoAFloodDelaysAnotherSendersToneByOneTurn)
{
    GatedDevice device;
    device.setOpen(false);
    TonePlayer player({}, device.sound());
    player.play(1, toneOf(1, 0), 50);
    ASSERT_TRUE(device.waitBegun(1));
    for (std::uint32_t seq = 1; seq <= 20; ++seq)
        player.play(1, toneOf(1, seq), 50);
    for (std::uint32_t seq = 0; seq < 20; ++seq)
        player.play(2, toneOf(2, seq), 50);
    player.play(3, toneOf(3, 0), 50);
    device.setOpen(true);
    ASSERT_TRUE(device.waitPlayed(42));

    const Frequencies played = device.played();
    std::vector<std::uint64_t> order;
    for (std::size_t i = 1; i < played.size(); ++i)
        order.push_back(senderOf(played[i]));
    const auto quiet = std::find(order.begin(), order.end(), 3u);
    ASSERT_NE(quiet, order.end());
    EXPECT_LT(quiet - order.begin(), 3) << "the quiet sender waited more than one turn of each other";
    for (std::size_t i = 1; i < order.size(); ++i)
        ASSERT_NE(order[i], order[i - 1]) << "sender " << order[i] << " sounded twice in a row, at " << i;
    for (std::uint64_t sender : {1u, 2u}) { // each sender's own tones keep their order
        Frequencies own;
        std::copy_if(played.begin(), played.end(), std::back_inserter(own),
                     [&](std::uint32_t hz) { return senderOf(hz) == sender; });
        EXPECT_TRUE(std::is_sorted(own.begin(), own.end())) << "sender " << sender;
    }
}

struct BoundsCase
{
    const char* name;
    TonePlayer::Bounds bounds;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> asks; // sender, tones, in this order
    std::map<std::uint64_t, std::uint32_t> kept;               // sender, its first tones that sound
    std::size_t dropLines;
};

void PrintTo(const BoundsCase& c, std::ostream* out)
{
    *out << c.name;
}

class TonePlayerBounds : public testing::TestWithParam<BoundsCase>
{
};

// With the device stuck in a tone of sender 9, the senders ask; then the device goes on.
TEST_P(TonePlayerBounds, KeepEachSendersFirstTonesAndSayEachDropOnce)
{
    const BoundsCase& c = GetParam();
    GatedDevice device;
    device.setOpen(false);
    TonePlayer player(c.bounds, device.sound());
    player.play(9, toneOf(9, 0), 50);
    ASSERT_TRUE(device.waitBegun(1));
    testing::internal::CaptureStderr();
    std::map<std::uint64_t, std::uint32_t> asked;
    for (const auto& [sender, tones] : c.asks)
        for (std::uint32_t i = 0; i < tones; ++i, ++asked[sender])
            player.play(sender, toneOf(sender, asked[sender]), 50);
    const std::string said = testing::internal::GetCapturedStderr();
    device.setOpen(true);

    std::size_t keptTotal = 0;
    Frequencies expected;
    for (const auto& [sender, tones] : c.kept) {
        keptTotal += tones;
        for (std::uint32_t seq = 0; seq < tones; ++seq)
            expected.push_back(toneOf(sender, seq));
    }
    std::vector<std::uint64_t> senders; // those that lost tones, which a fault might have kept after all
    for (const auto& [sender, tones] : asked)
        if (c.kept.count(sender) == 0 || c.kept.at(sender) < tones)
            senders.push_back(sender);
    Frequencies sounded = soundedUntilDrained(player, device, 1 + keptTotal, senders, 1);
    std::sort(sounded.begin(), sounded.end());
    EXPECT_EQ(sounded, expected);
    EXPECT_EQ(linesIn(said), c.dropLines) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Floods, TonePlayerBounds,
    testing::Values(BoundsCase{"eachFloodIsCutAtItsOwnBoundAndAQuietSenderIsKept",
                               {4, 1000},
                               {{1, 50}, {2, 50}, {3, 1}},
                               {{1, 4}, {2, 4}, {3, 1}},
                               2},
                    BoundsCase{"aFullPlayerMakesRoomFromTheSenderWithTheMost",
                               {10, 6},
                               {{1, 10}, {2, 2}, {3, 1}},
                               {{1, 3}, {2, 2}, {3, 1}},
                               1},
                    BoundsCase{
                        "twoFloodsShareAFullPlayerEvenly", {10, 8}, {{1, 20}, {2, 20}}, {{1, 4}, {2, 4}}, 2},
                    BoundsCase{"sendersBeyondTheTotalAreTurnedAwayWithOneLine",
                               {3, 4},
                               {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}},
                               {{1, 1}, {2, 1}, {3, 1}, {4, 1}},
                               1}),
    [](const testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

TEST(TonePlayer, TheEndDoesNotWaitForAStuckDeviceAndDropsTonesNotBegun)
{
    GatedDevice device;
    device.setOpen(false);
    auto player = std::make_unique<TonePlayer>(TonePlayer::Bounds{}, device.sound());
    player->play(1, 440, 50);
    ASSERT_TRUE(device.waitBegun(1));
    player->play(1, 880, 50);
    player->play(2, 1320, 50);

    EXPECT_TRUE(returns([&] { player.reset(); })) << "the end waited for the shut device";

    device.setOpen(true);
    ASSERT_TRUE(device.waitPlayed(1));
    // The thread lets go of the device as it ends: a queued tone that wrongly sounds after the end
    // has sounded by then.
    ASSERT_TRUE(device.waitReleased());
    EXPECT_EQ(device.played(), Frequencies{440});
}

} // namespace
