// Every shared cache lists, and every picture in it decodes: the 358 caches cover every kind
// seen in the wild (XP catalogs, Windows 2000 pictures, Windows 7 streams, orphans, damage).
#include "AxThumbsDB.h"
#include "Fixtures.h"
#include "JpegDecode.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Read for a listing (pictures not kept), every entry says what it says when the pictures are
// kept, and holds no bytes.
QStringList headersOnlyDifferences(const QString& file, const TAxThumbsDB& full)
{
    // Opens the same file a second time in the other mode, so the two listings come from separate
    // reads.
    const TAxThumbsDB listed(file, TAxThumbsDB::Source::CacheFile, TAxThumbsDB::Pictures::HeadersOnly);
    // The counts must agree before the loop, which uses one index for both listings.
    if (listed.GetThumbnailCount() != full.GetThumbnailCount())
        return {file + QStringLiteral(": another number of entries without the pictures")};
    QStringList differences;
    for (int i = 0; i < full.GetThumbnailCount(); ++i) {
        const TAxThumbsDBFileInfo& a = *full.entry(i);
        const TAxThumbsDBFileInfo& b = *listed.entry(i);
        // Compares what a listing shows, down to the size and colour flags that come from the
        // picture header. The bytes themselves are left out, since they are meant to differ; they
        // are checked separately below.
        const bool same =
            a.dwIndex == b.dwIndex && a.dwFileDate == b.dwFileDate && a.dwThumbDate == b.dwThumbDate &&
            a.dwUnknown1 == b.dwUnknown1 && a.dwUnknown2 == b.dwUnknown2 &&
            a.dwSizeOfJPGStream == b.dwSizeOfJPGStream && a.storedName == b.storedName &&
            a.origin == b.origin && a.picture == b.picture && a.damage == b.damage && a.format == b.format &&
            a.jpgThumb.Width() == b.jpgThumb.Width() && a.jpgThumb.Height() == b.jpgThumb.Height() &&
            a.jpgThumb.Grayscale() == b.jpgThumb.Grayscale() &&
            a.jpgThumb.ProgressiveEncoding() == b.jpgThumb.ProgressiveEncoding() &&
            a.jpgThumb.IsPng() == b.jpgThumb.IsPng() &&
            listed.ThumbnailItems.Strings(i) == full.ThumbnailItems.Strings(i);
        if (!same)
            differences << QStringLiteral("%1 entry %2: differs without the pictures").arg(file).arg(i);
        // A check of its own, so an entry can be reported both for differing and for holding
        // bytes. Either of the two stores being filled is enough to report it.
        if (!b.storedBytes.isEmpty() || !b.jpgThumb.Empty())
            differences << QStringLiteral("%1 entry %2: bytes kept without the pictures").arg(file).arg(i);
    }
    return differences;
}

} // namespace

// Problems are gathered as text and judged once at the end of a folder, so one bad picture does
// not hide the others behind it.
class TestEveryCacheDecodes : public QObject
{
    Q_OBJECT
private slots:
    void everyPictureDecodes_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("fixtures") << fixtures::sharedDir() + QStringLiteral("/fixtures/real");
        QTest::newRow("corpus") << fixtures::sharedDir() + QStringLiteral("/corpus");
    }
    void everyPictureDecodes()
    {
        QFETCH(QString, folder);
        // Holds one JSON object per line, each naming a cache by its file name within the folder.
        QFile expected(QDir(folder).filePath(QStringLiteral("expected.jsonl")));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        int caches = 0;
        int pictures = 0;
        QStringList problems;
        while (!expected.atEnd()) {
            const QJsonObject line = QJsonDocument::fromJson(expected.readLine()).object();
            const QString file = QDir(folder).filePath(line.value(QStringLiteral("file")).toString());
            if (line.contains(QStringLiteral("error")))
                continue; // not a compound file at all: refused, as the list test checks
            // Counted before the file is opened, so a cache that fails to open still counts and is
            // reported as a problem.
            ++caches;
            try {
                TAxThumbsDB database(file, TAxThumbsDB::Source::CacheFile);
                for (int i = 0; i < database.GetThumbnailCount(); ++i) {
                    TAxThumbsDBFileInfo* entry = database.entry(i);
                    // An entry without a picture has nothing to decode and is no problem here; it
                    // still takes part in the comparison of the two listings.
                    if (!entry->hasPicture())
                        continue;
                    ++pictures;
                    const QString where =
                        QStringLiteral("%1 entry %2 (%3)").arg(file).arg(i).arg(entry->storedName);
                    // Without a readable header there is no size to check the decoded picture
                    // against, so the entry is reported and left.
                    if (entry->picture != TAxThumbsDBFileInfo::PictureState::Readable) {
                        problems << where + QStringLiteral(": header unreadable");
                        continue;
                    }
                    // Most headers are read without libjpeg; they must read as libjpeg reads them.
                    JpegHeader quick;
                    // Both readers get the same bytes. They must agree on whether the header can
                    // be read at all, and on what it says; PNG pictures are passed over because
                    // libjpeg cannot read them.
                    JpegHeader library;
                    const QByteArray& jpeg = entry->jpgThumb.Data();
                    if (!entry->jpgThumb.IsPng() &&
                        (readJpegHeader(jpeg, quick) != readJpegHeaderWithLibjpeg(jpeg, library) ||
                         !(quick == library)))
                        problems << where + QStringLiteral(": header read differs from libjpeg's");
                    // This inner try keeps a failed decode to one picture: it is noted and the
                    // loop goes on to the next entry.
                    try {
                        const QImage& bitmap = entry->jpgThumb.ToBitmap();
                        if (bitmap.size() != QSize(entry->jpgThumb.Width(), entry->jpgThumb.Height()))
                            problems << where + QStringLiteral(": decoded to the wrong size");
                    } catch (const EPictureError& e) {
                        problems << where + QStringLiteral(": ") + e.message();
                    }
                }
                // Reuses the database already open as the full side of the comparison, and appends
                // one line for each difference found.
                problems << headersOnlyDifferences(file, database);
            } catch (const AppError& e) {
                // An error that gets this far ends the work on this cache only, and the next line
                // of the list is still read.
                problems << file + QStringLiteral(": ") + e.message();
            }
        }
        // A list that is empty, or has only refused files, would leave no problems and pass
        // without testing anything.
        QVERIFY(caches > 0);
        qInfo("%d caches, %d pictures", caches, pictures);
        // Any problem fails the folder, but the message shows at most the first 20 to stay
        // readable.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 20).join(QLatin1Char('\n'))));
    }
};

// The loop decodes to QImage, so this uses the full QTEST_MAIN and not the guiless one.
QTEST_MAIN(TestEveryCacheDecodes)
#include "TestEveryCacheDecodes.moc"
