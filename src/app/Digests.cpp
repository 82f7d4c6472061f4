// Digests through libcrypto; see Digests.h.
#include "Digests.h"

#include <QFile>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace {

struct FreeAlgorithm
{
    void operator()(EVP_MD* algorithm) const { EVP_MD_free(algorithm); }
};
using Algorithm = std::unique_ptr<EVP_MD, FreeAlgorithm>;

const EVP_MD* algorithmOf(DigestKind kind)
{
    // Fetched once: with EVP_sha256() and the like libcrypto looks the algorithm up again for
    // each digest, a sixth more on a thumbnail of a few kilobytes. Where the fetch fails, the
    // lookup each time says why.
    static const Algorithm md5(EVP_MD_fetch(nullptr, "MD5", nullptr));
    static const Algorithm sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    static const Algorithm sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    switch (kind) {
    case DigestKind::Md5:
        return md5 ? md5.get() : EVP_md5();
    case DigestKind::Sha1:
        return sha1 ? sha1.get() : EVP_sha1();
    case DigestKind::Sha256:
        break;
    }
    return sha256 ? sha256.get() : EVP_sha256();
}

QByteArray hexOf(const unsigned char* digest, unsigned int size)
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
    return std::size_t(EVP_MD_get_size(algorithmOf(kind)));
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

struct DigestMaker::Algorithms
{
    std::vector<const EVP_MD*> algorithms;
    EVP_MD_CTX* context = nullptr;
    ~Algorithms() { EVP_MD_CTX_free(context); }
};

DigestMaker::DigestMaker(const DigestKinds& kinds)
    : m_kinds(kinds)
    , m_algorithms(std::make_unique<Algorithms>())
{
    m_algorithms->context = EVP_MD_CTX_new();
    if (m_algorithms->context == nullptr)
        throw std::runtime_error("libcrypto could not start a digest");
    for (const DigestKind kind : kinds) {
        const EVP_MD* algorithm = algorithmOf(kind);
        m_algorithms->algorithms.push_back(algorithm);
        m_size += EVP_MD_get_size(algorithm);
    }
}

DigestMaker::~DigestMaker() = default;

void DigestMaker::digest(QByteArrayView bytes, unsigned char* out)
{
    EVP_MD_CTX* context = m_algorithms->context;
    for (const EVP_MD* algorithm : m_algorithms->algorithms) {
        unsigned int size = 0;
        if (EVP_DigestInit_ex2(context, algorithm, nullptr) != 1 ||
            EVP_DigestUpdate(context, bytes.data(), size_t(bytes.size())) != 1 ||
            EVP_DigestFinal_ex(context, out, &size) != 1)
            throw std::runtime_error("libcrypto could not compute a digest");
        out += size;
    }
}

QList<QByteArray> DigestMaker::hex(const unsigned char* digests) const
{
    QList<QByteArray> texts;
    texts.reserve(m_kinds.size());
    for (const EVP_MD* algorithm : m_algorithms->algorithms) {
        const int size = EVP_MD_get_size(algorithm);
        texts << hexOf(digests, unsigned(size));
        digests += size;
    }
    return texts;
}

struct DigestStream::Contexts
{
    std::vector<EVP_MD_CTX*> contexts;
    ~Contexts()
    {
        for (EVP_MD_CTX* context : contexts)
            EVP_MD_CTX_free(context);
    }
};

DigestStream::DigestStream(const DigestKinds& kinds)
    : m_kinds(kinds)
    , m_contexts(std::make_unique<Contexts>())
{
    for (const DigestKind kind : kinds) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (!context || EVP_DigestInit_ex(context, algorithmOf(kind), nullptr) != 1) {
            EVP_MD_CTX_free(context);
            throw std::runtime_error("libcrypto could not start a digest");
        }
        m_contexts->contexts.push_back(context);
    }
}

DigestStream::~DigestStream() = default;

void DigestStream::add(QByteArrayView bytes)
{
    for (EVP_MD_CTX* context : m_contexts->contexts)
        EVP_DigestUpdate(context, bytes.data(), size_t(bytes.size()));
}

QList<QByteArray> DigestStream::finish()
{
    QList<QByteArray> digests;
    for (qsizetype i = 0; i < m_kinds.size(); ++i) {
        EVP_MD_CTX* context = m_contexts->contexts[size_t(i)];
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context, digest, &size);
        digests << hexOf(digest, size);
        EVP_DigestInit_ex(context, algorithmOf(m_kinds.at(i)), nullptr);
    }
    return digests;
}

std::optional<QList<QByteArray>> fileHexDigests(const DigestKinds& kinds, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    DigestStream stream(kinds);
    QByteArray buffer(256 << 10, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        stream.add(QByteArrayView(buffer.constData(), got));
    }
    return stream.finish();
}
