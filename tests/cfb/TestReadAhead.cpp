// Read-ahead windows: every byte read through them matches the file, walks in file order cost a
// few large reads, and readers that jump about read no more than they asked for.
#include "ReadAheadWindows.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

struct Read
{
    quint64 offset;
    quint64 count;
};

// Counts what reaches the file, and can be told to fail one read.
class CountingSource : public ByteSource
{
public:
    explicit CountingSource(const QByteArray& bytes)
        : m_bytes(bytes, QStringLiteral("counted bytes"))
    {
    }
    quint64 sizeInBytes() const override { return m_bytes.sizeInBytes(); }
    QString name() const override { return m_bytes.name(); }
    void readAt(quint64 offset, char* destination, quint64 count) const override
    {
        if (failNextRead || (offset < badTo && offset + count > badFrom)) {
            failNextRead = false;
            throw ByteSourceError(QStringLiteral("read fault"));
        }
        ++reads;
        bytesRead += count;
        m_bytes.readAt(offset, destination, count);
    }

    mutable int reads = 0;
    mutable quint64 bytesRead = 0;
    mutable bool failNextRead = false;
    quint64 badFrom = 0, badTo = 0; // every read that touches these bytes fails

private:
    MemoryByteSource m_bytes;
};

QByteArray patternOf(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// Streams of `streamSize` bytes one after the other from `start`, each read as a cache reads a
// thumbnail: three 4-byte words, then the rest; the next starts on the next 64-byte boundary.
std::vector<Read> streamsInOrder(quint64 start, quint64 streamSize, int streamCount)
{
    std::vector<Read> reads;
    for (int i = 0; i < streamCount; ++i) {
        const quint64 offset = start + quint64(i) * ((streamSize + 63) / 64 * 64);
        reads.push_back({offset, 4});
        reads.push_back({offset + 4, 4});
        reads.push_back({offset + 8, 4});
        reads.push_back({offset + 12, streamSize - 12});
    }
    return reads;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Read>)

class TestReadAhead : public QObject
{
    Q_OBJECT

private slots:
    void readsMatchTheFile_data()
    {
        constexpr qsizetype FileSize = 4 * 1024 * 1024;
        QTest::addColumn<std::vector<Read>>("reads");
        QTest::addColumn<int>("maxFileReads");
        QTest::addColumn<double>("maxBytesPerByteAsked");

        // 1850 streams of 2200 bytes: 7400 reads over 4.1 MB; 256 KiB windows need about 20.
        QTest::newRow("streams in file order") << streamsInOrder(0, 2200, 1850) << 30 << 1.1;

        // Small streams at the start of the file and big ones after them, read alternately, as
        // a cache's mini stream and regular streams are: one window follows each walk.
        std::vector<Read> interleaved;
        const std::vector<Read> small = streamsInOrder(0, 2200, 800);
        const std::vector<Read> big = streamsInOrder(2 * 1024 * 1024, 5000, 400);
        for (std::size_t i = 0; i < small.size(); ++i) {
            interleaved.push_back(small[i]);
            if (i % 2 == 0)
                interleaved.push_back(big[i / 2]);
        }
        QTest::newRow("two walks interleaved") << interleaved << 40 << 1.2;

        // Jumping about: no read-ahead, so no more than what was asked is read.
        std::vector<Read> scattered;
        QRandomGenerator random(11);
        for (int i = 0; i < 2000; ++i)
            scattered.push_back(
                {random.bounded(quint64(FileSize - 3000)), 1 + random.bounded(quint64(3000))});
        QTest::newRow("reads in no order") << scattered << 2000 << 1.2;

        // Walking up to the very end: the last window stops at the end of the file.
        std::vector<Read> toTheEnd = streamsInOrder(FileSize - 100 * 1024, 1024, 100);
        toTheEnd.push_back({FileSize - 1, 1});
        QTest::newRow("streams up to the end of the file") << toTheEnd << 10 << 2.0;

        // A read larger than a window goes straight to the file and leaves the windows alone.
        QTest::newRow("large reads") << std::vector<Read>{{100, 4}, {104, 4}, {0, 1024 * 1024}, {108, 4}} << 3
                                     << 2.0;
    }

    void readsMatchTheFile()
    {
        QFETCH(std::vector<Read>, reads);
        QFETCH(int, maxFileReads);
        QFETCH(double, maxBytesPerByteAsked);
        const QByteArray file = patternOf(4 * 1024 * 1024);
        auto counting = std::make_shared<CountingSource>(file);
        const CountingSource& source = *counting;
        ReadAheadWindows readAhead(std::move(counting));

        quint64 bytesAsked = 0;
        QByteArray got;
        for (const Read& read : reads) {
            got.resize(qsizetype(read.count));
            readAhead.readAt(read.offset, got.data(), read.count);
            if (got != file.mid(qsizetype(read.offset), qsizetype(read.count)))
                QFAIL(qPrintable(QStringLiteral("%1 bytes at offset %2 differ from the file")
                                     .arg(read.count)
                                     .arg(read.offset)));
            bytesAsked += read.count;
        }
        QVERIFY2(source.reads <= maxFileReads, qPrintable(QString::number(source.reads)));
        QVERIFY2(
            double(source.bytesRead) <= maxBytesPerByteAsked * double(bytesAsked),
            qPrintable(QStringLiteral("%1 bytes read for %2 asked").arg(source.bytesRead).arg(bytesAsked)));
    }

    // A window whose read failed must not hand out what it held before, nor half a read.
    void aFailedReadLeavesNoStaleWindow()
    {
        const QByteArray file = patternOf(1024 * 1024);
        auto counting = std::make_shared<CountingSource>(file);
        CountingSource& source = *counting;
        ReadAheadWindows readAhead(std::move(counting), {64 * 1024, 1});
        char word[4];
        readAhead.readAt(0, word, 4);
        readAhead.readAt(4, word, 4); // continues the walk: the window now holds 16 KiB from 4

        source.failNextRead = true;
        QVERIFY_THROWS_EXCEPTION(ByteSourceError, readAhead.readAt(500 * 1024, word, 4));
        const int readsBefore = source.reads;
        readAhead.readAt(8, word, 4); // held before the failure, gone with it
        QCOMPARE(source.reads, readsBefore + 1);
        QCOMPARE(QByteArray(word, 4), file.mid(8, 4));
    }

    // A bad stretch of a failing disk fails the reads that need its bytes, not those whose
    // read-ahead would have reached it.
    void aFaultPastWhatIsAskedForFailsNoRead()
    {
        const QByteArray file = patternOf(1024 * 1024);
        auto counting = std::make_shared<CountingSource>(file);
        CountingSource& source = *counting;
        source.badFrom = 300 * 1024;
        source.badTo = source.badFrom + 512;
        ReadAheadWindows readAhead(std::move(counting));
        const std::vector<Read> reads = streamsInOrder(0, 2000, 160); // up to about 310 KiB
        std::size_t done = 0;
        for (const Read& read : reads) {
            QByteArray got(qsizetype(read.count), '\0');
            if (read.offset + read.count > source.badFrom && read.offset < source.badTo) {
                QVERIFY_THROWS_EXCEPTION(ByteSourceError,
                                         readAhead.readAt(read.offset, got.data(), read.count));
                continue;
            }
            readAhead.readAt(read.offset, got.data(), read.count);
            QCOMPARE(got, file.mid(qsizetype(read.offset), qsizetype(read.count)));
            ++done;
        }
        QVERIFY(done > 0 && done < reads.size()); // reads on both sides of the bad stretch, and in it
    }
};

QTEST_GUILESS_MAIN(TestReadAhead)
#include "TestReadAhead.moc"
