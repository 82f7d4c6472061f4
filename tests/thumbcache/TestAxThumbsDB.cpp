// The thumbnail database against caches made by independent tools and real caches.
#include "Fixtures.h"
#include "storage/Storages.h"
#include "thumbcache/AxThumbsDB.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray fileSha(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? sha256Hex(file.readAll()) : QByteArray();
}
} // namespace

class TestAxThumbsDB : public QObject
{
    Q_OBJECT
private slots:
    void readsEveryEntryAsTheWriterRecordedIt()
    {
        // 120 entries: numbers 1, 12 and 100 live in the streams 1, 21 and 001.
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        const QString manifestPath = dir.filePath(QStringLiteral("manifest.json"));
        QVERIFY(fixtures::makeThumbsDb(cache, 120, {QStringLiteral("--manifest"), manifestPath}));
        QFile manifestFile(manifestPath);
        QVERIFY(manifestFile.open(QIODevice::ReadOnly));
        const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
        const QByteArray cacheShaBefore = fileSha(cache);

        TAxThumbsDB database(dir.path());
        const QJsonArray entries = manifest.value(QStringLiteral("entries")).toArray();
        QCOMPARE(database.GetThumbnailCount(), entries.size());
        QCOMPARE(database.GetThumbSize().cx, 96);
        QCOMPARE(database.GetThumbSize().cy, 96);
        QCOMPARE(database.GetCatalogSignature(), 0x00070010u);
        QCOMPARE(database.GetCatalogItemCount(), 120u);
        for (int i = 0; i < entries.size(); ++i) {
            const QJsonObject expected = entries.at(i).toObject();
            const TAxThumbsDBFileInfo* entry = database.entry(i);
            QVERIFY(entry);
            QCOMPARE(entry->dwIndex, quint32(expected.value(QStringLiteral("index")).toInt()));
            QCOMPARE(TAxThumbsDB::streamNameOf(entry->dwIndex),
                     expected.value(QStringLiteral("stream")).toString());
            QCOMPARE(entry->storedName, expected.value(QStringLiteral("name")).toString());
            QCOMPARE(database.ThumbnailItems.Strings(i),
                     expected.value(QStringLiteral("name")).toString().toLower());
            QCOMPARE(qint64(entry->fileTime()),
                     qint64(expected.value(QStringLiteral("filetime")).toDouble()));
            QCOMPARE(entry->dwSizeOfJPGStream, quint32(expected.value(QStringLiteral("jpeg_size")).toInt()));
            QCOMPARE(sha256Hex(entry->jpgThumb.Data()),
                     expected.value(QStringLiteral("jpeg_sha256")).toString().toLatin1());
            QCOMPARE(entry->jpgThumb.Width(), expected.value(QStringLiteral("width")).toInt());
            QCOMPARE(entry->status, TAxThumbsDBFileInfo::Status::Ok);
        }
        // Seconds of the first entry's time, from the writer's own ISO text.
        QCOMPARE(database.entry(0)->modifiedUtc().toString(Qt::ISODate),
                 entries.at(0).toObject().value(QStringLiteral("mtime_utc")).toString().left(19) +
                     QLatin1Char('Z'));
        // Read only, and closed: the file is unchanged and can be opened again at once.
        QCOMPARE(fileSha(cache), cacheShaBefore);
        TAxThumbsDB again(dir.path());
        QCOMPARE(again.GetThumbnailCount(), 120);
    }

    void streamNames_data()
    {
        QTest::addColumn<quint32>("index");
        QTest::addColumn<QString>("name");
        QTest::newRow("1") << 1u << QStringLiteral("1");
        QTest::newRow("12") << 12u << QStringLiteral("21");
        QTest::newRow("100") << 100u << QStringLiteral("001");
        QTest::newRow("largest") << 4294967295u << QStringLiteral("5927694924");
        QTest::newRow("0 names nothing") << 0u << QString();
    }
    void streamNames()
    {
        QFETCH(quint32, index);
        QFETCH(QString, name);
        QCOMPARE(TAxThumbsDB::streamNameOf(index), name);
    }

