// IStorage and IStream over the in-memory tree of a document open for writing.
#include "WritableStorage.h"

#include "Directory.h"
#include "ElementEnumerator.h"
#include "StorageFlags.h"
#include "StreamPosition.h"

#include <algorithm>
#include <cstring>

namespace {

using Node = CompoundFileNode;

// A stream's size is a 32-bit field in version 3 files, and we keep streams in one QByteArray.
constexpr quint64 MaxStreamSize = 0xFFFFFFFFu;

// Builds the record that both Stat methods and EnumElements hand out. Name and mode are parameters
// because the node can't supply them in every case: the root is reported under its file path, and
// the access mode belongs to the open object rather than to the node.
ElementStat statOf(const Node& node, const std::u16string& name, quint32 mode)
{
    ElementStat element;
    element.name = name;
    element.stat.type = node.type == Node::Type::Storage ? STGTY_STORAGE : STGTY_STREAM;
    // Only streams report a size. A storage reports 0 however much its children hold.
    element.stat.cbSize = node.type == Node::Type::Stream ? quint64(node.data.size()) : 0;
    element.stat.mtime = fileTimeOf(node.modificationTime);
    element.stat.ctime = fileTimeOf(node.creationTime);
    element.stat.grfMode = mode;
    element.stat.clsid = node.clsid;
    element.stat.grfStateBits = node.stateBits;
    return element;
}

// Uses the same comparison as planDirectory(), so two names that would collide when the file is
// laid out already collide here. "Data" and "DATA" count as one name.
bool sameName(const std::u16string& a, std::u16string_view b)
{
    return compareEntryNames(a, b) == 0;
}

// For error messages. The length is passed along because a view need not end in a zero unit.
QString text(std::u16string_view name)
{
    return QString::fromUtf16(name.data(), qsizetype(name.size()));
}

// A read and write position over one stream node's bytes. Writes go straight into the shared
// in-memory tree, so other objects on the same document see them at once. They reach the disk only
// when the document is saved.
class WritableStream : public IStream
{
public:
    WritableStream(std::shared_ptr<WritableDocument> document, Node* node, quint32 mode,
                   OpenElements::Claim claim)
        : m_document(std::move(document))
        , m_node(node)
        , m_mode(mode)
        , m_claim(std::move(claim))
    {
    }

