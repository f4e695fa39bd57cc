// SPDX-License-Identifier: MIT
// ALSA's library messages, kept off stderr: a PCM that fails to open makes the library print one
// line per step of its configuration (nine without a sound card), and the beeper already says in
// one line of its own that tones are silent and why.
#pragma once

// Replaces the library's error handler for the whole process; safe from any thread.
void silenceAlsaLibraryMessages();
