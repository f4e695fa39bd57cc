// SPDX-License-Identifier: MIT
// The settings reader on arbitrary bytes: it never crashes or throws, and what it finds is consistent.
#include "store/profile_string.h"
#include "store/settings.h"
#include "text/cp1250.h"
#include "text/fingerprint_list.h"
#include "text/int_text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// Each input is split into a section name, a key and the bytes of a settings file. Lookups in
// those bytes are checked first, for the fuzzed names and for two fixed pairs; then the bytes go
// to disk, and what readSettings returns must agree with the in-memory lookup. A broken
// expectation aborts, which libFuzzer reports as a crash and keeps the input.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "settings: %s\n", what);
    std::abort();
}

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Names are matched without regard to ASCII case, and a value is always bytes of the file.
void checkLookup(const std::string& ini, const std::string& section, const std::string& key)
{
    const auto value = readProfileString(ini, section, key);
    if (readProfileString(ini, upper(section), upper(key)) != value)
        fail("letter case of the names changed the result");
    // An empty value passes, since find() of an empty string gives 0.
    if (value && (ini.find(*value) == std::string::npos || value->find('\n') != std::string::npos))
        fail("a value that is not a piece of one line of the file");
}

const std::string& folder()
{
    static const std::string path = [] {
        // mkdtemp overwrites the X's in place, so the name must be a writable array.
        char name[] = "/tmp/qzr-fuzz-settings-XXXXXX";
        if (!::mkdtemp(name))
            fail("no temporary folder");
        return std::string(name);
    }();
    return path;
}

void writeFile(const std::string& path, const std::string& content)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // Buffered bytes may reach the disk only in fclose, so its result counts as well.
    if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0)
        fail("cannot write the settings file");
}

std::string firstBytes(std::string text)
{
    if (text.size() > 2047)
        text.resize(2047);
    return text;
}

// A refused file lets nobody in.
void checkRefusal(const Settings& got)
{
    if (got.invalid && (got.senders.everyone() || got.senders.allows(0x7F000001)))
        fail("a refused file lets senders in");
}

bool isUtf16(const std::string& ini)
{
    return ini.substr(0, 2) == "\xFF\xFE" || ini.substr(0, 2) == "\xFE\xFF";
}

// No line can be appended to a file to let more senders in: a key that its section lacks, a
// section that no setting is in, or a line that is not key=value is refused, and a line the file
// already had refused stays the one named.
void checkAppended(const std::string& ini, const Settings& got)
{
    if (isUtf16(ini))
        return; // the lines appended would be read as UTF-16
    for (const char* tail : {"\n[WinSock]\nnadawcx=1\n", "\n[Ogolne]\nnadawcy=1\n", "\n[WinSockx]\n",
                             "\n[WinSock]\nnadawcy\n"}) {
        writeFile(folder() + "/ustawienia.ini", ini + tail);
        const Settings longer = readSettings(folder());
        if (!longer.invalid)
            fail("a file with a line it does not know was taken");
        // A CR at the very end is the line end's while no LF follows it, the line's once one does.
        const bool sameLastLine = ini.empty() || ini.back() != '\r';
        if (got.invalid && got.invalid->fault != SettingFault::Value && sameLastLine &&
            (longer.invalid->fault != got.invalid->fault || longer.invalid->value != got.invalid->value))
            fail("a line appended changed which line is named");
    }
}

// The same text saved as UTF-16, either byte order, reads as the 8-bit file: every byte that
// Windows-1250 assigns comes back as itself.
void checkUtf16(const std::string& ini, const Settings& got)
{
    if (isUtf16(ini))
        return; // already UTF-16
    for (const bool bigEndian : {false, true}) {
        std::string wide = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : ini) {
            const char16_t unit = cp1250ToUnicode(static_cast<unsigned char>(c));
            if (unit == u'\uFFFD')
                return; // an unassigned byte, which comes back as "?"
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            wide += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        writeFile(folder() + "/ustawienia.ini", wide);
        const Settings fromWide = readSettings(folder());
        if (fromWide.port != got.port || fromWide.separator != got.separator ||
            fromWide.address != got.address || fromWide.senders.everyone() != got.senders.everyone() ||
            fromWide.invalid.has_value() != got.invalid.has_value() ||
            (got.invalid && (fromWide.invalid->fault != got.invalid->fault ||
                             fromWide.invalid->value != got.invalid->value)))
            fail("the file saved as UTF-16 reads differently");
    }
}

// TLS is asked for by its port alone, and what cannot be met is refused, never guessed: a TLS port
// that is no number, pins that do not all read as fingerprints, "tylko" other than 0 or 1, or 1
// with no TLS port.
void checkTls(const std::string& text, const Settings& got)
{
    const auto port = readProfileString(text, "TLS", "port");
    const auto pins = readProfileString(text, "TLS", "nadawcy");
    const auto only = readProfileString(text, "TLS", "tylko");
    const bool portRefused = port && !port->empty() && (port->size() > 2047 || !textToInt(*port));
    const bool pinsRefused = pins && !pins->empty() && (pins->size() > 2047 || !parseFingerprintList(*pins));
    const bool portGiven = port && !port->empty() && !portRefused;
    const bool onlyRefused = only && !only->empty() && *only != "0" && (*only != "1" || !portGiven);
    if (got.tlsPort.has_value() != portGiven || (portGiven && got.tlsPort != textToInt(*port)))
        fail("the TLS port differs from the text read");
    if ((portRefused || pinsRefused || onlyRefused) && !got.invalid)
        fail("a TLS value that cannot be met was taken");
    if (got.tlsOnly && !(portGiven && only && *only == "1"))
        fail("the plain port shut without being asked to, or without a TLS port");
    if (!pinsRefused && !got.invalid && got.tlsSenders.anyone() != (!pins || pins->empty()))
        fail("TLS senders differ from the text read");
}

// The file read from disk gives what the same bytes give in memory.
void checkFile(const std::string& ini)
{
    writeFile(folder() + "/ustawienia.ini", ini);
    const Settings got = readSettings(folder());
    const std::string text = profileText(ini);
    const auto portText = readProfileString(text, "WinSock", "port");
    const auto port = textToInt(firstBytes(portText.value_or("")));
    if (got.port != port.value_or(3356))
        fail("port differs from the text read");
    const auto separator = readProfileString(text, "Ogolne", "rozdzielnik");
    if (got.separator != firstBytes(separator.value_or(std::string(45, '='))))
        fail("separator differs from the text read");
    checkRefusal(got);
    checkTls(text, got);
    checkAppended(ini, got);
    checkUtf16(ini, got);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(16);
    const std::string key = in.ConsumeRandomLengthString(16);
    // Taken last, because it leaves nothing for the names.
    const std::string ini = in.ConsumeRemainingBytesAsString();
    checkLookup(ini, section, key);
    checkLookup(ini, "WinSock", "port");
    checkLookup(ini, "Ogolne", "rozdzielnik");
    checkFile(ini);
    return 0;
}
