// SPDX-License-Identifier: MIT
// Assistive technology's view of the display, in one room: it follows the display only through
// MemoObserver, and the display knows nothing of how it is read.
//
// While a screen reader listens, each new line is spoken through a notification (MemoAnnouncer,
// paced by SpeechPacer), and the changes of the display's text are told at most every kTextNewsMs,
// as one difference: a reader handles a few events a millisecond, and one per line in a burst
// would bury the notification under them (Orca drops events in such a flood).
#pragma once

#include <cstdint>
#include <functional>

class MemoView;
class QAbstractButton;

struct MemoAccessibilityOptions
{
    // Whether assistive technology listens; nothing is made or told until it does.
    std::function<bool()> listening;
    // Milliseconds on some fixed origin: what paces speech and the news of text changes.
    std::function<std::int64_t()> nowMs;
};

// Listening as Qt's bridge to AT-SPI says, on the steady clock.
MemoAccessibilityOptions systemAccessibility();

inline constexpr int kTextNewsMs = 250;

// Makes `display` readable by assistive technology for as long as it lives, and `button` (when
// given) labelled by it and described by its lines in view. Once per display, before the event
// loop runs (in the constructor that builds them): Qt's bridge to AT-SPI connects only then, so
// no reader has met the button before it is given its interface.
void attachMemoAccessibility(MemoView& display, QAbstractButton* button,
                             MemoAccessibilityOptions options = systemAccessibility());
