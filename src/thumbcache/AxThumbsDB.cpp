// Reading a folder's thumbs.db into memory.
#include "thumbcache/AxThumbsDB.h"

#include "storage/Storages.h"
#include "thumbcache/Catalog.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cstring>

namespace {

constexpr quint32 ReadShareExclusive = STGM_READ | STGM_SHARE_EXCLUSIVE; // 0x10
constexpr qint64 FileTimeOfUnixEpoch = 116444736000000000LL;             // 1970-01-01 in FILETIME ticks

QString lowerForUser(const QString& text)
{
    return QLocale::system().toLower(text);
}

QByteArray readAll(TStgStream& stream)
{
    QByteArray bytes;
    const qint32 size = stream.GetSize() - stream.GetPosition();
    if (size <= 0)
        return bytes;
    bytes.resize(size);
    qint32 done = 0;
    while (done < size) {
        const qint32 got = stream.Read(bytes.data() + done, size - done);
        if (got <= 0)
            break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

// Fills as many bytes of `field` as the stream still holds; the rest keep their value.
void readWord(TStgStream& stream, quint32& field)
{
    unsigned char word[4];
    std::memcpy(word, &field, 4); // host order is little-endian on every platform we build for
    const qint32 got = stream.Read(word, 4);
    if (got > 0)
        std::memcpy(&field, word, 4);
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the thumbnail header is read in host order");
}

} // namespace

QDateTime TAxThumbsDBFileInfo::modifiedUtc() const
{
    const quint64 ticks = fileTime();
    if (ticks == 0)
        return {};
    const qint64 sinceEpoch = qint64(ticks) - FileTimeOfUnixEpoch; // may be negative: before 1970
    return QDateTime::fromMSecsSinceEpoch(sinceEpoch / 10000, Qt::UTC);
}

TAxThumbsDB::TAxThumbsDB(const QString& ADirectory)
    : TAxThumbsDB(ADirectory, QString())
{
}

TAxThumbsDB::TAxThumbsDB(const QString& path, Source source)
    : TAxThumbsDB(source == Source::Folder ? path : QFileInfo(path).absolutePath() + QLatin1Char('/'),
                  source == Source::Folder ? QString() : path)
{
}

TAxThumbsDB::TAxThumbsDB(const QString& folder, const QString& cacheFile)
    : FDirectory(folder)
    , m_fileName(cacheFile)
{
    if (m_fileName.isEmpty()) {
        if (!FDirectory.endsWith(QLatin1Char('/')) && !FDirectory.endsWith(QDir::separator()))
            FDirectory += QLatin1Char('/');
        m_fileName = findCacheFile(FDirectory);
        if (m_fileName.isEmpty())
            return;
    }
    readCache();
}

TAxThumbsDB::TAxThumbsDB(const QString& displayName, ComPtr<IStorage> storage)
    : FDirectory(QFileInfo(displayName).absolutePath() + QLatin1Char('/'))
    , m_fileName(displayName)
{
    TStgFile file(displayName, std::move(storage));
    readFrom(file);
}

TAxThumbsDB::~TAxThumbsDB() = default;

QString TAxThumbsDB::findCacheFile(const QString& folder)
{
    // Windows finds thumbs.db whatever the case of its name; so do we, preferring the usual
    // spellings when a folder copied from elsewhere holds more than one.
    const QDir dir(folder);
    for (const auto* name : {"thumbs.db", "Thumbs.db"}) {
        const QFileInfo info(dir.filePath(QLatin1String(name)));
        if (info.isFile())
            return info.filePath();
    }
    const auto candidates = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : candidates) {
        if (info.fileName().compare(QLatin1String("thumbs.db"), Qt::CaseInsensitive) == 0 && info.isFile())
            return info.filePath();
    }
    return {};
}

QString TAxThumbsDB::streamNameOf(quint32 index)
{
    if (index == 0)
        return {};
    QString name = QString::number(index);
    std::reverse(name.begin(), name.end());
    return name;
}

void TAxThumbsDB::readCache()
{
    const QString shownFile = QDir::toNativeSeparators(m_fileName);
    std::unique_ptr<TStgFile> file;
    try {
        file = TStgFile::OpenFile(m_fileName, ReadShareExclusive);
    } catch (const EOleSysError& e) {
        throw EOleSysError(e.ErrorCode(), QStringLiteral("%1: %2").arg(shownFile, e.message()));
    }
    if (!file)
        throw EThumbsDBError(QStringLiteral("%1 is not a thumbnail cache: it is not a compound file").arg(shownFile));
    readFrom(*file);
}

void TAxThumbsDB::readFrom(TStgFile& file)
{
    const QString shownFile = QDir::toNativeSeparators(m_fileName);
    try {

        Catalog catalog;
        {
            const std::unique_ptr<TStgStream> catalogStream =
                file.OpenStream(QStringLiteral("Catalog"), ReadShareExclusive);
            catalog = parseCatalog(readAll(*catalogStream));
        }
        m_hasCatalog = true;
        FCatalogSignatur = catalog.header.signature;
        FCatalogItemCount = catalog.header.itemCount;
        FCatalogThumbSize = TSize{catalog.header.width, catalog.header.height};

        m_entries.reserve(catalog.entries.size());
        for (CatalogEntry& catalogEntry : catalog.entries) {
            auto entry = std::make_unique<TAxThumbsDBFileInfo>();
            entry->dwFirstDummy = catalogEntry.firstDummy;
            entry->dwIndex = catalogEntry.index;
            entry->dwFileDate = catalogEntry.fileDate;
            entry->dwThumbDate = catalogEntry.thumbDate;
            entry->storedName = std::move(catalogEntry.name);

            const QString streamName = streamNameOf(entry->dwIndex);
            std::unique_ptr<TStgStream> stream;
            if (!streamName.isEmpty()) {
                try {
                    stream = file.OpenStream(streamName, ReadShareExclusive);
                } catch (const EOleSysError& e) {
                    // Real caches list thumbnails whose streams are gone; the entry stays,
                    // without a picture, and the others are still read.
                    if (e.ErrorCode() != STG_E_FILENOTFOUND)
                        throw;
                }
            }
            if (stream) {
                readWord(*stream, entry->dwUnknown1);
                readWord(*stream, entry->dwUnknown2);
                readWord(*stream, entry->dwSizeOfJPGStream);
                try {
                    entry->jpgThumb.LoadFromStream(*stream);
                    entry->status = TAxThumbsDBFileInfo::Status::Ok;
                } catch (const EJPEG&) {
                    // The bytes are kept as read; only the picture cannot be shown.
                    entry->status = TAxThumbsDBFileInfo::Status::Undecodable;
                } catch (const EReadError&) {
                    entry->status = TAxThumbsDBFileInfo::Status::Undecodable;
                }
                if (entry->jpgThumb.Empty() && entry->status == TAxThumbsDBFileInfo::Status::Ok)
                    entry->status = TAxThumbsDBFileInfo::Status::Undecodable;
            }
            ThumbnailItems.AddObject(lowerForUser(entry->storedName),
                                     reinterpret_cast<quintptr>(entry.get()));
            m_entries.push_back(std::move(entry));
        }
    } catch (const EOleSysError& e) {
        throw EOleSysError(e.ErrorCode(), QStringLiteral("%1: %2").arg(shownFile, e.message()));
    } catch (const EStreamError& e) {
        throw EThumbsDBError(QStringLiteral("%1: %2").arg(shownFile, e.message()));
    }
}

TAxThumbsDBFileInfo* TAxThumbsDB::entry(int Index) const
{
    if (Index < 0 || Index >= ThumbnailItems.Count())
        return nullptr;
    return ThumbnailItems.ObjectAs<TAxThumbsDBFileInfo>(Index);
}

int TAxThumbsDB::indexOfName(const QString& FileName) const
{
    QString name = FileName;
    const auto cut = std::max({name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')),
                               name.lastIndexOf(QLatin1Char(':'))});
    if (cut >= 0)
        name = name.mid(cut + 1);
    return ThumbnailItems.IndexOf(lowerForUser(name));
}

void TAxThumbsDB::GetThumb(int Index, TJPEGImage& Thumb) const
{
    if (const auto* info = entry(Index))
        Thumb.Assign(info->jpgThumb);
}

void TAxThumbsDB::GetThumb(const QString& FileName, TJPEGImage& Thumb) const
{
    GetThumb(indexOfName(FileName), Thumb);
}

void TAxThumbsDB::GetThumbInfo(int Index, TAxThumbsDBFileInfo*& ThumbInfo) const
{
    if (auto* info = entry(Index))
        ThumbInfo = info;
}

void TAxThumbsDB::GetThumbInfo(const QString& FileName, TAxThumbsDBFileInfo*& ThumbInfo) const
{
    GetThumbInfo(indexOfName(FileName), ThumbInfo);
}
