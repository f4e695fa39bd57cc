// SPDX-License-Identifier: MIT
// The Windows-1250 table, both ways, against glibc's own table as an independent reference.
#include "text/cp1250.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <optional>
#include <ostream>

namespace {

// One conversion with glibc; nullopt when it has no result (the character is not in the target).
class Glibc
{
public:
    // iconv_open takes the target charset first, then the source, and reports failure as the value
    // -1 cast to iconv_t, which ready() checks.
    Glibc(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Glibc()
    {
        if (ready())
            ::iconv_close(m_cd);
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    Glibc(const Glibc&) = delete;
    Glibc& operator=(const Glibc&) = delete;
    bool ready() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // The input must fit the 8-byte buffer; the callers pass 1 or 4 bytes. The result is the
    // number of bytes written to out.
    std::optional<std::size_t> convert(const void* in, std::size_t inSize, char* out, std::size_t outSize)
    {
        char buffer[8] = {};
        std::memcpy(buffer, in, inSize);
        char* inPtr = buffer;
        char* outPtr = out;
        std::size_t inLeft = inSize;
        std::size_t outLeft = outSize;
        if (::iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        return outSize - outLeft;
    }

private:
    iconv_t m_cd;
};

char16_t glibcToUnicode(Glibc& glibc, unsigned char byte)
{
    char out[4] = {};
    if (!glibc.convert(&byte, 1, out, sizeof out))
        return u'\uFFFD'; // unassigned in the code page
    // UTF-16LE puts the low byte first: 0xB3 comes back as 42 01, which gives 0x0142. The casts
    // keep a byte of 0x80 or more from sign-extending into the high bits.
    return static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                 (static_cast<unsigned char>(out[1]) << 8));
}

std::optional<unsigned char> glibcFromUnicode(Glibc& glibc, char32_t character)
{
    char out[4] = {};
    // The character's bytes go in as they lie in memory, so they match UTF-32LE on a little-endian
    // host.
    const auto written = glibc.convert(&character, sizeof character, out, sizeof out);
    if (!written || *written != 1)
        return std::nullopt;
    return static_cast<unsigned char>(out[0]);
}

TEST(Cp1250Table, AgreesWithTheSystemsTableForEveryUpperByte)
{
    Glibc glibc("UTF-16LE", "CP1250");
    ASSERT_TRUE(glibc.ready() && glibcToUnicode(glibc, 0xB3) == u'ł') << "glibc has no CP1250 converter here";
    // The counter is an int because an unsigned char wraps from 0xFF to 0 and the loop would never
    // end.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        EXPECT_EQ(cp1250ToUnicode(static_cast<unsigned char>(byte)),
                  glibcToUnicode(glibc, static_cast<unsigned char>(byte)))
            << "byte 0x" << std::hex << byte;
}

TEST(Cp1250Table, LeavesAsciiAlone)
{
    for (int byte = 0; byte < 0x80; ++byte)
        EXPECT_EQ(cp1250ToUnicode(static_cast<unsigned char>(byte)), static_cast<char16_t>(byte));
}

// Every character of the code page finds its byte, and every other one none, not a look-alike.
TEST(Cp1250Table, GivesEachCharacterItsByteAndOthersNone)
{
    Glibc glibc("CP1250", "UTF-32LE");
    ASSERT_TRUE(glibc.ready() && glibcFromUnicode(glibc, U'ł') == 0xB3)
        << "glibc has no CP1250 converter here";
    // Every code point below 0x3000 is tried, then every 113th, which makes about 22,000
    // comparisons instead of 1.1 million.
    for (char32_t c = 0; c <= 0x10FFFF; c = c < 0x3000 ? c + 1 : c + 0x71) {
        // Surrogates are no characters, and UTF-32 has no valid form for them.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        EXPECT_EQ(unicodeToCp1250(c), glibcFromUnicode(glibc, c)) << "U+" << std::hex << std::uint32_t{c};
    }
    // The stride of 113 from 0x3000 steps over U+FFFD, so it is checked here. cp1250ToUnicode
    // gives it for unassigned bytes, and it must not turn back into a byte.
    EXPECT_EQ(unicodeToCp1250(U'\uFFFD'), std::nullopt);
}

} // namespace
