// The thumbnail database: reads a folder's thumbs.db once, in its constructor, and holds every
// cached thumbnail in memory (its catalog entry and its stored JPEG bytes); or, for a listing,
// hands each entry over as it is read and lets it go (EntrySink).
#pragma once

#include "AppError.h"
#include "EntrySlots.h"
#include "ExplorerCache.h"
#include "Jpeg.h"
#include "PictureBlocks.h"
#include "StreamNames.h"
#include "StringList.h"
#include "StructuredStorage.h"
#include "ThumbnailRecovery.h"
#include "ThumbnailStream.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringBuilder>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

struct Catalog;
class CompoundFileStreamReader;
class TStgFile;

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

class TAxThumbsDB
{
public:
    enum class Source { Folder, CacheFile };
    // What is kept of each picture: its bytes (to show and save it), or only what its header
    // says, for a listing that shows no pictures; then entries hold no bytes (storedBytes and
    // jpgThumb are empty) but their size, format, status and header fields are as with Keep.
    // KeepUntilTold keeps each entry's bytes as Keep does, but only while the entry lives: with
    // an entry sink, until it is told (an extract writes its pictures as they are read).
    enum class Pictures { Keep, HeadersOnly, KeepUntilTold };
    // Whether a thumbs.db's unused space is searched for deleted thumbnails after the read
    // (see ThumbnailRecovery.h). What is found follows the live entries; they never change.
    enum class Recovery { On, Off };
    // Each entry's picture bytes exactly as stored, handed over the moment they are read, so that
    // a listing can hash every picture without keeping any (Pictures::HeadersOnly). `position`
    // is the entry's place in the list. An entry that names a stream read before gets `sameAs`,
    // the position whose bytes it shares, and no bytes. Only entries with a picture are told.
    // With several readers (see the constructor) the sink is called from that many threads at
    // once, in no set order; `reader` (0 to readers - 1) tells which: the calls of one reader
    // come from one thread, one after another.
    struct PictureRead
    {
        int position = 0;
        QByteArrayView bytes;
        int sameAs = -1;
        int reader = 0;
    };
    using PictureSink = std::function<void(const PictureRead&)>;
    // The entries of a listing that writes each one out as it is read: a run at a time, each run
    // whole (entries `from` to `to` - 1, read and final), every entry once. With several readers,
    // runs are told from that many threads at once, in no set order; `reader` as in PictureRead.
    // Once told, entries are let go: entry() gives nullptr for them, while GetThumbnailCount()
    // and toleratedDamage() still count them, and ThumbnailItems stays empty (no entry is looked
    // up by name). So a large cache is listed without holding its entries.
    struct EntriesRead
    {
        int from = 0;
        int to = 0;
        int reader = 0;
    };
    using EntrySink = std::function<void(const TAxThumbsDB& database, const EntriesRead& read)>;

    // Reads the thumbs.db of `ADirectory`. A folder without one gives an empty database.
    // Raises EOleSysError (storage failures) or EThumbsDBError (a file that is not a thumbnail
    // cache), with the file named in the message.
    explicit TAxThumbsDB(const QString& ADirectory);
    // With Source::CacheFile, `path` is the cache file itself, whatever its name (a copy kept
    // as evidence, say); a missing file then raises like any storage failure. With
    // Pictures::HeadersOnly or KeepUntilTold, up to `readers` threads read the thumbnail
    // streams of a large cache, each a run of them at a time; the entries, their order and any
    // failure are the same as with one. With `entrySink` (and either of them), each entry is
    // told there and let go.
    TAxThumbsDB(const QString& path, Source source, Pictures pictures = Pictures::Keep,
                Recovery recovery = Recovery::On, PictureSink pictureSink = {}, int readers = 1,
                EntrySink entrySink = {});
    // Reads a compound file that is already open (one held in memory, say); `displayName`
    // stands for it in messages.
    TAxThumbsDB(const QString& displayName, ComPtr<IStorage> storage, Pictures pictures = Pictures::Keep,
                Recovery recovery = Recovery::On);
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
    // Entry `Index` or nullptr when out of range (or told to an entry sink and let go, or taken).
    TAxThumbsDBFileInfo* entry(int Index) const;
    // Takes entry `Index` out, for a database made of others' entries; entry() gives nullptr for
    // it from then on, and so do lookups of its name. Nothing when there is none.
    std::unique_ptr<TAxThumbsDBFileInfo> takeEntry(int Index);

    // The stream name of entry `index`: its decimal digits, least significant first.
    static QString streamNameOf(quint32 index);

private:
    TAxThumbsDB(const QString& folder, const QString& cacheFile, Pictures pictures, Recovery recovery,
                PictureSink pictureSink, int readers, EntrySink entrySink);
    // What a thread reads streams through.
    struct ThumbnailReader
    {
        CompoundFileStreamReader* streams; // nullptr: by name, through the storage
        std::vector<char>* scratch;        // each stream in turn, when pictures are not kept
        int index;                         // told to the sink
    };
    void tellPicture(const PictureRead& read) const;

