// Byte sources: a range of another source reads that source's bytes and says which they are,
// and a source that cannot give the bytes asked for says so, naming itself.
#include "ByteSource.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Values repeat only every 251 bytes, because 7 and 251 share no factor. 4096 is not a multiple of
// 251, so a read that forgets a 4096-byte offset returns different bytes and the comparison fails.
QByteArray numbered(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 % 251);
    return bytes;
}

// readAt returns no status here: a failure arrives as a ByteSourceError, which passes through to
// the calling test.
QByteArray readOf(const ByteSource& source, quint64 offset, quint64 count)
{
    QByteArray bytes(qsizetype(count), '\0');
    source.readAt(offset, bytes.data(), count);
    return bytes;
}

} // namespace

class TestByteSource : public QObject
{
    Q_OBJECT

private slots:
    void regionReadsItsPartOfTheWhole()
    {
        const QByteArray bytes = numbered(10000);
        const auto whole = std::make_shared<MemoryByteSource>(bytes, QStringLiteral("/x/y.img"));
        const RegionByteSource region(whole, 4096, 4096);
        QCOMPARE(region.sizeInBytes(), 4096u);
        // The last byte named is inclusive: 4096 + 4096 - 1 = 8191.
        QCOMPARE(region.name(), QStringLiteral("bytes 4096 to 8191 of /x/y.img"));
        QCOMPARE(readOf(region, 0, 16), bytes.mid(4096, 16));
        // Ends exactly at the region's end (4000 + 96 = 4096), so the last byte must still be
        // readable.
        QCOMPARE(readOf(region, 4000, 96), bytes.mid(8096, 96));
        // A region of a region: offsets add up, and the name says which bytes of which.
        const RegionByteSource inner(std::make_shared<RegionByteSource>(whole, 4096, 4096), 100, 50);
        QCOMPARE(inner.name(), QStringLiteral("bytes 100 to 149 of bytes 4096 to 8191 of /x/y.img"));
        QCOMPARE(readOf(inner, 0, 50), bytes.mid(4196, 50));
        // An empty range may start right at the end of its source. It has no last byte, hence the
        // separate wording.
        QCOMPARE(RegionByteSource(whole, 10000, 0).name(),
                 QStringLiteral("no bytes at offset 10000 of /x/y.img"));
    }

    void regionRefusesARangeOutsideTheWhole_data()
    {
        QTest::addColumn<quint64>("offset");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QString>("message");
        QTest::newRow("one byte past the end")
            << quint64(5000) << quint64(5001)
            << QStringLiteral("/x/y.img: 5001 bytes from offset 5000 run past its end (10000 bytes)");
        // Even an empty range is refused once its offset is beyond the end; offset 10000 with size
        // 0 is still accepted.
        QTest::newRow("starts past the end")
            << quint64(10001) << quint64(0)
            << QStringLiteral("/x/y.img: 0 bytes from offset 10001 run past its end (10000 bytes)");
        // offset + size wraps to 4095.
        QTest::newRow("size that wraps")
            << quint64(4096) << ~quint64(0)
            << QStringLiteral("/x/y.img: 18446744073709551615 bytes from offset 4096 run past its end (10000 "
                              "bytes)");
    }
    void regionRefusesARangeOutsideTheWhole()
    {
        QFETCH(quint64, offset);
        QFETCH(quint64, size);
        QFETCH(QString, message);
        const auto whole = std::make_shared<MemoryByteSource>(numbered(10000), QStringLiteral("/x/y.img"));
        try {
            // The constructor itself must throw; no read is needed to find the bad range.
            RegionByteSource(whole, offset, size);
            QFAIL("a range outside its source was accepted");
        } catch (const ByteSourceError& e) {
            QCOMPARE(e.message(), message);
        }
    }

    // A file that shrank since it was opened: the read that needs the bytes gone fails, and
    // says which file and where; one before them still reads.
    void fileReadFailureNamesTheFile()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("shrinking.db"));
        // The inner block closes the file, which flushes its buffered bytes before the descriptor
        // below is opened.
        const QByteArray bytes = numbered(8192);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(descriptor >= 0);
        // The source is told 8192 bytes and keeps that figure when the file shrinks below. The
        // descriptor is handed over as Owned, so the test does not close it.
        const FileByteSource source(descriptor, 8192, path, FileByteSource::Descriptor::Owned);
        QCOMPARE(source.name(), path);
        QVERIFY(QFile::resize(path, 6000));
        // Ends at 5000 + 1000 = 6000, the last byte left in the file.
        QCOMPARE(readOf(source, 5000, 1000), bytes.mid(5000, 1000));
        try {
            // Bytes 5000 to 6999 lie within the 8192 declared, but only the first 1000 still
            // exist. The message counts the 1000 missing, not the 2000 requested.
            readOf(source, 5000, 2000);
            QFAIL("a read past the end of the shrunk file succeeded");
        } catch (const ByteSourceError& e) {
            QCOMPARE(e.message(),
                     path +
                         QStringLiteral(": the file ends at offset 6000, before the 1000 bytes asked for"));
        }
    }
};

QTEST_GUILESS_MAIN(TestByteSource)
#include "TestByteSource.moc"
