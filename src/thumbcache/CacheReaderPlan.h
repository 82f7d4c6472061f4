// What a CacheReader has left to read, and the runs it reads at a time: shared by the files
// that plan a cache's reading and the one that reads it.
#pragma once

#include "CacheReader.h"
#include "Catalog.h"
#include "StreamNames.h"
#include "StreamReads.h"
#include "ThumbnailRecovery.h"
#include "ThumbnailStream.h"
#include "WorkInOrder.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

// A run of entries made on the caller's thread, whose pictures are read on another.
struct CacheReader::Run
{
    std::vector<Entry> entries;
    std::vector<char> shared;   // by entry: it shares an earlier entry's picture, given when handed over
    std::exception_ptr failure; // what stopped the run after its entries
};

// What is left to read, a part at a time: each part a kind of entry, in the order handed over.
struct CacheReader::Plan
{
    struct Part
    {
        std::size_t count = 0;
        // Entry `i` of the part, as far as the caller's thread makes it; nullptr leaves it out.
        std::function<std::unique_ptr<TAxThumbsDBFileInfo>(std::size_t i)> make;
        // What a reading thread does to it: read its stream, or look at the bytes it holds.
        enum class Fill { Stream, CachedPicture, Nothing } fill = Fill::Nothing;
        ThumbnailStreamLayout layout = ThumbnailStreamLayout::Catalog;
    };
    std::vector<Part> parts;
    std::size_t part = 0; // the part runs are made from next
    std::size_t madeInPart = 0;
    std::unique_ptr<CompoundFileStreamReader> streams;
    // Runs started and not yet handed over: enough to keep the threads busy, no more, since
    // each holds its entries' pictures. Run n reads through runStreams[n % runsAhead], which the
    // run runsAhead before it has finished with.
    std::size_t runsAhead = 1;
    std::size_t runsStarted = 0;
    std::vector<std::unique_ptr<CompoundFileStreamReader>> runStreams;
    std::optional<WorkInOrder<Run>> work;
    std::deque<Entry> taken; // of the oldest run, not yet handed over
    bool failed = false;

    // The root's numbered streams: their numbers and directory entries, sorted by number.
    std::vector<NumberedStream> numbered;
    std::optional<quint32> entryOfNumber(quint32 number) const
    {
        const auto found = std::lower_bound(numbered.begin(), numbered.end(), number,
                                            [](const NumberedStream& s, quint32 n) { return s.number < n; });
        if (found == numbered.end() || found->number != number)
            return std::nullopt;
        return found->at;
    }

    // The Catalog, held while its entries are made.
    QByteArray catalogBytes;
    CatalogLayout catalog;
    // By place in the catalog: the place of the first entry of its number, where an earlier one
    // has it (the stream is read once, its picture shared); empty where no number repeats.
    std::vector<int> sharesWith;
    // The numbers given more than once, and what the first entry of each read.
    struct Shared
    {
        TAxThumbsDBFileInfo entry;
        QList<QByteArray> digests;
    };
    std::unordered_map<quint32, std::unique_ptr<Shared>> firstOfNumber;

    // What the search of the unused space found, until handed over; and for each, the live
    // entry whose picture it copies.
    std::vector<RecoveredPicture> finds;
    std::vector<QString> copyOf;
    std::unordered_multimap<qsizetype, std::size_t> findsOfSize; // by the size of their picture
    std::vector<CatalogRecordName> recordsPastCount;
};