    HRESULT Read(void* buffer, quint32 count, quint32* bytesRead) override
    {
        return storageCall([&] {
            // The count is cleared before any check, so a call that fails still reports 0 bytes.
            if (bytesRead != nullptr)
                *bytesRead = 0;
            if (buffer == nullptr)
                failWith(STG_E_INVALIDPOINTER, QStringLiteral("Read: no buffer"));
            const quint64 size = quint64(m_node->data.size());
            // The position can lie past the end, for instance after SetSize has shrunk the stream.
            // Testing for that first keeps the unsigned subtraction from wrapping around. With 10
            // bytes, position 8 and count 5, 2 bytes are read; at position 12, none are, and the
            // call still succeeds.
            const quint64 got = m_position >= size ? 0 : std::min<quint64>(count, size - m_position);
            if (got > 0)
                std::memcpy(buffer, m_node->data.constData() + m_position, got);
            m_position += got;
            // The cast loses nothing, since the number of bytes read is at most `count`.
            if (bytesRead != nullptr)
                *bytesRead = quint32(got);
            return S_OK;
        });
    }
    HRESULT Write(const void* buffer, quint32 count, quint32* bytesWritten) override
    {
        return storageCall([&] {
            if (bytesWritten != nullptr)
                *bytesWritten = 0;
            if (buffer == nullptr)
                failWith(STG_E_INVALIDPOINTER, QStringLiteral("Write: no buffer"));
            if (!stgm::writes(m_mode))
                failWith(STG_E_ACCESSDENIED, QStringLiteral("Write: the stream is open for reading only"));
            // The limit is checked before anything is touched, so a refused write leaves both data
            // and position as they were. From position 4294967290, 5 bytes just fit and 6 are
            // refused.
            const quint64 end = m_position + count;
            if (end > MaxStreamSize)
                failWith(STG_E_MEDIUMFULL,
                         QStringLiteral("Write: the stream would grow to %1 bytes (at most %2)")
                             .arg(end)
                             .arg(MaxStreamSize));
            // Only grows the stream; overwriting in the middle keeps the tail. A gap between the
            // old end and the position is filled with zeros: with 4 bytes, position 10 and count
            // 3, the size becomes 13 and bytes 4 to 9 are zero.
            if (end > quint64(m_node->data.size()))
                m_node->data.resize(qsizetype(end), '\0');
            // The data pointer must be fetched after the resize, which may move the bytes to a new
            // buffer.
            std::memcpy(m_node->data.data() + m_position, buffer, count);
            m_position = end;
            // In direct mode the document's destructor saves only if this flag is set, so every
            // change to the tree has to set it.
            m_document->changed = true;
            if (bytesWritten != nullptr)
                *bytesWritten = count;
            return S_OK;
        });
    }
    HRESULT Seek(qint64 move, quint32 origin, quint64* newPosition) override
    {
        return storageCall([&] {
            // Seeking changes only this object's position, never the stream's size. A gap left
            // beyond the end is filled by the next Write.
            m_position = seekTarget(m_position, quint64(m_node->data.size()), move, origin);
            if (newPosition != nullptr)
                *newPosition = m_position;
            return S_OK;
        });
    }
    HRESULT SetSize(quint64 newSize) override
    {
        return storageCall([&] {
            if (!stgm::writes(m_mode))
                failWith(STG_E_ACCESSDENIED, QStringLiteral("SetSize: the stream is open for reading only"));
            if (newSize > MaxStreamSize)
                failWith(STG_E_MEDIUMFULL,
                         QStringLiteral("SetSize: %1 bytes (at most %2)").arg(newSize).arg(MaxStreamSize));
            // Growing appends zeros and shrinking drops the tail. The position stays put even if
            // it now lies past the end; Read then returns nothing and Write fills the gap.
            m_node->data.resize(qsizetype(newSize), '\0');
            m_document->changed = true;
            return S_OK;
        });
    }
    HRESULT Commit(quint32) override
    {
        // Nothing is left to flush, because Write has already changed the shared tree. Saving to
        // disk is up to the root storage's Commit or, in direct mode, the document's destructor.
        return storageCall([] { return S_OK; });
    }
    HRESULT Stat(STATSTG* stat, quint32 flags) override
    {
        return storageCall([&] {
            if (stat == nullptr)
                failWith(STG_E_INVALIDPOINTER, QStringLiteral("Stat: no record"));
            fillStat(stat, statOf(*m_node, m_node->name, m_mode), flags);
            return S_OK;
        });
    }

private:
    std::shared_ptr<WritableDocument> m_document;
    // Points into the tree that `m_document` keeps alive. It survives changes to the sibling list
    // because nodes are held by unique_ptr, so a growing vector moves the pointers and not the
    // nodes. Removal is held off by refuseIfOpen().
    Node* m_node;
    quint32 m_mode;
    quint64 m_position = 0;
    OpenElements::Claim m_claim;
};

// Works on one storage node of the shared document. Create and open calls find or add a child node
// and wrap it in a new object with its own mode and claim. Changes stay in memory until the root
// is committed or a direct mode document is released.
class WritableStorage : public IStorage
{
public:
    WritableStorage(std::shared_ptr<WritableDocument> document, Node* node, quint32 mode,
                    OpenElements::Claim claim)
        : m_document(std::move(document))
        , m_node(node)
        , m_mode(mode)
        , m_claim(std::move(claim))
    {
    }

