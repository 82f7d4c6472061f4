// Digests of pictures and cache files as hash sets use them (MD5, SHA-1, SHA-256), computed by
// OpenSSL's libcrypto: a listing of a large cache is mostly hashing.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

enum class DigestKind { Md5, Sha1, Sha256 };
using DigestKinds = QList<DigestKind>; // in the order given, no kind twice

// "md5", "sha1", "sha256": the names on the command line, in JSON and CSV.
QString digestName(DigestKind kind);
// The bytes a digest of `kind` takes: 16, 20 or 32.
std::size_t digestSizeOf(DigestKind kind);
// "md5,sha256" and the like (any case, spaces allowed around the names); nothing when a name is
// unknown or the list is empty. A kind named twice counts once.
std::optional<DigestKinds> parseDigestKinds(const QString& list);

// The lower-case hex digests of `bytes`, one per kind, in the order of `kinds`.
QList<QByteArray> hexDigests(const DigestKinds& kinds, QByteArrayView bytes);

// A function giving hexDigests(kinds, bytes), to be called many times from several threads at
// once: each thread keeps a DigestMaker of its own.
std::function<QList<QByteArray>(QByteArrayView bytes)> hexDigestsOf(const DigestKinds& kinds);

// The digests of many pieces of bytes, one piece after another (every picture of a cache),
// through one libcrypto context made once.
class DigestMaker
{
public:
    explicit DigestMaker(const DigestKinds& kinds);
    ~DigestMaker();
    DigestMaker(const DigestMaker&) = delete;
    DigestMaker& operator=(const DigestMaker&) = delete;

    // The bytes the digests of one piece take, all kinds together.
    int size() const { return m_size; }
    // Writes the digests of `bytes`, one per kind in order, to `out` (size() bytes).
    void digest(QByteArrayView bytes, unsigned char* out);
    // The lower-case hex of digests that digest() wrote, one per kind.
    QList<QByteArray> hex(const unsigned char* digests) const;

private:
    struct Algorithms;
    DigestKinds m_kinds;
    std::unique_ptr<Algorithms> m_algorithms;
    int m_size = 0;
};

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
