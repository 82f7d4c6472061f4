// Entries in words, as the listings and the report show them.
#pragma once

#include "AxThumbsDB.h"

#include <QString>

// "ok", "missing", "undecodable", "orphan", "damaged", "too large".
QString statusName(TAxThumbsDBFileInfo::Status status);
// "catalog", "win7", "orphan", "thumbcache", "recovered".
QString originName(TAxThumbsDBFileInfo::Origin origin);
// Where a recovered thumbnail was found: "free-sectors", "free-mini-sectors", "lost-entry",
// "stream-tail", "headerless".
QString recoveredPlaceName(RecoveredPlace place);
// The same in words for the user, with the offset and units ("found in free sectors 4-35 at
// byte 2560; the same picture as photo.jpg").
QString recoveredText(const RecoveredThumbnail& found);
// "catalog-ended-early", "stream-missing", "stream-damaged", "stream-too-large",
// "stream-cut-short", "orphan-stream", "cache-entry-damaged".
QString damageKindName(ToleratedDamage::Kind kind);
// The source file's modification time as "yyyy-MM-ddTHH:mm:ssZ"; empty when the catalog holds none.
QString modifiedText(const TAxThumbsDBFileInfo& entry);
