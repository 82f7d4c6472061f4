// Digests of pictures and cache files as hash sets use them (MD5, SHA-1, SHA-256), computed by
// OpenSSL's libcrypto: a listing of a large cache is mostly hashing.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

enum class DigestKind { Md5, Sha1, Sha256 };
using DigestKinds = QList<DigestKind>; // in the order given, no kind twice

// "md5", "sha1", "sha256": the names on the command line, in JSON and CSV.
QString digestName(DigestKind kind);
// "md5,sha256" and the like (any case, spaces allowed around the names); nothing when a name is
// unknown or the list is empty. A kind named twice counts once.
std::optional<DigestKinds> parseDigestKinds(const QString& list);

// The lower-case hex digests of `bytes`, one per kind, in the order of `kinds`.
QList<QByteArray> hexDigests(const DigestKinds& kinds, QByteArrayView bytes);

// Several digests of one stream of bytes, fed piece by piece.
class DigestStream
{
public:
    explicit DigestStream(const DigestKinds& kinds);
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    void add(QByteArrayView bytes);
    // The hex digests, one per kind; the stream starts over afterwards.
    QList<QByteArray> finish();

private:
    struct Contexts;
    DigestKinds m_kinds;
    std::unique_ptr<Contexts> m_contexts;
};

// The hex digests of the file at `path`, read in pieces; nothing when it cannot be read.
std::optional<QList<QByteArray>> fileHexDigests(const DigestKinds& kinds, const QString& path);
