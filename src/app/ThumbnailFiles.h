// Writing thumbnails to files: one picture under a name the user typed, whose extension says
// what kind of file it becomes, or every picture of a cache into a folder. The files made from a
// decoded picture (.bmp, .png) are in PictureFiles.h.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "Digests.h"
#include "ThumbExport.h"

#include <QHash>

class AppError;
class TAxThumbsDB;
class TAxThumbsDBFileInfo;

// The name save all gives row `row` of `database`: its name as listed (lower case), with the
// extension of its content for a stream that no catalog entry names.
QString listedSaveName(const TAxThumbsDB& database, int row);
// The same for `entry`, listed as `listed` (its line in ThumbnailItems).
QString listedSaveName(const TAxThumbsDBFileInfo& entry, const QString& listed);
// The name offered when row `row` is saved on its own: as listed, made a safe file name (only
// its last component), its extension made that of what is written ("b1.gif" holding a JPEG is
// offered as "b1.jpg", a Windows 2000 thumbnail as "b1.png"). An Explorer cache's thumbnail is
// named by its hash in both, as extract names it.
QString offeredSaveName(const TAxThumbsDB& database, int row);

// What a file the user names receives, by its extension (any case): .bmp a Windows bitmap,
// .png a PNG, anything else (.jpg, .jpeg, none, one we do not know) the stored bytes unchanged.
enum class SavedFileType { StoredBytes, Bitmap, Png };
SavedFileType savedFileTypeFor(const QString& fileName);

// The stored bytes of a thumbnail, unchanged. Replaces an existing file, whole or not at all;
// raises EExportError naming the file when it cannot be written whole.
void writeStoredBytesFile(const QString& fileName, const QByteArray& bytes);

// How save all names and fills the files it writes.
struct SaveAllOptions
{
    // Names as the window lists them (lower case, see listedSaveName), or exactly as the cache
    // stores them (TAxThumbsDBFileInfo::saveName).
    enum class Names { AsListed, AsStored } names = Names::AsListed;
    // Pictures other programs show as we do (see exportedPicture), or the stored bytes unchanged.
    enum class Content { Viewable, StoredBytes } content = Content::Viewable;
    // Whether each file takes its entry's catalog date as its modification time (to the 100 ns
    // tick, as far as the file system keeps it); entries without a date leave the time of writing.
    bool catalogDates = false;
};

struct SaveAllResult
{
    int written = 0;
    int withoutPicture = 0; // entries whose stream is missing: nothing to write
    int failed = 0;         // files that could not be written (each told to onFailure)
    int copies = 0;         // of those written, how many got a copy number: their names were taken
    int recovered = 0;      // of those written, how many went into the subfolder recovered/
    int linked = 0;         // of those written, how many are links to a file written before: the same bytes
    // Entries not written, their bytes the same as a file written before, on a file system
    // without hard links; the caller lists them as that file.
    int sameAsEarlier = 0;
    bool cancelled = false;
};

// What save all writes of one entry.
struct PreparedThumbnail
{
    bool hasPicture = false;
    bool recovered = false; // written into recovered/
    QString name;           // the name wanted
    QString fallback;       // where that is no file name
    QByteArray bytes;
    quint64 fileTime = 0;       // the file's modification time; 0: the time it is written
    std::exception_ptr failure; // the AppError that making the picture raised, told when written
};
PreparedThumbnail prepareThumbnail(const TAxThumbsDB& database, int row, const SaveAllOptions& options);
// The same for `entry`, listed as `listed` (its line in ThumbnailItems), held by no database.
PreparedThumbnail prepareThumbnail(TAxThumbsDBFileInfo& entry, const QString& listed,
                                   const SaveAllOptions& options);

// Writes prepared thumbnails through `writer` one after another, as save all does: recovered
// ones into its subfolder recovered/ (made when the first comes), names never leaving the
// folder, nothing overwritten. A file that cannot be written is told to `onFailure` and counted;
// without one, its EExportError is raised. save() gives the file written ("name (2).jpg" where
// the name was taken), none where there was nothing to write or it failed.
// Pictures of the same bytes (many entries naming one stream) are written once: each after the
// first is a hard link to it under its own name. Where the file system has no hard links, a
// caller that lists what it wrote (extract's manifest) is given the first file instead; any
// other gets a file of its own.
class ThumbnailSaver
{
public:
    enum class WithoutLinks { WriteAgain, GiveEarlierFile };
    explicit ThumbnailSaver(ThumbnailWriter& writer,
                            std::function<void(const AppError& failure)> onFailure = {},
                            WithoutLinks withoutLinks = WithoutLinks::WriteAgain);
    ~ThumbnailSaver();
    std::optional<ThumbnailWriter::Written> save(const PreparedThumbnail& thumbnail);
    const SaveAllResult& result() const { return m_result; }

private:
    ThumbnailWriter& writerFor(const PreparedThumbnail& thumbnail);
    // The first file written of each size; the bytes of one are hashed only once a second
    // picture of its size comes, so a cache without repeats costs no hashing.
    struct FirstOfSize
    {
        QString path;
        bool hashed = false;
    };
    QByteArray digestOf(QByteArrayView bytes);

    ThumbnailWriter& m_writer;
    const std::function<void(const AppError& failure)> m_onFailure;
    const WithoutLinks m_withoutLinks;
    std::unique_ptr<ThumbnailWriter> m_recoveredWriter;
    SaveAllResult m_result;
    QHash<qsizetype, FirstOfSize> m_firstOfSize;
    QHash<QByteArray, QString> m_fileOfDigest; // SHA-256 of the bytes: a file holding them
    std::unique_ptr<DigestMaker> m_digests;
};

// Writes every entry's picture into `folder` (made when missing), recovered ones into its
// subfolder recovered/: names never leave the folder
// and nothing there is overwritten ("name (2).jpg" instead). `goOn(done)` is asked before each
// entry and once at the end; returning false stops the run (what was written stays). A file
// that cannot be written is told to `onFailure` and the run goes on; without one, its
// EExportError ends the run. A folder that cannot be made raises EExportError.
SaveAllResult saveAllThumbnails(const TAxThumbsDB& database, const QString& folder, SaveAllOptions options,
                                const std::function<bool(int done)>& goOn,
                                const std::function<void(const AppError& failure)>& onFailure = {});
// The same through `writer`, whose folder it writes into: whatever the caller writes there
// afterwards through it is named around the pictures without looking at the folder again.
SaveAllResult saveAllThumbnails(const TAxThumbsDB& database, ThumbnailWriter& writer, SaveAllOptions options,
                                const std::function<bool(int done)>& goOn,
                                const std::function<void(const AppError& failure)>& onFailure = {});
