// vistrel-cli-pictures: the same commands as vistrel-cli, linked with Qt Gui to decode pictures.
// Loading Qt Gui and the libraries under it takes longer than listing a large cache, so
// vistrel-cli does without it and hands the one command that decodes every picture (report)
// over to this program.
#pragma once

#include <QString>
#include <cstdio>

// Where the picture program is: installed, in the private folder of the package's programs
// (libexec/vistrel beside bin); in a build, beside the running program. Empty when neither
// holds it.
QString pictureProgramPath();

// Replaces this process by the picture program, run with `arguments` (argv as this program got
// it, ending in a null pointer). Returns only when that cannot be done, having said why on
// `err`, with the exit status to end with.
int handOverToPictureProgram(char* const* arguments, FILE* err);
