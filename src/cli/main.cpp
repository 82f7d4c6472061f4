// vistrel-cli: lists and extracts thumbs.db caches from the command line. Linked without Qt Gui,
// so that it starts quickly; the report runs in vistrel-cli-pictures (PictureProgram.h).
#include "CliCommands.h"
#include "LockedFile.h"
#include "PictureProgram.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char* argv[])
{
    // The arguments as given, to hand over unchanged.
    std::vector<char*> given(argv, argv + argc);
    given.push_back(nullptr);
    QCoreApplication application(argc, argv);
    const QStringList arguments = decodeArguments(argc, argv);
    const int status = runCommandLine(arguments, stdout, stderr, [&](const CliOptions&, FILE*, FILE* err) {
        return handOverToPictureProgram(given.data(), err);
    });
#ifndef __SANITIZE_ADDRESS__
    // Everything is written: the process ends here, without freeing what the listing held
    // piece by piece (tens of thousands of entries), which the system takes back at once. A
    // build that checks for leaks ends as usual.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
#else
    return status;
#endif
}
