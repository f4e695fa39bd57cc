// SPDX-License-Identifier: MIT
#include "app/accessibility/speech_pacer.h"

#include <algorithm>

// Queues lines and releases each once the previous one's estimated speaking time has passed. The
// caller passes the clock in, asks take() first, then forget(), and comes back at nextDue(). Lines
// dropped under load survive only as a count, spoken before the next line.
QString SpeechPacer::skippedNotice(std::int64_t skipped)
{
    return QStringLiteral("Pominięte wiersze: %1.").arg(skipped);
}

void SpeechPacer::lineAdded(const QString& line)
{
    m_waiting.push_back(line);
    // Once behind, only the newest line is worth waiting for.
    if (m_waiting.size() > kMaxWaiting || (m_skipped > 0 && m_waiting.size() > 1)) {
        // A fourth waiting line leaves itself alone in the queue with 3 skipped; a fifth before
        // the next take() makes that 4.
        m_skipped += static_cast<std::int64_t>(m_waiting.size()) - 1;
        m_waiting.erase(m_waiting.begin(), m_waiting.end() - 1);
    }
    // The newest line came after any clear, so it is never counted among the cleared ones.
    m_ofCleared = std::min(m_ofCleared, m_waiting.size() - 1);
}

void SpeechPacer::cleared()
{
    m_ofCleared = m_waiting.size();
    m_forgetAt.reset();
}

std::optional<QString> SpeechPacer::take(std::int64_t nowMs)
{
    if (m_waiting.empty() || nowMs < m_busyUntil)
        return std::nullopt;
    QString text = std::move(m_waiting.front());
    m_waiting.pop_front();
    const bool ofCleared = m_ofCleared > 0;
    if (ofCleared)
        --m_ofCleared;
    if (m_skipped > 0) {
        text = skippedNotice(m_skipped) + QLatin1Char(' ') + text;
        m_skipped = 0;
    }
    const auto length = static_cast<std::int64_t>(text.size());
    // Ten characters take 1700 ms; from 200 on, the cap of 15000 holds.
    m_busyUntil = nowMs + std::min(kMaxMsPerMessage, kMsPerMessage + kMsPerCharacter * length);
    m_forgetAt = ofCleared ? std::optional(m_busyUntil) : std::nullopt;
    return text;
}

bool SpeechPacer::forget(std::int64_t nowMs)
{
    if (!m_forgetAt || nowMs < *m_forgetAt)
        return false;
    m_forgetAt.reset();
    return true;
}

std::optional<std::int64_t> SpeechPacer::nextDue() const
{
    // A text to forget is forgotten when the time it takes to say is over, when the next is due.
    if (m_waiting.empty() && !m_forgetAt)
        return std::nullopt;
    return m_busyUntil;
}
