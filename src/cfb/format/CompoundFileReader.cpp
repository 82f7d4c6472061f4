// Opening a compound file for reading and laying out its streams.
#include "CompoundFileReader.h"

#include "CompoundFileError.h"
#include "CompoundFileFormat.h"

#include <algorithm>

namespace {

quint64 unitsFor(quint64 sizeInBytes, quint64 unitSize)
{
    return sizeInBytes / unitSize + (sizeInBytes % unitSize != 0 ? 1 : 0);
}

ChainOwner streamName(const Directory& directory, quint32 index)
{
    return [&directory, index] {
        return QStringLiteral("directory entry %1 (\"%2\")")
            .arg(index)
            .arg(QString::fromStdU16String(std::u16string(directory.nameOf(index))));
    };
}

} // namespace

CompoundFileReader::CompoundFileReader(std::shared_ptr<const ByteSource> source)
{
    QByteArray headerBytes(qsizetype(std::min<quint64>(source->sizeInBytes(), cfb::HeaderSizeInBytes)),
                           Qt::Uninitialized);
    source->readAt(0, headerBytes.data(), quint64(headerBytes.size()));
    m_header = parseCompoundFileHeader(headerBytes);
    m_file = std::make_unique<SectorFile>(std::move(source), m_header.sectorShift);
    if (m_header.majorVersion == 4 && m_header.directorySectorCount > m_file->sectorCount())
        throw CompoundFileError(
            CompoundFileError::Fault::Corrupt,
            QStringLiteral("header: directory sector count %1 exceeds the sectors in the file (%2)")
                .arg(m_header.directorySectorCount)
                .arg(m_file->sectorCount()));
    m_fat.emplace(loadFat(m_header, *m_file));

    const std::vector<quint32> directoryChain =
        m_fat->chainFrom(m_header.firstDirectorySector, [] { return QStringLiteral("directory"); });
    m_directory = std::make_unique<Directory>(*m_file, directoryChain, m_header.majorVersion);

    const DirectoryEntry& root = m_directory->entry(Directory::RootIndex);
    if (root.sizeInBytes > 0) {
        m_fat->walkPrefix(
            root.startSector, unitsFor(root.sizeInBytes, m_file->sectorSize()),
            [] { return QStringLiteral("mini stream (directory entry 0)"); },
            [this](quint32 sector) { m_miniStreamChain.append(sector); });
        m_miniStreamChain.shrinkToFit();
    }
    const quint64 miniSectors = unitsFor(root.sizeInBytes, cfb::MiniSectorSizeInBytes);
    m_miniFat.emplace(
        loadMiniFat(m_header, *m_file, *m_fat, quint32(std::min<quint64>(miniSectors, 0xFFFFFFFFu))));
}

StreamLayout CompoundFileReader::layoutOf(quint32 entryIndex) const
{
    StreamLayout layout;
    layOutInto(entryIndex, layout);
    return layout;
}

void CompoundFileReader::layOutInto(quint32 entryIndex, StreamLayout& layout, WalkState* walks) const
{
    const quint64 sizeInBytes = m_directory->sizeOf(entryIndex);
    const quint32 startSector = m_directory->startSectorOf(entryIndex);
    layout.restart(sizeInBytes);
    if (sizeInBytes == 0)
        return;
    const quint32 sectorSize = m_file->sectorSize();
    if (sizeInBytes < cfb::MiniStreamCutoff) {
        // Consecutive mini sectors in one regular sector make one run: a small stream is
        // usually a single run, so the layout is built from a handful of appends.
        quint64 runOffset = 0, runSize = 0;
        std::size_t holderRun = 0; // the run of the mini stream's chain the last one was in
        m_miniFat->walkPrefix(
            startSector, unitsFor(sizeInBytes, cfb::MiniSectorSizeInBytes),
            streamName(*m_directory, entryIndex),
            [&](quint32 miniSector) {
                // The mini sector limit keeps this inside the mini stream chain
                // checked at open.
                const quint64 miniOffset = quint64(miniSector) * cfb::MiniSectorSizeInBytes;
                const quint32 holder = m_miniStreamChain.at(miniOffset >> m_header.sectorShift, holderRun);
                const quint64 fileOffset = m_file->offsetOf(holder) + (miniOffset & (sectorSize - 1));
                if (runSize > 0 && fileOffset == runOffset + runSize) {
                    runSize += cfb::MiniSectorSizeInBytes;
                    return;
                }
                layout.append(runOffset, runSize);
                runOffset = fileOffset;
                runSize = cfb::MiniSectorSizeInBytes;
            },
            walks != nullptr ? &walks->miniFat : nullptr);
        layout.append(runOffset, runSize);
    } else {
        m_fat->walkPrefix(
            startSector, unitsFor(sizeInBytes, sectorSize), streamName(*m_directory, entryIndex),
            [&](quint32 sector) { layout.append(m_file->offsetOf(sector), sectorSize); },
            walks != nullptr ? &walks->fat : nullptr);
    }
}

QByteArray CompoundFileReader::readAll(quint32 entryIndex) const
{
    const StreamLayout layout = layoutOf(entryIndex);
    QByteArray bytes(qsizetype(layout.streamSize()), Qt::Uninitialized);
    for (const StreamLayout::Run& run : layout.runs())
        m_file->readAt(run.fileOffset, bytes.data() + run.streamOffset, run.sizeInBytes);
    return bytes;
}
