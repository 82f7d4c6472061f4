// Lays out a whole compound file from its in-memory tree and writes it in a few large blocks:
// the header, FAT, DIFAT, directory, mini FAT and mini stream in one, then each large stream.
#include "CompoundFileWriter.h"

#include "CompoundFileError.h"
#include "CompoundFileFormat.h"
#include "CompoundFileWriterDirectory.h"

#include <QFileDevice>
#include <QIODevice>
#include <QtEndian>
#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

using namespace WriterDirectory;

using namespace cfb;

// The layout is worked out in 64 bits, so that a file too large for the format is caught.
constexpr quint64 MiniSectorSize = MiniSectorSizeInBytes;
constexpr quint64 DirectoryEntrySize = DirectoryEntrySizeInBytes;
constexpr quint64 HeaderFieldsSize = HeaderSizeInBytes; // a version 4 header sector is zero past this

// The object types as the format stores them in a directory entry; the numbers are fixed by the
// format.
constexpr quint8 StorageType = 1;
constexpr quint8 StreamType = 2;
constexpr quint8 RootType = 5;

// Rounds up: 65 bytes in 64-byte units give (65 + 63) / 64 = 2, and 0 bytes give 0. `unitSize`
// must not be 0.
quint64 unitsFor(quint64 bytes, quint64 unitSize)
{
    return (bytes + unitSize - 1) / unitSize;
}

// Stores `value` little-endian whatever the host's byte order. Callers spell out T because it
// decides how many bytes are written; the whole value must fit inside `bytes`.
template <typename T> void put(QByteArray& bytes, quint64 offset, T value)
{
    Q_ASSERT(offset + sizeof(T) <= quint64(bytes.size()));
    qToLittleEndian<T>(value, bytes.data() + offset);
}

// Points each of `count` sectors from `first` on at the next; the last ends the chain.
void linkChain(std::vector<quint32>& table, quint64 first, quint64 count)
{
    // With first 5 and count 3, table[5] = 6, table[6] = 7 and table[7] = EndOfChain. A count of 0
    // changes nothing, so absent parts need no test by the caller.
    for (quint64 i = first; i < first + count; ++i)
        table[i] = i + 1 == first + count ? EndOfChain : quint32(i + 1);
}

// Where each part goes, in sectors after the header, in file order.
struct Layout
{
    quint64 sectorSize = 0;
    quint64 headerSize = 0;
    quint64 fatSectors = 0;
    quint64 difatSectors = 0;
    quint64 directorySectors = 0;
    quint64 miniFatSectors = 0;
    quint64 miniStreamSectors = 0;
    quint64 largeStreamSectors = 0;
    quint64 miniSectors = 0;
    std::vector<quint32> startOf; // per directory entry: first sector, or mini sector below the cutoff

    // A table entry takes 4 bytes: 128 to a 512-byte sector, 1024 to a 4096-byte one.
    quint64 entriesPerSector() const { return sectorSize / 4; }
    // Each part starts where the one before it ends, with the FAT at sector 0. These sums are
    // right only once all the counts are final, so planLayout() calls them after its sizing loop.
    quint64 firstDifatSector() const { return fatSectors; }
    quint64 firstDirectorySector() const { return firstDifatSector() + difatSectors; }
    quint64 firstMiniFatSector() const { return firstDirectorySector() + directorySectors; }
    quint64 firstMiniStreamSector() const { return firstMiniFatSector() + miniFatSectors; }
    quint64 firstLargeStreamSector() const { return firstMiniStreamSector() + miniStreamSectors; }
    quint64 totalSectors() const { return firstLargeStreamSector() + largeStreamSectors; }
    // The header, FAT, DIFAT, directory, mini FAT and mini stream: everything before the large streams.
    quint64 tablesSize() const { return headerSize + firstLargeStreamSector() * sectorSize; }
};

// The root's node must have the type Storage, though a node's default is Stream: entry 0 would
// otherwise be sized and written as a stream.
bool isStream(const PlannedDirectoryEntry& entry)
{
    return entry.node->type == CompoundFileNode::Type::Stream;
}

