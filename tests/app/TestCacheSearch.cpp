// Finding caches below folders, as the window's search does it: a walk that can be stopped, and
// what a quick read tells of each cache found.
#include "CacheSearch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString shared(const char* path)
{
    return QStringLiteral(VISTREL_SHARED_DIR "/") + QString::fromLatin1(path);
}
} // namespace

class TestCacheSearch : public QObject
{
    Q_OBJECT
private slots:
    void walkStopsWhenAsked_data();
    void walkStopsWhenAsked();
    void foundCachesAreDescribed_data();
    void foundCachesAreDescribed();
};

void TestCacheSearch::walkStopsWhenAsked_data()
{
    QTest::addColumn<int>("folders"); // how many folders the walk may read
    QTest::addColumn<int>("found");
    // Asked first for the tree given, then for each folder as it is read: the root and its three
    // subfolders, each holding a thumbs.db.
    QTest::newRow("stopped before anything") << 0 << 0;
    QTest::newRow("the root alone") << 2 << 1;
    QTest::newRow("never stopped") << 100 << 4;
}

void TestCacheSearch::walkStopsWhenAsked()
{
    QFETCH(int, folders);
    QFETCH(int, found);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& folder : {QString(), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        QVERIFY(QDir(dir.path()).mkpath(folder.isEmpty() ? QStringLiteral(".") : folder));
        QVERIFY(QFile::copy(shared("fixtures/real/kalinkata-ultimix-1.db"),
                            QDir(dir.filePath(folder)).filePath(QStringLiteral("Thumbs.db"))));
    }
    int asked = 0;
    const QStringList caches = findCachesBelow(
        {dir.path()}, [](const QString& problem) { QFAIL(qPrintable(problem)); },
        [&](const QString&) { return ++asked <= folders; });
    QCOMPARE(caches.size(), found);
    QCOMPARE(asked, std::min(folders + 1, 5));
}

void TestCacheSearch::foundCachesAreDescribed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<FoundCache::Kind>("kind");
    QTest::addColumn<quint32>("version");
    QTest::addColumn<int>("entries");
    QTest::newRow("thumbs.db") << shared("fixtures/real/kalinkata-ultimix-1.db") << FoundCache::Kind::ThumbsDb
                               << 0u << 9;
    QTest::newRow("Explorer cache") << shared("fixtures/thumbcache/fmt32-thumbcache_32.db")
                                    << FoundCache::Kind::ExplorerCache << 32u << 777;
    QTest::newRow("Explorer index") << shared("fixtures/thumbcache/fmt32-thumbcache_idx.db")
                                    << FoundCache::Kind::ExplorerCacheIndex << 0u << 0;
}

void TestCacheSearch::foundCachesAreDescribed()
{
    QFETCH(QString, path);
    QFETCH(FoundCache::Kind, kind);
    QFETCH(quint32, version);
    QFETCH(int, entries);
    const FoundCache found = describeCache(path);
    QCOMPARE(found.path, path);
    QCOMPARE(found.kind, kind);
    QCOMPARE(found.explorerVersion, version);
    QCOMPARE(found.entries, entries);
    QCOMPARE(found.problem, QString());
}

QTEST_GUILESS_MAIN(TestCacheSearch)
#include "TestCacheSearch.moc"
