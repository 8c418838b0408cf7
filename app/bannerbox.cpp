#include "bannerbox.h"

#include <QPainter>

BannerBox::BannerBox(const QPixmap &banner, QSize frameSize, QWidget *parent)
    : QFrame(parent), mBanner(banner), mFrameSize(frameSize)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setFocusPolicy(Qt::NoFocus);
}

void BannerBox::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inside = contentsRect();
    painter.setClipRect(inside);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(inside.topLeft(), mFrameSize), mBanner);
}
