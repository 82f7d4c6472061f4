// A report of caches: one HTML page and one CSV table describing every entry, the page showing
// each picture from a PNG file beside it.
#pragma once

#include "AxThumbsDB.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct CacheReport
{
    QString path;
    QString sha256;
    qint64 sizeInBytes = 0;
    QString error; // set when the cache could not be read
    std::unique_ptr<TAxThumbsDB> database;
    QStringList pictureFiles;    // per entry, relative to the report; empty when none
    QStringList pictureProblems; // per entry, why it has no picture file; empty when none is due
};

// The SHA-256 of the file at `path` in hex; empty when it cannot be read.
QString fileSha256(const QString& path);
// The page, made at `reportTime` (UTC, ISO) by `madeBy` (the program and its version).
QByteArray htmlPage(const std::vector<CacheReport>& caches, const QString& reportTime, const QString& madeBy);
// The table, one row per entry, each cell as spreadsheets take it: text stays text.
QByteArray csvText(const std::vector<CacheReport>& caches, const QString& reportTime);
