// Digests through libcrypto; see Digests.h.
#include "Digests.h"

// libcrypto's own MD5, SHA-1 and SHA-256 functions, which OpenSSL 3 marks as superseded by its
// EVP interface. They are the same code, but EVP first loads the providers (1.8 MB more of the
// library in memory for a listing) and costs a fifth more for each thumbnail of a kilobyte.
#define OPENSSL_API_COMPAT 10101

#include <QFile>
#include <memory>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

// One digest under way, of one kind.
class Digest
{
public:
    explicit Digest(DigestKind kind)
        : m_kind(kind)
    {
        start();
    }

    // Resets the context that m_kind selects, in place, so one object can serve for many digests.
    // The constructor calls it, so a new object is ready for add(); after finish() it has to be
    // called again before more bytes go in.
    void start()
    {
        // Starts out false so that a kind matching no case ends in the throw below.
        bool ok = false;
        switch (m_kind) {
        case DigestKind::Md5:
            ok = MD5_Init(&m_md5) == 1;
            break;
        case DigestKind::Sha1:
            ok = SHA1_Init(&m_sha1) == 1;
            break;
        case DigestKind::Sha256:
            ok = SHA256_Init(&m_sha256) == 1;
            break;
        }
        if (!ok)
            throw std::runtime_error("libcrypto could not start a digest");
    }
    // May be called any number of times between start() and finish(): the digest depends on the
    // joined bytes, not on how they were split.
    void add(QByteArrayView bytes)
    {
        const auto size = std::size_t(bytes.size());
        bool ok = false;
        switch (m_kind) {
        case DigestKind::Md5:
            ok = MD5_Update(&m_md5, bytes.data(), size) == 1;
            break;
        case DigestKind::Sha1:
            ok = SHA1_Update(&m_sha1, bytes.data(), size) == 1;
            break;
        case DigestKind::Sha256:
            ok = SHA256_Update(&m_sha256, bytes.data(), size) == 1;
            break;
        }
        if (!ok)
            throw std::runtime_error("libcrypto could not compute a digest");
    }
    // Writes digestSizeOf(kind) bytes to `out`.
    void finish(unsigned char* out)
    {
        // The Final functions pad the input and use the context up, so it holds no running digest
        // afterwards.
        bool ok = false;
        switch (m_kind) {
        case DigestKind::Md5:
            ok = MD5_Final(out, &m_md5) == 1;
            break;
        case DigestKind::Sha1:
            ok = SHA1_Final(out, &m_sha1) == 1;
            break;
        case DigestKind::Sha256:
            ok = SHA256_Final(out, &m_sha256) == 1;
            break;
        }
        if (!ok)
            throw std::runtime_error("libcrypto could not compute a digest");
    }

private:
    DigestKind m_kind;
    // Only the member that m_kind names is in use, so every switch above must go by m_kind. The
    // contexts are plain structs, which lets a std::vector copy a Digest when it grows.
    union {
        MD5_CTX m_md5;
        SHA_CTX m_sha1;
        SHA256_CTX m_sha256;
    };
};

// fromRawData wraps the bytes without copying them; toHex then makes an array of its own, so the
// result outlives `digest`.
QByteArray hexOf(const unsigned char* digest, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(digest), qsizetype(size)).toHex();
}

} // namespace

// parseDigestKinds compares lower-cased input with these names, so they have to stay in lower
// case.
QString digestName(DigestKind kind)
{
    switch (kind) {
    case DigestKind::Md5:
        return QStringLiteral("md5");
    case DigestKind::Sha1:
        return QStringLiteral("sha1");
    case DigestKind::Sha256:
        return QStringLiteral("sha256");
    }
    return {};
}

std::size_t digestSizeOf(DigestKind kind)
{
    switch (kind) {
    case DigestKind::Md5:
        return MD5_DIGEST_LENGTH;
    case DigestKind::Sha1:
        return SHA_DIGEST_LENGTH;
    case DigestKind::Sha256:
        break;
    }
    return SHA256_DIGEST_LENGTH;
}

// Empty parts are kept by split and match no name, so "", "md5," and "md5,,sha1" all give nothing.
// " SHA256, md5,md5" gives Sha256, then Md5.
std::optional<DigestKinds> parseDigestKinds(const QString& list)
{
    DigestKinds kinds;
    for (const QString& part : list.split(QLatin1Char(','))) {
        const QString name = part.trimmed().toLower();
        std::optional<DigestKind> kind;
        for (const DigestKind candidate : {DigestKind::Md5, DigestKind::Sha1, DigestKind::Sha256}) {
            if (name == digestName(candidate))
                kind = candidate;
        }
        // One unknown name rejects the whole list instead of being skipped.
        if (!kind)
            return std::nullopt;
        if (!kinds.contains(*kind))
            kinds << *kind;
    }
    return kinds.isEmpty() ? std::nullopt : std::optional<DigestKinds>(kinds);
}

