// Writing thumbnails into a folder under the names a cache gives them. A name read from a
// cache is outside input: it never leads out of the folder, and nothing there is overwritten.
#pragma once

#include "AppError.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class TAxThumbsDBFileInfo;

class EExportError : public AppError
{
public:
    using AppError::AppError;
};

// A file name for `name` that stays in the folder it is saved into: only the last path
// component is kept, characters a file name may not hold (on any common system) and control
// characters become "_", marks that reorder the text (U+202E, ...) are left out, and names a
// system reserves ("", ".", "..", CON, NUL, COM1, ...) get a safe form.
// `fallback` is used when nothing usable is left.
QString safeFileName(const QString& name, const QString& fallback);

// The name the copy number `copy` (2, 3, ...) of `name` takes: "photo (2).jpg" for a file,
// "my.photos (2)" for a folder.
enum class NameKind { File, Folder };
QString copyName(const QString& name, int copy, NameKind kind = NameKind::File);
// `name`, or the first of its copy names that `taken` calls free.
QString firstFreeName(const QString& name, NameKind kind, const std::function<bool(const QString&)>& taken);

// `name` with its extension (what follows its last dot, if any) replaced by `extension`.
QString withExtension(const QString& name, const QString& extension);

// What saving an entry's picture as a file of its own writes.
struct ExportedPicture
{
    QString name;     // the name it is saved under
    QString fallback; // used when `name` leaves nothing usable
    QByteArray bytes;
};

// The picture of `entry` as a file that other programs show as we do, saved under `name`
// (the entry's saveName() in the case the caller wants). JPEG and PNG thumbnails are their
// bytes exactly as stored. A Windows 2000 thumbnail becomes a PNG of the decoded picture, its
// name taking the extension "png": the JPEG we rebuild for it keeps the original four
// components, which other programs show black or inverted. One that cannot be decoded at all
// is written as the rebuilt JPEG. Decodes the picture when it has to, without Qt Gui.
ExportedPicture exportedPicture(TAxThumbsDBFileInfo& entry, const QString& name);

// The extension of what exportedPicture() writes for `entry`: "png" or "jpg".
QString exportedExtension(TAxThumbsDBFileInfo& entry);

// Puts `bytes` in place of whatever `fileName` holds, whole or not at all: a disk that fills up
// leaves the old file as it was and no new one. For a name the user chose; a name from a cache
// goes through ThumbnailWriter, which never replaces anything. Raises EExportError naming the file.
void replaceFileWhole(const QString& fileName, const QByteArray& bytes);

// A file written a piece at a time into `folder` under a passing name of its own (hidden, and
// random), created as a new file is, with the usual permissions; once whole, it is given its
// real name through ThumbnailWriter::placeFile, and the passing name goes with this object.
// Raises EExportError naming the file when it cannot be created or written.
class FileInTheMaking
{
public:
    FileInTheMaking(const QString& folder, const QString& nameHint);
    ~FileInTheMaking();
    FileInTheMaking(const FileInTheMaking&) = delete;
    FileInTheMaking& operator=(const FileInTheMaking&) = delete;

    void write(const QByteArray& piece);
    // Closes the file; raises what writing the rest of it met.
    void finish();
    const QString& path() const { return m_path; }

private:
    QString m_path;
    QFile m_file;
};

// Writes pictures into one folder. A file that exists there (before, or written by an earlier
// call), also under a name that differs only in case, is never replaced: the new one becomes
// "name (2).jpg", "name (3).jpg", ...
class ThumbnailWriter
{
public:
    // A folder the user gave is taken as it is, a link to a folder included. One we make below
    // it (recovered/, a cache's own) is made by us, or entered only when it is a real folder:
    // a link planted there would send the pictures anywhere.
    enum class Folder { Given, Below };
    explicit ThumbnailWriter(QString folder, Folder kind = Folder::Given);

    // Creates the folder when missing; raises EExportError naming it when it cannot, or when a
    // folder below the one given is a link (or anything else but a folder).
    void ensureFolder() const;
    // Writes `bytes` under `name` (made safe first) and returns the path written.
    // Raises EExportError naming the file on failure; a partly written file is removed.
    QString write(const QString& name, const QString& fallback, const QByteArray& bytes)
    {
        return writeDated(name, fallback, bytes, 0).path;
    }

    struct Written
    {
        QString path;
        bool renamed = false; // the name was taken, so the file got a copy number ("name (2).jpg")
        bool linked = false;  // a second name of a file written before, holding the same bytes
        // No file of its own: the file at `path`, written before, holds the same bytes, and the
        // file system takes no second name for it. The caller lists it as that file.
        bool sameAsEarlier = false;
    };
    // write(), and the file's modification time becomes `fileTime` (a FILETIME: 100 ns ticks
    // since 1601, UTC) unless that is 0. Set through the open file, before it is closed.
    Written writeDated(const QString& name, const QString& fallback, const QByteArray& bytes,
                       quint64 fileTime);

    // The file at `existingPath`, written in this folder under a name of its own (a manifest
    // written as it grows), given a name as write() gives one, without copying it: a second
    // link to it; the caller removes `existingPath` after. Returns the path given.
    QString placeFile(const QString& name, const QString& fallback, const QString& existingPath);

    // The file at `existingPath` (a picture written before, in this folder or another on the same
    // file system), given a name as write() gives one: a hard link, sharing its bytes and its
    // modification time. Nothing when it cannot be linked; `noLinks` then says whether that is
    // because the file system has no hard links (on other systems, never linked).
    std::optional<Written> linkTo(const QString& name, const QString& fallback, const QString& existingPath,
                                  bool& noLinks);

    // Room for the names of `count` more pictures, when it is known up front.
    void reserve(qsizetype count)
    {
        m_taken.reserve(m_taken.size() + count);
        m_nextCopy.reserve(m_nextCopy.size() + count);
    }

    const QString& folder() const { return m_folder; }
    // The folder with a '/' after it, which every path written starts with.
    const QString& pathPrefix() const { return m_pathPrefix; }

private:
    enum Outcome { Created, AlreadyThere, Failed };
    // The first free name for `name`, made safe: `create(path, failure)` is tried on each
    // until one is Created.
    Written nameFreely(const QString& name, const QString& fallback,
                       const std::function<Outcome(const QString& path, QString& failure)>& create);
    // Gives the file at `existingPath` the name `path` too, which must not exist yet. On
    // failure `error`, when given, takes the error number.
    static Outcome linkNewName(const QString& existingPath, const QString& path, QString& failure,
                               int* error = nullptr);
    // Gives the whole file open as `descriptor` (without a name), or else at `passingPath` (in
    // this folder, which name then goes), the name `path`, which must not exist yet.
    static Outcome giveName(int descriptor, const QByteArray& passingPath, const QString& path,
                            QString& failure);
#ifndef Q_OS_UNIX
    // Creates `path`, which must not exist yet, holding `bytes`; on failure nothing is left
    // there and `failure` says why, naming the file. (On Unix a picture is written without a
    // name first, and named once whole.)
    static Outcome createNewFile(const QString& path, const QByteArray& bytes, quint64 fileTime,
                                 QString& failure);
#endif

    QString m_folder;
    Folder m_kind;
    QString m_pathPrefix;           // the folder with a '/' after it
    QSet<QString> m_taken;          // lower-cased names in the folder, found there or written by us
    QHash<QString, int> m_nextCopy; // per lower-cased name: the first copy number not yet tried
    bool m_scanned = false;
};
