// The texts vistrel-cli writes itself: the modification time of an entry, and the table of
// a listing.
#include "CliCommon.h"
#include "CliOptions.h"
#include "FileTime.h"
#include "JsonText.h"
#include "TextTable.h"

#include <QDateTime>
#include <QTest>
#include <optional>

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

    // The calendar worked out by hand agrees with QDate's on every day of a stride through all
    // the years a FILETIME reaches in four digits, a second before midnight each.
    void modifiedTimeAgreesWithQDateAcrossTheCalendar()
    {
        constexpr qint64 TicksPerDay = 864000000000LL;
        constexpr qint64 LastDay = 2650467744000000000LL / TicksPerDay; // 10000-01-01
        for (qint64 day = 0; day < LastDay; day += 29) {
            const quint64 fileTime = quint64(day * TicksPerDay + TicksPerDay - 10000000);
            const QString expected =
                QDateTime::fromMSecsSinceEpoch(qint64(fileTime / 10000) - 11644473600000LL, Qt::UTC)
                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
            FileTimeBuffer buffer;
            const std::optional<std::string_view> text = fileTimeAscii(fileTime, buffer);
            QVERIFY(text);
            if (QLatin1String(text->data(), qsizetype(text->size())) != expected)
                QFAIL(qPrintable(QStringLiteral("day %1: %2, not %3")
                                     .arg(day)
                                     .arg(QLatin1String(text->data(), qsizetype(text->size())), expected)));
        }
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

    // JSON, CSV and the manifest give the date to the tick when it has a sub-second part; the
    // whole seconds are those before it, also before 1970.
    void exactTimeKeepsEveryTick_data()
    {
        QTest::addColumn<quint64>("fileTime");
        QTest::addColumn<QString>("text");
        constexpr quint64 Epoch1970 = 116444736000000000ULL;
        QTest::newRow("none") << quint64(0) << QString();
        QTest::newRow("a whole second")
            << quint64(129819098020000000) << QStringLiteral("2012-05-19T14:03:22Z");
        QTest::newRow("and 375 ms") << quint64(129830584083750000)
                                    << QStringLiteral("2012-06-01T21:06:48.3750000Z");
        QTest::newRow("and one tick") << Epoch1970 + 1 << QStringLiteral("1970-01-01T00:00:00.0000001Z");
        QTest::newRow("the last tick before 1970")
            << Epoch1970 - 1 << QStringLiteral("1969-12-31T23:59:59.9999999Z");
        QTest::newRow("half a millisecond before 1970")
            << Epoch1970 - 5000 << QStringLiteral("1969-12-31T23:59:59.9995000Z");
        QTest::newRow("the first tick of 1601")
            << quint64(1) << QStringLiteral("1601-01-01T00:00:00.0000001Z");
        QTest::newRow("the last tick of 9999")
            << 2650467744000000000ULL - 1 << QStringLiteral("9999-12-31T23:59:59.9999999Z");
    }
    void exactTimeKeepsEveryTick()
    {
        QFETCH(quint64, fileTime);
        QFETCH(QString, text);
        QCOMPARE(fileTimeTextExact(fileTime), text);
    }

    // What QCommandLineParser makes of the forms users type.
    void parsesTheUsualForms()
    {
        const auto parsed = [](const QStringList& arguments) { return parseCommandLine(arguments).options; };
        const std::optional<CliOptions> compacted =
            parsed({QStringLiteral("extract"), QStringLiteral("-rq"), QStringLiteral("--output=out"),
                    QStringLiteral("a")});
        QVERIFY(compacted);
        QVERIFY(compacted->recursive && compacted->quiet && compacted->recover);
        QCOMPARE(compacted->outputFolder, QStringLiteral("out"));
        QCOMPARE(compacted->paths, QStringList{QStringLiteral("a")});

        const std::optional<CliOptions> afterDashes =
            parsed({QStringLiteral("list"), QStringLiteral("--no-recover"), QStringLiteral("--hash"),
                    QStringLiteral("sha256, md5,sha256"), QStringLiteral("--"), QStringLiteral("--json"),
                    QStringLiteral("-")});
        QVERIFY(afterDashes);
        QVERIFY(!afterDashes->json && !afterDashes->recover);
        QCOMPARE(afterDashes->paths, (QStringList{QStringLiteral("--json"), QStringLiteral("-")}));
        QCOMPARE(afterDashes->hashes, (DigestKinds{DigestKind::Sha256, DigestKind::Md5}));

        const std::optional<CliOptions> help = parsed({QStringLiteral("timeline"), QStringLiteral("--help")});
        QVERIFY(help && help->help);
        QCOMPARE(help->command, CliOptions::Command::Timeline);
        const QString text = commandHelpText(CliOptions::Command::Timeline);
        QVERIFY(text.contains(QLatin1String("--no-recover")) && !text.contains(QLatin1String("--raw")));
        // The whole help names every option a command's help names.
        const QString all = usageText();
        for (const char* option : {"--recursive", "--json", "--output", "--raw", "--hash", "--no-recover",
                                   "--quiet", "--help", "--version", "-V", "-q", "-o", "-r"})
            QVERIFY2(all.contains(QLatin1String(option)), option);

        QVERIFY(!parsed({QStringLiteral("timeline"), QStringLiteral("--raw"), QStringLiteral("a")}));
        QVERIFY(!parsed(
            {QStringLiteral("list"), QStringLiteral("--hash"), QStringLiteral(""), QStringLiteral("a")}));
    }

    // Names go into JSON exactly as stored: escapes where JSON needs them, a surrogate alone as
    // \u, a pair as its UTF-8.
    void jsonStringKeepsEveryName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("ASCII") << QStringLiteral("photo 1.jpg") << QByteArray("\"photo 1.jpg\"");
        QTest::newRow("Cyrillic") << QStringLiteral("Групова.jpg") << QByteArray("\"Групова.jpg\"");
        QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        QTest::newRow("ESC and DEL") << QStringLiteral("a\x1b[31m\x7f") << QByteArray("\"a\\u001b[31m\x7f\"");
        QTest::newRow("a surrogate pair")
            << QString::fromUtf16(u"\U0001F600.jpg") << QByteArray("\"\xF0\x9F\x98\x80.jpg\"");
        QTest::newRow("a surrogate alone")
            << QString(QChar(0xD800)) + QStringLiteral(".jpg") << QByteArray("\"\\ud800.jpg\"");
        // longer than a line's first buffer, with the one letter to escape at its end
        QTest::newRow("long, then Cyrillic") << QString(3000, QLatin1Char('x')) + QStringLiteral("я")
                                             << "\"" + QByteArray(3000, 'x') + "\xD1\x8F\"";
    }
    void jsonStringKeepsEveryName()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, json);
        QCOMPARE(jsonString(name), json);
        // A listing's line writes it the same after what the line already holds.
        JsonLine line;
        line.raw(std::string_view("{\"name\": ")).string(name).raw(std::string_view("}"));
        QCOMPARE(QByteArray(line.text().data(), qsizetype(line.text().size())), "{\"name\": " + json + "}");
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
        table.add(QStringLiteral("a.jpg")).add(std::string_view()).endCell(); // an empty view points nowhere
        // the last row left short: completed with an empty cell
        const QString text = QString::fromUtf8(table.toUtf8());
        QCOMPARE(text, QStringLiteral(" Item  Name         Picture\n"
                                      "    7  Групова.jpg  96\u00D772\n"
                                      "12345  a.jpg        \n"));
    }

    // A table put together from parts, each of whole rows (as a listing's runs of entries
    // are), reads as the table made in one piece, however its text is handed out.
    void tableJoinedFromPartsReadsAsOne()
    {
        using Align = TextTable::Align;
        const std::vector<Align> columns{Align::Right, Align::Left, Align::Right};
        TextTable whole(columns);
        TextTable joined(columns);
        std::optional<TextTable> part;
        for (int row = 0; row < 5000; ++row) {
            if (row % 700 == 0) {
                if (part)
                    joined.append(*part);
                part.emplace(columns);
            }
            // A part past the first holds the widest cell of each column.
            const QString name = row == 1500 ? QStringLiteral("Широкая фотография.jpg")
                                             : QStringLiteral("IMG_%1.jpg").arg(row);
            for (TextTable* table : {&whole, &*part}) {
                table->add(quint64(row) * 1000).endCell();
                table->add(name).endCell();
                table->add(std::string_view(row == 4999 ? "1,5 MB" : "9 KB")).endCell();
            }
        }
        joined.append(*part);
        const QByteArray text = whole.toUtf8();
        QCOMPARE(joined.toUtf8(), text);
        QVERIFY(text.size() > 2 * (64 << 10)); // handed out in several pieces
        QByteArray pieces;
        int pieceCount = 0;
        joined.write([&](std::string_view piece) {
            pieces.append(piece.data(), qsizetype(piece.size()));
            ++pieceCount;
        });
        QCOMPARE(pieces, text);
        QVERIFY(pieceCount > 1);
        const QList<QByteArray> lines = text.split('\n');
        QCOMPARE(lines.at(0), QByteArray("      0  IMG_0.jpg                 9 KB"));
        QCOMPARE(QString::fromUtf8(lines.at(1500)),
                 QStringLiteral("1500000  Широкая фотография.jpg    9 KB"));
        QCOMPARE(lines.at(4999), QByteArray("4999000  IMG_4999.jpg            1,5 MB"));
    }
};

QTEST_GUILESS_MAIN(TestCliText)
#include "TestCliText.moc"