    HRESULT CreateStream(const char16_t* name, quint32 mode, quint32, quint32,
                         ComPtr<IStream>* stream) override
    {
        return storageCall([&] {
            // createChild() throws when `stream` is null, so the dereference on the next line is
            // reached only with a valid pointer. The other create and open methods rely on the
            // same order.
            Node* node = createChild(name, mode, stgm::Call::CreateStream, stream != nullptr);
            *stream = std::make_shared<WritableStream>(m_document, node, mode, claim(node));
            return S_OK;
        });
    }
    HRESULT OpenStream(const char16_t* name, void*, quint32 mode, quint32, ComPtr<IStream>* stream) override
    {
        return storageCall([&] {
            Node* node = openChild(name, mode, stgm::Call::OpenStream, stream != nullptr);
            *stream = std::make_shared<WritableStream>(m_document, node, mode, claim(node));
            return S_OK;
        });
    }
    HRESULT CreateStorage(const char16_t* name, quint32 mode, quint32, quint32,
                          ComPtr<IStorage>* storage) override
    {
        return storageCall([&] {
            Node* node = createChild(name, mode, stgm::Call::CreateStorage, storage != nullptr);
            *storage = std::make_shared<WritableStorage>(m_document, node, mode, claim(node));
            return S_OK;
        });
    }
    HRESULT OpenStorage(const char16_t* name, IStorage*, quint32 mode, SNB, quint32,
                        ComPtr<IStorage>* storage) override
    {
        return storageCall([&] {
            Node* node = openChild(name, mode, stgm::Call::OpenStorage, storage != nullptr);
            *storage = std::make_shared<WritableStorage>(m_document, node, mode, claim(node));
            return S_OK;
        });
    }
    HRESULT EnumElements(quint32, void*, quint32, ComPtr<IEnumSTATSTG>* enumerator) override
    {
        return storageCall([&] {
            if (enumerator == nullptr)
                failWith(STG_E_INVALIDPOINTER, QStringLiteral("EnumElements: no place for the enumerator"));
            // The enumerator gets a list built now, so elements added, renamed or removed later
            // don't show up in it.
            std::vector<ElementStat> elements;
            for (const auto& child : m_node->children)
                elements.push_back(statOf(*child, child->name, 0));
            // Children are kept in the order they were added, so they are sorted here into the
            // name order that planDirectory() uses.
            std::sort(elements.begin(), elements.end(), [](const ElementStat& a, const ElementStat& b) {
                return compareEntryNames(a.name, b.name) < 0;
            });
            *enumerator = std::make_shared<ElementEnumerator>(std::move(elements));
            return S_OK;
        });
    }
    HRESULT RenameElement(const char16_t* oldName, const char16_t* newName) override
    {
        return storageCall([&] {
            const std::u16string_view from = stgm::checkedName(oldName);
            const std::u16string_view to = stgm::checkedName(newName);
            requireWriteAccess("RenameElement");
            const auto element = findChild(from);
            if (element == m_node->children.end())
                failWith(STG_E_FILENOTFOUND,
                         QStringLiteral("RenameElement: no element \"%1\"").arg(text(from)));
            const auto existing = findChild(to);
            // Finding the element itself is no conflict, which allows a change of case only:
            // renaming "data" to "DATA" finds the same node twice and goes ahead.
            if (existing != m_node->children.end() && existing != element)
                failWith(STG_E_FILEALREADYEXISTS,
                         QStringLiteral("RenameElement: an element \"%1\" exists already").arg(text(to)));
            refuseIfOpen(**element, "RenameElement");
            (*element)->name = std::u16string(to);
            m_document->changed = true;
            return S_OK;
        });
    }
    HRESULT DestroyElement(const char16_t* name) override
    {
        return storageCall([&] {
            const std::u16string_view checked = stgm::checkedName(name);
            requireWriteAccess("DestroyElement");
            const auto element = findChild(checked);
            if (element == m_node->children.end())
                failWith(STG_E_FILENOTFOUND,
                         QStringLiteral("DestroyElement: no element \"%1\"").arg(text(checked)));
            // Must come before the erase, which frees the node and everything below it while open
            // objects would still hold raw pointers to them.
            refuseIfOpen(**element, "DestroyElement");
            m_node->children.erase(element);
            m_document->changed = true;
            return S_OK;
        });
    }
    HRESULT Commit(quint32) override
    {
        return storageCall([&] {
            // Children share the root's document; only the root's commit reaches the file.
            if (m_node == &m_document->root && !m_document->deleteOnRelease)
                m_document->save();
            return S_OK;
        });
    }
    HRESULT Stat(STATSTG* stat, quint32 flags) override
    {
        return storageCall([&] {
            if (stat == nullptr)
                failWith(STG_E_INVALIDPOINTER, QStringLiteral("Stat: no record"));
            const bool isRoot = m_node == &m_document->root;
            // The root is reported under the path of its file; other storages use their own name.
            const std::u16string name = isRoot ? m_document->file->path().toStdU16String() : m_node->name;
            fillStat(stat, statOf(*m_node, name, m_mode), flags);
            return S_OK;
        });
    }

private:
    // FIXME: a linear search per lookup; the program writes small files only, so no name index yet.
    std::vector<std::unique_ptr<Node>>::iterator findChild(std::u16string_view name)
    {
        // Callers erase or replace through the returned iterator. It is no longer valid once a
        // child is added to or removed from the list.
        return std::find_if(m_node->children.begin(), m_node->children.end(),
                            [&](const std::unique_ptr<Node>& child) { return sameName(child->name, name); });
    }

