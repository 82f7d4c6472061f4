// Reading one thumbnail into its entry; see ThumbnailRead.h.
#include "ThumbnailRead.h"

#include "Storages.h"
#include "StreamReads.h"
#include "Type1Jpeg.h"

namespace {

// Thumbnails are pictures of a few hundred pixels a side: the largest stream in our real caches
// holds 7 KB, and a 1024-pixel JPEG of the most detailed photograph stays under 2 MB. A stream
// beyond 64 MB is no thumbnail, and reading it would only let a crafted cache claim memory
// (and, past 2 GB, it would not fit the 32-bit reads at all).
constexpr quint64 MaxThumbnailStreamSize = quint64(64) << 20;

// Up to `size` bytes of the open stream from its start: fewer only at its end.
qint32 readInto(const CompoundFileStreamReader& reader, char* destination, qint32 size)
{
    qint32 done = 0;
    while (done < size) {
        quint32 got = 0;
        OleCheck(reader.Read(quint64(done), destination + done, quint32(size - done), &got));
        if (got == 0)
            break;
        done += qint32(got);
    }
    return done;
}

} // namespace

void readThumbnail(TAxThumbsDBFileInfo& entry, ThumbnailStreamLayout layout,
                   std::optional<quint32> entryIndex, CompoundFileStreamReader& streams,
                   PictureMemory& memory)
{
    using PictureState = TAxThumbsDBFileInfo::PictureState;
    using Damage = TAxThumbsDBFileInfo::Damage;
    if (entry.streamName.isEmpty()) { // the number 0 names no stream
        entry.damage = Damage::StreamMissing;
        return;
    }
    if (!entryIndex && layout == ThumbnailStreamLayout::Catalog) { // a number no stream has
        entry.damage = Damage::StreamMissing;
        return;
    }
    try {
        if (entryIndex)
            OleCheck(streams.OpenChild(*entryIndex));
        else
            OleCheck(streams.Open(entry.streamName.toStdU16String().c_str(), ReadShareExclusive));
    } catch (const EOleSysError& e) {
        // Real caches list thumbnails whose streams are gone; the entry stays, without a
        // picture, and the others are still read.
        if (e.ErrorCode() == STG_E_FILENOTFOUND) {
            entry.damage = Damage::StreamMissing;
            return;
        }
        // Opening a stream walks its own chain of sectors; damage there (a loop, a link out of
        // the file) costs this thumbnail only. What every stream depends on (header, FAT,
        // DIFAT, directory) was checked when the file was opened.
        if (e.ErrorCode() != STG_E_DOCFILECORRUPT)
            throw;
        entry.damage = Damage::StreamDamaged;
        entry.problem = e.message();
        return;
    }
    const quint64 size = streams.Size();
    if (size > MaxThumbnailStreamSize) {
        entry.damage = Damage::StreamTooLarge;
        entry.problem = QStringLiteral("stream of %1 bytes is too large for a thumbnail").arg(size);
        return;
    }
    // Both layouts start with three words: the header's length (12, or 24 for Windows 7), one
    // more word, and the length of the picture as stored; the picture is what follows the header.
    const auto streamSize = qint32(size);
    char* const bytes = memory.room(streamSize);
    const qint32 got = readInto(streams, bytes, streamSize);
    const ThumbnailStreamHeader header =
        parseThumbnailStreamHeader(QByteArrayView(bytes, got), layout, streamSize);
    entry.dwUnknown1 = header.word0;
    entry.dwUnknown2 = header.word1;
    entry.dwSizeOfJPGStream = header.pictureSize;
    entry.storedBytes = memory.take(header.pictureStart, got - header.pictureStart);
    entry.picture = PictureState::Readable;
    if (got < streamSize) {
        entry.damage = Damage::StreamCutShort;
        entry.problem = QStringLiteral("the stream gave %1 of its %2 bytes").arg(got).arg(streamSize);
    }
}

void lookAtPicture(TAxThumbsDBFileInfo& entry)
{
    using PictureState = TAxThumbsDBFileInfo::PictureState;
    using Format = TAxThumbsDBFileInfo::Format;
    if (entry.picture == PictureState::Missing)
        return;
    const QByteArray& stored = entry.storedBytes;
    const auto load = [&](const QByteArray& picture) {
        if (picture.isEmpty()) // a Windows 2000 header whose JPEG length leaves nothing to rebuild
            throw EPictureError(QStringLiteral("no picture bytes"));
        entry.jpgThumb.LoadFromBytes(picture); // shares the bytes
    };
    try {
        switch (sniffStoredPicture(stored)) {
        case StoredPicture::Type1:
            entry.format = Format::Type1;
            load(rebuildType1Jpeg(stored));
            break;
        case StoredPicture::Png:
            entry.format = Format::Png;
            load(stored);
            break;
        case StoredPicture::Jpeg:
            entry.format = Format::Jpeg;
            load(stored);
            break;
        }
    } catch (const EPictureError&) {
        // The bytes are kept as read; only the picture cannot be shown.
        entry.picture = PictureState::Undecodable;
    }
    if (stored.isEmpty())
        entry.picture = PictureState::Undecodable;
}

void loadCachedPicture(TAxThumbsDBFileInfo& entry)
{
    if (entry.storedBytes.isEmpty())
        return;
    entry.picture = TAxThumbsDBFileInfo::PictureState::Readable;
    try {
        entry.jpgThumb.LoadFromBytes(entry.storedBytes);
    } catch (const EPictureError&) {
        entry.picture = TAxThumbsDBFileInfo::PictureState::Undecodable;
    }
}
