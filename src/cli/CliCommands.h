// The commands of vistrel-cli, run on parsed options. Results go to `out`, errors (naming the
// file) to `err`; each returns the exit status.
#pragma once

#include "CliOptions.h"

#include <cstdio>
#include <functional>

int runList(const CliOptions& options, FILE* out, FILE* err);
int runExtract(const CliOptions& options, FILE* out, FILE* err);
int runTimeline(const CliOptions& options, FILE* out, FILE* err);
// The report decodes every picture, with Qt Gui: it is in ReportCommand.cpp, linked only into
// vistrel-cli-pictures, and vistrel-cli hands it over to that program (PictureProgram.h).
int runReport(const CliOptions& options, FILE* out, FILE* err);

using CommandRunner = std::function<int(const CliOptions& options, FILE* out, FILE* err)>;
// Parses `arguments` and runs the command; `report` runs the report command.
int runCommandLine(const QStringList& arguments, FILE* out, FILE* err, const CommandRunner& report);
