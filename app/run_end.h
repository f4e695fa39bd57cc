// SPDX-License-Identifier: MIT
// The end of a run, in one place: which way the process ends in which situation, and why.
#pragma once

#include <functional>

// A run ends one of two ways. The regular way is quitLoop(): the event loop returns to main, which
// tears everything down in order; the window's close takes it when no box is open (its "x", the
// window manager's close). Every other end is now(): standard streams flushed, then _exit, with no
// unwinding and no exit handlers. It is taken
// - once the log is closed for a close while a box blocks the window, and at the end of the
//   session (a signal, the display gone): open boxes may hold read handlers in the middle of their
//   chunks, and unwinding them would run the rest of those chunks against the closed log;
// - when Qt's X11 layer calls exit() because the display connection broke: the hook set by
//   onExit() ends the session first, so that the buffered lines reach the log, and it ends by now();
// - when a tone thread is stuck in the sound device after the loop: the sound library would be
//   torn down under it;
// - out of memory: neither a box nor an orderly teardown could run.
namespace runEnd {

// The regular end: the event loop returns.
void quitLoop();

// Ends the process at once with `code`; what was written to the standard streams still goes out.
[[noreturn]] void now(int code);

// While set, an exit() from anywhere (Qt's X11 layer when the display connection breaks) first
// runs `endSession`, which ends by now(). An empty function unsets it. Registers one exit handler
// per process, at the first call.
void onExit(std::function<void()> endSession);

} // namespace runEnd
