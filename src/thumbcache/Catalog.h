// The Catalog stream of a thumbs.db: a 16-byte header, then one entry per thumbnail.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

struct CatalogHeader
{
    quint32 signature = 0; // offset 0: u16 header length and u16 version, kept as one word
    quint32 itemCount = 0; // offset 4
    qint32 width = 0;      // offset 8
    qint32 height = 0;     // offset 12
};

struct CatalogEntry
{
    quint32 firstDummy = 0; // entry length as written by Windows; not relied on
    quint32 index = 0;
    quint32 fileDate = 0;
    quint32 thumbDate = 0;
    QString name;

    // thumbDate:fileDate as one FILETIME.
    quint64 fileTime() const { return (quint64(thumbDate) << 32) | fileDate; }
};

struct Catalog
{
    CatalogHeader header;
    std::vector<CatalogEntry> entries;
    bool endedEarly = false; // fewer whole entries than the header announces
};

// Reads the header and every whole entry. Parsing stops at the end of the bytes, whatever
// count the header announces; an entry cut off by the end is dropped.
Catalog parseCatalog(const QByteArray& bytes);

// What parseCatalog reads, without making the entries: where each whole one starts, and its
// number. A large catalog's entries are then made one at a time (catalogEntryAt), as each
// thumbnail is read, rather than all held at once.
struct CatalogLayout
{
    CatalogHeader header;
    // Where each entry starts in the Catalog's bytes. They lie one after another: an entry ends
    // where the next starts, the last at `end`.
    std::vector<quint32> offsets;
    // Each entry's number, beside its offset: apart, so that they can be let go first.
    std::vector<quint32> numbers;
    quint32 end = 0;
    bool endedEarly = false;

    std::size_t size() const { return offsets.size(); }
    // Where the bytes catalogEntryAt reads of entry `i` end: its name, without the zero unit that
    // ends it and the unit after that.
    qsizetype entryEnd(std::size_t i) const
    {
        return qsizetype(i + 1 < offsets.size() ? offsets[i + 1] : end) - 4;
    }
};
// `pastEntries`, where given, receives the Catalog's header followed by the bytes after the
// entries it announces; empty when it ends before them. A Catalog of 4 GB or more raises
// EStreamError.
CatalogLayout layOutCatalog(const QByteArray& bytes, QByteArray* pastEntries = nullptr);
// Copies the `count` bytes of the Catalog from `offset` into `into`; says how many it copied,
// fewer only where the Catalog ends before them.
using CatalogRead = std::function<qsizetype(qsizetype offset, char* into, qsizetype count)>;
// The same for a Catalog of `sizeInBytes` read through `read` a piece at a time, so that a
// large one is never held whole.
CatalogLayout layOutCatalog(qsizetype sizeInBytes, const CatalogRead& read,
                            QByteArray* pastEntries = nullptr);
// Entry `i` of `layout`, which layOutCatalog found in the Catalog whose bytes from `bytesStart`
// on are `bytes`; they reach at least to the entry's layout.entryEnd(i).
CatalogEntry catalogEntryAt(const QByteArray& bytes, const CatalogLayout& layout, std::size_t i,
                            qsizetype bytesStart = 0);
