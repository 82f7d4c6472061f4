// cfb-dump: lists every stream of a compound file as our engine reads it, in the format of
// olefile_dump.py ("<path>\t<size>\t<sha256>", sorted), so a script can compare the two.
// A file the engine refuses prints "error\t<status as 8 hex digits>\t<detail>" and exits 1.
#include "StructuredStorage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QStringList>
#include <QTextStream>
#include <vector>

namespace {

// Carries the first failing status up to main, which turns it into the error line and the exit
// code.
struct Failure
{
    HRESULT status;
};

// Success codes other than S_OK pass, because FAILED is true for error codes alone.
void check(HRESULT status)
{
    if (FAILED(status))
        throw Failure{status};
}

// Reads in blocks of 64 KiB until a read delivers nothing, so a short read doesn't end the stream
// early. `size` counts the bytes delivered, not the size the directory claims.
QByteArray sha256Of(IStream& stream, quint64& size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    size = 0;
    for (;;) {
        quint32 got = 0;
        check(stream.Read(buffer.data(), quint32(buffer.size()), &got));
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), got));
        size += got;
    }
    return hash.result().toHex();
}

// Walks the storages with an explicit stack instead of recursion, so deep nesting costs no call
// stack.
QStringList listStreams(const ComPtr<IStorage>& root)
{
    constexpr quint32 Mode = STGM_READ | STGM_SHARE_EXCLUSIVE;
    QStringList lines;
    std::vector<std::pair<ComPtr<IStorage>, QString>> pending{{root, QString()}};
    while (!pending.empty()) {
        // Copies the pair: pop_back destroys the element, and the copy keeps the storage
        // referenced while its children are listed.
        auto [storage, prefix] = pending.back();
        pending.pop_back();
        ComPtr<IEnumSTATSTG> enumerator;
        check(storage->EnumElements(0, nullptr, 0, &enumerator));
        STATSTG stat;
        quint32 fetched = 0;
        while (enumerator->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
            const QString name = QString::fromUtf16(stat.pwcsName);
            const std::u16string wide = name.toStdU16String();
            // The enumerator hands over ownership of the name, which is freed once it has been
            // copied.
            CoTaskMemFree(stat.pwcsName);
            if (stat.type == STGTY_STORAGE) {
                ComPtr<IStorage> child;
                check(storage->OpenStorage(wide.c_str(), nullptr, Mode, nullptr, 0, &child));
                // The slash makes the parent part of the path: stream "b" in storage "a" is listed
                // as "a/b".
                pending.emplace_back(child, prefix + name + QLatin1Char('/'));
            } else {
                ComPtr<IStream> stream;
                check(storage->OpenStream(wide.c_str(), nullptr, Mode, 0, &stream));
                quint64 size = 0;
                const QByteArray digest = sha256Of(*stream, size);
                lines << QStringLiteral("%1\t%2\t%3")
                             .arg(prefix + name)
                             .arg(size)
                             .arg(QString::fromLatin1(digest));
            }
        }
    }
    // The stack visits the storage added last first, so the lines need sorting to get an order
    // that doesn't depend on the walk.
    lines.sort();
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (app.arguments().size() != 2) {
        QTextStream(stderr) << "usage: cfb-dump FILE\n";
        return 2;
    }
    const std::u16string path = app.arguments().at(1).toStdU16String();
    try {
        ComPtr<IStorage> root;
        check(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root));
        // The whole list is built before the first line is printed, so a failure midway gives the
        // error line alone and never a partial listing.
        for (const QString& line : listStreams(root))
            out << line << '\n';
        return 0;
    } catch (const Failure& failure) {
        // The unsigned cast and the zero padding give eight hex digits: STG_E_DOCFILECORRUPT
        // prints as 80030109.
        out << QStringLiteral("error\t%1\t%2\n")
                   .arg(quint32(failure.status), 8, 16, QLatin1Char('0'))
                   .arg(GetStorageErrorDetail());
        return 1;
    }
}
