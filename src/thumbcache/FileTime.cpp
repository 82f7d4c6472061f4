// FILETIME values; see FileTime.h.
#include "FileTime.h"

#include <algorithm>

namespace {
constexpr qint64 FileTimeOfUnixEpoch = 116444736000000000LL; // 1970-01-01 in FILETIME ticks
}

std::optional<qint64> fileTimeToMSecsSinceEpoch(quint64 ticks)
{
    if (ticks == 0)
        return std::nullopt;
    const qint64 sinceEpoch = qint64(ticks) - FileTimeOfUnixEpoch; // may be negative: before 1970
    return sinceEpoch / 10000;
}

QDateTime fileTimeToDateTime(quint64 ticks)
{
    const std::optional<qint64> milliseconds = fileTimeToMSecsSinceEpoch(ticks);
    return milliseconds ? QDateTime::fromMSecsSinceEpoch(*milliseconds, Qt::UTC) : QDateTime();
}

std::optional<std::string_view> fileTimeAscii(quint64 ticks, FileTimeBuffer& text)
{
    const std::optional<qint64> milliseconds = fileTimeToMSecsSinceEpoch(ticks);
    if (!milliseconds)
        return std::string_view();
    // Times from year 10000 on keep Qt's own form.
    constexpr qint64 MSecsOfYear10000 = 253402300800000;
    if (*milliseconds >= MSecsOfYear10000)
        return std::nullopt;
    // Written from the date's parts: QDateTime's conversion and toString cost a long listing
    // dearly (bench/thumbcache lists 20,000 entries).
    constexpr qint64 MSecsPerDay = 86400000;
    qint64 days = *milliseconds / MSecsPerDay;
    qint64 intoDay = *milliseconds % MSecsPerDay;
    if (intoDay < 0) { // before 1970: the day before, counted from its start
        --days;
        intoDay += MSecsPerDay;
    }
    // The proleptic Gregorian date of the day, as QDate tells it, worked out in 400-year eras
    // from 0000-03-01 (leap days last in each year that way).
    const qint64 fromMarch0000 = days + 719468;
    const qint64 era = (fromMarch0000 >= 0 ? fromMarch0000 : fromMarch0000 - 146096) / 146097;
    const auto dayOfEra = quint32(fromMarch0000 - era * 146097);
    const quint32 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const quint32 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const quint32 fromMarch = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * fromMarch + 2) / 5 + 1);
    const int month = int(fromMarch < 10 ? fromMarch + 3 : fromMarch - 9);
    const int year = int(qint64(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
    const int seconds = int(intoDay / 1000);
    constexpr std::string_view Form = "yyyy-MM-ddTHH:mm:ssZ";
    static_assert(Form.size() <= std::tuple_size_v<FileTimeBuffer>);
    std::copy(Form.begin(), Form.end(), text.begin());
    const auto put = [&text](int offset, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[std::size_t(offset) + std::size_t(i)] = char('0' + value % 10);
    };
    put(0, year, 4); // 1601 to 9999 here
    put(5, month, 2);
    put(8, day, 2);
    put(11, seconds / 3600, 2);
    put(14, seconds / 60 % 60, 2);
    put(17, seconds % 60, 2);
    return std::string_view(text.data(), Form.size());
}

QString fileTimeText(quint64 ticks)
{
    FileTimeBuffer buffer;
    if (const std::optional<std::string_view> text = fileTimeAscii(ticks, buffer))
        return QString::fromLatin1(text->data(), qsizetype(text->size()));
    return fileTimeToDateTime(ticks).toString(Qt::ISODate);
}

namespace {

// FILETIME counts from a whole second (1601-01-01), so the ticks past a multiple of a second are
// the sub-second part on either side of 1970, and the whole seconds are those before it.
constexpr quint64 TicksPerSecond = 10000000;

// ".fffffffZ", to stand in place of a time's "Z".
std::array<char, 9> fractionText(quint64 fraction)
{
    std::array<char, 9> digits{'.', '0', '0', '0', '0', '0', '0', '0', 'Z'};
    for (std::size_t i = 7; i >= 1; --i, fraction /= 10)
        digits[i] = char('0' + fraction % 10);
    return digits;
}

} // namespace

std::optional<std::string_view> fileTimeExactAscii(quint64 ticks, FileTimeExactBuffer& buffer)
{
    const quint64 fraction = ticks % TicksPerSecond;
    FileTimeBuffer whole;
    const std::optional<std::string_view> text =
        fileTimeAscii(ticks >= TicksPerSecond ? ticks - fraction : ticks, whole);
    if (!text)
        return std::nullopt;
    std::copy(text->begin(), text->end(), buffer.begin());
    if (fraction == 0 || text->empty())
        return std::string_view(buffer.data(), text->size());
    const std::array<char, 9> digits = fractionText(fraction);
    static_assert(std::tuple_size_v<FileTimeBuffer> + 8 <= std::tuple_size_v<FileTimeExactBuffer>);
    std::copy(digits.begin(), digits.end(), buffer.begin() + std::ptrdiff_t(text->size() - 1));
    return std::string_view(buffer.data(), text->size() + 8);
}

QString fileTimeTextExact(quint64 ticks)
{
    FileTimeExactBuffer buffer;
    if (const std::optional<std::string_view> text = fileTimeExactAscii(ticks, buffer))
        return QString::fromLatin1(text->data(), qsizetype(text->size()));
    // From the year 10000 on, Qt's form, with the fraction where that ends in "Z".
    const quint64 fraction = ticks % TicksPerSecond;
    QString text = fileTimeText(ticks - fraction);
    if (fraction == 0 || !text.endsWith(QLatin1Char('Z')))
        return text;
    const std::array<char, 9> digits = fractionText(fraction);
    text.chop(1);
    return text + QLatin1String(digits.data(), qsizetype(digits.size()));
}
