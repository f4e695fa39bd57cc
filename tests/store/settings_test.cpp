// SPDX-License-Identifier: MIT
// Tests of the settings file: the INI lookup rules and the port and separator that come out.
#include "temp_folder.h"

#include "store/settings.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct ProfileCase
{
    const char* name;
    std::string ini;
    std::optional<std::string> expected;
};

// Rows print as their names in test listings.
void PrintTo(const ProfileCase& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<ProfileCase> profileCases()
{
    const auto missing = std::nullopt;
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
    EXPECT_EQ(readProfileString(row.ini, "Ogolne", "rozdzielnik"), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileString, testing::ValuesIn(profileCases()),
                         [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

const std::string kDefaultSeparator(45, '=');

struct SettingsCase
{
    const char* name;
    // The file's bytes; nullopt: no file.
    std::optional<std::string> ini;
    std::int32_t port;
    std::string separator = kDefaultSeparator;
};

// Rows print as their names in test listings.
void PrintTo(const SettingsCase& row, std::ostream* out)
{
    *out << row.name;
}

std::string portIni(const std::string& text)
{
    return "[WinSock]\nport=" + text + "\n";
}

std::vector<SettingsCase> settingsCases()
{
    const std::string bytes3000 = std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c');
    return {
        {"no_file", std::nullopt, 3356},
        {"empty_file", "", 3356},
        {"both_values", "[WinSock]\r\nport=8080\r\n[Ogolne]\r\nrozdzielnik=-----\r\n", 8080, "-----"},
        {"missing_port_key", "[WinSock]\nother=1\n", 3356},
        {"missing_separator_key", "[Ogolne]\nother=1\n", 3356},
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
    if (row.ini)
        writeWholeFile(dir.file("ustawienia.ini"), *row.ini);
    const Settings settings = readSettings(dir.path());
    EXPECT_EQ(settings.port, row.port);
    EXPECT_EQ(settings.separator, row.separator);
    if (row.ini) {
        EXPECT_EQ(readWholeFile(dir.file("ustawienia.ini")), *row.ini) << "the file is never written";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsFile, testing::ValuesIn(settingsCases()),
                         [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// An entry that cannot be read as a file gives the defaults, without failing.
TEST(SettingsFile, FolderNamedLikeTheFileGivesDefaults)
{
    TempFolder dir;
    ASSERT_EQ(::mkdir(dir.file("ustawienia.ini").c_str(), 0755), 0);
    const Settings settings = readSettings(dir.path());
    EXPECT_EQ(settings.port, 3356);
    EXPECT_EQ(settings.separator, kDefaultSeparator);
}

// Only the head of an oversized file is read, so a key far beyond it is not found.
TEST(SettingsFile, OnlyTheHeadOfAHugeFileIsRead)
{
    TempFolder dir;
    const std::string filler = "; " + std::string(8 * 1024 * 1024, '.') + "\n";
    writeWholeFile(dir.file("ustawienia.ini"),
                   "[WinSock]\nport=8080\n" + filler + "[Ogolne]\nrozdzielnik=***\n");
    const Settings settings = readSettings(dir.path());
    EXPECT_EQ(settings.port, 8080);
    EXPECT_EQ(settings.separator, kDefaultSeparator);
}

} // namespace
