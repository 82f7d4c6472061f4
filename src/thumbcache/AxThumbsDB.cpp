// Reading a folder's thumbs.db into memory.
#include "AxThumbsDB.h"

#include "CacheReader.h"
#include "FileTime.h"
#include "StreamNames.h"
#include "SysUtils.h"
#include "ThumbsDbFile.h"

#include <QDir>
#include <QFileInfo>

std::optional<qint64> TAxThumbsDBFileInfo::modifiedMSecsSinceEpoch() const
{
    return fileTimeToMSecsSinceEpoch(fileTime());
}

QDateTime TAxThumbsDBFileInfo::modifiedUtc() const
{
    return fileTimeToDateTime(fileTime());
}

TAxThumbsDBFileInfo::Status TAxThumbsDBFileInfo::status() const
{
    // Only a damaged or too large stream outranks the picture's state. A missing stream goes on to
    // the picture test, and one cut short was still read, so a catalog entry with a readable
    // header is then listed as Ok.
    switch (damage) {
    case Damage::StreamDamaged:
        return Status::Damaged;
    case Damage::StreamTooLarge:
        return Status::StreamTooLarge;
    case Damage::StreamMissing:
    case Damage::StreamCutShort:
    case Damage::None:
        break;
    }
    if (picture == PictureState::Missing)
        return Status::Missing;
    // Tested before readability, so an orphan whose bytes cannot be decoded is listed as Orphan,
    // not Undecodable.
    if (origin == Origin::Orphan)
        return Status::Orphan;
    return picture == PictureState::Undecodable ? Status::Undecodable : Status::Ok;
}

TAxThumbsDB::TAxThumbsDB(const QString& ADirectory)
    : TAxThumbsDB(ADirectory, Source::Folder)
{
}

TAxThumbsDB::TAxThumbsDB(const QString& path, Source source, Recovery recovery)
{
    if (source == Source::Folder) {
        FDirectory = path;
        if (!FDirectory.endsWith(QLatin1Char('/')) && !FDirectory.endsWith(QDir::separator()))
            FDirectory += QLatin1Char('/');
        const QString file = findThumbsDbIn(FDirectory);
        // Everything but the folder keeps its default, so an empty file name tells callers that
        // there was no cache.
        if (file.isEmpty())
            return;
        const std::unique_ptr<CacheReader> reader =
            CacheReader::open(file, {recovery, {}, CacheReader::usefulHelpers()});
        readAll(*reader);
        return;
    }
    FDirectory = QFileInfo(path).absolutePath() + QLatin1Char('/');
    const std::unique_ptr<CacheReader> reader =
        CacheReader::open(path, {recovery, {}, CacheReader::usefulHelpers()});
    readAll(*reader);
}

TAxThumbsDB::TAxThumbsDB(CacheReader& reader, const QString& folder)
    : FDirectory(folder)
{
    readAll(reader);
}

TAxThumbsDB::TAxThumbsDB(const QString& folder, const QString& fileName,
                         std::vector<std::unique_ptr<TAxThumbsDBFileInfo>> entries,
                         std::vector<ToleratedDamage> cacheDamage, TSize thumbSize)
    : FDirectory(folder)
    , m_fileName(fileName)
    , FCatalogThumbSize(thumbSize)
    , m_cacheDamage(std::move(cacheDamage))
{
    m_entries.reserve(entries.size());
    ThumbnailItems.Reserve(int(entries.size()));
    for (std::unique_ptr<TAxThumbsDBFileInfo>& entry : entries) {
        Q_ASSERT(entry);
        append(std::move(entry));
    }
}

TAxThumbsDB::~TAxThumbsDB() = default;

void TAxThumbsDB::readAll(CacheReader& reader)
{
    const CacheReader::Facts& facts = reader.facts();
    m_fileName = facts.fileName;
    m_hasCatalog = facts.hasCatalog;
    FCatalogSignatur = facts.catalogSignature;
    FCatalogItemCount = facts.catalogItemCount;
    FCatalogThumbSize = facts.thumbSize;
    m_catalogNumbersRepeat = facts.catalogNumbersRepeat;
    m_explorerVersion = facts.explorerVersion;
    m_explorerBucket = facts.explorerBucket;
    // A failure in next() leaves through the constructor, so no half-read database comes into
    // being. Digests handed over beside an entry are dropped.
    while (std::optional<CacheReader::Entry> read = reader.next())
        append(std::move(read->info));
    // The cache's own damage; each entry's goes with it.
    for (ToleratedDamage& damage : reader.toleratedDamage()) {
        // Damage with a position is skipped because toleratedDamage() works it out again from the
        // entries; keeping it would list it twice.
        if (damage.entry < 0)
            m_cacheDamage.push_back(std::move(damage));
    }
}

void TAxThumbsDB::append(std::unique_ptr<TAxThumbsDBFileInfo> entry)
{
    // The pointer is taken before the move below empties `entry`; the object itself stays where it
    // is. Line i here and slot i of m_entries belong to one entry, which lookups by name depend
    // on.
    ThumbnailItems.AddObject(lowerForUser(entry->storedName), reinterpret_cast<quintptr>(entry.get()));
    m_entries.push_back(std::move(entry));
}

QString TAxThumbsDB::streamNameOf(quint32 index)
{
    return ::streamNameOf(index);
}

std::vector<ToleratedDamage> TAxThumbsDB::toleratedDamage() const
{
    // Worked out anew on each call from the entries still held, so positions are those of this
    // database and taken entries drop out.
    std::vector<ToleratedDamage> found = m_cacheDamage;
    for (int i = 0; i < GetThumbnailCount(); ++i) {
        if (const TAxThumbsDBFileInfo* const item = entry(i))
            CacheReader::addDamageOf(*item, i, found);
    }
    return found;
}

TAxThumbsDBFileInfo* TAxThumbsDB::entry(int Index) const
{
    if (Index < 0 || Index >= GetThumbnailCount())
        return nullptr;
    return m_entries[std::size_t(Index)].get();
}

std::unique_ptr<TAxThumbsDBFileInfo> TAxThumbsDB::takeEntry(int Index)
{
    // The slot is left null, not erased: after taking entry 2 of 5 the count is still 5 and
    // entry(3) is the same thumbnail as before.
    if (entry(Index) == nullptr)
        return nullptr;
    // Its line in ThumbnailItems stays, so that the lines keep their places; entry() finds
    // nothing behind it any more.
    return std::move(m_entries[std::size_t(Index)]);
}

int TAxThumbsDB::indexOfName(const QString& FileName) const
{
    // The folder part is dropped and the rest lower-cased just as append() does it; folding only
    // one side would miss names in another case.
    return ThumbnailItems.IndexOf(lowerForUser(ExtractFileName(FileName)));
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
    // The database keeps ownership of what it lends here. On a miss `ThumbInfo` is left untouched,
    // so a caller that wants to notice one sets it to null first.
    if (auto* info = entry(Index))
        ThumbInfo = info;
}

void TAxThumbsDB::GetThumbInfo(const QString& FileName, TAxThumbsDBFileInfo*& ThumbInfo) const
{
    GetThumbInfo(indexOfName(FileName), ThumbInfo);
}
