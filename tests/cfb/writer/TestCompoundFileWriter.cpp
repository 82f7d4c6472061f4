// The compound-file writer's refusals: names the format cannot hold, and devices that will not
// take the bytes. What it does write is checked against olefile and gsf by check_read_back.py.
#include "CompoundFileError.h"
#include "CompoundFileWriter.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

namespace {

// Takes `capacity` bytes, then refuses every write.
class RefusingDevice : public QIODevice
{
public:
    explicit RefusingDevice(qint64 capacity)
        : m_capacity(capacity)
    {
        // The device opens itself, so a test can hand it straight to writeCompoundFile without
        // failing the writer's check that the device is open for writing.
        open(QIODevice::WriteOnly);
    }

protected:
    // QIODevice declares readData pure virtual, so an override is needed even for a device that is
    // opened for writing alone.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override
    {
        // Only a write that finds no room left is an error; one that merely overruns the room is
        // cut short first. With a capacity of 700, a write of 3072 bytes takes 700, and the next
        // one, for the other 2372, gets -1 and the error text.
        if (m_capacity == 0) {
            setErrorString(QStringLiteral("the test device is full"));
            return -1;
        }
        // Taking the smaller of the two keeps the capacity from going below zero, which the test
        // for 0 above relies on.
        const qint64 taken = qMin(size, m_capacity);
        m_capacity -= taken;
        return taken;
    }

private:
    qint64 m_capacity;
};

std::unique_ptr<CompoundFileNode> node(CompoundFileNode::Type type, const QString& name, QByteArray data = {})
{
    auto result = std::make_unique<CompoundFileNode>();
    result->type = type;
    result->name = name.toStdU16String();
    result->data = std::move(data);
    return result;
}

// A root holding a stream, a large stream and a storage "Inner" that holds one stream per name.
CompoundFileNode treeWithNames(const QStringList& innerNames)
{
    CompoundFileNode root;
    root.type = CompoundFileNode::Type::Storage;
    root.children.push_back(node(CompoundFileNode::Type::Stream, QStringLiteral("Small"), "abc"));
    root.children.push_back(
        node(CompoundFileNode::Type::Stream, QStringLiteral("Large"), QByteArray(9000, 'x')));
    // "Inner" has to be the last child added to the root, because the loop below reaches it
    // through children.back().
    root.children.push_back(node(CompoundFileNode::Type::Storage, QStringLiteral("Inner")));
    for (const QString& name : innerNames)
        root.children.back()->children.push_back(node(CompoundFileNode::Type::Stream, name, "data"));
    return root;
}

} // namespace

