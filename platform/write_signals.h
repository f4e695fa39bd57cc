// SPDX-License-Identifier: MIT
// Keeps failed writes as error codes instead of signals that end the process.
#pragma once

// Ignores SIGPIPE (a log FIFO whose reader went away) and SIGXFSZ (a log past the file-size
// limit), so the write fails with EPIPE or EFBIG and is reported like any other failed write.
void ignoreWriteSignals();