    void folderWithoutCacheIsEmpty()
    {
        QTemporaryDir dir;
        const QString withDelimiter = dir.path() + QLatin1Char('/');
        for (const QString& folder : {dir.path(), withDelimiter}) {
            TAxThumbsDB database(folder);
            QCOMPARE(database.GetThumbnailCount(), 0);
            QCOMPARE(database.GetThumbSize().cx, 0);
            QCOMPARE(database.GetThumbSize().cy, 0);
            QCOMPARE(database.GetDirectory(), withDelimiter);
            QVERIFY(!database.HasCatalog());
        }
        // A folder named thumbs.db is not a cache.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("thumbs.db")));
        QCOMPARE(TAxThumbsDB(dir.path()).GetThumbnailCount(), 0);
    }

    void findsTheCacheWhateverTheCaseOfItsName()
    {
        QTemporaryDir dir;
        QVERIFY(fixtures::makeThumbsDb(dir.filePath(QStringLiteral("THUMBS.DB")), 2));
        QCOMPARE(TAxThumbsDB(dir.path()).GetThumbnailCount(), 2);
    }

    void namesAreLowerCasedAndLookedUpIgnoringCase()
    {
        QTemporaryDir dir;
        QVERIFY(fixtures::makeVariantCache(dir.filePath(QStringLiteral("Thumbs.db")), 3,
                                           {QStringLiteral("--name"), QStringLiteral("2=IMG_0001.JPG"),
                                            QStringLiteral("--name"), QStringLiteral("3=img_0001.jpg")}));
        TAxThumbsDB database(dir.path());
        QCOMPARE(database.GetThumbnailCount(), 3);
        QCOMPARE(database.ThumbnailItems.Strings(1), QStringLiteral("img_0001.jpg"));
        QCOMPARE(database.entry(1)->storedName, QStringLiteral("IMG_0001.JPG"));

        // Entry 1 is IMG_0001.jpg from the writer, so three names match: the first one wins,
        // and a path before the name plays no part.
        TAxThumbsDBFileInfo* info = nullptr;
        database.GetThumbInfo(QStringLiteral("C:\\Other\\Img_0001.jpg"), info);
        QCOMPARE(info, database.entry(0));
        database.GetThumbInfo(QStringLiteral("/home/x/IMG_0001.JPG"), info);
        QCOMPARE(info, database.entry(0));

        TJPEGImage picture;
        database.GetThumb(2, picture);
        QVERIFY(picture.Data().isSharedWith(database.entry(2)->jpgThumb.Data()));

        // Out of range and unknown names leave the argument as it was.
        TAxThumbsDBFileInfo* untouched = database.entry(1);
        database.GetThumbInfo(-1, untouched);
        database.GetThumbInfo(database.GetThumbnailCount(), untouched);
        database.GetThumbInfo(QStringLiteral("nothing.jpg"), untouched);
        QCOMPARE(untouched, database.entry(1));
        TJPEGImage empty;
        database.GetThumb(QStringLiteral("nothing.jpg"), empty);
        QVERIFY(empty.Empty());
    }

