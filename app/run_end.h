// SPDX-License-Identifier: MIT
// The end of a run, in one place: which way the process ends in which situation, and why.
#pragma once

#include <functional>

// A run ends one of two ways. The regular way is quitLoop(): the event loop returns to main, which
// tears everything down in order and returns afterLoop()'s code; the window's close takes it (its
// "x", the window manager's close, whether or not a box is open). Every other end is now():
// standard streams flushed, then _exit, with no unwinding and no exit handlers. It is taken
// - at the end of the session (a signal, the display gone), once the log is closed: the display may
//   be gone, and nothing is left to tear down for anyone;
// - when Qt's X11 layer calls exit() because the display connection broke: the hook set by
//   onExit() ends the session first, so that the buffered lines reach the log, and it ends by now();
// - when Qt gives up on its platform: one line says why (see qt_messages.h);
// - when a tone thread is stuck in the sound device after the loop: the sound library would be
//   torn down under it;
// - out of memory (outOfMemory()): neither a box nor an orderly teardown could run.
// The session's deadline (platform/session_end.h) is the one end outside: it runs in a signal
// handler, where only _exit may be called.
//
// main owns the one RunEnd, made first, and with it the instance lock, taken once.
class RunEnd
{
public:
    RunEnd();
    ~RunEnd();
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;

    // The regular end: the event loop returns.
    static void quitLoop();
    // Ends the process at once with `code`; what was written to the standard streams still goes out.
    [[noreturn]] static void now(int code);
    // Says so in one line, then ends with code 1.
    [[noreturn]] static void outOfMemory();

    // While set, an exit() from anywhere (Qt's X11 layer when the display connection breaks) first
    // runs `endSession`, which ends by now(). An empty function unsets it.
    void onExit(std::function<void()> endSession);

    // After the event loop has returned and the window is gone: the process's exit code, unless a
    // tone thread is stuck, when the process ends at once.
    int afterLoop();

private:
    static void atExit();

    std::function<void()> m_endSession;
};
