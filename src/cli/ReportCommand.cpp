// report: one HTML page and one CSV file describing every entry of the caches given, with
// every picture as a PNG beside them (a browser shows PNG whatever the cache stored: Windows
// 2000 thumbnails are JPEGs no browser decodes right).
#include "CliCommands.h"
#include "CliCommon.h"
#include "DecodeCost.h"
#include "JoinedReport.h"
#include "Report.h"
#include "ReportPicture.h"
#include "ThumbExport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>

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
    // Explorer's caches of one folder get a section more, joining them with their index; the
    // index has no pictures and no section of its own then.
    const std::vector<ExplorerCacheGroup> groups = explorerCacheGroups(paths);
    std::map<qsizetype, ExplorerCacheIndex> indexes; // by path position
    std::vector<qsizetype> reportOf(size_t(paths.size()), -1);
    for (qsizetype c = 0; c < paths.size(); ++c) {
        CacheReport cache;
        cache.path = paths.at(c);
        cache.digestKinds = options.hashes;
        const NoPictures none = noPicturesThere(options, paths, c);
        if (none == NoPictures::EmptyThumbsDb) {
            cache.empty = true;
            cache.digests = fileHexDigests(options.hashes, cache.path).value_or(QList<QByteArray>());
            reportOf[size_t(c)] = qsizetype(caches.size());
            caches.push_back(std::move(cache));
            continue;
        }
        const bool joined = std::any_of(groups.begin(), groups.end(),
                                        [&](const ExplorerCacheGroup& group) { return group.index == c; });
        if (none == NoPictures::IndexOfItsCaches && !joined)
            continue; // an index met alone under -r: nothing to join it to, and no pictures
        try {
            if (std::any_of(groups.begin(), groups.end(),
                            [&](const ExplorerCacheGroup& group) { return group.index == c; })) {
                indexes.emplace(c, readExplorerCacheIndexFile(cache.path));
                continue;
            }
            cache.database = openCache(cache.path, recoveryOf(options));
            const QString file = cache.database->GetFileName();
            cache.digests = fileHexDigests(options.hashes, file).value_or(QList<QByteArray>());
            cache.sizeInBytes = QFileInfo(file).size();
            const int count = cache.database->GetThumbnailCount();
            ProgressBar progress(options.quiet ? nullptr : err, count);
            DecodeBudget budget = DecodeBudget::forFileOf(cache.sizeInBytes);
            for (int i = 0; i < count; ++i) {
                const TAxThumbsDBFileInfo& entry = *cache.database->entry(i);
                const ReportPicture picture = reportPicture(entry, budget);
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
            if (cache.digests.isEmpty() && QFileInfo(cache.path).isFile()) {
                cache.digests = fileHexDigests(options.hashes, cache.path).value_or(QList<QByteArray>());
                cache.sizeInBytes = QFileInfo(cache.path).size();
            }
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            failed = true;
        }
        reportOf[size_t(c)] = qsizetype(caches.size());
        caches.push_back(std::move(cache));
    }
    QString joinedSections;
    for (const ExplorerCacheGroup& group : groups) {
        std::vector<const CacheReport*> members;
        for (const qsizetype member : group.members) {
            const qsizetype report = reportOf[size_t(member)];
            if (report >= 0 && caches[size_t(report)].database &&
                caches[size_t(report)].database->GetExplorerCacheVersion())
                members.push_back(&caches[size_t(report)]);
        }
        const auto index = indexes.find(group.index);
        if (members.empty() || (members.size() < 2 && index == indexes.end()))
            continue; // nothing to join
        joinedSections +=
            joinedCachesHtml(group.folder, members, index == indexes.end() ? nullptr : &index->second,
                             index == indexes.end() ? QString() : paths.at(group.index));
    }

    QStringList written;
    for (const auto& [name, text] :
         {std::pair{
              QStringLiteral("report.html"),
              htmlPage(caches, reportTime, QStringLiteral("vistrel-cli " VISTREL_VERSION), joinedSections)},
          std::pair{QStringLiteral("report.csv"), csvText(caches, reportTime)}}) {
        try {
            written << QDir::toNativeSeparators(reportWriter.write(name, name, text));
        } catch (const EExportError& e) {
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            failed = true;
        }
    }
    if (written.size() == 2 && !options.quiet)
        print(out, QStringLiteral("Report of %1 cache(s) written to %2 and %3\n")
                       .arg(QString::number(caches.size()), escapedText(written.at(0)),
                            escapedText(written.at(1))));
    if (picturesMissed > 0) {
        print(
            err,
            QStringLiteral("vistrel-cli: %1 picture(s) could not be decoded or saved\n").arg(picturesMissed));
        failed = true;
    }
    return failed ? ExitFailed : ExitDone;
}