    void keepsWhatCanBeRead_data()
    {
        QTest::addColumn<bool>("variant");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("entries");  // catalog entries; the streams no entry names follow as orphans
        QTest::addColumn<int>("position"); // the entry the case is about
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("sizeField"); // -1: the picture's own length

        using S = TAxThumbsDBFileInfo::Status;
        QTest::newRow("missing stream")
            << false << QStringList{QStringLiteral("--damage"), QStringLiteral("missing-stream=3")} << 5 << 2
            << int(S::Missing) << qint64(0);
        QTest::newRow("garbage scan data")
            << false << QStringList{QStringLiteral("--damage"), QStringLiteral("jpeg-garbage=2")} << 5 << 1
            << int(S::Ok) << qint64(-1);
        QTest::newRow("picture without its end marker")
            << false << QStringList{QStringLiteral("--damage"), QStringLiteral("jpeg-no-eoi=2")} << 5 << 1
            << int(S::Ok) << qint64(2);
        QTest::newRow("size field as stored")
            << false << QStringList{QStringLiteral("--damage"), QStringLiteral("header-size-mismatch=2")} << 5
            << 1 << int(S::Ok) << qint64(100);
        QTest::newRow("count far beyond the entries")
            << false << QStringList{QStringLiteral("--damage"), QStringLiteral("count-mismatch=4294967295")}
            << 5 << 4 << int(S::Ok) << qint64(-1);
        // Entries are 16 bytes + "IMG_000N.jpg" (24) + 4 = 44 bytes after the 16-byte header.
        QTest::newRow("catalog cut inside entry 3")
            << true << QStringList{QStringLiteral("--cut-catalog"), QString::number(16 + 2 * 44 + 30)} << 2
            << 1 << int(S::Ok) << qint64(-1);
        QTest::newRow("catalog cut before the extra unit")
            << true << QStringList{QStringLiteral("--cut-catalog"), QString::number(16 + 2 * 44 + 42)} << 2
            << 1 << int(S::Ok) << qint64(-1);
        QTest::newRow("entry numbered 0")
            << true << QStringList{QStringLiteral("--index"), QStringLiteral("3=0")} << 5 << 2
            << int(S::Missing) << qint64(0);
    }
    void keepsWhatCanBeRead()
    {
        QFETCH(bool, variant);
        QFETCH(QStringList, options);
        QFETCH(int, entries);
        QFETCH(int, position);
        QFETCH(int, status);
        QFETCH(qint64, sizeField);

        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QVERIFY(variant ? fixtures::makeVariantCache(cache, 5, options)
                        : fixtures::makeThumbsDb(cache, 5, options));
        TAxThumbsDB database(dir.path());
        int catalogEntries = 0;
        for (int i = 0; i < database.GetThumbnailCount(); ++i) {
            if (database.entry(i)->kind == TAxThumbsDBFileInfo::Kind::Catalog)
                ++catalogEntries;
            else
                QCOMPARE(database.entry(i)->status, TAxThumbsDBFileInfo::Status::Orphan);
        }
        QCOMPARE(catalogEntries, entries);
        const TAxThumbsDBFileInfo* entry = database.entry(position);
        QCOMPARE(int(entry->status), status);
        if (status == int(TAxThumbsDBFileInfo::Status::Missing)) {
            QVERIFY(entry->jpgThumb.Empty());
            QCOMPARE(entry->dwSizeOfJPGStream, 0u);
        } else {
            const qint64 pictureBytes = entry->jpgThumb.Data().size();
            QCOMPARE(qint64(entry->dwSizeOfJPGStream),
                     sizeField < 0 ? pictureBytes : pictureBytes + sizeField);
        }
        // Every other catalog entry is read in full.
        for (int i = 0; i < entries; ++i) {
            if (i != position)
                QCOMPARE(database.entry(i)->status, TAxThumbsDBFileInfo::Status::Ok);
        }
    }

    // A thumbnail stream that ends inside its header or right after it: the header words keep
    // the bytes that are there (the rest stay 0), and the entry is kept without a picture.
    void streamsCutShort()
    {
        QTemporaryDir dir;
        QVERIFY(fixtures::makeVariantCache(dir.filePath(QStringLiteral("Thumbs.db")), 4,
                                           {QStringLiteral("--cut-stream"), QStringLiteral("1=6"),
                                            QStringLiteral("--cut-stream"), QStringLiteral("2=12"),
                                            QStringLiteral("--cut-stream"), QStringLiteral("3=14")}));
        TAxThumbsDB database(dir.path());
        QCOMPARE(database.GetThumbnailCount(), 4);
        using S = TAxThumbsDBFileInfo::Status;
        const TAxThumbsDBFileInfo* inHeader = database.entry(0);
        QCOMPARE(inHeader->dwUnknown1, 12u); // the header's length, as the writer stores it
        QCOMPARE(inHeader->dwUnknown2, 1u);  // two of its four bytes: 01 00
        QCOMPARE(inHeader->dwSizeOfJPGStream, 0u);
        QVERIFY(inHeader->storedBytes.isEmpty());
        QCOMPARE(inHeader->status, S::Undecodable);
        const TAxThumbsDBFileInfo* headerOnly = database.entry(1);
        QVERIFY(headerOnly->dwSizeOfJPGStream > 0);
        QVERIFY(headerOnly->storedBytes.isEmpty());
        QCOMPARE(headerOnly->status, S::Undecodable);
        const TAxThumbsDBFileInfo* twoBytes = database.entry(2);
        QCOMPARE(twoBytes->storedBytes, QByteArray("\xFF\xD8"));
        QCOMPARE(twoBytes->status, S::Undecodable);
        QCOMPARE(database.entry(3)->status, S::Ok);
        QCOMPARE(database.entry(3)->storedBytes.size(), qsizetype(database.entry(3)->dwSizeOfJPGStream));
    }

