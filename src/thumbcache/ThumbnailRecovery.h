// Finding deleted thumbnails in what a thumbs.db no longer uses. When Windows drops a thumbnail
// it frees the stream's sectors but leaves their bytes until they are reused; these are often
// the only copy of a picture. A find must be a whole picture that decodes: a junk "recovery"
// is worse than none, so every check here refuses rather than guesses.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class CompoundFileSpace;

// Where a find was met, from the most to the least trusted.
enum class RecoveredPlace {
    FreeSectors,     // a thumbnail stream header at the start of a free sector
    FreeMiniSectors, // the same in the mini stream's free 64-byte sectors
    LostEntry,       // a directory entry no storage's tree reaches, whose sectors still hold it
    StreamTail,      // the unused end of a live stream's last sector
    Headerless,      // a picture with no stream header, at the start of a free sector
};

// The facts of one find, beside the picture itself.
struct RecoveredThumbnail
{
    RecoveredPlace place = RecoveredPlace::FreeSectors;
    quint64 offset = 0;         // where it starts in the file: its stream header, else its picture
    std::vector<quint32> units; // the sectors (or, in the mini stream, mini sectors) it covers
    bool miniSectors = false;
    QByteArray sha256;  // hex, of the picture bytes as stored
    QString copyOf;     // the live entry with the same bytes; empty when none
    QString streamName; // the lost directory entry's name, when one names it
};

// One picture the pass found.
struct RecoveredPicture
{
    RecoveredThumbnail facts;
    // The stream header's words (all 0 without a header) and the bytes after it, as stored:
    // for a Windows 2000 picture its own 16-byte header and the table-less JPEG.
    quint32 word0 = 0;
    quint32 word1 = 0;
    quint32 pictureSize = 0;
    QByteArray stored;
    enum class Kind { Jpeg, Png, Type1 } kind = Kind::Jpeg;
    // From a catalog record or directory entry that still names it; empty or 0 otherwise.
    QString name;
    quint64 fileTime = 0;
};

// What the thumbs.db still says about thumbnails by number: every record of its Catalog,
// those past the count it announces included.
struct CatalogRecordName
{
    quint32 number = 0;
    QString name;
    quint64 fileTime = 0;
};

// The records that follow those a Catalog announces, from what layOutCatalog gives past them
// (`pastEntries`: the header, then those bytes): a Catalog whose count was lowered still holds
// the dropped records' bytes, up to where the stream ends.
std::vector<CatalogRecordName> catalogRecordsPastCount(const QByteArray& pastEntries);

// What the search spent on decoding, for whoever wants to see its bound hold.
struct RecoveryWork
{
    quint64 decodedPixels = 0; // see DecodeCost.h
    int decodes = 0;           // candidates decoded
    // Candidates refused by their header alone: larger than a thumbs.db thumbnail, past what the
    // budget has left, or refused before at the same place.
    int refusedUndecoded = 0;
};

struct RecoveryInput
{
    const CompoundFileSpace* space = nullptr;
    // The catalog record of a number, by which a lost numbered stream is named; asked only
    // for the few streams found that way.
    std::function<std::optional<CatalogRecordName>(quint32 number)> recordOf;
    RecoveryWork* work = nullptr; // told what the search decoded, when given
};

// Every picture found, in file order. Never throws for anything the file holds. Its decoding is
// bounded by the file's size (DecodeBudget::forFileOf) and its reads by a few times that.
std::vector<RecoveredPicture> recoverThumbnails(const RecoveryInput& input);

// The name a find goes by when nothing names it: "recovered-at-<offset>.<extension>".
QString recoveredFallbackName(quint64 offset, RecoveredPicture::Kind kind);
