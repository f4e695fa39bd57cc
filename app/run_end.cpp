// SPDX-License-Identifier: MIT
#include "app/run_end.h"

#include "base/failure.h"
#include "platform/tone_player.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <unistd.h>

namespace {

// exit() handlers take no argument, so the one RunEnd is found here.
RunEnd* g_runEnd = nullptr;

} // namespace

RunEnd::RunEnd()
{
    g_runEnd = this;
    static const bool registered = std::atexit(&RunEnd::atExit) == 0;
    (void)registered;
}

RunEnd::~RunEnd()
{
    g_runEnd = nullptr;
}

void RunEnd::atExit()
{
    if (!g_runEnd)
        return;
    if (const std::function<void()> endSession = std::exchange(g_runEnd->m_endSession, nullptr))
        endSession();
}

void RunEnd::quitLoop()
{
    QCoreApplication::quit();
}

void RunEnd::now(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

void RunEnd::outOfMemory()
{
    tellOutOfMemory("the run ends");
    now(1);
}

void RunEnd::onExit(std::function<void()> endSession)
{
    m_endSession = std::move(endSession);
}

int RunEnd::afterLoop()
{
    // A tone thread stuck in the sound device would meet the sound library torn down under it.
    if (TonePlayer::leftBehind())
        now(0);
    return 0;
}
