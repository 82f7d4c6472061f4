// Safe names and non-destructive writing of thumbnails.
#include "thumbcache/ThumbExport.h"

#include "platform/base/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Longest name, in UTF-8 bytes, that common file systems take (ext4, NTFS in UTF-16 units).
constexpr qsizetype MaxNameBytes = 240;

bool isReservedDeviceName(const QString& name)
{
    // Windows reserves these names whatever the extension ("nul.jpg" is the null device too).
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList reserved = {QStringLiteral("CON"),    QStringLiteral("PRN"),
                                         QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                         QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (reserved.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))))
        return stem.at(3).isDigit() || stem.at(3) == QChar(0xB9) || stem.at(3) == QChar(0xB2) ||
               stem.at(3) == QChar(0xB3);
    return false;
}

// Shortens `name` to the byte limit, keeping its extension.
QString shortened(const QString& name)
{
    if (name.toUtf8().size() <= MaxNameBytes)
        return name;
    const QString suffix = QFileInfo(name).suffix();
    const QString extension = suffix.isEmpty() || suffix.size() > 16 ? QString() : QLatin1Char('.') + suffix;
    QString stem = name.left(name.size() - extension.size());
    while (!stem.isEmpty() && (stem + extension).toUtf8().size() > MaxNameBytes) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + extension;
}

QString numbered(const QString& name, int copy)
{
    const QString suffix = QFileInfo(name).suffix();
    if (suffix.isEmpty() || suffix.size() == name.size() - 1)
        return QStringLiteral("%1 (%2)").arg(name).arg(copy);
    const QString stem = name.left(name.size() - suffix.size() - 1);
    return QStringLiteral("%1 (%2).%3").arg(stem).arg(copy).arg(suffix);
}

} // namespace

QString safeFileName(const QString& name, const QString& fallback)
{
    // Only what follows the last separator of either kind, or a drive colon, is a file name.
    const QString last = ExtractFileName(name);

    QString safe;
    safe.reserve(last.size());
    for (qsizetype i = 0; i < last.size(); ++i) {
        const QChar c = last.at(i);
        if (c.isHighSurrogate() && i + 1 < last.size() && last.at(i + 1).isLowSurrogate()) {
            safe += c;
            safe += last.at(++i);
        } else if (c.isSurrogate() || c.unicode() < 0x20 || c.unicode() == 0x7F ||
                   QStringLiteral("<>:\"/\\|?*").contains(c)) {
            safe += QLatin1Char('_'); // unpaired surrogates have no file-name form either
        } else {
            safe += c;
        }
    }
    // Windows drops trailing dots and spaces, which would make "a." and "a" the same file.
    while (!safe.isEmpty() && (safe.back() == QLatin1Char('.') || safe.back() == QLatin1Char(' ')))
        safe.chop(1);
    if (safe.trimmed().isEmpty())
        safe = fallback;
    if (isReservedDeviceName(safe))
        safe.prepend(QLatin1Char('_'));
    return shortened(safe);
}

ThumbnailWriter::ThumbnailWriter(QString folder)
    : m_folder(std::move(folder))
{
}

void ThumbnailWriter::ensureFolder() const
{
    const QFileInfo info(m_folder);
    if (info.isDir())
        return;
    if (info.exists() || !QDir().mkpath(m_folder))
        throw EExportError(
            QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(m_folder)));
}

QString ThumbnailWriter::write(const QString& name, const QString& fallback, const QByteArray& bytes)
{
    const QString base = safeFileName(name, fallback);
    const QDir dir(m_folder);
    if (!m_scanned) {
        // Names already in the folder count whatever their case: the folder may sit on a file
        // system that ignores case, or be copied to one later.
        const auto present =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& existing : present)
            m_taken.insert(existing.toLower());
        m_scanned = true;
    }
    for (int copy = 1;; ++copy) {
        const QString candidate = copy == 1 ? base : shortened(numbered(base, copy));
        if (m_taken.contains(candidate.toLower()))
            continue;
        const QString path = dir.filePath(candidate);
        QFile file(path);
        // NewOnly fails when anything of that name is there, atomically: no other writer can slip
        // a file in between a check and the write.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                continue;
            throw EExportError(QStringLiteral("Cannot create file %1: %2")
                                   .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        m_taken.insert(candidate.toLower());
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            const QString reason = file.errorString();
            file.close();
            file.remove();
            throw EExportError(
                QStringLiteral("Cannot write file %1: %2").arg(QDir::toNativeSeparators(path), reason));
        }
        return path;
    }
}
