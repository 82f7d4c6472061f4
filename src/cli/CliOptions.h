// The command line of vistrel-cli, parsed into a plain struct before anything runs.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct CliOptions
{
    enum class Command { None, List, Extract, Report };

    Command command = Command::None;
    QStringList paths;      // thumbs.db files, or folders holding one
    bool json = false;      // list: one JSON object instead of the table
    bool raw = false;       // extract: the stored bytes, not the rebuilt Windows 2000 JPEGs
    bool recursive = false; // -r: every thumbs.db in the folder trees given
    QString outputFolder;   // extract: -o DIR
    bool help = false;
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
QString usageText();
