// The picture of one report row: decoded, made a PNG in memory, and let go. A report covers
// thousands of entries, and a crafted cache can make each of them declare a huge picture, so
// no decoded bitmap outlives its own row.
#pragma once

#include <QByteArray>
#include <QString>

class DecodeBudget;
class TAxThumbsDBFileInfo;

struct ReportPicture
{
    QByteArray png; // the PNG to write; empty when there is none
    int width = 0;
    int height = 0;
    QString problem; // why an entry that holds a picture has no PNG; empty otherwise
};

// The picture of `entry` as a PNG of its decoded pixels. The decode goes through a picture of
// its own, so `entry` keeps no bitmap and the one made here is freed on return. An entry
// without stored bytes gives neither a PNG nor a problem. The decode is paid from `budget`, the
// report's for the cache (DecodeBudget::forFileOf its size): a cache of a hundred kilobytes can
// hold pictures that take minutes to decode, and one past what is left is not decoded.
ReportPicture reportPicture(const TAxThumbsDBFileInfo& entry, DecodeBudget& budget);
