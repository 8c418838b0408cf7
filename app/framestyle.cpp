#include "framestyle.h"

#include "pixeldata.h"

#include <QGroupBox>
#include <QStyleOption>
#include <qdrawutil.h>

// Written by zarvo-pixels at build time from Fusion's own frame picture.
extern const PixelData kGroupBoxFrame;

namespace {

// Fusion's room above a frame's line, and the picture's corners that stay unstretched.
constexpr int kFrameTopMargin = 3;
constexpr QMargins kFrameCorners(6, 6, 6, 6);

} // namespace

FrameStyle::FrameStyle()
    : QProxyStyle(QStringLiteral("fusion")), mFrame(QPixmap::fromImage(kGroupBoxFrame.image()))
{
}

bool FrameStyle::suits(const QStyle *applicationStyle)
{
    return applicationStyle &&
           applicationStyle->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

void FrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const
{
    if (element != PE_FrameGroupBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // As Fusion places it: below the caption, or the check box, whichever is
    // taller, unless the frame has neither.
    int top = kFrameTopMargin;
    const auto *box = qobject_cast<const QGroupBox *>(widget);
    if (!box || box->isCheckable() || !box->title().isEmpty())
        top += qMax(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget),
                    option->fontMetrics.height());
    // The picture's edges and middle are the same all along, so repeated they
    // look as Fusion's stretched ones. Stretched, a frame's edges were scaled
    // images, which the raster engine fills on a pool of three threads it
    // starts for them: 1.5 ms and 150 KB of the start-up.
    qDrawBorderPixmap(painter, option->rect.adjusted(0, top, 0, 0), kFrameCorners, mFrame,
                      mFrame.rect(), kFrameCorners, QTileRules(Qt::RepeatTile));
}
