// Parsing of vistrel-cli's arguments.
#include "CliOptions.h"

QString usageText()
{
    return QStringLiteral("Usage:\n"
                          "  vistrel-cli list PATH [--json]\n"
                          "  vistrel-cli extract PATH -o DIR [--raw]\n"
                          "  vistrel-cli --help | --version\n"
                          "\n"
                          "PATH is a thumbs.db file (any name) or a folder holding one; with -r, every\n"
                          "thumbs.db (any case of the name) in the folder trees below each PATH.\n"
                          "\n"
                          "  list      every entry of the cache: Item, Name, Size, Modified (UTC), Picture;\n"
                          "            --json prints one JSON object instead\n"
                          "  extract   writes every entry's stored picture bytes into DIR (created when\n"
                          "            missing) under its name; existing files are never replaced: the\n"
                          "            new one becomes \"name (2).jpg\", ...; Windows 2000 thumbnails are\n"
                          "            written as PNG pictures (the name's extension becomes .png), or\n"
                          "            as stored with --raw; several caches go to one subfolder each\n"
                          "  report    one HTML page (report.html) with every entry's picture, number,\n"
                          "            name, date, stored size, SHA-256 and status, the cache's own\n"
                          "            SHA-256 and the time of the report, and the same as report.csv\n"
                          "\n"
                          "The cache itself is only read, never written.\n"
                          "\n"
                          "Exit status:\n"
                          "  0  done\n"
                          "  1  a cache could not be read or an entry could not be written\n"
                          "  2  wrong usage\n");
}

ParsedCommandLine parseCommandLine(const QStringList& arguments)
{
    CliOptions options;
    auto fail = [](const QString& message) { return ParsedCommandLine{std::nullopt, message}; };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.help = true;
        } else if (argument == QLatin1String("--version")) {
            options.version = true;
        } else if (argument == QLatin1String("--json")) {
            options.json = true;
        } else if (argument == QLatin1String("--raw")) {
            options.raw = true;
        } else if (argument == QLatin1String("-r") || argument == QLatin1String("--recursive")) {
            options.recursive = true;
        } else if (argument == QLatin1String("-o") || argument == QLatin1String("--output")) {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("%1 needs a folder").arg(argument));
            options.outputFolder = arguments.at(++i);
        } else if (argument.startsWith(QLatin1String("--output="))) {
            options.outputFolder = argument.mid(9);
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            return fail(QStringLiteral("unknown option %1").arg(argument));
        } else if (options.command == CliOptions::Command::None) {
            if (argument == QLatin1String("list"))
                options.command = CliOptions::Command::List;
            else if (argument == QLatin1String("extract"))
                options.command = CliOptions::Command::Extract;
            else if (argument == QLatin1String("report"))
                options.command = CliOptions::Command::Report;
            else
                return fail(QStringLiteral("unknown command %1").arg(argument));
        } else {
            options.paths << argument;
        }
    }
    if (options.help || options.version)
        return {options, {}};
    if (options.command == CliOptions::Command::None)
        return fail(QStringLiteral("no command given"));
    if (options.paths.isEmpty())
        return fail(QStringLiteral("give at least one PATH"));
    if (options.command == CliOptions::Command::Extract && options.outputFolder.isEmpty())
        return fail(QStringLiteral("extract needs -o DIR"));
    if (options.command == CliOptions::Command::Report && options.outputFolder.isEmpty())
        return fail(QStringLiteral("report needs -o DIR"));
    if (options.command == CliOptions::Command::List && !options.outputFolder.isEmpty())
        return fail(QStringLiteral("-o goes with extract"));
    if (options.command != CliOptions::Command::List && options.json)
        return fail(QStringLiteral("--json goes with list"));
    if (options.command != CliOptions::Command::Extract && options.raw)
        return fail(QStringLiteral("--raw goes with extract"));
    return {options, {}};
}
