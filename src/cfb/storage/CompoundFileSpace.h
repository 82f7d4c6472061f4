// What a compound file no longer accounts for: the sectors and mini sectors its allocation
// tables mark free, directory entries no storage's tree reaches any more, and the unused end of
// each stream's last sector. Deleting a stream frees its sectors but leaves their bytes until
// they are reused, so a reader that wants to find what was deleted looks here.
//
// Everything is read from the file as it is: nothing here changes it, and every offset handed
// out lies inside the file.
#pragma once

#include "StructuredStorage.h"

#include <QByteArray>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ReadOnlyDocument;

class CompoundFileSpace
{
public:
    // The file's own sectors, or the 64-byte sectors of the mini stream.
    enum class Area { Sectors, MiniSectors };

    // A directory entry that no storage's tree reaches: a stream deleted, or one that a damaged
    // tree lost. Its fields are as stored; nothing says its sectors still hold its bytes.
    struct LostEntry
    {
        quint32 index = 0; // the entry's position in the directory
        std::u16string name;
        bool markedUnused = false; // its type says "unused", yet a name is left in it
        quint32 startSector = 0;
        quint64 sizeInBytes = 0;
        quint64 modificationTime = 0; // FILETIME ticks, 0 when none
    };

    // The bytes after a stream's end in its last sector, which the stream never wrote.
    struct StreamTail
    {
        std::u16string streamName;
        quint64 offset = 0; // in the file
        quint32 sizeInBytes = 0;
    };

    // The space of the file behind `root`, a root storage this engine opened for reading
    // (StgOpenStorage without write access, or StgOpenStorageOnBytes); nullptr for any other.
    // The file stays open as long as the result lives.
    static std::unique_ptr<CompoundFileSpace> of(const IStorage* root);
    ~CompoundFileSpace();
    CompoundFileSpace(const CompoundFileSpace&) = delete;
    CompoundFileSpace& operator=(const CompoundFileSpace&) = delete;

    quint64 fileSize() const;
    quint32 unitSize(Area area) const;
    // Units that exist: sectors that start inside the file, mini sectors inside the mini stream.
    quint32 unitCount(Area area) const;
    // Whether the allocation table marks `unit` free; false for a unit that does not exist.
    bool isFree(Area area, quint32 unit) const;
    // Every free unit of `area`, in order: isFree over the whole area in one pass.
    std::vector<quint32> freeUnits(Area area) const;
    // Where `unit` starts in the file; nothing when it does not exist or (a mini sector) the
    // mini stream's chain does not reach it.
    std::optional<quint64> offsetOf(Area area, quint32 unit) const;
    // The unit the allocation table links `unit` to, when that is a unit that exists.
    std::optional<quint32> next(Area area, quint32 unit) const;
    // Whether `unit` holds part of what the file still uses: a stream the tree reaches, the
    // directory, the mini stream or the allocation tables. Worked out on the first call, which
    // walks every live chain; for the few units a lost entry names.
    bool inUse(Area area, quint32 unit) const;

    std::vector<LostEntry> lostEntries() const;
    // One per stream the tree reaches whose last sector has room after its end; streams in the
    // mini stream leave under 64 bytes and are not counted.
    std::vector<StreamTail> streamTails() const;

    // Up to `count` bytes from `offset`: fewer at the end of the file, none past it.
    QByteArray read(quint64 offset, quint64 count) const;

private:
    explicit CompoundFileSpace(std::shared_ptr<ReadOnlyDocument> document);

    void markUsed() const;

    std::shared_ptr<ReadOnlyDocument> m_document;
    quint32 m_miniUnits = 0;
    mutable std::vector<bool> m_usedSectors; // empty until inUse is first asked
    mutable std::vector<bool> m_usedMiniSectors;
};
