#ifndef ZARVO_PIXELDATA_H
#define ZARVO_PIXELDATA_H

#include <QImage>

// A picture compiled into the program as pixels, ready for QImage to wrap.
struct PixelData
{
    int width;
    int height;
    qsizetype bytesPerLine;
    QImage::Format format;
    const uchar *bits;

    // The picture over the compiled-in bytes, without a copy.
    QImage image() const { return QImage(bits, width, height, bytesPerLine, format); }
};

#endif
