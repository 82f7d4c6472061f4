// Windows FILETIME values: 100-nanosecond ticks since 1601-01-01 UTC, 0 for none.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <optional>
#include <string_view>

// Whole milliseconds since 1970 (UTC), cut toward zero; nothing for 0.
std::optional<qint64> fileTimeToMSecsSinceEpoch(quint64 ticks);
// The same as a date and time; invalid for 0.
QDateTime fileTimeToDateTime(quint64 ticks);
// "yyyy-MM-ddTHH:mm:ssZ" (Qt's ISO form from the year 10000 on); empty for 0.
QString fileTimeText(quint64 ticks);
// The same in `buffer` for a listing that writes tens of thousands (empty for 0); nothing from
// the year 10000 on, which only fileTimeText() writes.
using FileTimeBuffer = std::array<char, 24>;
std::optional<std::string_view> fileTimeAscii(quint64 ticks, FileTimeBuffer& buffer);
// The same with the sub-second part when the value has one: "yyyy-MM-ddTHH:mm:ss.fffffffZ",
// all seven decimals of the 100 ns ticks; empty for 0.
QString fileTimeTextExact(quint64 ticks);
// The same in `buffer` (empty for 0); nothing from the year 10000 on.
using FileTimeExactBuffer = std::array<char, 32>;
std::optional<std::string_view> fileTimeExactAscii(quint64 ticks, FileTimeExactBuffer& buffer);
