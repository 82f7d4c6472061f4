// The JPEG picture of one thumbnail: holds the bytes exactly as read, reads their header on
// load, and decodes them into a bitmap the first time the picture is shown. Windows Vista and 7
// also cached thumbnails as PNG; the picture takes those too (IsPng()), decoded by Qt. Their
// central caches hold small thumbnails as Windows bitmaps (IsBmp()), decoded by BitmapDecode.
//
// Reading bytes and headers needs only Qt Core, so that the command-line tool starts without
// loading Qt Gui; the bitmap (ToBitmap, in JpegBitmap.cpp) is built and kept by the library
// vistrel_picture alone.
#pragma once

#include "AppError.h"

#include <QByteArray>
#include <QString>
#include <memory>

class QImage;

class TStream;

// A picture that cannot be read.
class EPictureError : public AppError
{
public:
    using AppError::AppError;
};

// A fatal error of the JPEG codec, carrying libjpeg's message number (its 6b numbering:
// 53 for bytes that do not start as JPEG, 50 for a missing Huffman table, 42 for no bytes).
class EJPEG : public EPictureError
{
public:
    explicit EJPEG(int messageCode);
    int messageCode() const { return m_messageCode; }

private:
    int m_messageCode;
};

class TJPEGImage
{
public:
    TJPEGImage() = default;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Shares the other picture's bytes and kept bitmap; nothing is copied.
    void Assign(const TJPEGImage& other);

    // Takes every byte from the stream's position to its end. A read that delivers nothing
    // raises EReadError and leaves the bytes copied so far. When bytes arrived, reads their
    // header and raises EJPEG (EPictureError for PNG and BMP) when it is unreadable, keeping the
    // bytes with a 0 x 0 size.
    void LoadFromStream(TStream& stream);
    void LoadFromBytes(const QByteArray& bytes);
    // Reads only the header of `bytes` and keeps none of them: size and kind are known, the
    // picture holds no bytes (Empty()), and there is nothing to decode or save.
    void LoadHeaderOnly(const QByteArray& bytes);

    // The bytes held, unchanged, whether or not they decode; no bytes write nothing.
    void SaveToStream(TStream& stream) const;
    // As SaveToStream, into a new file (an empty one when no bytes are held).
    void SaveToFile(const QString& fileName) const;

    const QByteArray& Data() const { return m_bytes; }
    bool Empty() const { return m_bytes.isEmpty(); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Grayscale() const { return m_grayscale; }
    // Several scans: a progressive picture, or a sequential one stored in more than one scan.
    bool ProgressiveEncoding() const { return m_progressive; }
    bool IsPng() const { return m_png; }
    // Bytes starting with "BM"; see BitmapDecode.h for the bitmaps that decode.
    bool IsBmp() const { return m_bmp; }

    // Decodes on the first call and keeps the bitmap: RGB888 for colour, Indexed8 with 236
    // grey levels for grey, RGB32 for CMYK and for Windows 2000 thumbnails, ARGB32 for PNG; for
    // a bitmap ARGB32 (straight alpha) when it carries alpha, else RGB32. A failed decode raises
    // EJPEG (EPictureError for PNG and BMP) on that first call only and keeps the bitmap as far
    // as it got (none for BMP); later calls return it without an error. Links Qt Gui.
    const QImage& ToBitmap();

private:
    void clear();
    void readHeader(const QByteArray& bytes);

    QByteArray m_bytes;
    int m_width = 0;
    int m_height = 0;
    bool m_grayscale = false;
    bool m_progressive = false;
    bool m_png = false;
    bool m_bmp = false;
    bool m_decodeTried = false;
    // The decoded bitmap, made by ToBitmap and never changed after; pictures that Assign joined
    // share it. Held through a type this header does not define, so that making, copying and
    // destroying a picture that never decodes needs no Qt Gui code.
    struct Bitmap;
    std::shared_ptr<const Bitmap> m_bitmap;
};
