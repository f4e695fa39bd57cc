// SPDX-License-Identifier: MIT
// Tests of Beeper against a real ALSA PCM whose samples go to a raw file.
#include "platform/beeper.h"
#include "tests/support/env_override.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double rate = Beeper::sampleRate;

// Samples a call of `durationMs` must produce; one millisecond either way is tolerated.
constexpr std::size_t framesFor(std::uint32_t durationMs)
{
    return std::size_t{Beeper::sampleRate} * durationMs / 1000;
}
constexpr double frameTolerance = rate / 1000;

// Upper bound of a call's wall time: the machine is shared, so the margin is wide.
constexpr double slackMs = 100;

double timedBeepMs(Beeper& beeper, std::uint32_t frequencyHz, std::uint32_t durationMs)
{
    const auto start = Clock::now();
    beeper.beep(frequencyHz, durationMs);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Frequency from the first and last rising zero crossings, interpolated between samples so that a
// 50 ms tone is measured well within 1%. 0 when there are fewer than two crossings.
double measuredFrequency(std::span<const std::int16_t> samples)
{
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double before = samples[i - 1];
        const double after = samples[i];
        if (before < 0 && after >= 0) {
            const double at = static_cast<double>(i - 1) + -before / (after - before);
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

int peak(std::span<const std::int16_t> samples)
{
    int result = 0;
    for (const std::int16_t s : samples)
        result = std::max(result, std::abs(int{s}));
    return result;
}

// Each test gets its own folder and ALSA configuration. ALSA reloads its configuration when
// ALSA_CONFIG_PATH names other files, so every configuration is a new file.
class BeeperTest : public ::testing::Test
{
protected:
    // Makes `definition` the PCM "default"; an empty definition leaves "default" undefined.
    void useDefaultPcm(const std::string& definition)
    {
        const std::string config = m_temp.file("alsa-" + std::to_string(++m_configs) + ".conf");
        std::ofstream(config) << (definition.empty() ? "" : "pcm.!default " + definition + "\n");
        m_alsaConfig.set("ALSA_CONFIG_PATH", config);
    }

    // A PCM without a clock that stores every sample it is given, as raw S16_LE mono.
    void useRecordingPcm()
    {
        useDefaultPcm("{ type file file \"" + m_output.string() +
                      "\" format \"raw\" slave { pcm { type null } } }");
    }

    std::vector<std::int16_t> recorded() const
    {
        std::ifstream in(m_output, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        std::vector<std::int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto lo = static_cast<unsigned char>(bytes[2 * i]);
            const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
        }
        return samples;
    }

    TempFolder m_temp;
    EnvOverride m_alsaConfig{"ALSA_CONFIG_PATH", std::nullopt};
    fs::path m_output{m_temp.file("out.raw")};
    int m_configs = 0;
};

struct ToneCase
{
    const char* name;
    std::uint32_t frequencyHz;
    std::uint32_t durationMs;
    bool audible;
};

class BeeperToneTest : public BeeperTest, public ::testing::WithParamInterface<ToneCase>
{
};

TEST_P(BeeperToneTest, soundsItsToneForItsDuration)
{
    const ToneCase& c = GetParam();
    useRecordingPcm();
    Beeper beeper;

    const double wallMs = timedBeepMs(beeper, c.frequencyHz, c.durationMs);

    EXPECT_GE(wallMs, c.durationMs);
    EXPECT_LT(wallMs, c.durationMs + slackMs);
    // Read while the beeper is still open: the call returns only once its samples are delivered.
    const std::vector<std::int16_t> samples = recorded();
    EXPECT_NEAR(static_cast<double>(samples.size()), framesFor(c.durationMs), frameTolerance);
    if (c.audible) {
        EXPECT_NEAR(measuredFrequency(samples), c.frequencyHz, 0.02 * c.frequencyHz);
        const int loudest = peak(samples);
        EXPECT_GT(loudest, 8000) << "tone too quiet to hear";
        // Starting or stopping at full swing would click: the outer 0.2 ms stay well below the peak.
        const std::span<const std::int16_t> all(samples);
        const std::size_t edge = std::min<std::size_t>(10, all.size());
        EXPECT_LT(peak(all.first(edge)), loudest / 4);
        EXPECT_LT(peak(all.last(edge)), loudest / 4);
    } else {
        EXPECT_EQ(peak(samples), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tones, BeeperToneTest,
    ::testing::Values(ToneCase{"a440", 440, 50, true}, ToneCase{"low100", 100, 50, true},
                      ToneCase{"high20000", 20000, 50, true}, ToneCase{"long440", 440, 200, true},
                      ToneCase{"zeroIsSilent", 0, 50, false}, ToneCase{"halfRateIsSilent", 24000, 50, false},
                      ToneCase{"above30000IsSilent", 30000, 50, false},
                      ToneCase{"top65535IsSilent", 65535, 50, false}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

TEST_F(BeeperTest, consecutiveTonesFollowEachOther)
{
    useRecordingPcm();
    Beeper beeper;

    const double firstMs = timedBeepMs(beeper, 440, 50);
    const double secondMs = timedBeepMs(beeper, 880, 50);

    EXPECT_GE(firstMs, 50);
    EXPECT_GE(secondMs, 50);
    const std::vector<std::int16_t> samples = recorded();
    ASSERT_NEAR(static_cast<double>(samples.size()), 2 * framesFor(50), 2 * frameTolerance);
    const std::span<const std::int16_t> all(samples);
    EXPECT_NEAR(measuredFrequency(all.first(framesFor(50))), 440, 0.02 * 440);
    EXPECT_NEAR(measuredFrequency(all.subspan(framesFor(50))), 880, 0.02 * 880);
}

// Keeping the PCM open keeps a tone close to its own duration; reopening per call would show here.
TEST_F(BeeperTest, twentyTonesTakeAboutTheirDurationEach)
{
    useRecordingPcm();
    Beeper beeper;
    constexpr int count = 20;

    double totalMs = 0;
    double worstMs = 0;
    for (int i = 0; i < count; ++i) {
        const double ms = timedBeepMs(beeper, 440, 50);
        EXPECT_GE(ms, 50) << "tone " << i;
        totalMs += ms;
        worstMs = std::max(worstMs, ms);
    }

    RecordProperty("meanMs", std::to_string(totalMs / count));
    RecordProperty("worstMs", std::to_string(worstMs));
    // The mean, not the worst: one tone may wait for the shared machine, a reopen per call slows all.
    EXPECT_LT(totalMs / count, 80);
    EXPECT_NEAR(static_cast<double>(recorded().size()), count * framesFor(50), count * frameTolerance);
}

struct UnusableCase
{
    const char* name;
    const char* definition;
};

class BeeperUnusableTest : public BeeperTest, public ::testing::WithParamInterface<UnusableCase>
{
};

TEST_P(BeeperUnusableTest, onlyWaitsTheDuration)
{
    useDefaultPcm(GetParam().definition);
    Beeper beeper;

    for (int i = 0; i < 3; ++i) {
        const double ms = timedBeepMs(beeper, 440, 50);
        EXPECT_GE(ms, 50) << "tone " << i;
        EXPECT_LT(ms, 50 + slackMs) << "tone " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, BeeperUnusableTest,
                         ::testing::Values(UnusableCase{"missingCard", "{ type hw card 31 }"},
                                           UnusableCase{"undefinedDefault", ""}),
                         [](const ::testing::TestParamInfo<UnusableCase>& info) {
                             return std::string(info.param.name);
                         });

// A device that appears after a failed open is taken up at the first tone after the reopen delay,
// not before: a missing device must not be probed on every tone. The failed tone itself lasts its
// 50 ms on the beeper's clock, so a delay of at most that has passed when the next tone begins, and
// a delay of an hour has not.
TEST_F(BeeperTest, retriesOpeningOnlyAfterTheReopenDelay)
{
    using namespace std::chrono_literals;
    useDefaultPcm("{ type hw card 31 }");
    Beeper waiting(1h);
    waiting.beep(440, 50);
    Beeper retrying(50ms);
    retrying.beep(440, 50);

    useRecordingPcm();
    waiting.beep(440, 50);
    EXPECT_FALSE(fs::exists(m_output)) << "device reopened before the delay";

    retrying.beep(440, 50);
    const std::vector<std::int16_t> samples = recorded();
    EXPECT_NEAR(static_cast<double>(samples.size()), framesFor(50), frameTolerance);
    EXPECT_NEAR(measuredFrequency(samples), 440, 0.02 * 440);
}

} // namespace
