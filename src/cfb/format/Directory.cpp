// Reading the directory and walking each storage's tree of children.
#include "Directory.h"

#include "ByteReader.h"
#include "CompoundFileFormat.h"

#include <QChar>
#include <algorithm>

namespace {

// Offsets inside one 128-byte directory entry.
using namespace cfb;

[[noreturn]] void corrupt(const QString& detail)
{
    throw CompoundFileError(CompoundFileError::Fault::Corrupt, detail);
}

// FNV-1a over a name's units as the format compares them: names it takes as equal hash alike.
quint32 hashOfName(std::u16string_view name)
{
    quint64 hash = 14695981039346656037ULL;
    for (const char16_t unit : name) {
        hash ^= foldedUnit(unit);
        hash *= 1099511628211ULL;
    }
    // FNV's upper bits vary little over short names that differ in one unit ("1", "2", ...),
    // and the slot is taken from the upper bits: mixed first (the finish of MurmurHash3), so
    // that such names spread over the table rather than pile up in runs.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return quint32(hash >> 32);
}

// The first slot a name of hash `hash` is looked for in a table of `size` slots.
std::size_t firstSlot(quint32 hash, std::size_t size)
{
    return std::size_t((quint64(hash) * size) >> 32);
}

// The value held for entry `index` in `list`, which has one for it, sorted by index.
template <typename T> const T& heldFor(const std::vector<std::pair<quint32, T>>& list, quint32 index)
{
    const auto found =
        std::lower_bound(list.begin(), list.end(), index,
                         [](const std::pair<quint32, T>& held, quint32 i) { return held.first < i; });
    return found->second;
}

} // namespace

Directory::Directory(const QByteArray& bytes, int majorVersion, quint32 sectorCount, quint32 sectorSize)
    : m_sectorCount(sectorCount)
    , m_streamSizeLimit(quint64(sectorCount) * sectorSize)
{
    m_records.resize(std::size_t(bytes.size() / cfb::DirectoryEntrySizeInBytes));
    m_links.resize(m_records.size());
    readEntries(bytes, 0, majorVersion);
    checkTree();
}

Directory::Directory(const SectorFile& file, const std::vector<quint32>& chain, int majorVersion)
    : m_sectorCount(file.sectorCount())
    , m_streamSizeLimit(quint64(file.sectorCount()) * file.sectorSize())
{
    // A few sectors at a time: the directory of a large cache runs to megabytes, of which only
    // what each entry is held as (a third of it) is kept.
    constexpr std::size_t ChunkBytes = std::size_t(64) * 1024;
    const std::size_t chunkSectors = std::max<std::size_t>(1, ChunkBytes / file.sectorSize());
    const quint32 perSector = file.sectorSize() / cfb::DirectoryEntrySizeInBytes;
    m_records.resize(chain.size() * perSector);
    m_links.resize(m_records.size());
    for (std::size_t first = 0; first < chain.size(); first += chunkSectors) {
        const std::size_t end = std::min(chain.size(), first + chunkSectors);
        const QByteArray bytes = file.readChain(std::span(chain).subspan(first, end - first));
        readEntries(bytes, quint32(first * perSector), majorVersion);
    }
    // The names grew a unit at a time, and kept room for as many again.
    m_names.shrink_to_fit();
    checkTree();
}

void Directory::checkTree()
{
    if (m_records.empty() || m_records[RootIndex].type != DirectoryEntry::Type::Root)
        corrupt(QStringLiteral("directory entry 0: type %1, not the root storage (5)")
                    .arg(m_records.empty() ? 0 : int(m_records[RootIndex].type)));
    if (sizeOf(RootIndex) > m_streamSizeLimit)
        corrupt(QStringLiteral("directory entry 0: mini stream size %1 exceeds the %2 bytes of the file's %3 "
                               "sectors")
                    .arg(sizeOf(RootIndex))
                    .arg(m_streamSizeLimit)
                    .arg(m_sectorCount));

    // Each entry may be reached once in the whole file: a second arrival means a loop or a shared
    // subtree, either of which would make a walk endless or an element appear twice.
    std::vector<bool> reached(m_records.size(), false);
    reached[RootIndex] = true;
    std::vector<quint32> storagesToVisit{RootIndex};
    while (!storagesToVisit.empty()) {
        const quint32 storageIndex = storagesToVisit.back();
        storagesToVisit.pop_back();
        collectChildren(storageIndex, reached, storagesToVisit);
    }
    // Each storage's children are listed: the links are not needed again.
    m_links = std::vector<Links>();
}

