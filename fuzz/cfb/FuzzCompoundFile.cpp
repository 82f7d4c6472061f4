// Fuzz target: open a compound file held in memory and read every stream of every storage,
// then every unit of its unused space. Only statuses come back from the engine; a crash, leak,
// hang, a stream that delivers other than its size in bytes or unused space said to lie outside
// the file is what we look for.
#include "CompoundFileSpace.h"
#include "StructuredStorage.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr quint32 Mode = STGM_READ | STGM_SHARE_EXCLUSIVE;

void readStream(IStorage& storage, const std::u16string& name)
{
    ComPtr<IStream> stream;
    if (FAILED(storage.OpenStream(name.c_str(), nullptr, Mode, 0, &stream)))
        return;
    STATSTG stat;
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
        __builtin_trap();
    char buffer[4096];
    quint64 total = 0;
    for (;;) {
        quint32 got = 0;
        if (FAILED(stream->Read(buffer, sizeof buffer, &got)))
            return;
        if (got == 0)
            break;
        total += got;
    }
    if (total != stat.cbSize)
        __builtin_trap();
}

// Every unit of both areas, the lost entries and the stream tails: all inside the file.
void walkUnusedSpace(const IStorage* root, quint64 fileSize)
{
    const std::unique_ptr<CompoundFileSpace> space = CompoundFileSpace::of(root);
    if (!space || space->fileSize() != fileSize)
        __builtin_trap();
    using Area = CompoundFileSpace::Area;
    for (const Area area : {Area::Sectors, Area::MiniSectors}) {
        const quint32 count = space->unitCount(area);
        for (quint32 unit = 0; unit < count; ++unit) {
            const std::optional<quint64> offset = space->offsetOf(area, unit);
            if (offset && *offset >= fileSize)
                __builtin_trap();
            if (const std::optional<quint32> next = space->next(area, unit); next && *next >= count)
                __builtin_trap();
            if (space->isFree(area, unit) && offset &&
                quint64(space->read(*offset, space->unitSize(area)).size()) >
                    std::min<quint64>(space->unitSize(area), fileSize - *offset))
                __builtin_trap();
        }
        if (space->isFree(area, count) || space->offsetOf(area, count))
            __builtin_trap();
    }
    for (const CompoundFileSpace::LostEntry& entry : space->lostEntries()) {
        if (entry.name.empty() || entry.index == 0)
            __builtin_trap();
    }
    for (const CompoundFileSpace::StreamTail& tail : space->streamTails()) {
        if (tail.offset >= fileSize || tail.sizeInBytes > fileSize - tail.offset)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ComPtr<IStorage> root;
    if (FAILED(StgOpenStorageOnBytes(bytes, Mode, &root)))
        return 0;
    std::vector<ComPtr<IStorage>> pending{root};
    while (!pending.empty()) {
        ComPtr<IStorage> storage = pending.back();
        pending.pop_back();
        ComPtr<IEnumSTATSTG> enumerator;
        if (FAILED(storage->EnumElements(0, nullptr, 0, &enumerator)))
            continue;
        STATSTG stat;
        quint32 fetched = 0;
        while (enumerator->Next(1, &stat, &fetched) == S_OK) {
            const std::u16string name(stat.pwcsName);
            CoTaskMemFree(stat.pwcsName);
            if (stat.type == STGTY_STORAGE) {
                ComPtr<IStorage> child;
                if (SUCCEEDED(storage->OpenStorage(name.c_str(), nullptr, Mode, nullptr, 0, &child)))
                    pending.push_back(child);
            } else {
                readStream(*storage, name);
            }
        }
    }
    walkUnusedSpace(root.get(), quint64(size));
    return 0;
}
