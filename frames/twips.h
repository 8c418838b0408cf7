#ifndef ZARVO_TWIPS_H
#define ZARVO_TWIPS_H

#include <QRect>
#include <QtGlobal>

// Design values are in twips; 15 of them make one logical pixel. Qt scales
// logical pixels for high-DPI screens itself.
inline constexpr int twips(int value)
{
    return (value * 2 + (value >= 0 ? 15 : -15)) / 30;
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

#endif
