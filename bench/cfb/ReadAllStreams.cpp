// cfb-read-all: opens a compound file and reads every stream of its root storage, `repetitions`
// times, printing the milliseconds of each pass (open, enumerate, open and read each stream).
#include "platform/cfb/StructuredStorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (app.arguments().size() != 3) {
        QTextStream(stderr) << "usage: cfb-read-all FILE REPETITIONS\n";
        return 2;
    }
    const std::u16string path = app.arguments().at(1).toStdU16String();
    const int repetitions = app.arguments().at(2).toInt();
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
            quint32 got = 0;
            do {
                stream->Read(buffer.data(), quint32(buffer.size()), &got);
                bytes += got;
            } while (got > 0);
            ++streams;
        }
        out << timer.nsecsElapsed() / 1e6 << " ms " << streams << " streams " << bytes << " bytes\n";
        out.flush();
    }
    return 0;
}
