// Fuzz target: a whole thumbnail database read from a compound file held in memory, once
// keeping the pictures and once for a listing (headers only), which must agree entry by entry;
// and once without the search for deleted thumbnails, which must leave the live entries as they
// are and only add finds that hold their picture; and once more from a file, for a listing that
// is told each entry as it is read and lets it go, which must give the same entries and damage.
#include "AxThumbsDB.h"
#include "Storages.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::unique_ptr<TAxThumbsDB> open(const QByteArray& bytes, TAxThumbsDB::Pictures pictures,
                                  TAxThumbsDB::Recovery recovery = TAxThumbsDB::Recovery::On)
{
    ComPtr<IStorage> storage;
    if (FAILED(StgOpenStorageOnBytes(bytes, STGM_READ | STGM_SHARE_EXCLUSIVE, &storage)) || !storage)
        return nullptr;
    try {
        return std::make_unique<TAxThumbsDB>(QStringLiteral("fuzz.db"), storage, pictures, recovery);
    } catch (const AppError&) {
        // Rejecting a damaged cache is fine; crashes, leaks and hangs are what we look for.
        return nullptr;
    }
}

bool sameEntry(const TAxThumbsDBFileInfo& a, const TAxThumbsDBFileInfo& b)
{
    return a.dwIndex == b.dwIndex && a.dwUnknown1 == b.dwUnknown1 && a.dwUnknown2 == b.dwUnknown2 &&
           a.dwSizeOfJPGStream == b.dwSizeOfJPGStream && a.storedName == b.storedName &&
           a.origin == b.origin && a.picture == b.picture && a.damage == b.damage && a.format == b.format &&
           a.jpgThumb.Width() == b.jpgThumb.Width() && a.jpgThumb.Height() == b.jpgThumb.Height() &&
           b.storedBytes.isEmpty() && b.jpgThumb.Empty();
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

// Reads `bytes` as a cache file, each entry told to a sink and let go, and checks what is told
// against `listed`, the same bytes read whole. Only a compound file: another is read by its kind.
void checkToldAsRead(const QByteArray& bytes, const TAxThumbsDB* listed)
{
    if (!bytes.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1")))
        return;
    const int descriptor = memfd_create("fuzz.db", 0);
    if (descriptor < 0)
        return;
    if (write(descriptor, bytes.constData(), std::size_t(bytes.size())) != bytes.size()) {
        close(descriptor);
        return;
    }
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(descriptor);
    std::vector<char> told;
    bool same = true;
    std::unique_ptr<TAxThumbsDB> database;
    try {
        database = std::make_unique<TAxThumbsDB>(
            path, TAxThumbsDB::Source::CacheFile, TAxThumbsDB::Pictures::HeadersOnly,
            TAxThumbsDB::Recovery::On, TAxThumbsDB::PictureSink(), 1,
            [&](const TAxThumbsDB& read, const TAxThumbsDB::EntriesRead& run) {
                for (int i = run.from; i < run.to; ++i) {
                    if (told.size() <= std::size_t(i))
                        told.resize(std::size_t(i) + 1, 0);
                    same = same && told[std::size_t(i)] == 0 && listed != nullptr &&
                           i < listed->GetThumbnailCount() && sameEntry(*listed->entry(i), *read.entry(i)) &&
                           sameFind(*listed->entry(i), *read.entry(i));
                    told[std::size_t(i)] = 1;
                }
            });
    } catch (const AppError&) {
    }
    close(descriptor);
    if (bool(database) != (listed != nullptr) || !same)
        __builtin_trap();
    if (!database)
        return;
    if (database->GetThumbnailCount() != listed->GetThumbnailCount() ||
        told.size() != std::size_t(listed->GetThumbnailCount()) ||
        std::find(told.begin(), told.end(), 0) != told.end() ||
        !sameDamage(database->toleratedDamage(), listed->toleratedDamage()))
        __builtin_trap();
    for (int i = 0; i < database->GetThumbnailCount(); ++i) {
        if (database->entry(i) != nullptr)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::unique_ptr<TAxThumbsDB> full = open(bytes, TAxThumbsDB::Pictures::Keep);
    const std::unique_ptr<TAxThumbsDB> listed = open(bytes, TAxThumbsDB::Pictures::HeadersOnly);
    if (bool(full) != bool(listed))
        __builtin_trap();
    checkToldAsRead(bytes, listed.get());
    if (!full)
        return 0;
    if (full->GetThumbnailCount() != listed->GetThumbnailCount())
        __builtin_trap();
    for (int i = 0; i < full->GetThumbnailCount(); ++i) {
        if (!sameEntry(*full->entry(i), *listed->entry(i)))
            __builtin_trap();
    }
    // The search adds entries after the live ones and changes none of them.
    const std::unique_ptr<TAxThumbsDB> live =
        open(bytes, TAxThumbsDB::Pictures::HeadersOnly, TAxThumbsDB::Recovery::Off);
    if (!live || live->GetThumbnailCount() > full->GetThumbnailCount())
        __builtin_trap();
    for (int i = 0; i < full->GetThumbnailCount(); ++i) {
        const TAxThumbsDBFileInfo& entry = *full->entry(i);
        if ((i < live->GetThumbnailCount()) != !entry.recovered)
            __builtin_trap();
        if (i < live->GetThumbnailCount()) {
            if (!sameEntry(entry, *live->entry(i)))
                __builtin_trap();
            continue;
        }
        // A find holds its picture whole, from inside the file.
        if (entry.storedBytes.isEmpty() || entry.recovered->offset >= quint64(bytes.size()) ||
            QCryptographicHash::hash(entry.storedBytes, QCryptographicHash::Sha256).toHex() !=
                entry.recovered->sha256)
            __builtin_trap();
    }
    // Lookups by position and by name.
    const TAxThumbsDB& database = *full;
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
    return 0;
}
