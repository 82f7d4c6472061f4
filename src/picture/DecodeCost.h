// What decoding a picture costs, known from its header before a pixel is decoded, and a budget
// to spend it from. A file of a few kilobytes can declare millions of pixels, or a progressive
// JPEG of a hundred scans, each of which goes over every block of the picture: whoever decodes
// pictures from a file bounds that work by what the file is, not by what it claims.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

struct DecodeCost
{
    int width = 0;
    int height = 0;
    // The pixels a decode goes over: width x height once for each scan of a JPEG (a PNG or a
    // bitmap is gone over once).
    quint64 decodedPixels = 0;
};

// The cost of decoding `bytes` (JPEG, PNG or Windows bitmap) by its header; nothing when the
// header does not read, which a decode would find as well.
std::optional<DecodeCost> decodeCostOf(const QByteArray& bytes);

// The scans of a JPEG, counted by walking its markers (a scan's coded data is skipped up to the
// next marker); at least 1.
int jpegScanCount(QByteArrayView bytes);

// Decoded pixels that may still be spent. A cost that does not fit is refused whole; a smaller
// one may fit after it.
class DecodeBudget
{
public:
    explicit DecodeBudget(quint64 decodedPixels)
        : m_left(decodedPixels)
    {
    }

    // What a reader of a file of `fileSizeInBytes` may spend on its pictures: 16 million
    // decoded pixels (a 1024 x 1024 progressive JPEG of 16 scans) and 64 for each byte of the
    // file. No real cache we have stores more than 10 pixels a byte (the thumbnails of a
    // thumbs.db take 4 to 10, the bitmaps of Explorer's caches a quarter), so every picture of a
    // real cache fits with room to spare, while a file made to cost its reader gets no more
    // decoding than its size buys.
    static DecodeBudget forFileOf(qint64 fileSizeInBytes);

    // Takes `decodedPixels` from what is left; false, taking nothing, when they do not fit.
    bool spend(quint64 decodedPixels);
    quint64 spent() const { return m_spent; }
    quint64 left() const { return m_left; }

private:
    quint64 m_left;
    quint64 m_spent = 0;
};
