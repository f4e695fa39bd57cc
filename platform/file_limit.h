// SPDX-License-Identifier: MIT
// Lets the listener hold as many connections as the hard limit allows.
#pragma once

// Raises the soft RLIMIT_NOFILE to the hard limit; failures leave the limit as it was.
void raiseOpenFileLimit();
