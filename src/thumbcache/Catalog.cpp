// Parsing of the Catalog stream.
#include "Catalog.h"

#include "AppError.h"

#include <algorithm>
#include <limits>

#include <QtEndian>

namespace {

constexpr qsizetype HeaderSize = 16;
constexpr qsizetype EntryFixedSize = 16; // four u32 words before the name

// A short header leaves the missing bytes of its fields 0, as a short read into a zeroed
// field would.
quint32 wordAt(const QByteArray& bytes, qsizetype offset)
{
    quint32 word = 0;
    for (qsizetype i = 0; i < 4 && offset + i < bytes.size(); ++i)
        word |= quint32(quint8(bytes.at(offset + i))) << (8 * i);
    return word;
}

// The Catalog in `bytes`, or (with `read`) the `sizeInBytes` bytes it gives a piece at a time.
CatalogLayout layOut(const QByteArray& bytes, const CatalogRead* read, QByteArray* pastEntries,
                     qsizetype sizeInBytes = 0)
{
    // The bytes from windowStart on: all that is held, or what was read as the parse reached
    // it, 64 KB at a time, those before the entry being parsed let go.
    constexpr qsizetype PieceSize = qsizetype(64) * 1024;
    QByteArray window = bytes; // shared, not copied
    qsizetype windowStart = 0;
    qsizetype size = read != nullptr ? sizeInBytes : bytes.size(); // lowered should the Catalog end early
    // Places are 32-bit: a Catalog of four billion bytes would list some 100 million thumbnails.
    if (size > qsizetype(std::numeric_limits<quint32>::max()))
        throw EStreamError(QStringLiteral("the Catalog's %1 bytes are more than a Catalog can be laid out in "
                                          "(4 GB)")
                               .arg(size));
    // Reads on until the window reaches `end` or the Catalog ends; whether it did.
    const auto reach = [&](qsizetype end) {
        while (windowStart + window.size() < std::min(end, size)) {
            const qsizetype have = window.size();
            const qsizetype wanted = std::min(PieceSize, size - windowStart - have);
            window.resize(have + wanted);
            const qsizetype got = (*read)(windowStart + have, window.data() + have, wanted);
            window.resize(have + got);
            if (got < wanted)
                size = windowStart + window.size();
        }
        return end <= size;
    };

    CatalogLayout catalog;
    reach(HeaderSize);
    catalog.header.signature = wordAt(window, 0);
    catalog.header.itemCount = wordAt(window, 4);
    catalog.header.width = qint32(wordAt(window, 8));
    catalog.header.height = qint32(wordAt(window, 12));
    const QByteArray header =
        pastEntries != nullptr ? window.first(std::min<qsizetype>(window.size(), HeaderSize)) : QByteArray();

    qsizetype offset = HeaderSize;
    // Room for as many entries as both the count and the stream's length allow.
    const auto room = std::size_t(std::min<qsizetype>(
        catalog.header.itemCount, std::max<qsizetype>(size - offset, 0) / EntryFixedSize));
    catalog.offsets.reserve(room);
    catalog.numbers.reserve(room);
    // The announced count is only an upper bound: every pass consumes at least 20 bytes, so the
    // stream's length bounds the loop however large the count is.
    for (quint32 done = 0; done < catalog.header.itemCount; ++done) {
        if (read != nullptr && offset - windowStart >= PieceSize) {
            window.remove(0, offset - windowStart);
            windowStart = offset;
        }
        if (!reach(offset + EntryFixedSize)) {
            catalog.endedEarly = true;
            break;
        }
        // The name runs to the first zero unit; one more unit follows it.
        qsizetype nameEnd = -1;
        qsizetype unit = offset + EntryFixedSize;
        for (;;) {
            const auto* data = reinterpret_cast<const uchar*>(window.constData());
            const qsizetype held = windowStart + window.size();
            for (; held - unit >= 2; unit += 2) {
                if (data[unit - windowStart] == 0 && data[unit - windowStart + 1] == 0) {
                    nameEnd = unit;
                    break;
                }
            }
            if (nameEnd >= 0 || !reach(held + 1))
                break;
        }
        if (nameEnd < 0 || !reach(nameEnd + 4)) {
            catalog.endedEarly = true;
            break;
        }
        const auto* data = reinterpret_cast<const uchar*>(window.constData());
        catalog.offsets.push_back(quint32(offset));
        catalog.numbers.push_back(qFromLittleEndian<quint32>(data + (offset - windowStart) + 4));
        offset = nameEnd + 4;
    }
    catalog.end = quint32(offset);
    if (pastEntries != nullptr) {
        pastEntries->clear();
        if (!catalog.endedEarly && offset <= windowStart + window.size()) {
            reach(size);
            *pastEntries = header + window.sliced(offset - windowStart);
        }
    }
    return catalog;
}

} // namespace

CatalogLayout layOutCatalog(const QByteArray& bytes, QByteArray* pastEntries)
{
    return layOut(bytes, nullptr, pastEntries);
}

CatalogLayout layOutCatalog(qsizetype sizeInBytes, const CatalogRead& read, QByteArray* pastEntries)
{
    return layOut(QByteArray(), &read, pastEntries, sizeInBytes);
}

CatalogEntry catalogEntryAt(const QByteArray& bytes, const CatalogLayout& layout, std::size_t i,
                            qsizetype bytesStart)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype offset = qsizetype(layout.offsets[i]) - bytesStart;
    CatalogEntry entry;
    entry.firstDummy = qFromLittleEndian<quint32>(data + offset);
    entry.index = qFromLittleEndian<quint32>(data + offset + 4);
    entry.fileDate = qFromLittleEndian<quint32>(data + offset + 8);
    entry.thumbDate = qFromLittleEndian<quint32>(data + offset + 12);
    const qsizetype start = offset + EntryFixedSize;
    const qsizetype units = (layout.entryEnd(i) - bytesStart - start) / 2;
    // Made at its size: resize() would leave room to grow, half as much again on a large
    // catalog's names.
    entry.name = QString(units, Qt::Uninitialized);
    QChar* name = entry.name.data();
    for (qsizetype unit = 0; unit < units; ++unit)
        name[unit] = QChar(qFromLittleEndian<quint16>(data + start + 2 * unit));
    return entry;
}

Catalog parseCatalog(const QByteArray& bytes)
{
    const CatalogLayout layout = layOutCatalog(bytes);
    Catalog catalog;
    catalog.header = layout.header;
    catalog.endedEarly = layout.endedEarly;
    catalog.entries.reserve(layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i)
        catalog.entries.push_back(catalogEntryAt(bytes, layout, i));
    return catalog;
}
