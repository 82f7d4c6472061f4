// Reading a thumbnail cache from start to end: what it is, then every entry in order, each whole,
// with its picture's bytes as stored and, when asked, their digests. A thumbs.db's live entries
// come first (its catalog's, then streams no catalog entry names, then Windows 7's), then the
// deleted thumbnails found in its unused space; an Explorer cache's entries in file order.
//
// Whatever threads read the pictures, the entries are handed over on the caller's thread, one
// after another; a caller that lets each go once used holds only the few being read.
#pragma once

#include "AxThumbsDB.h"

#include <QByteArrayView>
#include <QList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ByteSource;
class TStgFile;

class CacheReader
{
public:
    using Recovery = CacheRecovery;
    // The digests of one picture as stored; called on the reading threads, any number at once.
    using DigestsOf = std::function<QList<QByteArray>(QByteArrayView stored)>;
    struct Options
    {
        Recovery recovery = Recovery::On;
        DigestsOf digests; // none: entries come without digests
        // Threads beside the caller's that read pictures; 0 reads them all on the caller's.
        int helpers = 0;
    };

    // What the cache is, known before its first entry.
    struct Facts
    {
        QString fileName;
        bool hasCatalog = false;
        quint32 catalogSignature = 0;
        quint32 catalogItemCount = 0;
        TSize thumbSize;
        // Two catalog entries give one number (a damaged catalog): they share its stream.
        bool catalogNumbersRepeat = false;
        // An Explorer cache's format version and bucket ("32", "sr", ...).
        std::optional<quint32> explorerVersion;
        QString explorerBucket;
        // The entries it will give at most (a find that turns out not to be a picture is left out).
        int plannedEntries = 0;
    };

    struct Entry
    {
        std::unique_ptr<TAxThumbsDBFileInfo> info;
        QList<QByteArray>
            digests; // of info->storedBytes, as Options::digests gives them; none without a picture
    };

    // Opens `path` as a cache whatever its name: a thumbs.db, or an Explorer cache (told apart by
    // content). Raises EOleSysError (storage failures) or EThumbsDBError (a file that is no
    // thumbnail cache, an empty one, an Explorer index), the file named in the message.
    static std::unique_ptr<CacheReader> open(const QString& path, Options options);
    // A cache whose bytes are `source` (a file inside a disk image, a range carved out of one),
    // told apart by content as open() tells them; `source->name()` stands for it. Raises what
    // open() raises.
    static std::unique_ptr<CacheReader> fromSource(std::shared_ptr<const ByteSource> source, Options options);
    // The helpers worth having on this machine: beyond four threads they mostly wait for the file.
    static int usefulHelpers();
    // A thumbs.db opened already; `fileName` stands for it in messages.
    CacheReader(std::unique_ptr<TStgFile> file, QString fileName, Options options);
    // An Explorer cache whose bytes are `bytes`.
    CacheReader(const QByteArray& bytes, QString fileName, Options options);
    ~CacheReader();
    CacheReader(const CacheReader&) = delete;
    CacheReader& operator=(const CacheReader&) = delete;

    const Facts& facts() const { return m_facts; }
    // The next entry; nothing after the last. Raises what stops the read, the file named, once
    // every entry before the failure was handed over.
    std::optional<Entry> next();
    // What was put up with so far, in the order met: the cache's own damage, then that of each
    // entry handed over, by its position.
    std::vector<ToleratedDamage> toleratedDamage() const;
    // The damage an entry at `position` brings.
    static void addDamageOf(const TAxThumbsDBFileInfo& entry, int position,
                            std::vector<ToleratedDamage>& found);

private:
    struct Plan;
    struct Run;
    void planThumbsDb();
    // The catalog's entries; returns the numbers it names, sorted.
    std::vector<quint32> planCatalog();
    void searchUnusedSpace();
    // The numbered streams no number of `named` (sorted) names, then Windows 7's `win7`.
    void planStreamsNoCatalogNames(const std::vector<quint32>& named, const QStringList& win7);
    // What the search of the unused space found.
    void planFinds();
    void planExplorerCache(const QByteArray& bytes);
    // Starts the threads, once what is to be read is known.
    void startWork();
    // Starts reading the next run of entries, when there is one.
    void startRun();
    // Settles `entry` as it is handed over: shared pictures of repeated numbers, the live copies
    // of recovered ones, the damage list.
    void settle(Entry& entry);
    [[noreturn]] void rethrowNamed(std::exception_ptr failure) const;

    Options m_options;
    Facts m_facts;
    std::unique_ptr<TStgFile> m_file;
    std::unique_ptr<Plan> m_plan;
    std::vector<ToleratedDamage> m_cacheDamage;
    std::vector<ToleratedDamage> m_entryDamage;
    int m_position = 0;           // of the next entry handed over
    std::exception_ptr m_failure; // what stopped the read, once its entries before are handed over
};
