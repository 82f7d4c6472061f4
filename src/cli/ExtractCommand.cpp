// extract: every picture of the caches given into a folder, with a manifest beside them.
#include "CliCommands.h"

#include "AxThumbsDB.h"
#include "CliCommon.h"
#include "Digests.h"
#include "FileTime.h"
#include "Report.h"
#include "StreamNames.h"
#include "ThumbExport.h"
#include "ThumbnailFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The manifest is written a few dozen kilobytes at a time, so that a large cache's is not held.
constexpr qsizetype ManifestPieceSize = qsizetype(64) << 10;

// Writes one cache's pictures into `folder`, dated as the catalog dates them, and a manifest
// beside them; false when anything failed. A cache that fails part way keeps the pictures
// written before the failure, and the manifest lists them.
bool extractCache(const QString& path, const QString& folder, ThumbnailWriter::Folder folderKind,
                  const CliOptions& cli, FILE* out, FILE* err, TAxThumbsDB::Recovery recovery)
{
    SaveAllOptions options;
    options.names = SaveAllOptions::Names::AsStored;
    options.content = cli.raw ? SaveAllOptions::Content::StoredBytes : SaveAllOptions::Content::Viewable;
    options.catalogDates = true;
    SaveAllResult result;
    int copies = 0;
    QString manifestWritten;
    bool readFailed = false;
    try {
        QStringList header = {QStringLiteral("file"), QStringLiteral("cache"), QStringLiteral("entry_id"),
                              QStringLiteral("entry_name"), QStringLiteral("modified_utc")};
        for (const DigestKind kind : cli.hashes)
            header << digestName(kind);
        const QString cache = QDir::toNativeSeparators(path);
        ThumbnailWriter writer(folder, folderKind);
        writer.ensureFolder();
        // The manifest is written beside the pictures as they are, under a name of its own, and
        // given its name once they are all there (a picture may take it).
        FileInTheMaking manifestFile(folder, QStringLiteral("manifest.csv"));
        // The byte order mark first: spreadsheets take the file for ANSI without it.
        QByteArray manifest = "\xEF\xBB\xBF" + csvRow(header);
        // Where the folder takes no hard links, an entry whose picture was written already is
        // listed as that file.
        ThumbnailSaver saver(
            writer,
            [&](const AppError& e) { print(err, QStringLiteral("\nvistrel-cli: %1\n").arg(e.message())); },
            ThumbnailSaver::WithoutLinks::GiveEarlierFile);
        const QString& folderPrefix = writer.pathPrefix();
        std::optional<ProgressBar> progress;
        int done = 0;
        try {
            const std::unique_ptr<CacheReader> reader =
                openCacheReader(path, {recovery, hexDigestsOf(cli.hashes), CacheReader::usefulHelpers()});
            progress.emplace(cli.quiet ? nullptr : err, reader->facts().plannedEntries);
            while (const std::optional<CacheReader::Entry> read = reader->next()) {
                TAxThumbsDBFileInfo& entry = *read->info;
                const PreparedThumbnail picture =
                    prepareThumbnail(entry, lowerForUser(entry.storedName), options);
                if (const std::optional<ThumbnailWriter::Written> file = saver.save(picture)) {
                    copies += file->renamed ? 1 : 0;
                    // Relative to the manifest: recovered thumbnails go to a folder of their own.
                    QStringList row = {
                        file->path.startsWith(folderPrefix) ? file->path.mid(folderPrefix.size())
                                                            : file->path,
                        cache, entryIdText(entry), entry.cacheEntry ? entry.streamName : entry.storedName,
                        fileTimeTextExact(entry.fileTime())};
                    // The reader hashed the stored bytes; a picture made anew is hashed here.
                    for (const QByteArray& digest : picture.bytes.isSharedWith(entry.storedBytes)
                                                        ? read->digests
                                                        : hexDigests(cli.hashes, picture.bytes))
                        row << QString::fromLatin1(digest);
                    manifest += csvRow(row);
                    if (manifest.size() >= ManifestPieceSize) {
                        manifestFile.write(manifest);
                        manifest.clear();
                    }
                }
                progress->show(++done);
            }
            progress->setTotal(done);
            progress->show(done);
        } catch (const AppError& e) {
            // What was written before the failure stays, and is listed.
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            readFailed = true;
        }
        result = saver.result();
        // Beside the pictures, under a new name when an earlier extract left one there or a
        // picture took it.
        if (result.written > 0) {
            manifestFile.write(manifest);
            manifestFile.finish();
            const QString manifestName = QStringLiteral("manifest.csv");
            manifestWritten = writer.placeFile(manifestName, manifestName, manifestFile.path());
        }
    } catch (const AppError& e) {
        print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
        if (result.written == 0 && result.failed == 0)
            return false;
        ++result.failed; // the manifest
    }
    if (readFailed && result.written == 0 && result.failed == 0)
        return false;
    if (!cli.quiet) {
        // One arg() for all: a path may hold "%2" itself.
        QString summary =
            QStringLiteral("%1: %2 written, %3 without picture, %4 failed, into %5%6")
                .arg(escapedText(QDir::toNativeSeparators(path)), QString::number(result.written),
                     QString::number(result.withoutPicture), QString::number(result.failed),
                     escapedText(QDir::toNativeSeparators(folder)),
                     manifestWritten.isEmpty() ? QString()
                                               : QStringLiteral(", listed in ") +
                                                     escapedText(QFileInfo(manifestWritten).fileName()));
        if (copies > 0)
            summary +=
                QStringLiteral("; %1 written as copies (\"name (2).jpg\", ...): their names were taken")
                    .arg(copies);
        if (result.linked > 0)
            summary += QStringLiteral("; %1 written as links to a picture already written: the same bytes")
                           .arg(result.linked);
        if (result.sameAsEarlier > 0)
            summary += QStringLiteral("; %1 not written again: the same bytes as a picture already written, "
                                      "named in the manifest")
                           .arg(result.sameAsEarlier);
        if (readFailed)
            summary += QStringLiteral("; the cache could not be read to its end");
        print(out, summary + QLatin1Char('\n'));
    }
    return result.failed == 0 && !readFailed;
}

} // namespace

