// Small file-name services of the runtime library.
#pragma once

#include <QString>

// What follows the last path delimiter ("/" or "\") or drive colon: "C:\Pics\a.jpg" gives
// "a.jpg", whatever system the name comes from.
inline QString ExtractFileName(const QString& path)
{
    for (qsizetype i = path.size(); i > 0; --i) {
        const QChar c = path.at(i - 1);
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return path.mid(i);
    }
    return path;
}
