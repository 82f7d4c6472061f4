// Writing thumbnails to files; see ThumbnailFiles.h.
#include "ThumbnailFiles.h"

#include "AxThumbsDB.h"
#include "ThumbExport.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

QString listedSaveName(const TAxThumbsDB& database, int row)
{
    const TAxThumbsDBFileInfo& entry = *database.entry(row);
    // A recovered picture's name carries the extension of its content already.
    if (entry.origin == TAxThumbsDBFileInfo::Origin::Catalog ||
        entry.origin == TAxThumbsDBFileInfo::Origin::Recovered)
        return database.ThumbnailItems.Strings(row);
    // An Explorer cache's thumbnail goes by its hash, as extract writes it: its id string may be
    // a path, or shared by several.
    if (entry.origin == TAxThumbsDBFileInfo::Origin::ExplorerCache)
        return entry.saveName();
    // A stream's own name is listed; the file it becomes needs the extension of its content.
    return database.ThumbnailItems.Strings(row) + QLatin1Char('.') + entry.pictureExtension();
}

QString offeredSaveName(const TAxThumbsDB& database, int row)
{
    TAxThumbsDBFileInfo& entry = *database.entry(row);
    // A name read from a cache is outside input: were it a path, the dialog would open in its
    // folder with its file picked, and Enter would replace that file.
    const QString listed = safeFileName(entry.origin == TAxThumbsDBFileInfo::Origin::ExplorerCache
                                            ? entry.saveName()
                                            : database.ThumbnailItems.Strings(row),
                                        entry.fallbackSaveName());
    const QString extension = exportedExtension(entry);
    // A name that already says what it holds is offered as it is ("photo.jpeg", "b1.JPG").
    const QString current = QFileInfo(listed).suffix().toLower();
    const bool fits = extension == QLatin1String("png")
                          ? current == QLatin1String("png")
                          : QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"),
                                        QStringLiteral("jfif")}
                                .contains(current);
    return fits ? listed : withExtension(listed, extension);
}

void writeStoredBytesFile(const QString& fileName, const QByteArray& bytes)
{
    replaceFileWhole(fileName, bytes);
}

SavedFileType savedFileTypeFor(const QString& fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1String("bmp"))
        return SavedFileType::Bitmap;
    if (extension == QLatin1String("png"))
        return SavedFileType::Png;
    return SavedFileType::StoredBytes;
}

SaveAllResult saveAllThumbnails(const TAxThumbsDB& database, const QString& folder, SaveAllOptions options,
                                const std::function<bool(int done)>& goOn,
                                const std::function<void(const AppError& failure)>& onFailure)
{
    ThumbnailWriter writer(folder);
    return saveAllThumbnails(database, writer, std::move(options), goOn, onFailure);
}

SaveAllResult saveAllThumbnails(const TAxThumbsDB& database, ThumbnailWriter& writer, SaveAllOptions options,
                                const std::function<bool(int done)>& goOn,
                                const std::function<void(const AppError& failure)>& onFailure)
{
    writer.ensureFolder();
    SaveAllResult result;
    const int count = database.GetThumbnailCount();
    writer.reserve(count);
    // Recovered pictures go into a folder of their own, never among the live ones.
    std::optional<ThumbnailWriter> recoveredWriter;
    const auto writerFor = [&](const TAxThumbsDBFileInfo& entry) -> ThumbnailWriter& {
        if (!entry.recovered)
            return writer;
        if (!recoveredWriter) {
            recoveredWriter.emplace(QDir(writer.folder()).filePath(QStringLiteral("recovered")));
            recoveredWriter->ensureFolder();
        }
        return *recoveredWriter;
    };
    for (int i = 0; i < count; ++i) {
        if (!goOn(i)) {
            result.cancelled = true;
            return result;
        }
        TAxThumbsDBFileInfo& entry = *database.entry(i);
        if (!entry.hasPicture()) {
            ++result.withoutPicture;
            continue;
        }
        const QString name =
            options.names == SaveAllOptions::Names::AsListed ? listedSaveName(database, i) : entry.saveName();
        const quint64 fileTime = options.catalogDates ? entry.fileTime() : 0;
        try {
            const auto write = [&](const QString& wanted, const QString& fallback, const QByteArray& bytes) {
                const ThumbnailWriter::Written written =
                    writerFor(entry).writeDated(wanted, fallback, bytes, fileTime);
                if (options.onWritten)
                    options.onWritten({i, written.path, bytes, written.renamed});
            };
            if (options.content == SaveAllOptions::Content::StoredBytes) {
                write(name, entry.fallbackSaveName(), entry.storedBytes);
            } else {
                const ExportedPicture picture = exportedPicture(entry, name);
                write(picture.name, picture.fallback, picture.bytes);
            }
            ++result.written;
        } catch (const AppError& failure) {
            if (!onFailure)
                throw;
            ++result.failed;
            onFailure(failure);
        }
    }
    goOn(count);
    return result;
}
