// The directory: one 128-byte entry per storage and stream, each storage's children linked as
// a red-black tree. Read once at open into per-storage child lists in the format's name order,
// each with a table of its children by name, so that finding a child by name takes a probe or
// two however large the storage is.
#pragma once

#include "CompoundFileError.h"
#include "CompoundFileFormat.h"
#include "EntryNames.h"
#include "SectorFile.h"

#include <QByteArray>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct DirectoryEntry
{
    enum class Type : quint8 { Unused = 0, Storage = 1, Stream = 2, Root = 5 };

    std::u16string name;
    Type type = Type::Unused;
    ClassId clsid{};
    quint32 stateBits = 0;
    quint64 creationTime = 0;
    quint64 modificationTime = 0;
    quint32 startSector = 0;
    quint64 sizeInBytes = 0;

    bool isStorage() const { return type == Type::Storage || type == Type::Root; }
};

class Directory
{
public:
    static constexpr quint32 RootIndex = 0;

    // `bytes`: the directory's sectors. No stream can hold more than the file's `sectorCount`
    // sectors of `sectorSize` bytes.
    Directory(const QByteArray& bytes, int majorVersion, quint32 sectorCount, quint32 sectorSize);
    // The same, read from `chain`, the directory's sectors in `file`, a few at a time.
    Directory(const SectorFile& file, const std::vector<quint32>& chain, int majorVersion);

    // Entry `index` whole, made from what is held of it.
    DirectoryEntry entry(quint32 index) const;
    // The parts of an entry that opening a stream needs, without making the whole entry.
    DirectoryEntry::Type typeOf(quint32 index) const { return m_records[index].type; }
    // Valid as long as the directory; at most 31 UTF-16 units.
    std::u16string_view nameOf(quint32 index) const
    {
        return {m_names.data() + m_records[index].nameAt, m_records[index].nameLength};
    }
    quint32 startSectorOf(quint32 index) const { return m_records[index].startSector; }
    quint64 sizeOf(quint32 index) const
    {
        const Record& record = m_records[index];
        return (record.held & HasSizeHigh) == 0 ? record.sizeLow : sizeOfRecord(index);
    }
    quint32 entryCount() const { return quint32(m_records.size()); }
    // What stands for entry `index` while the directory lives: open elements are known by it.
    const void* identityOf(quint32 index) const { return &m_records[index]; }
    // The children of a storage entry, in the format's name order.
    const std::vector<quint32>& children(quint32 storageIndex) const;
    // The child of a storage entry that the format takes `name` to name (in any case).
    std::optional<quint32> find(quint32 storageIndex, std::u16string_view name) const;

private:
    // The entries in `bytes`, the first of them entry `firstIndex`, into records made already.
    void readEntries(const QByteArray& bytes, quint32 firstIndex, int majorVersion);
    // Checks the root and gathers each storage's children, once every entry is read.
    void checkTree();
    void collectChildren(quint32 storageIndex, std::vector<bool>& reached,
                         std::vector<quint32>& storagesToVisit);
    void checkReachedEntry(quint32 index, quint32 storageIndex) const;
    // <0, 0 or >0 in the format's name order, as compareEntryNames.
    int compareNames(quint32 first, quint32 second) const;

    // An entry as held: 16 bytes, where a whole one takes over a hundred. A large file may have
    // tens of thousands, mostly streams with short names and neither class, state bits nor
    // times: the names one after another in m_names, the other fields (and the upper half of a
    // size, which only version 4 allows) apart, for the few entries that have them. The tree's
    // links are kept only while it is checked.
    struct Record
    {
        quint32 nameAt = 0; // in m_names
        quint32 startSector = 0;
        quint32 sizeLow = 0;   // the size's lower half
        quint8 nameLength = 0; // UTF-16 units, at most 31
        DirectoryEntry::Type type = DirectoryEntry::Type::Unused;
        quint8 held = 0; // HasExtras, HasSizeHigh
    };
    static constexpr quint8 HasExtras = 1;   // in m_extras
    static constexpr quint8 HasSizeHigh = 2; // in m_sizesHigh
    struct Extras
    {
        ClassId clsid{};
        quint32 stateBits = 0;
        quint64 creationTime = 0;
        quint64 modificationTime = 0;
    };
    struct Links
    {
        quint32 left = 0;
        quint32 right = 0;
        quint32 child = 0;
    };
    quint64 sizeOfRecord(quint32 index) const;
    std::vector<Record> m_records;
    std::vector<Links> m_links; // by entry index, until the tree is checked
    std::u16string m_names;
    // By entry index, in index order (entries are read in it).
    std::vector<std::pair<quint32, Extras>> m_extras;
    std::vector<std::pair<quint32, quint32>> m_sizesHigh;
    std::vector<std::vector<quint32>> m_children; // one per storage, in name order
    // Beside each storage's children, a hash table of them by name as the format compares names
    // (open addressing, at most two thirds full; entry index + 1, 0 where empty): halving a
    // sorted list of 20,000 children reads entries all over the directory for each one found.
    std::vector<std::vector<quint32>> m_nameTables;
    std::unordered_map<quint32, std::size_t> m_childrenOfStorage;
    quint32 m_sectorCount;
    quint64 m_streamSizeLimit;
};
