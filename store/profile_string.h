// SPDX-License-Identifier: MIT
// readProfileString: looks a key up in INI text the way the Windows profile reader does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text that the profile reader reads from a file's bytes. A file that starts with a UTF-16
// byte-order mark (FF FE little endian, FE FF big endian) is converted to Windows-1250, as the
// 8-bit profile functions return it: each character that the code page lacks (a character beyond
// U+FFFF, a lone surrogate, an odd last byte included) becomes one "?". Any other file is its bytes
// as they are (a UTF-8 byte-order mark is left to ProfileLines, which skips it).
std::string profileText(std::string_view fileBytes);

// One line of INI text as the profile reader sees it.
struct ProfileLine
{
    enum class Kind {
        Blank,
        Comment, // starts with ";" or "#"
        Section, // "[name]", any text after the last "]"
        Entry,   // "key=value"
        Other,   // none of these
    };
    Kind kind;
    std::string_view text;  // the line without its line end, blanks around it trimmed
    std::string_view name;  // Section: its name; Entry: its key; blanks around them trimmed
    std::string_view value; // Section: the text after "]"; Entry: the value, blanks and one pair of
                            // quotes around it removed
};

// The lines of INI text, in order, as the profile reader splits them: a UTF-8 byte-order mark at
// the start is skipped, a line ends at LF, and a CR before it is dropped.
class ProfileLines
{
public:
    explicit ProfileLines(std::string_view iniContent);
    bool atEnd() const { return m_rest.empty(); }
    ProfileLine next();

private:
    std::string_view m_rest;
};

// Section and key names match ASCII case-insensitively.
bool sameProfileName(std::string_view a, std::string_view b);

// The value of key in section, or nullopt when either is missing. Rules:
// - lines end at LF; a CR before it is dropped; a UTF-8 byte-order mark at the start is skipped;
// - blanks (space, tab) around section names, keys and values are ignored;
// - "[name]" starts a section (text after the last "]" is ignored); section and key names match
//   ASCII case-insensitively;
// - a line starting with ";" or "#" is a comment; a line without "=" holds no value and is skipped;
// - the key is the text before the first "=", so a value may contain "=";
// - every section of that name is searched, and the first matching key in file order wins;
// - one pair of matching quotes ('...' or "...") around a value is removed; "key=" gives "".
// Values are raw bytes: no code page conversion, no escapes.
std::optional<std::string> readProfileString(std::string_view iniContent, std::string_view section,
                                             std::string_view key);
