// Every shared cache lists, and every picture in it decodes: the 358 caches cover every kind
// seen in the wild (XP catalogs, Windows 2000 pictures, Windows 7 streams, orphans, damage).
#include "AxThumbsDB.h"
#include "CacheReader.h"
#include "Fixtures.h"
#include "JpegDecode.h"
#include "StreamNames.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Read one entry at a time, as a listing reads (helpers reading the pictures beside it), every
// entry says what the database's says, with the same bytes, and the read ends where it does.
QStringList streamedDifferences(const QString& file, const TAxThumbsDB& full)
{
    // Recovery is on here because the database in everyPictureDecodes, built with its default,
    // also holds recovered entries; a different setting would make the counts differ for caches
    // that have finds. The 3 is the number of helpers reading ahead.
    const std::unique_ptr<CacheReader> reader = CacheReader::open(file, {CacheReader::Recovery::On, {}, 3});
    QStringList differences;
    int i = 0;
    while (const std::optional<CacheReader::Entry> read = reader->next()) {
        // This has to come before entry(i): with 5 entries held, a sixth read arrives with i at 5,
        // where the database has nothing to compare. Returning here drops any differences gathered
        // so far.
        if (i == full.GetThumbnailCount())
            return {file + QStringLiteral(": more entries read one at a time")};
        const TAxThumbsDBFileInfo& a = *full.entry(i);
        const TAxThumbsDBFileInfo& b = *read->info;
        // The last term checks the database's list text against the streamed entry, so row i of
        // ThumbnailItems must be the lower-cased stored name of entry i.
        const bool same =
            a.dwIndex == b.dwIndex && a.dwFileDate == b.dwFileDate && a.dwThumbDate == b.dwThumbDate &&
            a.dwUnknown1 == b.dwUnknown1 && a.dwUnknown2 == b.dwUnknown2 &&
            a.dwSizeOfJPGStream == b.dwSizeOfJPGStream && a.storedName == b.storedName &&
            a.streamName == b.streamName && a.origin == b.origin && a.picture == b.picture &&
            a.damage == b.damage && a.format == b.format && a.problem == b.problem &&
            a.storedBytes == b.storedBytes && a.jpgThumb.Width() == b.jpgThumb.Width() &&
            a.jpgThumb.Height() == b.jpgThumb.Height() && a.jpgThumb.Grayscale() == b.jpgThumb.Grayscale() &&
            a.jpgThumb.ProgressiveEncoding() == b.jpgThumb.ProgressiveEncoding() &&
            a.jpgThumb.IsPng() == b.jpgThumb.IsPng() &&
            full.ThumbnailItems.Strings(i) == lowerForUser(b.storedName);
        if (!same)
            differences << QStringLiteral("%1 entry %2: differs read one at a time").arg(file).arg(i);
        ++i;
    }
    // Only a read that ended early gets here with a different count, for example 3 read of 5 held,
    // since one entry too many has already returned above.
    if (i != full.GetThumbnailCount())
        differences << QStringLiteral("%1: %2 entries read one at a time, %3 held")
                           .arg(file)
                           .arg(i)
                           .arg(full.GetThumbnailCount());
    return differences;
}

} // namespace

class TestEveryCacheDecodes : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs this with everyPictureDecodes by the _data suffix and runs that once per row,
    // so a failing folder does not keep the other from being checked.
    void everyPictureDecodes_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("fixtures") << fixtures::sharedDir() + QStringLiteral("/fixtures/real");
        QTest::newRow("corpus") << fixtures::sharedDir() + QStringLiteral("/corpus");
    }
    void everyPictureDecodes()
    {
        QFETCH(QString, folder);
        QFile expected(QDir(folder).filePath(QStringLiteral("expected.jsonl")));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        int caches = 0;
        int pictures = 0;
        // Failures are gathered instead of asserted on the spot, because a failed QVERIFY returns
        // from the test and would hide the caches after it.
        QStringList problems;
        while (!expected.atEnd()) {
            const QJsonObject line = QJsonDocument::fromJson(expected.readLine()).object();
            const QString file = QDir(folder).filePath(line.value(QStringLiteral("file")).toString());
            if (line.contains(QStringLiteral("error")))
                continue; // not a compound file at all: refused, as the list test checks
            // Counted before the cache is opened, so one that throws still counts.
            ++caches;
            try {
                TAxThumbsDB database(file, TAxThumbsDB::Source::CacheFile);
                for (int i = 0; i < database.GetThumbnailCount(); ++i) {
                    TAxThumbsDBFileInfo* entry = database.entry(i);
                    // An entry without a picture is left out of the picture count, but
                    // streamedDifferences still compares it.
                    if (!entry->hasPicture())
                        continue;
                    ++pictures;
                    const QString where =
                        QStringLiteral("%1 entry %2 (%3)").arg(file).arg(i).arg(entry->storedName);
                    if (entry->picture != TAxThumbsDBFileInfo::PictureState::Readable) {
                        problems << where + QStringLiteral(": header unreadable");
                        continue;
                    }
                    // Most headers are read without libjpeg; they must read as libjpeg reads them.
                    JpegHeader quick;
                    JpegHeader library;
                    const QByteArray& jpeg = entry->jpgThumb.Data();
                    // Both header reads finish before the two headers are compared, as ||
                    // evaluates its left side first. A header that only one reader accepts is a
                    // problem too.
                    if (!entry->jpgThumb.IsPng() &&
                        (readJpegHeader(jpeg, quick) != readJpegHeaderWithLibjpeg(jpeg, library) ||
                         !(quick == library)))
                        problems << where + QStringLiteral(": header read differs from libjpeg's");
                    // Caught per picture, so one failed decode leaves the remaining entries and
                    // the streamed comparison to run.
                    try {
                        const QImage& bitmap = entry->jpgThumb.ToBitmap();
                        if (bitmap.size() != QSize(entry->jpgThumb.Width(), entry->jpgThumb.Height()))
                            problems << where + QStringLiteral(": decoded to the wrong size");
                    } catch (const EPictureError& e) {
                        problems << where + QStringLiteral(": ") + e.message();
                    }
                }
                // Appends every message in the returned list, and nothing when the two readings
                // agree.
                problems << streamedDifferences(file, database);
            } catch (const AppError& e) {
                problems << file + QStringLiteral(": ") + e.message();
            }
        }
        // Without this, an expected.jsonl that is empty or lists only refused files would pass
        // with nothing checked.
        QVERIFY(caches > 0);
        qInfo("%d caches, %d pictures", caches, pictures);
        // At most the first 20 problems are printed; mid() returns fewer when there are fewer.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 20).join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestEveryCacheDecodes)
#include "TestEveryCacheDecodes.moc"
