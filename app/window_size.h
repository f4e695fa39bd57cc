// SPDX-License-Identifier: MIT
// The main window's size in logical pixels (device pixels at 96 dpi); the bench's bare window
// takes it from here, without the rest of the window.
#pragma once

inline constexpr int kWindowWidth = 375;
inline constexpr int kWindowHeight = 86;