// Sizes the streams first, then the tables that describe them, and only then gives the large
// streams their sector numbers, which depend on the size of all that precedes them. Limits are
// checked here, before a byte reaches the output.
Layout planLayout(const std::vector<PlannedDirectoryEntry>& entries, SectorSize sectorSize)
{
    Layout layout;
    layout.sectorSize = sectorSize == SectorSize::Bytes512 ? 512 : 4096;
    layout.headerSize = layout.sectorSize;
    // Storages keep this 0, which is never written for them. Entry 0, the root, gets its value at
    // the end.
    layout.startOf.assign(entries.size(), 0);

    std::vector<quint64> largeStarts(entries.size(), 0); // relative to the first large stream sector
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!isStream(entries[i]))
            continue;
        const auto size = quint64(entries[i].node->data.size());
        if (sectorSize == SectorSize::Bytes512 && size > 0xFFFFFFFFu)
            throw CompoundFileError(CompoundFileError::Fault::MediumFull,
                                    QStringLiteral("stream of %1 bytes is too large for 512-byte sectors, "
                                                   "which keep only 32 bits of a stream's size")
                                        .arg(size));
        // Three cases: an empty stream owns no sector; one below the cutoff is packed into the
        // mini stream, where 100 bytes take 2 mini sectors of 64; a larger one gets whole sectors
        // of its own.
        if (size == 0) {
            layout.startOf[i] = EndOfChain;
        } else if (size < MiniStreamCutoff) {
            layout.startOf[i] = quint32(layout.miniSectors);
            layout.miniSectors += unitsFor(size, MiniSectorSize);
        } else {
            largeStarts[i] = layout.largeStreamSectors;
            layout.largeStreamSectors += unitsFor(size, layout.sectorSize);
        }
    }
    // A directory entry takes 128 bytes, so 5 entries need 640 bytes and fill two 512-byte
    // sectors, the second only in part.
    layout.directorySectors = unitsFor(entries.size() * DirectoryEntrySize, layout.sectorSize);
    layout.miniFatSectors = unitsFor(layout.miniSectors * 4, layout.sectorSize);
    layout.miniStreamSectors = unitsFor(layout.miniSectors * MiniSectorSize, layout.sectorSize);

    // The FAT needs an entry for each sector, its own and the DIFAT's included, and the DIFAT
    // lists every FAT sector past the header's 109: each can grow the other, so repeat until
    // both hold still. Both only grow from zero, so this stops at the smallest pair that fits.
    const quint64 otherSectors = layout.directorySectors + layout.miniFatSectors + layout.miniStreamSectors +
                                 layout.largeStreamSectors;
    const quint64 perSector = layout.entriesPerSector();
    for (;;) {
        // With 128 other sectors of 512 bytes, the first pass gives 1 FAT sector. That makes 129
        // sectors to cover, so the second pass gives 2; the third covers 130, gives 2 again and
        // ends the loop.
        const quint64 fat = unitsFor(otherSectors + layout.fatSectors + layout.difatSectors, perSector);
        // One slot of each DIFAT sector is the link to the next, hence the minus 1. With 512-byte
        // sectors, 110 to 236 FAT sectors need one DIFAT sector, and 237 need two.
        const quint64 difat = fat > HeaderDifatSlots ? unitsFor(fat - HeaderDifatSlots, perSector - 1) : 0;
        if (fat == layout.fatSectors && difat == layout.difatSectors)
            break;
        layout.fatSectors = fat;
        layout.difatSectors = difat;
    }
    // Sectors are numbered from 0, so the count may be one more than the highest number. Past this
    // check the sector numbers below fit in 32 bits.
    if (layout.totalSectors() > MaxRegularSector + 1)
        throw CompoundFileError(CompoundFileError::Fault::MediumFull,
                                QStringLiteral("the file would need %1 sectors of %2 bytes, more than a "
                                               "compound file can number")
                                    .arg(layout.totalSectors())
                                    .arg(layout.sectorSize));

    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (isStream(entries[i]) && quint64(entries[i].node->data.size()) >= MiniStreamCutoff)
            layout.startOf[i] = quint32(layout.firstLargeStreamSector() + largeStarts[i]);
    }
    // Without small streams the root has no chain, which agrees with the size of 0 that
    // putDirectory() then writes for it.
    if (layout.miniSectors > 0)
        layout.startOf[0] = quint32(layout.firstMiniStreamSector()); // the root entry holds the mini stream
    else
        layout.startOf[0] = EndOfChain;
    return layout;
}

