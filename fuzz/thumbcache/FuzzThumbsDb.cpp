// Fuzz target: a thumbnail cache read entry by entry from a compound file held in memory, by the
// caller's thread alone and from a file with helpers reading beside it, which must agree entry by
// entry, digest by digest, in their damage and in where they fail; once without the search for
// deleted thumbnails, which must leave the live entries as they are and only add finds that hold
// their picture; and once into a database, whose lookups must find what it holds.
#include "AxThumbsDB.h"
#include "CacheReader.h"
#include "Storages.h"

#include <QCryptographicHash>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace {

QByteArray sha256Hex(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

CacheReader::Options optionsWith(int helpers, CacheRecovery recovery)
{
    return {recovery, [](QByteArrayView stored) { return QList<QByteArray>{sha256Hex(stored)}; }, helpers};
}

// The compound file in `bytes` as a reader; nothing when it is refused before its first entry.
std::unique_ptr<CacheReader> readerOnBytes(const QByteArray& bytes, const QString& name,
                                           CacheReader::Options options)
{
    ComPtr<IStorage> storage;
    if (FAILED(StgOpenStorageOnBytes(bytes, STGM_READ | STGM_SHARE_EXCLUSIVE, &storage)) || !storage)
        return nullptr;
    try {
        return std::make_unique<CacheReader>(std::make_unique<TStgFile>(name, storage), name,
                                             std::move(options));
    } catch (const AppError&) {
        // Rejecting a damaged cache is fine; crashes, leaks and hangs are what we look for.
        return nullptr;
    }
}

// Every entry a reader hands over, its damage, and what stopped it, if anything did.
struct Read
{
    std::vector<CacheReader::Entry> entries;
    std::vector<ToleratedDamage> damage;
    std::optional<QString> failure;
};
Read readAll(CacheReader& reader)
{
    Read read;
    try {
        while (std::optional<CacheReader::Entry> entry = reader.next())
            read.entries.push_back(std::move(*entry));
    } catch (const AppError& e) {
        read.failure = e.message();
    }
    read.damage = reader.toleratedDamage();
    return read;
}

bool sameEntry(const TAxThumbsDBFileInfo& a, const TAxThumbsDBFileInfo& b)
{
    return a.dwIndex == b.dwIndex && a.dwUnknown1 == b.dwUnknown1 && a.dwUnknown2 == b.dwUnknown2 &&
           a.dwSizeOfJPGStream == b.dwSizeOfJPGStream && a.storedName == b.storedName &&
           a.streamName == b.streamName && a.origin == b.origin && a.picture == b.picture &&
           a.damage == b.damage && a.format == b.format && a.problem == b.problem &&
           a.storedBytes == b.storedBytes && a.jpgThumb.Width() == b.jpgThumb.Width() &&
           a.jpgThumb.Height() == b.jpgThumb.Height();
}

// Where a find was, and the live entry it copies, named the same.
bool sameFind(const TAxThumbsDBFileInfo& a, const TAxThumbsDBFileInfo& b)
{
    if (!a.recovered || !b.recovered)
        return !a.recovered && !b.recovered;
    return a.recovered->offset == b.recovered->offset && a.recovered->copyOf == b.recovered->copyOf;
}

bool sameDamage(const std::vector<ToleratedDamage>& a, const std::vector<ToleratedDamage>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].entry != b[i].entry || a[i].text != b[i].text)
            return false;
    }
    return true;
}

bool sameRead(const Read& a, const Read& b)
{
    if (a.entries.size() != b.entries.size() || a.failure != b.failure || !sameDamage(a.damage, b.damage))
        return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const CacheReader::Entry& x = a.entries[i];
        const CacheReader::Entry& y = b.entries[i];
        if (!sameEntry(*x.info, *y.info) || !sameFind(*x.info, *y.info) || x.digests != y.digests)
            return false;
    }
    return true;
}

// The digests of each picture, made on whichever thread read it, are those of its own bytes.
bool digestsAreOwn(const Read& read)
{
    for (const CacheReader::Entry& entry : read.entries) {
        const QList<QByteArray> own = entry.info->hasPicture()
                                          ? QList<QByteArray>{sha256Hex(entry.info->storedBytes)}
                                          : QList<QByteArray>{};
        if (entry.digests != own)
            return false;
    }
    return true;
}

