// The report's section for Explorer's caches of one folder read together: one row per thumbnail,
// with the picture of its largest copy and every bucket that holds it.
#pragma once

#include "ExplorerCacheSet.h"
#include "Report.h"

#include <QString>
#include <vector>

// `caches` are the reports of the group's caches (those that could be read), `index` its index
// (null when none was given or it could not be read) read from `indexPath`.
QString joinedCachesHtml(const QString& folder, const std::vector<const CacheReport*>& caches,
                         const ExplorerCacheIndex* index, const QString& indexPath);