// Fills in only the fields that are not zero; the rest rely on `bytes` being zero-filled by
// writeCompoundFile().
void putHeader(QByteArray& bytes, const Layout& layout, SectorSize sectorSize)
{
    std::memcpy(bytes.data() + SignatureOffset, Signature, sizeof Signature);
    const bool version4 = sectorSize == SectorSize::Bytes4096;
    put<quint16>(bytes, MinorVersionOffset, 0x3E);
    put<quint16>(bytes, MajorVersionOffset, version4 ? 4 : 3);
    // Stored little-endian, this becomes the bytes FE FF.
    put<quint16>(bytes, ByteOrderOffset, 0xFFFE);
    // Sizes are kept as powers of two: 1 << 12 is 4096, 1 << 9 is 512, and the mini sector's 1 <<
    // 6 is 64.
    put<quint16>(bytes, SectorShiftOffset, version4 ? 12 : 9);
    put<quint16>(bytes, MiniSectorShiftOffset, 6);
    // The format wants 0 here in version 3, whose directory length is known only by following its
    // chain.
    put<quint32>(bytes, DirectorySectorCountOffset, version4 ? quint32(layout.directorySectors) : 0);
    put<quint32>(bytes, FatSectorCountOffset, quint32(layout.fatSectors));
    put<quint32>(bytes, FirstDirectorySectorOffset, quint32(layout.firstDirectorySector()));
    put<quint32>(bytes, MiniStreamCutoffOffset, quint32(MiniStreamCutoff));
    // A missing part is marked EndOfChain and not 0, because 0 is a real sector number, that of
    // the first FAT sector.
    put<quint32>(bytes, FirstMiniFatSectorOffset,
                 layout.miniFatSectors > 0 ? quint32(layout.firstMiniFatSector()) : EndOfChain);
    put<quint32>(bytes, MiniFatSectorCountOffset, quint32(layout.miniFatSectors));
    put<quint32>(bytes, FirstDifatSectorOffset,
                 layout.difatSectors > 0 ? quint32(layout.firstDifatSector()) : EndOfChain);
    put<quint32>(bytes, DifatSectorCountOffset, quint32(layout.difatSectors));
    // With 3 FAT sectors, slots 0 to 2 hold 0, 1 and 2, and the other 106 are free.
    for (quint64 slot = 0; slot < HeaderDifatSlots; ++slot)
        put<quint32>(bytes, HeaderDifatOffset + slot * 4,
                     slot < layout.fatSectors ? quint32(slot) : FreeSector);
    Q_ASSERT(HeaderDifatOffset + qsizetype(HeaderDifatSlots) * 4 == qsizetype(HeaderFieldsSize));
}

// The FAT sectors come first, so FAT sector k is sector k. The header lists the first 109; each
// DIFAT sector lists the next ones and ends with the number of the DIFAT sector after it.
void putFatAndDifat(QByteArray& bytes, const Layout& layout,
                    const std::vector<PlannedDirectoryEntry>& entries)
{
    // Usually longer than the file has sectors, as it is rounded up to whole FAT sectors; the
    // entries past the end stay free. planLayout() made it long enough for every sector linked
    // below.
    std::vector<quint32> fat(layout.fatSectors * layout.entriesPerSector(), FreeSector);
    // FAT and DIFAT sectors carry marks instead of chains: they are found through the header and
    // the DIFAT, not by following the FAT.
    std::fill_n(fat.begin(), layout.fatSectors, FatSectorMark);
    std::fill_n(fat.begin() + std::ptrdiff_t(layout.firstDifatSector()), layout.difatSectors,
                DifatSectorMark);
    linkChain(fat, layout.firstDirectorySector(), layout.directorySectors);
    linkChain(fat, layout.firstMiniFatSector(), layout.miniFatSectors);
    linkChain(fat, layout.firstMiniStreamSector(), layout.miniStreamSectors);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto size = quint64(entries[i].node->data.size());
        // The size test is essential: for a smaller stream `startOf` is a mini sector number, and
        // linking it here would overwrite entries of unrelated sectors.
        if (isStream(entries[i]) && size >= MiniStreamCutoff)
            linkChain(fat, layout.startOf[i], unitsFor(size, layout.sectorSize));
    }
    for (quint64 i = 0; i < fat.size(); ++i)
        put<quint32>(bytes, layout.headerSize + i * 4, fat[i]);

    const quint64 listedPerDifatSector = layout.entriesPerSector() - 1;
    for (quint64 d = 0; d < layout.difatSectors; ++d) {
        const quint64 sectorOffset = layout.headerSize + (layout.firstDifatSector() + d) * layout.sectorSize;
        for (quint64 slot = 0; slot < listedPerDifatSector; ++slot) {
            // With 512-byte sectors, 127 are listed per DIFAT sector: the first lists FAT sectors
            // 109 to 235, the second starts at 236.
            const quint64 fatSector = HeaderDifatSlots + d * listedPerDifatSector + slot;
            put<quint32>(bytes, sectorOffset + slot * 4,
                         fatSector < layout.fatSectors ? quint32(fatSector) : FreeSector);
        }
        const bool last = d + 1 == layout.difatSectors;
        put<quint32>(bytes, sectorOffset + listedPerDifatSector * 4,
                     last ? EndOfChain : quint32(layout.firstDifatSector() + d + 1));
    }
}

