// SPDX-License-Identifier: MIT
#include "app/run_end.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <unistd.h>

namespace {

// exit() handlers take no argument, so the session's end waits here for one.
std::function<void()>& endSessionOnExit()
{
    static std::function<void()> endSession;
    return endSession;
}

void atExit()
{
    if (const std::function<void()> endSession = std::exchange(endSessionOnExit(), nullptr))
        endSession();
}

} // namespace

namespace runEnd {

void quitLoop()
{
    QCoreApplication::quit();
}

void now(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

void onExit(std::function<void()> endSession)
{
    // The slot is made before the handler is registered, so that it is destroyed after it runs.
    std::function<void()>& slot = endSessionOnExit();
    static const bool registered = std::atexit(atExit) == 0;
    (void)registered;
    slot = std::move(endSession);
}

} // namespace runEnd
