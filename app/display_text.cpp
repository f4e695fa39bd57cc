// SPDX-License-Identifier: MIT
#include "app/display_text.h"

#include "text/cp1250.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// Appends c, or its control picture when it is a control character.
void appendPicture(QString& out, char16_t c)
{
    // The pictures keep the order of the codes, so NUL gives U+2400 and ESC (0x1B) gives U+241B;
    // DEL lies outside that run and has its own.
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
    // CR and TAB must be caught before appendPicture, which would draw them as U+240D and U+2409.
    if (c == u'\r')
        return;
    if (c == u'\t')
        out.append(QChar(u' '));
    else
        appendPicture(out, c);
}

bool hasHighByte(std::string_view bytes)
{
    // Where plain char is signed, a high byte is negative and would fail the comparison without
    // the cast.
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

template <typename Append> QString decodeBytes(std::string_view bytes, Append append)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    if (hasHighByte(bytes)) {
        // Stateless makes a sequence cut off at the end an error instead of a remainder kept for a
        // next call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded =
            utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        // One malformed sequence sends the whole text to Windows-1250, so the two decodings never
        // mix: C4 85 is ą as UTF-8, while a lone B9 is invalid there and becomes ą below.
        if (!utf8.hasError()) {
            for (QChar c : decoded)
                append(out, c.unicode());
            return out;
        }
    }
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
