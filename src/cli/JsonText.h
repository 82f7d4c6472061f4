// JSON text for names read from caches, which may hold any UTF-16 unit, unpaired surrogates
// included: those are written as \u escapes so that the name comes back exactly as stored.
#pragma once

#include "ByteBuffer.h"

#include <QByteArray>
#include <QString>
#include <charconv>
#include <cstring>
#include <string_view>
#include <type_traits>

QByteArray jsonString(const QString& text);

// Lines of JSON, built piece by piece into one buffer that is kept from line to line and grows
// only when the lines are longer than any before.
class JsonLine
{
public:
    JsonLine()
        : m_buffer(1024)
    {
    }
    Q_ALWAYS_INLINE JsonLine& raw(std::string_view text)
    {
        m_buffer.append(text);
        return *this;
    }
    JsonLine& raw(const QByteArray& text)
    {
        return raw(std::string_view(text.constData(), std::size_t(text.size())));
    }
    template <typename Integer> JsonLine& number(Integer value)
    {
        static_assert(std::is_integral_v<Integer>);
        constexpr std::size_t MostDigits = 24; // a sign and 20 digits, with room to spare
        char* const digits = m_buffer.room(MostDigits);
        m_buffer.advance(std::size_t(std::to_chars(digits, digits + MostDigits, value).ptr - digits));
        return *this;
    }
    // `value`, or null when there is none.
    template <typename Integer> JsonLine& numberOrNull(bool present, Integer value)
    {
        return present ? number(value) : raw(std::string_view("null"));
    }
    // `text` as a JSON string, as jsonString() writes it.
    JsonLine& string(const QString& text);
    // The same, or null for an empty text.
    JsonLine& stringOrNull(const QString& text)
    {
        return text.isEmpty() ? raw(std::string_view("null")) : string(text);
    }
    // `text`, printable ASCII with nothing to escape, in quotes.
    JsonLine& plainString(std::string_view text)
    {
        char* out = m_buffer.grow(text.size() + 2);
        *out++ = '"';
        if (!text.empty())
            std::memcpy(out, text.data(), text.size());
        out[text.size()] = '"';
        return *this;
    }
    // Lower-case hex of `size` bytes, in quotes.
    JsonLine& hexString(const unsigned char* bytes, std::size_t size);

    std::string_view text() const { return m_buffer.view(); }
    void clear() { m_buffer.clear(); }

private:
    ByteBuffer m_buffer;
};

// The version of list's JSON, written in every line; it changes when a field changes meaning.
constexpr int JsonSchemaVersion = 2;
