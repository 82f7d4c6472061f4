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
// On stderr, as terminalText keeping newlines: messages quote names from caches and file names,
// and the terminal must not take them for its own sequences.
void print(FILE* stream, const QString& text);

// `text` safe to show on a terminal: control characters (ESC among them) and file-name bytes
// that are not UTF-8 as \xNN, the bidirectional marks and other lone surrogates as \uNNNN.
enum class NewLines { Keep, Escape };
QString terminalText(const QString& text, NewLines newLines = NewLines::Escape);

// The caches the options name: each PATH as given, or with -r every thumbs.db (any case of the
// name) in the folder trees below the folders given, also in folders whose names are not UTF-8
// (their bytes as decodeFileName gives them). Folders that cannot be walked are reported on
// `err`; `failed` is set then.
QStringList cachePaths(const CliOptions& options, FILE* err, bool& failed);

// A one-line bar on a terminal, redrawn in place; nothing when the stream is a file or a pipe.
class ProgressBar
{
public:
    ProgressBar(FILE* stream, int total);
    void show(int done);

private:
    FILE* m_stream;
    int m_total;
    bool m_enabled;
    int m_lastPercent = -1;
};