int runExtract(const CliOptions& options, FILE* out, FILE* err)
{
    bool failed = false;
    const QStringList paths = cachePaths(options, err, failed);
    if (paths.size() == 1 && !options.recursive)
        return extractCache(paths.first(), options.outputFolder, ThumbnailWriter::Folder::Given, options, out,
                            err, recoveryOf(options)) &&
                       !failed
                   ? ExitDone
                   : ExitFailed;

    // Several caches: one subfolder each, named after the folder that holds the cache, made
    // safe and unique the way thumbnail names are.
    QSet<QString> taken;
    if (!paths.isEmpty()) {
        // The subfolders are each made by one mkdir in it, never taken over.
        try {
            ThumbnailWriter(options.outputFolder).ensureFolder();
        } catch (const AppError& e) {
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            return ExitFailed;
        }
    }
    for (qsizetype position = 0; position < paths.size(); ++position) {
        const QString& path = paths.at(position);
        const NoPictures none = noPicturesThere(options, paths, position);
        if (none == NoPictures::EmptyThumbsDb && !options.quiet)
            print(out, QStringLiteral("%1 is empty: no thumbnails\n").arg(QDir::toNativeSeparators(path)));
        if (none != NoPictures::No)
            continue;
        // From the path as a string: a name the walk found need not be UTF-8 (see
        // decodeFileName), and Qt's own path functions would turn its odd bytes into U+FFFD;
        // made safe, each becomes "_".
        const QString absolute = QDir::cleanPath(
            path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path);
        const int part = QFileInfo(path).isDir() ? -1 : -2;
        const QString base =
            safeFileName(absolute.section(QLatin1Char('/'), part, part), QStringLiteral("cache"));
        const QString name = firstFreeName(base, NameKind::Folder, [&](const QString& candidate) {
            return taken.contains(candidate.toLower()) ||
                   QFileInfo::exists(QDir(options.outputFolder).filePath(candidate));
        });
        taken.insert(name.toLower());
        if (!extractCache(path, QDir(options.outputFolder).filePath(name), ThumbnailWriter::Folder::Below,
                          options, out, err, recoveryOf(options)))
            failed = true;
    }
    return failed ? ExitFailed : ExitDone;
}
