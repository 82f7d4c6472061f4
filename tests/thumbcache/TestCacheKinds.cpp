// Every kind of cache seen in the wild: Windows 2000 pictures, Windows 7 streams, orphans.
#include "AxThumbsDB.h"
#include "Fixtures.h"
#include "Type1Jpeg.h"

#include <QGuiApplication>
#include <QImage>
#include <QTest>

namespace {
// The caller owns the database, and each test keeps it in a local for its whole body because it
// goes on using pointers taken from entry().
std::unique_ptr<TAxThumbsDB> openReal(const QString& name)
{
    return std::make_unique<TAxThumbsDB>(fixtures::realFixture(name), TAxThumbsDB::Source::CacheFile);
}
} // namespace

// Each test opens its own fixture and shares no state, so the tests can run alone or in any order.
// The counts, stream names and colours belong to particular fixture files; replacing a file means
// working them out again.
class TestCacheKinds : public QObject
{
    Q_OBJECT
private slots:
    // Colours taken once from our decode after checking the pictures by eye: a red heart and a
    // yellow smiley on white, a game's box art (dark top, white logo at the bottom), a grey photo.
    void windows2000PicturesShowTheirColours_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QPointF>("where"); // fractions of width and height
        QTest::addColumn<QColor>("colour");
        // Centre and corner come from the same entry, so a decode that fills the picture with one
        // colour fails at least one of the two rows.
        QTest::newRow("heart, centre")
            << QStringLiteral("jek2a-htdocs-1.db") << 0 << QPointF(0.5, 0.5) << QColor(255, 53, 53);
        QTest::newRow("heart, corner")
            << QStringLiteral("jek2a-htdocs-1.db") << 0 << QPointF(0, 0) << QColor(255, 254, 254);
        // Yellow also pins the channel order: with red and blue swapped it would read 0,255,255, a
        // distance of 510.
        QTest::newRow("smiley face") << QStringLiteral("jek2a-htdocs-1.db") << 1 << QPointF(0.3, 0.5)
                                     << QColor(255, 255, 0);
        QTest::newRow("box art, top")
            << QStringLiteral("gectou4-phptournois-1.db") << 0 << QPointF(0.5, 0.1) << QColor(7, 9, 3);
        // Same column as the row above, dark there and nearly white here, so the pair pins which
        // way up the picture is.
        QTest::newRow("box art, logo at the bottom")
            << QStringLiteral("gectou4-phptournois-1.db") << 0 << QPointF(0.5, 0.95) << QColor(255, 252, 251);
        QTest::newRow("grey photo") << QStringLiteral("greenscar-oldcode-2.db") << 0 << QPointF(0.5, 0.5)
                                    << QColor(61, 61, 61);
    }
    void windows2000PicturesShowTheirColours()
    {
        QFETCH(QString, file);
        QFETCH(int, entry);
        QFETCH(QPointF, where);
        QFETCH(QColor, colour);
        const auto database = openReal(file);
        TAxThumbsDBFileInfo* info = database->entry(entry);
        // Checked before the colours, so that a row is known to exercise the Type1 path and not
        // another format.
        QCOMPARE(info->format, TAxThumbsDBFileInfo::Format::Type1);
        const QImage& bitmap = info->jpgThumb.ToBitmap();
        QCOMPARE(bitmap.width(), info->jpgThumb.Width());
        // Scaling by size minus one keeps a fraction of 1 inside the picture. In a bitmap 96
        // pixels wide, 0.5 gives int(47.5), column 47.
        const QColor got =
            bitmap.pixelColor(int(where.x() * (bitmap.width() - 1)), int(where.y() * (bitmap.height() - 1)));
        // The differences of the three channels are added up, which leaves room for small rounding
        // differences between JPEG decoders. Against 255,53,53 a pixel of 250,57,50 is 5 + 4 + 3 =
        // 12 away and just passes.
        const int distance = qAbs(got.red() - colour.red()) + qAbs(got.green() - colour.green()) +
                             qAbs(got.blue() - colour.blue());
        QVERIFY2(distance <= 12,
                 qPrintable(QStringLiteral("got %1,%2,%3").arg(got.red()).arg(got.green()).arg(got.blue())));
    }

    void windows2000PicturesKeepTheirStoredBytes()
    {
        const auto database = openReal(QStringLiteral("greenscar-oldcode-2.db"));
        QCOMPARE(database->GetThumbnailCount(), 41);
        for (int i = 0; i < database->GetThumbnailCount(); ++i) {
            const TAxThumbsDBFileInfo* info = database->entry(i);
            QCOMPARE(info->format, TAxThumbsDBFileInfo::Format::Type1);
            // storedBytes must still be the Type1 form as it lies in the cache, while jpgThumb
            // holds the JPEG rebuilt from it.
            QVERIFY(isType1Thumbnail(info->storedBytes));
            // The rebuilt picture is the stored one with its tables put back after SOI.
            const QByteArray& rebuilt = info->jpgThumb.Data();
            // FF D8 is SOI and FF DB starts a quantisation table, so a table must come directly
            // after SOI.
            QVERIFY(rebuilt.startsWith("\xFF\xD8\xFF\xDB"));
            // Skips the Type1 header and the two SOI bytes after it; everything from there on must
            // be the unchanged tail of the rebuilt picture.
            QVERIFY(rebuilt.endsWith(info->storedBytes.mid(Type1HeaderSize + 2)));
        }
    }

    void windows7StreamsAreListed()
    {
        const auto database = openReal(QStringLiteral("rkty13-flagviewer-1.db"));
        QVERIFY(!database->HasCatalog());
        QCOMPARE(database->GetThumbnailCount(), 305);
        int png = 0;
        for (int i = 0; i < database->GetThumbnailCount(); ++i) {
            TAxThumbsDBFileInfo* info = database->entry(i);
            QCOMPARE(info->origin, TAxThumbsDBFileInfo::Origin::Win7Stream);
            // dwIndex counts from 1 but the list from 0, so entry 0 has index 1 and entry 304 has
            // index 305.
            QCOMPARE(info->dwIndex, quint32(i + 1));
            // Without a catalog there is no other name to show, so the stream's name stands in for
            // the stored one.
            QCOMPARE(info->storedName, info->streamName);
            QCOMPARE(info->status(), TAxThumbsDBFileInfo::Status::Ok);
            const QImage& bitmap = info->jpgThumb.ToBitmap();
            QCOMPARE(bitmap.size(), QSize(info->jpgThumb.Width(), info->jpgThumb.Height()));
            // The extension must follow the format of the entry's picture. With 301 PNG entries of
            // 305, the other four take the .jpg branch.
            if (info->format == TAxThumbsDBFileInfo::Format::Png) {
                ++png;
                QCOMPARE(info->saveName(), info->streamName + QStringLiteral(".png"));
            } else {
                QCOMPARE(info->saveName(), info->streamName + QStringLiteral(".jpg"));
            }
        }
        QCOMPARE(png, 301);
    }

    void mixedCachesListTheCatalogFirst()
    {
        // The 23 catalog entries fill positions 0 to 22, and the two streams follow at 23 and 24.
        const auto database = openReal(QStringLiteral("kitgws-jieqi2-1.db"));
        QCOMPARE(database->GetThumbnailCount(), 23 + 2);
        for (int i = 0; i < database->GetThumbnailCount(); ++i)
            QCOMPARE(database->entry(i)->origin,
                     i < 23 ? TAxThumbsDBFileInfo::Origin::Catalog : TAxThumbsDBFileInfo::Origin::Win7Stream);
    }

    void orphansFollowTheCatalog()
    {
        const auto database = openReal(QStringLiteral("greenscar-oldcode-1.db"));
        QCOMPARE(database->GetThumbnailCount(), 21 + 3);
        // The orphans must come in this order, at positions 21, 22 and 23, after the 21 catalog
        // entries at 0 to 20.
        const QStringList streams = {QStringLiteral("22"), QStringLiteral("32"), QStringLiteral("42")};
        for (int i = 0; i < 3; ++i) {
            TAxThumbsDBFileInfo* info = database->entry(21 + i);
            QCOMPARE(info->origin, TAxThumbsDBFileInfo::Origin::Orphan);
            QCOMPARE(info->status(), TAxThumbsDBFileInfo::Status::Orphan);
            QCOMPARE(info->streamName, streams.at(i));
            // Being an orphan is only a status: the picture must still decode.
            QVERIFY(!info->jpgThumb.ToBitmap().isNull());
        }
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestCacheKinds)
#include "TestCacheKinds.moc"
