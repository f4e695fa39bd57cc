// SPDX-License-Identifier: MIT
#include "app/display_text.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace {

// Turns raw bytes into text to draw, choosing between UTF-8 and Windows-1250 for the whole input,
// never byte by byte. displayText and visibleText share one decoder and differ only in the append
// function they hand it, which decides what becomes of each control character; messageText decodes
// by itself and replaces none. The table gives the character for each byte from 0x80 up, and its
// order is the byte order.
constexpr std::array<char16_t, 128> kCp1250High = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, // 88
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // F8
};

// Appends c, or its control picture when it is a control character.
void appendPicture(QString& out, char16_t c)
{
    // Control pictures sit in the order of their codes, so 0x1B becomes U+241B; DEL lies outside
    // that run and has its own sign, U+2421.
    if (c < 0x20)
        out.append(QChar(static_cast<char16_t>(0x2400 + c)));
    else if (c == 0x7F)
        out.append(QChar(u'\u2421'));
    else
        out.append(QChar(c));
}

// As appendPicture, except that a line's CR is not drawn and a TAB is a blank.
void appendVisible(QString& out, char16_t c)
{
    if (c == u'\r')
        return;
    if (c == u'\t')
        out.append(QChar(u' '));
    else
        appendPicture(out, c);
}

bool hasHighByte(std::string_view bytes)
{
    // Where char is signed, byte 0xB3 is -77 and would fail the comparison without the cast.
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

} // namespace

char16_t cp1250ToUnicode(unsigned char byte)
{
    return byte < 0x80 ? static_cast<char16_t>(byte) : kCp1250High[byte - 0x80];
}

namespace {

template <typename Append> QString decodeBytes(std::string_view bytes, Append append)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    if (hasHighByte(bytes)) {
        // Stateless makes a sequence cut off at the end an error instead of a state kept for a
        // next call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (!utf8.hasError()) {
            // Halves of a surrogate pair pass one at a time; neither is in the control range, so
            // the pair stays whole.
            for (QChar c : decoded)
                append(out, c.unicode());
            return out;
        }
    }
    // A lone 0xB3 is not valid UTF-8, so such a line lands here and entry 0x33 gives U+0142.
    for (char c : bytes)
        append(out, cp1250ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

QString displayText(std::string_view bytes)
{
    return decodeBytes(bytes, appendVisible);
}

QString visibleText(std::string_view bytes)
{
    return decodeBytes(bytes, appendPicture);
}

QString messageText(std::string_view bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError())
        return decoded;
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (char c : bytes)
        out.append(QChar(cp1250ToUnicode(static_cast<unsigned char>(c))));
    return out;
}
