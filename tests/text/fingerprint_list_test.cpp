// SPDX-License-Identifier: MIT
// Tests of the fingerprints of TLS senders' certificates as the settings write them.
#include "text/fingerprint_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What `openssl x509 -noout -fingerprint -sha256` prints after its "=".
const std::string kColons =
    "5B:1F:0A:9C:33:7E:D4:20:8B:61:FF:00:12:A5:C3:4D:99:E0:7A:18:2C:B6:4F:81:DE:03:57:6A:90:BC:11:EF";

std::string without(std::string text, char c)
{
    std::erase(text, c);
    return text;
}

TEST(Fingerprint, ReadsOpenSslsTextWithOrWithoutColonsInEitherCase)
{
    const auto expected = parseFingerprint(kColons);
    ASSERT_TRUE(expected);
    EXPECT_EQ((*expected)[0], 0x5B);
    EXPECT_EQ((*expected)[31], 0xEF);
    EXPECT_EQ(fingerprintText(*expected), kColons) << "written back as OpenSSL prints it";
    std::string lower = kColons;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(parseFingerprint(lower), expected);
    EXPECT_EQ(parseFingerprint(without(kColons, ':')), expected);
}

TEST(Fingerprint, RefusesEverythingElse)
{
    // Besides wrong lengths, some rows have a valid length and must fail on content: "5G" and "5B
    // " keep 95 characters, and the trailing colon makes exactly 64, so it is read as a digit. The
    // SHA-1 row is 20 pairs, 20 * 3 - 1 = 59 characters.
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"one pair short", kColons.substr(3)},
        {"one pair more", kColons + ":00"},
        {"a SHA-1 fingerprint", kColons.substr(0, 59)},
        {"a digit that is no hex", "5G" + kColons.substr(2)},
        {"a blank for a colon", "5B " + kColons.substr(3)},
        {"colons only in places", "5B1F:" + without(kColons, ':').substr(4) + "0"},
        {"a trailing colon", without(kColons, ':').substr(0, 62) + "1:"},
        {"with OpenSSL's label", "sha256 Fingerprint=" + kColons},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parseFingerprint(c.text)) << c.what;
}

TEST(FingerprintList, AllowsOnlyItsOwnAndAnyoneWhenEmpty)
{
    const auto first = *parseFingerprint(kColons);
    Fingerprint other = first;
    // Turns the last byte from 0xEF into 0xEE, so this one sorts before first although the list
    // names it second; the lookup works only if the list is sorted.
    other[31] ^= 1;
    // One item without colons and one with them, with spaces and a tab around, shows that the two
    // forms can be mixed in a list.
    const auto two = parseFingerprintList(" " + without(kColons, ':') + " ,\t" + fingerprintText(other) + " ");
    ASSERT_TRUE(two);
    EXPECT_FALSE(two->anyone());
    EXPECT_TRUE(two->allows(first));
    EXPECT_TRUE(two->allows(other));
    Fingerprint third = first;
    // 0x5B becomes 0xDB, a fingerprint in neither item; the blank lists below must still allow it.
    third[0] ^= 0x80;
    EXPECT_FALSE(two->allows(third));

    for (const char* blank : {"", " ", "\t "}) {
        const auto anyone = parseFingerprintList(blank);
        ASSERT_TRUE(anyone);
        EXPECT_TRUE(anyone->anyone());
        EXPECT_TRUE(anyone->allows(third));
    }
}

TEST(FingerprintList, RefusesTheWholeListForOneBadItem)
{
    // The first three values have an empty item at the end, the start and the middle. A semicolon
    // does not separate, so the last value is a single item of 191 characters.
    for (const std::string& value : {kColons + ",", "," + kColons, kColons + ",," + kColons, kColons + ", 5B",
                                     kColons + ";" + kColons})
        EXPECT_FALSE(parseFingerprintList(value)) << value;
}

} // namespace
