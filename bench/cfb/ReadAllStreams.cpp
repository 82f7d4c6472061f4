// cfb-read-all: opens a compound file and reads every stream of its root storage, `repetitions`
// times, printing the milliseconds of each pass (open, enumerate, open and read each stream).
// With `thumbnails` it reads as the thumbnail database does instead: streams "1", "2", ... (the
// number's digits reversed) in that order, each as three 4-byte words and then the rest.
#include "StructuredStorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <algorithm>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3 || arguments.size() > 4 ||
        (arguments.size() == 4 && arguments.at(3) != QStringLiteral("thumbnails"))) {
        QTextStream(stderr) << "usage: cfb-read-all FILE REPETITIONS [thumbnails]\n";
        return 2;
    }
    const std::u16string path = arguments.at(1).toStdU16String();
    const int repetitions = arguments.at(2).toInt();
    const bool asThumbnails = arguments.size() == 4;
    constexpr quint32 Mode = STGM_READ | STGM_SHARE_EXCLUSIVE;
    std::vector<char> buffer(1 << 16);
    for (int pass = 0; pass < repetitions; ++pass) {
        QElapsedTimer timer;
        timer.start();
        quint64 bytes = 0, streams = 0;
        ComPtr<IStorage> root;
        if (FAILED(StgOpenStorage(path.c_str(), nullptr, Mode, nullptr, 0, &root))) {
            QTextStream(stderr) << "cannot open: " << GetStorageErrorDetail() << '\n';
            return 1;
        }
        const auto readStream = [&](ComPtr<IStream>& stream) {
            quint32 got = 0;
            if (asThumbnails) {
                for (int word = 0; word < 3; ++word) {
                    stream->Read(buffer.data(), 4, &got);
                    bytes += got;
                }
            }
            do {
                stream->Read(buffer.data(), quint32(buffer.size()), &got);
                bytes += got;
            } while (got > 0);
            ++streams;
        };
        if (asThumbnails) {
            for (quint32 index = 1;; ++index) {
                QString name = QString::number(index);
                std::reverse(name.begin(), name.end());
                ComPtr<IStream> stream;
                if (FAILED(root->OpenStream(name.toStdU16String().c_str(), nullptr, Mode, 0, &stream)))
                    break; // past the last thumbnail
                readStream(stream);
            }
        } else {
            ComPtr<IEnumSTATSTG> enumerator;
            root->EnumElements(0, nullptr, 0, &enumerator);
            STATSTG stat;
            quint32 fetched = 0;
            while (enumerator->Next(1, &stat, &fetched) == S_OK) {
                ComPtr<IStream> stream;
                const HRESULT status = root->OpenStream(stat.pwcsName, nullptr, Mode, 0, &stream);
                CoTaskMemFree(stat.pwcsName);
                if (FAILED(status)) {
                    QTextStream(stderr) << "cannot open a stream: " << GetStorageErrorDetail() << '\n';
                    return 1;
                }
                readStream(stream);
            }
        }
        out << timer.nsecsElapsed() / 1e6 << " ms " << streams << " streams " << bytes << " bytes\n";
        out.flush();
    }
    return 0;
}
