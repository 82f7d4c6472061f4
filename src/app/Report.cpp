// The report's page and table; see Report.h.
#include "Report.h"

#include "EntryText.h"
#include "FileTime.h"

#include <QDir>
#include <QFile>

namespace {

} // namespace

namespace {

// A name or a path read from outside shows its control and reordering characters as the
// terminal's table does (\x1b, \u202e): raw, they would ring, vanish or make "x\u202egpj.exe"
// read as "xexe.jpg". The CSV keeps the exact text.
QString html(const QString& text)
{
    return escapedText(text).toHtmlEscaped();
}

// A spreadsheet runs a cell that starts like a formula; a name read from a cache is text, so
// such a cell is written with a leading apostrophe, which spreadsheets take as "this is text".
QString csvCell(const QString& text)
{
    // "=A1.jpg" becomes "'=A1.jpg", and a name such as "-1.jpg" gets the apostrophe too.
    QString cell = text;
    if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    // The last test holds only when an apostrophe was added, so such a cell is always quoted.
    // Quotes inside are doubled before the outer pair goes on: a"b,c becomes "a""b,c".
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
        cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r')) || cell != text)
        cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return cell;
}

// The names the report gives digests: "SHA-256", "MD5", ...
QString digestTitle(DigestKind kind)
{
    // Titles for people to read; the CSV columns are named by digestName() instead.
    switch (kind) {
    case DigestKind::Md5:
        return QStringLiteral("MD5");
    case DigestKind::Sha1:
        return QStringLiteral("SHA-1");
    case DigestKind::Sha256:
        return QStringLiteral("SHA-256");
    }
    return {};
}

// The digests of an entry's stored bytes, one per kind; empty texts when it has none.
QStringList entryDigests(const DigestKinds& kinds, const TAxThumbsDBFileInfo& entry)
{
    QStringList texts;
    // Both branches give exactly one text per kind, which keeps the cells under their headings.
    // The digests are of the bytes as stored, not of the decoded picture.
    if (entry.hasPicture()) {
        for (const QByteArray& digest : hexDigests(kinds, entry.storedBytes))
            texts << QString::fromLatin1(digest);
    } else {
        for (qsizetype i = 0; i < kinds.size(); ++i)
            texts << QString();
    }
    return texts;
}

// Brings a list of digests to exactly count texts: missing ones become empty and surplus ones are
// dropped. Two digests with a count of 3 give two hex texts and an empty one, so the CSV columns
// that follow stay in place.
QStringList hexTexts(const QList<QByteArray>& digests, qsizetype count)
{
    QStringList texts;
    for (qsizetype i = 0; i < count; ++i)
        texts << (i < digests.size() ? QString::fromLatin1(digests.at(i)) : QString());
    return texts;
}

} // namespace

QByteArray htmlPage(const std::vector<CacheReport>& caches, const QString& reportTime, const QString& madeBy,
                    const QString& joinedSections)
{
    QString page =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                       "<title>Thumbnail cache report</title>\n<style>\n"
                       "body{font-family:sans-serif;margin:1.5em;color:#222}\n"
                       "table{border-collapse:collapse;margin-bottom:2em}\n"
                       "th,td{border:1px solid #bbb;padding:3px 6px;text-align:left;vertical-align:middle}\n"
                       "th{background:#e4e4e4}\ntd.number{text-align:right}\n"
                       "td.hash{font-family:monospace;font-size:80%}\ntd.date{white-space:nowrap}\n"
                       "tr.missing,tr.orphan,tr.undecodable{color:#777}\n"
                       "img{max-width:128px;max-height:128px;background:#fff}\n"
                       "</style></head><body>\n<h1>Thumbnail cache report</h1>\n");
    page += QStringLiteral("<p>Made %1 (UTC) by %2.</p>\n").arg(html(reportTime), html(madeBy));
    for (const CacheReport& cache : caches) {
        // Every text below is filled in one pass: a path or a name may hold "%1" itself.
        QStringList fileDigests;
        for (qsizetype k = 0; k < cache.digestKinds.size(); ++k)
            fileDigests << QStringLiteral("%1 of the cache: <code>%2</code>")
                               .arg(digestTitle(cache.digestKinds.at(k)),
                                    k < cache.digests.size() ? QString::fromLatin1(cache.digests.at(k))
                                                             : QString());
        page += QStringLiteral("<h2>%1</h2>\n<p>%2; %3 bytes.")
                    .arg(html(QDir::toNativeSeparators(cache.path)), fileDigests.join(QStringLiteral("; ")),
                         QString::number(cache.sizeInBytes));
        if (!cache.error.isEmpty()) {
            page += QStringLiteral(" <strong>Could not be read:</strong> %1</p>\n").arg(html(cache.error));
            continue;
        }
        if (cache.empty) {
            page += QStringLiteral(" The file is empty: no thumbnails.</p>\n");
            continue;
        }
        const TAxThumbsDB& database = *cache.database;
        page += QStringLiteral(" %1 entries.</p>\n").arg(database.GetThumbnailCount());
        QString digestHeadings;
        for (const DigestKind kind : cache.digestKinds)
            digestHeadings += QStringLiteral("<th>%1 of the stored bytes</th>").arg(digestTitle(kind));
        page +=
            QStringLiteral("<table>\n<tr><th>Picture</th><th>Item</th><th>Name</th><th>Modified (UTC)</th>"
                           "<th>Stored size</th>%1<th>Status</th></tr>\n")
                .arg(digestHeadings);
        for (int i = 0; i < database.GetThumbnailCount(); ++i) {
            const TAxThumbsDBFileInfo& entry = *database.entry(i);
            // A recovered picture says so, and where it was found: it is no live entry.
            const QString status = entry.recovered ? QStringLiteral("recovered") : statusName(entry.status());
            const QString statusText =
                entry.recovered ? QStringLiteral("recovered: ") + recoveredText(*entry.recovered) : status;
            const QString& picture = cache.pictureFiles.at(i);
            const QString& problem = cache.pictureProblems.at(i);
            const QString cell =
                !picture.isEmpty()
                    ? QStringLiteral("<img src=\"%1\" alt=\"entry %2\" width=\"%3\" height=\"%4\">")
                          .arg(html(picture), QString::number(entry.dwIndex),
                               QString::number(entry.jpgThumb.Width()),
                               QString::number(entry.jpgThumb.Height()))
                : problem.isEmpty() ? QStringLiteral("(none)")
                                    : QStringLiteral("<em>") + html(problem) + QStringLiteral("</em>");
            page +=
                QStringLiteral("<tr class=\"%1\"><td>%2</td><td class=\"number\">%3</td><td>%4</td><td "
                               "class=\"date\">%5</td>"
                               "<td class=\"number\">%6</td>%7<td>%8</td></tr>\n")
                    .arg(status, cell, QString::number(entry.dwIndex), html(entry.storedName),
                         html(fileTimeTextExact(entry.fileTime())), QString::number(entry.dwSizeOfJPGStream),
                         QStringLiteral("<td class=\"hash\">") +
                             entryDigests(cache.digestKinds, entry)
                                 .join(QStringLiteral("</td><td class=\"hash\">")) +
                             QStringLiteral("</td>"),
                         html(statusText));
        }
        page += QStringLiteral("</table>\n");
        // What was put up with while reading: the table alone would look more whole than the file.
        const std::vector<ToleratedDamage> damage = database.toleratedDamage();
        if (!damage.empty()) {
            page += QStringLiteral("<p>Damage put up with while reading:</p>\n<ul class=\"damage\">\n");
            for (const ToleratedDamage& item : damage)
                page += QStringLiteral("<li>") + html(item.text) + QStringLiteral("</li>\n");
            page += QStringLiteral("</ul>\n");
        }
    }
    page += joinedSections;
    page += QStringLiteral("</body></html>\n");
    return page.toUtf8();
}

