// JSON string escaping.
#include "JsonText.h"

#include <algorithm>
#include <array>

QByteArray jsonString(const QString& text)
{
    // Most names need no escape and no surrogate: one conversion to UTF-8 does (a listing
    // writes tens of thousands of them).
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return unit >= 0x20 && unit != u'"' && unit != u'\\' && !QChar::isSurrogate(unit);
    });
    if (plain) {
        QByteArray json = text.toUtf8();
        json.prepend('"');
        json.append('"');
        return json;
    }
    QByteArray json;
    json.reserve(text.size() + 2);
    json += '"';
    auto escape = [&json](char16_t unit) {
        json += QByteArray("\\u") + QByteArray::number(unit, 16).rightJustified(4, '0');
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit == u'"') {
            json += "\\\"";
        } else if (unit == u'\\') {
            json += "\\\\";
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            json += QString(text.mid(i, 2)).toUtf8();
            ++i;
        } else if (unit < 0x20 || QChar::isSurrogate(unit)) { // controls, and a surrogate alone
            escape(unit);
        } else {
            json += QString(QChar(unit)).toUtf8();
        }
    }
    json += '"';
    return json;
}

JsonLine& JsonLine::string(const QString& text)
{
    // Printable ASCII without quotes or backslashes, which nearly every name is, is copied as it
    // is, checked on the way; anything else is written again, escaped.
    const std::size_t start = m_buffer.size();
    char* out = m_buffer.grow(std::size_t(text.size()) + 2);
    *out++ = '"';
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || unit >= 0x7F || unit == u'"' || unit == u'\\') {
            m_buffer.truncate(start);
            return raw(jsonString(text));
        }
        *out++ = char(unit);
    }
    *out = '"';
    return *this;
}

namespace {

// The two hex digits of each byte value, side by side.
constexpr std::array<char, 512> hexPairs()
{
    constexpr char Digits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        pairs[2 * byte] = Digits[byte >> 4];
        pairs[2 * byte + 1] = Digits[byte & 0xF];
    }
    return pairs;
}

} // namespace

JsonLine& JsonLine::hexString(const unsigned char* bytes, std::size_t size)
{
    static constexpr std::array<char, 512> Pairs = hexPairs();
    char* out = m_buffer.grow(2 * size + 2);
    *out++ = '"';
    for (std::size_t i = 0; i < size; ++i, out += 2)
        std::memcpy(out, &Pairs[2 * std::size_t(bytes[i])], 2);
    *out = '"';
    return *this;
}
