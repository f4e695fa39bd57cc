// SPDX-License-Identifier: MIT
// Where the running program file lives: settings and log sit beside it.
#pragma once

#include <string>

// The folder of /proc/self/exe, without a trailing separator; "." when it cannot be read.
std::string executableFolder();
