// Parsing of the Catalog stream.
#include "Catalog.h"

#include <algorithm>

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

} // namespace

CatalogLayout layOutCatalog(const QByteArray& bytes)
{
    CatalogLayout catalog;
    catalog.header.signature = wordAt(bytes, 0);
    catalog.header.itemCount = wordAt(bytes, 4);
    catalog.header.width = qint32(wordAt(bytes, 8));
    catalog.header.height = qint32(wordAt(bytes, 12));

    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype offset = HeaderSize;
    // Room for as many entries as both the count and the stream's length allow.
    catalog.entries.reserve(std::size_t(std::min<qsizetype>(
        catalog.header.itemCount, std::max<qsizetype>(size - offset, 0) / EntryFixedSize)));
    // The announced count is only an upper bound: every pass consumes at least 20 bytes, so the
    // stream's length bounds the loop however large the count is.
    for (quint32 read = 0; read < catalog.header.itemCount; ++read) {
        if (size - offset < EntryFixedSize) {
            catalog.endedEarly = true;
            break;
        }
        // The name runs to the first zero unit; one more unit follows it.
        qsizetype nameEnd = -1;
        for (qsizetype unit = offset + EntryFixedSize; size - unit >= 2; unit += 2) {
            if (data[unit] == 0 && data[unit + 1] == 0) {
                nameEnd = unit;
                break;
            }
        }
        if (nameEnd < 0 || size - nameEnd < 4) {
            catalog.endedEarly = true;
            break;
        }
        catalog.entries.push_back({offset, qFromLittleEndian<quint32>(data + offset + 4),
                                   quint32((nameEnd - offset - EntryFixedSize) / 2)});
        offset = nameEnd + 4;
    }
    return catalog;
}

CatalogEntry catalogEntryAt(const QByteArray& bytes, const CatalogLayout::Place& place)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype offset = place.offset;
    CatalogEntry entry;
    entry.firstDummy = qFromLittleEndian<quint32>(data + offset);
    entry.index = qFromLittleEndian<quint32>(data + offset + 4);
    entry.fileDate = qFromLittleEndian<quint32>(data + offset + 8);
    entry.thumbDate = qFromLittleEndian<quint32>(data + offset + 12);
    const qsizetype start = offset + EntryFixedSize;
    const auto units = qsizetype(place.nameUnits);
    // Made at its size: resize() would leave room to grow, half as much again on a large
    // catalog's names.
    entry.name = QString(units, Qt::Uninitialized);
    QChar* name = entry.name.data();
    for (qsizetype i = 0; i < units; ++i)
        name[i] = QChar(qFromLittleEndian<quint16>(data + start + 2 * i));
    return entry;
}

Catalog parseCatalog(const QByteArray& bytes)
{
    const CatalogLayout layout = layOutCatalog(bytes);
    Catalog catalog;
    catalog.header = layout.header;
    catalog.endedEarly = layout.endedEarly;
    catalog.entries.reserve(layout.entries.size());
    for (const CatalogLayout::Place& place : layout.entries)
        catalog.entries.push_back(catalogEntryAt(bytes, place));
    return catalog;
}