class TestCompoundFileWriter : public QObject
{
    Q_OBJECT
private slots:
    void rejectsNamesTheFormatCannotHold_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QStringList{QString()} << "storage \"Inner\": an element has an empty name";
        // One unit more than the limit of 31, so a limit that is off by one lets this name
        // through.
        QTest::newRow("32 units") << QStringList{QString(32, u'n')} << "has 32 UTF-16 units, at most 31 fit";
        QTest::newRow("slash") << QStringList{QStringLiteral("a/b")} << "name \"a/b\" holds U+002f";
        QTest::newRow("backslash") << QStringList{QStringLiteral("a\\b")} << "name \"a\\b\" holds U+005c";
        QTest::newRow("colon") << QStringList{QStringLiteral("a:b")} << "holds U+003a";
        QTest::newRow("exclamation mark") << QStringList{QStringLiteral("!")} << "holds U+0021";
        QTest::newRow("zero unit") << QStringList{QStringLiteral("a") + QChar(0) + QStringLiteral("b")}
                                   << "holds U+0000";
        QTest::newRow("same name twice") << QStringList{QStringLiteral("Catalog"), QStringLiteral("Catalog")}
                                         << "names \"Catalog\" and \"Catalog\" are the same";
        // The clash is between the second and third names, with an unrelated one before them, so
        // comparing against the first sibling alone would miss it.
        QTest::newRow("names differing in case")
            << QStringList{QStringLiteral("x"), QStringLiteral("Catalog"), QStringLiteral("CATALOG")}
            << "are the same to a compound file";
        // Folding just the ASCII letters would leave these two names different: the check has to
        // upper-case accented letters as well.
        QTest::newRow("non-ASCII names differing in case")
            << QStringList{QStringLiteral("\u00E9t\u00E9"), QStringLiteral("\u00C9T\u00C9")}
            << "are the same";
    }
    void rejectsNamesTheFormatCannotHold()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        const CompoundFileNode root = treeWithNames(names);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        try {
            writeCompoundFile(root, SectorSize::Bytes512, out);
            // QFAIL records the failure and returns from the test, so a writer that accepts the
            // name does not reach the size check below.
            QFAIL("a name the format cannot hold was written");
        } catch (const CompoundFileError& e) {
            QCOMPARE(e.fault(), CompoundFileError::Fault::InvalidName);
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
        QCOMPARE(out.size(), 0); // names are checked before the first byte goes out
    }

    void reportsDevicesThatRefuseBytes_data()
    {
        QTest::addColumn<qint64>("capacity");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing taken") << qint64(0) << "writing 3072 bytes at byte 0";
        // The device takes 700 of the first 3072 bytes, and the message must count from where it
        // stopped: 3072 - 700 = 2372 bytes at byte 700.
        QTest::newRow("cut inside the tables") << qint64(700) << "writing 2372 bytes at byte 700";
        QTest::newRow("large stream refused") << qint64(3072) << "writing 9000 bytes at byte 3072";
        // The large stream ends at 3072 + 9000 = 12072; 216 more bytes bring the file to 12288,
        // which is 24 sectors of 512.
        QTest::newRow("its padding refused") << qint64(12072) << "writing 216 bytes at byte 12072";
    }
    void reportsDevicesThatRefuseBytes()
    {
        QFETCH(qint64, capacity);
        QFETCH(QString, expected);
        // Header, 1 FAT, 2 directory, 1 mini FAT and 1 mini stream sectors: 3072 bytes in one
        // block; then the 9000 bytes of "Large" and 216 of padding to the end of its sector.
        const CompoundFileNode root = treeWithNames({QStringLiteral("One")});
        RefusingDevice out(capacity);
        try {
            writeCompoundFile(root, SectorSize::Bytes512, out);
            QFAIL("a refused write went unnoticed");
        } catch (const CompoundFileError& e) {
            QCOMPARE(e.fault(), CompoundFileError::Fault::WriteFault);
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("the test device is full")),
                     qPrintable(e.message()));
        }
    }

    void reportsAFullDisk()
    {
        // On Linux this device opens normally and fails writes with "no space left", so the error
        // arises in the write and not in open().
        QFile out(QStringLiteral("/dev/full"));
        if (!out.open(QIODevice::WriteOnly))
            QSKIP("no /dev/full here");
        try {
            // QFile buffers what it is given, so the failure may come up only when the buffer is
            // flushed; the writer must report it all the same.
            writeCompoundFile(treeWithNames({}), SectorSize::Bytes4096, out);
            QFAIL("writing to a full disk went unnoticed");
        } catch (const CompoundFileError& e) {
            QCOMPARE(e.fault(), CompoundFileError::Fault::MediumFull);
            QVERIFY2(e.message().contains(QStringLiteral("of the compound file failed")),
                     qPrintable(e.message()));
        }
    }

    void refusesADeviceNotOpenForWriting()
    {
        QBuffer out;
        // The buffer is open, but in the wrong mode, so a check of isOpen() alone would not be
        // enough to refuse it.
        out.open(QIODevice::ReadOnly);
        try {
            writeCompoundFile(treeWithNames({}), SectorSize::Bytes512, out);
            QFAIL("a read-only device was written");
        } catch (const CompoundFileError& e) {
            QCOMPARE(e.fault(), CompoundFileError::Fault::WriteFault);
            QVERIFY2(e.message().contains(QStringLiteral("not open for writing")), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestCompoundFileWriter)
#include "TestCompoundFileWriter.moc"
