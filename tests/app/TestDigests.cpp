// Digests of whole files: libcrypto's, checked against Qt's own on files whose sizes fall on
// either side of the pieces they are read in.
#include "Digests.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestDigests : public QObject
{
    Q_OBJECT
private slots:
    void fileDigestsMatchQt_data()
    {
        QTest::addColumn<qint64>("size");
        constexpr qint64 Piece = 128 * 1024; // as the file is read
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("one piece") << Piece;
        QTest::newRow("a byte past a piece") << Piece + 1;
        // More pieces than the reader holds at once, so that each buffer is filled again.
        QTest::newRow("eleven pieces and a bit") << 11 * Piece + 17;
    }
    void fileDigestsMatchQt()
    {
        QFETCH(qint64, size);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 7919) >> 3);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), size);
        file.close();

        const DigestKinds kinds{DigestKind::Sha256, DigestKind::Md5, DigestKind::Sha1};
        const std::optional<QList<QByteArray>> digests = fileHexDigests(kinds, path);
        QVERIFY(digests);
        QCOMPARE(*digests,
                 (QList<QByteArray>{QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(),
                                    QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex(),
                                    QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()}));
        QCOMPARE(fileHexDigests({DigestKind::Md5}, path),
                 std::optional(
                     QList<QByteArray>{QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()}));
    }

    // What cannot be read has no digests: a missing file, and a folder (it opens, but its reads fail).
    void unreadableFilesHaveNone()
    {
        QTemporaryDir dir;
        QCOMPARE(fileHexDigests({DigestKind::Sha256}, dir.filePath(QStringLiteral("missing"))), std::nullopt);
        QCOMPARE(fileHexDigests({DigestKind::Sha256, DigestKind::Md5}, dir.path()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestDigests)
#include "TestDigests.moc"
