// SPDX-License-Identifier: MIT
// Runs the shell's tests inside the program's own application object, on the offscreen platform.
#include "app/receiver_application.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::unsetenv("QZR_TEST_PROBE"); // the probe would write files of its own
    testing::InitGoogleTest(&argc, argv);
    ReceiverApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
