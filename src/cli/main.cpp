// vistrel-cli: lists and extracts thumbs.db caches from the command line.
#include "CliCommands.h"
#include "MemoryPages.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    preferLargeMemoryPages();
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return runCommandLine(arguments, stdout, stderr);
}
