#ifndef ZARVO_PICTURES_H
#define ZARVO_PICTURES_H

#include <QIcon>
#include <QImage>

// The client's pictures, compiled in as pixels from data/*.png.
namespace Pictures {

// The banner as the banner box shows it, stretched over its picture frame,
// and sharp on a screen of the given device pixel ratio: above a ratio of 1
// the one drawn at twice the size, with its ratio set to 2 so it paints at the
// same logical size.
QImage banner(qreal devicePixelRatio);

// The window icon, in 32 and 64 pixels.
QIcon windowIcon();

} // namespace Pictures

#endif
