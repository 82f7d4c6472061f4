// The size text shown beside each thumbnail: "0 B", "999 B", "1.3 KB", "0.98 MB", ...
#pragma once

#include <QLocale>
#include <QString>
#include <array>
#include <optional>
#include <string_view>

// Steps down by 1024 while the value is 1000 or more (1024 for the last unit), one decimal for
// KB and two above, halves rounded away from zero, with the locale's decimal separator.
QString FormatByteSize(double bytes, const QLocale& locale = QLocale());

// The same text in ASCII, written into `buffer`, for a listing that writes tens of thousands of
// them; nothing where the locale writes numbers otherwise (other digits, a decimal separator
// beyond ASCII), and FormatByteSize() is then the way.
using ByteSizeBuffer = std::array<char, 48>;
std::optional<std::string_view> byteSizeAscii(double bytes, const QLocale& locale, ByteSizeBuffer& buffer);
