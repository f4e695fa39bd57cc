// SPDX-License-Identifier: MIT
// readProfileString: looks a key up in INI text the way the Windows profile reader does.
#include "store/profile_string.h"

#include "text/blanks.h"
#include "text/cp1250.h"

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

bool isSurrogate(char32_t unit, char32_t first)
{
    return unit >= first && unit <= first + 0x3FF;
}

// UTF-16 code units, after the byte-order mark, into Windows-1250 bytes.
std::string utf16ToCp1250(std::string_view bytes, bool bigEndian)
{
    const auto unitAt = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char32_t>(bigEndian ? first << 8 | second : second << 8 | first);
    };
    std::string text;
    text.reserve(bytes.size() / 2 + 1);
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t unit = unitAt(i);
        // A pair of surrogates is one character, beyond the code page: one "?", not two (the first
        // surrogate has no byte of its own).
        if (isSurrogate(unit, 0xD800) && i + 3 < bytes.size() && isSurrogate(unitAt(i + 2), 0xDC00))
            i += 2;
        text += static_cast<char>(unicodeToCp1250(unit).value_or('?'));
    }
    if (i < bytes.size())
        text += '?';
    return text;
}

} // namespace

std::string profileText(std::string_view fileBytes)
{
    const std::string_view head = fileBytes.substr(0, 2);
    if (head == "\xFF\xFE" || head == "\xFE\xFF")
        return utf16ToCp1250(fileBytes.substr(2), head == "\xFE\xFF");
    return std::string(fileBytes);
}

bool sameProfileName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

ProfileLines::ProfileLines(std::string_view iniContent) : m_rest(iniContent)
{
    if (m_rest.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        m_rest.remove_prefix(kUtf8Bom.size());
}

ProfileLine ProfileLines::next()
{
    const std::string_view line = trimBlanks(nextLine(m_rest));
    if (line.empty())
        return {ProfileLine::Kind::Blank, line, {}, {}};
    if (line.front() == ';' || line.front() == '#')
        return {ProfileLine::Kind::Comment, line, {}, {}};
    const auto close = line.front() == '[' ? line.rfind(']') : std::string_view::npos;
    if (close != std::string_view::npos)
        return {ProfileLine::Kind::Section, line, trimBlanks(line.substr(1, close - 1)),
                trimBlanks(line.substr(close + 1))};
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return {ProfileLine::Kind::Other, line, {}, {}};
    return {ProfileLine::Kind::Entry, line, trimBlanks(line.substr(0, equals)),
            unquote(trimBlanks(line.substr(equals + 1)))};
}

std::optional<std::string> readProfileString(std::string_view iniContent, std::string_view section,
                                             std::string_view key)
{
    const std::string_view wantedSection = trimBlanks(section);
    const std::string_view wantedKey = trimBlanks(key);

    bool inWantedSection = false;
    for (ProfileLines lines(iniContent); !lines.atEnd();) {
        const ProfileLine line = lines.next();
        if (line.kind == ProfileLine::Kind::Section)
            inWantedSection = sameProfileName(line.name, wantedSection);
        else if (line.kind == ProfileLine::Kind::Entry && inWantedSection &&
                 sameProfileName(line.name, wantedKey))
            return std::string(line.value);
    }
    return std::nullopt;
}
