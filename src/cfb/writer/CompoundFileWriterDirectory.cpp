// Flattens the tree the writer is given into directory entries: checks each name against what
// the format can store, sorts each storage's children into the format's name order and links
// them as a balanced red-black tree.
#include "CompoundFileWriterDirectory.h"

#include "CompoundFileError.h"

#include <QChar>
#include <algorithm>
#include <bit>

namespace WriterDirectory {
namespace {

using cfb::MaxNameUnits; // 32 UTF-16 units in the entry, one is the terminator

QString displayName(std::u16string_view name)
{
    return QString::fromUtf16(name.data(), qsizetype(name.size()));
}

QString pathOf(const QString& storagePath, std::u16string_view name)
{
    return storagePath.isEmpty() ? displayName(name) : storagePath + u'/' + displayName(name);
}

void checkName(std::u16string_view name, const QString& storagePath)
{
    const QString where = storagePath.isEmpty() ? QStringLiteral("the root storage")
                                                : QStringLiteral("storage \"%1\"").arg(storagePath);
    if (name.empty())
        throw CompoundFileError(CompoundFileError::Fault::InvalidName,
                                QStringLiteral("%1: an element has an empty name").arg(where));
    if (name.size() > MaxNameUnits)
        throw CompoundFileError(CompoundFileError::Fault::InvalidName,
                                QStringLiteral("%1: name \"%2\" has %3 UTF-16 units, at most %4 fit")
                                    .arg(where, displayName(name))
                                    .arg(name.size())
                                    .arg(MaxNameUnits));
    // The format forbids the four separators; a zero unit would end the name early for a reader.
    for (char16_t unit : name) {
        if (unit == u'/' || unit == u'\\' || unit == u':' || unit == u'!' || unit == 0)
            throw CompoundFileError(
                CompoundFileError::Fault::InvalidName,
                QStringLiteral("%1: name \"%2\" holds U+%3, which a compound file forbids")
                    .arg(where, displayName(name))
                    .arg(quint16(unit), 4, 16, QLatin1Char('0')));
    }
}

// Links sorted entries [first, first + count) as a tree whose subtrees differ in size by at most
// one, and returns its root. Such a tree fills every level above `redDepth`, and its deepest,
// partly filled level sits at `redDepth`: colouring that level red and all others black gives
// every path from the root the same number of black entries, with no red entry under a red one.
quint32 linkBalanced(std::vector<PlannedDirectoryEntry>& entries, quint32 first, quint32 count, int depth,
                     int redDepth)
{
    if (count == 0)
        return NoStream;
    const quint32 middle = first + count / 2;
    entries[middle].black = depth != redDepth;
    const quint32 left = linkBalanced(entries, first, middle - first, depth + 1, redDepth);
    const quint32 right = linkBalanced(entries, middle + 1, first + count - middle - 1, depth + 1, redDepth);
    entries[middle].leftSibling = left;
    entries[middle].rightSibling = right;
    return middle;
}

} // namespace

std::vector<PlannedDirectoryEntry> planDirectory(const CompoundFileNode& root)
{
    if (root.type != CompoundFileNode::Type::Storage)
        throw CompoundFileError(CompoundFileError::Fault::InvalidParameter,
                                QStringLiteral("the root of a compound file must be a storage"));

    std::vector<PlannedDirectoryEntry> entries{{&root}};
    std::vector<QString> paths{QString()}; // for messages only
    std::vector<quint32> storagesToLink{0};
    while (!storagesToLink.empty()) {
        const quint32 storageIndex = storagesToLink.back();
        storagesToLink.pop_back();
        const CompoundFileNode& storage = *entries[storageIndex].node;
        const QString storagePath = paths[storageIndex];

        std::vector<const CompoundFileNode*> children;
        children.reserve(storage.children.size());
        for (const auto& child : storage.children) {
            checkName(child->name, storagePath);
            children.push_back(child.get());
        }
        std::sort(children.begin(), children.end(), [](const CompoundFileNode* a, const CompoundFileNode* b) {
            return compareEntryNames(a->name, b->name) < 0;
        });
        for (std::size_t i = 1; i < children.size(); ++i) {
            if (compareEntryNames(children[i - 1]->name, children[i]->name) == 0)
                throw CompoundFileError(
                    CompoundFileError::Fault::InvalidName,
                    QStringLiteral(
                        "%1: names \"%2\" and \"%3\" are the same to a compound file, which ignores case")
                        .arg(storagePath.isEmpty() ? QStringLiteral("the root storage")
                                                   : QStringLiteral("storage \"%1\"").arg(storagePath),
                             displayName(children[i - 1]->name), displayName(children[i]->name)));
        }

        const auto first = quint32(entries.size());
        for (const CompoundFileNode* child : children) {
            Q_ASSERT(child->type == CompoundFileNode::Type::Storage || child->children.empty());
            if (child->type == CompoundFileNode::Type::Storage)
                storagesToLink.push_back(quint32(entries.size()));
            entries.push_back({child});
            paths.push_back(pathOf(storagePath, child->name));
        }
        const auto count = quint32(children.size());
        const int redDepth = int(std::bit_width(count + 1)) - 1; // floor(log2(count + 1))
        entries[storageIndex].child = linkBalanced(entries, first, count, 0, redDepth);
    }
    return entries;
}

} // namespace WriterDirectory
