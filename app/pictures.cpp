#include "pictures.h"

#include "pixeldata.h"

#include <QPixmap>

// Written by zarvo-pixels at build time.
extern const PixelData kBanner;
extern const PixelData kBanner2x;
extern const PixelData kIcon32;
extern const PixelData kIcon64;

namespace Pictures {

QImage banner(qreal devicePixelRatio)
{
    if (devicePixelRatio <= 1)
        return kBanner.image();
    QImage sharp = kBanner2x.image();
    sharp.setDevicePixelRatio(2);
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
