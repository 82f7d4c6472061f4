// Deleted thumbnails found in what a thumbs.db no longer uses: caches where free_thumbnails.py
// deleted known thumbnails (its own reading says what must be found), the real caches that hold
// deleted pictures, and every other shared cache, where nothing may be found.
#include "AxThumbsDB.h"
#include "CacheReader.h"
#include "CompoundFileSpace.h"
#include "DecodeCost.h"
#include "EntryText.h"
#include "Fixtures.h"
#include "StructuredStorage.h"
#include "ThumbnailFiles.h"
#include "ThumbnailRecovery.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Recovery = TAxThumbsDB::Recovery;

// The folder macro comes from the build and must expand to a string literal, since it is joined to
// the rest of the path at compile time. The tests therefore run the script from the source tree,
// whatever the working directory is.
QString helper()
{
    return QStringLiteral(VISTREL_SOURCE_DIR "/tests/thumbcache/free_thumbnails.py");
}

// Runs free_thumbnails.py with `arguments`; its standard output, or nothing when it failed.
std::optional<QByteArray> runHelper(const QStringList& arguments)
{
    // Output and error stay on separate channels, QProcess's default, so a warning the script
    // prints can't end up inside the JSON that callers parse.
    QProcess process;
    // The arguments go to Python as a list with no shell between, so paths with spaces or special
    // characters need no quoting.
    process.start(QStringLiteral(VISTREL_PYTHON3), QStringList{helper()} + arguments);
    // The order matters: the exit status and exit code mean something only once the process has
    // finished, and the exit code only after a normal exit. The limit is 120000 ms, two minutes,
    // and it also covers a Python that can't be started, because the wait then returns false.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("free_thumbnails.py %s: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
        // An empty optional means the helper failed, while an optional holding empty bytes means
        // it ran and printed nothing. Callers check it with QVERIFY before they read the value.
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// Picks entries by their origin, not by their name or position, and keeps the database's order, so
// the i-th pointer is the i-th find. The pointers come from the database, which has to stay alive
// as long as the list is used.
std::vector<const TAxThumbsDBFileInfo*> recoveredOf(const TAxThumbsDB& database)
{
    std::vector<const TAxThumbsDBFileInfo*> found;
    for (int i = 0; i < database.GetThumbnailCount(); ++i) {
        if (database.entry(i)->origin == TAxThumbsDBFileInfo::Origin::Recovered)
            found.push_back(database.entry(i));
    }
    return found;
}

// Gives the digest as 64 lower-case hex characters. The digests are compared as text, so the
// helper's output, the table rows and the entries must all use this form.
QByteArray sha256Of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A thumbnail stream (header and picture) written by hostile_pictures.py, or an empty path.
QString hostileStream(const QString& folder, const QString& kind)
{
    const QString path = QDir(folder).filePath(QString(kind).replace(QLatin1Char(':'), QLatin1Char('-')) +
                                               QStringLiteral(".stream"));
    return fixtures::runPython({QStringLiteral(VISTREL_SOURCE_DIR "/tests/thumbcache/hostile_pictures.py"),
                                kind, path, QStringLiteral("--stream")})
               ? path
               : QString();
}

// A stream's name from its number: the digits reversed.
QString streamNameOf(int number)
{
    QString name = QString::number(number);
    std::reverse(name.begin(), name.end());
    return name;
}

// The search run on `path` on its own, telling what it decoded.
std::vector<RecoveredPicture> searchCounting(const QString& path, RecoveryWork& work)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    ComPtr<IStorage> root;
    if (StgOpenStorageOnBytes(file.readAll(), STGM_READ | STGM_SHARE_EXCLUSIVE, &root) != S_OK)
        return {};
    const std::unique_ptr<CompoundFileSpace> space = CompoundFileSpace::of(root.get());
    RecoveryInput input;
    input.space = space.get();
    input.work = &work;
    return recoverThumbnails(input);
}

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Without a usable temporary folder the paths below would point nowhere useful, so this is
        // checked before any cache is made.
        QVERIFY(m_folder.isValid());
        // Six thumbnails, every third past 4096 bytes: streams 3 and 6 in regular sectors, the
        // rest in the mini stream, laid out in number order.
        m_small = m_folder.filePath(QStringLiteral("small.db"));
        QVERIFY(fixtures::makeThumbsDb(m_small, 6, {QStringLiteral("--big-every"), QStringLiteral("3")}));
        m_large = m_folder.filePath(QStringLiteral("large.db"));
        // The same six thumbnails in 4096-byte sectors, to show that offsets and chains are worked
        // out from the file's own sector size and not from a fixed 512.
        QVERIFY(fixtures::makeThumbsDb(m_large, 6,
                                       {QStringLiteral("--big-every"), QStringLiteral("3"),
                                        QStringLiteral("--sector-size"), QStringLiteral("4096")}));
        // Its Catalog announces 3 of its 6 records.
        m_shortCatalog = m_folder.filePath(QStringLiteral("short-catalog.db"));
        // Records 4 to 6 are still in the Catalog but lie past the count it announces. A reader
        // that stops at the count never learns their names.
        QVERIFY(fixtures::makeThumbsDb(m_shortCatalog, 6,
                                       {QStringLiteral("--big-every"), QStringLiteral("3"),
                                        QStringLiteral("--damage"), QStringLiteral("count-mismatch=3")}));
    }

    // What is found is what was deleted: at the offset its first sector has, with the
    // SHA-256 the helper computed from the bytes it left, named when something still names it.
    void findsWhatWasDeleted_data()
    {
        QTest::addColumn<QString>("base"); // small, large or short-catalog
        QTest::addColumn<QStringList>("deletions");
        QTest::addColumn<QStringList>("places"); // per find, in file order
        QTest::addColumn<QStringList>("names");  // per find; "" for the recovered-at-<offset> name
        QTest::addColumn<QStringList>("copies"); // per find: the live entry it copies, or ""
        const auto list = [](const char* text) {
            return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        };
        const QString type1 =
            QStringLiteral("type1:") + fixtures::realFixture(QStringLiteral("gectou4-phptournois-2.db"));
        QTest::newRow("JPEGs in free mini sectors and free sectors")
            << QStringLiteral("small") << list("--free 2 --free 3") << list("free-mini-sectors free-sectors")
            << QStringList{QString(), QString()} << QStringList{QString(), QString()};
        QTest::newRow("4096-byte sectors")
            << QStringLiteral("large") << list("--free 1 --free 6") << list("free-mini-sectors free-sectors")
            << QStringList{QString(), QString()} << QStringList{QString(), QString()};
        QTest::newRow("a PNG over mini sectors with a live stream between them")
            << QStringLiteral("small") << list("--free 2 --free 5 --put 2,5=png:1500")
            << list("free-mini-sectors") << QStringList{QString()} << QStringList{QString()};
        QTest::newRow("a Windows 2000 picture")
            << QStringLiteral("small")
            << QStringList{QStringLiteral("--free"), QStringLiteral("3"), QStringLiteral("--put"),
                           QStringLiteral("3=") + type1}
            << list("free-sectors") << QStringList{QString()} << QStringList{QString()};
        QTest::newRow("a copy of a live thumbnail")
            << QStringLiteral("small") << list("--free 4 --put 4=stream:1") << list("free-mini-sectors")
            << QStringList{QString()} << list("IMG_0001.jpg");
        QTest::newRow("a JPEG without its stream header")
            << QStringLiteral("small") << list("--free 6 --put 6=jpeg-only:2") << list("headerless")
            << QStringList{QString()} << list("IMG_0002.jpg");
        QTest::newRow("a lost entry whose chain is still there, named by the catalog")
            << QStringLiteral("small") << list("--lose 5 --lose 6") << list("lost-entry lost-entry")
            << list("IMG_0005.jpg IMG_0006.jpg") << QStringList{QString(), QString()};
        QTest::newRow("an entry marked unused that still names its sectors")
            << QStringLiteral("small") << list("--unlink 4") << list("free-mini-sectors")
            << list("IMG_0004.jpg") << QStringList{QString()};
        QTest::newRow("named by a catalog record past the announced count")
            << QStringLiteral("short-catalog") << list("--unlink 5") << list("free-mini-sectors")
            << list("IMG_0005.jpg") << QStringList{QString()};
        QTest::newRow("a PNG after the end of a live stream")
            << QStringLiteral("small") << list("--free 2 --tail 3=png:60")
            << list("free-mini-sectors stream-tail") << QStringList{QString(), QString()}
            << QStringList{QString(), QString()};
        QTest::newRow("half of the sectors reused by another stream")
            << QStringLiteral("small") << list("--reuse-half 2 --reuse-half 3") << QStringList()
            << QStringList() << QStringList();
        // Its last sector still ends the JPEG, so only decoding shows the middle is gone.
        QTest::newRow("a JPEG overwritten in the middle") << QStringLiteral("small") << list("--scribble 2")
                                                          << QStringList() << QStringList() << QStringList();
        // Found where they were freed, unnamed; never again as copies of the live streams.
        QTest::newRow("a lost entry that names a live stream's sectors")
            << QStringLiteral("small") << list("--ghost 2=1 --ghost 3=6")
            << list("free-mini-sectors free-sectors") << QStringList{QString(), QString()}
            << QStringList{QString(), QString()};
        QTest::newRow("nothing deleted")
            << QStringLiteral("small") << QStringList() << QStringList() << QStringList() << QStringList();
    }
    void findsWhatWasDeleted()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, deletions);
        QFETCH(QStringList, places);
        QFETCH(QStringList, names);
        QFETCH(QStringList, copies);
        const QString source = base == QLatin1String("large")   ? m_large
                               : base == QLatin1String("small") ? m_small
                                                                : m_shortCatalog;
        const QString file = m_folder.filePath(QStringLiteral("case-%1.db").arg(++m_cases));
        const std::optional<QByteArray> printed =
            runHelper(QStringList{QStringLiteral("free"), source, file} + deletions);
        QVERIFY(printed);
        const QJsonArray expected = QJsonDocument::fromJson(*printed).array();

        const TAxThumbsDB database(file, TAxThumbsDB::Source::CacheFile);
        const std::vector<const TAxThumbsDBFileInfo*> found = recoveredOf(database);
        QCOMPARE(qsizetype(found.size()), places.size());
        // Recovered entries follow the live ones.
        QCOMPARE(database.GetThumbnailCount() - int(found.size()),
                 TAxThumbsDB(file, TAxThumbsDB::Source::CacheFile, Recovery::Off).GetThumbnailCount());
        if (!found.empty())
            QCOMPARE(database.entry(database.GetThumbnailCount() - int(found.size())), found.front());
        // The helper expects a find for every stream deleted with its bytes intact.
        if (!places.isEmpty())
            QCOMPARE(expected.size(), places.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const TAxThumbsDBFileInfo& entry = *found[i];
            const QJsonObject wanted = expected.at(qsizetype(i)).toObject();
            QCOMPARE(entry.recovered->offset, quint64(wanted.value(QStringLiteral("offset")).toInteger()));
            QCOMPARE(entry.recovered->sha256, wanted.value(QStringLiteral("sha256")).toString().toLatin1());
            QCOMPARE(sha256Of(entry.storedBytes), entry.recovered->sha256);
            QCOMPARE(entry.recovered->miniSectors, wanted.value(QStringLiteral("mini")).toBool());
            QCOMPARE(recoveredPlaceName(entry.recovered->place), places.at(qsizetype(i)));
            const QString name = names.at(qsizetype(i));
            QCOMPARE(entry.storedName, name.isEmpty() ? QStringLiteral("recovered-at-%1.%2")
                                                            .arg(entry.recovered->offset)
                                                            .arg(entry.pictureExtension())
                                                      : name);
            QCOMPARE(entry.recovered->copyOf, copies.at(qsizetype(i)));
            QCOMPARE(entry.status(), TAxThumbsDBFileInfo::Status::Ok);
            QVERIFY(!const_cast<TAxThumbsDBFileInfo&>(entry).jpgThumb.ToBitmap().isNull());
        }
        // A reader that hands each entry over once, and keeps none, names the finds the same.
        QStringList listed;
        const std::unique_ptr<CacheReader> reader = CacheReader::open(file, {Recovery::On, {}, 1});
        while (const std::optional<CacheReader::Entry> read = reader->next()) {
            if (read->info->recovered)
                listed << QStringLiteral("%1 %2 '%3'")
                              .arg(read->info->recovered->offset)
                              .arg(read->info->storedName, read->info->recovered->copyOf);
        }
        QStringList kept;
        for (const TAxThumbsDBFileInfo* entry : found)
            kept << QStringLiteral("%1 %2 '%3'")
                        .arg(entry->recovered->offset)
                        .arg(entry->storedName, entry->recovered->copyOf);
        QCOMPARE(listed, kept);
    }

    // A crafted file gets no more decoding than its size buys: each picture below is refused,
    // and each would cost seconds to minutes if decoded every time it is offered.
    void boundsTheDecodingOfCraftedCandidates_data()
    {
        QTest::addColumn<QString>("picture"); // for hostile_pictures.py
        QTest::addColumn<int>("streamsEach"); // freed 48-pixel streams one copy covers
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("lostEntries"); // lost entries naming the first copy
        QTest::addColumn<quint64>("maxDecodedPixels");
        // Each freed 48-pixel stream that keeps its own picture is found, for 2304 pixels.
        constexpr quint64 Finds = 420 * 48 * 48;
        // 5.2 million decoded pixels (512 x 512, 20 scans) at one place: decoded once, however
        // many entries name it.
        QTest::newRow("400 lost entries naming one costly picture")
            << QStringLiteral("progressive:512:20") << 2 << 1 << 400 << 512 * 512 * 20 + Finds;
        // 15.7 million each (512 x 512, 60 scans): the file's budget buys one or two.
        QTest::newRow("copies of a costly picture in free sectors")
            << QStringLiteral("progressive:512:60") << 3 << 60 << 0 << 2 * 512 * 512 * 60 + Finds;
        // 16.8 million pixels declared in 148 bytes: no thumbs.db thumbnail has 4096 a side.
        QTest::newRow("pictures larger than any thumbnail")
            << QStringLiteral("cut:4096") << 1 << 150 << 0 << Finds;
    }
    void boundsTheDecodingOfCraftedCandidates()
    {
        QFETCH(QString, picture);
        QFETCH(int, streamsEach);
        QFETCH(int, copies);
        QFETCH(int, lostEntries);
        QFETCH(quint64, maxDecodedPixels);
        const QString base = m_folder.filePath(QStringLiteral("base-420.db"));
        if (!QFileInfo::exists(base))
            QVERIFY(fixtures::makeThumbsDb(
                base, 420, {QStringLiteral("48"), QStringLiteral("--big-every"), QStringLiteral("100000")}));
        const QString stream = hostileStream(m_folder.path(), picture);
        QVERIFY(!stream.isEmpty());
        QStringList arguments{QStringLiteral("free"), base,
                              m_folder.filePath(QStringLiteral("case-%1.db").arg(++m_cases))};
        int number = 0;
        for (int copy = 0; copy < copies; ++copy) {
            QStringList names;
            for (int i = 0; i < streamsEach; ++i) {
                names << streamNameOf(++number);
                arguments << QStringLiteral("--free") << names.back();
            }
            arguments << QStringLiteral("--put") << names.join(QLatin1Char(',')) + QLatin1Char('=') + stream;
        }
        for (int i = 0; i < lostEntries; ++i)
            arguments << QStringLiteral("--aim") << streamNameOf(++number) + QStringLiteral("=1");
        const std::optional<QByteArray> printed = runHelper(arguments);
        QVERIFY(printed);
        const QString file = arguments.at(2);

        RecoveryWork work;
        const std::vector<RecoveredPicture> found = searchCounting(file, work);
        QVERIFY2(work.decodedPixels <= maxDecodedPixels, qPrintable(QString::number(work.decodedPixels)));
        QVERIFY2(work.decodedPixels <= DecodeBudget::forFileOf(QFileInfo(file).size()).left(),
                 qPrintable(QString::number(work.decodedPixels)));
        QVERIFY(work.refusedUndecoded >= copies - 2 + lostEntries);
        // None of them is a find: every one ends in stray bytes or is cut short.
        const QFileInfo planted(stream);
        for (const RecoveredPicture& find : found)
            QVERIFY2(find.stored.size() != planted.size() - 12,
                     qPrintable(QString::number(find.facts.offset)));
    }

    // A find is a picture the report can show: a PNG that libpng refuses, which a loose reading
    // of its chunks would take, is no find.
    void refusesPicturesTheDecoderRefuses_data()
    {
        QTest::addColumn<QString>("picture"); // for hostile_pictures.py
        QTest::newRow("a chunk type that is not four letters") << QStringLiteral("png-chunk-type");
        QTest::newRow("a second PLTE") << QStringLiteral("png-second-plte");
    }
    void refusesPicturesTheDecoderRefuses()
    {
        QFETCH(QString, picture);
        const QString stream = hostileStream(m_folder.path(), picture);
        QVERIFY(!stream.isEmpty());
        const QString file = m_folder.filePath(QStringLiteral("case-%1.db").arg(++m_cases));
        QVERIFY(runHelper({QStringLiteral("free"), m_small, file, QStringLiteral("--free"),
                           QStringLiteral("2"), QStringLiteral("--put"), QStringLiteral("2=") + stream}));
        const TAxThumbsDB database(file, TAxThumbsDB::Source::CacheFile);
        QCOMPARE(recoveredOf(database).size(), std::size_t(0));
        // A well-formed PNG put in the same place is found.
        const QString control = m_folder.filePath(QStringLiteral("case-%1.db").arg(++m_cases));
        QVERIFY(runHelper({QStringLiteral("free"), m_small, control, QStringLiteral("--free"),
                           QStringLiteral("2"), QStringLiteral("--put"), QStringLiteral("2=png:60")}));
        QCOMPARE(recoveredOf(TAxThumbsDB(control, TAxThumbsDB::Source::CacheFile)).size(), std::size_t(1));
    }

    // The finds the issue names, and one more the search over non-consecutive mini sectors
    // makes (a 96-pixel folder picture, seen by eye); digests and sizes from
    // `free_thumbnails.py check`, which reads the bytes on its own and opens them with Pillow.
    void findsTheRealDeletedThumbnails_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<quint64>("offset");
        QTest::addColumn<bool>("mini");
        QTest::addColumn<QByteArray>("sha256");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QSize>("size");
        const QString real = fixtures::sharedDir() + QStringLiteral("/fixtures/real/");
        const QString corpus = fixtures::sharedDir() + QStringLiteral("/corpus/");
        // Offsets count from the start of the file, and the file header takes up the space of one
        // sector. With 512-byte sectors, sector 4 starts at (4 + 1) * 512 = 2560.
        QTest::newRow("coccaguo-rdf-1, sector 4")
            << real + QStringLiteral("coccaguo-rdf-1.db") << quint64(2560) << false
            << QByteArray("cbaa866dc184f86e8f014af98c78dd8c169666c3af754427f4334612c6641065") << 16334
            << QSize(255, 256);
        QTest::newRow("bdeinsalyon-site, sector 4")
            << corpus + QStringLiteral("bdeinsalyon-site-fdd3f463.db") << quint64(2560) << false
            << QByteArray("46188a1358ba657184f6ffe30ec9af9321ff8a7a3915b81d109a905ba72224ad") << 11642
            << QSize(256, 144);
        // Here (75 + 1) * 512 = 38912. The picture has only 853 bytes, yet it lies in a regular
        // sector, so a small size alone doesn't make a find a mini one.
        QTest::newRow("ilestis-bloodwarriors-20, sector 75")
            << corpus + QStringLiteral("ilestis-bloodwarriors-20-41d9a482.db") << quint64(38912) << false
            << QByteArray("3b529faab6c645a69fd4e204121cf5f5fcae294fa3095b27b970d76e80d9d690") << 853
            << QSize(16, 16);
        // The offset is a place in the file, not in the mini stream. Mini sector 31 is the eighth
        // in its 512-byte sector, 7 * 64 = 448 bytes in, and 4032 = 3584 + 448. The three runs
        // have 2 + 11 + 51 = 64 mini sectors, 4096 bytes, which leaves room for the 4036 picture
        // bytes and the stream header.
        QTest::newRow("11101171-smeite-1, mini sectors 31-32, 522-532, 623-673")
            << real + QStringLiteral("11101171-smeite-1.db") << quint64(4032) << true
            << QByteArray("c0532a63c7ae53c43e095b34b3e11d68869e53958207d3f2fab7a729c48bd096") << 4036
            << QSize(96, 96);
    }
    // The row is checked against the helper first and the database second. A failure in the first
    // half therefore points to the cache, the row or the script, and one in the second half to the
    // search.
    void findsTheRealDeletedThumbnails()
    {
        QFETCH(QString, file);
        QFETCH(quint64, offset);
        QFETCH(bool, mini);
        QFETCH(QByteArray, sha256);
        QFETCH(int, bytes);
        QFETCH(QSize, size);
        QStringList check{QStringLiteral("check"), file, QString::number(offset)};
        if (mini)
            check << QStringLiteral("--mini");
        const std::optional<QByteArray> printed = runHelper(check);
        QVERIFY(printed);
        const QJsonObject independent = QJsonDocument::fromJson(*printed).object();
        QCOMPARE(independent.value(QStringLiteral("sha256")).toString().toLatin1(), sha256);
        QCOMPARE(independent.value(QStringLiteral("bytes")).toInt(), bytes);

        const TAxThumbsDB database(file, TAxThumbsDB::Source::CacheFile);
        const std::vector<const TAxThumbsDBFileInfo*> found = recoveredOf(database);
        // Exactly one find is expected, so a second, false one fails the test too. The check also
        // has to come before front().
        QCOMPARE(found.size(), std::size_t(1));
        const TAxThumbsDBFileInfo& entry = *found.front();
        QCOMPARE(entry.recovered->offset, offset);
        QCOMPARE(entry.recovered->miniSectors, mini);
        QCOMPARE(entry.recovered->sha256, sha256);
        QCOMPARE(sha256Of(entry.storedBytes), sha256);
        QCOMPARE(entry.storedBytes.size(), bytes);
        QCOMPARE(QSize(entry.jpgThumb.Width(), entry.jpgThumb.Height()), size);
        QCOMPARE(entry.recovered->copyOf, QString());
    }

    // A junk find is worse than none: no other shared cache shows one, and where there are
    // finds the live entries are what they are without the search.
    void findsNothingElseInTheSharedCaches()
    {
        const QHash<QString, quint64> known{
            {QStringLiteral("coccaguo-rdf-1.db"), 2560},
            {QStringLiteral("bdeinsalyon-site-fdd3f463.db"), 2560},
            {QStringLiteral("ilestis-bloodwarriors-20-41d9a482.db"), 38912},
            {QStringLiteral("11101171-smeite-1.db"), 4032},
            // The same cache as 11101171-smeite-1.db, a few bytes apart.
            {QStringLiteral("11101171-smeite-2208df8c.db"), 4032},
        };
        int caches = 0;
        for (const QString& folder : {QStringLiteral("/fixtures/real"), QStringLiteral("/corpus")}) {
            const QDir dir(fixtures::sharedDir() + folder);
            for (const QString& name : dir.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name)) {
                std::unique_ptr<TAxThumbsDB> database;
                try {
                    database =
                        std::make_unique<TAxThumbsDB>(dir.filePath(name), TAxThumbsDB::Source::CacheFile);
                } catch (const AppError&) {
                    continue; // the caches no reader opens; their own tests say why
                }
                ++caches;
                const std::vector<const TAxThumbsDBFileInfo*> found = recoveredOf(*database);
                if (!known.contains(name)) {
                    if (!found.empty())
                        QFAIL(qPrintable(name + QStringLiteral(": ") + found.front()->storedName));
                    continue;
                }
                QCOMPARE(found.size(), std::size_t(1));
                QCOMPARE(found.front()->recovered->offset, known.value(name));
                const TAxThumbsDB live(dir.filePath(name), TAxThumbsDB::Source::CacheFile, Recovery::Off);
                QCOMPARE(live.GetThumbnailCount() + 1, database->GetThumbnailCount());
                for (int i = 0; i < live.GetThumbnailCount(); ++i) {
                    QCOMPARE(database->entry(i)->storedName, live.entry(i)->storedName);
                    QCOMPARE(database->entry(i)->dwSizeOfJPGStream, live.entry(i)->dwSizeOfJPGStream);
                }
            }
        }
        QVERIFY(caches > 300);
    }

    // A find that copies a live thumbnail names it, whether the find's entry is made before the
    // live one is handed over (a small cache; many helpers reading ahead) or after (3000 entries
    // read by the caller alone).
    void aFindNamesTheLiveEntryItCopiesWhateverTheHelpers_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("helpers");
        QTest::newRow("6 entries, the caller alone") << 6 << 0;
        QTest::newRow("6 entries, 5 helpers") << 6 << 5;
        QTest::newRow("3000 entries, the caller alone") << 3000 << 0;
        QTest::newRow("3000 entries, 5 helpers") << 3000 << 5;
    }
    void aFindNamesTheLiveEntryItCopiesWhateverTheHelpers()
    {
        QFETCH(int, entries);
        QFETCH(int, helpers);
        const QString whole = m_folder.filePath(QStringLiteral("whole-%1.db").arg(entries));
        if (!QFileInfo::exists(whole))
            QVERIFY(fixtures::makeThumbsDb(whole, entries));
        // The last entry's stream freed, a copy of stream 1 (IMG_0001.jpg) left in its sectors.
        const QString freed = streamNameOf(entries);
        const QString file = m_folder.filePath(QStringLiteral("case-%1.db").arg(++m_cases));
        QVERIFY(runHelper({QStringLiteral("free"), whole, file, QStringLiteral("--free"), freed,
                           QStringLiteral("--put"), freed + QStringLiteral("=stream:1")}));
        const std::unique_ptr<CacheReader> reader = CacheReader::open(file, {Recovery::On, {}, helpers});
        QStringList copies;
        while (const std::optional<CacheReader::Entry> entry = reader->next()) {
            if (entry->info->recovered)
                copies << entry->info->recovered->copyOf;
        }
        QCOMPARE(copies, QStringList{QStringLiteral("IMG_0001.jpg")});
    }

    void turnedOffFindsNothing()
    {
        const QString file = fixtures::realFixture(QStringLiteral("coccaguo-rdf-1.db"));
        QCOMPARE(TAxThumbsDB(file, TAxThumbsDB::Source::CacheFile, Recovery::Off).GetThumbnailCount(), 0);
    }

    // Save all keeps the finds apart from the live pictures, under the names they are listed by.
    void saveAllWritesFindsIntoTheirOwnFolder()
    {
        const QString file = m_folder.filePath(QStringLiteral("save.db"));
        // Small stream 2 is freed and its name is lost; big stream 3 is only unlinked and keeps
        // its name. That gives one unnamed and one named find.
        QVERIFY(runHelper({QStringLiteral("free"), m_small, file, QStringLiteral("--free"),
                           QStringLiteral("2"), QStringLiteral("--unlink"), QStringLiteral("3")}));
        const TAxThumbsDB database(file, TAxThumbsDB::Source::CacheFile);
        const QString out = m_folder.filePath(QStringLiteral("saved"));
        const SaveAllResult result =
            saveAllThumbnails(database, out, SaveAllOptions(), [](int) { return true; });
        QCOMPARE(result.written, 6); // four live pictures, two finds
        const QDir recovered(out + QStringLiteral("/recovered"));
        // The whole list is compared, so a live picture saved into this folder by mistake would
        // fail the test as well. 3840 is no multiple of 512, as can happen with a find in mini
        // sectors.
        QCOMPARE(recovered.entryList(QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("img_0003.jpg"), QStringLiteral("recovered-at-3840.jpg")}));
        // entryList doesn't look into subfolders, so the finds aren't counted here: 4 files here
        // and 2 in recovered make the 6 written.
        QCOMPARE(QDir(out).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 4);
        QFile saved(recovered.filePath(QStringLiteral("recovered-at-3840.jpg")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // front() is the find at 3840 because finds come in file order and the mini one lies
        // first, as in the rows above.
        QCOMPARE(sha256Of(saved.readAll()), recoveredOf(database).front()->recovered->sha256);
    }

    // The command line: list --json gives each find's facts, the table says "recovered", and
    // --no-recover leaves them out of list, extract and report.
    void commandLineListsFindsUnlessTurnedOff()
    {
        const QString file = fixtures::realFixture(QStringLiteral("coccaguo-rdf-1.db"));
        // Runs the built command-line program. A non-zero exit code becomes the text "failed",
        // which isn't JSON, so the count of one entry expected below would not be met.
        const auto run = [](const QStringList& arguments) {
            QProcess process;
            process.start(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"), arguments);
            process.waitForFinished(60000);
            return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray("failed");
        };
        const QJsonArray entries =
            QJsonDocument::fromJson(run({QStringLiteral("list"), QStringLiteral("--json"), file}))
                .object()
                .value(QStringLiteral("entries"))
                .toArray();
        QCOMPARE(entries.size(), 1);
        const QJsonObject entry = entries.at(0).toObject();
        QCOMPARE(entry.value(QStringLiteral("kind")).toString(), QStringLiteral("recovered"));
        QCOMPARE(entry.value(QStringLiteral("sha256")).toString(),
                 QStringLiteral("cbaa866dc184f86e8f014af98c78dd8c169666c3af754427f4334612c6641065"));
        QCOMPARE(entry.value(QStringLiteral("bytes")).toInt(), 16334);
        QCOMPARE(entry.value(QStringLiteral("format")).toString(), QStringLiteral("jpeg"));
        QCOMPARE(entry.value(QStringLiteral("offset")).toInteger(), 2560);
        // 32 sectors of 512 bytes hold 16384 bytes. The picture's 16334 fit, while 31 sectors,
        // 15872 bytes, would be too few.
        QCOMPARE(entry.value(QStringLiteral("sectors")).toArray().size(), 32); // sectors 4 to 35
        QCOMPARE(entry.value(QStringLiteral("sectors")).toArray().at(0).toInt(), 4);
        QCOMPARE(entry.value(QStringLiteral("name")).toString(), QStringLiteral("recovered-at-2560.jpg"));
        // JSON has null for a find that copies nothing, where the entry's copyOf field is an empty
        // string.
        QVERIFY(entry.value(QStringLiteral("copy_of")).isNull());
        // The multiplication sign stands in a narrow literal and is matched byte for byte, so the
        // table has to be printed in the encoding the test is compiled with.
        QVERIFY(run({QStringLiteral("list"), file}).contains("255\u00D7256, recovered"));

        const QByteArray turnedOff =
            run({QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--no-recover"), file});
        QCOMPARE(
            QJsonDocument::fromJson(turnedOff).object().value(QStringLiteral("entries")).toArray().size(), 0);
        const QString out = m_folder.filePath(QStringLiteral("extracted"));
        QVERIFY(run({QStringLiteral("extract"), QStringLiteral("-o"), out, file}) != "failed");
        QVERIFY(QFile::exists(out + QStringLiteral("/recovered/recovered-at-2560.jpg")));
        const QString plain = m_folder.filePath(QStringLiteral("extracted-plain"));
        // With the search off this cache has nothing to extract, and the command is still expected
        // to end with exit code 0.
        QVERIFY(run({QStringLiteral("extract"), QStringLiteral("--no-recover"), QStringLiteral("-o"), plain,
                     file}) != "failed");
        // The folder itself must be absent, not just empty.
        QVERIFY(!QFileInfo::exists(plain + QStringLiteral("/recovered")));
    }

private:
    // Removes itself and all caches and saved pictures in it when the test object is destroyed.
    QTemporaryDir m_folder;
    QString m_small;
    QString m_large;
    QString m_shortCatalog;
    // Numbers the files of findsWhatWasDeleted; it keeps counting across the rows because they
    // share one test object.
    int m_cases = 0;
};

// Written out so that a QGuiApplication exists before the test object and outlives it while
// pictures are decoded. It needs a Qt platform plugin, such as offscreen on a machine without a
// display. qExec returns 0 only when no test failed, and that becomes the exit code.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    TestRecovery test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestRecovery.moc"
