// Digests through libcrypto; see Digests.h.
#include "Digests.h"

// libcrypto's own MD5, SHA-1 and SHA-256 functions, which OpenSSL 3 marks as superseded by its
// EVP interface. They are the same code, but EVP first loads the providers (1.8 MB more of the
// library in memory for a listing) and costs a fifth more for each thumbnail of a kilobyte.
#define OPENSSL_API_COMPAT 10101

#include <QFile>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <stdexcept>
#include <system_error>
#include <thread>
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

    void start()
    {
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
    union {
        MD5_CTX m_md5;
        SHA_CTX m_sha1;
        SHA256_CTX m_sha256;
    };
};

QByteArray hexOf(const unsigned char* digest, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(digest), qsizetype(size)).toHex();
}

} // namespace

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

std::function<QList<QByteArray>(QByteArrayView bytes)> hexDigestsOf(const DigestKinds& kinds)
{
    if (kinds.isEmpty())
        return {};
    return [kinds](QByteArrayView bytes) {
        // Made once per thread, not per picture: a context costs more than a thumbnail's digest.
        thread_local std::unique_ptr<DigestMaker> maker;
        thread_local DigestKinds makerKinds;
        if (!maker || makerKinds != kinds) {
            maker = std::make_unique<DigestMaker>(kinds);
            makerKinds = kinds;
        }
        std::vector<unsigned char> digests(std::size_t(maker->size()));
        maker->digest(bytes, digests.data());
        return maker->hex(digests.data());
    };
}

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
        m_size += int(digestSizeOf(kind));
    }
}

DigestMaker::~DigestMaker() = default;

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
        unsigned char bytes[SHA256_DIGEST_LENGTH];
        digest.finish(bytes);
        digests << hexOf(bytes, digestSizeOf(m_kinds.at(i)));
        digest.start();
    }
    return digests;
}

namespace {

// A file read into a ring of buffers on one thread while each digest kind takes them on a thread
// of its own: hashing never waits for the reading (a fifth of the time of SHA-256 alone), and
// MD5, SHA-1 and SHA-256 asked for together take as long as the slowest of them.
class DigestPipeline
{
public:
    explicit DigestPipeline(const DigestKinds& kinds)
        : m_kinds(kinds)
    {
    }

    // Reads `file` to its end; nothing when it cannot be read.
    std::optional<QList<QByteArray>> run(QFile& file)
    {
        for (Buffer& buffer : m_buffers)
            buffer.bytes.resize(BufferSize);
        std::vector<QList<QByteArray>> digests(std::size_t(m_kinds.size()));
        std::vector<std::thread> hashers;
        hashers.reserve(std::size_t(m_kinds.size()));
        try {
            for (qsizetype kind = 0; kind < m_kinds.size(); ++kind)
                hashers.emplace_back([this, kind, &digests] { digests[std::size_t(kind)] = hash(kind); });
        } catch (const std::system_error&) {
            // Not a thread for every kind to be had: those started stop, and the file is hashed
            // here, piece by piece.
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_failed = true;
            }
            m_changed.notify_all();
            for (std::thread& hasher : hashers)
                hasher.join();
            return hashedHere(file);
        }
        const bool read = readAll(file);
        for (std::thread& hasher : hashers)
            hasher.join();
        if (!read || m_failed)
            return std::nullopt;
        QList<QByteArray> texts;
        for (const QList<QByteArray>& digest : digests)
            texts << digest;
        return texts;
    }

private:
    std::optional<QList<QByteArray>> hashedHere(QFile& file)
    {
        DigestStream stream(m_kinds);
        QByteArray& buffer = m_buffers.front().bytes;
        for (;;) {
            const qint64 got = file.read(buffer.data(), buffer.size());
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                return stream.finish();
            stream.add(QByteArrayView(buffer.constData(), got));
        }
    }

    static constexpr qsizetype BufferSize = qsizetype(128) << 10;
    static constexpr std::size_t BufferCount = 4;
    struct Buffer
    {
        QByteArray bytes;
        qint64 size = 0;       // bytes filled; 0 past the end of the file
        qsizetype pending = 0; // kinds yet to hash it; 0 when it is free to fill
    };

    bool readAll(QFile& file)
    {
        for (quint64 piece = 0;; ++piece) {
            Buffer& buffer = m_buffers[piece % BufferCount];
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return buffer.pending == 0 || m_failed; });
                if (m_failed)
                    return false;
            }
            const qint64 got = file.read(buffer.bytes.data(), BufferSize);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (got < 0) {
                    m_failed = true;
                } else {
                    buffer.size = got;
                    buffer.pending = m_kinds.size();
                    m_filled = piece + 1;
                }
            }
            m_changed.notify_all();
            if (got <= 0)
                return got == 0;
        }
    }

    // The hex digest of one kind, fed each piece in turn; nothing on failure.
    QList<QByteArray> hash(qsizetype kind)
    {
        try {
            DigestStream stream(DigestKinds{m_kinds.at(kind)});
            for (quint64 piece = 0;; ++piece) {
                Buffer& buffer = m_buffers[piece % BufferCount];
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    if (m_filled <= piece && !m_failed && m_freedUntold > 0) {
                        // About to wait for the reader, which may be waiting for what was freed.
                        m_freedUntold = 0;
                        m_changed.notify_all();
                    }
                    m_changed.wait(lock, [&] { return m_filled > piece || m_failed; });
                    if (m_failed)
                        return {};
                }
                const qint64 size = buffer.size;
                if (size > 0)
                    stream.add(QByteArrayView(buffer.bytes.constData(), size));
                bool tell = false;
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    if (--buffer.pending == 0)
                        ++m_freedUntold;
                    // The reader is woken for half the buffers at once, not for each one.
                    tell = m_freedUntold >= BufferCount / 2 || size == 0;
                    if (tell)
                        m_freedUntold = 0;
                }
                if (tell)
                    m_changed.notify_all();
                if (size == 0)
                    return stream.finish();
            }
        } catch (const std::exception&) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_failed = true;
            }
            m_changed.notify_all();
            return {};
        }
    }

    const DigestKinds m_kinds;
    std::array<Buffer, BufferCount> m_buffers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    quint64 m_filled = 0;          // pieces read so far
    std::size_t m_freedUntold = 0; // buffers freed since the reader was last woken
    bool m_failed = false;         // reading or hashing failed: everything stops
};

} // namespace

std::optional<QList<QByteArray>> fileHexDigests(const DigestKinds& kinds, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    return DigestPipeline(kinds).run(file);
}
