// SPDX-License-Identifier: MIT
// Windows-1250, the code page of the program's own texts and of legacy senders, both ways.
#pragma once

#include <optional>

// The character for one byte (U+FFFD for the five unassigned bytes).
char16_t cp1250ToUnicode(unsigned char byte);

// The byte for one character, or nullopt when the code page has none: no look-alike is chosen,
// so that a character never turns into another one that means something else.
std::optional<unsigned char> unicodeToCp1250(char32_t character);
