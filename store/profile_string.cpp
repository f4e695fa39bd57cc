// SPDX-License-Identifier: MIT
// readProfileString: looks a key up in INI text the way the Windows profile reader does.
#include "store/profile_string.h"

#include "text/blanks.h"

#include <algorithm>

namespace {

// Walks the INI text once from top to bottom, with nextLine taking each line off the front of a
// view, so the value is copied only when it is returned. One flag passes from line to line:
// whether the latest section header matched. The search returns at the first match, so later text
// is not looked at.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Independent of the locale: bytes above 127 pass unchanged, so accented letters must match
// exactly.
char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// The length check keeps a lone quote as it is, since it would otherwise be both ends of a pair.
std::string_view unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Takes the next line off content, without its LF and a CR before it.
std::string_view nextLine(std::string_view& content)
{
    const auto end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // The last line may lack an LF; npos + 1 would wrap to 0, remove nothing and keep the caller's
    // loop running forever.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

std::optional<std::string> readProfileString(std::string_view iniContent, std::string_view section,
                                             std::string_view key)
{
    if (iniContent.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        iniContent.remove_prefix(kUtf8Bom.size());
    const std::string_view wantedSection = trimBlanks(section);
    const std::string_view wantedKey = trimBlanks(key);

    bool inWantedSection = false;
    while (!iniContent.empty()) {
        const std::string_view line = trimBlanks(nextLine(iniContent));
        if (line.empty() || line.front() == ';')
            continue;
        // Without a "]" the line is no header and is tried as a pair: "[x=1" has the key "[x".
        const auto close = line.front() == '[' ? line.rfind(']') : std::string_view::npos;
        if (close != std::string_view::npos) {
            inWantedSection = equalsIgnoringCase(trimBlanks(line.substr(1, close - 1)), wantedSection);
            continue;
        }
        const auto equals = line.find('=');
        if (!inWantedSection || equals == std::string_view::npos)
            continue;
        // Blanks go before the quotes do, so those inside survive: key = " a " gives " a " with
        // both spaces.
        if (equalsIgnoringCase(trimBlanks(line.substr(0, equals)), wantedKey))
            return std::string(unquote(trimBlanks(line.substr(equals + 1))));
    }
    return std::nullopt;
}
