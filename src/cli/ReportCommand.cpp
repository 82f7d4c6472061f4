// report: one HTML page and one CSV file describing every entry of the caches given, with
// every picture as a PNG beside them (a browser shows PNG whatever the cache stored: Windows
// 2000 thumbnails are JPEGs no browser decodes right).
#include "CliCommands.h"
#include "CliCommon.h"
#include "ReportPicture.h"
#include "ThumbExport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

struct CacheReport
{
    QString path;
    QString sha256;
    qint64 sizeInBytes = 0;
    QString error; // set when the cache could not be read
    std::unique_ptr<TAxThumbsDB> database;
    QStringList pictureFiles;    // per entry, relative to the report; empty when none
    QStringList pictureProblems; // per entry, why it has no picture file; empty when none is due
};

QString fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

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

QByteArray htmlPage(const std::vector<CacheReport>& caches, const QString& reportTime)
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
    page += QStringLiteral("<p>Made %1 (UTC) by vistrel-cli %2.</p>\n")
                .arg(html(reportTime), QStringLiteral(VISTREL_VERSION));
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

} // namespace

int runReport(const CliOptions& options, FILE* out, FILE* err)
{
    bool failed = false;
    const QStringList paths = cachePaths(options, err, failed);
    const QDir folder(options.outputFolder);
    const QString pictures = QStringLiteral("pictures");
    // Nothing of an earlier report is replaced, and nothing in the folder is followed: a name
    // taken by anything, a link pointing nowhere included, refuses the report.
    for (const QString& name : {QStringLiteral("report.html"), QStringLiteral("report.csv"), pictures}) {
        const QFileInfo there(folder.filePath(name));
        if (there.exists() || there.isSymLink()) {
            print(err, QStringLiteral("vistrel-cli: %1 already holds %2; give a folder without a report\n")
                           .arg(QDir::toNativeSeparators(options.outputFolder), name));
            return ExitFailed;
        }
    }
    // The pictures' folder is made here and now, never taken over: one that appeared since
    // the check (a link to elsewhere, say) makes this fail.
    if (!QDir().mkpath(options.outputFolder) || !folder.mkdir(pictures)) {
        print(err, QStringLiteral("vistrel-cli: Cannot create the folder %1\n")
                       .arg(QDir::toNativeSeparators(folder.filePath(pictures))));
        return ExitFailed;
    }
    // Files are created as extract creates them: never through a link, never over anything; a
    // name taken while the report runs gets a new one ("report (2).csv").
    ThumbnailWriter pictureWriter(folder.filePath(pictures));
    ThumbnailWriter reportWriter(options.outputFolder);

    const QString reportTime = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    std::vector<CacheReport> caches;
    int picturesMissed = 0;
    for (qsizetype c = 0; c < paths.size(); ++c) {
        CacheReport cache;
        cache.path = paths.at(c);
        try {
            cache.database = openCache(cache.path);
            const QString file = cache.database->GetFileName();
            cache.sha256 = fileSha256(file);
            cache.sizeInBytes = QFileInfo(file).size();
            const int count = cache.database->GetThumbnailCount();
            ProgressBar progress(err, count);
            for (int i = 0; i < count; ++i) {
                const TAxThumbsDBFileInfo& entry = *cache.database->entry(i);
                const ReportPicture picture = reportPicture(entry);
                QString written;
                QString problem = picture.problem;
                if (!picture.png.isEmpty()) {
                    const QString name = QString::number(c + 1) + QLatin1Char('-') + QString::number(i + 1) +
                                         QStringLiteral(".png");
                    try {
                        written = pictures + QLatin1Char('/') +
                                  QFileInfo(pictureWriter.write(name, name, picture.png)).fileName();
                    } catch (const EExportError& e) {
                        problem = QStringLiteral("not saved: ") + e.message();
                    }
                }
                if (!problem.isEmpty()) {
                    ++picturesMissed;
                    print(err, QStringLiteral("vistrel-cli: %1: entry %2: %3\n")
                                   .arg(QDir::toNativeSeparators(cache.path), QString::number(entry.dwIndex),
                                        problem));
                }
                cache.pictureFiles << written;
                cache.pictureProblems << problem;
                progress.show(i + 1);
            }
        } catch (const AppError& e) {
            cache.error = e.message();
            cache.database.reset();
            cache.pictureFiles.clear();
            cache.pictureProblems.clear();
            if (cache.sha256.isEmpty() && QFileInfo(cache.path).isFile()) {
                cache.sha256 = fileSha256(cache.path);
                cache.sizeInBytes = QFileInfo(cache.path).size();
            }
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            failed = true;
        }
        caches.push_back(std::move(cache));
    }

    QStringList written;
    for (const auto& [name, text] : {std::pair{QStringLiteral("report.html"), htmlPage(caches, reportTime)},
                                     std::pair{QStringLiteral("report.csv"), csvText(caches, reportTime)}}) {
        try {
            written << QDir::toNativeSeparators(reportWriter.write(name, name, text));
        } catch (const EExportError& e) {
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            failed = true;
        }
    }
    if (written.size() == 2)
        print(out, QStringLiteral("Report of %1 cache(s) written to %2 and %3\n")
                       .arg(QString::number(caches.size()), written.at(0), written.at(1)));
    if (picturesMissed > 0) {
        print(
            err,
            QStringLiteral("vistrel-cli: %1 picture(s) could not be decoded or saved\n").arg(picturesMissed));
        failed = true;
    }
    return failed ? ExitFailed : ExitDone;
}
