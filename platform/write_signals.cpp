// SPDX-License-Identifier: MIT
#include "platform/write_signals.h"

#include <csignal>
#include <initializer_list>

// Sets SIG_IGN for the whole process, threads included; programs it later execs inherit this.
void ignoreWriteSignals()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    for (int signo : {SIGPIPE, SIGXFSZ})
        ::sigaction(signo, &sa, nullptr);
}
