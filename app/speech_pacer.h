// SPDX-License-Identifier: MIT
// What a screen reader is handed to speak as lines arrive, and when: a reader cuts off what it is
// saying for each new announcement, so lines are handed over one at a time, each after the time
// the one before needs to be spoken, and a burst that speech cannot follow is told in short.
#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

class SpeechPacer
{
public:
    // More lines than this waiting means speech has fallen behind: the waiting lines give way to
    // one notice of how many were left out, followed by the newest line.
    static constexpr std::size_t kMaxWaiting = 3;
    // A conservative guess at a screen reader's default pace: about 14 characters a second, and a
    // second for the role it names first ("notification") and the pause after; a faster voice only
    // waits a little longer between lines.
    static constexpr std::int64_t kMsPerMessage = 1000;
    static constexpr std::int64_t kMsPerCharacter = 70;
    // A line longer than this takes to speak is cut off by the next one rather than holding
    // every later line back.
    static constexpr std::int64_t kMaxMsPerMessage = 15000;

    // The notice that stands for `skipped` lines left out.
    static QString skippedNotice(std::int64_t skipped);

    void lineAdded(const QString& line);
    // The text to announce now, if one is due; the time it takes counts from `nowMs`.
    std::optional<QString> take(std::int64_t nowMs);
    // When take() will next have something, or nothing when no line waits.
    std::optional<std::int64_t> nextDue() const;

private:
    std::deque<QString> m_waiting;
    std::int64_t m_skipped = 0;
    std::int64_t m_busyUntil = 0; // when the last announcement is expected to be over
};
