// Explorer's caches read together: which files go together, and the join of the real Windows 10
// profile's buckets with its index, whole and with the index made to disagree.
#include "ExplorerCacheSet.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <map>
#include <memory>

namespace {

const QString ThumbcacheFixtures = QStringLiteral(VISTREL_SHARED_DIR "/fixtures/thumbcache/");

// The shared profile's files under the names Explorer gives them ("fmt32-" dropped).
QStringList copyProfile(const QTemporaryDir& folder)
{
    QStringList copied;
    for (const QString& name : QDir(ThumbcacheFixtures).entryList({QStringLiteral("*.db")}, QDir::Files)) {
        const QString target = folder.filePath(name.mid(name.indexOf(QLatin1Char('-')) + 1));
        if (!QFile::copy(ThumbcacheFixtures + name, target))
            return {};
        copied << target;
    }
    copied.sort();
    return copied;
}

// Per hash, the buckets whose file holds it, from the independent reading.
std::map<QString, QSet<QString>> expectedBuckets()
{
    std::map<QString, QSet<QString>> buckets;
    QFile file(ThumbcacheFixtures + QStringLiteral("expected.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return buckets;
    while (!file.atEnd()) {
        const QJsonObject cache = QJsonDocument::fromJson(file.readLine()).object();
        const QString name = cache[QStringLiteral("file")].toString();
        const QString bucket = name.section(QLatin1Char('_'), -1).section(QLatin1Char('.'), 0, 0);
        for (const QJsonValue entry : cache[QStringLiteral("entries")].toArray())
            buckets[entry[QStringLiteral("hash")].toString()] << bucket;
    }
    return buckets;
}

struct Opened
{
    std::vector<std::unique_ptr<TAxThumbsDB>> owned;
    std::vector<const TAxThumbsDB*> caches;
    ExplorerCacheIndex index;
};

Opened openGroup(const QStringList& paths, const ExplorerCacheGroup& group)
{
    Opened opened;
    for (const qsizetype member : group.members) {
        if (member == group.index) {
            opened.index = readExplorerCacheIndexFile(paths.at(member));
            continue;
        }
        opened.owned.push_back(
            std::make_unique<TAxThumbsDB>(paths.at(member), TAxThumbsDB::Source::CacheFile));
    }
    std::stable_sort(opened.owned.begin(), opened.owned.end(), [](const auto& left, const auto& right) {
        return bucketRank(*left) < bucketRank(*right);
    });
    for (const auto& cache : opened.owned)
        opened.caches.push_back(cache.get());
    return opened;
}

const JoinedThumbnail* rowOf(const std::vector<JoinedThumbnail>& rows, const QString& hash)
{
    for (const JoinedThumbnail& row : rows) {
        if (cacheHashText(row.hash) == hash)
            return &row;
    }
    return nullptr;
}

} // namespace

class TestExplorerCacheSet : public QObject
{
    Q_OBJECT

private slots:
    // Files go together by folder and family, told by content: an icon cache, a cache in another
    // folder, a file named like a cache that is none, and a second index stay apart.
    void groupsByFolderAndFamily()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("other")));
        const QString cache32 = ThumbcacheFixtures + QStringLiteral("fmt32-thumbcache_32.db");
        const QString index = ThumbcacheFixtures + QStringLiteral("fmt32-thumbcache_idx.db");
        const QStringList sources{cache32, index, cache32, cache32, cache32, index, cache32};
        const QStringList names{QStringLiteral("Thumbcache_32.db"), QStringLiteral("thumbcache_idx.db"),
                                QStringLiteral("iconcache_32.db"),  QStringLiteral("other/thumbcache_32.db"),
                                QStringLiteral("thumbcache_48.db"), QStringLiteral("thumbcache_idx_copy.db"),
                                QStringLiteral("iconcache_16.db")};
        QStringList paths;
        for (qsizetype i = 0; i < names.size(); ++i) {
            paths << folder.filePath(names.at(i));
            QVERIFY(QFile::copy(sources.at(i), paths.last()));
        }
        const QString notACache = folder.filePath(QStringLiteral("thumbcache_96.db"));
        QFile junk(notACache);
        QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("not a cache") > 0);
        junk.close();
        paths << notACache;

        const std::vector<ExplorerCacheGroup> groups = explorerCacheGroups(paths);
        QCOMPARE(groups.size(), size_t(2));
        QCOMPARE(groups[0].family, QStringLiteral("thumbcache"));
        QCOMPARE(groups[0].members, (QList<qsizetype>{0, 1, 4}));
        QCOMPARE(groups[0].index, qsizetype(1));
        QCOMPARE(groups[1].family, QStringLiteral("iconcache"));
        QCOMPARE(groups[1].members, (QList<qsizetype>{2, 6}));
        QCOMPARE(groups[1].index, qsizetype(-1));
    }

    // The real profile: every hash the buckets hold is a row with exactly the buckets the
    // independent reading finds it in, the index lists each of them there at the entry's own
    // offset, and the index's other rows name only buckets whose files the profile lacks.
    void joinsTheRealProfile()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QStringList paths = copyProfile(folder);
        QCOMPARE(paths.size(), 7);
        const std::vector<ExplorerCacheGroup> groups = explorerCacheGroups(paths);
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(groups[0].members.size(), 7);
        const Opened opened = openGroup(paths, groups[0]);
        QCOMPARE(opened.caches.size(), size_t(6));

        const std::vector<JoinedThumbnail> rows = joinExplorerCaches(opened.caches, &opened.index);
        QCOMPARE(rows.size(), size_t(opened.index.usedEntries));
        const std::map<QString, QSet<QString>> expected = expectedBuckets();
        QVERIFY(expected.size() > 900);
        const QSet<QString> given{QStringLiteral("16"),   QStringLiteral("32"), QStringLiteral("48"),
                                  QStringLiteral("2560"), QStringLiteral("sr"), QStringLiteral("wide")};
        qsizetype held = 0;
        for (const JoinedThumbnail& row : rows) {
            QSet<QString> buckets;
            for (const ExplorerCacheCopy& copy : row.copies) {
                buckets << opened.caches[size_t(copy.cache)]->GetExplorerCacheBucket();
                QVERIFY(!copy.indexOffsetDiffers);
            }
            const auto want = expected.find(cacheHashText(row.hash));
            QCOMPARE(buckets, want == expected.end() ? QSet<QString>() : want->second);
            QVERIFY(row.indexEntry != nullptr);
            for (const QString& missing : row.missingBuckets)
                QVERIFY2(!given.contains(missing), qPrintable(missing));
            held += row.copies.empty() ? 0 : 1;
            QCOMPARE(joinedIndexText(opened.caches, row).startsWith(QStringLiteral("listed")), true);
        }
        QCOMPARE(held, qsizetype(expected.size()));
        // A thumbnail in two buckets, small bucket first.
        const JoinedThumbnail* both = nullptr;
        for (const JoinedThumbnail& row : rows) {
            if (row.copies.size() == 2)
                both = &row;
        }
        QVERIFY(both != nullptr);
        QCOMPARE(opened.caches[size_t(both->copies[0].cache)]->GetExplorerCacheBucket(),
                 QStringLiteral("32"));
        QCOMPARE(opened.caches[size_t(both->copies[1].cache)]->GetExplorerCacheBucket(),
                 QStringLiteral("48"));

        // Without the index: the caches' hashes alone, none listed.
        const std::vector<JoinedThumbnail> bare = joinExplorerCaches(opened.caches, nullptr);
        QCOMPARE(bare.size(), expected.size());
        QCOMPARE(joinedIndexText(opened.caches, bare.front()), QStringLiteral("not listed"));
        QCOMPARE(joinedChecksumsText(opened.caches, bare.front()), QStringLiteral("ok"));
    }

    // An index that disagrees with its buckets says so row by row: an entry at another offset than
    // the index names, a bucket named that was given and lacks it, a thumbnail it does not list.
    void saysWhereTheIndexDisagrees()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QStringList paths = copyProfile(folder);
        const std::vector<ExplorerCacheGroup> groups = explorerCacheGroups(paths);
        QCOMPARE(groups.size(), size_t(1));
        const Opened before = openGroup(paths, groups[0]);
        const std::vector<JoinedThumbnail> rows = joinExplorerCaches(before.caches, &before.index);

        // Three thumbnails held by bucket 32 alone.
        QStringList onlyIn32;
        for (const JoinedThumbnail& row : rows) {
            if (row.copies.size() == 1 && row.missingBuckets.isEmpty() &&
                before.caches[size_t(row.copies[0].cache)]->GetExplorerCacheBucket() == QStringLiteral("32"))
                onlyIn32 << cacheHashText(row.hash);
        }
        QVERIFY(onlyIn32.size() >= 3);
        const qsizetype bucket32 = before.index.buckets.indexOf(QStringLiteral("32"));
        const qsizetype bucket48 = before.index.buckets.indexOf(QStringLiteral("48"));
        QVERIFY(bucket32 >= 0 && bucket48 >= 0);

        const QString indexPath = paths.at(groups[0].index);
        QFile file(indexPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        for (const ExplorerCacheIndexEntry& entry : before.index.entries) {
            const QString hash = cacheHashText(entry.hash);
            // Hash at 0, flags and a field, then one u32 offset per bucket.
            uchar* offsets = reinterpret_cast<uchar*>(bytes.data()) + entry.offset + 16;
            if (hash == onlyIn32[0])
                qToLittleEndian<quint32>(entry.bucketOffsets[bucket32] + 8, offsets + 4 * bucket32);
            else if (hash == onlyIn32[1])
                qToLittleEndian<quint32>(0x1000, offsets + 4 * bucket48);
            else if (hash == onlyIn32[2])
                std::fill_n(bytes.data() + entry.offset, 8, '\0'); // a free slot now
        }
        QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
        file.close();

        const Opened after = openGroup(paths, groups[0]);
        const std::vector<JoinedThumbnail> changed = joinExplorerCaches(after.caches, &after.index);
        const auto textOf = [&](const QString& hash) {
            const JoinedThumbnail* row = rowOf(changed, hash);
            return row == nullptr ? QStringLiteral("(no row)") : joinedIndexText(after.caches, *row);
        };
        QCOMPARE(textOf(onlyIn32[0]), QStringLiteral("listed; other offset in 32"));
        QCOMPARE(textOf(onlyIn32[1]), QStringLiteral("listed; names 48, not there"));
        QCOMPARE(textOf(onlyIn32[2]), QStringLiteral("not listed"));
        // The unlisted one comes after the index's rows.
        QCOMPARE(cacheHashText(changed.back().hash), onlyIn32[2]);
    }
};

QTEST_GUILESS_MAIN(TestExplorerCacheSet)
#include "TestExplorerCacheSet.moc"
