#ifndef ZARVO_BANNERBOX_H
#define ZARVO_BANNERBOX_H

#include <QFrame>
#include <QPixmap>

// A picture box showing the banner at its picture frame's size from the box's
// top-left corner, clipped by the box rather than scaled to it.
class BannerBox : public QFrame
{
    Q_OBJECT

public:
    BannerBox(const QPixmap &banner, QSize frameSize, QWidget *parent = nullptr);

    QSize pictureSize() const { return mFrameSize; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap mBanner;
    QSize mFrameSize;
};

#endif
