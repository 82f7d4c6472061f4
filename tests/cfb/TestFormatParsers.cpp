// The compound-file parsers fed bytes made here, in memory: the header, the allocation tables
// (with the DIFAT that lists the FAT) and the directory. Each refusal starts from bytes the
// parser accepts and changes one field, so the row shows that rule and no other. Whole files
// read through the storage calls are tested in TestCompoundFileReader.
#include "AllocationTable.h"
#include "CompoundFileHeader.h"
#include "Directory.h"
#include "SectorFile.h"

#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <functional>
#include <optional>

namespace {

// These marks sit in the tables where a sector number could be, so a parser has to tell them from
// links. They are the largest 32-bit values, which is why messages further down print Free as
// 0xffffffff or 4294967295 and EndOfChain as 4294967294.
constexpr quint32 Free = 0xFFFFFFFF, EndOfChain = 0xFFFFFFFE, FatMark = 0xFFFFFFFD, DifatMark = 0xFFFFFFFC;
// Same bits as Free, but used for directory links: the entry has no such sibling or child.
constexpr quint32 NoStream = 0xFFFFFFFF;

// The type of value decides how many bytes are written, here two. Nothing checks the offset, so
// offset + 2 must not pass the end of bytes.
void putU16(QByteArray& bytes, qsizetype offset, quint16 value)
{
    // data() detaches a shared array first, so writing into a copy leaves the array it was copied
    // from unchanged.
    qToLittleEndian(value, bytes.data() + offset);
}
void putU32(QByteArray& bytes, qsizetype offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}
void putU64(QByteArray& bytes, qsizetype offset, quint64 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

// The refusal of `call`, or nothing when it accepted its bytes.
std::optional<CompoundFileError> refusal(const std::function<void()>& call)
{
    // Only CompoundFileError counts as a refusal. Any other exception passes through to the caller
    // instead of being taken for one.
    try {
        call();
    } catch (const CompoundFileError& error) {
        return error;
    }
    return std::nullopt;
}

// Sound bytes accepted, the damaged ones refused with exactly `message`.
void checkRefusal(const std::function<void(const QByteArray&)>& parse, const QByteArray& sound,
                  const QByteArray& damaged, CompoundFileError::Fault fault, const QString& message)
{
    // The sound bytes go first: if they were refused too, a refusal of the damaged ones would
    // prove nothing about the changed field. By default a failing check returns from checkRefusal
    // alone, so the calling test goes on.
    const auto soundRefused = refusal([&] { parse(sound); });
    // The text may be built even when the check passes, so the conditional keeps an empty optional
    // from being dereferenced.
    QVERIFY2(!soundRefused, qPrintable(QStringLiteral("sound bytes refused: ") +
                                       (soundRefused ? soundRefused->message() : QString())));
    const auto refused = refusal([&] { parse(damaged); });
    // Has to precede the two comparisons, which dereference refused.
    QVERIFY2(refused, "damaged bytes accepted");
    // The exact text is what ties the refusal to one rule; bytes refused for a different reason
    // fail here.
    QCOMPARE(refused->message(), message);
    QCOMPARE(int(refused->fault()), int(fault));
}

// --- Header (512 bytes) ---

// Version 3, 512-byte sectors, one FAT sector (sector 0), no mini FAT, no DIFAT sectors.
QByteArray soundHeader()
{
    // Fields not set below stay 0, among them the class id and the counts of directory, mini FAT
    // and DIFAT sectors.
    QByteArray header(512, '\0');
    header.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)); // 0x00 signature
    putU16(header, 0x18, 0x3E);                                              // minor version
    putU16(header, 0x1A, 3);                                                 // major version
    putU16(header, 0x1C, 0xFFFE);                                            // byte order mark
    // A shift is the power of two of the size: 1 << 9 is 512 bytes.
    putU16(header, 0x1E, 9);                                                 // sector shift
    // 1 << 6 makes mini sectors of 64 bytes.
    putU16(header, 0x20, 6);                                                 // mini sector shift
    putU32(header, 0x2C, 1);                                                 // FAT sector count
    putU32(header, 0x30, 1);                                                 // first directory sector
    putU32(header, 0x38, 4096);                                              // mini stream cutoff
    putU32(header, 0x3C, EndOfChain);                                        // first mini FAT sector
    putU32(header, 0x44, EndOfChain);                                        // first DIFAT sector
    // Unused slots need Free, because 0 is a real sector number and would list sector 0 again. The
    // last slot, 108, lies at 0x4C + 432 = 0x1FC and ends the 512 bytes.
    for (int slot = 0; slot < 109; ++slot)                                   // 0x4C: DIFAT slots
        putU32(header, 0x4C + 4 * slot, slot == 0 ? 0 : Free);
    return header;
}

// Takes the bytes by value and edits that copy, so one sound array can serve many rows.
QByteArray edited(QByteArray bytes, const std::function<void(QByteArray&)>& edit)
{
    edit(bytes);
    return bytes;
}

// --- Files in memory: the header, then 512-byte sectors ---

QByteArray sectorOf(const QList<quint32>& entries)
{
    // Filling with 0xFF turns each entry not given into 0xFFFFFFFF, which is Free. A sector has
    // room for 128 entries; a longer list would write past its end.
    QByteArray sector(512, '\xFF');
    for (int i = 0; i < entries.size(); ++i)
        putU32(sector, 4 * i, entries[i]);
    return sector;
}

SectorFile sectorFile(const QByteArray& bytes)
{
    return SectorFile(std::make_shared<MemoryByteSource>(bytes, QStringLiteral("test bytes")), 9);
}

// Five sectors: 0 the FAT, 1 the directory, 2-3 a stream, 4 the mini FAT (two mini sectors
// chained 0 -> 1).
QByteArray smallFile()
{
    // The file is 6 * 512 = 3072 bytes, header included, and the refusal messages quote that size.
    // Sectors 1 to 3 are plain zeros, since the tests on this file look at sector numbers and
    // links, not at stream contents.
    QByteArray header = soundHeader();
    putU32(header, 0x3C, 4); // first mini FAT sector
    putU32(header, 0x40, 1); // mini FAT sector count
    return header + sectorOf({FatMark, EndOfChain, 3, EndOfChain, EndOfChain}) + QByteArray(3 * 512, '\0') +
           sectorOf({1, EndOfChain});
}

