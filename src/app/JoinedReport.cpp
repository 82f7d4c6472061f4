// The report's joined section; see JoinedReport.h.
#include "JoinedReport.h"

#include "EntryText.h"

#include <QDir>
#include <algorithm>

QString joinedCachesHtml(const QString& folder, const std::vector<const CacheReport*>& caches,
                         const ExplorerCacheIndex* index, const QString& indexPath)
{
    std::vector<const CacheReport*> sorted = caches;
    std::stable_sort(sorted.begin(), sorted.end(), [](const CacheReport* left, const CacheReport* right) {
        return bucketRank(*left->database) < bucketRank(*right->database);
    });
    std::vector<const TAxThumbsDB*> databases;
    QStringList files;
    for (const CacheReport* cache : sorted) {
        databases.push_back(cache->database.get());
        files << escapedText(QDir::toNativeSeparators(cache->path)).toHtmlEscaped();
    }
    if (index != nullptr)
        files << escapedText(QDir::toNativeSeparators(indexPath)).toHtmlEscaped() +
                     QStringLiteral(" (index)");
    const std::vector<JoinedThumbnail> rows = joinExplorerCaches(databases, index);

    // Every text is filled in one pass: a path may hold "%1" itself.
    QString html = QStringLiteral("<h2>Explorer caches of %1, joined</h2>\n<p>%2 thumbnail(s) in %3: one row "
                                  "each, with every bucket that holds it.</p>\n")
                       .arg(escapedText(QDir::toNativeSeparators(folder)).toHtmlEscaped(),
                            QString::number(rows.size()), files.join(QStringLiteral(", ")));
    html +=
        QStringLiteral("<table class=\"joined\">\n<tr><th>Picture</th><th>Item</th><th>Hash</th><th>Buckets "
                       "(dimensions)</th>");
    if (index != nullptr)
        html += QStringLiteral("<th>Index</th>");
    html += QStringLiteral("<th>Checksums</th></tr>\n");
    int item = 0;
    for (const JoinedThumbnail& row : rows) {
        QStringList buckets;
        QString picture;
        quint64 largestArea = 0;
        for (const ExplorerCacheCopy& copy : row.copies) {
            const CacheReport& cache = *sorted[size_t(copy.cache)];
            const ExplorerCacheEntry& stored = *cache.database->entry(copy.entry)->cacheEntry;
            // Formats 20 and 21 store no size: the bucket alone.
            buckets << (stored.dimensionsStored
                            ? QStringLiteral("%1 (%2\u00D7%3)")
                                  .arg(cache.database->GetExplorerCacheBucket(),
                                       QString::number(stored.width), QString::number(stored.height))
                            : cache.database->GetExplorerCacheBucket());
            const quint64 area = quint64(stored.width) * stored.height;
            const QString& file = cache.pictureFiles.at(copy.entry);
            if (!file.isEmpty() && (picture.isEmpty() || area > largestArea)) {
                picture = file;
                largestArea = area;
            }
        }
        const QString hash = cacheHashText(row.hash);
        const QString cell =
            picture.isEmpty()
                ? QStringLiteral("(none)")
                : QStringLiteral("<img src=\"%1\" alt=\"%2\">").arg(picture.toHtmlEscaped(), hash);
        html +=
            QStringLiteral("<tr><td>%1</td><td class=\"number\">%2</td><td class=\"hash\">%3</td><td>%4</td>")
                .arg(cell, QString::number(++item), hash, buckets.join(QStringLiteral(", ")).toHtmlEscaped());
        if (index != nullptr)
            html += QStringLiteral("<td>") + joinedIndexText(databases, row).toHtmlEscaped() +
                    QStringLiteral("</td>");
        html += QStringLiteral("<td>") + joinedChecksumsText(databases, row).toHtmlEscaped() +
                QStringLiteral("</td></tr>\n");
    }
    html += QStringLiteral("</table>\n");
    return html;
}
