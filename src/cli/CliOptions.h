// The command line of vistrel-cli, parsed into a plain struct before anything runs.
#pragma once

#include "Digests.h"

#include <QString>
#include <QStringList>
#include <optional>

struct CliOptions
{
    enum class Command { None, List, Extract, Report, Timeline };

    Command command = Command::None;
    QStringList paths;      // thumbs.db files, or folders holding one
    bool json = false;      // list: JSON Lines instead of the table
    bool raw = false;       // extract: the stored bytes, not the rebuilt Windows 2000 JPEGs
    bool recursive = false; // -r: every thumbs.db in the folder trees given
    QString outputFolder;   // extract, report: -o DIR
    DigestKinds hashes = {DigestKind::Sha256}; // --hash: the digests of entries and cache files
    bool quiet = false;                        // -q: no progress bar and no summary
    bool recover = true; // --no-recover: no search of the file's free space for deleted thumbnails
    bool help = false;   // with a command: that command's options
    bool version = false;
};

// Exit statuses, as --help lists them.
constexpr int ExitDone = 0;
constexpr int ExitFailed = 1; // a cache could not be read or an entry could not be written
constexpr int ExitUsage = 2;

struct ParsedCommandLine
{
    std::optional<CliOptions> options;
    QString error; // set when options is empty
};

ParsedCommandLine parseCommandLine(const QStringList& arguments);
// The lines of the synopsis: every command with its options.
QString synopsisText();
// The whole help: the synopsis, what each command does, every option, the exit statuses.
QString usageText();
// One command's synopsis, what it does and the options it takes.
QString commandHelpText(CliOptions::Command command);
