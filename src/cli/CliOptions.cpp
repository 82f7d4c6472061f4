// Parsing of vistrel-cli's arguments.
#include "CliOptions.h"

#include <QCommandLineParser>
#include <algorithm>
#include <vector>

namespace {

using Command = CliOptions::Command;

// Turns vistrel-cli's arguments into a CliOptions, or into an error message, and writes the help
// texts. Two tables drive both jobs: one row per command, and one per option with the commands
// that take it. parseCommandLine feeds the option table to Qt's parser, looks the command up by
// name, then uses the same rows to refuse an option given to the wrong command. The help functions
// print those rows, so a change to a row reaches the parsing and the help together. Nothing here
// prints or exits; callers get strings and structs back.
struct CommandInfo
{
    Command command;
    // Compared exactly, case included, with the first argument that is not an option.
    const char* name;
    const char* synopsis;    // after "vistrel-cli NAME"
    const char* description; // lines indented under the name
};

// Built on the first call and kept for the whole run, so the reference stays valid. The order of
// the rows is the order in the help and in error messages.
const std::vector<CommandInfo>& commands()
{
    static const std::vector<CommandInfo> all = {
        {Command::List, "list", "[-r] [--json] [--hash LIST] [--no-recover] PATH...",
         "every entry of the cache: Item, Name, Size, Modified (UTC), Picture; with --json\n"
         "one line of JSON per cache (JSON Lines), a cache that fails included"},
        {Command::Extract, "extract", "[-r] [--raw] [--hash LIST] [--no-recover] [-q] -o DIR PATH...",
         "writes every entry's stored picture bytes into DIR (created when missing) under\n"
         "its name, dated as the catalog dates the entry, and manifest.csv beside them\n"
         "(each file with its cache, entry id and digests); existing files are never\n"
         "replaced: the new one becomes \"name (2).jpg\", ...; Windows 2000 thumbnails are\n"
         "written as PNG pictures (the name's extension becomes .png), or as stored with\n"
         "--raw; several caches go to one subfolder each"},
        {Command::Report, "report", "[-r] [--hash LIST] [--no-recover] [-q] -o DIR PATH...",
         "one HTML page (report.html) with every entry's picture, number, name, date,\n"
         "stored size, digests and status, the cache's own digests and the time of the\n"
         "report, and the same as report.csv"},
        {Command::Timeline, "timeline", "[-r] [--no-recover] PATH...",
         "a Sleuth Kit body file on standard output, one line per entry (its MD5, the\n"
         "cache and entry as its name, the catalog date as its modification time), for\n"
         "mactime and other timeline tools"},
    };
    return all;
}

struct OptionInfo
{
    // What the parser is given: its names, and a value name if it takes a value.
    QCommandLineOption option;
    const char* shown;         // as the help lists it
    const char* description;   // lines indented under it
    // Read through takes(), which is where an empty list comes to mean every command.
    std::vector<Command> for_; // empty: every command
};

// Builds a new table on each call. Names go short before long: the error for a misplaced option
// shows the first name.
std::vector<OptionInfo> optionTable()
{
    const auto option = [](QStringList names, const char* valueName = nullptr) {
        QCommandLineOption made(names);
        // A value name is what makes the parser expect a value after the option; without one it is
        // a plain switch.
        if (valueName)
            made.setValueName(QString::fromLatin1(valueName));
        return made;
    };
    return {
        {option({QStringLiteral("r"), QStringLiteral("recursive")}),
         "-r, --recursive",
         "every thumbs.db and Explorer cache (any case of the name) in the\n"
         "folder trees below each PATH",
         {}},
        {option({QStringLiteral("json")}),
         "--json",
         "JSON Lines instead of the table (see the README's schema)",
         {Command::List}},
        {option({QStringLiteral("o"), QStringLiteral("output")}, "DIR"),
         "-o, --output DIR",
         "the folder to write into",
         {Command::Extract, Command::Report}},
        {option({QStringLiteral("raw")}),
         "--raw",
         "the stored bytes of Windows 2000 thumbnails, not PNGs",
         {Command::Extract}},
        {option({QStringLiteral("hash")}, "LIST"),
         "--hash LIST",
         "the digests of every entry and cache file, any of md5,sha1,sha256 (comma\n"
         "separated; default sha256)",
         {Command::List, Command::Extract, Command::Report}},
        {option({QStringLiteral("no-recover")}),
         "--no-recover",
         "no search of the file's free space for deleted thumbnails",
         {}},
        {option({QStringLiteral("q"), QStringLiteral("quiet")}),
         "-q, --quiet",
         "no progress bar and no summary; errors are still told",
         {}},
        {option({QStringLiteral("h"), QStringLiteral("help")}),
         "-h, --help",
         "this help; after a command, that command's",
         {}},
        {option({QStringLiteral("V"), QStringLiteral("version")}),
         "-V, --version",
         "the program's version",
         {}},
    };
}

bool takes(const OptionInfo& info, Command command)
{
    // The empty list has to be tested first, since a search through it would find nothing: --quiet
    // passes for every command, --raw for extract alone.
    return info.for_.empty() || std::find(info.for_.begin(), info.for_.end(), command) != info.for_.end();
}

// Indents every line but the first, which the caller has already placed behind a name or its own
// spaces.
QString indented(const char* text, int width)
{
    QString lines = QString::fromUtf8(text);
    lines.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(width, QLatin1Char(' ')));
    return lines;
}

