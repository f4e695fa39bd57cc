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
    // The display was cleared: the lines waiting now are still handed over, in order, but what
    // says one of them is to be forgotten once it has been said (see forget()).
    void cleared();
    // The text to announce now, if one is due; the time it takes counts from `nowMs`.
    std::optional<QString> take(std::int64_t nowMs);
    // True once when the text last handed over came from a cleared display and the time it takes
    // to say is over by `nowMs`: nothing of it may be kept after that.
    bool forget(std::int64_t nowMs);
    // When take() or forget() will next have something, or nothing when neither will.
    std::optional<std::int64_t> nextDue() const;

private:
    std::deque<QString> m_waiting;
    std::size_t m_ofCleared = 0; // the first waiting lines that a clear removed from the display
    std::int64_t m_skipped = 0;
    std::int64_t m_busyUntil = 0; // when the last announcement is expected to be over
    std::optional<std::int64_t> m_forgetAt;
};
