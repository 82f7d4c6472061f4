// The commands of vistrel-cli, run on parsed options. Results go to `out`, errors (naming the
// file) to `err`; each returns the exit status.
#pragma once

#include "CliOptions.h"

#include <cstdio>

int runList(const CliOptions& options, FILE* out, FILE* err);
int runExtract(const CliOptions& options, FILE* out, FILE* err);
int runReport(const CliOptions& options, FILE* out, FILE* err);
int runTimeline(const CliOptions& options, FILE* out, FILE* err);
int runCommandLine(const QStringList& arguments, FILE* out, FILE* err);