QList<QByteArray> hexDigests(const DigestKinds& kinds, QByteArrayView bytes)
{
    DigestMaker maker(kinds);
    std::vector<unsigned char> digests(std::size_t(maker.size()));
    maker.digest(bytes, digests.data());
    return maker.hex(digests.data());
}

// An empty `kinds` gives an empty function, which a caller must test for before calling. Otherwise
// the list is captured by value, so the function does not depend on the caller's copy.
std::function<QList<QByteArray>(QByteArrayView bytes)> hexDigestsOf(const DigestKinds& kinds)
{
    if (kinds.isEmpty())
        return {};
    return [kinds](QByteArrayView bytes) {
        // Made once per thread, not per picture: a context costs more than a thumbnail's digest.
        thread_local std::unique_ptr<DigestMaker> maker;
        // The pair belongs to the thread, not to one returned function: functions for different
        // kinds share it, and the maker is rebuilt whenever the kinds change.
        thread_local DigestKinds makerKinds;
        if (!maker || makerKinds != kinds) {
            // makerKinds is set only after the maker is built, so an exception here leaves the old
            // pair matching.
            maker = std::make_unique<DigestMaker>(kinds);
            makerKinds = kinds;
        }
        std::vector<unsigned char> digests(std::size_t(maker->size()));
        maker->digest(bytes, digests.data());
        return maker->hex(digests.data());
    };
}

// digests[i] belongs to m_kinds[i]; digest() relies on that order.
struct DigestMaker::Algorithms
{
    std::vector<Digest> digests; // one per kind, started again for each piece
};

DigestMaker::DigestMaker(const DigestKinds& kinds)
    : m_kinds(kinds)
    , m_algorithms(std::make_unique<Algorithms>())
{
    for (const DigestKind kind : kinds) {
        m_algorithms->digests.emplace_back(kind);
        // For MD5 and SHA-256 this adds up to 16 + 32 = 48 bytes.
        m_size += int(digestSizeOf(kind));
    }
}

// Defined here because unique_ptr needs the complete Algorithms to delete it.
DigestMaker::~DigestMaker() = default;

// Digests are packed without gaps: with MD5 and SHA-256, at bytes 0 and 16. The contexts change on
// each call, so two threads must not use one maker at once.
void DigestMaker::digest(QByteArrayView bytes, unsigned char* out)
{
    for (qsizetype i = 0; i < m_kinds.size(); ++i) {
        Digest& digest = m_algorithms->digests[std::size_t(i)];
        digest.start();
        digest.add(bytes);
        digest.finish(out);
        out += digestSizeOf(m_kinds.at(i));
    }
}

QList<QByteArray> DigestMaker::hex(const unsigned char* digests) const
{
    QList<QByteArray> texts;
    texts.reserve(m_kinds.size());
    for (const DigestKind kind : m_kinds) {
        texts << hexOf(digests, digestSizeOf(kind));
        digests += digestSizeOf(kind);
    }
    return texts;
}

struct DigestStream::Contexts
{
    std::vector<Digest> digests; // one per kind
};

DigestStream::DigestStream(const DigestKinds& kinds)
    : m_kinds(kinds)
    , m_contexts(std::make_unique<Contexts>())
{
    for (const DigestKind kind : kinds)
        m_contexts->digests.emplace_back(kind);
}

DigestStream::~DigestStream() = default;

void DigestStream::add(QByteArrayView bytes)
{
    for (Digest& digest : m_contexts->digests)
        digest.add(bytes);
}

QList<QByteArray> DigestStream::finish()
{
    QList<QByteArray> digests;
    for (qsizetype i = 0; i < m_kinds.size(); ++i) {
        Digest& digest = m_contexts->digests[std::size_t(i)];
        // Sized for the longest of the three kinds; only the first digestSizeOf(kind) bytes are
        // turned into hex.
        unsigned char bytes[SHA256_DIGEST_LENGTH];
        digest.finish(bytes);
        digests << hexOf(bytes, digestSizeOf(m_kinds.at(i)));
        digest.start();
    }
    return digests;
}

std::optional<QList<QByteArray>> fileHexDigests(const DigestKinds& kinds, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    DigestStream stream(kinds);
    // A buffer of 1,048,576 bytes may stay uninitialized because only the `got` bytes just read
    // are hashed.
    QByteArray buffer(qsizetype(1) << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        // An error part way drops what was hashed so far, so a partial file never yields digests.
        if (got < 0)
            return std::nullopt;
        // Zero means the end of the file; an empty file therefore gives the digests of no bytes.
        if (got == 0)
            return stream.finish();
        stream.add(QByteArrayView(buffer.constData(), got));
    }
}
