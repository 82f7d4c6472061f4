// Listing Explorer's caches together; see ExplorerCacheListing.h.
#include "ExplorerCacheListing.h"

#include "CliCommon.h"
#include "TextTable.h"

#include <QDir>
#include <QLocale>
#include <algorithm>
#include <numeric>

// Turns a group of Explorer caches, already read and joined by hash, into a text table or into
// facts for JSON. Both walk the joined rows and follow each copy, by its cache number and entry,
// back to the cache that holds it. The table puts the copies of a thumbnail into one row, while
// the facts sort the rows by whether the index lists them. Neither changes the group.
void printJoinedExplorerCaches(const ReadExplorerCacheGroup& group, FILE* out)
{
    using Align = TextTable::Align;
    const bool withIndex = !group.indexPath.isEmpty();
    std::vector<Align> columns{Align::Right, Align::Left, Align::Left, Align::Right, Align::Left};
    std::vector<const char*> headings{"Item", "Hash", "Buckets", "Largest", "Format"};
    // Columns, headings and the cells of a row match by position alone, so the optional Index
    // column hangs on the same test in all three places.
    if (withIndex) {
        columns.push_back(Align::Left);
        headings.push_back("Index");
    }
    columns.push_back(Align::Left);
    headings.push_back("Checksums");
    TextTable table(columns);
    for (const char* heading : headings) {
        table.add(std::string_view(heading));
        table.endCell();
    }
    table.reserve(qsizetype(group.rows.size()) + 1, 80);
    quint64 item = 0;
    for (const JoinedThumbnail& row : group.rows) {
        table.add(++item).endCell();
        table.add(cacheHashText(row.hash)).endCell();
        QStringList buckets;
        QStringList formats;
        quint64 largestArea = 0;
        const ExplorerCacheEntry* largest = nullptr;
        for (const ExplorerCacheCopy& copy : row.copies) {
            const TAxThumbsDB& cache = *group.caches[size_t(copy.cache)];
            const ExplorerCacheEntry& stored = *cache.entry(copy.entry)->cacheEntry;
            buckets << cache.GetExplorerCacheBucket();
            const QString format = cachePictureFormatName(stored.format);
            if (!formats.contains(format))
                formats << format;
            const quint64 area = quint64(stored.width) * stored.height;
            // The first copy is taken even when its area is 0. After that only a greater area
            // wins, so equal areas keep the earlier copy: 96 x 96 (9216) replaces 96 x 64 (6144).
            if (largest == nullptr || area > largestArea) {
                largest = &stored;
                largestArea = area;
            }
        }
        table.add(buckets.join(QStringLiteral(", "))).endCell();
        // Without an area the cell stays empty, but it must still be ended, or the rest of the row
        // would move one column to the left.
        if (largest != nullptr && largestArea > 0)
            table.add(quint64(largest->width)).addUtf8("\u00D7", 1).add(quint64(largest->height));
        table.endCell();
        table.add(formats.join(QStringLiteral(", "))).endCell();
        if (withIndex)
            table.add(joinedIndexText(group.databases, row)).endCell();
        table.add(joinedChecksumsText(group.databases, row)).endCell();
    }
    QStringList files;
    for (const QString& path : group.cachePaths)
        files << path.section(QLatin1Char('/'), -1);
    if (withIndex)
        files << group.indexPath.section(QLatin1Char('/'), -1) + QStringLiteral(" (index)");
    // Both values go into one arg() call, so that a "%1" or "%2" within a file name is not taken
    // for a place to fill.
    print(out, QStringLiteral("%1 thumbnail(s) in %2\n")
                   .arg(QString::number(group.rows.size()), escapedText(files.join(QStringLiteral(", ")))));
    print(out, table.toUtf8());
}

// The result points into `group.rows`, so the group must outlive it and its rows must not be moved
// meanwhile.
IndexJoinFacts indexJoinFacts(const ReadExplorerCacheGroup& group)
{
    IndexJoinFacts facts;
    facts.caches = group.cachePaths;
    for (const auto& cache : group.caches)
        facts.bucketOf.push_back(cache->GetExplorerCacheBucket());
    for (const JoinedThumbnail& row : group.rows) {
        QStringList held;
        QStringList differs;
        for (const ExplorerCacheCopy& copy : row.copies) {
            const QString& bucket = group.caches[size_t(copy.cache)]->GetExplorerCacheBucket();
            if (!held.contains(bucket))
                held << bucket;
            if (copy.indexOffsetDiffers)
                differs << bucket;
        }
        // A row without an index entry goes into `notInIndex` alone, so its hash gets no key in
        // `heldIn` from here.
        if (row.indexEntry == nullptr) {
            facts.notInIndex.push_back(&row);
            continue;
        }
        facts.heldIn.insert(row.hash, held);
        // Only hashes with a difference get a key, so a missing key means that no differing offset
        // was noted.
        if (!differs.isEmpty())
            facts.offsetDiffers.insert(row.hash, differs);
    }
    return facts;
}