void Directory::readEntries(const QByteArray& bytes, quint32 firstIndex, int majorVersion)
{
    const qsizetype count = bytes.size() / cfb::DirectoryEntrySizeInBytes;
    for (qsizetype at = 0; at < count; ++at) {
        const ByteReader reader(QByteArrayView(bytes).sliced(at * cfb::DirectoryEntrySizeInBytes,
                                                             cfb::DirectoryEntrySizeInBytes));
        const quint32 i = firstIndex + quint32(at);
        Record& record = m_records[i];
        record.type = DirectoryEntry::Type(quint8(reader.bytesAt(TypeOffset, 1)[0]));
        record.nameAt = quint32(m_names.size());
        if (record.type == DirectoryEntry::Type::Unused)
            continue;
        const quint16 nameBytes = reader.u16At(NameLengthOffset);
        if (nameBytes > 64 || nameBytes % 2 != 0)
            corrupt(
                QStringLiteral("directory entry %1: name length %2 bytes (an even number up to 64 allowed)")
                    .arg(i)
                    .arg(nameBytes));
        const qsizetype units = nameBytes == 0 ? 0 : nameBytes / 2 - 1; // without the terminator
        record.nameLength = quint8(units);
        for (qsizetype unit = 0; unit < units; ++unit)
            m_names.push_back(char16_t(reader.u16At(NameOffset + 2 * unit)));
        m_links[i] = {reader.u32At(LeftSiblingOffset), reader.u32At(RightSiblingOffset),
                      reader.u32At(ChildOffset)};
        Extras extras;
        const QByteArrayView clsid = reader.bytesAt(ClassIdOffset, 16);
        std::copy(clsid.begin(), clsid.end(), extras.clsid.begin());
        extras.stateBits = reader.u32At(StateBitsOffset);
        extras.creationTime = reader.u64At(CreationTimeOffset);
        extras.modificationTime = reader.u64At(ModificationTimeOffset);
        if (extras.clsid != ClassId{} || extras.stateBits != 0 || extras.creationTime != 0 ||
            extras.modificationTime != 0) {
            record.held |= HasExtras;
            m_extras.emplace_back(i, extras);
        }
        record.startSector = reader.u32At(StartSectorOffset);
        const quint64 size = reader.u64At(StreamSizeOffset);
        record.sizeLow = quint32(size);
        // Tolerance: version 3 sizes are 32-bit. The format lets old writers leave garbage in the
        // upper half and tells readers to ignore it, as we do.
        if (majorVersion != 3 && (size >> 32) != 0) {
            record.held |= HasSizeHigh;
            m_sizesHigh.emplace_back(i, quint32(size >> 32));
        }
    }
}

quint64 Directory::sizeOfRecord(quint32 index) const
{
    const Record& record = m_records[index];
    return (quint64(heldFor(m_sizesHigh, index)) << 32) | record.sizeLow;
}

DirectoryEntry Directory::entry(quint32 index) const
{
    const Record& record = m_records[index];
    DirectoryEntry entry;
    entry.name = nameOf(index);
    entry.type = record.type;
    if ((record.held & HasExtras) != 0) {
        const Extras& extras = heldFor(m_extras, index);
        entry.clsid = extras.clsid;
        entry.stateBits = extras.stateBits;
        entry.creationTime = extras.creationTime;
        entry.modificationTime = extras.modificationTime;
    }
    entry.startSector = record.startSector;
    entry.sizeInBytes = sizeOf(index);
    return entry;
}

void Directory::checkReachedEntry(quint32 index, quint32 storageIndex) const
{
    const Record& entry = m_records[index];
    if (entry.type != DirectoryEntry::Type::Storage && entry.type != DirectoryEntry::Type::Stream)
        corrupt(QStringLiteral("directory entry %1: type %2 in the tree of storage entry %3 "
                               "(1 storage or 2 stream allowed)")
                    .arg(index)
                    .arg(int(entry.type))
                    .arg(storageIndex));
    if (entry.nameLength == 0)
        corrupt(QStringLiteral("directory entry %1: empty name").arg(index));
    if (entry.type == DirectoryEntry::Type::Stream && sizeOf(index) > m_streamSizeLimit)
        corrupt(
            QStringLiteral("directory entry %1: stream size %2 exceeds the %3 bytes of the file's %4 sectors")
                .arg(index)
                .arg(sizeOf(index))
                .arg(m_streamSizeLimit)
                .arg(m_sectorCount));
}

