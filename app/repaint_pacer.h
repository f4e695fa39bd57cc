// SPDX-License-Identifier: MIT
// When the display repaints: senders can write lines far faster than anyone reads them, and a
// repaint costs as much as hundreds of lines, so a burst is drawn at most once per frame of the
// screen (less often when a paint takes long), a line on an idle display at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

class RepaintPacer
{
public:
    // Nanoseconds on some fixed origin.
    using Now = std::function<std::int64_t()>;
    struct Clocks
    {
        Now steady; // when paints happen
        Now cpu;    // what a paint costs: this thread's processor time, whatever else the machine runs
    };
    // The steady clock and this thread's processor time.
    static Clocks systemClocks();

    // Under a flood, paints take at most about this share of the time: a paint that lays out a line
    // of tens of kilobytes takes longer than a frame, and painting it every frame would starve the log.
    static constexpr std::int64_t kPaintShare = 10;

    explicit RepaintPacer(Clocks clocks);

    // Something new is to be shown on a screen that refreshes every `frameNs()`: how long to wait
    // before the repaint (0: at once), or nothing when a repaint is already asked for (then the
    // screen is not asked: in a flood this comes for every line).
    std::optional<std::int64_t> repaintIn(const std::function<std::int64_t()>& frameNs);
    // Around every paint: a paint shows all there is, whatever asked for it.
    void paintStarted();
    void paintEnded();

private:
    Clocks m_clocks;
    std::optional<std::int64_t> m_lastPaintAt;
    std::int64_t m_paintCpuStart = 0;
    std::int64_t m_paintNs = 0; // the processor time of the last paint
    bool m_asked = false;       // until the next paint, new lines need no further request
};