// `bytes` as a file our engine opens for reading itself; nothing when it cannot be written.
struct MemoryFile
{
    explicit MemoryFile(const QByteArray& bytes)
        : descriptor(memfd_create("fuzz.db", 0))
    {
        if (descriptor >= 0 &&
            write(descriptor, bytes.constData(), std::size_t(bytes.size())) == bytes.size())
            path = QStringLiteral("/proc/self/fd/%1").arg(descriptor);
    }
    ~MemoryFile()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int descriptor;
    QString path; // empty when the file could not be made
};

void checkLookups(const TAxThumbsDB& database)
{
    for (int i = 0; i < database.GetThumbnailCount(); ++i) {
        TAxThumbsDBFileInfo* info = nullptr;
        database.GetThumbInfo(i, info);
        if (info != database.entry(i))
            __builtin_trap();
        // A name without a path finds an entry of that name (the first one).
        const QString& line = database.ThumbnailItems.Strings(i);
        if (line.contains(QLatin1Char('/')) || line.contains(QLatin1Char('\\')) ||
            line.contains(QLatin1Char(':')))
            continue;
        info = nullptr;
        database.GetThumbInfo(line, info);
        if (!info || info->storedName.compare(database.entry(i)->storedName, Qt::CaseInsensitive) != 0)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Only a compound file: a file of another kind is read by its own target.
    if (!bytes.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1")))
        return 0;
    const MemoryFile file(bytes);
    if (file.path.isEmpty())
        return 0;

    // Both readers carry the file's name, so that their failures read the same.
    const std::unique_ptr<CacheReader> alone =
        readerOnBytes(bytes, file.path, optionsWith(0, CacheRecovery::On));
    std::unique_ptr<CacheReader> helped;
    try {
        helped = CacheReader::open(file.path, optionsWith(3, CacheRecovery::On));
    } catch (const AppError&) {
    }
    if (bool(alone) != bool(helped))
        __builtin_trap();
    if (!alone)
        return 0;
    const Read full = readAll(*alone);
    if (!sameRead(full, readAll(*helped)) || !digestsAreOwn(full))
        __builtin_trap();

    // The search adds entries after the live ones and changes none of them; a read that fails
    // fails among the live entries, before any find.
    const std::unique_ptr<CacheReader> liveReader =
        readerOnBytes(bytes, file.path, optionsWith(0, CacheRecovery::Off));
    if (!liveReader)
        __builtin_trap();
    const Read live = readAll(*liveReader);
    if (live.entries.size() > full.entries.size() || live.failure != full.failure)
        __builtin_trap();
    for (std::size_t i = 0; i < full.entries.size(); ++i) {
        const TAxThumbsDBFileInfo& entry = *full.entries[i].info;
        if ((i < live.entries.size()) != !entry.recovered)
            __builtin_trap();
        if (i < live.entries.size()) {
            if (!sameEntry(entry, *live.entries[i].info))
                __builtin_trap();
            continue;
        }
        // A find holds its picture whole, from inside the file.
        if (entry.storedBytes.isEmpty() || entry.recovered->offset >= quint64(bytes.size()) ||
            sha256Hex(entry.storedBytes) != entry.recovered->sha256)
            __builtin_trap();
    }

    // Lookups by position and by name, in a database of what the reader gives; one that cannot
    // be read to its end is no database.
    const std::unique_ptr<CacheReader> held =
        readerOnBytes(bytes, file.path, optionsWith(1, CacheRecovery::On));
    if (!held)
        __builtin_trap();
    std::unique_ptr<TAxThumbsDB> database;
    try {
        database = std::make_unique<TAxThumbsDB>(*held, QStringLiteral("/"));
    } catch (const AppError&) {
    }
    if (bool(database) == full.failure.has_value())
        __builtin_trap();
    if (!database)
        return 0;
    if (database->GetThumbnailCount() != int(full.entries.size()))
        __builtin_trap();
    for (int i = 0; i < database->GetThumbnailCount(); ++i) {
        if (!sameEntry(*database->entry(i), *full.entries[std::size_t(i)].info))
            __builtin_trap();
    }
    checkLookups(*database);
    return 0;
}
