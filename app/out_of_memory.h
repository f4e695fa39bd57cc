// SPDX-License-Identifier: MIT
// What an event of the window (a paint, a timer, a key) dropped for want of memory costs; senders'
// bytes are never among what it drops.
#pragma once

#include "base/failure.h"

inline constexpr char kEventDropped[] = "an event was dropped";
