// SPDX-License-Identifier: MIT
#include "store/settings.h"

#include "base/retry_on_eintr.h"
#include "base/unique_fd.h"
#include "text/blanks.h"
#include "text/int_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// Values are read as into a 2048-byte buffer that keeps a terminating NUL.
constexpr std::size_t kMaxValueBytes = 2047;
// A settings file holds two short values; reading stops here so a huge file cannot exhaust memory.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

// What the box says when the file is there but cannot be read, in UTF-8.
std::string unreadableMessage(const char* why)
{
    return std::string("Nie można odczytać ustawienia.ini: ") + why;
}

const char* openFailure(int error, const std::string& path)
{
    struct stat entry = {};
    switch (error) {
    case ENOENT:
        // A link whose target is missing: the file meant to be there is not found.
        return ::lstat(path.c_str(), &entry) == 0 ? "dowiązanie do pliku, którego nie ma" : nullptr;
    case EACCES:
    case EPERM:
        return "brak dostępu";
    case ELOOP:
        return "dowiązanie zapętlone";
    default:
        return std::strerror(error);
    }
}

struct FileHead
{
    std::string content;                   // the file's first kMaxFileBytes
    std::optional<std::string> unreadable; // why a file that is there cannot be read
};

// A missing file is no fault (the first run); anything else that keeps the file from being read is,
// since its defaults would let everyone in where the file may have said otherwise.
FileHead readFileHead(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are read.
    UniqueFd fd(
        retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    if (!fd.valid()) {
        const int error = errno;
        if (const char* why = openFailure(error, path))
            return {{}, unreadableMessage(why)};
        return {};
    }
    struct stat st = {};
    if (::fstat(fd.get(), &st) < 0)
        return {{}, unreadableMessage(std::strerror(errno))};
    if (S_ISDIR(st.st_mode))
        return {{}, unreadableMessage("to folder, nie plik")};
    if (!S_ISREG(st.st_mode))
        return {{}, unreadableMessage("to nie zwykły plik")};
    FileHead head;
    char chunk[64 * 1024];
    while (head.content.size() < kMaxFileBytes) {
        const std::size_t want = std::min(sizeof chunk, kMaxFileBytes - head.content.size());
        const ssize_t got = retryOnEintr([&] { return ::read(fd.get(), chunk, want); });
        if (got < 0)
            return {{}, unreadableMessage(std::strerror(errno))};
        if (got == 0)
            break;
        head.content.append(chunk, static_cast<std::size_t>(got));
    }
    return head;
}

// A value cut to what the reader's buffer holds.
std::string_view cut(std::string_view value)
{
    return value.substr(0, kMaxValueBytes);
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

// Multicast (224.0.0.0/4) and the broadcast address can be bound, yet no sender can ever connect
// to them: a receiver listening there would be deaf without a word.
bool canTakeConnections(std::uint32_t address)
{
    const bool multicast = (address >> 28) == 0xE;
    return !multicast && address != UINT32_MAX;
}

SettingUse readPort(std::string_view value, Settings& into)
{
    const auto port = textToInt(cut(value));
    if (!port)
        return SettingUse::Ignored;
    into.port = *port;
    return SettingUse::Taken;
}

SettingUse readAddress(std::string_view value, Settings& into)
{
    if (value.empty())
        return SettingUse::Ignored;
    // Refused rather than cut when too long, as every address value: cut in the middle, an
    // address could name another one.
    const auto address = value.size() > kMaxValueBytes ? std::nullopt : parseIpv4Address(value);
    if (!address || !canTakeConnections(*address))
        return SettingUse::Invalid;
    into.address = *address;
    return SettingUse::Taken;
}

SettingUse readSenders(std::string_view value, Settings& into)
{
    if (value.empty())
        return SettingUse::Ignored;
    auto senders = value.size() > kMaxValueBytes ? std::nullopt : parseSenderList(value);
    if (!senders)
        return SettingUse::Invalid;
    into.senders = std::move(*senders);
    return SettingUse::Taken;
}

SettingUse readSeparator(std::string_view value, Settings& into)
{
    into.separator = cut(value);
    return SettingUse::Taken;
}

// Unlike the plain port, a TLS port that is no number is refused: it asks for TLS, and a guess
// would listen where nobody meant, or not at all.
SettingUse readTlsPort(std::string_view value, Settings& into)
{
    if (value.empty())
        return SettingUse::Ignored;
    const auto port = value.size() > kMaxValueBytes ? std::nullopt : textToInt(value);
    if (!port)
        return SettingUse::Invalid;
    into.tlsPort = *port;
    return SettingUse::Taken;
}

SettingUse readTlsSenders(std::string_view value, Settings& into)
{
    if (value.empty())
        return SettingUse::Ignored;
    auto senders = value.size() > kMaxValueBytes ? std::nullopt : parseFingerprintList(value);
    if (!senders)
        return SettingUse::Invalid;
    into.tlsSenders = std::move(*senders);
    return SettingUse::Taken;
}

// After [TLS] port, whose row comes first: the plain port shut with no TLS port would leave nobody
// able to send, which no one means.
SettingUse readTlsOnly(std::string_view value, Settings& into)
{
    if (value == "0" || value.empty()) {
        into.tlsOnly = false;
        return SettingUse::Taken;
    }
    if (value != "1" || !into.tlsPort)
        return SettingUse::Invalid;
    into.tlsOnly = true;
    return SettingUse::Taken;
}

// To add a setting: a field in Settings, a row here, a row in settings_test.cpp, and its
// explanation in packaging/ustawienia.ini and the manual page. A section or key that no row names
// is refused in the file.
constexpr SettingRow kSettingRows[] = {
    {"WinSock", "port", "3356", readPort,
     "the TCP port: decimal or hex after $, x or 0x, a signed 32-bit number whose low 16 bits are "
     "the port; a value that is no number gives the default"},
    {"WinSock", "adres", "", readAddress,
     "the one IPv4 address to listen on, dotted decimal; empty: every interface; a multicast or "
     "the broadcast address is invalid"},
    {"WinSock", "nadawcy", "", readSenders,
     "who may send: addresses and CIDR ranges separated by commas; empty: everyone; an empty line "
     "beside one with a list is the key given twice with different values, refused"},
    {"Ogolne", "rozdzielnik", "=============================================", readSeparator,
     "the line written before every record header; at most its first 2047 bytes; may be empty"},
    {"TLS", "port", "", readTlsPort,
     "the TCP port of senders over TLS, as port; set, it asks for TLS (certyfikat.pem and klucz.pem "
     "beside the executable, made at the first start); empty: no TLS; a value that is no number is "
     "invalid"},
    {"TLS", "nadawcy", "", readTlsSenders,
     "which TLS senders may send: SHA-256 fingerprints of their client certificates (64 hex digits, "
     "with colons between every pair or none), separated by commas; empty: any sender"},
    {"TLS", "tylko", "0", readTlsOnly,
     "1: only TLS, the plain port is not listened on; 0: both; 1 without a TLS port, or any other "
     "value, is invalid"},
};

bool isKnownSection(std::string_view name)
{
    return std::any_of(std::begin(kSettingRows), std::end(kSettingRows),
                       [&](const SettingRow& row) { return sameProfileName(row.section, name); });
}

// The row of key in section; nullptr when there is none.
const SettingRow* rowOf(std::string_view section, std::string_view key)
{
    const auto* row =
        std::find_if(std::begin(kSettingRows), std::end(kSettingRows), [&](const SettingRow& r) {
            return sameProfileName(r.section, section) && sameProfileName(r.key, key);
        });
    return row == std::end(kSettingRows) ? nullptr : row;
}

InvalidSetting refusedLine(SettingFault fault, const ProfileLine& line)
{
    return InvalidSetting{fault, {}, std::string(cut(line.text))};
}

// The first line of the text that the file may not hold: one that is not blank, a comment, a
// section of the rows (text after its "]" only a comment) or a key of its section; or a key given
// again with a value that reads differently.
std::optional<InvalidSetting> firstRefusedLine(std::string_view text)
{
    std::optional<std::string_view> section; // none before the first section line
    std::optional<std::string_view> given[std::size(kSettingRows)];
    for (ProfileLines lines(text); !lines.atEnd();) {
        const ProfileLine line = lines.next();
        switch (line.kind) {
        case ProfileLine::Kind::Blank:
        case ProfileLine::Kind::Comment:
            break;
        case ProfileLine::Kind::Section:
            if (!line.value.empty() && line.value.front() != ';' && line.value.front() != '#')
                return refusedLine(SettingFault::NotUnderstood, line);
            if (!isKnownSection(line.name))
                return refusedLine(SettingFault::UnknownSection, line);
            section = line.name;
            break;
        case ProfileLine::Kind::Entry: {
            if (!section)
                return refusedLine(SettingFault::NotUnderstood, line);
            const SettingRow* row = rowOf(*section, line.name);
            if (!row)
                return refusedLine(SettingFault::UnknownKey, line);
            auto& earlier = given[static_cast<std::size_t>(row - std::begin(kSettingRows))];
            if (earlier && *earlier != line.value)
                return refusedLine(SettingFault::GivenTwice, line);
            earlier = line.value;
            break;
        }
        case ProfileLine::Kind::Other:
            return refusedLine(SettingFault::NotUnderstood, line);
        }
    }
    return std::nullopt;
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

std::string invalidSettingMessage(const InvalidSetting& invalid, std::string_view shown)
{
    const auto what = [&]() -> std::string {
        switch (invalid.fault) {
        case SettingFault::Value:
            return "Nieprawidłowa wartość " + invalid.key + "=";
        case SettingFault::UnknownSection:
            return "Nieznana sekcja ";
        case SettingFault::UnknownKey:
            return "Nieznany klucz ";
        case SettingFault::NotUnderstood:
            return "Nieprawidłowy wiersz ";
        case SettingFault::GivenTwice:
            return "Inna wartość powtórzonego klucza ";
        }
        return "Nieprawidłowy wiersz ";
    };
    return what() + std::string(shown) + " w ustawienia.ini";
}

std::span<const SettingRow> settingRows()
{
    return kSettingRows;
}

Settings defaultSettings()
{
    Settings settings;
    for (const SettingRow& row : kSettingRows)
        row.read(row.defaultValue, settings);
    return settings;
}

Settings readSettings(const std::string& folder)
{
    Settings settings = defaultSettings();
    FileHead head = readFileHead(folder + "/ustawienia.ini");
    if (head.unreadable) {
        settings.unreadable = std::move(head.unreadable);
        settings.senders = SenderList(std::vector<Ipv4Range>{}); // nobody, should anyone listen anyway
        return settings;
    }
    const std::string text = profileText(head.content);
    settings.invalid = firstRefusedLine(text);
    for (const SettingRow& row : kSettingRows) {
        const auto value = readProfileString(text, row.section, row.key);
        if (value && row.read(*value, settings) == SettingUse::Invalid && !settings.invalid)
            settings.invalid =
                InvalidSetting{SettingFault::Value, std::string(row.key), std::string(cut(*value))};
    }
    if (settings.invalid)
        settings.senders = SenderList(std::vector<Ipv4Range>{}); // nobody, should anyone listen anyway
    return settings;
}
