// SPDX-License-Identifier: MIT
// Tests of the settings file: the INI lookup rules and the port and separator that come out.
#include "tests/support/temp_folder.h"

#include "store/settings.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Checks how text in ustawienia.ini becomes a Settings value, working up from single parsers to
// the whole file. The parameterised suites share one shape: a row type, an empty fixture class,
// one test body, and an instantiation that feeds the rows in. readProfileString, parseIpv4Address
// and parseSenderList are called on plain strings; the other tables write a file into a fresh
// TempFolder and call readSettings on that folder. The thread through the file tests is that a
// missing or silent file means defaults with everyone allowed, while a file that is unreadable or
// refused must let nobody send. No state passes between tests, so rows can be added or reordered
// freely.
struct ProfileCase
{
    const char* name;
    std::string ini;
    std::optional<std::string> expected;
};

// Rows for the bare lookup, which is more lenient than readSettings: here a line without an equals
// sign is skipped and text after a section's bracket is ignored, where RefusedFile expects
// refusals for such lines.
std::vector<ProfileCase> profileCases()
{
    // Stands for "key not found", which must stay apart from an empty string: "rozdzielnik=" gives
    // "" while a commented-out key gives no value at all.
    const auto missing = std::nullopt;
    // Stripping happens once and in order: one CR before the LF, then outer blanks, then one
    // matching pair of quotes. So "***\r\r\n" leaves "***\r", a quoted "  ***  " keeps its inner
    // blanks, and two pairs of double quotes around *** leave one pair. When a key or section
    // repeats, the search goes on until the first match and stops there.
    return {
        {"plain", "[Ogolne]\nrozdzielnik=***\n", "***"},
        {"no_final_line_end", "[Ogolne]\nrozdzielnik=***", "***"},
        {"crlf_lines", "[WinSock]\r\nport=1\r\n[Ogolne]\r\nrozdzielnik=***\r\n", "***"},
        {"only_one_cr_stripped", "[Ogolne]\nrozdzielnik=***\r\r\n", "***\r"},
        {"section_case_ignored", "[OGOLNE]\nrozdzielnik=***\n", "***"},
        {"key_case_ignored", "[Ogolne]\nRozDzielnik=***\n", "***"},
        {"blanks_around_everything", "  [ Ogolne ] \n\t rozdzielnik \t= \t *** \t\n", "***"},
        {"blanks_inside_value_kept", "[Ogolne]\nrozdzielnik= - - \n", "- -"},
        {"double_quotes_removed", "[Ogolne]\nrozdzielnik=\"  ***  \"\n", "  ***  "},
        {"single_quotes_removed", "[Ogolne]\nrozdzielnik='***'\n", "***"},
        {"only_one_pair_removed", "[Ogolne]\nrozdzielnik=\"\"***\"\"\n", "\"***\""},
        {"empty_quotes", "[Ogolne]\nrozdzielnik=\"\"\n", ""},
        {"mismatched_quotes_kept", "[Ogolne]\nrozdzielnik='***\"\n", "'***\""},
        {"lone_quote_kept", "[Ogolne]\nrozdzielnik=\"\n", "\""},
        {"empty_value", "[Ogolne]\nrozdzielnik=\n", ""},
        {"blank_value", "[Ogolne]\nrozdzielnik=   \n", ""},
        {"value_keeps_equals_commas_semicolons", "[Ogolne]\nrozdzielnik=a=b, c;d\n", "a=b, c;d"},
        {"raw_bytes", "[Ogolne]\nrozdzielnik=\xb3\x80\xff\x01\n", "\xb3\x80\xff\x01"},
        {"utf8_bom_skipped", "\xEF\xBB\xBF[Ogolne]\nrozdzielnik=***\n", "***"},
        {"comment_line_ignored", "[Ogolne]\n;rozdzielnik=###\nrozdzielnik=***\n", "***"},
        {"indented_comment_ignored", "[Ogolne]\n  ; rozdzielnik=###\n", missing},
        {"first_key_wins", "[Ogolne]\nrozdzielnik=***\nrozdzielnik=###\n", "***"},
        {"first_section_wins", "[Ogolne]\nrozdzielnik=***\n[Ogolne]\nrozdzielnik=###\n", "***"},
        {"repeated_section_searched", "[Ogolne]\nx=1\n[WinSock]\nport=2\n[ogolne]\nrozdzielnik=***\n", "***"},
        {"text_after_section_bracket_ignored", "[Ogolne] ; main\nrozdzielnik=***\n", "***"},
        {"line_without_equals_skipped", "[Ogolne]\nrozdzielnik\nrozdzielnik=***\n", "***"},
        {"key_in_other_section", "[WinSock]\nrozdzielnik=***\n", missing},
        {"key_before_any_section", "rozdzielnik=***\n[Ogolne]\n", missing},
        {"key_after_section_ends", "[Ogolne]\n[Inne]\nrozdzielnik=***\n", missing},
        {"prefix_of_key_no_match", "[Ogolne]\nrozdzielnikx=***\n", missing},
        {"prefix_of_section_no_match", "[Ogolnex]\nrozdzielnik=***\n", missing},
        {"empty_file", "", missing},
    };
}

class ProfileString : public testing::TestWithParam<ProfileCase>
{
};

TEST_P(ProfileString, FindsValueLikeTheProfileReader)
{
    const ProfileCase& row = GetParam();
    // Section and key asked for are the same in all rows; case, blanks and prefixes are varied on
    // the file's side instead. Comparing optionals checks presence and bytes in one step.
    EXPECT_EQ(readProfileString(row.ini, "Ogolne", "rozdzielnik"), row.expected);
}

