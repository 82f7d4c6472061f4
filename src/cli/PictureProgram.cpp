// Finding and starting vistrel-cli-pictures; see PictureProgram.h.
#include "PictureProgram.h"

#include "CliCommon.h"
#include "CliOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

// Finds the picture program relative to the running program's own folder and replaces this process
// with it. The caller must be ready for handOverToPictureProgram not to return, as it comes back
// only with a failure status.
QString pictureProgramPath()
{
    // applicationDirPath follows /proc/self/exe, so a link to vistrel-cli finds the real folder.
    const QDir folder(QCoreApplication::applicationDirPath());
    // The installed place is tried first and wins when both exist.
    for (const QString& candidate :
         {QStringLiteral(VISTREL_INSTALLED_PICTURE_PROGRAM), QStringLiteral("vistrel-cli-pictures")}) {
        const QString path = QDir::cleanPath(folder.filePath(candidate));
        // A folder can count as executable too, hence the second test.
        if (QFileInfo(path).isExecutable() && QFileInfo(path).isFile())
            return path;
    }
    return {};
}

int handOverToPictureProgram(char* const* arguments, FILE* err)
{
    const QString path = pictureProgramPath();
    if (path.isEmpty()) {
        print(err,
              QStringLiteral("vistrel-cli: the report needs vistrel-cli-pictures, which is not installed "
                             "beside this program (looked in %1)\n")
                  .arg(QDir::toNativeSeparators(QCoreApplication::applicationDirPath())));
        return ExitFailed;
    }
    // Text still in the stdio buffers would be lost when execv replaces the process.
    std::fflush(stdout);
    std::fflush(err);
    const QByteArray nativePath = QFile::encodeName(path);
    ::execv(nativePath.constData(), arguments);
    // Reached only when execv failed, as success does not return.
    print(err, QStringLiteral("vistrel-cli: cannot run %1: %2\n")
                   .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
    return ExitFailed;
}
