// The size text of a byte count.
#include "thumbcache/SizeText.h"

#include <array>
#include <cmath>

namespace {

// Rounds to `decimals` places with halves away from zero, then lets the locale write it.
QString fixed(const QLocale& locale, double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale; // std::round: halves away from zero
    QLocale plain = locale;
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return plain.toString(rounded, 'f', decimals);
}

} // namespace

QString FormatByteSize(double bytes, const QLocale& locale)
{
    if (bytes == 0)
        return QStringLiteral("0 B");
    if (bytes < 1000)
        return fixed(locale, bytes, 0) + QStringLiteral(" B");

    struct Unit
    {
        const char* name;
        int decimals;
    };
    // TB is the last unit a byte count of 32 bits can reach (and more: 1024 TB). Past it the
    // steps go on in the same way, so a larger count never shows as a misleading number of TB.
    static constexpr std::array<Unit, 6> Units{
        {{"KB", 1}, {"MB", 2}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    double value = bytes;
    for (size_t i = 0; i < Units.size(); ++i) {
        value /= 1024;
        const bool last = i + 1 == Units.size();
        const double limit = (i + 1 >= 4) ? 1024 : 1000; // TB and beyond step at 1024
        if (value < limit || last)
            return fixed(locale, value, Units[i].decimals) + QLatin1Char(' ') + QLatin1String(Units[i].name);
    }
    Q_UNREACHABLE();
}
