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
// Whether `unit` is a control character (C0, DEL, C1) or a mark that reorders the text around it
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069): names from a cache that hold them are
// shown escaped and never become part of a file name.
bool isControlOrReorderingMark(char16_t unit);
// `text` safe to show on a terminal or in a list: those characters and file-name bytes that are not
// UTF-8 as \xNN, the marks and other lone surrogates as \uNNNN; newlines as \x0a unless kept.
enum class NewLines { Keep, Escape };
QString escapedText(const QString& text, NewLines newLines = NewLines::Escape);