// 14080 sectors (7 MB), so that the FAT needs FAT sector 109, the first one the header's 109
// DIFAT slots cannot list. The header claims 237 FAT sectors: 0-108 in its slots, 109-235 in DIFAT
// sector 14079, 236 in DIFAT sector 14078. The file's sectors need the first 110 FAT sectors;
// those after them list sectors past the end of the file and are not read. The FAT marks sectors
// 0-236 as its own and 14078-14079 as the DIFAT's; FAT sector 109 (entries 13952-14079) holds
// the chain 14000 -> 14001.
constexpr quint32 BigFileSectors = 110 * 128;
constexpr qsizetype DifatA = 14079, DifatB = 14078;
qsizetype sectorOffset(qsizetype sector)
{
    return (sector + 1) * 512;
}
// Where FAT entry `sector` of bigFile() lies: FAT sector n is sector n.
qsizetype fatEntryOffset(quint32 sector)
{
    return sectorOffset(sector / 128) + 4 * (sector % 128);
}
QByteArray bigFile()
{
    QByteArray bytes(sectorOffset(BigFileSectors), '\0');
    QByteArray header = soundHeader();
    putU32(header, 0x2C, 237);    // FAT sector count
    putU32(header, 0x44, DifatA); // first DIFAT sector
    putU32(header, 0x48, 2);      // DIFAT sector count
    for (int slot = 0; slot < 109; ++slot)
        putU32(header, 0x4C + 4 * slot, quint32(slot));
    bytes.replace(0, 512, header);
    bytes.replace(sectorOffset(0), 110 * 512, QByteArray(110 * 512, '\xFF')); // all free
    for (quint32 fatSector = 0; fatSector < 237; ++fatSector)
        putU32(bytes, fatEntryOffset(fatSector), FatMark);
    putU32(bytes, fatEntryOffset(DifatA), DifatMark);
    putU32(bytes, fatEntryOffset(DifatB), DifatMark);
    putU32(bytes, fatEntryOffset(14000), 14001);
    putU32(bytes, fatEntryOffset(14001), EndOfChain);
    QList<quint32> difat;
    for (quint32 fatSector = 109; fatSector <= 235; ++fatSector)
        difat << fatSector;
    bytes.replace(sectorOffset(DifatA), 512, sectorOf(difat << DifatB));
    QByteArray last = sectorOf({236});
    putU32(last, 508, EndOfChain); // the link after the last DIFAT sector
    bytes.replace(sectorOffset(DifatB), 512, last);
    return bytes;
}

// first(512) requires at least 512 bytes, which smallFile() and bigFile() and their edited copies
// have.
CompoundFileHeader headerOf(const QByteArray& file)
{
    return parseCompoundFileHeader(QByteArrayView(file).first(512));
}

// The lambda keeps the pointer, not the text, so name must outlive it; string literals do. The
// QString is made when the parser asks for it.
ChainOwner owner(const char* name)
{
    return [name] { return QString::fromLatin1(name); };
}

// --- Directory: 128-byte entries ---

struct Entry
{
    // The order of the fields matters, because entries are written as brace lists: {u"B", 2, 2, 3,
    // NoStream, 10} is a stream with left 2, right 3, no child and 10 bytes. Trailing fields left
    // out take their defaults.
    std::u16string name;
    quint8 type = 2; // 0 unused, 1 storage, 2 stream, 5 root
    quint32 left = NoStream, right = NoStream, child = NoStream;
    quint64 size = 0;
};

// The name field ends at 0x40, so a name may have at most 31 units plus its terminator; a longer
// one would run into the fields after it.
QByteArray entryBytes(const Entry& entry)
{
    QByteArray bytes(128, '\0');
    for (std::size_t unit = 0; unit < entry.name.size(); ++unit)
        putU16(bytes, qsizetype(2 * unit), entry.name[unit]); // 0x00 name, zero-terminated
    // The length counts bytes and includes the terminator: "Catalog" has 7 units and gives 16. An
    // unused entry keeps length 0.
    if (entry.type != 0)
        putU16(bytes, 0x40, quint16(2 * entry.name.size() + 2)); // name length with the terminator
    bytes[0x42] = char(entry.type);
    bytes[0x43] = 1; // black
    putU32(bytes, 0x44, entry.left);
    putU32(bytes, 0x48, entry.right);
    putU32(bytes, 0x4C, entry.child);
    // Each entry with a size starts at sector 0, so several share it. The sound directory has to
    // be accepted all the same: these tests do not bring the FAT into it.
    putU32(bytes, 0x74, entry.size == 0 ? EndOfChain : 0); // start sector
    putU64(bytes, 0x78, entry.size);
    return bytes;
}

// Entries lie back to back, so the size of entry 4 is at 4 * 128 + 0x78 = 632.
qsizetype at(int index, qsizetype field)
{
    return 128 * index + field;
}

// A file of 8 sectors of 512 bytes: no stream may exceed 4096 bytes.
constexpr quint32 DirectorySectors = 8, DirectorySectorSize = 512;

//   0 root: "B" (1) with "a" (2) on its left and "Sub" (3) on its right; entry 3 holds
//   "Catalog" (4), exactly as large as the file allows; 5 is unused.
QByteArray soundDirectory()
{
    // An entry's place in this sum is its number, and the links and the rows below refer to it.
    // Inserting or moving an entry shifts those numbers.
    return entryBytes({u"Root Entry", 5, NoStream, NoStream, 1, 128}) +
           entryBytes({u"B", 2, 2, 3, NoStream, 10}) +
           entryBytes({u"a", 2, NoStream, NoStream, NoStream, 20}) +
           entryBytes({u"Sub", 1, NoStream, NoStream, 4}) +
           entryBytes({u"Catalog", 2, NoStream, NoStream, NoStream, 4096}) + entryBytes({u"", 0});
}

// The constructor does the checking, so building a Directory and dropping it is enough to see a
// refusal. The two size arguments set the limit of 8 * 512 = 4096 bytes that the size rows reach
// and exceed.
Directory directoryOf(const QByteArray& bytes, int majorVersion = 3)
{
    return Directory(bytes, majorVersion, DirectorySectors, DirectorySectorSize);
}

// Copies the children into a QList so that they compare directly with the lists the tests write
// out.
QList<quint32> childrenOf(const Directory& directory, quint32 storage)
{
    const std::vector<quint32>& children = directory.children(storage);
    return QList<quint32>(children.begin(), children.end());
}

} // namespace

