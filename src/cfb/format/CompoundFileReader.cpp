// Opening a compound file for reading and laying out its streams.
#include "CompoundFileReader.h"

#include "CompoundFileError.h"
#include "CompoundFileFormat.h"

#include <algorithm>

namespace {

// Rounds up by testing the remainder, since adding unitSize - 1 first could overflow for a size
// near 2^64. 4097 bytes in 512-byte units give 8 + 1 = 9, and zero bytes give 0.
quint64 unitsFor(quint64 sizeInBytes, quint64 unitSize)
{
    return sizeInBytes / unitSize + (sizeInBytes % unitSize != 0 ? 1 : 0);
}

// The text is put together only when the returned callable is invoked. It holds the directory by
// reference, so it must not outlive it.
ChainOwner streamName(const Directory& directory, quint32 index)
{
    return [&directory, index] {
        return QStringLiteral("directory entry %1 (\"%2\")")
            .arg(index)
            .arg(QString::fromStdU16String(std::u16string(directory.nameOf(index))));
    };
}

CompoundFileHeader headerOf(const ByteSource& source)
{
    // A source shorter than a header gives a shorter array, which keeps the read inside the source
    // and leaves the length for the parser to judge.
    QByteArray bytes(qsizetype(std::min<quint64>(source.sizeInBytes(), cfb::HeaderSizeInBytes)),
                     Qt::Uninitialized);
    source.readAt(0, bytes.data(), quint64(bytes.size()));
    return parseCompoundFileHeader(bytes);
}

Directory directoryOf(const CompoundFileHeader& header, const SectorFile& file, const AllocationTable& fat)
{
    // The count is only compared with the file's size. The chain below is followed from its first
    // sector without it.
    if (header.majorVersion == 4 && header.directorySectorCount > file.sectorCount())
        throw CompoundFileError(
            CompoundFileError::Fault::Corrupt,
            QStringLiteral("header: directory sector count %1 exceeds the sectors in the file (%2)")
                .arg(header.directorySectorCount)
                .arg(file.sectorCount()));
    const std::vector<quint32> chain =
        fat.chainFrom(header.firstDirectorySector, [] { return QStringLiteral("directory"); });
    return Directory(file, chain, header.majorVersion);
}

// The root entry's stream is the mini stream, which holds the small streams.
std::vector<quint32> miniStreamChainOf(const Directory& directory, const SectorFile& file,
                                       const AllocationTable& fat)
{
    // Directory has already refused a root size beyond the file's sectors, which bounds the chain
    // asked for here. With size zero the start sector is not looked at.
    const quint64 size = directory.sizeOf(Directory::RootIndex);
    if (size == 0)
        return {};
    return fat.chainPrefix(directory.startSectorOf(Directory::RootIndex), unitsFor(size, file.sectorSize()),
                           [] { return QStringLiteral("mini stream (directory entry 0)"); });
}

// Past 2^32 - 1 no mini sector can be named; the mini FAT bounds them far sooner.
quint32 miniSectorsOf(const Directory& directory)
{
    // Without the cap, a mini stream of 2^38 bytes would make 2^32 units, which the cast would
    // turn into 0.
    const quint64 units = unitsFor(directory.sizeOf(Directory::RootIndex), cfb::MiniSectorSizeInBytes);
    return quint32(std::min<quint64>(units, 0xFFFFFFFFu));
}

} // namespace

// Members are initialised in the order the class declares them, so headerOf reads through the
// pointer before m_file takes it over. Reordering the declarations would break this.
CompoundFileReader::CompoundFileReader(std::shared_ptr<const ByteSource> source)
    : m_header(headerOf(*source))
    , m_file(std::move(source), m_header.sectorShift)
    , m_fat(loadFat(m_header, m_file))
    , m_directory(directoryOf(m_header, m_file, m_fat))
    , m_miniStreamChain(miniStreamChainOf(m_directory, m_file, m_fat))
    , m_miniFat(loadMiniFat(m_header, m_file, m_fat, miniSectorsOf(m_directory)))
{
}

StreamLayout CompoundFileReader::layoutOf(quint32 entryIndex) const
{
    StreamLayout layout;
    layOutInto(entryIndex, layout);
    return layout;
}

// When a walk throws, the layout may hold part of the stream and must not be used until another
// call restarts it.
void CompoundFileReader::layOutInto(quint32 entryIndex, StreamLayout& layout) const
{
    const quint64 sizeInBytes = m_directory.sizeOf(entryIndex);
    const quint32 startSector = m_directory.startSectorOf(entryIndex);
    // Comes before the return for empty streams, so that a reused layout is restarted for those
    // too.
    layout.restart(sizeInBytes);
    if (sizeInBytes == 0)
        return;
    const quint32 sectorSize = m_file.sectorSize();
    // A stream of exactly 4096 bytes lies in regular sectors; one of 4095 takes 64 mini sectors.
    if (sizeInBytes >= cfb::MiniStreamCutoff) {
        m_fat.walk(startSector, unitsFor(sizeInBytes, sectorSize), streamName(m_directory, entryIndex),
                   [&](quint32 sector) { layout.append(m_file.offsetOf(sector), sectorSize); });
        return;
    }
    // Consecutive mini sectors in one regular sector make one run: a small stream is usually a
    // single run, so the layout is built from a handful of appends.
    quint64 runOffset = 0, runSize = 0;
    m_miniFat.walk(startSector, unitsFor(sizeInBytes, cfb::MiniSectorSizeInBytes),
                   streamName(m_directory, entryIndex), [&](quint32 miniSector) {
                       // Mini sectors that exist lie in the mini stream, whose chain covers it.
                       const quint64 miniOffset = quint64(miniSector) * cfb::MiniSectorSizeInBytes;
                       // With 512-byte sectors, mini sector 10 starts at byte 640 of the mini
                       // stream: index 1 in the chain, 128 bytes into that sector.
                       const quint32 holder = m_miniStreamChain[std::size_t(miniOffset / sectorSize)];
                       const quint64 fileOffset = m_file.offsetOf(holder) + miniOffset % sectorSize;
                       // The test is on file offsets, so a run also goes on across two regular
                       // sectors that are neighbours in the file.
                       if (runSize > 0 && fileOffset == runOffset + runSize) {
                           runSize += cfb::MiniSectorSizeInBytes;
                           return;
                       }
                       // The first mini sector arrives with no run pending, so this call passes a
                       // size of 0.
                       layout.append(runOffset, runSize);
                       runOffset = fileOffset;
                       runSize = cfb::MiniSectorSizeInBytes;
                   });
    // The callback hands over a run only when another begins, so the last one is still pending
    // here.
    layout.append(runOffset, runSize);
}

QByteArray CompoundFileReader::readAll(quint32 entryIndex) const
{
    const StreamLayout layout = layoutOf(entryIndex);
    // The buffer starts uninitialised: the runs must cover all of it and end within it.
    QByteArray bytes(qsizetype(layout.streamSize()), Qt::Uninitialized);
    for (const StreamLayout::Run& run : layout.runs())
        m_file.readAt(run.fileOffset, bytes.data() + run.streamOffset, run.sizeInBytes);
    return bytes;
}
