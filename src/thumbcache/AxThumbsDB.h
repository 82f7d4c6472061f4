// The thumbnail database: reads a folder's thumbs.db once, in its constructor, and holds every
// cached thumbnail in memory (its catalog entry and its stored JPEG bytes).
#pragma once

#include "AppError.h"
#include "ExplorerCache.h"
#include "Jpeg.h"
#include "StringList.h"
#include "ThumbnailRecovery.h"

#include <QDateTime>
#include <QString>
#include <QStringBuilder>
#include <memory>
#include <optional>
#include <vector>

struct TSize
{
    qint32 cx = 0;
    qint32 cy = 0;
};

// A thumbs.db that cannot be read as a thumbnail cache (not a compound file at all, say).
class EThumbsDBError : public AppError
{
public:
    using AppError::AppError;
};

// Damage met while reading a cache that cost no more than what it names: the rest was read.
struct ToleratedDamage
{
    enum class Kind {
        CatalogEndedEarly, // the Catalog holds fewer whole entries than its header announces
        StreamMissing,     // a catalog entry names a stream the file does not hold (or the number 0)
        StreamDamaged,     // a stream's sectors cannot be followed (a loop, a link out of the file)
        StreamTooLarge,    // a stream far larger than any thumbnail, left unread
        StreamCutShort,    // a stream gave fewer bytes than its size (the file's last sector cut short)
        OrphanStream,      // a numbered stream that no catalog entry names
        CacheEntryDamaged, // an Explorer cache entry that breaks the format; reading went on after it
    };
    Kind kind;
    int entry = -1; // the entry's position in the list; -1 for the cache as a whole
    QString text;   // what and where, in words for the user
};

// One thumbnail: a catalog entry and its picture, or a stream no catalog entry names.
class TAxThumbsDBFileInfo
{
public:
    // Where the entry came from.
    enum class Origin : quint8 {
        Catalog,       // named by the Catalog
        Win7Stream,    // a <size>_<id> stream, as Windows Vista and 7 wrote on shares
        Orphan,        // a numbered stream the Catalog no longer names
        ExplorerCache, // an entry of a central Explorer cache (thumbcache_*.db); see cacheEntry
        Recovered,     // a deleted thumbnail found in space the file no longer uses; see recovered
    };
    // What its picture is.
    enum class PictureState : quint8 {
        Missing,     // no bytes to show: see damage
        Undecodable, // bytes that do not start a readable picture
        Readable,    // bytes whose picture header is readable
    };
    enum class Damage : quint8 {
        None,
        StreamMissing,
        StreamDamaged,
        StreamTooLarge,
        StreamCutShort, // the picture was read, shorter than stored
    };
    // The one word the listings give an entry, from the facts above.
    enum class Status { Ok, Missing, Undecodable, Orphan, Damaged, StreamTooLarge };
    enum class Format : quint8 {
        None, // no bytes
        Jpeg,
        Type1, // Windows 2000 and Me: a JPEG without its tables; jpgThumb holds it rebuilt
        Png,
        Bmp, // Explorer caches keep small thumbnails as bitmaps
    };

    quint32 dwFirstDummy = 0;
    quint32 dwIndex = 0;
    quint32 dwFileDate = 0;  // low word of the source file's modification FILETIME (UTC)
    quint32 dwThumbDate = 0; // high word of it
    quint32 dwUnknown1 = 0;
    quint32 dwUnknown2 = 0;
    quint32 dwSizeOfJPGStream = 0;
    // A byte each, beside the words above: a large cache holds tens of thousands of entries.
    Origin origin = Origin::Catalog;
    PictureState picture = PictureState::Missing;
    Damage damage = Damage::None;
    Format format = Format::None;
    TJPEGImage jpgThumb;

    // The name exactly as the catalog holds it (ThumbnailItems holds it lower-cased); the
    // stream's name for entries no catalog names.
    QString storedName;
    QString streamName;
    // The stream's bytes after its header (12 bytes, 24 for Windows 7), exactly as stored.
    QByteArray storedBytes;
    // The entry as an Explorer cache stores it (hash, id string, offset, checksums); only for
    // Origin::ExplorerCache. Held apart, so that the entries of a thumbs.db pay only a pointer.
    std::unique_ptr<const ExplorerCacheEntry> cacheEntry;
    // Where a recovered thumbnail was found and what it copies; only for Origin::Recovered.
    std::unique_ptr<const RecoveredThumbnail> recovered;
    // The damage in words for the user ("stream 5 is missing", ...); empty without damage.
    QString problem;

