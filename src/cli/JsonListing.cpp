// list --json: the line of one cache; see JsonListing.h.
#include "JsonListing.h"

#include "FileTime.h"
#include "Report.h"

namespace {

// `, "md5": "…", "sha256": "…"` for the kinds asked for; each null when there are no digests.
QByteArray digestFields(const DigestKinds& kinds, const QList<QByteArray>& digests)
{
    // Kinds and digests are matched by position, and a kind past the end of the digests still gets
    // its key: with two kinds and an empty list, both fields come out as null. The leading comma
    // means a field must already stand before this text.
    QByteArray fields;
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        fields += ", \"" + digestName(kinds.at(i)).toLatin1() + "\": ";
        fields += i < digests.size() ? '"' + digests.at(i) + '"' : QByteArray("null");
    }
    return fields;
}

// `"modified": "…"` from a FILETIME, with its sub-second part; null for none.
void writeModified(JsonLine& item, quint64 fileTime)
{
    item.raw(std::string_view(", \"modified\": "));
    FileTimeExactBuffer buffer;
    // There are three outcomes: an empty text becomes null, any other text is copied without
    // escaping, and no value at all falls through to the QString form below, which escapes and
    // turns empty into null.
    if (const std::optional<std::string_view> text = fileTimeExactAscii(fileTime, buffer)) {
        if (text->empty())
            item.raw(std::string_view("null"));
        else
            item.plainString(*text);
        return;
    }
    item.stringOrNull(fileTimeTextExact(fileTime));
}

// One Explorer cache entry: what the cache stores, as it stores it. Its hash need not be unique
// in the file, so its offset is its id.
void writeExplorerCacheItem(JsonLine& item, const TAxThumbsDBFileInfo& entry, const DigestFields& fields,
                            const QList<QByteArray>& digests)
{
    // Dereferenced unchecked, so the caller must have tested cacheEntry first, as writeEntryJson()
    // does.
    const ExplorerCacheEntry& stored = *entry.cacheEntry;
    item.raw(std::string_view("\"id\": ")).number(stored.offset);
    item.raw(std::string_view(", \"index\": ")).number(entry.dwIndex);
    item.raw(std::string_view(", \"kind\": \"thumbcache\""));
    item.raw(std::string_view(", \"hash\": ")).string(entry.streamName);
    item.raw(std::string_view(", \"id_string\": ")).string(stored.idString);
    item.raw(std::string_view(", \"offset\": ")).number(stored.offset);
    item.raw(std::string_view(", \"size\": ")).number(stored.dataSize);
    // Formats 20 and 21 store no size: unknown, not 0.
    item.raw(std::string_view(", \"width\": ")).numberOrNull(stored.dimensionsStored, stored.width);
    item.raw(std::string_view(", \"height\": ")).numberOrNull(stored.dimensionsStored, stored.height);
    item.raw(std::string_view(", \"format\": ")).string(cacheFormatName(entry));
    // Written as a constant null, like the two time fields below, so that these keys are present
    // here as they are for the other kinds of entry.
    item.raw(std::string_view(", \"stream\": null"));
    fields.write(item, digests);
    item.raw(std::string_view(", \"filetime\": null, \"modified\": null"));
    item.raw(std::string_view(", \"header_checksum_ok\": "))
        .raw(std::string_view(stored.headerChecksumOk ? "true" : "false"));
    item.raw(std::string_view(", \"data_checksum_ok\": "))
        .raw(std::string_view(stored.dataChecksumOk ? "true" : "false"));
    item.raw(std::string_view(", \"status\": ")).string(statusName(entry.status()));
}

// A deleted thumbnail found in the file's unused space: where, and what it copies. Its offset
// is its id.
void writeRecoveredItem(JsonLine& item, const TAxThumbsDBFileInfo& entry, const DigestFields& fields,
                        const QList<QByteArray>& digests)
{
    const RecoveredThumbnail& found = *entry.recovered;
    // A string rather than a bare number: offset 4096 gives "recovered-at-4096", which cannot
    // equal the numeric id of a catalog entry numbered 4096.
    item.raw(std::string_view("\"id\": ")).string(QStringLiteral("recovered-at-%1").arg(found.offset));
    item.raw(std::string_view(", \"index\": ")).number(entry.dwIndex);
    item.raw(std::string_view(", \"name\": ")).string(entry.storedName);
    item.raw(std::string_view(", \"kind\": \"recovered\""));
    // The literals carry their own quotes because raw() adds none. Any format other than Png and
    // Type1 is reported as jpeg.
    item.raw(std::string_view(", \"format\": "))
        .raw(std::string_view(entry.format == TAxThumbsDBFileInfo::Format::Png     ? "\"png\""
                              : entry.format == TAxThumbsDBFileInfo::Format::Type1 ? "\"type1\""
                                                                                   : "\"jpeg\""));
    item.raw(std::string_view(", \"stream\": ")).stringOrNull(found.streamName);
    item.raw(std::string_view(", \"size\": ")).number(entry.dwSizeOfJPGStream);
    item.raw(std::string_view(", \"bytes\": ")).number(entry.dwSizeOfJPGStream);
    fields.write(item, digests);
    // A time of 0 counts as none here, whereas an ordinary entry decides by its origin and so
    // writes a catalog's 0 as 0.
    item.raw(std::string_view(", \"filetime\": ")).numberOrNull(entry.fileTime() != 0, entry.fileTime());
    writeModified(item, entry.fileTime());
    item.raw(std::string_view(", \"width\": ")).number(entry.jpgThumb.Width());
    item.raw(std::string_view(", \"height\": ")).number(entry.jpgThumb.Height());
    item.raw(std::string_view(", \"found_in\": ")).string(recoveredPlaceName(found.place));
    item.raw(std::string_view(", \"offset\": ")).number(found.offset);
    item.raw(std::string_view(", \"mini_sectors\": "))
        .raw(std::string_view(found.miniSectors ? "true" : "false"));
    item.raw(std::string_view(", \"sectors\": ["));
    // The separator goes before each number but the first, so an empty list gives [] and two units
    // give [7, 8].
    for (std::size_t i = 0; i < found.units.size(); ++i)
        item.raw(std::string_view(i == 0 ? "" : ", ")).number(found.units[i]);
    item.raw(std::string_view("]"));
    item.raw(std::string_view(", \"copy_of\": ")).stringOrNull(found.copyOf);
    item.raw(std::string_view(", \"status\": ")).string(statusName(entry.status()));
}

} // namespace

