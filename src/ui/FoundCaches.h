// Caches looked for below folders the window was given (dropped on it, or named on a command
// line), and the choice among what was found.
#pragma once

#include "CacheSearch.h"

#include <QStringList>
#include <optional>
#include <vector>

class QWidget;

struct CacheSearchResult
{
    std::vector<FoundCache> found; // sorted by path, each tree in the order given
    QStringList unreadable;        // folders that could not be read, in words naming them
};

// Looks for caches in and below `paths` (files are taken as they are, as `vistrel-cli -r` does)
// on a thread of its own, while a progress dialog says where the search is and offers to stop
// it; the window stays responsive meanwhile. Nothing when the user stopped it.
std::optional<CacheSearchResult> searchForCaches(QWidget* parent, const QStringList& paths);

// A small modal list of what a search found (path, kind, entries), with "Open" and "Cancel"; a
// double-click on a row opens it too. The path chosen, or nothing when cancelled.
std::optional<QString> chooseFoundCache(QWidget* parent, const CacheSearchResult& result);

// What a user is told when a search below `locations` found nothing: where, and what was looked
// for; `unreadable` as CacheSearchResult has it.
QString nothingFoundText(const QStringList& locations, const QStringList& unreadable);

// The words of the kind column for `cache`.
QString kindText(const FoundCache& cache);
