// Entries in words, as the listings and the report show them.
#pragma once

#include "AxThumbsDB.h"

#include <QString>

// "ok", "missing", "undecodable", "orphan", "damaged", "too large".
QString statusName(TAxThumbsDBFileInfo::Status status);
// "catalog", "win7", "orphan", "thumbcache".
QString originName(TAxThumbsDBFileInfo::Origin origin);
// "catalog-ended-early", "stream-missing", "stream-damaged", "stream-too-large",
// "stream-cut-short", "orphan-stream", "cache-entry-damaged".
QString damageKindName(ToleratedDamage::Kind kind);
// The source file's modification time as "yyyy-MM-ddTHH:mm:ssZ"; empty when the catalog holds none.
QString modifiedText(const TAxThumbsDBFileInfo& entry);
