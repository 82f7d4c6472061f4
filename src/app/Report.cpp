// The report's page and table; see Report.h.
#include "Report.h"

#include "EntryText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

} // namespace

QString fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

QString html(const QString& text)
{
    return text.toHtmlEscaped();
}

// A spreadsheet runs a cell that starts like a formula; a name read from a cache is text, so
// such a cell is written with a leading apostrophe, which spreadsheets take as "this is text".
QString csvCell(const QString& text)
{
    QString cell = text;
    if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
        cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r')) || cell != text)
        cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return cell;
}

QString hashOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

QByteArray htmlPage(const std::vector<CacheReport>& caches, const QString& reportTime, const QString& madeBy)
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
        page += QStringLiteral("<h2>%1</h2>\n<p>SHA-256 of the cache: <code>%2</code>; %3 bytes.")
                    .arg(html(QDir::toNativeSeparators(cache.path)), cache.sha256,
                         QString::number(cache.sizeInBytes));
        if (!cache.error.isEmpty()) {
            page += QStringLiteral(" <strong>Could not be read:</strong> %1</p>\n").arg(html(cache.error));
            continue;
        }
        const TAxThumbsDB& database = *cache.database;
        page += QStringLiteral(" %1 entries.</p>\n").arg(database.GetThumbnailCount());
        page +=
            QStringLiteral("<table>\n<tr><th>Picture</th><th>Item</th><th>Name</th><th>Modified (UTC)</th>"
                           "<th>Stored size</th><th>SHA-256 of the stored bytes</th><th>Status</th></tr>\n");
        for (int i = 0; i < database.GetThumbnailCount(); ++i) {
            const TAxThumbsDBFileInfo& entry = *database.entry(i);
            const QString status = statusName(entry.status());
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
            page += QStringLiteral("<tr class=\"%1\"><td>%2</td><td class=\"number\">%3</td><td>%4</td><td "
                                   "class=\"date\">%5</td>"
                                   "<td class=\"number\">%6</td><td class=\"hash\">%7</td><td>%8</td></tr>\n")
                        .arg(status, cell, QString::number(entry.dwIndex), html(entry.storedName),
                             html(modifiedText(entry)), QString::number(entry.dwSizeOfJPGStream),
                             entry.hasPicture() ? hashOf(entry.storedBytes) : QString(), html(status));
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
    page += QStringLiteral("</body></html>\n");
    return page.toUtf8();
}

QByteArray csvText(const std::vector<CacheReport>& caches, const QString& reportTime)
{
    QString text = QStringLiteral(
        "report_time_utc,cache,cache_sha256,item,kind,format,name,status,modified_utc,size_field,bytes,"
        "sha256,width,height,picture\r\n");
    for (const CacheReport& cache : caches) {
        if (!cache.database)
            continue;
        const TAxThumbsDB& database = *cache.database;
        for (int i = 0; i < database.GetThumbnailCount(); ++i) {
            const TAxThumbsDBFileInfo& entry = *database.entry(i);
            const bool sized = entry.picture == TAxThumbsDBFileInfo::PictureState::Readable;
            const QString format =
                entry.format == TAxThumbsDBFileInfo::Format::Type1  ? QStringLiteral("type1")
                : entry.format == TAxThumbsDBFileInfo::Format::Png  ? QStringLiteral("png")
                : entry.format == TAxThumbsDBFileInfo::Format::Jpeg ? QStringLiteral("jpeg")
                                                                    : QString();
            const QStringList cells = {reportTime,
                                       QDir::toNativeSeparators(cache.path),
                                       cache.sha256,
                                       QString::number(entry.dwIndex),
                                       originName(entry.origin),
                                       format,
                                       entry.storedName,
                                       statusName(entry.status()),
                                       modifiedText(entry),
                                       QString::number(entry.dwSizeOfJPGStream),
                                       QString::number(entry.storedBytes.size()),
                                       entry.hasPicture() ? hashOf(entry.storedBytes) : QString(),
                                       sized ? QString::number(entry.jpgThumb.Width()) : QString(),
                                       sized ? QString::number(entry.jpgThumb.Height()) : QString(),
                                       cache.pictureFiles.at(i)};
            QStringList escaped;
            for (const QString& cell : cells)
                escaped << csvCell(cell);
            text += escaped.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        }
    }
    return text.toUtf8();
}
