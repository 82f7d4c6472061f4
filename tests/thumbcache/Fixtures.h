// Caches for the tests, made by independent tools: the shared fixture writer, and libgsf
// packing a catalog rewritten for the case at hand.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace fixtures {

inline QString sharedDir()
{
    return QStringLiteral(VISTREL_SHARED_DIR);
}

inline QString realFixture(const QString& name)
{
    return sharedDir() + QStringLiteral("/fixtures/real/") + name;
}

// Runs a Python tool; returns false (and says why) when it fails.
inline bool runPython(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VISTREL_SHARED_DIR"), sharedDir());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VISTREL_PYTHON3), arguments);
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// make_thumbsdb.py OUTPUT COUNT [options...]
inline bool makeThumbsDb(const QString& output, int count, const QStringList& options = {})
{
    return runPython(
        QStringList{sharedDir() + QStringLiteral("/tools/make_thumbsdb.py"), output, QString::number(count)} +
        options);
}

// make_variant_cache.py OUTPUT COUNT [options...]: a cache whose catalog was rewritten.
inline bool makeVariantCache(const QString& output, int count, const QStringList& options)
{
    return runPython(QStringList{QStringLiteral(VISTREL_SOURCE_DIR "/tests/thumbcache/make_variant_cache.py"),
                                 output, QString::number(count)} +
                     options);
}

} // namespace fixtures