    // dwThumbDate:dwFileDate as one FILETIME (100 ns ticks since 1601).
    quint64 fileTime() const { return (quint64(dwThumbDate) << 32) | dwFileDate; }
    // The source file's modification time in whole milliseconds since 1970 (UTC), cut toward
    // zero; nothing when the catalog holds none.
    std::optional<qint64> modifiedMSecsSinceEpoch() const;
    // The same as a date and time; invalid when the catalog holds none.
    QDateTime modifiedUtc() const;
    bool hasPicture() const { return picture != PictureState::Missing; }
    Status status() const;
    // The name a saved picture takes: the catalog's name, or the stream's name with the
    // extension its content calls for.
    QString saveName() const
    {
        return origin == Origin::Catalog || origin == Origin::Recovered
                   ? storedName
                   : streamName + QLatin1Char('.') + pictureExtension();
    }
    // The name used when saveName() leaves nothing usable ("..", an empty name).
    QString fallbackSaveName() const
    {
        return QStringLiteral("thumbnail-") % QString::number(dwIndex) % QLatin1Char('.') %
               pictureExtension();
    }
    // The extension a saved picture's content calls for.
    QString pictureExtension() const
    {
        switch (format) {
        case Format::Png:
            return QStringLiteral("png");
        case Format::Bmp:
            return QStringLiteral("bmp");
        case Format::None:
        case Format::Jpeg:
        case Format::Type1:
            break;
        }
        return QStringLiteral("jpg");
    }
};

// Whether a thumbs.db's unused space is searched for deleted thumbnails (see
// ThumbnailRecovery.h). What is found follows the live entries; they never change.
enum class CacheRecovery { On, Off };

class CacheReader;

class TAxThumbsDB
{
public:
    enum class Source { Folder, CacheFile };
    using Recovery = CacheRecovery;

    // Reads the thumbs.db of `ADirectory`. A folder without one gives an empty database.
    // Raises EOleSysError (storage failures) or EThumbsDBError (a file that is not a thumbnail
    // cache), with the file named in the message.
    explicit TAxThumbsDB(const QString& ADirectory);
    // With Source::CacheFile, `path` is the cache file itself, whatever its name (a copy kept
    // as evidence, say); a missing file then raises like any storage failure.
    TAxThumbsDB(const QString& path, Source source, Recovery recovery = Recovery::On);
    // Every entry `reader` has left to give; `folder` is the folder the cache is in.
    TAxThumbsDB(CacheReader& reader, const QString& folder);
    // A database of entries taken out of others (Explorer's buckets of one folder, one entry a
    // thumbnail), in the order given and named for lookups as read ones are. `fileName` is what
    // was opened to list them (an index, a folder); `cacheDamage` the damage of the files read,
    // as a whole (each entry's own damage goes with it); `thumbSize` the largest the files hold.
    TAxThumbsDB(const QString& folder, const QString& fileName,
                std::vector<std::unique_ptr<TAxThumbsDBFileInfo>> entries,
                std::vector<ToleratedDamage> cacheDamage, TSize thumbSize);
    ~TAxThumbsDB();
    TAxThumbsDB(const TAxThumbsDB&) = delete;
    TAxThumbsDB& operator=(const TAxThumbsDB&) = delete;

    // One line per entry: its name lower-cased, with the entry beside it.
    TStringList ThumbnailItems;

    const QString& GetDirectory() const { return FDirectory; }
    int GetThumbnailCount() const { return int(m_entries.size()); }
    TSize GetThumbSize() const { return FCatalogThumbSize; }
    quint32 GetCatalogSignature() const { return FCatalogSignatur; }
    quint32 GetCatalogItemCount() const { return FCatalogItemCount; }
    // The cache file that was read; empty when the folder has none.
    const QString& GetFileName() const { return m_fileName; }
    bool HasCatalog() const { return m_hasCatalog; }
    // Whether two catalog entries give one number (a damaged catalog); they share its stream.
    bool catalogNumbersRepeat() const { return m_catalogNumbersRepeat; }
    // For a central Explorer cache: its format version and bucket ("32", "sr", ...); nothing
    // for a thumbs.db.
    std::optional<quint32> GetExplorerCacheVersion() const { return m_explorerVersion; }
    const QString& GetExplorerCacheBucket() const { return m_explorerBucket; }
    // What was put up with while reading, in the order met: the cache's own damage, then each
    // entry's.
    std::vector<ToleratedDamage> toleratedDamage() const;

    void GetThumb(int Index, TJPEGImage& Thumb) const;
    void GetThumb(const QString& FileName, TJPEGImage& Thumb) const;
    void GetThumbInfo(int Index, TAxThumbsDBFileInfo*& ThumbInfo) const;
    void GetThumbInfo(const QString& FileName, TAxThumbsDBFileInfo*& ThumbInfo) const;
    // Entry `Index` or nullptr when out of range (or taken).
    TAxThumbsDBFileInfo* entry(int Index) const;
    // Takes entry `Index` out, for a database made of others' entries; entry() gives nullptr for
    // it from then on, and so do lookups of its name. Nothing when there is none.
    std::unique_ptr<TAxThumbsDBFileInfo> takeEntry(int Index);

    // The stream name of entry `index`: its decimal digits, least significant first.
    static QString streamNameOf(quint32 index);

private:
    void readAll(CacheReader& reader);
    void append(std::unique_ptr<TAxThumbsDBFileInfo> entry);
    int indexOfName(const QString& FileName) const;

    QString FDirectory;
    QString m_fileName;
    quint32 FCatalogSignatur = 0;
    quint32 FCatalogItemCount = 0;
    TSize FCatalogThumbSize;
    bool m_hasCatalog = false;
    bool m_catalogNumbersRepeat = false;
    std::vector<ToleratedDamage> m_cacheDamage;
    std::optional<quint32> m_explorerVersion;
    QString m_explorerBucket;
    std::vector<std::unique_ptr<TAxThumbsDBFileInfo>> m_entries;
};
