// Writes N small pictures that all carry one name, as a crafted cache can ask, and N with names
// of their own as the baseline, through the writer extraction uses; prints both times.
// Usage: same-names [N]
#include "ThumbExport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {
double secondsToWrite(int count, bool sameName)
{
    QTemporaryDir folder;
    ThumbnailWriter writer(folder.path());
    const QByteArray picture(2048, 'x');
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        writer.write(sameName ? QStringLiteral("photo.jpg") : QStringLiteral("photo-%1.jpg").arg(i), {},
                     picture);
    return timer.nsecsElapsed() / 1e9;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    const double distinct = secondsToWrite(count, false);
    const double same = secondsToWrite(count, true);
    std::printf("%d pictures: distinct names %.3f s, one name %.3f s, ratio %.2f\n", count, distinct, same,
                same / distinct);
    return 0;
}
