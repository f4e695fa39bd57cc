// SPDX-License-Identifier: MIT
// The settings reader on arbitrary bytes: it never crashes or throws, and what it finds is consistent.
#include "store/profile_string.h"
#include "store/settings.h"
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

// The file read from disk gives what the same bytes give in memory.
void checkFile(const std::string& ini)
{
    writeFile(folder() + "/ustawienia.ini", ini);
    const Settings got = readSettings(folder());
    const auto portText = readProfileString(ini, "WinSock", "port");
    const auto port = textToInt(firstBytes(portText.value_or("")));
    // The default 3356 is expected when the text, cut to 2047 bytes, yields no number.
    if (got.port != port.value_or(3356))
        fail("port differs from the text read");
    const auto separator = readProfileString(ini, "Ogolne", "rozdzielnik");
    // The 45 equals signs stand in only for an absent key; a present but empty value must stay
    // empty.
    if (got.separator != firstBytes(separator.value_or(std::string(45, '='))))
        fail("separator differs from the text read");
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
