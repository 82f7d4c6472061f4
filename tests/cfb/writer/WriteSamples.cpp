// Writes a set of compound files through our writer, and a manifest.json that says what each
// should hold (paths, sizes, SHA-256 of the bytes, class ids, state bits, times), for
// check_read_back.py to compare against what olefile and gsf read back.
//
// Usage: cfb_write_samples <output folder>
#include "CompoundFileWriter.h"

#include "CompoundFileError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

// Bytes that differ from stream to stream and from sector to sector, so a stream read from the
// wrong place, or with a sector out of order, shows in its hash.
QByteArray patternBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

CompoundFileNode& addStream(CompoundFileNode& parent, const std::u16string& name, qsizetype size)
{
    static quint32 seed = 0;
    auto node = std::make_unique<CompoundFileNode>();
    node->type = CompoundFileNode::Type::Stream;
    node->name = name;
    node->data = patternBytes(size, ++seed);
    parent.children.push_back(std::move(node));
    return *parent.children.back();
}

CompoundFileNode& addStorage(CompoundFileNode& parent, const std::u16string& name, quint8 classByte)
{
    auto node = std::make_unique<CompoundFileNode>();
    node->type = CompoundFileNode::Type::Storage;
    node->name = name;
    for (std::size_t i = 0; i < node->clsid.size(); ++i)
        node->clsid[i] = quint8(classByte + i);
    node->stateBits = 0x100u + classByte;
    node->creationTime = 0x01D0000000000000ull + classByte; // somewhere in 2015
    node->modificationTime = 0x01D9000000000000ull + classByte;
    parent.children.push_back(std::move(node));
    return *parent.children.back();
}

std::u16string u16(const QString& text)
{
    return text.toStdU16String();
}

QString hex(const ClassId& clsid)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(clsid.data()), qsizetype(clsid.size())).toHex());
}

void describe(const CompoundFileNode& node, const QString& path, QJsonArray& out)
{
    QJsonObject entry{{QStringLiteral("path"), path}};
    if (node.type == CompoundFileNode::Type::Stream) {
        entry[QStringLiteral("type")] = QStringLiteral("stream");
        entry[QStringLiteral("size")] = double(node.data.size());
        entry[QStringLiteral("sha256")] =
            QString::fromLatin1(QCryptographicHash::hash(node.data, QCryptographicHash::Sha256).toHex());
    } else {
        entry[QStringLiteral("type")] = QStringLiteral("storage");
        entry[QStringLiteral("clsid")] = hex(node.clsid);
        entry[QStringLiteral("stateBits")] = double(node.stateBits);
        // As text: FILETIME ticks do not fit a double exactly.
        entry[QStringLiteral("creationTime")] = QString::number(node.creationTime);
        entry[QStringLiteral("modificationTime")] = QString::number(node.modificationTime);
    }
    if (!path.isEmpty())
        out.append(entry);
    for (const auto& child : node.children) {
        const QString name = QString::fromStdU16String(child->name);
        describe(*child, path.isEmpty() ? name : path + u'/' + name, out);
    }
}

CompoundFileNode makeRoot()
{
    CompoundFileNode root;
    root.type = CompoundFileNode::Type::Storage;
    root.clsid = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                  0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xFF};
    root.stateBits = 0x5A5A;
    root.creationTime = 0x01DA000000000001ull; // must not reach the file: the root's creation time is 0
    root.modificationTime = 0x01DA000000000002ull;
    return root;
}

// Streams on both sides of the mini stream cutoff, nested storages, an empty storage, the
// longest name the format holds, names outside ASCII and names that only sort right upper-cased.
CompoundFileNode nestedRecipe()
{
    CompoundFileNode root = makeRoot();
    for (qsizetype size : {0, 1, 63, 64, 65, 4095, 4096, 4097, 4608, 8192, 20000})
        addStream(root, u16(QStringLiteral("Stream %1").arg(size)), size);
    CompoundFileNode& pictures = addStorage(root, u"Pictures", 0x11);
    addStream(pictures, u"Catalog", 5000);
    addStream(pictures, u"catalog index", 300);
    CompoundFileNode& deeper = addStorage(pictures, u"Deeper", 0x22);
    addStream(deeper, u16(QStringLiteral("Gr\u00FC\u00DFe \u00E9t\u00E9 \u4E2D")), 1000);
    addStream(deeper, u"a31-unit-name-ends-here-1234567", 4096 * 3);
    addStorage(deeper, u"Third level", 0x33);
    addStorage(root, u"Empty storage", 0x44);
    // Equal lengths that sort differently upper-cased ('B' < 'Z' < '^' < '_') than lower-cased.
    for (const char16_t* name : {u"Item_a", u"ItemBa", u"Item^a", u"Itemza"})
        addStream(root, name, 10);
    return root;
}

