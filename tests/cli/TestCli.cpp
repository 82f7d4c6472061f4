// vistrel-cli as a user runs it: a real process, its output, files and exit status.
#include "../thumbcache/Fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run cli(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"), arguments);
    Run run;
    if (!process.waitForFinished(120000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray fileSha(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
               : QByteArray();
}
} // namespace

class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected"); // in stdout for 0, in stderr otherwise
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("Exit status:");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("vistrel-cli 1.0.0");
        QTest::newRow("nothing") << QStringList{} << 2 << QStringLiteral("no command given");
        QTest::newRow("no path") << QStringList{QStringLiteral("list")} << 2
                                 << QStringLiteral("give at least one PATH");
        QTest::newRow("unknown command") << QStringList{QStringLiteral("show"), QStringLiteral("x")} << 2
                                         << QStringLiteral("unknown command show");
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("list"), QStringLiteral("x"), QStringLiteral("--fast")} << 2
            << QStringLiteral("unknown option --fast");
        QTest::newRow("extract without -o") << QStringList{QStringLiteral("extract"), QStringLiteral("x")}
                                            << 2 << QStringLiteral("extract needs -o DIR");
        QTest::newRow("no such path")
            << QStringList{QStringLiteral("list"), QStringLiteral("/nonexistent/Thumbs.db")} << 1
            << QStringLiteral("/nonexistent/Thumbs.db: no such file or folder");
    }
    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        const Run run = cli(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((exitCode == 0 ? run.out : run.err).contains(expected), qPrintable(run.out + run.err));
    }

    void listsATable()
    {
        const Run run =
            cli({QStringLiteral("list"), fixtures::realFixture(QStringLiteral("anly2-eltech-1.db"))});
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + 13);
        QVERIFY(lines.first().startsWith(QLatin1String("Item  Name")));
        QVERIFY2(run.out.contains(QStringLiteral("Групова снимка.jpg")), qPrintable(run.out));
        QVERIFY2(lines.at(1).contains(QStringLiteral("96\u00D7")) ||
                     lines.at(1).contains(QStringLiteral("\u00D796")),
                 qPrintable(lines.at(1)));
    }

    void folderWithoutCacheFails()
    {
        QTemporaryDir dir;
        const Run run = cli({QStringLiteral("list"), dir.path()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(dir.path()) && run.err.contains(QLatin1String("holds no thumbs.db")),
                 qPrintable(run.err));
    }

    void extractsEveryPictureSafely()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("in/Thumbs.db"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("in"))));
        QVERIFY(fixtures::makeVariantCache(
            cache, 6,
            {QStringLiteral("--name"), QStringLiteral("1=../../escape.jpg"), QStringLiteral("--name"),
             QStringLiteral("2=C:\\Windows\\con.jpg"), QStringLiteral("--name"), QStringLiteral("3=dup.jpg"),
             QStringLiteral("--name"), QStringLiteral("4=DUP.jpg"), QStringLiteral("--name"),
             QStringLiteral("5=.."), QStringLiteral("--no-stream"), QStringLiteral("6")}));
        const QString out = dir.filePath(QStringLiteral("out/nested"));
        QVERIFY(QDir().mkpath(out));
        QFile existing(QDir(out).filePath(QStringLiteral("dup.jpg")));
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("keep me") == 7);
        existing.close();

        const Run listed = cli({QStringLiteral("list"), QStringLiteral("--json"), cache});
        QCOMPARE(listed.exitCode, 0);
        const QJsonArray entries =
            QJsonDocument::fromJson(listed.out.toUtf8()).object()[QStringLiteral("entries")].toArray();
        QCOMPARE(entries.size(), 6);

        const Run run = cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), out});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QLatin1String("5 written, 1 without picture, 0 failed")),
                 qPrintable(run.out));

        const QStringList expectedNames = {QStringLiteral("escape.jpg"), QStringLiteral("_con.jpg"),
                                           QStringLiteral("dup (2).jpg"), QStringLiteral("DUP (3).jpg"),
                                           QStringLiteral("thumbnail-5.jpg")};
        for (int i = 0; i < expectedNames.size(); ++i) {
            const QString written = QDir(out).filePath(expectedNames.at(i));
            QCOMPARE(fileSha(written),
                     entries.at(i).toObject()[QStringLiteral("sha256")].toString().toLatin1());
        }
        QCOMPARE(fileSha(QDir(out).filePath(QStringLiteral("dup.jpg"))),
                 QCryptographicHash::hash("keep me", QCryptographicHash::Sha256).toHex());
        // Nothing was written anywhere but the output folder.
        QStringList everything;
        QDirIterator walk(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext())
            everything << QDir(dir.path()).relativeFilePath(walk.next());
        everything.sort();
        QCOMPARE(everything.size(), 1 + 6); // the cache and six files in out/nested
        for (const QString& file : everything)
            QVERIFY2(file == QLatin1String("in/Thumbs.db") || file.startsWith(QLatin1String("out/nested/")),
                     qPrintable(file));
    }

    void extractsWindows2000ThumbnailsAsPictures()
    {
        // Their stored JPEGs have no tables and four components: written as PNG, unless --raw.
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("gectou4-phptournois-1.db")), cache));
        const Run listed = cli({QStringLiteral("list"), QStringLiteral("--json"), cache});
        QCOMPARE(listed.exitCode, 0);
        const QJsonArray entries =
            QJsonDocument::fromJson(listed.out.toUtf8()).object()[QStringLiteral("entries")].toArray();
        QCOMPARE(entries.size(), 11);

        const QString out = dir.filePath(QStringLiteral("out"));
        const QString raw = dir.filePath(QStringLiteral("raw"));
        QCOMPARE(cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), out}).exitCode, 0);
        QCOMPARE(cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), raw, QStringLiteral("--raw")})
                     .exitCode,
                 0);
        for (const QJsonValue& value : entries) {
            const QString name = value.toObject()[QStringLiteral("name")].toString();
            const QString stem = QFileInfo(name).completeBaseName();
            QFile png(QDir(out).filePath(stem + QStringLiteral(".png")));
            QVERIFY2(png.open(QIODevice::ReadOnly), qPrintable(png.fileName()));
            const QByteArray bytes = png.readAll();
            QVERIFY2(bytes.startsWith("\x89PNG\r\n\x1a\n"), qPrintable(name));
            const QImage picture = QImage::fromData(bytes, "PNG");
            QCOMPARE(picture.width(), value.toObject()[QStringLiteral("width")].toInt());
            QCOMPARE(picture.height(), value.toObject()[QStringLiteral("height")].toInt());
            QCOMPARE(fileSha(QDir(raw).filePath(name)),
                     value.toObject()[QStringLiteral("sha256")].toString().toLatin1());
        }
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 11);
    }

    void walksFolderTreesForEveryCache()
    {
        // Two caches in a tree, one named in upper case, and a folder that holds none.
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a/deeper"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("b"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("empty"))));
        QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("tritanium-tbb-1.db")),
                            dir.filePath(QStringLiteral("a/deeper/Thumbs.db"))));
        QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("kalinkata-ultimix-1.db")),
                            dir.filePath(QStringLiteral("b/THUMBS.DB"))));

        const Run listed =
            cli({QStringLiteral("list"), QStringLiteral("-r"), QStringLiteral("--json"), dir.path()});
        QCOMPARE(listed.exitCode, 0);
        const QJsonArray caches = QJsonDocument::fromJson(listed.out.toUtf8()).array();
        QCOMPARE(caches.size(), 2);
        QCOMPARE(caches.at(0).toObject()[QStringLiteral("entries")].toArray().size(), 1);
        QCOMPARE(caches.at(1).toObject()[QStringLiteral("entries")].toArray().size(), 9);

        const QString out = dir.filePath(QStringLiteral("out"));
        const Run extracted =
            cli({QStringLiteral("extract"), QStringLiteral("-r"), dir.path(), QStringLiteral("-o"), out});
        QCOMPARE(extracted.exitCode, 0);
        QCOMPARE(QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("b"), QStringLiteral("deeper")}));
        QCOMPARE(QDir(out + QStringLiteral("/b")).entryList(QDir::Files).size(), 8); // stream 8 is missing
    }

    void reportsEveryEntry()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("report"));
        const QString cache = fixtures::realFixture(QStringLiteral("greenscar-oldcode-1.db"));
        const Run run = cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out});
        QCOMPARE(run.exitCode, 0);

        QFile csv(QDir(out).filePath(QStringLiteral("report.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList rows =
            QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 1 + 21 + 3);
        QVERIFY(rows.at(1).contains(QString::fromLatin1(fileSha(cache))));
        QVERIFY2(rows.at(22).contains(QLatin1String(",orphan,")), qPrintable(rows.at(22)));
        // Every entry's picture is there, as a PNG a browser shows.
        for (int i = 1; i < rows.size(); ++i) {
            const QString picture = rows.at(i).section(QLatin1Char(','), -1);
            QVERIFY2(!QImage(QDir(out).filePath(picture)).isNull(), qPrintable(rows.at(i)));
        }
        QFile page(QDir(out).filePath(QStringLiteral("report.html")));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        QCOMPARE(html.count(QStringLiteral("<img ")), 24);

        // An existing report is never replaced.
        const Run again = cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains(QLatin1String("already holds report.html")), qPrintable(again.err));
    }

    void reportEscapesNamesFromTheCache()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QVERIFY(
            fixtures::makeVariantCache(cache, 2,
                                       {QStringLiteral("--name"), QStringLiteral("1=<script>x</script>.jpg"),
                                        QStringLiteral("--name"), QStringLiteral("2==HYPERLINK(1),a.jpg")}));
        const QString out = dir.filePath(QStringLiteral("report"));
        QCOMPARE(cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out}).exitCode, 0);
        QFile page(QDir(out).filePath(QStringLiteral("report.html")));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        QVERIFY(!html.contains(QLatin1String("<script>")));
        QVERIFY(html.contains(QLatin1String("&lt;script&gt;x&lt;/script&gt;.jpg")));
        QFile csv(QDir(out).filePath(QStringLiteral("report.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(csv.readAll()).contains(QLatin1String(",\"'=HYPERLINK(1),a.jpg\",")));
    }

    void extractIntoAFolderThatCannotBeMadeFails()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Run run =
            cli({QStringLiteral("extract"), fixtures::realFixture(QStringLiteral("tritanium-tbb-1.db")),
                 QStringLiteral("-o"), blocker.fileName() + QStringLiteral("/sub")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(blocker.fileName()), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "TestCli.moc"
