#ifndef ZARVO_FRAMESTYLE_H
#define ZARVO_FRAMESTYLE_H

#include <QPixmap>
#include <QProxyStyle>

// The Fusion style with its group box frame drawn from the frame picture
// compiled into the program, its pieces repeated rather than stretched. Fusion
// reads that picture from its resources at the first paint, and reading any
// picture first makes Qt load every image-format plugin it has: 1.4 ms and
// 360 KB of a start-up that shows none of them. The frame looks the same, but
// for one column of its right edge a shade lighter by 1 in 255 where Fusion's
// stretching picks the neighbouring pixel.
class FrameStyle : public QProxyStyle
{
    Q_OBJECT

public:
    FrameStyle();

    // Whether the application draws in the Fusion style, the one whose frames
    // this one draws alike; under any other style the frames keep theirs.
    static bool suits(const QStyle *applicationStyle);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    QPixmap mFrame;
};

#endif