    void refusesWhatIsNotACache()
    {
        QTemporaryDir dir;
        QFile empty(dir.filePath(QStringLiteral("Thumbs.db")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        try {
            TAxThumbsDB database(dir.path());
            QFAIL("a 0-byte thumbs.db was read as a cache");
        } catch (const EThumbsDBError& e) {
            QVERIFY2(e.message().contains(QLatin1String("is not a thumbnail cache")),
                     qPrintable(e.message()));
            QVERIFY2(e.message().contains(dir.filePath(QStringLiteral("Thumbs.db"))),
                     qPrintable(e.message()));
        }
    }

    void withoutCatalogTheNumberedStreamsAreOrphans()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QVERIFY(fixtures::makeThumbsDb(cache, 12, {QStringLiteral("--no-catalog")}));
        TAxThumbsDB database(dir.path());
        QVERIFY(!database.HasCatalog());
        QCOMPARE(database.GetThumbnailCount(), 12);
        for (int i = 0; i < 12; ++i) {
            const TAxThumbsDBFileInfo* entry = database.entry(i);
            QCOMPARE(entry->kind, TAxThumbsDBFileInfo::Kind::Orphan);
            QCOMPARE(entry->status, TAxThumbsDBFileInfo::Status::Orphan);
            QCOMPARE(entry->dwIndex, quint32(i + 1)); // by number: 10 ("01") after 9
            QVERIFY(entry->decodable);
            QCOMPARE(entry->saveName(), entry->streamName + QStringLiteral(".jpg"));
        }
    }

    void aCompoundFileWithOtherStreamsIsNoCache()
    {
        // Streams that are neither a catalog nor thumbnails: some other program's document.
        QTemporaryDir dir;
        QFile other(dir.filePath(QStringLiteral("WordDocument")));
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("text") == 4);
        other.close();
        QProcess gsf;
        gsf.setWorkingDirectory(dir.path());
        gsf.start(QStringLiteral("gsf"),
                  {QStringLiteral("createole"), QStringLiteral("Thumbs.db"), QStringLiteral("WordDocument")});
        QVERIFY(gsf.waitForFinished() && gsf.exitCode() == 0);
        try {
            TAxThumbsDB database(dir.path());
            QFAIL("a document was read as a thumbnail cache");
        } catch (const EThumbsDBError& e) {
            QVERIFY2(e.message().contains(QLatin1String("no Catalog and no thumbnail streams")),
                     qPrintable(e.message()));
        }
    }

    void realCacheWithAMissingStream()
    {
        // Stream 8 of this cache is gone; the other eight thumbnails must still be there.
        TAxThumbsDB database(fixtures::realFixture(QStringLiteral("kalinkata-ultimix-1.db")),
                             TAxThumbsDB::Source::CacheFile);
        QCOMPARE(database.GetThumbnailCount(), 9);
        int missing = 0;
        for (int i = 0; i < database.GetThumbnailCount(); ++i) {
            const TAxThumbsDBFileInfo* entry = database.entry(i);
            if (entry->status == TAxThumbsDBFileInfo::Status::Missing) {
                ++missing;
                QCOMPARE(entry->dwIndex, 8u);
            } else {
                QCOMPARE(entry->status, TAxThumbsDBFileInfo::Status::Ok);
                QVERIFY(entry->jpgThumb.Width() > 0);
            }
        }
        QCOMPARE(missing, 1);
    }
};

QTEST_GUILESS_MAIN(TestAxThumbsDB)
#include "TestAxThumbsDB.moc"
