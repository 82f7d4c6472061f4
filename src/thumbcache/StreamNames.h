// The names of a thumbs.db's streams: the Catalog, numbered thumbnails ("1", "21", ... the
// number's digits least significant first) and Windows 7's "<size>_<hex id>".
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// "<size>_<hex id>", as in 256_5b4e59aedb73bad or 96_...
bool isWin7StreamName(QStringView name);
// Decimal digits, never ending in 0 (no number has a leading zero).
bool isNumberedStreamName(QStringView name);
// The number a numbered stream name stands for, or nothing when it does not fit in 32 bits.
std::optional<quint32> numberOfStreamName(QStringView name);
// The stream name of thumbnail `number`; empty for 0, which names no stream.
QString streamNameOf(quint32 number);
// Whether `name` is the Catalog's (any case).
bool isCatalogStreamName(QStringView name);

// A stream a Catalog may name: its number stands for its name (streamNameOf); `at` tells where
// the stream is (sortStream()'s `at`, or its place among the names sortStreams() was given).
struct NumberedStream
{
    quint32 number;
    quint32 at;
};

// The streams of a cache's root sorted by what their names say they are; any other stream is
// left out.
struct ThumbnailStreams
{
    bool hasCatalog = false;
    // Thumbnails a Catalog may name (Windows 2000 to XP), in the order found: a large cache has
    // tens of thousands of them, which a reader that finds them again by name need not keep
    // (keepNumbered false: they are only counted). A name too long for a 32-bit number is only
    // counted.
    bool keepNumbered = true;
    std::vector<NumberedStream> numbered;
    std::size_t numberedCount = 0;
    int numberedTooLarge = 0;
    QStringList win7; // <size>_<id> thumbnails (shares that Windows Vista and 7 wrote)
};
ThumbnailStreams sortStreams(const QStringList& names);
// Sorts one more name into `found`; `at` tells where the stream is (its directory entry, say).
void sortStream(QStringView name, quint32 at, ThumbnailStreams& found);

// `text` lower-cased as the user's locale does it; names are listed and looked up this way.
QString lowerForUser(const QString& text);
