// SPDX-License-Identifier: MIT
// The one line said when an event of the window (a paint, a timer, a key) is dropped for want of
// memory; senders' bytes are never among what it drops.
#pragma once

inline constexpr char kEventDroppedNotice[] = "QZR Signal Receiver: out of memory; an event was dropped\n";
