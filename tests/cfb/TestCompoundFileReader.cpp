// Reading damaged and odd compound files: each damage gives its exact status and detail, and
// the tolerated oddities read as the intact file does. Files come from the independent fixture
// writer (make_thumbsdb.py), with one field changed at a commented offset.
#include "ByteSource.h"
#include "StreamReads.h"
#include "StructuredStorage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Child streams have to be opened with exclusive sharing, so the same mode serves the file and its
// streams.
constexpr quint32 Mode = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Where damage is found: opening the file, or reading the one stream it is in.
enum class Seen { AtOpen, ByItsStream };

// base.db = `make_thumbsdb.py base.db 2 --big-every 2`: 9216 bytes, 512-byte sectors; the
// directory is sector 1, its entries 0 root (mini stream: sector 3, 1088 bytes), 1 "Catalog"
// (104 bytes, mini), 2 "1" (909 bytes, mini), 3 "2" (5141 bytes from sector 6). initTestCase
// checks these before any test relies on them. The FAT (sector 0) links 3 -> 4 -> 5 (the mini
// stream) and 6 -> ... -> 16 ("2"); the mini FAT (sector 2) links mini sectors 0 -> 1
// ("Catalog") and 2 -> ... -> 16 ("1").
constexpr int FatOffset = 512, MiniFatOffset = 1536; // (sector + 1) * 512
constexpr int DirectoryOffset = 1024;                // (sector 1 + 1) * 512
constexpr int EntrySize = 128;
constexpr int NameLength = 0x40, Type = 0x42, Left = 0x44, Right = 0x48, Child = 0x4C, Start = 0x74,
              Size = 0x78;
int entry(int index, int field)
{
    return DirectoryOffset + index * EntrySize + field;
}