QString cacheFormatName(const TAxThumbsDBFileInfo& entry)
{
    return cachePictureFormatName(entry.cacheEntry ? entry.cacheEntry->format : CachePictureFormat::None);
}

QByteArray cacheHead(const QString& path)
{
    // The object is left open on purpose: the caller appends further fields, each starting with a
    // comma, and cacheTail() closes it.
    return "{\"schema\": " + QByteArray::number(JsonSchemaVersion) + ", \"file\": " + jsonString(path);
}

QByteArray cacheTail(const QList<QByteArray>& fileDigests, const DigestKinds& kinds)
{
    // The newline ends the record, so nothing more of this cache may be written after it.
    return digestFields(kinds, fileDigests) + "}\n";
}

QByteArray failureTail(const QString& message, const QList<QByteArray>& fileDigests, const DigestKinds& kinds)
{
    // Starts with a comma, so it has to follow either cacheHead() or the bracket that closes an
    // entries array already begun.
    return ", \"status\": \"error\", \"error\": " + jsonString(message) + cacheTail(fileDigests, kinds);
}

void writeEntryJson(JsonLine& item, const TAxThumbsDBFileInfo& entry, const QList<QByteArray>& digests, int i,
                    const DigestFields& fields, std::unordered_map<quint32, int>* timesNumbered)
{
    // `i` serves only to place the comma, so it must be 0 for the first entry written and for no
    // later one.
    item.raw(std::string_view(i == 0 ? "{" : ", {"));
    if (entry.cacheEntry) {
        writeExplorerCacheItem(item, entry, fields, digests);
    } else if (entry.recovered) {
        writeRecoveredItem(item, entry, fields, digests);
    } else {
        const bool ok = entry.picture == TAxThumbsDBFileInfo::PictureState::Readable;
        const bool fromCatalog = entry.origin == TAxThumbsDBFileInfo::Origin::Catalog;
        item.raw(std::string_view("\"id\": "));
        // The map's operator[] starts an unseen number at 0, so its first use counts as 1. The
        // call therefore has a side effect and must happen once per entry, in listing order.
        // Without a map every entry counts as the first.
        const int times = fromCatalog && timesNumbered != nullptr ? ++(*timesNumbered)[entry.dwIndex] : 1;
        if (!fromCatalog) {
            item.string(entry.streamName);
        } else if (times == 1) {
            item.number(entry.dwIndex);
        } else {
            // For numbers 5, 5, 5 the ids are 5, "5 (2)" and "5 (3)": the first stays a JSON
            // number, the later ones are strings. The quotes can be written raw since only digits,
            // a space and parentheses stand between them.
            item.raw(std::string_view("\"")).number(entry.dwIndex).raw(std::string_view(" ("));
            item.number(times).raw(std::string_view(")\""));
        }
        item.raw(std::string_view(", \"index\": ")).number(entry.dwIndex);
        item.raw(std::string_view(", \"name\": ")).string(entry.storedName);
        item.raw(std::string_view(", \"kind\": ")).string(originName(entry.origin));
        if (entry.format == TAxThumbsDBFileInfo::Format::Type1)
            item.raw(std::string_view(", \"format\": \"type1\""));
        item.raw(std::string_view(", \"stream\": ")).string(entry.streamName);
        item.raw(std::string_view(", \"size\": ")).number(entry.dwSizeOfJPGStream);
        // Counts the bytes actually held, and is 0 without a picture, while "size" above comes
        // from the entry's own size field; the two can differ.
        item.raw(std::string_view(", \"bytes\": ")).number(entry.hasPicture() ? entry.storedBytes.size() : 0);
        fields.write(item, digests);
        // Null for an entry from outside the catalog whatever its time, while "modified" below
        // goes by the time itself.
        item.raw(std::string_view(", \"filetime\": ")).numberOrNull(fromCatalog, entry.fileTime());
        writeModified(item, entry.fileTime());
        // Dimensions are given only for a picture in the Readable state, so that one in any other
        // state shows null instead of a number.
        item.raw(std::string_view(", \"width\": ")).numberOrNull(ok, entry.jpgThumb.Width());
        item.raw(std::string_view(", \"height\": ")).numberOrNull(ok, entry.jpgThumb.Height());
        item.raw(std::string_view(", \"status\": ")).string(statusName(entry.status()));
        // Left out altogether when there is nothing to tell, unlike the fields that become null.
        if (!entry.problem.isEmpty())
            item.raw(std::string_view(", \"problem\": ")).string(entry.problem);
    }
    // Closes this entry only; the array around it is closed by JsonListing's finish() or fail().
    item.raw(std::string_view("}"));
}
