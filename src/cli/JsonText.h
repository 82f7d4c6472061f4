// JSON text for names read from caches, which may hold any UTF-16 unit, unpaired surrogates
// included: those are written as \u escapes so that the name comes back exactly as stored.
#pragma once

#include <QByteArray>
#include <QString>
#include <charconv>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

QByteArray jsonString(const QString& text);

// One line of JSON, built piece by piece into one buffer that is kept from line to line. A
// listing writes a dozen fields for each of tens of thousands of entries; joining QByteArrays
// for each costs several times what the text itself does.
class JsonLine
{
public:
    JsonLine& raw(std::string_view text)
    {
        m_text.append(text);
        return *this;
    }
    JsonLine& raw(const QByteArray& text)
    {
        m_text.append(text.constData(), std::size_t(text.size()));
        return *this;
    }
    template <typename Integer> JsonLine& number(Integer value)
    {
        static_assert(std::is_integral_v<Integer>);
        char digits[24];
        const char* const end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        m_text.append(digits, std::size_t(end - digits));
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
    // Lower-case hex of `size` bytes, in quotes.
    JsonLine& hexString(const unsigned char* bytes, std::size_t size);

    std::string_view text() const { return m_text; }
    void clear() { m_text.clear(); }

private:
    std::string m_text;
};

// The version of list's JSON, written in every line; it changes when a field changes meaning.
constexpr int JsonSchemaVersion = 2;
