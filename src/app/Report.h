// A report of caches: one HTML page and one CSV table describing every entry, the page showing
// each picture from a PNG file beside it.
#pragma once

#include "AxThumbsDB.h"
#include "Digests.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct CacheReport
{
    QString path;
    DigestKinds digestKinds = {DigestKind::Sha256}; // of the file and of every entry
    QList<QByteArray> digests;                      // of the file, per kind; empty when unreadable
    qint64 sizeInBytes = 0;
    QString error;      // set when the cache could not be read
    bool empty = false; // a file of no bytes (an empty thumbs.db met under -r): no entries, no failure
    std::unique_ptr<TAxThumbsDB> database;
    QStringList pictureFiles;    // per entry, relative to the report; empty when none
    QStringList pictureProblems; // per entry, why it has no picture file; empty when none is due
};

// The page, made at `reportTime` (UTC, ISO) by `madeBy` (the program and its version);
// `joinedSections` (HTML) come after the caches' own.
QByteArray htmlPage(const std::vector<CacheReport>& caches, const QString& reportTime, const QString& madeBy,
                    const QString& joinedSections = {});
// One line of CSV ending in CRLF, each cell as spreadsheets take it: text stays text (a cell
// that starts like a formula gets a leading apostrophe).
QByteArray csvRow(const QStringList& cells);
// The table, one row per entry, each cell as csvRow writes it, after a UTF-8 byte order mark.
QByteArray csvText(const std::vector<CacheReport>& caches, const QString& reportTime);
