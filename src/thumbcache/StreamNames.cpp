// Stream names; see StreamNames.h.
#include "StreamNames.h"

#include <QLocale>
#include <algorithm>
#include <limits>

bool isWin7StreamName(QStringView name)
{
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    if (underscore <= 0 || underscore + 1 >= name.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool digit = c >= u'0' && c <= u'9';
        const bool hex = digit || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (i < underscore ? !digit : i > underscore && !hex)
            return false;
    }
    return true;
}

bool isNumberedStreamName(QStringView name)
{
    if (name.isEmpty() || name.back() == QLatin1Char('0'))
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

std::optional<quint32> numberOfStreamName(QStringView name)
{
    quint64 number = 0;
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        number = number * 10 + quint64(name.at(i).unicode() - u'0');
        if (number > std::numeric_limits<quint32>::max())
            return std::nullopt;
    }
    return quint32(number);
}

QString streamNameOf(quint32 number)
{
    // The digits least significant first, written straight: one name per catalog entry.
    char16_t digits[10];
    qsizetype count = 0;
    for (; number != 0; number /= 10)
        digits[count++] = char16_t(u'0' + number % 10);
    return QString(reinterpret_cast<const QChar*>(digits), count);
}

bool isCatalogStreamName(QStringView name)
{
    return name.size() == 7 && name.compare(QLatin1String("Catalog"), Qt::CaseInsensitive) == 0;
}

void sortStream(QStringView name, quint32 at, ThumbnailStreams& found)
{
    if (isCatalogStreamName(name)) {
        found.hasCatalog = true;
    } else if (isWin7StreamName(name)) {
        found.win7 << name.toString();
    } else if (!isNumberedStreamName(name)) {
        return;
    } else if (const std::optional<quint32> number = numberOfStreamName(name)) {
        ++found.numberedCount;
        if (found.keepNumbered)
            found.numbered.push_back(NumberedStream{*number, at});
    } else {
        ++found.numberedTooLarge;
    }
}

ThumbnailStreams sortStreams(const QStringList& names)
{
    ThumbnailStreams found;
    for (qsizetype i = 0; i < names.size(); ++i)
        sortStream(names.at(i), quint32(i), found);
    return found;
}

namespace {

// True when the user's locale lower-cases the letters A to Z as plain ASCII does (not so in
// Turkish, say, where I becomes a dotless i). ASCII text has no context a locale's rules could
// look at beyond that, so such a locale lowers it letter by letter.
bool lowersAsciiPlainly(const QLocale& locale)
{
    return locale.toLower(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ")) ==
           QStringLiteral("abcdefghijklmnopqrstuvwxyz");
}

} // namespace

QString lowerForUser(const QString& text)
{
    static const QLocale user = QLocale::system();
    static const bool plainAscii = lowersAsciiPlainly(user);
    // Names in real caches are mostly ASCII; the locale's full rules cost more than the rest of
    // reading an entry.
    if (!plainAscii)
        return user.toLower(text);
    // One pass: ASCII is lowered letter by letter into a copy made at the first capital.
    QString lowered;
    QChar* out = nullptr;
    const QChar* in = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = in[i].unicode();
        if (unit >= 0x80)
            return user.toLower(text);
        if (unit >= u'A' && unit <= u'Z') {
            if (out == nullptr) {
                lowered = QString(in, text.size());
                out = lowered.data();
            }
            out[i] = QChar(unit + (u'a' - u'A'));
        }
    }
    return out == nullptr ? text : lowered;
}
