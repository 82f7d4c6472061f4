// vistrel-cli-pictures: vistrel-cli with the report, which decodes pictures with Qt Gui. Run by
// vistrel-cli with the arguments it was given (PictureProgram.h).
#include "CliCommands.h"
#include "LockedFile.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = decodeArguments(argc, argv);
    return runCommandLine(arguments, stdout, stderr, runReport);
}
