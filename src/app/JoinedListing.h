// What the window lists for Explorer's central caches: an index, or a folder of them, lists the
// buckets of that folder joined as `vistrel-cli list` joins them, one row a thumbnail, each
// showing the largest picture kept of it.
#pragma once

#include "AxThumbsDB.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

struct JoinedListing
{
    // One entry a thumbnail, in the join's order, numbered from 1: the copy with the largest
    // picture, or an entry without one where no bucket read holds a picture of it.
    std::unique_ptr<TAxThumbsDB> database;
    struct Row
    {
        QStringList buckets; // every bucket read that holds the thumbnail, small to large, once each
        QString shownBucket; // the one whose copy the entry is; empty when none holds it
        QString indexText;   // what the index says of it (joinedIndexText); empty without an index
    };
    std::vector<Row> rows; // per entry of `database`
};

// The join for `path`, or nothing where `path` is read on its own (a bucket file, a thumbs.db, a
// folder that holds one): for an index of Explorer's caches, the caches in its folder whose names
// share its family ("thumbcache_" for thumbcache_idx.db, told apart from the rest by content); for
// a folder without thumbs.db that holds Explorer's caches, those caches with their index (the
// thumbnail caches where it holds icon caches too). Raises what reading the index opened raises;
// a bucket (or a folder's index) that cannot be read is left out, its error told with the cache's
// damage.
std::optional<JoinedListing> readJoinedListing(const QString& path);