class TestFormatParsers : public QObject
{
    Q_OBJECT

private slots:
    void readsHeaderFieldsAtTheirOffsets()
    {
        // Each field gets its own value with two different bytes, so a wrong offset or a swapped
        // byte order shows up. The numbers fit no real file, yet must parse: the header parser
        // sees no file size, and loadFat() is what checks counts against it.
        QByteArray bytes = soundHeader();
        bytes[0x08] = 0x11;           // class id, first byte
        putU32(bytes, 0x28, 0x0A0B);  // directory sector count
        putU32(bytes, 0x2C, 0x0C0D);  // FAT sector count
        putU32(bytes, 0x30, 0x0E0F);  // first directory sector
        putU32(bytes, 0x3C, 0x1011);  // first mini FAT sector
        putU32(bytes, 0x40, 0x1213);  // mini FAT sector count
        putU32(bytes, 0x44, 0x1415);  // first DIFAT sector
        putU32(bytes, 0x48, 0x1617);  // DIFAT sector count
        putU32(bytes, 0x4C, 0x1819);  // DIFAT slot 0
        putU32(bytes, 0x1FC, 0x1A1B); // DIFAT slot 108, the header's last 4 bytes
        const CompoundFileHeader header = parseCompoundFileHeader(bytes);
        QCOMPARE(header.clsid[0], 0x11);
        QCOMPARE(header.directorySectorCount, 0x0A0Bu);
        QCOMPARE(header.fatSectorCount, 0x0C0Du);
        QCOMPARE(header.firstDirectorySector, 0x0E0Fu);
        QCOMPARE(header.firstMiniFatSector, 0x1011u);
        QCOMPARE(header.miniFatSectorCount, 0x1213u);
        QCOMPARE(header.firstDifatSector, 0x1415u);
        QCOMPARE(header.difatSectorCount, 0x1617u);
        QCOMPARE(header.difat[0], 0x1819u);
        // Slot 1 was not edited, so it shows that the slots are read four bytes apart and that
        // Free is passed on as it stands.
        QCOMPARE(header.difat[1], Free);
        QCOMPARE(header.difat[108], 0x1A1Bu);
    }

