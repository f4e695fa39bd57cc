// SPDX-License-Identifier: MIT
#include "store/settings.h"

#include "base/retry_on_eintr.h"
#include "base/unique_fd.h"
#include "store/int_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Values are read as into a 2048-byte buffer that keeps a terminating NUL.
constexpr std::size_t kMaxValueBytes = 2047;
// A settings file holds two short values; reading stops here so a huge file cannot exhaust memory.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

// The file's first kMaxFileBytes, or nothing when it cannot be read.
std::string readFileHead(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st = {};
    if (!fd.valid() || ::fstat(fd.get(), &st) < 0 || !S_ISREG(st.st_mode))
        return {};
    std::string content;
    char chunk[64 * 1024];
    while (content.size() < kMaxFileBytes) {
        const std::size_t want = std::min(sizeof chunk, kMaxFileBytes - content.size());
        const ssize_t got = retryOnEintr([&] { return ::read(fd.get(), chunk, want); });
        if (got < 0)
            return {};
        if (got == 0)
            break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    return content;
}

std::string profileString(const std::string& ini, const char* section, const char* key, std::string fallback)
{
    std::string value = readProfileString(ini, section, key).value_or(std::move(fallback));
    if (value.size() > kMaxValueBytes)
        value.resize(kMaxValueBytes);
    return value;
}

std::string_view trimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// One to `maxDigits` decimal digits at the start of text, taken off it; nullopt when none.
std::optional<std::uint32_t> takeNumber(std::string_view& text, std::size_t maxDigits)
{
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (digits < text.size() && digits < maxDigits && text[digits] >= '0' && text[digits] <= '9')
        value = value * 10 + static_cast<std::uint32_t>(text[digits++] - '0');
    if (digits == 0)
        return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

std::optional<Ipv4Range> parseRange(std::string_view item)
{
    const std::size_t slash = item.find('/');
    const auto address = parseIpv4Address(item.substr(0, slash));
    if (!address)
        return std::nullopt;
    if (slash == std::string_view::npos)
        return Ipv4Range{*address, *address};
    std::string_view lengthText = item.substr(slash + 1);
    const auto length = takeNumber(lengthText, 2);
    if (!length || !lengthText.empty() || *length > 32)
        return std::nullopt;
    const std::uint32_t hostBits = *length == 0 ? UINT32_MAX : (std::uint32_t{1} << (32 - *length)) - 1;
    if (*address & hostBits)
        return std::nullopt;
    return Ipv4Range{*address, *address | hostBits};
}

// A value longer than the reader's buffer is refused rather than cut: a list cut in the middle of
// an address could name another address.
template <typename Parse> auto parseWhole(const std::string& value, Parse parse) -> decltype(parse(value))
{
    if (value.size() > kMaxValueBytes)
        return std::nullopt;
    return parse(value);
}

} // namespace

std::optional<std::uint32_t> parseIpv4Address(std::string_view text)
{
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return std::nullopt;
            text.remove_prefix(1);
        }
        const auto octet = takeNumber(text, 3);
        if (!octet || *octet > 255)
            return std::nullopt;
        address = address << 8 | *octet;
    }
    if (!text.empty())
        return std::nullopt;
    return address;
}

std::optional<SenderList> parseSenderList(std::string_view text)
{
    std::vector<Ipv4Range> ranges;
    for (;;) {
        const std::size_t comma = text.find(',');
        const auto range = parseRange(trimBlanks(text.substr(0, comma)));
        if (!range)
            return std::nullopt;
        ranges.push_back(*range);
        if (comma == std::string_view::npos)
            return SenderList(std::move(ranges));
        text.remove_prefix(comma + 1);
    }
}

std::string invalidSettingMessage(const InvalidSetting& invalid)
{
    // "Nieprawidłowa wartość" in Windows-1250.
    return "Nieprawid\xB3owa warto\x9C\xE6 " + invalid.key + "=" + invalid.value + " w ustawienia.ini";
}

Settings readSettings(const std::string& folder)
{
    Settings settings;
    const std::string ini = readFileHead(folder + "/ustawienia.ini");
    if (const auto port = textToInt(profileString(ini, "WinSock", "port", "")))
        settings.port = *port;
    settings.separator = profileString(ini, "Ogolne", "rozdzielnik", std::move(settings.separator));
    if (const std::string adres = readProfileString(ini, "WinSock", "adres").value_or(""); !adres.empty()) {
        if (const auto address = parseWhole(adres, parseIpv4Address))
            settings.address = *address;
        else
            settings.invalid = InvalidSetting{"adres", adres.substr(0, kMaxValueBytes)};
    }
    if (const std::string nadawcy = readProfileString(ini, "WinSock", "nadawcy").value_or("");
        !nadawcy.empty()) {
        if (auto senders = parseWhole(nadawcy, parseSenderList))
            settings.senders = std::move(*senders);
        else if (!settings.invalid)
            settings.invalid = InvalidSetting{"nadawcy", nadawcy.substr(0, kMaxValueBytes)};
    }
    if (settings.invalid)
        settings.senders = SenderList(std::vector<Ipv4Range>{}); // nobody, should anyone listen anyway
    return settings;
}