void putDirectory(QByteArray& bytes, const Layout& layout, const std::vector<PlannedDirectoryEntry>& entries)
{
    // The root is stored under this fixed name, since its node's own name is empty.
    static constexpr std::u16string_view RootName = u"Root Entry";
    const quint64 first = layout.headerSize + layout.firstDirectorySector() * layout.sectorSize;
    // Counts all slots in the directory's sectors: 5 entries in two 512-byte sectors leave 3 of
    // the 8 unused. Those still need their links set, as a link of 0 would mean entry 0 and not
    // "none".
    const quint64 slotCount = layout.directorySectors * layout.sectorSize / DirectoryEntrySize;
    for (quint64 i = 0; i < slotCount; ++i) {
        const quint64 at = first + i * DirectoryEntrySize;
        if (i >= entries.size()) {
            // An unused slot: all zero, with empty links.
            put<quint32>(bytes, at + LeftSiblingOffset, NoStream);
            put<quint32>(bytes, at + RightSiblingOffset, NoStream);
            put<quint32>(bytes, at + ChildOffset, NoStream);
            continue;
        }
        const PlannedDirectoryEntry& entry = entries[i];
        const CompoundFileNode& node = *entry.node;
        const bool root = i == 0;
        const std::u16string_view name = root ? RootName : std::u16string_view(node.name);
        for (std::size_t unit = 0; unit < name.size(); ++unit)
            put<quint16>(bytes, at + NameOffset + unit * 2, name[unit]);
        // In bytes, with the ending zero unit counted: "Root Entry" is 10 units, so 22. The zero
        // unit itself is already there from the zero fill.
        put<quint16>(bytes, at + NameLengthOffset, quint16((name.size() + 1) * 2));
        put<quint8>(bytes, at + TypeOffset, root ? RootType : isStream(entry) ? StreamType : StorageType);
        put<quint8>(bytes, at + ColourOffset, entry.black ? 1 : 0);
        put<quint32>(bytes, at + LeftSiblingOffset, entry.leftSibling);
        put<quint32>(bytes, at + RightSiblingOffset, entry.rightSibling);
        put<quint32>(bytes, at + ChildOffset, entry.child);
        if (isStream(entry)) {
            // Streams carry no class, state bits or times in this format; theirs stay zero.
            put<quint32>(bytes, at + StartSectorOffset, layout.startOf[i]);
            // Written in 64 bits for both versions; with 512-byte sectors the upper half is 0,
            // because planLayout() refuses larger streams.
            put<quint64>(bytes, at + StreamSizeOffset, quint64(node.data.size()));
            continue;
        }
        std::memcpy(bytes.data() + at + ClassIdOffset, node.clsid.data(), node.clsid.size());
        put<quint32>(bytes, at + StateBitsOffset, node.stateBits);
        // The root's creation time must stay zero; its modification time may be kept.
        put<quint64>(bytes, at + CreationTimeOffset, root ? 0 : node.creationTime);
        put<quint64>(bytes, at + ModificationTimeOffset, node.modificationTime);
        if (root) {
            put<quint32>(bytes, at + StartSectorOffset, layout.startOf[0]);
            // Whole mini sectors are counted, not the bytes used: 3 mini sectors give 192.
            put<quint64>(bytes, at + StreamSizeOffset, layout.miniSectors * MiniSectorSize);
        }
    }
}