// The columns follow the digest kinds of the first cache, and the entries of every cache are
// hashed by that list. The file digests are taken by position, so all caches must have been given
// the same kinds in the same order. With no caches at all only the heading line comes out, with
// SHA-256 columns.
QByteArray csvText(const std::vector<CacheReport>& caches, const QString& reportTime)
{
    // Excel takes a CSV file for the local code page unless it starts with a UTF-8 byte order
    // mark, and Cyrillic or Chinese names would come out garbled.
    const DigestKinds kinds = caches.empty() ? DigestKinds{DigestKind::Sha256} : caches.front().digestKinds;
    // Two sets of columns per kind: "cache_md5" for the cache file and "md5" for the entry's
    // stored bytes.
    QStringList cacheDigestColumns;
    QStringList digestColumns;
    for (const DigestKind kind : kinds) {
        cacheDigestColumns << QStringLiteral("cache_") + digestName(kind);
        digestColumns << digestName(kind);
    }
    QString text =
        QStringLiteral("\uFEFFreport_time_utc,cache,%1,item,kind,format,name,status,modified_utc,size_field,"
                       "bytes,%2,width,height,picture\r\n")
            .arg(cacheDigestColumns.join(QLatin1Char(',')), digestColumns.join(QLatin1Char(',')));
    for (const CacheReport& cache : caches) {
        if (!cache.database)
            continue;
        const TAxThumbsDB& database = *cache.database;
        for (int i = 0; i < database.GetThumbnailCount(); ++i) {
            const TAxThumbsDBFileInfo& entry = *database.entry(i);
            // Width and height are written only for a readable picture; otherwise the cells stay
            // empty rather than show a size.
            const bool sized = entry.picture == TAxThumbsDBFileInfo::PictureState::Readable;
            const QString format =
                entry.format == TAxThumbsDBFileInfo::Format::Type1  ? QStringLiteral("type1")
                : entry.format == TAxThumbsDBFileInfo::Format::Png  ? QStringLiteral("png")
                : entry.format == TAxThumbsDBFileInfo::Format::Jpeg ? QStringLiteral("jpeg")
                                                                    : QString();
            // The order must match the heading line above cell by cell. There are 13 fixed columns
            // and two per digest kind, so 17 for two kinds. The name of the origin goes under
            // "kind". Unlike the page, the status column takes statusName() for recovered entries
            // as well.
            const QStringList cells =
                QStringList{reportTime, QDir::toNativeSeparators(cache.path)} +
                hexTexts(cache.digests, kinds.size()) +
                QStringList{QString::number(entry.dwIndex),
                            originName(entry.origin),
                            format,
                            entry.storedName,
                            statusName(entry.status()),
                            fileTimeTextExact(entry.fileTime()),
                            QString::number(entry.dwSizeOfJPGStream),
                            QString::number(entry.storedBytes.size())} +
                entryDigests(kinds, entry) +
                QStringList{sized ? QString::number(entry.jpgThumb.Width()) : QString(),
                            sized ? QString::number(entry.jpgThumb.Height()) : QString(),
                            cache.pictureFiles.at(i)};
            // Escaping comes last and covers every cell, so a value added to the list above needs
            // no care of its own.
            QStringList escaped;
            for (const QString& cell : cells)
                escaped << csvCell(cell);
            text += escaped.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        }
    }
    return text.toUtf8();
}

// One line by the same cell rules and line ending as csvText(), but without the byte order mark,
// which belongs only at the start of a file.
QByteArray csvRow(const QStringList& cells)
{
    QStringList escaped;
    for (const QString& cell : cells)
        escaped << csvCell(cell);
    return (escaped.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}
