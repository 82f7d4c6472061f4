// Files made from a decoded picture (a QImage): what the window's "save as" writes for .bmp and
// .png names, and the PNG pictures of the report. Apart from the rest of the app layer because
// they need Qt Gui, which the command-line tool does not load.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// A Windows bitmap in the depth of the decoded picture: 8 bits with its palette (236 greys
// for a grey JPEG), 24 bits for colour, 32 bits for CMYK and for pictures with alpha.
// Replaces an existing file, whole or not at all; raises EExportError naming the file when it
// cannot be written whole.
void writeBitmapFile(const QString& fileName, const QImage& picture);
// A PNG of the decoded picture; replaces and raises like writeBitmapFile.
void writePngFile(const QString& fileName, const QImage& picture);
// A JPEG of the decoded picture, for a thumbnail whose stored bytes other programs cannot show
// (Windows 2000); replaces and raises like writeBitmapFile.
void writeJpegFile(const QString& fileName, const QImage& picture);

// `picture` as PNG bytes; raises EExportError when Qt cannot encode it.
QByteArray pngBytes(const QImage& picture);