// The row's name becomes part of the test's name, so it has to be unique within the table and made
// of letters, digits and underscores; GoogleTest rejects others when it registers the tests.
INSTANTIATE_TEST_SUITE_P(Rows, ProfileString, testing::ValuesIn(profileCases()),
                         [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

// Round brackets matter: with braces, 45 and '=' would be taken as a list of two characters
// instead of a count and a fill character. It stands above SettingsCase because that type uses it
// as a default.
const std::string kDefaultSeparator(45, '=');

// A row that leaves out the separator expects the default one, so the port rows also check that a
// file without rozdzielnik still gets it.
struct SettingsCase
{
    const char* name;
    // The file's bytes; nullopt: no file.
    std::optional<std::string> ini;
    std::int32_t port;
    std::string separator = kDefaultSeparator;
};

// Takes a std::string so that a NUL inside the text reaches the file; a plain C string would end
// there.
std::string portIni(const std::string& text)
{
    return "[WinSock]\nport=" + text + "\n";
}

std::vector<SettingsCase> settingsCases()
{
    // Three different letters make the place of a cut visible: the first 2047 bytes are 1000 a,
    // 1000 b and 47 c, so a cut taken from the wrong end or at the wrong length would not compare
    // equal.
    const std::string bytes3000 = std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c');
    // Leading zeros do not mean octal (0080 is 80), and 0x, x and $ introduce hex, where 1F90 is
    // 8080. Hex fills all 32 bits, so $FFFFFFFF comes out as -1, while decimal 2147483648 does not
    // fit and falls back to 3356, as other text that is no number does. The reader does not check
    // the port's range: -1 and 65536 come out as they are. In the cut row, 2045 zeros and "123"
    // make 2048 bytes; the last is dropped and 12 remains. The NUL row splits its literal so that
    // \0 and 1 are not read as one octal escape.
    return {
        {"no_file", std::nullopt, 3356},
        {"empty_file", "", 3356},
        {"both_values", "[WinSock]\r\nport=8080\r\n[Ogolne]\r\nrozdzielnik=-----\r\n", 8080, "-----"},
        {"missing_port_key", "[WinSock]\nadres=\n", 3356},
        {"missing_separator_key", "[Ogolne]\n; rozdzielnik=***\n", 3356},
        {"port_8080", portIni("8080"), 8080},
        {"port_plus_80", portIni("+80"), 80},
        {"port_0080", portIni("0080"), 80},
        {"port_0x1F90", portIni("0x1F90"), 8080},
        {"port_0X1F90", portIni("0X1F90"), 8080},
        {"port_dollar_1F90", portIni("$1F90"), 8080},
        {"port_x1F90", portIni("x1F90"), 8080},
        {"port_X1F90", portIni("X1F90"), 8080},
        {"port_dollar_FFFFFFFF", portIni("$FFFFFFFF"), -1},
        {"port_minus_1", portIni("-1"), -1},
        {"port_65536", portIni("65536"), 65536},
        {"port_2147483648", portIni("2147483648"), 3356},
        {"port_minus_dollar_10", portIni("-$10"), 3356},
        {"port_80_0", portIni("80.0"), 3356},
        {"port_abc", portIni("abc"), 3356},
        {"port_empty", portIni(""), 3356},
        {"port_blanks_trimmed_by_reader", portIni(" \t8080 \t"), 8080},
        {"port_quoted", portIni("\"8080\""), 8080},
        {"port_nul_ends_number",
         portIni("80\0"
                 "1"s),
         80},
        // Read as into a 2048-byte buffer: the 2047th byte is the last one converted.
        {"port_cut_at_2047_bytes", portIni(std::string(2045, '0') + "123"), 12},
        {"separator_empty", "[Ogolne]\nrozdzielnik=\n", 3356, ""},
        {"separator_3000_bytes_cut_to_2047", "[Ogolne]\nrozdzielnik=" + bytes3000 + "\n", 3356,
         bytes3000.substr(0, 2047)},
        {"separator_2047_bytes_whole", "[Ogolne]\nrozdzielnik=" + bytes3000.substr(0, 2047) + "\n", 3356,
         bytes3000.substr(0, 2047)},
        {"separator_raw_bytes", "[Ogolne]\nrozdzielnik=\xb3\xb3\xb3\n", 3356, "\xb3\xb3\xb3"},
    };
}

class SettingsFile : public testing::TestWithParam<SettingsCase>
{
};

TEST_P(SettingsFile, GivesPortAndSeparator)
{
    const SettingsCase& row = GetParam();
    TempFolder dir;
    // No value leaves the folder without the file, whereas an empty string writes a file of zero
    // bytes; both must end in the defaults.
    if (row.ini)
        writeWholeFile(dir.file("ustawienia.ini"), *row.ini);
    const Settings settings = readSettings(dir.path());
    EXPECT_EQ(settings.port, row.port);
    EXPECT_EQ(settings.separator, row.separator);
    // Without a file there is nothing to compare, and reading the empty optional would be
    // undefined.
    if (row.ini) {
        EXPECT_EQ(readWholeFile(dir.file("ustawienia.ini")), *row.ini) << "the file is never written";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsFile, testing::ValuesIn(settingsCases()),
                         [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// A row builds some kind of directory entry and gives the tail of the message expected for it; the
// fixed start of the message is added in the test.
struct UnreadableCase
{
    const char* name;
    std::function<void(const TempFolder&)> make; // puts the entry at ustawienia.ini
    const char* reason;                          // nullptr: no file, the first run
};

class UnreadableFile : public testing::TestWithParam<UnreadableCase>
{
};

// An entry that is there but cannot be read gives the defaults and nobody as senders, with the
// reason; only a missing file is the normal first run.
TEST_P(UnreadableFile, NamesTheReasonAndLetsNobodyIn)
{
    const UnreadableCase& row = GetParam();
    TempFolder dir;
    row.make(dir);
    const Settings settings = readSettings(dir.path());
    EXPECT_EQ(settings.port, 3356);
    EXPECT_EQ(settings.separator, kDefaultSeparator);
    EXPECT_FALSE(settings.invalid);
    // The pointer itself is the switch: a null reason marks the missing file, which has to keep
    // everyone allowed and report nothing.
    if (!row.reason) {
        EXPECT_FALSE(settings.unreadable);
        EXPECT_TRUE(settings.senders.everyone());
        return;
    }
    // Has to be an ASSERT, since the next line reads the optional's content.
    ASSERT_TRUE(settings.unreadable);
    EXPECT_EQ(*settings.unreadable, "Nie można odczytać ustawienia.ini: "s + row.reason);
    EXPECT_FALSE(settings.senders.everyone());
    // 0x7F000002 is 127.0.0.2. That everyone() is false would also hold for a list with some
    // ranges, so one address is tried as well to show that it is refused.
    EXPECT_FALSE(settings.senders.allows(0x7F000002));
}

// The FIFO row has no writer, so a plain blocking open for reading would hang the test instead of
// failing it. Link targets are relative to the link's own folder: gone.ini is never created there,
// and the looping link points at itself. The making lambdas return void, as ASSERT_EQ requires of
// the function it stands in.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnreadableFile,
    testing::Values(UnreadableCase{"missing", [](const TempFolder&) {}, nullptr},
                    UnreadableCase{"folder", [](const TempFolder& dir) { dir.makeFolder("ustawienia.ini"); },
                                   "to folder, nie plik"},
                    UnreadableCase{"fifo",
                                   [](const TempFolder& dir) {
                                       ASSERT_EQ(::mkfifo(dir.file("ustawienia.ini").c_str(), 0644), 0);
                                   },
                                   "to nie zwykły plik"},
                    UnreadableCase{"dangling_link",
                                   [](const TempFolder& dir) {
                                       ASSERT_EQ(::symlink("gone.ini", dir.file("ustawienia.ini").c_str()),
                                                 0);
                                   },
                                   "dowiązanie do pliku, którego nie ma"},
                    UnreadableCase{
                        "looping_link",
                        [](const TempFolder& dir) {
                            ASSERT_EQ(::symlink("ustawienia.ini", dir.file("ustawienia.ini").c_str()), 0);
                        },
                        "dowiązanie zapętlone"}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// Only the head of an oversized file is read, so a key far beyond it is not found.
TEST(SettingsFile, OnlyTheHeadOfAHugeFileIsRead)
{
    // The filler is a single comment line of more than 8 MiB. The port stands before it and must
    // be found; the separator stands after it, so the default shows that reading stopped earlier.
    // This is a plain TEST beside the parameterised suite of the same name, whose tests run under
    // the Rows/ prefix.
    TempFolder dir;
    const std::string filler = "; " + std::string(8 * 1024 * 1024, '.') + "\n";
    writeWholeFile(dir.file("ustawienia.ini"),
                   "[WinSock]\nport=8080\n" + filler + "[Ogolne]\nrozdzielnik=***\n");
    const Settings settings = readSettings(dir.path());
    EXPECT_EQ(settings.port, 8080);
    EXPECT_EQ(settings.separator, kDefaultSeparator);
}

// Puts the first part in the highest byte, the form in which the parsers give addresses: ip(127,
// 0, 0, 1) is 0x7F000001. Each argument must be 0 to 255, because a larger one would spill into
// its neighbour's bits. Unsigned arithmetic keeps 255 << 24 well defined.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

struct AddressCase
{
    const char* name;
    const char* text;
    std::optional<std::uint32_t> expected;
};

class Ipv4Address : public testing::TestWithParam<AddressCase>
{
};

TEST_P(Ipv4Address, ParsesDottedDecimalOnly)
{
    // The text is added to the failure output so that the offending input can be read without
    // looking up the row.
    EXPECT_EQ(parseIpv4Address(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Ipv4Address,
    testing::Values(
        AddressCase{"loopback", "127.0.0.1", ip(127, 0, 0, 1)},
        AddressCase{"lan", "192.168.1.20", ip(192, 168, 1, 20)}, AddressCase{"any", "0.0.0.0", 0u},
        AddressCase{"broadcast", "255.255.255.255", UINT32_MAX},
        AddressCase{"leading_zeros_are_decimal", "010.001.000.009", ip(10, 1, 0, 9)},
        AddressCase{"four_digits", "0010.0.0.1", std::nullopt},
        AddressCase{"octet_256", "127.0.0.256", std::nullopt},
        AddressCase{"octet_300", "127.0.0.300", std::nullopt},
        AddressCase{"octet_999", "999.0.0.1", std::nullopt},
        AddressCase{"three_parts", "127.0.1", std::nullopt},
        AddressCase{"five_parts", "1.2.3.4.5", std::nullopt},
        AddressCase{"trailing_dot", "1.2.3.4.", std::nullopt},
        AddressCase{"empty_part", "1..3.4", std::nullopt}, AddressCase{"empty", "", std::nullopt},
        AddressCase{"sign", "+1.2.3.4", std::nullopt}, AddressCase{"inner_blank", "1.2. 3.4", std::nullopt},
        AddressCase{"outer_blank", " 1.2.3.4", std::nullopt}, AddressCase{"hex", "0x7f.0.0.1", std::nullopt},
        AddressCase{"one_number", "2130706433", std::nullopt},
        AddressCase{"hostname", "localhost", std::nullopt}, AddressCase{"ipv6", "::1", std::nullopt},
        AddressCase{"with_range", "10.0.0.0/8", std::nullopt}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

// Rows with valid set to false leave both address lists empty, because there is no parsed list to
// ask.
struct ListCase
{
    const char* name;
    const char* text;
    bool valid;
    std::vector<std::uint32_t> allowed = {};
    std::vector<std::uint32_t> refused = {};
};

class SenderListText : public testing::TestWithParam<ListCase>
{
};

TEST_P(SenderListText, ParsesAndAllowsExactlyItsRanges)
{
    const ListCase& row = GetParam();
    const std::optional<SenderList> list = parseSenderList(row.text);
    // An ASSERT, so that a row expected to parse but refused stops here instead of reaching the
    // calls on an empty optional.
    ASSERT_EQ(list.has_value(), row.valid) << row.text;
    if (!list)
        return;
    EXPECT_FALSE(list->everyone());
    // Addresses are printed in hex, where each pair of digits is one part of the dotted form.
    for (std::uint32_t a : row.allowed)
        EXPECT_TRUE(list->allows(a)) << std::hex << a;
    for (std::uint32_t a : row.refused)
        EXPECT_FALSE(list->allows(a)) << std::hex << a;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SenderListText,
    testing::Values(
        ListCase{"one_address", "127.0.0.1", true, {ip(127, 0, 0, 1)}, {ip(127, 0, 0, 2), ip(127, 0, 0, 0)}},
        ListCase{"mixed_with_blanks",
                 " 127.0.0.1 ,\t192.168.1.0/24 , 10.0.0.7/32\t",
                 true,
                 {ip(127, 0, 0, 1), ip(192, 168, 1, 0), ip(192, 168, 1, 255), ip(10, 0, 0, 7)},
                 {ip(192, 168, 0, 255), ip(192, 168, 2, 0), ip(10, 0, 0, 6), ip(10, 0, 0, 8)}},
        ListCase{"everyone_explicitly", "0.0.0.0/0", true, {0u, ip(8, 8, 8, 8), UINT32_MAX}},
        ListCase{"prefix_1", "128.0.0.0/1", true, {ip(128, 0, 0, 0), UINT32_MAX}, {ip(127, 255, 255, 255)}},
        ListCase{"prefix_31",
                 "10.0.0.2/31",
                 true,
                 {ip(10, 0, 0, 2), ip(10, 0, 0, 3)},
                 {ip(10, 0, 0, 1), ip(10, 0, 0, 4)}},
        ListCase{"prefix_32", "10.0.0.2/32", true, {ip(10, 0, 0, 2)}, {ip(10, 0, 0, 3)}},
        ListCase{"prefix_with_leading_zero", "10.0.0.0/08", true, {ip(10, 255, 0, 1)}, {ip(11, 0, 0, 0)}},
        ListCase{"top_of_the_space", "255.255.255.255", true, {UINT32_MAX}, {ip(255, 255, 255, 254)}},
        ListCase{"overlapping_and_touching_ranges",
                 "10.0.0.0/24, 10.0.0.128/25, 10.0.1.0/24, 10.0.3.0/24",
                 true,
                 {ip(10, 0, 0, 0), ip(10, 0, 1, 255), ip(10, 0, 3, 9)},
                 {ip(10, 0, 2, 0), ip(10, 0, 4, 0), ip(9, 255, 255, 255)}},
        ListCase{"prefix_33", "10.0.0.0/33", false}, ListCase{"prefix_empty", "10.0.0.0/", false},
        ListCase{"prefix_three_digits", "10.0.0.0/008", false}, ListCase{"prefix_sign", "10.0.0.0/+8", false},
        ListCase{"prefix_blank_inside", "10.0.0.0 /8", false},
        ListCase{"bits_beyond_the_prefix", "192.168.1.20/24", false},
        ListCase{"mistyped_prefix_widens", "192.168.1.0/2", false},
        ListCase{"overflowing_octet", "127.0.0.300", false}, ListCase{"trailing_comma", "127.0.0.1,", false},
        ListCase{"trailing_comma_and_blank", "127.0.0.1, ", false},
        ListCase{"leading_comma", ",127.0.0.1", false}, ListCase{"empty_item", "127.0.0.1,,10.0.0.1", false},
        ListCase{"blank_item", "127.0.0.1, ,10.0.0.1", false},
        ListCase{"one_bad_among_good", "127.0.0.1, abc, 10.0.0.1", false},
        ListCase{"hostname", "localhost", false}, ListCase{"semicolons", "127.0.0.1;10.0.0.1", false},
        ListCase{"empty", "", false}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// Zero or a negative count gives an empty string.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Defaults describe a file that asks for nothing: address 0, everyone allowed, nothing refused. A
// row with invalidKey expects the senders to be closed as well, so it needs no refusedSender.
struct WhereCase
{
    const char* name;
    std::string ini;
    std::uint32_t address = 0;
    std::optional<std::uint32_t> refusedSender = std::nullopt; // an address the senders leave out
    std::optional<std::string> invalidKey = std::nullopt;
    std::string invalidValue = {};
};

class WhereAndWho : public testing::TestWithParam<WhereCase>
{
};

TEST_P(WhereAndWho, ReadsAdresAndNadawcy)
{
    const WhereCase& row = GetParam();
    TempFolder dir;
    // The row's text follows directly after the port, so its lines belong to [WinSock] until the
    // row opens another section.
    writeWholeFile(dir.file("ustawienia.ini"), "[WinSock]\nport=8080\n" + row.ini);
    const Settings settings = readSettings(dir.path());
    // Checked for the invalid rows too: a bad adres or nadawcy must not cost the port that was
    // read correctly.
    EXPECT_EQ(settings.port, 8080);
    EXPECT_EQ(settings.address, row.address);
    // Everyone is allowed exactly when the row neither restricts the senders nor holds a refused
    // value. An invalid adres therefore closes the senders too, even though nadawcy itself may be
    // absent.
    EXPECT_EQ(settings.senders.everyone(), !row.refusedSender && !row.invalidKey);
    if (row.refusedSender) {
        EXPECT_FALSE(settings.senders.allows(*row.refusedSender));
    }
    // Compares presence in both directions and stops on a difference, so the reads of both
    // optionals below are valid.
    ASSERT_EQ(settings.invalid.has_value(), row.invalidKey.has_value());
    if (settings.invalid) {
        EXPECT_EQ(settings.invalid->key, *row.invalidKey);
        EXPECT_EQ(settings.invalid->value, row.invalidValue);
        EXPECT_FALSE(settings.senders.allows(ip(127, 0, 0, 1))) << "nobody, never everyone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WhereAndWho,
    testing::Values(
        WhereCase{"neither", ""}, WhereCase{"both_empty", "adres=\nnadawcy=  \n"},
        WhereCase{"adres", "adres=127.0.0.2\n", ip(127, 0, 0, 2)},
        WhereCase{"adres_any", "adres=0.0.0.0\n", 0},
        // What the file may hold besides its keys, and a key given again with the value it has.
        WhereCase{"comments_blank_lines_and_repeated_sections",
                  "\n \t\r\n; one\n  # two\n[Ogolne]\n[ winsock ] ; again\nnadawcy=10.0.0.0/8\n", 0,
                  ip(11, 0, 0, 0)},
        WhereCase{"same_value_twice", "nadawcy=10.0.0.1\n[Ogolne]\n[WinSock]\nNADAWCY = '10.0.0.1'\n", 0,
                  ip(10, 0, 0, 2)},
        WhereCase{"names_in_any_case_value_quoted", "ADRES = \"127.0.0.2\" \nNadawcy='10.0.0.0/8'\n",
                  ip(127, 0, 0, 2), ip(11, 0, 0, 0)},
        WhereCase{"adres_invalid", "adres=127.0.0.300\n", 0, std::nullopt, "adres", "127.0.0.300"},
        WhereCase{"adres_hostname", "adres=localhost\n", 0, std::nullopt, "adres", "localhost"},
        // Bindable, yet no connection can ever reach them.
        WhereCase{"adres_broadcast", "adres=255.255.255.255\n", 0, std::nullopt, "adres", "255.255.255.255"},
        WhereCase{"adres_multicast_lowest", "adres=224.0.0.1\n", 0, std::nullopt, "adres", "224.0.0.1"},
        WhereCase{"adres_multicast_highest", "adres=239.255.255.255\n", 0, std::nullopt, "adres",
                  "239.255.255.255"},
        WhereCase{"adres_below_multicast", "adres=223.255.255.254\n", ip(223, 255, 255, 254)},
        WhereCase{"adres_above_multicast", "adres=240.0.0.1\n", ip(240, 0, 0, 1)},
        WhereCase{"nadawcy_invalid", "nadawcy=127.0.0.1,,10.0.0.1\n", 0, std::nullopt, "nadawcy",
                  "127.0.0.1,,10.0.0.1"},
        WhereCase{"both_invalid_adres_named", "adres=abc\nnadawcy=def\n", 0, std::nullopt, "adres", "abc"},
        WhereCase{"nadawcy_longer_than_the_buffer_refused_not_cut",
                  "nadawcy=" + repeated("10.0.0.1, ", 204) + "10.0.0.12\n", 0, std::nullopt, "nadawcy",
                  repeated("10.0.0.1, ", 204) + "10.0.0."}),
    [](const testing::TestParamInfo<WhereCase>& info) { return std::string(info.param.name); });

TEST(InvalidSetting, MessageNamesWhatIsWrongAndTheValueOrLineInUtf8)
{
    // For a Value fault the message joins key and value with an equals sign; for the other faults
    // the key is empty and value holds the whole line as it stood in the file.
    const struct
    {
        InvalidSetting invalid;
        const char* message;
    } rows[] = {
        {{SettingFault::Value, "nadawcy", "abc"}, "Nieprawidłowa wartość nadawcy=abc w ustawienia.ini"},
        {{SettingFault::UnknownSection, {}, "[Inne]"}, "Nieznana sekcja [Inne] w ustawienia.ini"},
        {{SettingFault::UnknownKey, {}, "nadawca=1"}, "Nieznany klucz nadawca=1 w ustawienia.ini"},
        {{SettingFault::NotUnderstood, {}, "nadawcy: 1"}, "Nieprawidłowy wiersz nadawcy: 1 w ustawienia.ini"},
        {{SettingFault::GivenTwice, {}, "nadawcy=1"},
         "Inna wartość powtórzonego klucza nadawcy=1 w ustawienia.ini"},
    };
    // The text to show is a separate argument from the fault. The values here are plain ASCII, so
    // the same bytes can serve for both.
    for (const auto& row : rows)
        EXPECT_EQ(invalidSettingMessage(row.invalid, row.invalid.value), row.message);
}

// A row describes a fault of a line, not of a value, so there is no field for a key: the test
// expects the key to be empty.
struct RefusedCase
{
    const char* name;
    std::string ini; // the whole file
    SettingFault fault;
    std::string line; // as the box is to name it
};

class RefusedFile : public testing::TestWithParam<RefusedCase>
{
};

// Every file here lists its senders or means to; a reader that skipped the line it does not
// understand would let everyone in.
TEST_P(RefusedFile, NamesTheFirstLineItCannotTakeAndLetsNobodyIn)
{
    const RefusedCase& row = GetParam();
    TempFolder dir;
    // Nothing is put before the row's text, unlike in WhereAndWho, because several rows depend on
    // what the very first line is.
    writeWholeFile(dir.file("ustawienia.ini"), row.ini);
    const Settings settings = readSettings(dir.path());
    // The lines below read the optional's content, so the test must stop here when the file was
    // accepted.
    ASSERT_TRUE(settings.invalid);
    EXPECT_EQ(settings.invalid->fault, row.fault);
    EXPECT_EQ(settings.invalid->key, "");
    EXPECT_EQ(settings.invalid->value, row.line);
    EXPECT_FALSE(settings.unreadable);
    EXPECT_FALSE(settings.senders.everyone());
    EXPECT_FALSE(settings.senders.allows(ip(127, 0, 0, 1)));
    EXPECT_FALSE(settings.senders.allows(ip(127, 0, 0, 2)));
    EXPECT_EQ(readWholeFile(dir.file("ustawienia.ini")), row.ini) << "the file is never written";
}

// The line is reported as written, inner blanks and case included, with only the outer blanks and
// line end gone. A repeated key counts as GivenTwice when the values differ, an empty one
// included, across repeated sections and in either order; the later line is named. A section
// header may not carry text after its bracket, which would otherwise hide a list of senders. In
// the cut row "nadawca=" takes 8 bytes, which leaves 2039 of the 3000 digits within 2047.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedFile,
    testing::Values(
        RefusedCase{"misspelt_key", "[WinSock]\r\nport=8080\r\nnadawca=127.0.0.2\r\n",
                    SettingFault::UnknownKey, "nadawca=127.0.0.2"},
        RefusedCase{"misspelt_key_shown_without_outer_blanks", "[WinSock]\n \t nadawca = 127.0.0.2\t \r\n",
                    SettingFault::UnknownKey, "nadawca = 127.0.0.2"},
        RefusedCase{"key_of_another_section", "[Ogolne]\nnadawcy=127.0.0.2\n", SettingFault::UnknownKey,
                    "nadawcy=127.0.0.2"},
        RefusedCase{"empty_key", "[WinSock]\n=127.0.0.2\n", SettingFault::UnknownKey, "=127.0.0.2"},
        RefusedCase{"not_key_value", "[WinSock]\nnadawcy: 127.0.0.2\n", SettingFault::NotUnderstood,
                    "nadawcy: 127.0.0.2"},
        RefusedCase{"list_under_misspelt_section", "[WinSock]\nport=8080\n[WinSocks]\nnadawcy=127.0.0.2\n",
                    SettingFault::UnknownSection, "[WinSocks]"},
        RefusedCase{"empty_section_name", "[]\nnadawcy=127.0.0.2\n", SettingFault::UnknownSection, "[]"},
        RefusedCase{"unclosed_section", "[WinSock\nnadawcy=127.0.0.2\n", SettingFault::NotUnderstood,
                    "[WinSock"},
        RefusedCase{"text_after_section", "[WinSock] nadawcy=127.0.0.2\n", SettingFault::NotUnderstood,
                    "[WinSock] nadawcy=127.0.0.2"},
        RefusedCase{"key_before_any_section", "nadawcy=127.0.0.2\n[WinSock]\n", SettingFault::NotUnderstood,
                    "nadawcy=127.0.0.2"},
        RefusedCase{"text_before_any_section", "WinSock\n[WinSock]\nnadawcy=127.0.0.2\n",
                    SettingFault::NotUnderstood, "WinSock"},
        RefusedCase{"empty_above_the_list", "[WinSock]\nnadawcy=\nnadawcy=127.0.0.2\n",
                    SettingFault::GivenTwice, "nadawcy=127.0.0.2"},
        RefusedCase{"list_above_empty", "[WinSock]\nnadawcy=127.0.0.2\nnadawcy=\n", SettingFault::GivenTwice,
                    "nadawcy="},
        RefusedCase{"twice_across_repeated_sections",
                    "[WinSock]\nnadawcy=127.0.0.2\n[Ogolne]\n[winsock]\nNadawcy=127.0.0.3\n",
                    SettingFault::GivenTwice, "Nadawcy=127.0.0.3"},
        RefusedCase{"separator_twice",
                    "[WinSock]\nnadawcy=127.0.0.2\n[Ogolne]\nrozdzielnik=-\nrozdzielnik=--\n",
                    SettingFault::GivenTwice, "rozdzielnik=--"},
        RefusedCase{"first_line_named", "[WinSock]\nnadawcy=127.0.0.2\nadres=\nx\n[Inne]\n",
                    SettingFault::NotUnderstood, "x"},
        // A line the reader cannot place is named before an invalid value, wherever each stands.
        RefusedCase{"line_named_before_invalid_value", "[WinSock]\nadres=abc\nnadawca=127.0.0.2\n",
                    SettingFault::UnknownKey, "nadawca=127.0.0.2"},
        RefusedCase{"after_utf8_bom", "\xEF\xBB\xBF[WinSock]\nnadawca=127.0.0.2\n", SettingFault::UnknownKey,
                    "nadawca=127.0.0.2"},
        RefusedCase{"line_cut_to_2047_bytes", "[WinSock]\nnadawca=" + std::string(3000, '1') + "\n",
                    SettingFault::UnknownKey, "nadawca=" + std::string(2039, '1')}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// UTF-16 text in the file's bytes, with its byte-order mark.
std::string utf16(std::u16string_view text, bool bigEndian)
{
    // The mark is what tells the reader the byte order: FE FF for high byte first, FF FE for low
    // byte first.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        // The braces build a string of exactly two characters, so the zero high byte of an ASCII
        // letter is kept. Appending it as C text would stop at that zero.
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// The expected separator is given as raw Windows-1250 bytes, since that is what Settings holds
// whatever the file's encoding was.
struct EncodingCase
{
    const char* name;
    std::string ini;
    std::string separator;                             // as read, in Windows-1250
    std::optional<std::string> refused = std::nullopt; // the line named, when the file is refused
};

class FileEncoding : public testing::TestWithParam<EncodingCase>
{
};

// Each file sets the port and lets only 127.0.0.2 send; read in any other way, it would not.
TEST_P(FileEncoding, ReadsUtf16AsWindows1250)
{
    const EncodingCase& row = GetParam();
    TempFolder dir;
    writeWholeFile(dir.file("ustawienia.ini"), row.ini);
    const Settings settings = readSettings(dir.path());
    EXPECT_EQ(settings.port, 8080);
    EXPECT_EQ(settings.separator, row.separator);
    // True for accepted and refused files alike, for different reasons: the list leaves this
    // address out, and a refusal lets nobody in.
    EXPECT_FALSE(settings.senders.allows(ip(127, 0, 0, 1)));
    ASSERT_EQ(settings.invalid.has_value(), row.refused.has_value());
    if (row.refused) {
        EXPECT_EQ(settings.invalid->value, *row.refused);
        return;
    }
    EXPECT_TRUE(settings.senders.allows(ip(127, 0, 0, 2)));
}

// Ends inside [Ogolne], so that a row can append its rozdzielnik line directly.
const std::u16string kUtf16Head = u"[WinSock]\r\nport=8080\r\nnadawcy=127.0.0.2\r\n[Ogolne]\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, FileEncoding,
    testing::Values(
        EncodingCase{"utf16_little_endian", utf16(kUtf16Head + u"rozdzielnik=***\r\n", false), "***"},
        EncodingCase{"utf16_big_endian", utf16(kUtf16Head + u"rozdzielnik=***\r\n", true), "***"},
        EncodingCase{"utf16_no_final_line_end", utf16(kUtf16Head + u"rozdzielnik=***", false), "***"},
        EncodingCase{"utf16_polish_letters_and_signs", utf16(kUtf16Head + u"rozdzielnik=żółć—€„\r\n", false),
                     "\xBF\xF3\xB3\xE6\x97\x80\x84"},
        EncodingCase{"utf16_outside_the_code_page", utf16(kUtf16Head + u"rozdzielnik=a→b\u00A0\r\n", false),
                     "a?b\xA0"},
        EncodingCase{"utf16_beyond_u_ffff_is_one_mark",
                     utf16(kUtf16Head + u"rozdzielnik=a\U0001F600b\r\n", true), "a?b"},
        EncodingCase{
            "utf16_lone_surrogates",
            utf16(kUtf16Head + u"rozdzielnik=a" + char16_t{0xDC00} + u"b" + char16_t{0xD800} + u"\r\n",
                  false),
            "a?b?"},
        EncodingCase{"utf16_odd_last_byte", utf16(kUtf16Head + u"rozdzielnik=ab", false) + "c", "ab?"},
        EncodingCase{"utf16_nul_kept", utf16(kUtf16Head + u"rozdzielnik=a" + char16_t{0} + u"b\r\n", false),
                     "a\0b"s},
        EncodingCase{"utf16_key_outside_the_code_page_refused",
                     utf16(kUtf16Head + u"rozdzielnik✓=***\r\n", false), kDefaultSeparator,
                     "rozdzielnik?=***"},
        EncodingCase{"utf8_bom_skipped", "\xEF\xBB\xBF[WinSock]\r\nport=8080\r\nnadawcy=127.0.0.2\r\n",
                     kDefaultSeparator}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Reads in binary so that line ends stay as they are. The empty braces make the end iterator. A
// file that cannot be opened gives an empty string, which the caller has to check for.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Each row of the table is explained where users look, and the example file gives the defaults,
// so that a new row cannot ship undocumented or with an example that disagrees with it.
TEST(SettingRows, EachIsDocumentedAndTheExampleFileGivesTheDefaults)
{
    // QZR_SOURCE_DIR has to be a string literal, as it is joined with the path when compiled. The
    // files come from the source tree, not from an installed copy.
    const std::string example = fileText(QZR_SOURCE_DIR "/packaging/ustawienia.ini");
    const std::string manual = fileText(QZR_SOURCE_DIR "/packaging/qzr-signal-receiver.1");
    // A wrong path would otherwise show up as one misleading "not in" failure for each row.
    ASSERT_FALSE(example.empty());
    ASSERT_FALSE(manual.empty());
    for (const SettingRow& row : settingRows()) {
        // Names the key in any failure inside the loop, since the checks below do not print it
        // themselves.
        SCOPED_TRACE(std::string(row.key));
        EXPECT_NE(example.find(std::string(row.key) + "="), std::string::npos) << "not in ustawienia.ini";
        // Looks for the manual's bold macro followed by section and key, such as ".B [WinSock]
        // port", so the section has to be right there too. A change to that markup in the manual
        // page needs the same change here.
        EXPECT_NE(manual.find(".B [" + std::string(row.section) + "] " + std::string(row.key)),
                  std::string::npos)
            << "not in the manual page";
        EXPECT_FALSE(row.meaning.empty());
    }
    TempFolder folder;
    // Writes the example under the name the reader looks for, in a folder of its own, so the
    // shipped file is parsed exactly as a user's would be.
    folder.write("ustawienia.ini", example);
    const Settings fromExample = readSettings(folder.path());
    const Settings defaults = defaultSettings();
    EXPECT_EQ(fromExample.port, defaults.port);
    EXPECT_EQ(fromExample.separator, defaults.separator);
    EXPECT_EQ(fromExample.address, defaults.address);
    // The example has to leave the senders open as well as free of faults; a refused file would
    // also give default values in places, but would let nobody in.
    EXPECT_TRUE(fromExample.senders.everyone());
    EXPECT_FALSE(fromExample.invalid || fromExample.unreadable);
}

namespace {

// What [TLS] asks for, and which of its values are refused (nothing listens then).
struct TlsCase
{
    const char* name;
    std::string section; // the [TLS] section's lines
    std::optional<std::int32_t> port;
    bool only;
    std::size_t pinned; // fingerprints listed; 0: any sender
    const char* refusedKey; // nullptr: nothing refused
};

// A well-formed fingerprint: 32 bytes as pairs of hex digits joined by colons.
const std::string kPin = "5B:1F:0A:9C:33:7E:D4:20:8B:61:FF:00:12:A5:C3:4D:99:E0:7A:18:2C:B6:4F:81:DE:03:57:6A:90:BC:11:EF";
// Differs from kPin in the first byte alone, so a comparison that skipped that byte would be
// caught. It is built from kPin and must stay below it: such constants are set up in the order
// they are written.
const std::string kOtherPin = "AA" + kPin.substr(2);

class TlsSettings : public testing::TestWithParam<TlsCase>
{
};

TEST_P(TlsSettings, AskForTlsOnlyByAPortAndRefuseWhatCannotBeMet)
{
    const TlsCase& row = GetParam();
    TempFolder dir;
    // [WinSock] always has its own port, so the rows show that the port in [TLS] is kept apart
    // from it.
    writeWholeFile(dir.file("ustawienia.ini"), "[WinSock]\nport=3356\n[TLS]\n" + row.section);
    const Settings settings = readSettings(dir.path());
    EXPECT_EQ(settings.tlsPort, row.port);
    EXPECT_EQ(settings.tlsOnly, row.only);
    // Tests the pointer, not the text: an empty string still means a refusal, one about a line
    // that belongs to no known key.
    if (row.refusedKey) {
        ASSERT_TRUE(settings.invalid);
        EXPECT_EQ(settings.invalid->key, row.refusedKey);
        EXPECT_FALSE(settings.senders.allows(0x7F000001)) << "nobody, should anyone listen anyway";
        return;
    }
    EXPECT_FALSE(settings.invalid);
    // No fingerprints listed means any sender, so an accepted file is open to all unless nadawcy
    // is given.
    EXPECT_EQ(settings.tlsSenders.anyone(), row.pinned == 0);
    if (row.pinned) {
        EXPECT_TRUE(settings.tlsSenders.allows(*parseFingerprint(kPin)));
        // The second fingerprint is allowed only in the row that lists both; in the row with one
        // it must be refused, which shows that the list really restricts.
        EXPECT_EQ(settings.tlsSenders.allows(*parseFingerprint(kOtherPin)), row.pinned == 2);
    }
}

// 0xD1D is 3357, so hex works here as in [WinSock]. A port that is no number is refused here and
// leaves no TLS port, whereas [WinSock] falls back to 3356. tylko takes 1 or 0: "tak" is refused,
// and so is 1 without a port, since there would be nothing left to listen on; in both cases the
// flag stays false. The malformed row drops the first three characters, leaving 31 bytes of the
// 32.
INSTANTIATE_TEST_SUITE_P(
    Rows, TlsSettings,
    testing::Values(TlsCase{"none", "", std::nullopt, false, 0, nullptr},
                    TlsCase{"a_port", "port=3357\n", 3357, false, 0, nullptr},
                    TlsCase{"a_port_in_hex", "port=0xD1D\n", 3357, false, 0, nullptr},
                    TlsCase{"only_tls", "port=3357\ntylko=1\n", 3357, true, 0, nullptr},
                    TlsCase{"both_said", "port=3357\ntylko=0\n", 3357, false, 0, nullptr},
                    TlsCase{"one_pin", "port=3357\nnadawcy=" + kPin + "\n", 3357, false, 1, nullptr},
                    TlsCase{"two_pins", "port=3357\nnadawcy=" + kOtherPin + " , " + kPin + "\n", 3357, false, 2,
                            nullptr},
                    TlsCase{"a_port_that_is_no_number", "port=tls\n", std::nullopt, false, 0, "port"},
                    TlsCase{"only_tls_without_a_port", "tylko=1\n", std::nullopt, false, 0, "tylko"},
                    TlsCase{"only_tls_as_yes", "port=3357\ntylko=tak\n", 3357, false, 0, "tylko"},
                    TlsCase{"a_malformed_pin", "port=3357\nnadawcy=" + kPin.substr(3) + "\n", 3357, false, 0,
                            "nadawcy"},
                    TlsCase{"an_unknown_key", "klucz=x.pem\n", std::nullopt, false, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
