#include "bannerbox.h"

#include "pictures.h"

#include <QPainter>

BannerBox::BannerBox(QSize frameSize, QWidget *parent) : QFrame(parent), mFrameSize(frameSize)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setFocusPolicy(Qt::NoFocus);
}

QImage BannerBox::banner() const
{
    return Pictures::banner(devicePixelRatioF());
}

void BannerBox::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inside = contentsRect();
    painter.setClipRect(inside);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(inside.topLeft(), mFrameSize), banner());
}