int Directory::compareNames(quint32 first, quint32 second) const
{
    return compareEntryNames(nameOf(first), nameOf(second));
}

void Directory::collectChildren(quint32 storageIndex, std::vector<bool>& reached,
                                std::vector<quint32>& storagesToVisit)
{
    std::vector<quint32> ordered;
    // In-order walk with an explicit stack: libgsf writes a storage's children as one long
    // right chain, and the links come from the file, so recursion could be made as deep as the
    // directory. Each link is checked when it is followed, and each entry can be reached once.
    std::vector<quint32> leftSpine;
    const auto descend = [&](quint32 index, quint32 from) {
        while (index != cfb::NoStream) {
            if (index >= m_records.size())
                corrupt(
                    QStringLiteral("directory entry %1: link to entry %2, past the directory (%3 entries)")
                        .arg(from)
                        .arg(index)
                        .arg(m_records.size()));
            if (reached[index])
                corrupt(QStringLiteral("directory entry %1: link to entry %2, which is already in the tree")
                            .arg(from)
                            .arg(index));
            reached[index] = true;
            checkReachedEntry(index, storageIndex);
            leftSpine.push_back(index);
            from = index;
            index = m_links[index].left;
        }
    };
    descend(m_links[storageIndex].child, storageIndex);
    while (!leftSpine.empty()) {
        const quint32 index = leftSpine.back();
        leftSpine.pop_back();
        ordered.push_back(index);
        if (m_records[index].type == DirectoryEntry::Type::Storage)
            storagesToVisit.push_back(index);
        descend(m_links[index].right, index);
    }
    // A sound tree lists its children in name order already. Readers need not check colours or
    // balance, though, and a tree some writer left unsorted still lists its children in order.
    const auto inOrder = [this](quint32 a, quint32 b) { return compareNames(a, b) < 0; };
    if (!std::is_sorted(ordered.begin(), ordered.end(), inOrder))
        std::sort(ordered.begin(), ordered.end(), inOrder);
    // Names the format takes as equal sit side by side once sorted.
    const auto sameName = [this](quint32 a, quint32 b) { return compareNames(a, b) == 0; };
    const auto duplicate = std::adjacent_find(ordered.begin(), ordered.end(), sameName);
    if (duplicate != ordered.end())
        corrupt(QStringLiteral("directory entry %1: name \"%2\" is already used in storage entry %3")
                    .arg(*(duplicate + 1))
                    .arg(QString::fromStdU16String(std::u16string(nameOf(*(duplicate + 1)))))
                    .arg(storageIndex));
    const std::size_t size = ordered.size() + ordered.size() / 2 + 1;
    std::vector<quint32> table(size, 0);
    for (const quint32 index : ordered) {
        std::size_t slot = firstSlot(hashOfName(nameOf(index)), size);
        while (table[slot] != 0)
            slot = slot + 1 == size ? 0 : slot + 1;
        table[slot] = index + 1;
    }
    ordered.shrink_to_fit(); // grew one at a time
    m_childrenOfStorage.emplace(storageIndex, m_children.size());
    m_children.push_back(std::move(ordered));
    m_nameTables.push_back(std::move(table));
}

const std::vector<quint32>& Directory::children(quint32 storageIndex) const
{
    return m_children[m_childrenOfStorage.at(storageIndex)];
}

std::optional<quint32> Directory::find(quint32 storageIndex, std::u16string_view name) const
{
    const std::vector<quint32>& table = m_nameTables[m_childrenOfStorage.at(storageIndex)];
    // Never full: a probe meets an empty slot before it could go round.
    const std::size_t size = table.size();
    for (std::size_t slot = firstSlot(hashOfName(name), size);; slot = slot + 1 == size ? 0 : slot + 1) {
        const quint32 held = table[slot];
        if (held == 0)
            return std::nullopt;
        if (compareEntryNames(nameOf(held - 1), name) == 0)
            return held - 1;
    }
}
