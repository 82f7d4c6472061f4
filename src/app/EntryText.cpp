// Words for entries; see EntryText.h.
#include "EntryText.h"

#include "FileTime.h"

#include <algorithm>

QString statusName(TAxThumbsDBFileInfo::Status status)
{
    switch (status) {
    case TAxThumbsDBFileInfo::Status::Ok:
        return QStringLiteral("ok");
    case TAxThumbsDBFileInfo::Status::Missing:
        return QStringLiteral("missing");
    case TAxThumbsDBFileInfo::Status::Undecodable:
        return QStringLiteral("undecodable");
    case TAxThumbsDBFileInfo::Status::Orphan:
        return QStringLiteral("orphan");
    case TAxThumbsDBFileInfo::Status::Damaged:
        return QStringLiteral("damaged");
    // This name holds a space, whereas damageKindName writes its own names with hyphens.
    case TAxThumbsDBFileInfo::Status::StreamTooLarge:
        return QStringLiteral("too large");
    }
    return {};
}

QString originName(TAxThumbsDBFileInfo::Origin origin)
{
    switch (origin) {
    case TAxThumbsDBFileInfo::Origin::Catalog:
        return QStringLiteral("catalog");
    case TAxThumbsDBFileInfo::Origin::Win7Stream:
        return QStringLiteral("win7");
    case TAxThumbsDBFileInfo::Origin::Orphan:
        return QStringLiteral("orphan");
    case TAxThumbsDBFileInfo::Origin::ExplorerCache:
        return QStringLiteral("thumbcache");
    case TAxThumbsDBFileInfo::Origin::Recovered:
        return QStringLiteral("recovered");
    }
    return {};
}

// The form of the text, and what an entry without a time gives, are decided by fileTimeText.
QString modifiedText(const TAxThumbsDBFileInfo& entry)
{
    return fileTimeText(entry.fileTime());
}

QString damageKindName(ToleratedDamage::Kind kind)
{
    switch (kind) {
    case ToleratedDamage::Kind::CatalogEndedEarly:
        return QStringLiteral("catalog-ended-early");
    case ToleratedDamage::Kind::StreamMissing:
        return QStringLiteral("stream-missing");
    case ToleratedDamage::Kind::StreamDamaged:
        return QStringLiteral("stream-damaged");
    case ToleratedDamage::Kind::StreamTooLarge:
        return QStringLiteral("stream-too-large");
    case ToleratedDamage::Kind::StreamCutShort:
        return QStringLiteral("stream-cut-short");
    case ToleratedDamage::Kind::OrphanStream:
        return QStringLiteral("orphan-stream");
    case ToleratedDamage::Kind::CacheEntryDamaged:
        return QStringLiteral("cache-entry-damaged");
    }
    return {};
}

QString recoveredPlaceName(RecoveredPlace place)
{
    switch (place) {
    case RecoveredPlace::FreeSectors:
        return QStringLiteral("free-sectors");
    case RecoveredPlace::FreeMiniSectors:
        return QStringLiteral("free-mini-sectors");
    case RecoveredPlace::LostEntry:
        return QStringLiteral("lost-entry");
    case RecoveredPlace::StreamTail:
        return QStringLiteral("stream-tail");
    case RecoveredPlace::Headerless:
        return QStringLiteral("headerless");
    }
    return {};
}

namespace {

// "4-35" for a run, "31, 32, 522-532" for several.
QString unitRuns(const std::vector<quint32>& units)
{
    QStringList runs;
    // Each round takes the longest run of consecutive numbers from `first`, then goes on behind
    // it: 4, 5, 6, 9 gives "4-6, 9", and a pair such as 31, 32 gives "31-32". The units are not
    // sorted here, so a number out of order starts a new run. No units give an empty text.
    for (std::size_t first = 0; first < units.size();) {
        std::size_t last = first;
        while (last + 1 < units.size() && units[last + 1] == units[last] + 1)
            ++last;
        runs << (last == first ? QString::number(units[first])
                               : QStringLiteral("%1-%2").arg(units[first]).arg(units[last]));
        first = last + 1;
    }
    return runs.join(QStringLiteral(", "));
}

} // namespace