// Without a command every option is listed; with one, only those it takes.
QString optionLines(std::optional<Command> command)
{
    QString text;
    for (const OptionInfo& info : optionTable()) {
        if (command && !takes(info, *command))
            continue;
        // Two spaces and a name padded to 20 make 22 columns, the width passed to indented(), so
        // further lines start under the first. A longer name would not be cut but would push its
        // first line out of step.
        text += QStringLiteral("  %1%2\n")
                    .arg(QString::fromLatin1(info.shown).leftJustified(20, QLatin1Char(' ')),
                         indented(info.description, 22));
    }
    // The parser handles "--" by itself, so it has no row in the table and its line is added here.
    return text +
           QStringLiteral("  --                  ends the options: every argument after it is a PATH\n");
}

const char* const PathText =
    "PATH is a thumbs.db file (any name), an Explorer cache (thumbcache_*.db, ...) or a\n"
    "folder holding one.\n";

// The numbers repeat ExitDone, ExitFailed and ExitUsage from the header by hand; change them
// together.
const char* const ExitText = "Exit status:\n"
                             "  0  done\n"
                             "  1  a cache could not be read or an entry could not be written\n"
                             "  2  wrong usage\n";

} // namespace

QString synopsisText()
{
    QString text = QStringLiteral("Usage:\n");
    for (const CommandInfo& info : commands())
        text += QStringLiteral("  vistrel-cli %1 %2\n")
                    .arg(QLatin1String(info.name), QLatin1String(info.synopsis));
    return text + QStringLiteral("  vistrel-cli COMMAND --help\n"
                                 "  vistrel-cli --help | --version\n");
}

QString usageText()
{
    QString text = synopsisText() + QLatin1Char('\n');
    text += QString::fromLatin1(PathText) + QStringLiteral("\nCommands:\n");
    // The same layout as the options, narrower: 2 spaces and a name padded to 10 give the 12
    // passed to indented().
    for (const CommandInfo& info : commands())
        text += QStringLiteral("  %1%2\n")
                    .arg(QString::fromLatin1(info.name).leftJustified(10, QLatin1Char(' ')),
                         indented(info.description, 12));
    text += QStringLiteral("\nOptions:\n") + optionLines(std::nullopt);
    text +=
        QStringLiteral("\nThe cache itself is only read, never written.\n\n") + QString::fromLatin1(ExitText);
    return text;
}

// Command::None has no row, so asking for its help falls through the loop to the whole usage text.
QString commandHelpText(Command command)
{
    for (const CommandInfo& info : commands()) {
        if (info.command != command)
            continue;
        // All six texts go in through one arg() call, so a percent sign inside one of them is not
        // taken for a placeholder.
        return QStringLiteral("Usage: vistrel-cli %1 %2\n\n  %3\n\n%4\nOptions:\n%5\n%6")
            .arg(QLatin1String(info.name), QLatin1String(info.synopsis), indented(info.description, 2),
                 QString::fromLatin1(PathText), optionLines(command), QString::fromLatin1(ExitText));
    }
    return usageText();
}

