// The byte-stream base class: exact reads, short reads and the read error.
#include "Classes.h"
#include "StringList.h"

#include <QTest>

namespace {
// A stream that hands out at most `chunk` bytes per read, as a compound-file stream may.
class TrickleStream : public TMemoryStream
{
public:
    // `chunk` must be above 0: with 0 a read would deliver nothing and look like the end of the
    // stream.
    TrickleStream(QByteArray bytes, qint32 chunk)
        : TMemoryStream(std::move(bytes))
        , m_chunk(chunk)
    {
    }
    // Caps the request and leaves the copying and the position to the base class. A request
    // smaller than the cap passes unchanged.
    qint32 Read(void* buffer, qint32 count) override
    {
        return TMemoryStream::Read(buffer, qMin(count, m_chunk));
    }

private:
    qint32 m_chunk;
};
} // namespace

class TestStreams : public QObject
{
    Q_OBJECT
private slots:
    // With at most 3 bytes per read, 10 bytes arrive as 3, 3, 3 and 1. ReadBuffer must go on until
    // the count is met and put each part behind the last.
    void readBufferGathersShortReads()
    {
        TrickleStream stream(QByteArrayLiteral("0123456789"), 3);
        char out[10] = {};
        stream.ReadBuffer(out, 10);
        QCOMPARE(QByteArray(out, 10), QByteArrayLiteral("0123456789"));
        QCOMPARE(stream.GetPosition(), 10);
    }

    // Asks for 4 bytes of 3: a short result must raise the error and not pass unnoticed.
    void readBufferPastTheEndRaises()
    {
        TMemoryStream stream(QByteArrayLiteral("abc"));
        char out[4] = {};
        try {
            stream.ReadBuffer(out, 4);
            QFAIL("a read past the end was accepted");
        } catch (const EReadError& e) {
            QCOMPARE(e.message(), QStringLiteral("Stream read error"));
        }
    }

    // A size found by seeking to the end must put the position back; otherwise it would be 6 here.
    void sizeKeepsPosition()
    {
        TMemoryStream stream(QByteArrayLiteral("abcdef"));
        stream.SetPosition(2);
        QCOMPARE(stream.GetSize(), 6);
        QCOMPARE(stream.GetPosition(), 2);
    }

    // Names equal but for case stay two items: the search gives the lower index, while the second
    // object is still reached by its own index.
    void stringListFindsFirstIgnoringCase()
    {
        TStringList list;
        list.AddObject(QStringLiteral("img_0001.jpg"), 1);
        list.AddObject(QStringLiteral("IMG_0001.JPG"), 2);
        QCOMPARE(list.IndexOf(QStringLiteral("Img_0001.Jpg")), 0);
        QCOMPARE(list.Objects(1), quintptr(2));
        QCOMPARE(list.IndexOf(QStringLiteral("other.jpg")), -1);
    }
};

QTEST_GUILESS_MAIN(TestStreams)
#include "TestStreams.moc"