    void acceptsBothVersions_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("shift");
        QTest::newRow("version 3, 512-byte sectors") << soundHeader() << 3 << 9;
        // The padding is 0x55 rather than zero, so the row also shows that bytes after the first
        // 512 do not affect the result.
        QTest::newRow("version 4, 4096-byte sectors, header padded to 4096 bytes")
            << edited(soundHeader() + QByteArray(4096 - 512, '\x55'),
                      [](QByteArray& b) {
                          // Version and sector shift have to change together; either change alone
                          // is a refused row in refusesHeaders_data().
                          putU16(b, 0x1A, 4);
                          putU16(b, 0x1E, 12);
                      })
            << 4 << 12;
        // Old writers wrote other minor versions; readers are told to ignore the field.
        QTest::newRow("minor version 0x3B")
            << edited(soundHeader(), [](QByteArray& b) { putU16(b, 0x18, 0x3B); }) << 3 << 9;
    }
    void acceptsBothVersions()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, major);
        QFETCH(int, shift);
        const CompoundFileHeader header = parseCompoundFileHeader(bytes);
        QCOMPARE(header.majorVersion, major);
        QCOMPARE(header.sectorShift, shift);
    }

    void refusesHeaders_data()
    {
        QTest::addColumn<QByteArray>("sound");
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("message");
        // The fault travels as an int column and is cast back in refusesHeaders(). Each row pairs
        // a fresh sound header with an edited copy of it.
        const auto row = [](const char* name, CompoundFileError::Fault fault, const char* message,
                            const std::function<void(QByteArray&)>& edit) {
            QTest::newRow(name) << soundHeader() << edited(soundHeader(), edit) << int(fault)
                                << QString::fromUtf8(message);
        };
        // Expected when the bytes are too short or the signature differs: the input is something
        // else altogether.
        const auto notCfb = CompoundFileError::Fault::NotCompoundFile;
        // Expected once the signature matches but a later field breaks a rule.
        const auto corrupt = CompoundFileError::Fault::Corrupt;
        row("empty", notCfb, "not a compound file: 0 bytes, shorter than the 512-byte header",
            [](QByteArray& b) { b.clear(); });
        row("one byte short of the header", notCfb,
            "not a compound file: 511 bytes, shorter than the 512-byte header",
            [](QByteArray& b) { b.chop(1); });
        // Changing just the eighth byte shows that the whole signature is compared, not a prefix.
        row("signature's last byte", notCfb,
            "not a compound file: the first 8 bytes are d0cf11e0a1b11ae0, not d0cf11e0a1b11ae1",
            [](QByteArray& b) { b[7] = '\xE0'; });
        // The signature of pre-release writers, which the format no longer allows.
        row("beta signature", notCfb,
            "not a compound file: the first 8 bytes are 0e11fc0dd0cf11e0, not d0cf11e0a1b11ae1",
            [](QByteArray& b) { b.replace(0, 8, QByteArray("\x0E\x11\xFC\x0D\xD0\xCF\x11\xE0", 8)); });
        row("byte order mark swapped", corrupt, "header: byte order mark 0xfeff (0xfffe allowed)",
            [](QByteArray& b) { putU16(b, 0x1C, 0xFEFF); });
        row("major version 2", corrupt, "header: major version 2 (3 or 4 allowed)",
            [](QByteArray& b) { putU16(b, 0x1A, 2); });
        // Only the version is changed, but the message names the shift, because the allowed shift
        // depends on the version.
        row("major version 4 with 512-byte sectors", corrupt,
            "header: sector shift 9 (12 allowed for major version 4)",
            [](QByteArray& b) { putU16(b, 0x1A, 4); });
        row("major version 3 with 4096-byte sectors", corrupt,
            "header: sector shift 12 (9 allowed for major version 3)",
            [](QByteArray& b) { putU16(b, 0x1E, 12); });
        row("sector shift 0", corrupt, "header: sector shift 0 (9 allowed for major version 3)",
            [](QByteArray& b) { putU16(b, 0x1E, 0); });
        row("mini sector shift 7", corrupt, "header: mini sector shift 7 (6 allowed)",
            [](QByteArray& b) { putU16(b, 0x20, 7); });
        row("mini stream cutoff 8192", corrupt, "header: mini stream cutoff 8192 (4096 allowed)",
            [](QByteArray& b) { putU32(b, 0x38, 8192); });
    }
    void refusesHeaders()
    {
        QFETCH(QByteArray, sound);
        QFETCH(QByteArray, damaged);
        QFETCH(int, fault);
        QFETCH(QString, message);
        // The parsed header is dropped, since only the throw matters here.
        checkRefusal([](const QByteArray& bytes) { parseCompoundFileHeader(bytes); }, sound, damaged,
                     CompoundFileError::Fault(fault), message);
    }

    // A chain is walked for the sectors its stream's size needs, or to its end mark; every row
    // walks the table twice, so a walk must keep nothing of the one before it.
    void walksChains_data()
    {
        QTest::addColumn<QList<quint32>>("next");
        QTest::addColumn<quint32>("start");
        QTest::addColumn<qint64>("count"); // -1: to the end mark
        QTest::addColumn<QList<quint32>>("chain");
        QTest::newRow("one sector") << QList<quint32>{EndOfChain} << 0u << qint64(-1) << QList<quint32>{0};
        QTest::newRow("scattered, backwards")
            << QList<quint32>{Free, 3, EndOfChain, 2} << 1u << qint64(-1) << QList<quint32>{1, 3, 2};
        QTest::newRow("empty stream: starts at the end mark")
            << QList<quint32>{EndOfChain} << EndOfChain << qint64(-1) << QList<quint32>{};
        QTest::newRow("prefix as long as the chain")
            << QList<quint32>{1, EndOfChain} << 0u << qint64(2) << QList<quint32>{0, 1};
        // A stream reads only the sectors its size needs; what its chain holds after them is
        // never looked at.
        QTest::newRow("prefix shorter than the chain")
            << QList<quint32>{1, 2, EndOfChain} << 0u << qint64(2) << QList<quint32>{0, 1};
        QTest::newRow("prefix stops before the chain comes back to its start")
            << QList<quint32>{1, 2, 0} << 0u << qint64(3) << QList<quint32>{0, 1, 2};
    }
    void walksChains()
    {
        QFETCH(QList<quint32>, next);
        QFETCH(quint32, start);
        QFETCH(qint64, count);
        QFETCH(QList<quint32>, chain);
        const AllocationTable table(AllocationTable::Kind::Fat, {next.begin(), next.end()},
                                    quint32(next.size()));
        for (int walk = 0; walk < 2; ++walk) {
            const std::vector<quint32> got = count < 0
                                                 ? table.chainFrom(start, owner("stream"))
                                                 : table.chainPrefix(start, quint64(count), owner("stream"));
            QCOMPARE(QList<quint32>(got.begin(), got.end()), chain);
        }
    }

    // Every entry is checked when the table is made. The sound table has 9 entries for 7
    // sectors: 0 -> 1 -> 2, a FAT sector (3), 4 -> 5, a free sector (6); entries 7 and 8 are
    // for sectors past the end. Each row changes one entry.
    // A mark only the FAT may hold, in the mini FAT, refuses the file at open.
    void refusesTables_data()
    {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("FAT sector mark in the mini FAT")
            << FatMark << QStringLiteral("mini FAT entry 3: the FAT sector mark, which only the FAT holds");
        QTest::newRow("DIFAT sector mark in the mini FAT")
            << DifatMark
            << QStringLiteral("mini FAT entry 3: the DIFAT sector mark, which only the FAT holds");
    }
    void refusesTables()
    {
        QFETCH(quint32, value);
        QFETCH(QString, message);
        const QList<quint32> sound{1, 2, EndOfChain, EndOfChain, 5, EndOfChain, Free, Free, Free};
        QList<quint32> damaged = sound;
        damaged[3] = value;
        checkRefusal(
            [&](const QByteArray& which) {
                const QList<quint32>& next = which == "sound" ? sound : damaged;
                AllocationTable(AllocationTable::Kind::MiniFat, {next.begin(), next.end()}, 7);
            },
            "sound", "damaged", CompoundFileError::Fault::Corrupt, message);
    }

    // Links that break the format cost only the chains that take them: a file cut short links
    // past its end, a chain damaged by a crash loops or runs into another's sectors, and every
    // other stream is still whole. The table is kept, known to be damaged; the chain 0 -> 1 -> 2
    // takes the damaged entry, the chain 4 -> 5 does not.
    void damagedLinksCostOnlyTheirChains_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("index");
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("message");      // of the chain from sector 0; empty: it reads whole
        QTest::addColumn<QList<quint32>>("chain"); // what it reads then
        const auto row = [](const char* name, AllocationTable::Kind kind, int index, quint32 value,
                            const char* message, QList<quint32> chain = {0, 1, 2}) {
            QTest::newRow(name) << int(kind) << index << value << QString::fromUtf8(message) << chain;
        };
        const auto fat = AllocationTable::Kind::Fat;
        const auto mini = AllocationTable::Kind::MiniFat;
        row("link to the first sector past the end", fat, 1, 7,
            "stream: chain from sector 0 reaches sector 7, past the end of the file (7 sectors)");
        row("link far past the end", fat, 1, 0x7FFFFF00,
            "stream: chain from sector 0 leaves the FAT at 0x7fffff00 (9 entries)");
        row("the one value that is neither a sector nor a mark", fat, 1, 0xFFFFFFFB,
            "stream: chain from sector 0 leaves the FAT at 0xfffffffb (9 entries)");
        // Each of two cross-linked chains is read as stored.
        row("two entries link to one sector", fat, 0, 5, "", {0, 5});
        row("an entry links to its own sector, which another links to", fat, 2, 2,
            "stream: chain from sector 0 loops at sector 2");
        row("link to a free sector", fat, 2, 6,
            "stream: chain from sector 0 leaves the FAT at 0xffffffff (9 entries)");
        row("link to a FAT sector", fat, 2, 3,
            "stream: chain from sector 0 leaves the FAT at 0xfffffffd (9 entries)");
        row("end mark for a sector past the end", fat, 7, EndOfChain, "");
        row("link for a sector past the end", fat, 8, 0, "");
        row("mini FAT link past the mini stream", mini, 1, 7,
            "stream: chain from sector 0 reaches sector 7, past the end of the mini stream (7 sectors)");
    }
    void damagedLinksCostOnlyTheirChains()
    {
        QFETCH(int, kind);
        QFETCH(int, index);
        QFETCH(quint32, value);
        QFETCH(QString, message);
        QFETCH(QList<quint32>, chain);
        const auto tableKind = AllocationTable::Kind(kind);
        // The mini FAT holds no marks of tables: its sector 3 ends a chain of one instead.
        const quint32 three = tableKind == AllocationTable::Kind::Fat ? FatMark : EndOfChain;
        QList<quint32> next{1, 2, EndOfChain, three, 5, EndOfChain, Free, Free, Free};
        QVERIFY(AllocationTable(tableKind, {next.begin(), next.end()}, 7).isSound());
        next[index] = value;
        const AllocationTable table(tableKind, {next.begin(), next.end()}, 7);
        QVERIFY(!table.isSound());
        const ChainOwner what = [] { return QStringLiteral("stream"); };
        QCOMPARE(table.chainFrom(4, what), (std::vector<quint32>{4, 5}));
        const auto refused = refusal([&] { table.chainFrom(0, what); });
        if (message.isEmpty()) {
            QVERIFY2(!refused, qPrintable(refused ? refused->message() : QString()));
            QCOMPARE(table.chainFrom(0, what), (std::vector<quint32>{chain.begin(), chain.end()}));
            return;
        }
        QVERIFY2(refused, "a chain through a damaged link was read");
        QCOMPARE(refused->message(), message);
        QCOMPARE(int(refused->fault()), int(CompoundFileError::Fault::Corrupt));
    }

    // What the check at open cannot see, a walk finds: where a chain starts (the directory says),
    // whether it comes back to its start, and whether it is as long as its stream's size.
    void refusesChains_data()
    {
        QTest::addColumn<QList<quint32>>("next");
        QTest::addColumn<quint32>("start");
        QTest::addColumn<qint64>("count");  // -1: to the end mark
        QTest::addColumn<quint32>("limit"); // sectors in the file
        QTest::addColumn<QString>("message");
        const QList<quint32> sound{1, 2, EndOfChain};
        QTest::newRow("comes back to its start")
            << QList<quint32>{1, 2, 0} << 0u << qint64(-1) << 3u
            << QStringLiteral("stream: chain from sector 0 loops at sector 0");
        QTest::newRow("comes back to its start within the size")
            << QList<quint32>{1, 0, EndOfChain} << 0u << qint64(3) << 3u
            << QStringLiteral("stream: chain from sector 0 loops at sector 0");
        QTest::newRow("one sector linked to itself")
            << QList<quint32>{0, 2, EndOfChain} << 0u << qint64(-1) << 3u
            << QStringLiteral("stream: chain from sector 0 loops at sector 0");
        QTest::newRow("ends before its size is covered")
            << QList<quint32>{1, EndOfChain, EndOfChain} << 0u << qint64(3) << 3u
            << QStringLiteral("stream: chain from sector 0 ends after 2 of the 3 sectors its size needs");
        // A size that needs more sectors than the table has entries cannot be covered.
        QTest::newRow("size past a shorter table")
            << QList<quint32>{1, EndOfChain} << 0u << qint64(3) << 2u
            << QStringLiteral("stream: chain from sector 0 ends after 2 of the 3 sectors its size needs");
        QTest::newRow("size past an empty table")
            << QList<quint32>{} << EndOfChain << qint64(5) << 5u
            << QStringLiteral(
                   "stream: chain from sector 4294967294 ends after 0 of the 5 sectors its size needs");
        QTest::newRow("starts past the table")
            << sound << 9u << qint64(-1) << 3u
            << QStringLiteral("stream: chain from sector 9 leaves the FAT at 0x9 (3 entries)");
        // A FAT sector has entries for 128 sectors, more than a small file holds.
        QList<quint32> fatSector(128, Free);
        fatSector[0] = EndOfChain;
        QTest::newRow("starts inside the FAT sector, past the file")
            << fatSector << 5u << qint64(-1) << 5u
            << QStringLiteral(
                   "stream: chain from sector 5 reaches sector 5, past the end of the file (5 sectors)");
        QTest::newRow("starts at a free sector")
            << QList<quint32>{1, EndOfChain, Free} << 2u << qint64(2) << 3u
            << QStringLiteral("stream: chain from sector 2 leaves the FAT at 0xffffffff (3 entries)");
        QTest::newRow("starts at a FAT sector")
            << QList<quint32>{FatMark, 2, EndOfChain} << 0u << qint64(2) << 3u
            << QStringLiteral("stream: chain from sector 0 leaves the FAT at 0xfffffffd (3 entries)");
    }
    void refusesChains()
    {
        QFETCH(QList<quint32>, next);
        QFETCH(quint32, start);
        QFETCH(qint64, count);
        QFETCH(quint32, limit);
        QFETCH(QString, message);
        const AllocationTable table(AllocationTable::Kind::Fat, {next.begin(), next.end()}, limit);
        const auto refused = refusal([&] {
            if (count < 0)
                table.chainFrom(start, owner("stream"));
            else
                table.chainPrefix(start, quint64(count), owner("stream"));
        });
        QVERIFY2(refused, "a broken chain was walked");
        QCOMPARE(refused->message(), message);
        QCOMPARE(int(refused->fault()), int(CompoundFileError::Fault::Corrupt));
    }

    // A chain through every sector of a large table, in scattered order: walked whole, and
    // found looping or ending early exactly where it does.
    void walksAChainThroughTheWholeTable()
    {
        constexpr quint32 TableSize = 20000;
        // Sector 7919 * i modulo the table's size: every sector once, as 7919 is prime.
        std::vector<quint32> chain;
        for (quint32 i = 0; i < TableSize; ++i)
            chain.push_back(quint32((7919ULL * (i + 1)) % TableSize));
        std::vector<quint32> next(TableSize, Free);
        for (std::size_t i = 0; i + 1 < chain.size(); ++i)
            next[chain[i]] = chain[i + 1];
        next[chain.back()] = EndOfChain;
        const AllocationTable table(AllocationTable::Kind::Fat, next, TableSize);
        QCOMPARE(table.chainFrom(chain[0], owner("stream")), chain);
        QCOMPARE(table.chainPrefix(chain[0], TableSize, owner("stream")), chain);
        QCOMPARE(table.chainPrefix(chain[0], 40, owner("stream")),
                 std::vector<quint32>(chain.begin(), chain.begin() + 40));
        const auto early = refusal([&] { table.chainPrefix(chain[0], TableSize + 1, owner("stream")); });
        QVERIFY(early);
        QCOMPARE(early->message(),
                 QStringLiteral(
                     "stream: chain from sector %1 ends after 20000 of the 20001 sectors its size needs")
                     .arg(chain[0]));

        std::vector<quint32> looped = next;
        looped[chain.back()] = chain[0];
        const AllocationTable loopedTable(AllocationTable::Kind::Fat, looped, TableSize);
        const auto loop = refusal([&] { loopedTable.chainFrom(chain[0], owner("stream")); });
        QVERIFY(loop);
        QCOMPARE(loop->message(),
                 QStringLiteral("stream: chain from sector %1 loops at sector %1").arg(chain[0]));
        QCOMPARE(loopedTable.chainPrefix(chain[0], TableSize, owner("stream")), chain);
        // A chain entered in its middle comes back to the sector it was entered at only after
        // passing the start of the loop: still a loop, found at the sector walked from.
        const auto fromMiddle = refusal([&] { loopedTable.chainFrom(chain[5000], owner("stream")); });
        QVERIFY(fromMiddle);
        QCOMPARE(fromMiddle->message(),
                 QStringLiteral("stream: chain from sector %1 loops at sector %1").arg(chain[5000]));
    }

    // The DIFAT lists the FAT's sectors: 109 in the header, the rest in DIFAT sectors, each
    // holding 127 and the link to the next.
    void loadsTheFatThroughTheDifat()
    {
        const QByteArray small = smallFile();
        const SectorFile smallSectors = sectorFile(small);
        QCOMPARE(smallSectors.sectorCount(), 5u);
        const AllocationTable fat = loadFat(headerOf(small), smallSectors);
        QCOMPARE(fat.entryCount(), 128u);
        QCOMPARE(fat.chainFrom(2, owner("stream")), (std::vector<quint32>{2, 3}));

        const QByteArray big = bigFile();
        const SectorFile bigSectors = sectorFile(big);
        const AllocationTable bigFat = loadFat(headerOf(big), bigSectors);
        QCOMPARE(bigFat.entryCount(), 110u * 128); // the FAT sectors past the file's are not read
        QCOMPARE(bigFat.chainFrom(14000, owner("stream")), (std::vector<quint32>{14000, 14001}));
        // Other writers end the DIFAT chain with the free mark instead of the end mark.
        const QByteArray freeAfterDifat =
            edited(big, [](QByteArray& b) { putU32(b, sectorOffset(DifatB) + 508, Free); });
        QCOMPARE(loadFat(headerOf(freeAfterDifat), sectorFile(freeAfterDifat)).entryCount(), 110u * 128);
    }

    void refusesFatsAndDifats_data()
    {
        QTest::addColumn<QByteArray>("sound");
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QString>("message");
        const auto row = [](const char* name, const QByteArray& sound, const char* message,
                            const std::function<void(QByteArray&)>& edit) {
            QTest::newRow(name) << sound << edited(sound, edit) << QString::fromUtf8(message);
        };
        const QByteArray small = smallFile(); // 5 sectors, 3072 bytes; the FAT is sector 0
        row("FAT sector count past the file", small,
            "header: FAT sector count 6 exceeds the sectors in the file (5)",
            [](QByteArray& b) { putU32(b, 0x2C, 6); });
        row("DIFAT sector count past the file", small,
            "header: DIFAT sector count 6 exceeds the sectors in the file (5)",
            [](QByteArray& b) { putU32(b, 0x48, 6); });
        row("DIFAT sector the FAT sectors do not need", small,
            "header: 1 FAT sectors need 0 DIFAT sectors, not 1", [](QByteArray& b) { putU32(b, 0x48, 1); });
        row("header DIFAT slot past the count", small,
            "header: DIFAT slot 1 lists sector 4, past the 1 FAT sectors (free slots allowed)",
            [](QByteArray& b) { putU32(b, 0x50, 4); });
        row("first DIFAT sector without DIFAT sectors", small,
            "header: first DIFAT sector 3 without DIFAT sectors (the end mark allowed)",
            [](QByteArray& b) { putU32(b, 0x44, 3); });
        row("DIFAT slot past the file", small,
            "FAT sector 0: sector 5 is past the end of the file (5 sectors, 3072 bytes)",
            [](QByteArray& b) { putU32(b, 0x4C, 5); });
        row("DIFAT slot free where a FAT sector is counted", small,
            "FAT sector 1: sector 4294967295 is past the end of the file (5 sectors, 3072 bytes)",
            [](QByteArray& b) { putU32(b, 0x2C, 2); });
        row("one sector listed as two FAT sectors", small,
            "header: FAT sector 1 is sector 0, already FAT sector 0", [](QByteArray& b) {
                putU32(b, 0x2C, 2);
                putU32(b, 0x50, 0); // DIFAT slot 1
            });
        // The FAT's entries, in sector 0 from offset 512.
        row("FAT sector not marked as one", small,
            "FAT sector 0 (sector 0): its FAT entry is the end mark, not the FAT sector mark",
            [](QByteArray& b) { putU32(b, 512 + 4 * 0, EndOfChain); });
        row("FAT sector mark on a sector that is none", small,
            "FAT entry 4: the FAT sector mark, but sector 4 is no FAT sector",
            [](QByteArray& b) { putU32(b, 512 + 4 * 4, FatMark); }); // entry 4, the mini FAT's end
        const QByteArray big = bigFile();                            // 14080 sectors, 7209472 bytes
        row("fewer DIFAT sectors than the FAT sectors need", big,
            "header: 237 FAT sectors need 2 DIFAT sectors, not 1", [](QByteArray& b) { putU32(b, 0x48, 1); });
        row("first DIFAT sector past the file", big,
            "DIFAT sector 0 of 2: sector 14080 is past the end of the file (14080 sectors, 7209472 bytes)",
            [](QByteArray& b) { putU32(b, 0x44, 14080); });
        row("DIFAT chain loops", big, "DIFAT sector 1 of 2: the DIFAT chain loops at sector 14079",
            [](QByteArray& b) { putU32(b, sectorOffset(DifatA) + 508, DifatA); });
        row("DIFAT chain ends before its count", big,
            "DIFAT sector 1 of 2: sector 4294967294 is past the end of the file (14080 sectors, 7209472 "
            "bytes)",
            [](QByteArray& b) { putU32(b, sectorOffset(DifatA) + 508, EndOfChain); });
        row("DIFAT chain goes on after its last sector", big,
            "DIFAT sector 1 of 2: a link to sector 3 after the last DIFAT sector (the end mark allowed)",
            [](QByteArray& b) { putU32(b, sectorOffset(DifatB) + 508, 3); });
        row("DIFAT slot past the count", big,
            "DIFAT sector 1 of 2: slot 1 lists sector 7, past the 237 FAT sectors (free slots allowed)",
            [](QByteArray& b) { putU32(b, sectorOffset(DifatB) + 4, 7); });
        row("FAT sector in a DIFAT sector already listed in the header", big,
            "header: FAT sector 236 is sector 5, already FAT sector 5",
            [](QByteArray& b) { putU32(b, sectorOffset(DifatB), 5); });
        // FAT sector 200 is listed, but not read: its own entry, in FAT sector 1, is.
        row("FAT sector past those read, not marked as one", big,
            "FAT sector 200 (sector 200): its FAT entry is the free mark, not the FAT sector mark",
            [](QByteArray& b) { putU32(b, fatEntryOffset(200), Free); });
        row("DIFAT sector not marked as one", big,
            "DIFAT sector 0 of 2 (sector 14079): its FAT entry is the free mark, not the DIFAT sector mark",
            [](QByteArray& b) { putU32(b, fatEntryOffset(DifatA), Free); });
    }
    void refusesFatsAndDifats()
    {
        QFETCH(QByteArray, sound);
        QFETCH(QByteArray, damaged);
        QFETCH(QString, message);
        checkRefusal([](const QByteArray& file) { loadFat(headerOf(file), sectorFile(file)); }, sound,
                     damaged, CompoundFileError::Fault::Corrupt, message);
    }

    // The mini FAT is a chain of regular sectors, as long as the header counts; its links are
    // bounded by the mini stream (the root entry's size), not by the table.
    void loadsTheMiniFat()
    {
        const QByteArray file = smallFile();
        const SectorFile sectors = sectorFile(file);
        const CompoundFileHeader header = headerOf(file);
        const AllocationTable fat = loadFat(header, sectors);
        QCOMPARE(loadMiniFat(header, sectors, fat, 2).chainFrom(0, owner("stream")),
                 (std::vector<quint32>{0, 1}));
        // No mini FAT: every mini chain leaves it.
        CompoundFileHeader none = header;
        none.miniFatSectorCount = 0;
        none.firstMiniFatSector = EndOfChain;
        const auto noMiniFat =
            refusal([&] { loadMiniFat(none, sectors, fat, 2).chainFrom(0, owner("stream")); });
        QVERIFY(noMiniFat);
        QCOMPARE(noMiniFat->message(),
                 QStringLiteral("stream: chain from sector 0 leaves the mini FAT at 0x0 (0 entries)"));
    }

    void refusesMiniFats_data()
    {
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("count");
        QTest::addColumn<quint32>("miniSectors"); // in the mini stream
        QTest::addColumn<QString>("message");
        // The sound mini FAT: sector 4, one sector, for a mini stream of two mini sectors.
        QTest::newRow("count past the file")
            << 4u << 6u << 2u
            << QStringLiteral("header: mini FAT sector count 6 exceeds the sectors in the file (5)");
        QTest::newRow("count past the chain")
            << 4u << 2u << 2u
            << QStringLiteral("header: mini FAT sector count 2, but its chain from sector 4 holds 1");
        QTest::newRow("a chain where the count says none")
            << 4u << 0u << 2u
            << QStringLiteral("header: mini FAT sector count 0, but its chain from sector 4 holds 1");
        // The mini FAT's own chain is checked like any other.
        QTest::newRow("chain past the file")
            << 5u << 1u << 2u
            << QStringLiteral(
                   "mini FAT: chain from sector 5 reaches sector 5, past the end of the file (5 sectors)");
    }
    void refusesMiniFats()
    {
        QFETCH(quint32, first);
        QFETCH(quint32, count);
        QFETCH(quint32, miniSectors);
        QFETCH(QString, message);
        const QByteArray file = smallFile();
        const SectorFile sectors = sectorFile(file);
        const AllocationTable fat = loadFat(headerOf(file), sectors);
        CompoundFileHeader header = headerOf(file);
        header.firstMiniFatSector = first;
        header.miniFatSectorCount = count;
        const auto refused = refusal([&] { loadMiniFat(header, sectors, fat, miniSectors); });
        QVERIFY2(refused, "a damaged mini FAT was accepted");
        QCOMPARE(refused->message(), message);
    }

    void listsChildrenInNameOrder_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("linked in order") << soundDirectory();
        // Readers need not check the tree's order or balance; the children still list in order.
        QTest::newRow("linked out of order") << edited(soundDirectory(), [](QByteArray& b) {
            putU32(b, at(0, 0x4C), 2); // root's child: "a"
            putU32(b, at(2, 0x44), 3); // "a" left: "Sub"
            putU32(b, at(2, 0x48), 1); // "a" right: "B"
            // "B" linked to entries 2 and 3 in the sound tree. Both are now reached through "a",
            // so the old links must go, or the entries would be in the tree twice and be refused.
            putU32(b, at(1, 0x44), NoStream);
            putU32(b, at(1, 0x48), NoStream);
        });
        // libgsf links every child as the right sibling of the one before.
        QTest::newRow("one right chain") << edited(soundDirectory(), [](QByteArray& b) {
            putU32(b, at(0, 0x4C), 2); // "a"
            putU32(b, at(2, 0x48), 1); // then "B"
            // The sound tree has "a" on the left of "B". With "a" now leading to "B", that link
            // would close a loop.
            putU32(b, at(1, 0x44), NoStream);
            putU32(b, at(1, 0x48), 3); // then "Sub"
        });
    }
    void listsChildrenInNameOrder()
    {
        QFETCH(QByteArray, bytes);
        const Directory directory = directoryOf(bytes);
        // Shorter names first; names of one length by their upper-cased units ("a" before "B").
        QCOMPARE(childrenOf(directory, 0), (QList<quint32>{2, 1, 3}));
        // Entry 3 has a tree of its own, and its child does not show up among the root's.
        QCOMPARE(childrenOf(directory, 3), QList<quint32>{4});
        // Lookup ignores case and returns the entry's number, not its position among the children.
        QCOMPARE(directory.find(0, u"sub"), std::optional<quint32>(3));
        QCOMPARE(directory.find(0, u"A"), std::optional<quint32>(2));
        QCOMPARE(directory.find(3, u"CATALOG"), std::optional<quint32>(4));
        QCOMPARE(directory.find(0, u"Catalog"), std::nullopt); // a grandchild, not a child
        // A trailing space makes a different name; nothing is trimmed.
        QCOMPARE(directory.find(0, u"Sub "), std::nullopt);
    }

    // Names alike but for a unit, of digits and of none, each given back unit for unit, found
    // by its own name only, and listed in the format's order.
    void keepsEveryNameAsWritten()
    {
        const std::vector<std::u16string> names{u"1",  u"01",         u"10",         u"0",
                                                u"00", u"5927694924", u"6927694924", u"1x",
                                                u"x1", u"\u0661",     u"0000000001", u"12345678901"};
        QByteArray bytes = entryBytes({u"Root Entry", 5, NoStream, NoStream, 1, 0});
        for (std::size_t i = 0; i < names.size(); ++i) // one right chain, as libgsf links them
            bytes += entryBytes(
                {names[i], 2, NoStream, i + 1 < names.size() ? quint32(i + 2) : NoStream, NoStream, 0});
        const Directory directory = directoryOf(bytes);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto index = quint32(i + 1);
            QCOMPARE(QString::fromStdU16String(std::u16string(directory.nameOf(index))),
                     QString::fromStdU16String(names[i]));
            QCOMPARE(directory.entry(index).name, names[i]);
            QCOMPARE(directory.find(0, names[i]), std::optional<quint32>(index));
        }
        QCOMPARE(directory.find(0, u"001"), std::nullopt);
        // Listed in the format's name order, numbers among the other names.
        QList<quint32> inOrder;
        for (std::size_t i = 0; i < names.size(); ++i)
            inOrder << quint32(i + 1);
        std::sort(inOrder.begin(), inOrder.end(),
                  [&](quint32 a, quint32 b) { return compareEntryNames(names[a - 1], names[b - 1]) < 0; });
        QCOMPARE(childrenOf(directory, 0), inOrder);
    }

    // One name in two storages names two entries: each storage finds its own.
    void findsANameInItsOwnStorage()
    {
        //   0 root: "1" (1) with storage "S" (2) on its right, which holds "2" (3); "2" (4) is the
        //   root's own.
        const QByteArray bytes = entryBytes({u"Root Entry", 5, NoStream, NoStream, 1, 0}) +
                                 entryBytes({u"1", 2, NoStream, 2, NoStream}) +
                                 entryBytes({u"S", 1, NoStream, 4, 3}) +
                                 entryBytes({u"2", 2, NoStream, NoStream, NoStream}) +
                                 entryBytes({u"2", 2, NoStream, NoStream, NoStream});
        const Directory directory = directoryOf(bytes);
        QCOMPARE(directory.find(0, u"2"), std::optional<quint32>(4));
        QCOMPARE(directory.find(2, u"2"), std::optional<quint32>(3));
        QCOMPARE(directory.find(2, u"1"), std::nullopt);
    }

    void readsEntryFields_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint64>("size");
        QTest::newRow("sound") << soundDirectory() << 3 << 4 << QStringLiteral("Catalog") << quint64(4096);
        // The length field, not the first zero unit, ends the name.
        QTest::newRow("name as long as its length field says")
            << edited(soundDirectory(), [](QByteArray& b) { putU16(b, at(4, 0x40), 8); }) << 3 << 4
            << QStringLiteral("Cat") << quint64(4096);
        // 64 bytes are 31 units and a terminator, the longest name allowed. All 32 units are X, so
        // the last is dropped because of its place, not because it is zero.
        QTest::newRow("name of 31 units, its terminator's place not zero")
            << edited(soundDirectory(),
                      [](QByteArray& b) {
                          for (int unit = 0; unit < 32; ++unit)
                              putU16(b, at(4, 2 * unit), u'X');
                          putU16(b, at(4, 0x40), 64);
                      })
            << 3 << 4 << QString(31, u'X') << quint64(4096);
        // Version 3 sizes are 32 bits; old writers left garbage in the upper half.
        QTest::newRow("version 3 ignores the size's upper half")
            << edited(soundDirectory(), [](QByteArray& b) { putU64(b, at(4, 0x78), 0xDEADBEEF00000010); })
            << 3 << 4 << QStringLiteral("Catalog") << quint64(16);
        // In a used entry each of these would be refused: 99 is odd and above 64, entry 1000 does
        // not exist, and the size exceeds the file. Here the name must come out empty and the size
        // 0.
        QTest::newRow("unused entry's fields ignored") << edited(soundDirectory(), [](QByteArray& b) {
            putU16(b, at(5, 0x40), 99);
            putU32(b, at(5, 0x44), 1000);
            putU64(b, at(5, 0x78), ~quint64(0));
        }) << 3 << 5 << QString() << quint64(0);
    }
    void readsEntryFields()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, major);
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(quint64, size);
        const Directory directory = directoryOf(bytes, major);
        QCOMPARE(QString::fromStdU16String(directory.entry(quint32(index)).name), name);
        QCOMPARE(directory.entry(quint32(index)).sizeInBytes, size);
    }

    void refusesDirectories_data()
    {
        QTest::addColumn<QByteArray>("sound");
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<int>("major");
        QTest::addColumn<QString>("message");
        // Rows use version 3 unless they say otherwise. The sound directory is parsed with the
        // row's version too, so it has to be valid in version 4 as well.
        const auto row = [](const char* name, const char* message,
                            const std::function<void(QByteArray&)>& edit, int major = 3) {
            QTest::newRow(name) << soundDirectory() << edited(soundDirectory(), edit) << major
                                << QString::fromUtf8(message);
        };
        // With no entry 0 to read, the report is the same as for an unused first entry: type 0.
        row("no entries", "directory entry 0: type 0, not the root storage (5)",
            [](QByteArray& b) { b.clear(); });
        row("first entry a storage", "directory entry 0: type 1, not the root storage (5)",
            [](QByteArray& b) { b[at(0, 0x42)] = 1; });
        // The root entry's size is that of the mini stream, and 4097 is one byte more than 8
        // sectors of 512 hold.
        row("mini stream larger than the file",
            "directory entry 0: mini stream size 4097 exceeds the 4096 bytes of the file's 8 sectors",
            [](QByteArray& b) { putU64(b, at(0, 0x78), 4097); });
        row("name length odd", "directory entry 1: name length 5 bytes (an even number up to 64 allowed)",
            [](QByteArray& b) { putU16(b, at(1, 0x40), 5); });
        row("name length past the 64-byte field",
            "directory entry 4: name length 66 bytes (an even number up to 64 allowed)",
            [](QByteArray& b) { putU16(b, at(4, 0x40), 66); });
        // Two bytes are the terminator alone, an even length within the limit, so the name needs
        // its own check for being empty.
        row("name only a terminator", "directory entry 2: empty name",
            [](QByteArray& b) { putU16(b, at(2, 0x40), 2); });
        // Length 0 is fine in the unused entry 5, but entry 2 is a stream and must have a name.
        row("name length 0", "directory entry 2: empty name",
            [](QByteArray& b) { putU16(b, at(2, 0x40), 0); });
        row("unused entry in the tree",
            "directory entry 5: type 0 in the tree of storage entry 0 (1 storage or 2 stream allowed)",
            [](QByteArray& b) { putU32(b, at(2, 0x44), 5); });
        // Two edits are needed: entry 5 becomes a root entry and then the right sibling of
        // "Catalog". Type 5 is accepted at entry 0 but not inside a tree.
        row("second root in a storage's tree",
            "directory entry 5: type 5 in the tree of storage entry 3 (1 storage or 2 stream allowed)",
            [](QByteArray& b) {
                b.replace(at(5, 0), 128, entryBytes({u"Root Entry", 5}));
                putU32(b, at(4, 0x48), 5);
            });
        // Six entries are numbered 0 to 5, so 6 is the first link past them.
        row("link past the directory", "directory entry 2: link to entry 6, past the directory (6 entries)",
            [](QByteArray& b) { putU32(b, at(2, 0x48), 6); });
        // "B" has "a" on its left, so a link from "a" back to "B" would make a walk of the tree go
        // round without end.
        row("sibling links back to its parent",
            "directory entry 2: link to entry 1, which is already in the tree",
            [](QByteArray& b) { putU32(b, at(2, 0x48), 1); });
        row("storage's children loop back to the storage",
            "directory entry 4: link to entry 3, which is already in the tree",
            [](QByteArray& b) { putU32(b, at(4, 0x44), 3); });
        // "a" now links to "Catalog", which "Sub" holds too. The message blames entry 3, so the
        // root's whole tree is walked before the children of "Sub".
        row("one entry in two storages", "directory entry 3: link to entry 4, which is already in the tree",
            [](QByteArray& b) { putU32(b, at(2, 0x44), 4); });
        // The edit replaces one unit and leaves the length alone, turning "B" into "A". It clashes
        // with "a" in entry 2 because names are compared without regard to case.
        row("names alike but for case", "directory entry 1: name \"A\" is already used in storage entry 0",
            [](QByteArray& b) { putU16(b, at(1, 0), u'A'); });
        row("stream one byte larger than the file",
            "directory entry 4: stream size 4097 exceeds the 4096 bytes of the file's 8 sectors",
            [](QByteArray& b) { putU64(b, at(4, 0x78), 4097); });
        // Version 4 uses all 64 bits of the size. In version 3 the same bytes are accepted and
        // read as 16, the lower half.
        row(
            "version 4 size with its upper half set",
            "directory entry 4: stream size 16045690981097406480 exceeds the 4096 bytes of the file's 8 "
            "sectors",
            [](QByteArray& b) { putU64(b, at(4, 0x78), 0xDEADBEEF00000010); }, 4);
    }
    void refusesDirectories()
    {
        QFETCH(QByteArray, sound);
        QFETCH(QByteArray, damaged);
        QFETCH(int, major);
        QFETCH(QString, message);
        checkRefusal([&](const QByteArray& bytes) { directoryOf(bytes, major); }, sound, damaged,
                     CompoundFileError::Fault::Corrupt, message);
    }
};

// Supplies main() with a QCoreApplication, so the tests run without a display. The .moc file
// included after it is needed because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_GUILESS_MAIN(TestFormatParsers)
#include "TestFormatParsers.moc"
