// SPDX-License-Identifier: MIT
// readProfileString: looks a key up in INI text the way the Windows profile reader does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of key in section, or nullopt when either is missing. Rules:
// - lines end at LF; a CR before it is dropped; a UTF-8 byte-order mark at the start is skipped;
// - blanks (space, tab) around section names, keys and values are ignored;
// - "[name]" starts a section (text after the last "]" is ignored); section and key names match
//   ASCII case-insensitively;
// - a line starting with ";" is a comment; a line without "=" holds no value and is skipped;
// - the key is the text before the first "=", so a value may contain "=";
// - every section of that name is searched, and the first matching key in file order wins;
// - one pair of matching quotes ('...' or "...") around a value is removed; "key=" gives "".
// Values are raw bytes: no code page conversion, no escapes.
std::optional<std::string> readProfileString(std::string_view iniContent, std::string_view section,
                                             std::string_view key);
