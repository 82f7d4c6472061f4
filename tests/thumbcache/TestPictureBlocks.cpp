// Pictures packed into shared blocks behave as QByteArrays of their own: right bytes, a '\0'
// after them, writes that touch no other picture, and life after the blocks' owner is gone.
// The sanitizer build checks that every block is freed exactly once.
#include "PictureBlocks.h"

#include <QTest>
#include <memory>
#include <vector>

namespace {

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed) & 0xFF);
    return bytes;
}

QByteArray place(PictureBlocks& blocks, const QByteArray& bytes)
{
    char* room = blocks.reserve(bytes.size());
    std::copy(bytes.begin(), bytes.end(), room);
    return blocks.take(0, bytes.size());
}

} // namespace

class TestPictureBlocks : public QObject
{
    Q_OBJECT
private slots:
    void picturesOutliveTheirBlocksOwner()
    {
        // Enough small pictures to fill three blocks, with large ones between them.
        std::vector<QByteArray> expected;
        std::vector<QByteArray> pictures;
        {
            auto blocks = std::make_unique<PictureBlocks>();
            for (int i = 0; pictures.size() < 3 * PictureBlocks::BlockSize / 5000; ++i) {
                const qsizetype size =
                    i % 500 == 7 ? PictureBlocks::LargestShared + 1 : 1000 + (i * 37) % 8000;
                expected.push_back(pattern(size, i));
                pictures.push_back(place(*blocks, expected.back()));
            }
        }
        for (size_t i = 0; i < pictures.size(); ++i) {
            QCOMPARE(pictures[i].size(), expected[i].size());
            QVERIFY2(pictures[i] == expected[i], qPrintable(QString::number(i)));
            QCOMPARE(pictures[i].constData()[pictures[i].size()], '\0');
        }
    }

    void writingOnePictureLeavesTheOthers()
    {
        PictureBlocks blocks;
        QByteArray first = place(blocks, pattern(100, 1));
        const QByteArray second = place(blocks, pattern(100, 2));
        first[99] = 'x';
        first.append("more");
        QCOMPARE(first.size(), 104);
        QCOMPARE(first.left(99), pattern(100, 1).left(99));
        QCOMPARE(second, pattern(100, 2));
    }

    // A stream is read whole and its header stays in front of the picture taken.
    void headersShortReadsAndEmptyPictures()
    {
        PictureBlocks blocks;
        char* room = blocks.reserve(10);
        std::copy_n("HHHHaaaa", 8, room); // two bytes short of what was reserved
        const QByteArray cut = blocks.take(4, 4);
        QCOMPARE(cut, QByteArray("aaaa"));
        QCOMPARE(cut.constData()[4], '\0');
        blocks.reserve(0);
        QVERIFY(blocks.take(0, 0).isEmpty());
        char* large = blocks.reserve(PictureBlocks::LargestShared + 10);
        std::copy_n("HHbbb", 5, large);
        QCOMPARE(blocks.take(2, 3), QByteArray("bbb"));
        const QByteArray next = place(blocks, "next");
        QCOMPARE(cut, QByteArray("aaaa"));
        QCOMPARE(next, QByteArray("next"));
    }
};

QTEST_GUILESS_MAIN(TestPictureBlocks)
#include "TestPictureBlocks.moc"
