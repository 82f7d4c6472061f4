// The texts vistrel-cli writes itself: the modification time of an entry, and the table of
// a listing.
#include "CliCommon.h"
#include "TextTable.h"

#include <QDateTime>
#include <QTest>

class TestCliText : public QObject
{
    Q_OBJECT
private slots:
    // The same second QDateTime finds for the FILETIME, on every side of the calendar's edges.
    void modifiedTimeAsQDateTimeReadsIt_data()
    {
        QTest::addColumn<quint64>("fileTime");
        constexpr quint64 Epoch1970 = 116444736000000000ULL;
        constexpr quint64 Day = 864000000000ULL;
        QTest::newRow("first tick of 1601") << quint64(1);
        QTest::newRow("last tick before 1970") << Epoch1970 - 1;
        QTest::newRow("a millisecond and a half before 1970") << Epoch1970 - 15000;
        QTest::newRow("1970") << Epoch1970;
        QTest::newRow("1900-02-28, no leap day") << Epoch1970 - 25508 * Day;
        QTest::newRow("1900-03-01") << Epoch1970 - 25507 * Day;
        QTest::newRow("2000-02-29") << Epoch1970 + 11016 * Day + 86399 * 10000000ULL;
        QTest::newRow("2000-03-01") << Epoch1970 + 11017 * Day;
        QTest::newRow("a real thumbnail's") << quint64(130123110900000000);
        QTest::newRow("last tick of 9999") << 2650467744000000000ULL - 1;
    }
    void modifiedTimeAsQDateTimeReadsIt()
    {
        QFETCH(quint64, fileTime);
        TAxThumbsDBFileInfo entry;
        entry.dwFileDate = quint32(fileTime);
        entry.dwThumbDate = quint32(fileTime >> 32);
        const QDateTime utc = entry.modifiedUtc();
        QVERIFY(utc.isValid());
        QCOMPARE(modifiedText(entry), utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    }

    void modifiedTimeOutsideFourDigitYears()
    {
        TAxThumbsDBFileInfo entry;
        QCOMPARE(modifiedText(entry), QString()); // 0: the catalog holds no time
        entry.dwFileDate = 0xFFFFFFFF;
        entry.dwThumbDate = 0x7FFFFFFF;
        QVERIFY(entry.modifiedUtc().isValid());
        QCOMPARE(modifiedText(entry), entry.modifiedUtc().toString(Qt::ISODate));
    }

    void tablePadsColumnsToTheirWidestCell()
    {
        using Align = TextTable::Align;
        TextTable table({Align::Right, Align::Left, Align::Left});
        table.add(std::string_view("Item")).endCell();
        table.add(std::string_view("Name")).endCell();
        table.add(std::string_view("Picture")).endCell();
        table.add(quint64(7)).endCell();
        table.add(QStringLiteral("Групова.jpg")).endCell(); // 11 characters, 18 bytes
        table.add(quint64(96)).addUtf8("\u00D7", 1).add(quint64(72)).endCell();
        table.add(quint64(12345)).endCell();
        table.add(QStringLiteral("a.jpg")).endCell();
        // the last row left short: completed with an empty cell
        const QString text = QString::fromUtf8(table.toUtf8());
        QCOMPARE(text, QStringLiteral(" Item  Name         Picture\n"
                                      "    7  Групова.jpg  96\u00D772\n"
                                      "12345  a.jpg        \n"));
    }
};

QTEST_GUILESS_MAIN(TestCliText)
#include "TestCliText.moc"