void putMiniFatAndMiniStream(QByteArray& bytes, const Layout& layout,
                             const std::vector<PlannedDirectoryEntry>& entries)
{
    std::vector<quint32> miniFat(layout.miniFatSectors * layout.entriesPerSector(), FreeSector);
    const quint64 miniStreamOffset = layout.headerSize + layout.firstMiniStreamSector() * layout.sectorSize;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QByteArray& data = entries[i].node->data;
        // An empty stream is left out because its start is EndOfChain, which is no place in the
        // mini stream.
        if (!isStream(entries[i]) || data.isEmpty() || quint64(data.size()) >= MiniStreamCutoff)
            continue;
        linkChain(miniFat, layout.startOf[i], unitsFor(quint64(data.size()), MiniSectorSize));
        // A 100-byte stream at mini sector 3 is copied to byte 192 of the mini stream and fills
        // mini sectors 3 and 4; the 28 bytes left over stay zero.
        std::memcpy(bytes.data() + miniStreamOffset + layout.startOf[i] * MiniSectorSize, data.constData(),
                    std::size_t(data.size()));
    }
    const quint64 miniFatOffset = layout.headerSize + layout.firstMiniFatSector() * layout.sectorSize;
    for (quint64 i = 0; i < miniFat.size(); ++i)
        put<quint32>(bytes, miniFatOffset + i * 4, miniFat[i]);
}

// Hands the device whole blocks and names the failure when it refuses them.
class BlockWriter
{
public:
    explicit BlockWriter(QIODevice& out)
        : m_out(out)
    {
        if (!m_out.isWritable())
            throw CompoundFileError(CompoundFileError::Fault::WriteFault,
                                    QStringLiteral("the output is not open for writing"));
    }

    void write(const char* bytes, quint64 count)
    {
        quint64 done = 0;
        // A device may take fewer bytes than offered, so the rest is offered again. A result of 0
        // counts as failure too, or the loop could run forever.
        while (done < count) {
            const qint64 written = m_out.write(bytes + done, qint64(count - done));
            if (written <= 0)
                fail(QStringLiteral("writing %1 bytes at byte %2").arg(count - done).arg(m_position + done));
            done += quint64(written);
        }
        // Advanced only when the whole block is out, so `m_position + done` in the failure message
        // is the true offset from where this writer began.
        m_position += count;
    }

    // A buffered file may only find out that the disk is full when it hands its buffer over.
    void finish()
    {
        // A device that is not a file, such as a QBuffer, has nothing to flush and passes.
        if (auto* file = qobject_cast<QFileDevice*>(&m_out); file && !file->flush())
            fail(QStringLiteral("flushing the last bytes of %1").arg(m_position));
    }

private:
    [[noreturn]] void fail(const QString& what)
    {
        const auto* file = qobject_cast<const QFileDevice*>(&m_out);
        // Only a file device can report that resources ran out; any other device's failure is
        // reported as a write fault.
        const bool full = file && file->error() == QFileDevice::ResourceError;
        throw CompoundFileError(
            full ? CompoundFileError::Fault::MediumFull : CompoundFileError::Fault::WriteFault,
            QStringLiteral("%1 of the compound file failed: %2").arg(what, m_out.errorString()));
    }

    QIODevice& m_out;
    quint64 m_position = 0;
};

} // namespace

// Writes from the device's current position on, without seeking. The planned entries point into
// `root`, and large streams are written straight from their nodes, so the tree must not change
// during the call.
void writeCompoundFile(const CompoundFileNode& root, SectorSize sectorSize, QIODevice& out)
{
    const std::vector<PlannedDirectoryEntry> entries = planDirectory(root);
    const Layout layout = planLayout(entries, sectorSize);

    // The zero fill is part of the result: reserved fields, name endings, unused directory slots
    // and the tails of small streams are never written explicitly.
    QByteArray tables(qsizetype(layout.tablesSize()), '\0');
    putHeader(tables, layout, sectorSize);
    putFatAndDifat(tables, layout, entries);
    putDirectory(tables, layout, entries);
    putMiniFatAndMiniStream(tables, layout, entries);

    BlockWriter writer(out);
    writer.write(tables.constData(), quint64(tables.size()));
    const QByteArray padding(qsizetype(layout.sectorSize), '\0');
    // Must go through the entries in the order planLayout() did, with the same cutoff test: the
    // sector numbers already written assume it.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QByteArray& data = entries[i].node->data;
        if (!isStream(entries[i]) || quint64(data.size()) < MiniStreamCutoff)
            continue;
        writer.write(data.constData(), quint64(data.size()));
        // Every large stream ends on a sector boundary, the last one included: 5000 bytes leave
        // 392 in the tenth 512-byte sector, so 120 zeros follow.
        const quint64 tail = quint64(data.size()) % layout.sectorSize;
        if (tail != 0)
            writer.write(padding.constData(), layout.sectorSize - tail);
    }
    writer.finish();
}