    OpenElements::Claim claim(const Node* node)
    {
        return OpenElements::claim(m_document->openElements, node, node->name);
    }

    void requireWriteAccess(const char* call) const
    {
        if (!stgm::writes(m_mode))
            failWith(STG_E_ACCESSDENIED,
                     QStringLiteral("%1: the storage is open for reading only").arg(QLatin1String(call)));
    }

    // An element, or anything inside it, that someone holds open cannot go away or change name.
    void refuseIfOpen(const Node& element, const char* call) const
    {
        // Walks the whole subtree, because a stream can still be held after the storage it was
        // opened from has been released. Checking the element alone would miss that.
        std::vector<const Node*> pending{&element};
        while (!pending.empty()) {
            const Node* node = pending.back();
            pending.pop_back();
            if (m_document->openElements->isOpen(node))
                failWith(STG_E_ACCESSDENIED,
                         QStringLiteral("%1: \"%2\" is open")
                             .arg(QLatin1String(call), QString::fromStdU16String(node->name)));
            for (const auto& child : node->children)
                pending.push_back(child.get());
        }
    }

    Node* createChild(const char16_t* name, quint32 mode, stgm::Call call, bool hasOutput)
    {
        // Checked before the tree is changed, so a call that can't return its result doesn't leave
        // a new element behind.
        if (!hasOutput)
            failWith(STG_E_INVALIDPOINTER, QStringLiteral("no place for the created element"));
        stgm::checkMode(mode, call);
        const std::u16string_view checked = stgm::checkedName(name);
        requireWriteAccess(call == stgm::Call::CreateStream ? "CreateStream" : "CreateStorage");
        const auto existing = findChild(checked);
        auto node = std::make_unique<Node>();
        node->type = call == stgm::Call::CreateStream ? Node::Type::Stream : Node::Type::Storage;
        node->name = std::u16string(checked);
        // Taken before the move, which empties `node`. The node itself stays at the same address,
        // so the pointer remains good.
        Node* created = node.get();
        if (existing == m_node->children.end()) {
            m_node->children.push_back(std::move(node));
        } else {
            if (!(mode & STGM_CREATE))
                failWith(STG_E_FILEALREADYEXISTS,
                         QStringLiteral("an element \"%1\" exists already (STGM_CREATE replaces it)")
                             .arg(text(checked)));
            // Replacing drops the old element with all its contents, whether it was a stream or a
            // storage. The new node takes its place in the list.
            refuseIfOpen(**existing, "STGM_CREATE");
            *existing = std::move(node);
        }
        m_document->changed = true;
        return created;
    }

    Node* openChild(const char16_t* name, quint32 mode, stgm::Call call, bool hasOutput)
    {
        const std::u16string_view checked = stgm::checkedOpen(name, mode, call, hasOutput);
        // A storage open for reading only can't hand out a writable child, so write access never
        // widens on the way down the tree.
        if (stgm::writes(mode))
            requireWriteAccess(call == stgm::Call::OpenStream ? "OpenStream for writing"
                                                              : "OpenStorage for writing");
        const auto found = findChild(checked);
        const Node::Type wanted = call == stgm::Call::OpenStream ? Node::Type::Stream : Node::Type::Storage;
        // An element of the other type counts as not found: OpenStream on a storage's name fails
        // just like a name that doesn't exist.
        if (found == m_node->children.end() || (*found)->type != wanted)
            stgm::failNotFound(call, checked);
        return found->get();
    }

    std::shared_ptr<WritableDocument> m_document;
    Node* m_node;
    quint32 m_mode;
    OpenElements::Claim m_claim;
};

} // namespace

ComPtr<IStorage> makeWritableRoot(std::shared_ptr<WritableDocument> document, quint32 mode)
{
    // The root gets an empty claim, as it is nobody's child: rename, destroy and replace act only
    // on the children of a storage.
    Node* root = &document->root;
    return std::make_shared<WritableStorage>(std::move(document), root, mode, OpenElements::Claim());
}
