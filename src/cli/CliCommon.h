// What the commands of vistrel-cli share: output, opening caches, the names of statuses.
#pragma once

#include "AxThumbsDB.h"
#include "CacheSearch.h"
#include "CliOptions.h"
#include "EntryText.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <memory>

void print(FILE* stream, const QByteArray& text);
// As escapedText keeping newlines, on either stream: messages and summaries quote names from
// caches and file names, and the terminal must not take them for its own sequences. What must
// stay exact (JSON, CSV, the body file, the table's own escaped text) is printed as bytes.
void print(FILE* stream, const QString& text);

// The caches the options name: each PATH as given (a folder of Explorer caches as those files),
// or with -r every thumbs.db and Explorer cache in the folder trees below the folders given, also in folders
// whose names are not UTF-8 (their bytes as decodeFileName gives them). Folders that cannot be walked are
// reported on `err`; `failed` is set then.
QStringList cachePaths(const CliOptions& options, FILE* err, bool& failed);

// What a folder of Explorer caches or -r brings along that holds no pictures and is no failure
// there, for the commands that read pictures: Explorer's index beside its caches (which list and
// report join to them; met under -r, also alone), and, under -r, an empty thumbs.db, which
// Windows leaves behind. Given on its own, either still fails, saying what it is.
enum class NoPictures { No, IndexOfItsCaches, EmptyThumbsDb };
NoPictures noPicturesThere(const CliOptions& options, const QStringList& paths, qsizetype position);

// An entry as the listings name it: a catalog entry by its number, a Windows 7 or orphan stream
// by the stream's name, an Explorer cache entry by its offset in the file (its hash need not
// be unique), a recovered thumbnail as "recovered-at-OFFSET".
QString entryIdText(const TAxThumbsDBFileInfo& entry);

// Whether the options ask for the search for deleted thumbnails (on unless --no-recover).
inline TAxThumbsDB::Recovery recoveryOf(const CliOptions& options)
{
    return options.recover ? TAxThumbsDB::Recovery::On : TAxThumbsDB::Recovery::Off;
}

// A one-line bar on a terminal, redrawn in place; nothing when the stream is a file or a pipe,
// or null (-q).
class ProgressBar
{
public:
    ProgressBar(FILE* stream, int total);
    // The total grown while the work goes on (entries found as a cache is read).
    void setTotal(int total) { m_total = total; }
    void show(int done);

private:
    FILE* m_stream;
    int m_total;
    bool m_enabled;
    int m_lastPercent = -1;
};
