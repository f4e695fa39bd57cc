// SPDX-License-Identifier: MIT
// qzr-settings-port FOLDER: prints the TCP port that the receiver in FOLDER listens on, read by the
// receiver's own settings reader, so that scripts need no second reader that could disagree.
#include "signal/listener.h"
#include "store/settings.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: qzr-settings-port FOLDER\n", stderr);
        return 2;
    }
    std::printf("%u\n", static_cast<unsigned>(Listener::tcpPort(readSettings(argv[1]).port)));
    return 0;
}