// The put functions overwrite bytes in place and never lengthen the array, so the offset must lie
// inside it. The call to data() detaches a shared array first, which is why editing a copy of
// m_base leaves m_base as it was.
void putU16(QByteArray& bytes, int offset, quint16 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}
void putU32(QByteArray& bytes, int offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}
void putU64(QByteArray& bytes, int offset, quint64 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

// Ends the whole run on failure: a fixture that can't be read makes each later result meaningless.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Stream path -> SHA-256 of every stream, or the first failing status and its detail.
struct Reading
{
    bool opened = false; // the failure, if any, came after the file opened
    HRESULT status = S_OK;
    QString detail;
    // Being sorted by name, two maps compare equal whatever order the streams were listed in;
    // `order` keeps that order for the test that needs it.
    QMap<QString, QByteArray> digests;
    QStringList order; // as EnumElements listed them
};

// Every stream of `root`, opened with `status` (the status of opening it).
Reading readEverything(HRESULT status, const ComPtr<IStorage>& root)
{
    Reading reading;
    reading.status = status;
    if (FAILED(reading.status)) {
        reading.detail = GetStorageErrorDetail();
        return reading;
    }
    reading.opened = true;
    ComPtr<IEnumSTATSTG> enumerator;
    reading.status = root->EnumElements(0, nullptr, 0, &enumerator);
    if (FAILED(reading.status))
        return reading;
    STATSTG stat;
    quint32 fetched = 0;
    while (enumerator->Next(1, &stat, &fetched) == S_OK) {
        const std::u16string child(stat.pwcsName);
        CoTaskMemFree(stat.pwcsName);
        reading.order << QString::fromStdU16String(child);
        ComPtr<IStream> stream;
        reading.status = root->OpenStream(child.c_str(), nullptr, Mode, 0, &stream);
        if (FAILED(reading.status)) {
            reading.detail = GetStorageErrorDetail();
            return reading;
        }
        QByteArray bytes(qsizetype(stat.cbSize) + 1, '\0');
        quint32 got = 0;
        reading.status = stream->Read(bytes.data(), quint32(bytes.size()), &got);
        if (FAILED(reading.status)) {
            reading.detail = GetStorageErrorDetail();
            return reading;
        }
        if (got != stat.cbSize) { // a read delivers the whole stream when asked for more
            reading.status = S_FALSE;
            reading.detail = QStringLiteral("read %1 of %2 bytes").arg(got).arg(stat.cbSize);
            return reading;
        }
        bytes.truncate(got);
        reading.digests.insert(QString::fromStdU16String(child),
                               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
    return reading;
}

Reading readEverything(const QString& path)
{
    ComPtr<IStorage> root;
    const HRESULT status = StgOpenStorage(path.toStdU16String().c_str(), nullptr, Mode, nullptr, 0, &root);
    return readEverything(status, root);
}

Reading readEverything(const std::shared_ptr<const ByteSource>& source)
{
    ComPtr<IStorage> root;
    const HRESULT status = StgOpenStorageOnSource(source, Mode, &root);
    return readEverything(status, root);
}

// `work` run in a child process, so that its peak memory is its own: the child's exit code
// (what `work` returned) and its peak resident size.
struct ChildRun
{
    // -1 stands for a child that could not be started or waited for, or that a signal ended. It
    // can't be mistaken for an exit code, which is 0 to 255.
    int exitCode = -1;
    long peakKiB = 0;
};
// Peak memory is counted per process and never falls again, so measuring in the test process would
// include whatever earlier tests had used.
ChildRun runInChild(const std::function<int()>& work)
{
    // Empties the output buffers before the fork; otherwise both processes would hold the same
    // pending text and print it twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Stays 99 when `work` throws. The exception must not leave this block, or the child would
        // carry on as a second copy of the test run.
        int code = 99;
        try {
            code = work();
        } catch (...) {
        }
        fflush(nullptr);
        // Leaves without running exit handlers or destructors, which belong to the parent. This
        // also skips the flushing of output, hence the call before it.
        _exit(code);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the resource use of this one child, and on Linux its ru_maxrss is in KiB.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return {};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

} // namespace

Q_DECLARE_METATYPE(Seen)

class TestCompoundFileReader : public QObject
{
    Q_OBJECT

private:
    // Runs the fixture script with the output path first and then the given arguments. A script
    // that fails, or needs more than two minutes, ends the run with its error output as the
    // message.
    QString make(const QString& name, const QStringList& arguments)
    {
        const QString path = m_folder.filePath(name);
        QProcess maker;
        maker.start(QStringLiteral(VISTREL_PYTHON3),
                    QStringList{QStringLiteral(VISTREL_SHARED_DIR "/tools/make_thumbsdb.py"), path} +
                        arguments);
        if (!maker.waitForFinished(120000) || maker.exitCode() != 0)
            qFatal("make_thumbsdb.py failed: %s", maker.readAllStandardError().constData());
        return path;
    }
    // An existing file of the same name is replaced, so the rows of a test can reuse one name.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QTemporaryDir m_folder;
    // Set once in initTestCase and only copied after that; the offsets above hold for these bytes.
    QByteArray m_base;

private slots:
    // Qt Test calls this before any data function and skips the tests if it fails. A change in the
    // fixture script's layout is therefore reported here, and not as a row of puzzling messages
    // from edits that hit the wrong bytes.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_base = readFile(make(QStringLiteral("base.db"),
                               {QStringLiteral("2"), QStringLiteral("--big-every"), QStringLiteral("2")}));
        // A 512-byte header and 17 sectors: 512 + 17 * 512 = 9216. The messages expected below
        // count the same 17 sectors.
        QCOMPARE(m_base.size(), 9216);
        // The layout the edits below rely on.
        const auto nameAt = [&](int index) {
            // The stored length is in bytes and includes the closing zero: "Catalog" has 16, and
            // 16 / 2 - 1 gives its 7 characters.
            const int units =
                qFromLittleEndian<quint16>(m_base.constData() + entry(index, NameLength)) / 2 - 1;
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(m_base.constData() + entry(index, 0)),
                                      units);
        };
        QCOMPARE(nameAt(0), QStringLiteral("Root Entry"));
        QCOMPARE(nameAt(1), QStringLiteral("Catalog"));
        QCOMPARE(nameAt(2), QStringLiteral("1"));
        QCOMPARE(nameAt(3), QStringLiteral("2"));
        // Entry 3 is the top of the root's tree of children, so links changed in it affect the way
        // to both others.
        QCOMPARE(qFromLittleEndian<quint32>(m_base.constData() + entry(0, Child)), 3u);
        // 17 mini sectors of 64 bytes: "Catalog" takes 2 for its 104 bytes and "1" takes 15 for
        // its 909.
        QCOMPARE(qFromLittleEndian<quint64>(m_base.constData() + entry(0, Size)), 1088u);
    }

    void refusesDamagedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<HRESULT>("status");
        QTest::addColumn<QString>("words");
        QTest::addColumn<Seen>("seen");
        using Edit = std::function<void(QByteArray&)>;
        const auto row = [&](const char* name, HRESULT status, const char* words, const Edit& edit,
                             Seen seen = Seen::AtOpen) {
            QByteArray bytes = m_base;
            edit(bytes);
            QTest::newRow(name) << bytes << status << QString::fromUtf8(words) << seen;
        };
        const HRESULT corrupt = STG_E_DOCFILECORRUPT;
        // Header fields (offsets in the 512-byte header).
        row("signature changed", STG_E_FILEALREADYEXISTS,
            "not a compound file: the first 8 bytes are 00cf11e0", [](QByteArray& b) { b[0] = 0; });
        row("cut inside the header", STG_E_FILEALREADYEXISTS, "not a compound file: 300 bytes, shorter than",
            [](QByteArray& b) { b.truncate(300); });
        row("byte order mark", corrupt, "header: byte order mark 0xfeff (0xfffe allowed)",
            [](QByteArray& b) { putU16(b, 0x1C, 0xFEFF); });
        row("sector shift 12 in version 3", corrupt,
            "header: sector shift 12 (9 allowed for major version 3)",
            [](QByteArray& b) { putU16(b, 0x1E, 12); });
        row("version 4 with 512-byte sectors", corrupt,
            "header: sector shift 9 (12 allowed for major version 4)",
            [](QByteArray& b) { putU16(b, 0x1A, 4); });
        row("major version 5", corrupt, "header: major version 5 (3 or 4 allowed)",
            [](QByteArray& b) { putU16(b, 0x1A, 5); });
        row("FAT sector count absurd", corrupt,
            "header: FAT sector count 268435456 exceeds the sectors in the file (17)",
            [](QByteArray& b) { putU32(b, 0x2C, 0x10000000); });
        row("DIFAT sector count absurd", corrupt,
            "header: DIFAT sector count 4000000 exceeds the sectors in the file",
            [](QByteArray& b) { putU32(b, 0x48, 4000000); });
        row("mini FAT sector count absurd", corrupt,
            "header: mini FAT sector count 99 exceeds the sectors in the file",
            [](QByteArray& b) { putU32(b, 0x40, 99); });
        // Links that break the format cost the chains that take them: here the directory's,
        // which is read at open.
        row("two FAT entries link to one sector", corrupt, "directory entry 4: name length",
            [](QByteArray& b) { putU32(b, FatOffset + 4 * 1, 7); }); // entry 1 ended the directory
        row("FAT link past the end of the file", corrupt,
            "directory: chain from sector 1 reaches sector 17, past the end of the file (17 sectors)",
            [](QByteArray& b) { putU32(b, FatOffset + 4 * 1, 17); });
        row("directory start leaves the FAT", corrupt,
            "directory: chain from sector 16777200 leaves the FAT at 0xfffff0 (128 entries)",
            [](QByteArray& b) { putU32(b, 0x30, 0x00FFFFF0); });
        row("directory start past the file", corrupt,
            "directory: chain from sector 40 reaches sector 40, past the end of the file (17 sectors)",
            [](QByteArray& b) { putU32(b, 0x30, 40); });
        // Directory entries.
        row("stream size beyond the file", corrupt,
            "directory entry 3: stream size 9000000 exceeds the 8704 bytes of the file's 17 sectors",
            [](QByteArray& b) { putU64(b, entry(3, Size), 9000000); });
        row("mini stream size beyond the file", corrupt,
            "directory entry 0: mini stream size 9000000 exceeds the 8704 bytes of the file's 17 sectors",
            [](QByteArray& b) { putU64(b, entry(0, Size), 9000000); });
        row("child link to itself", corrupt,
            "directory entry 2: link to entry 2, which is already in the tree",
            [](QByteArray& b) { putU32(b, entry(2, Left), 2); });
        row("child link back up to the root", corrupt,
            "directory entry 1: link to entry 0, which is already in the tree",
            [](QByteArray& b) { putU32(b, entry(1, Right), 0); });
        row("link past the directory", corrupt,
            "directory entry 3: link to entry 1000, past the directory (4 entries)",
            [](QByteArray& b) { putU32(b, entry(3, Left), 1000); });
        row("two children named alike", corrupt,
            "directory entry 3: name \"2\" is already used in storage entry 0",
            [](QByteArray& b) { putU16(b, entry(2, 0), u'2'); }); // entry 2 was "1"
        row("entry of type 3 in the tree", corrupt,
            "directory entry 2: type 3 in the tree of storage entry 0",
            [](QByteArray& b) { b[entry(2, Type)] = 3; });
        row("first entry not the root", corrupt, "directory entry 0: type 1, not the root storage (5)",
            [](QByteArray& b) { b[entry(0, Type)] = 1; });
        row("name length odd", corrupt, "directory entry 1: name length 15 bytes",
            [](QByteArray& b) { putU16(b, entry(1, NameLength), 15); });
        row("mini stream chain shorter than its size", corrupt,
            "mini stream (directory entry 0): chain from sector 3 ends after 3 of the 5 sectors its size "
            "needs",
            [](QByteArray& b) { putU64(b, entry(0, Size), 1088 + 1024); });
        // Chains checked when a stream is opened: what only walking them shows costs that stream.
        const Seen byStream = Seen::ByItsStream;

        row(
            "regular stream chain shorter than its size", corrupt,
            "directory entry 3 (\"2\"): chain from sector 6 ends after 11 of the 13 sectors its size needs",
            [](QByteArray& b) { putU64(b, entry(3, Size), 6500); }, byStream);
        row(
            "mini stream chain of a stream shorter than its size", corrupt,
            "directory entry 2 (\"1\"): chain from sector 2 ends after 15 of the 63 sectors its size needs",
            [](QByteArray& b) { putU64(b, entry(2, Size), 4000); }, byStream);
        row(
            "mini sector past the mini stream", corrupt,
            "directory entry 2 (\"1\"): chain from sector 120 reaches sector 120, past the end of the mini "
            "stream (17 sectors)",
            [](QByteArray& b) { putU32(b, entry(2, Start), 120); }, byStream);
        row(
            "stream start past the file", corrupt,
            "directory entry 3 (\"2\"): chain from sector 100 reaches sector 100, past the end of the file "
            "(17 sectors)",
            [](QByteArray& b) { putU32(b, entry(3, Start), 100); }, byStream);
        // Damage made by the fixture writer itself.
        const auto damaged = [&](const char* name, const char* damage, HRESULT status, const char* words,
                                 Seen seen) {
            const QString path =
                make(QString::fromLatin1(name) + QStringLiteral(".db"),
                     {QStringLiteral("6"), QStringLiteral("--big-every"), QStringLiteral("1"),
                      QStringLiteral("--damage"), QString::fromLatin1(damage)});
            QTest::newRow(name) << readFile(path) << status << QString::fromUtf8(words) << seen;
        };
        // A chain that comes back to its start passes every check of the table.
        damaged("fat-loop", "fat-loop=2", corrupt,
                "directory entry 3 (\"2\"): chain from sector 16 loops at sector 16", byStream);
        // A link far out of the file costs the stream whose chain takes it.
        damaged("fat-out-of-range", "fat-out-of-range=2", corrupt,
                "directory entry 3 (\"2\"): chain from sector 16 leaves the FAT at 0x7fffff00", byStream);
        // A file cut short costs the streams whose sectors were cut off; the others still read.
        damaged("truncated to half", "truncate=0.5", corrupt, "past the end of the file", byStream);
    }

    void refusesDamagedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(HRESULT, status);
        QFETCH(QString, words);
        QFETCH(Seen, seen);
        const Reading reading = readEverything(write(QStringLiteral("damaged.db"), bytes));
        QCOMPARE(reading.opened, seen == Seen::ByItsStream);
        QVERIFY2(reading.status == status,
                 qPrintable(QStringLiteral("status 0x%1, detail: %2")
                                .arg(quint32(reading.status), 8, 16, QLatin1Char('0'))
                                .arg(reading.detail)));
        QVERIFY2(reading.detail.contains(words), qPrintable(reading.detail));
    }

    // A header may claim as many FAT sectors as the file has sectors. In a sparse 1 GB file (8 MB
    // on disk) whose DIFAT lists that many, reading them all took 2 GB: the FAT is read only as
    // far as the file's sectors need, and a sector listed twice is refused before anything is
    // read (a sector belongs to one chain, and two parts of the FAT cannot be the same bytes).
    // Listed once each, the FAT sectors are read, and refused for what they hold: the
    // directory's sector, read as a FAT sector, does not carry the FAT sector mark.
    void boundsTheFatByTheFile_data()
    {
        QTest::addColumn<bool>("sameSector");
        QTest::addColumn<QString>("words");
        QTest::newRow("every sector listed once")
            << false
            << QStringLiteral(
                   "FAT sector 1 (sector 1): its FAT entry is the end mark, not the FAT sector mark");
        QTest::newRow("sector 0 listed every time")
            << true << QStringLiteral("header: FAT sector 1 is sector 0, already FAT sector 0");
    }
    void boundsTheFatByTheFile()
    {
        QFETCH(bool, sameSector);
        QFETCH(QString, words);
        constexpr qint64 FileSize = qint64(1) << 30;
        constexpr quint32 Sectors = quint32((FileSize - 512) / 512); // after the 512-byte header
        constexpr quint32 HeaderEntries = 109, PerDifatSector = 127;
        constexpr quint32 DifatSectors = (Sectors - HeaderEntries + PerDifatSector - 1) / PerDifatSector;
        const quint32 firstDifat = quint32(m_base.size() / 512 - 1); // the sectors right after base.db's
        const auto listed = [&](quint32 fatSector) { return sameSector ? 0u : fatSector; };
        QByteArray bytes = m_base;
        putU32(bytes, 0x2C, Sectors); // FAT sector count
        putU32(bytes, 0x44, firstDifat);
        putU32(bytes, 0x48, DifatSectors);
        for (quint32 i = 0; i < HeaderEntries; ++i)
            putU32(bytes, 0x4C + 4 * int(i), listed(i)); // base.db's own FAT is sector 0
        QByteArray difat(qsizetype(DifatSectors) * 512, '\xFF');
        for (quint32 d = 0; d < DifatSectors; ++d) {
            for (quint32 i = 0; i < PerDifatSector; ++i) {
                const quint32 fatSector = HeaderEntries + d * PerDifatSector + i;
                if (fatSector < Sectors)
                    putU32(difat, int(d * 512 + 4 * i), listed(fatSector));
            }
            putU32(difat, int(d * 512 + 508), d + 1 < DifatSectors ? firstDifat + d + 1 : 0xFFFFFFFE);
        }
        bytes += difat;
        const QString path = write(QStringLiteral("sparse.db"), bytes);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(FileSize));
        }

        const ChildRun run = runInChild([&] {
            const Reading reading = readEverything(path);
            return reading.status == STG_E_DOCFILECORRUPT && reading.detail == words ? 0 : 2;
        });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.peakKiB < 300 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(run.peakKiB)));
        const Reading reading = readEverything(path);
        QCOMPARE(reading.status, STG_E_DOCFILECORRUPT);
        QCOMPARE(reading.detail, words);
    }

    // Readers need not trust a tree's order: one whose links are out of order still lists its
    // children in the format's order and finds each by name.
    void readsATreeOutOfOrder()
    {
        // A plain left-to-right walk of this tree gives "Catalog", "2", "1", and a search by
        // comparison would go right for "Catalog" and miss it.
        QByteArray swapped = m_base;
        putU32(swapped, entry(3, Left), 1); // "2" had "1" (entry 2) on its left, "Catalog" on its right
        putU32(swapped, entry(3, Right), 2);
        const QString path = write(QStringLiteral("out-of-order.db"), swapped);
        {
            // The block releases the storage before readEverything opens the same file with
            // exclusive sharing.
            const std::u16string name = path.toStdU16String();
            ComPtr<IStorage> root;
            QCOMPARE(StgOpenStorage(name.c_str(), nullptr, Mode, nullptr, 0, &root), S_OK);
            ComPtr<IEnumSTATSTG> enumerator;
            QCOMPARE(root->EnumElements(0, nullptr, 0, &enumerator), S_OK);
            QStringList names;
            STATSTG stat;
            quint32 fetched = 0;
            while (enumerator->Next(1, &stat, &fetched) == S_OK) {
                names.append(QString::fromUtf16(stat.pwcsName));
                CoTaskMemFree(stat.pwcsName);
            }
            // The format puts shorter names first and compares characters only between names of
            // equal length.
            QCOMPARE(names,
                     QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("Catalog")}));
            ComPtr<IStream> stream;
            // Finds the entry on the wrong side of the tree, and in a different case as well.
            QCOMPARE(root->OpenStream(u"cATALOG", nullptr, Mode, 0, &stream), S_OK);
        }
        const Reading reading = readEverything(path);
        QVERIFY2(reading.status == S_OK, qPrintable(reading.detail));
        QCOMPARE(reading.digests, readEverything(write(QStringLiteral("intact.db"), m_base)).digests);
        QCOMPARE(reading.digests.size(), 3);
    }

    // A storage of many children finds each by name in any case, and no name it does not hold.
    void findsEachOfManyChildrenByName()
    {
        const QString path = make(QStringLiteral("many.db"), {QStringLiteral("300")});
        const std::u16string name = path.toStdU16String();
        ComPtr<IStorage> root;
        QCOMPARE(StgOpenStorage(name.c_str(), nullptr, Mode, nullptr, 0, &root), S_OK);
        // The stream is released on return; the status alone tells whether the name was found.
        const auto open = [&](const QString& streamName) {
            ComPtr<IStream> stream;
            return root->OpenStream(streamName.toStdU16String().c_str(), nullptr, Mode, 0, &stream);
        };
        // Thumbnail n is the stream named by n's digits from the last.
        const auto streamName = [](int number) {
            QString text = QString::number(number);
            std::reverse(text.begin(), text.end());
            return text;
        };
        for (int number = 1; number <= 300; ++number)
            QVERIFY2(open(streamName(number)) == S_OK, qPrintable(streamName(number)));
        QCOMPARE(open(QStringLiteral("cATALOG")), S_OK);
        // None of these is in the file: 301 gives "103", one past the last thumbnail, and
        // "Catalogue" would be found by a comparison that stops at the end of the stored name.
        for (const QString& absent : {streamName(301), QStringLiteral("0"), QStringLiteral("Catalogue")})
            QVERIFY2(open(absent) == STG_E_FILENOTFOUND, qPrintable(absent));
    }

    // The listing's way through a cache: the root's streams as EnumElements lists them, each
    // opened where the directory holds it and read to the same bytes as by its name.
    void opensTheRootsStreamsWhereTheyLie()
    {
        QByteArray swapped = m_base;
        putU32(swapped, entry(3, Left), 1);
        putU32(swapped, entry(3, Right), 2);
        for (const QString& path : {make(QStringLiteral("many-streams.db"), {QStringLiteral("300")}),
                                    write(QStringLiteral("out-of-order-streams.db"), swapped)}) {
            const Reading byName = readEverything(path);
            QVERIFY2(byName.status == S_OK, qPrintable(byName.detail));
            const std::u16string name = path.toStdU16String();
            ComPtr<IStorage> root;
            QCOMPARE(StgOpenStorage(name.c_str(), nullptr, Mode, nullptr, 0, &root), S_OK);
            const std::unique_ptr<CompoundFileStreamReader> reader = CompoundFileStreamReader::of(root.get());
            QVERIFY(reader);
            std::vector<std::pair<QString, quint32>> streams; // each name and entry
            const std::size_t storages =
                reader->rootStreams([&](const CompoundFileStreamReader::Child& child) {
                    streams.emplace_back(QString::fromStdU16String(std::u16string(child.name)), child.entry);
                });
            QCOMPARE(storages, std::size_t(0));
            QMap<QString, QByteArray> digests;
            QStringList order;
            for (const auto& [childName, entry] : streams) {
                QCOMPARE(reader->OpenChild(entry), S_OK);
                QByteArray bytes(qsizetype(reader->Size()), '\0');
                quint32 got = 0;
                QCOMPARE(reader->Read(0, bytes.data(), quint32(bytes.size()), &got), S_OK);
                QCOMPARE(qsizetype(got), bytes.size());
                order << childName;
                digests.insert(childName, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
            }
            QCOMPARE(digests, byName.digests);
            QCOMPARE(order, byName.order);
        }
    }

    // Readers on several threads at once, each from forAnotherThread(), read every stream of
    // one open file to the bytes one reader reads: the tables and the directory are shared and
    // never change, each reader keeps its own read-ahead.
    void readersOnSeveralThreadsReadWhatOneReads()
    {
        const QString path =
            make(QStringLiteral("threads.db"),
                 {QStringLiteral("400"), QStringLiteral("--big-every"), QStringLiteral("3")});
        const Reading byName = readEverything(path);
        QVERIFY2(byName.status == S_OK, qPrintable(byName.detail));
        ComPtr<IStorage> root;
        QCOMPARE(StgOpenStorage(path.toStdU16String().c_str(), nullptr, Mode, nullptr, 0, &root), S_OK);
        const std::unique_ptr<CompoundFileStreamReader> first = CompoundFileStreamReader::of(root.get());
        QVERIFY(first);
        std::vector<std::pair<QString, quint32>> streams;
        first->rootStreams([&](const CompoundFileStreamReader::Child& child) {
            streams.emplace_back(QString::fromStdU16String(std::u16string(child.name)), child.entry);
        });
        constexpr int Threads = 4;
        std::vector<QMap<QString, QByteArray>> digests(Threads);
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t, reader = first->forAnotherThread()] {
                // Each thread starts at another stream, so that they read different bytes at once.
                for (std::size_t i = 0; i < streams.size(); ++i) {
                    const auto& [name, entry] =
                        streams[(i + std::size_t(t) * streams.size() / Threads) % streams.size()];
                    if (reader->OpenChild(entry) != S_OK)
                        return;
                    QByteArray bytes(qsizetype(reader->Size()), '\0');
                    quint32 got = 0;
                    if (reader->Read(0, bytes.data(), quint32(bytes.size()), &got) != S_OK ||
                        got != reader->Size())
                        return;
                    digests[std::size_t(t)].insert(
                        name, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < Threads; ++t)
            QCOMPARE(digests[std::size_t(t)], byName.digests);
    }

    // Five real caches end inside their last sector; a file cut inside its last sector's padding
    // must read exactly as the whole file does.
    void readsAFileCutInsideItsLastSector()
    {
        // Made with the same arguments as base.db, so its digests are the ones the cut copy of
        // m_base must give.
        const Reading whole =
            readEverything(make(QStringLiteral("whole.db"),
                                {QStringLiteral("2"), QStringLiteral("--big-every"), QStringLiteral("2")}));
        QCOMPARE(whole.status, S_OK);
        // Stream "2" (5141 bytes) ends its last sector (16) 491 bytes before the end of the file.
        const Reading cut = readEverything(write(QStringLiteral("cut.db"), m_base.left(m_base.size() - 400)));
        // The cut file keeps 112 bytes of sector 16, and the stream needs the first 21 of them
        // (5141 = 10 * 512 + 21). A reader that insists on whole sectors would refuse it.
        QVERIFY2(cut.status == S_OK, qPrintable(cut.detail));
        QCOMPARE(cut.digests, whole.digests);
        QCOMPARE(cut.digests.size(), 3);
        // A cut into the stream's own bytes is no padding: the last sector is then missing data.
        const Reading tooShort = readEverything(write(QStringLiteral("short.db"), m_base.left(8192)));
        // 8192 bytes are the header and 15 sectors, 0 to 14, while the stream's chain runs from 6
        // to 16.
        QCOMPARE(tooShort.status, STG_E_DOCFILECORRUPT);
        QVERIFY2(tooShort.detail.contains(QStringLiteral("past the end of the file")),
                 qPrintable(tooShort.detail));
    }

    // A compound file inside a larger source (a disk image, a range carved out of one) opens
    // through a region of it and reads as the file on its own; the root is named by the region.
    void readsACompoundFileInsideAnotherSource()
    {
        constexpr quint64 Offset = 4096 + 7; // no sector boundary of either
        const QByteArray image = QByteArray(Offset, '\x5A') + m_base + QByteArray(3000, '\xA5');
        const auto whole = std::make_shared<MemoryByteSource>(image, QStringLiteral("/cases/disk.img"));
        const auto region = std::make_shared<RegionByteSource>(whole, Offset, quint64(m_base.size()));
        const Reading inside = readEverything(region);
        QVERIFY2(inside.status == S_OK, qPrintable(inside.detail));
        const Reading alone = readEverything(write(QStringLiteral("alone.db"), m_base));
        QCOMPARE(inside.digests, alone.digests);
        QCOMPARE(inside.order, alone.order);
        QCOMPARE(inside.digests.size(), 3);

        ComPtr<IStorage> root;
        QCOMPARE(StgOpenStorageOnSource(region, Mode, &root), S_OK);
        STATSTG stat;
        QCOMPARE(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
        QCOMPARE(QString::fromUtf16(stat.pwcsName), QStringLiteral("bytes 4103 to 13318 of /cases/disk.img"));
        CoTaskMemFree(stat.pwcsName);
        ComPtr<IStorage> writable;
        QCOMPARE(StgOpenStorageOnSource(region, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &writable),
                 STG_E_ACCESSDENIED);
        QCOMPARE(GetStorageErrorDetail(),
                 QStringLiteral(
                     "bytes 4103 to 13318 of /cases/disk.img: a compound file in a byte source opens for "
                     "reading only"));
    }

    // A file that shrinks while it is open fails the read that needs the bytes gone, with the
    // status of a device that failed and words that name the file.
    void aReadFailureNamesTheFile()
    {
        const QString path = write(QStringLiteral("shrinking.db"), m_base);
        ComPtr<IStorage> root;
        QCOMPARE(StgOpenStorage(path.toStdU16String().c_str(), nullptr, Mode, nullptr, 0, &root), S_OK);
        QVERIFY(QFile::resize(path, 6000)); // stream "2" lies in sectors 6 to 16, bytes 3584 to 9215
        ComPtr<IStream> stream;
        QCOMPARE(root->OpenStream(u"2", nullptr, Mode, 0, &stream), S_OK);
        QByteArray bytes(5141, '\0');
        quint32 got = 0;
        QCOMPARE(stream->Read(bytes.data(), quint32(bytes.size()), &got), STG_E_READFAULT);
        QCOMPARE(GetStorageErrorDetail(),
                 path + QStringLiteral(": the file ends at offset 6000, before the 2725 bytes asked for"));
    }
};

// These tests need no window system, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestCompoundFileReader)
#include "TestCompoundFileReader.moc"