// 300 children in one storage: a directory tree many levels deep, names of several lengths in
// mixed case, sizes on both sides of the cutoff.
CompoundFileNode siblingsRecipe()
{
    CompoundFileNode root = makeRoot();
    CompoundFileNode& many = addStorage(root, u"Many", 0x55);
    for (int i = 1; i <= 300; ++i) {
        const QString name = (i % 3 == 0 ? QStringLiteral("thumb %1") : QStringLiteral("Thumb %1")).arg(i);
        addStream(many, u16(name), (i * 137) % 6000);
    }
    addStream(root, u"Catalog", 777);
    return root;
}

// One stream of `sectors` 512-byte sectors and nothing else (one directory sector, no mini
// stream), to land the FAT and DIFAT exactly on or just past a boundary.
CompoundFileNode oneStreamRecipe(qsizetype sectors)
{
    CompoundFileNode root = makeRoot();
    addStream(root, u"Payload", sectors * 512);
    return root;
}

void writeSample(const QDir& folder, const QString& fileName, const CompoundFileNode& root,
                 SectorSize sectorSize, QJsonArray& manifest)
{
    QFile file(folder.filePath(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    writeCompoundFile(root, sectorSize, file);
    file.close();

    QJsonArray entries;
    describe(root, QString(), entries);
    QJsonObject rootEntry{{QStringLiteral("clsid"), hex(root.clsid)},
                          {QStringLiteral("stateBits"), double(root.stateBits)},
                          {QStringLiteral("modificationTime"), QString::number(root.modificationTime)}};
    manifest.append(
        QJsonObject{{QStringLiteral("file"), fileName},
                    {QStringLiteral("sectorSize"), sectorSize == SectorSize::Bytes512 ? 512 : 4096},
                    {QStringLiteral("root"), rootEntry},
                    {QStringLiteral("entries"), entries}});
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: cfb_write_samples <output folder>\n");
        return 2;
    }
    QDir folder(app.arguments().at(1));
    try {
        if (!folder.mkpath(QStringLiteral(".")))
            throw AppError(QStringLiteral("cannot create %1").arg(folder.path()));
        QJsonArray manifest;
        writeSample(folder, QStringLiteral("nested-v3.cfb"), nestedRecipe(), SectorSize::Bytes512, manifest);
        writeSample(folder, QStringLiteral("nested-v4.cfb"), nestedRecipe(), SectorSize::Bytes4096, manifest);
        writeSample(folder, QStringLiteral("siblings-v3.cfb"), siblingsRecipe(), SectorSize::Bytes512,
                    manifest);
        writeSample(folder, QStringLiteral("siblings-v4.cfb"), siblingsRecipe(), SectorSize::Bytes4096,
                    manifest);
        writeSample(folder, QStringLiteral("empty-root-v3.cfb"), makeRoot(), SectorSize::Bytes512, manifest);
        // With 512-byte sectors a FAT sector maps 128 sectors and a DIFAT sector lists 127 FAT
        // sectors; the header lists 109. The stream sizes below put the FAT (plus DIFAT) exactly
        // full, then one sector over.
        const std::pair<const char*, qsizetype> boundaries[] = {
            {"fat-one-sector-full-v3.cfb", 126},     // 127 other sectors + 1 FAT = 128
            {"fat-two-sectors-v3.cfb", 127},         // 128 other sectors need a second FAT sector
            {"fat-109-sectors-full-v3.cfb", 13842},  // 13843 + 109 FAT = 109 * 128
            {"difat-one-sector-v3.cfb", 13843},      // 110 FAT sectors: the DIFAT begins
            {"difat-one-sector-full-v3.cfb", 29970}, // 29971 + 236 FAT + 1 DIFAT = 236 * 128
            {"difat-two-sectors-v3.cfb", 29971},     // 237 FAT sectors: a second DIFAT sector
        };
        for (const auto& [name, sectors] : boundaries)
            writeSample(folder, QString::fromLatin1(name), oneStreamRecipe(sectors), SectorSize::Bytes512,
                        manifest);

        QFile manifestFile(folder.filePath(QStringLiteral("manifest.json")));
        if (!manifestFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            manifestFile.write(QJsonDocument(QJsonObject{{QStringLiteral("files"), manifest}}).toJson()) < 0)
            throw AppError(QStringLiteral("%1: %2").arg(manifestFile.fileName(), manifestFile.errorString()));
    } catch (const AppError& e) {
        std::fprintf(stderr, "cfb_write_samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
