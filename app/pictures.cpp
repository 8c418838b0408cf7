#include "pictures.h"

#include "pixeldata.h"

#include <QFile>
#include <QPixmap>
#include <cstring>

// Written by zarvo-pixels at build time.
extern const PixelData kBanner;
extern const PixelData kIcon32;
extern const PixelData kIcon64;

namespace {

// The double-size banner, read from the resources once it is first needed:
// its pixels after their width, height, bytes per line and format.
QImage readBanner2x()
{
    QFile file(QStringLiteral(":/pictures/banner@2x.pixels"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The double-size banner is missing from the resources: %s",
               qPrintable(file.errorString()));
    const QByteArray raw = file.readAll();
    qint32 header[4] = {};
    if (raw.size() >= qsizetype(sizeof header))
        std::memcpy(header, raw.constData(), sizeof header);
    const auto [width, height, bytesPerLine, format] = header;
    if (width < 1 || height < 1 ||
        raw.size() != qsizetype(sizeof header) + qsizetype(bytesPerLine) * height)
        qFatal("The double-size banner in the resources is damaged");
    QImage image(reinterpret_cast<const uchar *>(raw.constData()) + sizeof header, width, height,
                 bytesPerLine, QImage::Format(format));
    // A copy of its own: the bytes read go with this function.
    return image.copy();
}

} // namespace

namespace Pictures {

QImage banner(qreal devicePixelRatio)
{
    if (devicePixelRatio <= 1)
        return kBanner.image();
    static const QImage sharp = [] {
        QImage image = readBanner2x();
        image.setDevicePixelRatio(2);
        return image;
    }();
    return sharp;
}

QIcon windowIcon()
{
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(kIcon32.image()));
    icon.addPixmap(QPixmap::fromImage(kIcon64.image()));
    return icon;
}

} // namespace Pictures
