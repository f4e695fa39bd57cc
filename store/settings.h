// SPDX-License-Identifier: MIT
// Settings: the port and separator read once from "ustawienia.ini".
#pragma once

#include "store/profile_string.h"

#include <cstdint>
#include <string>

struct Settings
{
    std::int32_t port = 3356;
    std::string separator = std::string(45, '=');
};

// Reads folder + "/ustawienia.ini": [WinSock] port (3356 unless textToInt accepts the text) and
// [Ogolne] rozdzielnik (45 "=" when missing; at most its first 2047 bytes; may be empty).
// A missing or unreadable file, section or key gives the default. Never throws; never writes.
Settings readSettings(const std::string& folder);