// Checks run from the general to the particular, and the first one that fails decides the message:
// syntax, command name, help or version, digests, misplaced options, then paths and folder.
ParsedCommandLine parseCommandLine(const QStringList& arguments)
{
    CliOptions options;
    // A failure carries a message and no options, so a caller can tell the outcomes apart by
    // `options` alone.
    auto fail = [](const QString& message) { return ParsedCommandLine{std::nullopt, message}; };

    const std::vector<OptionInfo> table = optionTable();
    QCommandLineParser parser;
    // Makes "-rq" mean -r and -q, not one long option named "rq".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    for (const OptionInfo& info : table)
        parser.addOption(info.option);
    // parse() skips the first string as the program's name, and `arguments` comes without it, so
    // one is put in front. Unlike process(), parse() reports errors to the caller and does not end
    // the program.
    if (!parser.parse(QStringList{QStringLiteral("vistrel-cli")} + arguments)) {
        // Unknown names come without dashes, so they are put back by length: "x" is shown as "-x",
        // "colour" as "--colour". Other errors, such as a missing value, use Qt's own text.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return fail(QStringLiteral("unknown option %1%2")
                            .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                                 unknown.first()));
        return fail(parser.errorText());
    }
    // Asking by the long name also finds the short one, as both belong to one option.
    const auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    options.help = isSet("help");
    options.version = isSet("version");
    options.json = isSet("json");
    options.raw = isSet("raw");
    options.recursive = isSet("recursive");
    options.quiet = isSet("quiet");
    // The switch turns recovery off, hence the negation: without it `recover` is true.
    options.recover = !isSet("no-recover");
    options.outputFolder = parser.value(QStringLiteral("output"));

    QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        // The first positional argument is the command, even when options stand before it: "-r
        // list a" gives list and the path "a". Taking it out leaves just the paths.
        const QString name = positional.takeFirst();
        for (const CommandInfo& info : commands()) {
            if (name == QLatin1String(info.name))
                options.command = info.command;
        }
        // With --help an unknown command is let through as None; with --version it is still an
        // error.
        if (options.command == Command::None && !options.help)
            return fail(QStringLiteral("unknown command %1").arg(name));
    }
    options.paths = positional;
    // Returns before the checks below, so "extract --help" needs neither a PATH nor -o.
    if (options.help || options.version)
        return {options, {}};
    if (options.command == Command::None)
        return fail(QStringLiteral("no command given"));
    // Only a given --hash replaces the default set in CliOptions.
    if (isSet("hash")) {
        const std::optional<DigestKinds> kinds = parseDigestKinds(parser.value(QStringLiteral("hash")));
        if (!kinds)
            return fail(QStringLiteral("--hash takes md5, sha1 and sha256, comma separated, not \"%1\"")
                            .arg(parser.value(QStringLiteral("hash"))));
        options.hashes = *kinds;
    }
    // An option the command does not take is a mistake, not something to pass over.
    for (const OptionInfo& info : table) {
        // The parser knows every option whatever the command, so misplaced ones are caught here.
        // Any of an option's names would do for isSet().
        if (takes(info, options.command) || !parser.isSet(info.option.names().constLast()))
            continue;
        // Gathers the commands that do take the option, for the message: "timeline --json" gives
        // "--json goes with list". Only the first such option in table order is told.
        QStringList with;
        for (const CommandInfo& command : commands()) {
            if (takes(info, command.command))
                with << QLatin1String(command.name);
        }
        const QString name = info.option.names().constFirst();
        return fail(QStringLiteral("%1%2 goes with %3")
                        .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name,
                             with.join(QStringLiteral(" and "))));
    }
    if (options.paths.isEmpty())
        return fail(QStringLiteral("give at least one PATH"));
    // Tests the text and not whether -o was given, so an empty folder name is refused like a
    // missing one.
    if (options.command == Command::Extract && options.outputFolder.isEmpty())
        return fail(QStringLiteral("extract needs -o DIR"));
    if (options.command == Command::Report && options.outputFolder.isEmpty())
        return fail(QStringLiteral("report needs -o DIR"));
    return {options, {}};
}
