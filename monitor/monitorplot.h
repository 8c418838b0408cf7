#ifndef ZARVO_MONITORPLOT_H
#define ZARVO_MONITORPLOT_H

#include <QColor>
#include <QHash>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class History;

// One item's line on the plot.
struct PlotSeries
{
    const History *history = nullptr;
    QColor color;
};

// A stretch of readings drawn as one line: each value holds from its reading to the
// next, the last until endMs, the time of the failed read (or the Stop) that ends it.
struct PlotRun
{
    size_t first = 0; // the readings first..last of the history
    size_t last = 0;
    int64_t endMs = 0;
};

// The numeric items over time, each value as a step that holds until the next
// reading; a failed read is a gap, marked at the foot. The time axis pans and zooms
// with the mouse (drag, wheel) and the keys, the values with Ctrl and the wheel or
// vertical drags; Home goes back to following the latest readings with the values
// fitted to what is in view.
class MonitorPlot : public QWidget
{
    Q_OBJECT

public:
    explicit MonitorPlot(QWidget *parent = nullptr);

    void setSeries(std::vector<PlotSeries> series);
    // New readings: a plot that follows them moves along.
    void readingsAdded();

    // The runs of readings that overlap [fromMs, toMs], oldest first.
    static std::vector<PlotRun> runs(const History &history, int64_t fromMs, int64_t toMs);

    // The time in view, in ms since the epoch.
    int64_t viewFromMs() const { return mEndMs - mSpanMs; }
    int64_t viewToMs() const { return mEndMs; }
    bool isFollowing() const { return mFollowing; }
    // The values in view: fitted to the readings while fitValues(), else as panned and zoomed.
    double valueLow() const { return mLow; }
    double valueHigh() const { return mHigh; }
    bool fitsValues() const { return mFitValues; }

    void zoomTime(double factor, double anchor = 1.0);
    void panTime(double fraction);
    void zoomValues(double factor, double anchor = 0.5);
    void panValues(double fraction);
    void follow();

    QSize sizeHint() const override { return {480, 240}; }
    QSize minimumSizeHint() const override { return {160, 100}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void measureText();
    QRect plotArea() const;
    bool latestTime(int64_t *timeMs) const;
    void fitValues();
    void drawTimeAxis(QPainter &painter, const QRect &area) const;
    void drawValueAxis(QPainter &painter, const QRect &area) const;
    void drawSeries(QPainter &painter, const QRect &area, const PlotSeries &series) const;
    QStaticText staticText(const QString &text) const;
    QStaticText preparedText(const QString &text) const;

    std::vector<PlotSeries> mSeries;
    int64_t mEndMs = 0;
    int64_t mSpanMs = 60000;
    bool mFollowing = true;
    bool mFitValues = true;
    double mLow = 0;
    double mHigh = 1;
    int mValueLabelWidth = 0;
    int mTimeLabelWidth = 0;
    int mTextHeight = 0;
    QPoint mDragFrom;
    bool mDragging = false;
    // Labels laid out once, as the same ones are drawn at every paint while the view moves.
    mutable QHash<QString, QStaticText> mLabels;
    mutable QHash<int64_t, QStaticText> mTimeLabels;
};

#endif
