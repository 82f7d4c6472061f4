// The size text of a byte count.
#include "SizeText.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

// How a locale writes a plain number: with the digits 0-9 and a one-character decimal
// separator of Latin-1 (then the text is built here), or in a way only QLocale knows (other
// digits, say). Asked once per locale: the answers cost more than the rest of a size text,
// and a listing writes tens of thousands (bench/thumbcache lists 20,000 entries).
struct NumberStyle
{
    QLocale locale;
    bool plain = false;
    char decimalPoint = '.';
};

const NumberStyle& numberStyleOf(const QLocale& locale)
{
    thread_local NumberStyle style{QLocale::c(), true, '.'};
    if (!(style.locale == locale)) {
        const QString point = locale.decimalPoint();
        const bool plain =
            locale.zeroDigit() == QLatin1String("0") && point.size() == 1 && point.at(0).unicode() < 0x100;
        style = NumberStyle{locale, plain, plain ? char(point.at(0).unicode()) : '.'};
    }
    return style;
}

// 10 to the power `decimals` (0 to 2), as std::pow gives it, without its cost: a listing asks
// for each of its sizes.
double powerOfTen(int decimals)
{
    static constexpr std::array<double, 3> Powers{1, 10, 100};
    return decimals >= 0 && decimals < int(Powers.size()) ? Powers[std::size_t(decimals)]
                                                          : std::pow(10.0, decimals);
}

// `value` in units of its last place (0 to 2 decimals), halves rounded away from zero.
double roundedTo(double value, int decimals)
{
    return std::round(value * powerOfTen(decimals)); // std::round: halves away from zero
}

// Writes a value rounded by roundedTo() (`scaled`, in units of its last place) as a plain locale
// does, without group separators, followed by `unit`, into `text`; nothing where only QLocale
// knows how the locale writes it.
std::optional<std::string_view> plainFixed(const NumberStyle& style, double scaled, int decimals,
                                           const char* unit, ByteSizeBuffer& text)
{
    const double scale = powerOfTen(decimals);
    if (!style.plain || scaled < 0 || scaled >= 1e15)
        return std::nullopt;
    const auto units = quint64(scaled);
    const auto divisor = quint64(scale);
    char* end = std::to_chars(text.data(), text.data() + 20, units / divisor).ptr;
    if (decimals > 0) {
        *end++ = style.decimalPoint;
        quint64 fraction = units % divisor;
        for (int i = decimals - 1; i >= 0; --i, fraction /= 10)
            end[i] = char('0' + fraction % 10);
        end += decimals;
    }
    while (*unit != '\0')
        *end++ = *unit++;
    return std::string_view(text.data(), std::size_t(end - text.data()));
}

QString fixed(const QLocale& locale, double value, int decimals, const char* unit)
{
    const double scaled = roundedTo(value, decimals);
    ByteSizeBuffer text;
    if (const std::optional<std::string_view> plain =
            plainFixed(numberStyleOf(locale), scaled, decimals, unit, text))
        return QString::fromLatin1(plain->data(), qsizetype(plain->size()));
    const double scale = powerOfTen(decimals);
    QLocale plainLocale = locale;
    plainLocale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return plainLocale.toString(scaled / scale, 'f', decimals) + QLatin1String(unit);
}

// The unit a byte count is shown in, and the value in it.
struct Scaled
{
    double value;
    const char* unit; // with the space before it
    int decimals;
};

Scaled scaledByteSize(double bytes)
{
    if (bytes < 1000)
        return {bytes, " B", 0};
    struct Unit
    {
        const char* name; // with the space before it
        int decimals;
    };
    // TB is the last unit a byte count of 32 bits can reach (and more: 1024 TB). Past it the
    // steps go on in the same way, so a larger count never shows as a misleading number of TB.
    static constexpr std::array<Unit, 6> Units{
        {{" KB", 1}, {" MB", 2}, {" GB", 2}, {" TB", 2}, {" PB", 2}, {" EB", 2}}};
    double value = bytes;
    for (size_t i = 0; i < Units.size(); ++i) {
        value /= 1024;
        const bool last = i + 1 == Units.size();
        const double limit = (i + 1 >= 4) ? 1024 : 1000; // TB and beyond step at 1024
        if (value < limit || last)
            return {value, Units[i].name, Units[i].decimals};
    }
    Q_UNREACHABLE();
}

} // namespace

QString FormatByteSize(double bytes, const QLocale& locale)
{
    if (bytes == 0)
        return QStringLiteral("0 B");
    const Scaled scaled = scaledByteSize(bytes);
    return fixed(locale, scaled.value, scaled.decimals, scaled.unit);
}

std::optional<std::string_view> byteSizeAscii(double bytes, const QLocale& locale, ByteSizeBuffer& buffer)
{
    if (bytes == 0)
        return std::string_view("0 B");
    const NumberStyle& style = numberStyleOf(locale);
    if (quint8(style.decimalPoint) >= 0x80)
        return std::nullopt;
    const Scaled scaled = scaledByteSize(bytes);
    return plainFixed(style, roundedTo(scaled.value, scaled.decimals), scaled.decimals, scaled.unit, buffer);
}