    void readCache();
    void readFrom(TStgFile& file);
    // Reads a central Explorer cache whose bytes are `bytes`.
    void readExplorerCache(const QByteArray& bytes);
    // Returns the numbers of the numbered streams no entry names, sorted.
    std::vector<quint32> readCatalogEntries(TStgFile& file);
    // The numbers of the numbered streams that `named` (sorted) leaves out.
    std::vector<quint32> numbersNotIn(const std::vector<quint32>& named) const;
    // The numbered streams no catalog entry names: `orphans`, their numbers, sorted.
    void readOrphans(TStgFile& file, const std::vector<quint32>& orphans);
    void readWin7Entries(TStgFile& file, const QStringList& streams);
    // Entries read, and told to an entry sink, at a time: runs of streams that follow one another
    // in the file, mostly, so that each thread's read-ahead serves a run in a few reads.
    static constexpr std::size_t RunLength = 256;
    // Makes the entry at `place`, on the thread of reader `reader` (0 up to m_readers - 1), which
    // makes its entries in order, a run at a time.
    using MakeEntry = std::function<std::unique_ptr<TAxThumbsDBFileInfo>(std::size_t place, int reader)>;
    // Reads `count` entries to follow those read so far, each made by `make` (from its place
    // among them) on the thread that reads it; each one's picture, or only those whose
    // `sharesWith` is below 0 where it is given. With an entry sink and no `sharesWith`, each run
    // is told and let go as soon as it is read; otherwise the entries are held, and
    // settleEntries() finishes them.
    void readThumbnails(TStgFile& file, std::size_t count, const MakeEntry& make,
                        const std::vector<int>* sharesWith, ThumbnailStreamLayout layout);
    void readThumbnail(TStgFile& file, TAxThumbsDBFileInfo& entry, ThumbnailStreamLayout layout, int position,
                       const ThumbnailReader& reader);
    // Searches the file's unused space for deleted thumbnails, before the live entries are read
    // (once the Catalog's records past its count are known): what is kept of each live entry let
    // go serves only to tell a find's live copy, and is kept only when there are finds.
    void searchUnusedSpace(TStgFile& file);
    bool keepsLiveFacts() const { return !m_recoveredAhead.empty(); }
    // Appends what the search found.
    void readRecovered(TStgFile& file);
    // The live entry whose stored picture is `stored`, by its name; empty when none.
    QString liveCopyOf(TStgFile& file, const QByteArray& stored, int liveCount);
    // Gives `to` what was read for `from`, an entry of the same number, sharing its bytes.
    static void sharePicture(const TAxThumbsDBFileInfo& from, TAxThumbsDBFileInfo& to);
    void append(std::unique_ptr<TAxThumbsDBFileInfo> entry);
    // The entries read since the last call are whole: named for lookups, or told to the entry
    // sink and let go.
    void settleEntries();
    void tellAndLetGo(const EntriesRead& read);
    // What is known of live entry `i`, held or let go, for the search for deleted thumbnails.
    struct LiveEntry
    {
        TAxThumbsDBFileInfo::Origin origin = TAxThumbsDBFileInfo::Origin::Catalog;
        bool hasPicture = false;
        quint32 number = 0;
        quint32 pictureSize = 0;
    };
    LiveEntry liveEntry(int i) const;
    QString liveStreamName(int i) const;
    QString liveStoredName(TStgFile& file, int i);
    // The Catalog once more, for the search for deleted thumbnails, which names its finds from
    // records of live entries that may have been let go; read at most once.
    const Catalog& catalogAgain(TStgFile& file);
    static void addDamageOf(const TAxThumbsDBFileInfo& item, int position,
                            std::vector<ToleratedDamage>& found);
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
    EntrySlots<TAxThumbsDBFileInfo> m_entries;
    Pictures m_pictures = Pictures::Keep;
    Recovery m_recovery = Recovery::On;
    PictureSink m_pictureSink;
    int m_readers = 1;
    EntrySink m_entrySink;
    int m_settled = 0; // entries named for lookups or told to the entry sink
    // Of the entries let go: their damage (told in any order; sorted when asked for), what the
    // search for deleted thumbnails needs of each, and the names it cannot make from a number.
    mutable std::mutex m_letGoMutex;
    std::vector<ToleratedDamage> m_letGoDamage;
    std::vector<LiveEntry> m_letGo;
    std::unordered_map<int, QString> m_letGoNames;
    std::unique_ptr<Catalog> m_catalogAgain;
    std::vector<RecoveredPicture> m_recoveredAhead;    // what it found, until appended
    std::vector<CatalogRecordName> m_recordsPastCount; // names for recovered thumbnails
    PictureBlocks m_pictureMemory;
    std::vector<char> m_scratch; // each stream in turn, when pictures are not kept
    std::unique_ptr<CompoundFileStreamReader> m_streamReader; // while a compound file is read
    // The root's numbered streams, sorted by number, while it is read without a stream reader
    // (one finds them again by name).
    std::vector<NumberedStream> m_numberedStreams;
};
