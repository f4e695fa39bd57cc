// SPDX-License-Identifier: MIT
// Settings: the port, the separator, where to listen and who may send, read once from
// "ustawienia.ini".
#pragma once

#include "base/failure.h"
#include "store/profile_string.h"
#include "text/fingerprint_list.h"
#include "text/sender_list.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// What makes a settings file refused. Anything the reader does not understand is refused rather
// than skipped: a misspelt name would otherwise drop a list of senders and let everyone in.
enum class SettingFault {
    Value,          // a known key whose value cannot be used
    UnknownSection, // a section that no setting is in
    UnknownKey,     // a key that its section does not have
    NotUnderstood,  // neither a comment, a section nor key=value, or a key before any section
    GivenTwice,     // a key given again with another value
};

// The first thing in the file that cannot be used, as the file has it.
struct InvalidSetting
{
    SettingFault fault = SettingFault::Value;
    std::string key;   // Value: the key; empty otherwise
    std::string value; // Value: the value; otherwise the whole line, blanks around it trimmed (for
                       // GivenTwice the later line); at most 2047 bytes
};

// What the file says, each field filled by its row of settingRows(); the defaults are the rows'
// too (defaultSettings()), so that no other place keeps them.
struct Settings
{
    std::int32_t port = 0;
    std::string separator;
    std::uint32_t address = 0; // host byte order; 0: every interface
    SenderList senders;        // everyone unless "nadawcy" lists them
    // TLS, asked for by [TLS] port: its port setting (as `port`), the fingerprints of the senders'
    // certificates it admits (anyone unless listed), and whether the plain port stays shut.
    std::optional<std::int32_t> tlsPort;
    FingerprintList tlsSenders;
    bool tlsOnly = false;
    // The first line the file may not hold, else the first of "adres" and "nadawcy" that is not
    // valid; nothing may listen then, since listening anyway would let in senders the file meant
    // to keep out.
    std::optional<InvalidSetting> invalid;
    // Why a file that is there could not be read (UTF-8); nothing may listen then either.
    std::optional<std::string> unreadable;
};

// What a row made of a value.
enum class SettingUse {
    Taken,   // the field holds it
    Ignored, // the field keeps the default: an empty value, or a port that is no number
    Invalid, // refused: nobody may send (see Settings::invalid)
};

// One setting: where it stands in the file, what a missing key means (as the file would write
// it), how its value is read into its field, and what it is for. A value longer than 2047 bytes
// (what a 2048-byte buffer with its NUL holds) reaches `read` whole; each row says whether it
// cuts or refuses it.
struct SettingRow
{
    std::string_view section;
    std::string_view key;
    std::string_view defaultValue;
    SettingUse (*read)(std::string_view value, Settings& into);
    std::string_view meaning;
};

// Every setting, in the order they are read: the first invalid one is the one reported. Their
// sections and keys are the only ones a settings file may hold.
std::span<const SettingRow> settingRows();

// Every row's default.
Settings defaultSettings();

// Reads folder + "/ustawienia.ini" (its text as profileText gives it), row by row: a missing
// file, section or key gives the row's default. A file that is there but cannot be read (no
// access, a folder, a FIFO, a dangling link) gives the defaults, nobody as senders and the reason
// in `unreadable`. A file that holds anything besides blank lines, comments, the rows' sections
// and their keys (names compared as readProfileString does), or that gives a key twice with values
// that read differently, or an invalid value, gives nobody as senders and the first such line or
// value in `invalid`; the other rows are read all the same. Never throws; never writes.
Settings readSettings(const std::string& folder);

// One IPv4 address in dotted decimal, in host byte order: four parts of one to three decimal
// digits, each 0 to 255 (a leading zero is decimal: "010" is 10), nothing else, no blanks.
std::optional<std::uint32_t> parseIpv4Address(std::string_view text);

// A comma-separated list of addresses and CIDR ranges ("10.0.0.0/8"), blanks (space, tab)
// around each item allowed. A range's prefix length is 0 to 32 and its address has no bits set
// beyond the prefix, so that a mistyped length is refused rather than widened. Any invalid or
// empty item, trailing commas included, makes the whole list invalid; an empty text is too.
std::optional<SenderList> parseSenderList(std::string_view text);

// What the error box says about what `invalid` holds, in UTF-8; shown is its value as the box
// shows it (the caller turns its bytes into visible UTF-8 text).
std::string invalidSettingMessage(const InvalidSetting& invalid, std::string_view shown);

// Settings that stop the listener from starting; the message is UTF-8, object names the settings
// file's full path.
class ESettingsError : public ReceiverFailure
{
public:
    ESettingsError(const std::string& message, std::string object)
        : ReceiverFailure(FailureKind::Settings, message, std::move(object))
    {
    }
};
