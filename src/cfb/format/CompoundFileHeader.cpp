// Reading and checking the compound file header.
#include "CompoundFileHeader.h"

#include "ByteReader.h"
#include "CompoundFileFormat.h"

namespace {

using namespace cfb;

// Turns the first 512 bytes of a file into a CompoundFileHeader, throwing at the first field that
// fails. Input that is too short or lacks the signature is reported as NotCompoundFile; after
// that, failures go through corrupt(), so callers can tell a foreign file from a damaged one.
// Sector numbers and table sizes are passed on as stored, because judging them takes the size of
// the file, which the parser does not know.
[[noreturn]] void corrupt(const QString& detail)
{
    throw CompoundFileError(CompoundFileError::Fault::Corrupt, QStringLiteral("header: ") + detail);
}

} // namespace

CompoundFileHeader parseCompoundFileHeader(QByteArrayView bytes)
{
    // This check covers the fixed offsets read below: the last DIFAT slot ends at 0x4C + 109 * 4 =
    // 512.
    if (bytes.size() < qsizetype(cfb::HeaderSizeInBytes))
        throw CompoundFileError(
            CompoundFileError::Fault::NotCompoundFile,
            QStringLiteral("not a compound file: %1 bytes, shorter than the %2-byte header")
                .arg(bytes.size())
                .arg(cfb::HeaderSizeInBytes));
    const ByteReader reader(bytes);
    if (reader.bytesAt(SignatureOffset, 8) != QByteArrayView(Signature, 8))
        throw CompoundFileError(
            CompoundFileError::Fault::NotCompoundFile,
            QStringLiteral("not a compound file: the first 8 bytes are %1, not d0cf11e0a1b11ae1")
                .arg(QString::fromLatin1(reader.bytesAt(SignatureOffset, 8).toByteArray().toHex())));

    CompoundFileHeader header;
    const QByteArrayView clsid = reader.bytesAt(HeaderClassIdOffset, 16);
    std::copy(clsid.begin(), clsid.end(), header.clsid.begin());
    header.majorVersion = reader.u16At(MajorVersionOffset);
    header.sectorShift = reader.u16At(SectorShiftOffset);
    if (reader.u16At(ByteOrderOffset) != 0xFFFE)
        corrupt(QStringLiteral("byte order mark 0x%1 (0xfffe allowed)")
                    .arg(reader.u16At(ByteOrderOffset), 0, 16));
    if (header.majorVersion != 3 && header.majorVersion != 4)
        corrupt(QStringLiteral("major version %1 (3 or 4 allowed)").arg(header.majorVersion));
    // Version 3 means 512-byte sectors and version 4 means 4096-byte ones. Later code shifts and
    // masks by this value, so no other shift may get through.
    const quint16 expectedShift = header.majorVersion == 3 ? 9 : 12;
    if (header.sectorShift != expectedShift)
        corrupt(QStringLiteral("sector shift %1 (%2 allowed for major version %3)")
                    .arg(header.sectorShift)
                    .arg(expectedShift)
                    .arg(header.majorVersion));
    if (reader.u16At(MiniSectorShiftOffset) != 6)
        corrupt(QStringLiteral("mini sector shift %1 (6 allowed)").arg(reader.u16At(MiniSectorShiftOffset)));
    if (reader.u32At(MiniStreamCutoffOffset) != cfb::MiniStreamCutoff)
        corrupt(
            QStringLiteral("mini stream cutoff %1 (4096 allowed)").arg(reader.u32At(MiniStreamCutoffOffset)));

    // Nothing from here on is checked: even a count of 0xFFFFFFFF is returned, and has to be
    // compared with the file before it is relied on.
    header.directorySectorCount = reader.u32At(DirectorySectorCountOffset);
    header.fatSectorCount = reader.u32At(FatSectorCountOffset);
    header.firstDirectorySector = reader.u32At(FirstDirectorySectorOffset);
    header.firstMiniFatSector = reader.u32At(FirstMiniFatSectorOffset);
    header.miniFatSectorCount = reader.u32At(MiniFatSectorCountOffset);
    header.firstDifatSector = reader.u32At(FirstDifatSectorOffset);
    header.difatSectorCount = reader.u32At(DifatSectorCountOffset);
    for (int i = 0; i < CompoundFileHeader::HeaderDifatEntries; ++i)
        header.difat[std::size_t(i)] = reader.u32At(HeaderDifatOffset + 4 * qsizetype(i));
    return header;
}