// Builds the words for the place first, then adds the offset and, if known, the picture it equals.
// Stream names and copyOf go in as they are; escapedText is a separate step.
QString recoveredText(const RecoveredThumbnail& found)
{
    QString where;
    const QString units = unitRuns(found.units);
    // The word follows miniSectors rather than the place, which is why both kinds of free sectors
    // can share one case below.
    const QString unitWord = found.miniSectors ? QStringLiteral("mini sector") : QStringLiteral("sector");
    const QString plural = found.units.size() == 1 ? QString() : QStringLiteral("s");
    switch (found.place) {
    case RecoveredPlace::FreeSectors:
    case RecoveredPlace::FreeMiniSectors:
        where = QStringLiteral("deleted thumbnail in free %1%2 %3").arg(unitWord, plural, units);
        break;
    // All four values go in through one arg() call, so a "%2" inside the stream name is not taken
    // for a placeholder.
    case RecoveredPlace::LostEntry:
        where =
            QStringLiteral("deleted stream %1, in %2%3 %4").arg(found.streamName, unitWord, plural, units);
        break;
    // The units are left out here; the stream's name and the offset added below tell the place.
    case RecoveredPlace::StreamTail:
        where = QStringLiteral("picture left after the end of stream %1").arg(found.streamName);
        break;
    case RecoveredPlace::Headerless:
        where =
            QStringLiteral("picture without a stream header in free %1%2 %3").arg(unitWord, plural, units);
        break;
    }
    where += QStringLiteral(", at byte %1").arg(found.offset);
    if (!found.copyOf.isEmpty())
        where += QStringLiteral("; the same picture as %1").arg(found.copyOf);
    return where;
}

// Tab and newline count as controls too, so a caller that wants to keep newlines must look for
// them first, as escapedText does.
bool isControlOrReorderingMark(char16_t unit)
{
    // C0, DEL and C1 controls (ESC starts a terminal's sequences, and so does CSI, U+009B), and
    // the marks that reorder the text around them: "photo\u202Egpj.exe" shows as "photoexe.jpg".
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x061C || unit == 0x200E ||
           unit == 0x200F || (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

// The result is for display: a backslash already in the text stays as it is, so escapes cannot be
// told from such text afterwards.
QString escapedText(const QString& text, NewLines newLines)
{
    const auto escaped = [&](QChar c) {
        const char16_t unit = c.unicode();
        // Has to come before the general test, which would escape a newline even with
        // NewLines::Keep.
        if (unit == u'\n')
            return newLines == NewLines::Escape;
        // Surrogates alone are the undecodable bytes of file names (see decodeFileName).
        return isControlOrReorderingMark(unit) || c.isSurrogate();
    };
    // Printable ASCII, which nearly every name is, needs no closer look.
    const auto plain = [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; };
    // The second test lets through text such as "é" that needs no escape. A valid surrogate pair,
    // as in an emoji, fails both tests, since they see single units, and is kept by the loop
    // below.
    if (std::all_of(text.begin(), text.end(), plain) || std::none_of(text.begin(), text.end(), escaped))
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Pairs are taken before escaped() is asked, because it would call each half a lone
        // surrogate. The ++i steps over the low half.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            shown += c;
            shown += text.at(++i);
        } else if (!escaped(c)) {
            shown += c;
        } else if (c.unicode() < 0x100) {
            // Two digits are enough below 0x100: ESC becomes \x1b.
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) { // a byte of a file name
            // Taking off 0xDC00 gives the byte back: 0xDCE9 becomes \xe9.
            shown += QStringLiteral("\\x%1").arg(c.unicode() - 0xDC00, 2, 16, QLatin1Char('0'));
        } else {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return shown;
}
