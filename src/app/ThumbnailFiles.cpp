// Writing thumbnails to files; see ThumbnailFiles.h.
#include "ThumbnailFiles.h"

#include "AxThumbsDB.h"
#include "ThumbExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString listedSaveName(const TAxThumbsDB& database, int row)
{
    return listedSaveName(*database.entry(row), database.ThumbnailItems.Strings(row));
}

QString listedSaveName(const TAxThumbsDBFileInfo& entry, const QString& listed)
{
    // A recovered picture's name carries the extension of its content already.
    if (entry.origin == TAxThumbsDBFileInfo::Origin::Catalog ||
        entry.origin == TAxThumbsDBFileInfo::Origin::Recovered)
        return listed;
    // An Explorer cache's thumbnail goes by its hash, as extract writes it: its id string may be
    // a path, or shared by several.
    if (entry.origin == TAxThumbsDBFileInfo::Origin::ExplorerCache)
        return entry.saveName();
    // A stream's own name is listed; the file it becomes needs the extension of its content.
    return listed + QLatin1Char('.') + entry.pictureExtension();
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

PreparedThumbnail prepareThumbnail(const TAxThumbsDB& database, int row, const SaveAllOptions& options)
{
    return prepareThumbnail(*database.entry(row), database.ThumbnailItems.Strings(row), options);
}

PreparedThumbnail prepareThumbnail(TAxThumbsDBFileInfo& entry, const QString& listed,
                                   const SaveAllOptions& options)
{
    PreparedThumbnail prepared;
    prepared.hasPicture = entry.hasPicture();
    if (!prepared.hasPicture)
        return prepared;
    prepared.recovered = entry.recovered != nullptr;
    prepared.fileTime = options.catalogDates ? entry.fileTime() : 0;
    const QString name =
        options.names == SaveAllOptions::Names::AsListed ? listedSaveName(entry, listed) : entry.saveName();
    try {
        if (options.content == SaveAllOptions::Content::StoredBytes) {
            prepared.name = name;
            prepared.fallback = entry.fallbackSaveName();
            prepared.bytes = entry.storedBytes;
        } else {
            ExportedPicture picture = exportedPicture(entry, name);
            prepared.name = std::move(picture.name);
            prepared.fallback = std::move(picture.fallback);
            prepared.bytes = std::move(picture.bytes);
        }
    } catch (const AppError&) {
        prepared.failure = std::current_exception();
    }
    return prepared;
}

ThumbnailSaver::ThumbnailSaver(ThumbnailWriter& writer,
                               std::function<void(const AppError& failure)> onFailure,
                               WithoutLinks withoutLinks)
    : m_writer(writer)
    , m_onFailure(std::move(onFailure))
    , m_withoutLinks(withoutLinks)
{
    m_writer.ensureFolder();
}

ThumbnailSaver::~ThumbnailSaver() = default;

ThumbnailWriter& ThumbnailSaver::writerFor(const PreparedThumbnail& thumbnail)
{
    // Recovered pictures go into a folder of their own, never among the live ones.
    if (!thumbnail.recovered)
        return m_writer;
    if (!m_recoveredWriter) {
        // Taken only once the folder is there and no link: a picture after one that failed
        // tries again, and fails the same way.
        auto writer = std::make_unique<ThumbnailWriter>(
            QDir(m_writer.folder()).filePath(QStringLiteral("recovered")), ThumbnailWriter::Folder::Below);
        writer->ensureFolder();
        m_recoveredWriter = std::move(writer);
    }
    return *m_recoveredWriter;
}

std::optional<ThumbnailWriter::Written> ThumbnailSaver::save(const PreparedThumbnail& thumbnail)
{
    if (!thumbnail.hasPicture) {
        ++m_result.withoutPicture;
        return std::nullopt;
    }
    try {
        if (thumbnail.failure)
            std::rethrow_exception(thumbnail.failure);
        ThumbnailWriter& writer = writerFor(thumbnail);
        const qsizetype size = thumbnail.bytes.size();
        const auto first = m_firstOfSize.find(size);
        QByteArray digest;
        if (first != m_firstOfSize.end()) {
            if (!first->hashed) {
                first->hashed = true;
                QFile file(first->path);
                if (file.open(QIODevice::ReadOnly)) {
                    const QByteArray bytes = file.readAll();
                    if (bytes.size() == size)
                        m_fileOfDigest.insert(digestOf(bytes), first->path);
                }
            }
            digest = digestOf(thumbnail.bytes);
            if (const auto earlier = m_fileOfDigest.constFind(digest); earlier != m_fileOfDigest.cend()) {
                bool noLinks = false;
                if (std::optional<ThumbnailWriter::Written> linked =
                        writer.linkTo(thumbnail.name, thumbnail.fallback, *earlier, noLinks)) {
                    ++m_result.written;
                    ++m_result.linked;
                    m_result.copies += linked->renamed ? 1 : 0;
                    m_result.recovered += thumbnail.recovered ? 1 : 0;
                    return linked;
                }
                if (noLinks && m_withoutLinks == WithoutLinks::GiveEarlierFile) {
                    ++m_result.sameAsEarlier;
                    return ThumbnailWriter::Written{*earlier, false, false, true};
                }
                // Otherwise written anew (a file with as many links as it takes, one gone since),
                // and the new file is the one later pictures link to.
            }
        }
        ThumbnailWriter::Written written =
            writer.writeDated(thumbnail.name, thumbnail.fallback, thumbnail.bytes, thumbnail.fileTime);
        if (first == m_firstOfSize.end())
            m_firstOfSize.insert(size, {written.path});
        else
            m_fileOfDigest.insert(digest, written.path);
        ++m_result.written;
        m_result.copies += written.renamed ? 1 : 0;
        m_result.recovered += thumbnail.recovered ? 1 : 0;
        return written;
    } catch (const AppError& failure) {
        if (!m_onFailure)
            throw;
        ++m_result.failed;
        m_onFailure(failure);
        return std::nullopt;
    }
}

QByteArray ThumbnailSaver::digestOf(QByteArrayView bytes)
{
    if (!m_digests)
        m_digests = std::make_unique<DigestMaker>(DigestKinds{DigestKind::Sha256});
    QByteArray digest(m_digests->size(), Qt::Uninitialized);
    m_digests->digest(bytes, reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

SaveAllResult saveAllThumbnails(const TAxThumbsDB& database, ThumbnailWriter& writer, SaveAllOptions options,
                                const std::function<bool(int done)>& goOn,
                                const std::function<void(const AppError& failure)>& onFailure)
{
    const int count = database.GetThumbnailCount();
    writer.reserve(count);
    ThumbnailSaver saver(writer, onFailure);
    for (int i = 0; i < count; ++i) {
        if (!goOn(i)) {
            SaveAllResult result = saver.result();
            result.cancelled = true;
            return result;
        }
        saver.save(prepareThumbnail(database, i, options));
    }
    goOn(count);
    return saver.result();
}
