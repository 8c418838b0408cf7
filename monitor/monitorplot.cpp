/*
 * Draws the items' readings as step lines over a stretch of time and lets the wheel, mouse and
 * keys move that view. The view is an end time with a span, and a lowest and highest value. Input
 * handlers change it through the zoom, pan and follow methods, which ask for a repaint, and
 * paintEvent() then draws from the histories as they stand. While following, readingsAdded() moves
 * the end to the latest reading; while fitting, paintEvent() works out the value range anew before
 * drawing. runs() splits a history into unbroken lines for both the fit and the drawing.
 */
#include "monitorplot.h"

#include "history.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QStaticText>
#include <QVarLengthArray>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// zoomTime() holds the span within these. LL is needed, as 31 days are 2678400000 ms, more than a
// 32-bit int holds.
constexpr int64_t kLeastSpanMs = 100;
constexpr int64_t kLongestSpanMs = 31LL * 24 * 3600 * 1000;
constexpr double kWheelZoom = 0.8; // one notch of the wheel shows this much of the span
constexpr double kKeyPan = 0.1;    // an arrow key moves the view by this much of it
constexpr int kFailureMark = 5;
// Labels kept laid out: a few paints' worth, which is what a view that moves needs again.
constexpr qsizetype kKeptLabels = 64;

// The readings of a history that bear on [fromMs, toMs]: from the one before it, whose
// value may hold into it, to the first after it, where the last value in it ends.
std::pair<size_t, size_t> readingsFor(const History &history, int64_t fromMs, int64_t toMs)
{
    // The history must not be empty, or size() - 1 wraps round; both callers check. With readings
    // at 100, 200, 300 and 400 and a view of 250 to 320, this gives 1 to 3, the readings at 200 to
    // 400.
    size_t first = history.lowerBound(fromMs);
    if (first > 0)
        --first;
    size_t last = history.lowerBound(toMs + 1);
    if (last >= history.size())
        last = history.size() - 1;
    return {first, last};
}

// Step vertices in pixels, many in one pixel column drawn as the one vertical line
// between their least and greatest value, so that a line costs at most a few points a
// column however many readings it holds and hides none of them.
class ColumnLine
{
public:
    explicit ColumnLine(QPolygonF *line) : mLine(line) {}
    ~ColumnLine() { flush(); }
    ColumnLine(const ColumnLine &) = delete;
    ColumnLine &operator=(const ColumnLine &) = delete;

    void add(double x, double y)
    {
        const int column = int(std::floor(x));
        if (mOpen && column == mColumn) {
            mLow = std::min(mLow, y);
            mHigh = std::max(mHigh, y);
            mExit = y;
            return;
        }
        flush();
        mOpen = true;
        mColumn = column;
        mEntry = mLow = mHigh = mExit = y;
    }

private:
    void flush()
    {
        if (!mOpen)
            return;
        const double x = mColumn + 0.5;
        // Entry comes first and exit last, so the column joins its neighbours at the right levels.
        // The y values 5, 2, 9, 4 give all four points, a level stretch only one.
        for (const double y : {mEntry, mLow, mHigh, mExit}) {
            const QPointF point(x, y);
            if (mLine->isEmpty() || mLine->constLast() != point)
                mLine->append(point);
        }
        mOpen = false;
    }

    QPolygonF *mLine;
    bool mOpen = false;
    int mColumn = 0;
    double mEntry = 0, mLow = 0, mHigh = 0, mExit = 0;
};

// A step of 1, 2 or 5 times a power of ten that splits the range into about `parts`.
double niceStep(double range, int parts)
{
    // The range must be above 0 for the logarithm. A range of 100 in 6 parts is 16.7 rough, so
    // power is 10 and the step 20; 70 rough would pass 50 and give 100.
    const double rough = range / std::max(parts, 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= rough)
            return m * power;
    }
    return 10 * power;
}

// How a tick's time is written, by the step between ticks.
enum class TimeFormat { Milliseconds, Seconds, Days };

TimeFormat timeFormat(int64_t stepMs)
{
    if (stepMs < 1000)
        return TimeFormat::Milliseconds;
    return stepMs < 24LL * 3600 * 1000 ? TimeFormat::Seconds : TimeFormat::Days;
}

// localMs is the time plus the local offset from UTC at that time.
QString timeLabel(int64_t localMs, TimeFormat format)
{
    // Read as UTC because the offset is already in localMs; local time would add it twice.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(localMs, Qt::UTC);
    switch (format) {
    case TimeFormat::Milliseconds:
        return when.toString(QStringLiteral("HH:mm:ss.zzz"));
    case TimeFormat::Seconds:
        return when.toString(QStringLiteral("HH:mm:ss"));
    case TimeFormat::Days:
        break;
    }
    return when.toString(QStringLiteral("MM-dd HH:mm"));
}

} // namespace

MonitorPlot::MonitorPlot(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setAccessibleName(tr("Plot of the numeric items over time"));
    setAccessibleDescription(
        tr("Each value holds until the next reading; a failed read is a gap, marked at the "
           "foot. The wheel or the + and - keys zoom the time, with Ctrl the values; a drag "
           "or the arrow keys pan; Home follows the latest readings."));
    mEndMs = QDateTime::currentMSecsSinceEpoch();
    measureText();
}

void MonitorPlot::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        measureText();
        // The kept labels are laid out in the old font, so they go when it changes.
        mLabels.clear();
        mTimeLabels.clear();
    }
    QWidget::changeEvent(event);
}

// Measured once a font, as measuring shapes the text each time.
void MonitorPlot::measureText()
{
    const QFontMetrics metrics = fontMetrics();
    mValueLabelWidth = metrics.horizontalAdvance(QStringLiteral("-2147483648"));
    mTimeLabelWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00.000"));
    mTextHeight = metrics.height();
}

void MonitorPlot::setSeries(std::vector<PlotSeries> series)
{
    mSeries = std::move(series);
    readingsAdded();
}

void MonitorPlot::readingsAdded()
{
    if (mFollowing) {
        int64_t latest = 0;
        if (latestTime(&latest))
            mEndMs = latest;
    }
    update();
}

bool MonitorPlot::latestTime(int64_t *timeMs) const
{
    bool any = false;
    for (const PlotSeries &series : mSeries) {
        if (series.history->size() == 0)
            continue;
        const int64_t last = series.history->timeMs(series.history->size() - 1);
        *timeMs = any ? std::max(*timeMs, last) : last;
        any = true;
    }
    return any;
}

// Values at 0 and 1000, a failure at 2000 and a value at 3000 give two runs: readings 0 to 1
// ending at 2000, and reading 3 ending at its own time.
std::vector<PlotRun> MonitorPlot::runs(const History &history, int64_t fromMs, int64_t toMs)
{
    std::vector<PlotRun> found;
    if (history.size() == 0)
        return found;
    const auto [first, last] = readingsFor(history, fromMs, toMs);
    bool open = false;
    PlotRun run;
    for (size_t i = first; i <= last; ++i) {
        const bool breaks = history.startsWatch(i);
        if (open && (breaks || !history.ok(i))) {
            // A failed read ends the value before it; a new watch does not carry it over.
            run.endMs = breaks ? history.timeMs(run.last) : history.timeMs(i);
            found.push_back(run);
            open = false;
        }
        if (!history.ok(i))
            continue;
        if (open) {
            run.last = i;
        } else {
            run = {i, i, 0};
            open = true;
        }
    }
    if (open) {
        // A run still open here reaches the last reading looked at. It ends where the next one
        // begins; the newest value has no next, so its line stops at its own time.
        const size_t next = run.last + 1;
        run.endMs = next < history.size() && !history.startsWatch(next) ? history.timeMs(next)
                                                                        : history.timeMs(run.last);
        found.push_back(run);
    }
    // Runs wholly before the view (the reading held into it was a failure) are not in it.
    std::erase_if(found, [fromMs](const PlotRun &r) { return r.endMs < fromMs; });
    return found;
}

QRect MonitorPlot::plotArea() const
{
    // The margins hold what is drawn outside the frame: value labels at the left, failure marks
    // and time labels below.
    return rect().adjusted(mValueLabelWidth + 10, 8, -12, -(mTextHeight + kFailureMark + 8));
}

void MonitorPlot::fitValues()
{
    // Starting from infinities in reverse order leaves low above high when there is no value to
    // fit, and the range becomes 0 to 1.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const PlotSeries &series : mSeries) {
        const History &history = *series.history;
        for (const PlotRun &run : runs(history, viewFromMs(), viewToMs())) {
            for (size_t i = run.first; i <= run.last; ++i) {
                const double v = history.values(i)[0];
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    }
    if (low > high) {
        low = 0;
        high = 1;
    }
    // A level line would give a range of 0, by which drawSeries() divides: 7 alone becomes 6.5 to
    // 7.5, with the margin 6.45 to 7.55.
    if (high - low < 1) {
        low -= 0.5;
        high += 0.5;
    }
    const double margin = (high - low) * 0.05;
    mLow = low - margin;
    mHigh = high + margin;
}

void MonitorPlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = plotArea();
    if (area.width() < 10 || area.height() < 10)
        return;
    // Fitted before anything is drawn, as the value axis and the lines both scale by mLow and
    // mHigh.
    if (mFitValues)
        fitValues();
    painter.setPen(QPen(palette().color(QPalette::Mid), 0));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    drawTimeAxis(painter, area);
    drawValueAxis(painter, area);
    bool any = false;
    for (const PlotSeries &series : mSeries) {
        drawSeries(painter, area, series);
        any = any || series.history->size() > 0;
    }
    if (!any) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(area, Qt::AlignCenter,
                         mSeries.empty() ? tr("No numeric item is plotted.")
                                         : tr("No readings yet: Start reads the items."));
    }
}

void MonitorPlot::drawTimeAxis(QPainter &painter, const QRect &area) const
{
    static constexpr std::array<int64_t, 27> steps = {
        1,      2,      5,       10,      20,      50,       100,      200,      500,
        1000,   2000,   5000,    10000,   15000,   30000,    60000,    120000,   300000,
        600000, 900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000, 86400000};
    // The least step at which labels keep 16 pixels apart. A span of 60000 ms over 600 pixels with
    // labels 84 wide wants 10000, so ticks come every 10 seconds.
    const double wanted = double(mSpanMs) * (mTimeLabelWidth + 16) / area.width();
    int64_t step = steps.back();
    for (const int64_t s : steps) {
        if (double(s) >= wanted) {
            step = s;
            break;
        }
    }
    while (double(step) < wanted)
        step *= 2;
    // Ticks fall on round local times. The local offset is looked up for each tick only
    // when it changes within the view, as each look-up reads the system's zone.
    const int64_t from = viewFromMs();
    const auto offsetAt = [](int64_t t) {
        return int64_t(QDateTime::fromMSecsSinceEpoch(t).offsetFromUtc()) * 1000;
    };
    const int64_t offset = offsetAt(from);
    const bool oneOffset = offsetAt(mEndMs) == offset;
    const TimeFormat format = timeFormat(step);
    // Rounds the local time down to a multiple of step and shifts it back to UTC. At 14:00 in
    // UTC+1 with a 6-hour step the tick is 12:00 local, 11:00 UTC. The second % keeps the
    // remainder positive for times before 1970.
    int64_t tick = from + offset - ((from + offset) % step + step) % step - offset;
    QVarLengthArray<QLineF, 32> lines;
    QVarLengthArray<std::pair<double, QStaticText>, 32> labels;
    for (; tick <= mEndMs; tick += step) {
        if (tick < from)
            continue;
        const double x = area.left() + double(tick - from) * area.width() / double(mSpanMs);
        lines.append(QLineF(x, area.top() + 1, x, area.bottom() - 1));
        const int64_t local = tick + (oneOffset ? offset : offsetAt(tick));
        // Keyed by the time, not the text: writing a time out is the dear part.
        const int64_t key = local * 3 + int64_t(format);
        auto found = mTimeLabels.find(key);
        if (found == mTimeLabels.end()) {
            if (mTimeLabels.size() > kKeptLabels)
                mTimeLabels.clear();
            found = mTimeLabels.insert(key, preparedText(timeLabel(local, format)));
        }
        // A copy, since a later tick may clear mTimeLabels.
        labels.append({x, found.value()});
    }
    painter.setPen(QPen(palette().color(QPalette::Midlight), 0));
    painter.drawLines(lines.constData(), int(lines.size()));
    painter.setPen(palette().color(QPalette::Text));
    for (const auto &[x, label] : labels) {
        painter.drawStaticText(
            QPointF(x - label.size().width() / 2.0, area.bottom() + kFailureMark + 4), label);
    }
}

void MonitorPlot::drawValueAxis(QPainter &painter, const QRect &area) const
{
    const double range = mHigh - mLow;
    if (!(range > 0))
        return;
    // One part to every three text heights, at least two: 300 pixels with text 15 high make 6.
    const int parts = std::max(2, area.height() / (mTextHeight * 3));
    const double step = niceStep(range, parts);
    QVarLengthArray<QLineF, 32> lines;
    QVarLengthArray<std::pair<double, QStaticText>, 32> labels;
    for (double v = std::ceil(mLow / step) * step; v <= mHigh; v += step) {
        const double y = area.bottom() - (v - mLow) * area.height() / range;
        lines.append(QLineF(area.left() + 1, y, area.right() - 1, y));
        // A tick of -0 is 0.
        labels.append({y, staticText(QString::number(std::abs(v) < step / 2 ? 0.0 : v, 'g', 10))});
    }
    painter.setPen(QPen(palette().color(QPalette::Midlight), 0));
    painter.drawLines(lines.constData(), int(lines.size()));
    painter.setPen(palette().color(QPalette::Text));
    for (const auto &[y, label] : labels) {
        painter.drawStaticText(
            QPointF(area.left() - 6 - label.size().width(), y - label.size().height() / 2.0),
            label);
    }
}

QStaticText MonitorPlot::preparedText(const QString &text) const
{
    QStaticText label(text);
    // Plain, so that Qt need not guess at markup; the font must be the one painted with for the
    // layout to be used again.
    label.setTextFormat(Qt::PlainText);
    label.prepare(QTransform(), font());
    return label;
}

// A label laid out once: the same ones are drawn at every paint while the view moves on.
QStaticText MonitorPlot::staticText(const QString &text) const
{
    auto found = mLabels.find(text);
    if (found == mLabels.end()) {
        if (mLabels.size() > kKeptLabels)
            mLabels.clear();
        found = mLabels.insert(text, preparedText(text));
    }
    return found.value();
}

void MonitorPlot::drawSeries(QPainter &painter, const QRect &area, const PlotSeries &series) const
{
    const History &history = *series.history;
    if (history.size() == 0)
        return;
    const int64_t from = viewFromMs();
    const double xScale = area.width() / double(mSpanMs);
    const double yScale = area.height() / (mHigh - mLow);
    // Far outside the view a coordinate is clamped, which keeps a step's level.
    const auto xOf = [&](int64_t t) {
        // It also keeps the later conversion to an int column in range, however far away the time
        // is.
        return std::clamp(area.left() + double(t - from) * xScale, area.left() - 2.0,
                          area.right() + 2.0);
    };
    const auto yOf = [&](double v) {
        return std::clamp(area.bottom() - (v - mLow) * yScale, area.top() - 2.0,
                          area.bottom() + 2.0);
    };
    painter.save();
    painter.setClipRect(area.adjusted(1, 1, -1, -1));
    // One pixel wide: a wider line would go through the stroker, many times dearer.
    painter.setPen(QPen(series.color, 0));
    for (const PlotRun &run : runs(history, from, mEndMs)) {
        QPolygonF line;
        {
            // The last column is written only when columns goes out of scope, so line must not be
            // read inside this block.
            ColumnLine columns(&line);
            for (size_t i = run.first; i <= run.last; ++i) {
                const double y = yOf(history.values(i)[0]);
                // Each reading gives two points at its own level, and the next starts where it
                // ends, which makes the upright. Values 10 at 0 and 12 at 1000 ending at 2000 give
                // (0, 10), (1000, 10), (1000, 12), (2000, 12).
                const int64_t until = i < run.last ? history.timeMs(i + 1) : run.endMs;
                columns.add(xOf(history.timeMs(i)), y);
                columns.add(xOf(until), y);
            }
        }
        // A run within one column at one level is a single point, which a polyline would not show.
        if (line.size() == 1)
            painter.drawPoint(line.constFirst());
        else
            painter.drawPolyline(line);
    }
    // The clip has to go first: the marks lie below the plot area.
    painter.restore();

    // Failed reads, one mark a column, beneath the plot in the item's colour.
    const auto [first, last] = readingsFor(history, from, mEndMs);
    int lastColumn = std::numeric_limits<int>::min();
    for (size_t i = first; i <= last; ++i) {
        const int64_t t = history.timeMs(i);
        // The readings at either side of the view would be clamped to its edge and marked there.
        if (history.ok(i) || t < from || t > mEndMs)
            continue;
        const int column = int(std::floor(xOf(t)));
        if (column == lastColumn)
            continue;
        lastColumn = column;
        painter.fillRect(QRect(column, area.bottom() + 2, 2, kFailureMark), series.color);
    }
}

void MonitorPlot::zoomTime(double factor, double anchor)
{
    const auto span =
        std::clamp(int64_t(std::llround(double(mSpanMs) * factor)), kLeastSpanMs, kLongestSpanMs);
    // The time under the anchor keeps its place, and is worked out before the view changes. From
    // 10000 to 20000 with factor 0.8 and anchor 0.5, 15000 stays in the middle of 11000 to 19000.
    const double at = double(viewFromMs()) + anchor * double(mSpanMs);
    mEndMs = int64_t(std::llround(at + (1.0 - anchor) * double(span)));
    mSpanMs = span;
    // Zooming about the right edge keeps up with the readings.
    if (anchor < 1.0)
        mFollowing = false;
    update();
}

void MonitorPlot::panTime(double fraction)
{
    mEndMs += int64_t(std::llround(fraction * double(mSpanMs)));
    mFollowing = false;
    update();
}

void MonitorPlot::zoomValues(double factor, double anchor)
{
    // Fits once more so that the zoom starts from the readings as they are now, then stops
    // fitting, or the next paint would undo it.
    if (mFitValues)
        fitValues();
    mFitValues = false;
    const double at = mLow + anchor * (mHigh - mLow);
    const double range = std::clamp((mHigh - mLow) * factor, 1e-3, 1e12);
    mLow = at - anchor * range;
    mHigh = mLow + range;
    update();
}

void MonitorPlot::panValues(double fraction)
{
    if (mFitValues)
        fitValues();
    mFitValues = false;
    // A positive fraction raises the range, so the lines sink.
    const double by = fraction * (mHigh - mLow);
    mLow += by;
    mHigh += by;
    update();
}

void MonitorPlot::follow()
{
    // Goes back to the latest reading and to fitted values; the time span stays as zoomed.
    mFollowing = true;
    mFitValues = true;
    readingsAdded();
}

void MonitorPlot::wheelEvent(QWheelEvent *event)
{
    const QRect area = plotArea();
    // Qt counts 120 to a notch, and finer wheels send less: 60 is half a notch, a factor of about
    // 0.89. A purely sideways turn is 0 and is left to the parent.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0 || area.width() <= 0 || area.height() <= 0) {
        event->ignore();
        return;
    }
    const double factor = std::pow(kWheelZoom, notches);
    const QPointF at = event->position();
    if (event->modifiers() & Qt::ControlModifier) {
        zoomValues(factor, std::clamp((area.bottom() - at.y()) / area.height(), 0.0, 1.0));
    } else {
        const double anchor = std::clamp((at.x() - area.left()) / area.width(), 0.0, 1.0);
        // While following, the right edge is the anchor, as any other would end it.
        zoomTime(factor, mFollowing ? 1.0 : anchor);
    }
    event->accept();
}

void MonitorPlot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    mDragging = true;
    mDragFrom = event->position().toPoint();
    setCursor(Qt::ClosedHandCursor);
}

void MonitorPlot::mouseMoveEvent(QMouseEvent *event)
{
    if (!mDragging)
        return;
    const QRect area = plotArea();
    const QPoint at = event->position().toPoint();
    const QPoint moved = at - mDragFrom;
    // Moved on with each event, so that moved is the step since the last one, not since the press.
    mDragFrom = at;
    // Dragging right shows earlier times, hence the minus: 60 pixels of 600 move the view back a
    // tenth. An upright drag leaves following on.
    if (moved.x() != 0 && area.width() > 0)
        panTime(-double(moved.x()) / area.width());
    // The values move with a drag once they are zoomed; fitted, they follow the view.
    if (moved.y() != 0 && !mFitValues && area.height() > 0)
        panValues(double(moved.y()) / area.height());
}

void MonitorPlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && mDragging) {
        mDragging = false;
        unsetCursor();
    }
}

void MonitorPlot::mouseDoubleClickEvent(QMouseEvent *)
{
    // QWidget would treat this as a press; here it starts no drag, and the release after it finds
    // none to end.
    follow();
}

void MonitorPlot::keyPressEvent(QKeyEvent *event)
{
    // Ctrl matters only for the zoom keys; the arrows keep their axis either way.
    const bool values = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Left:
        panTime(-kKeyPan);
        break;
    case Qt::Key_Right:
        panTime(kKeyPan);
        break;
    case Qt::Key_Up:
        panValues(kKeyPan);
        break;
    case Qt::Key_Down:
        panValues(-kKeyPan);
        break;
    case Qt::Key_Plus:
    // On many keyboards + is Shift with =, so = alone serves too.
    case Qt::Key_Equal:
        if (values)
            zoomValues(kWheelZoom);
        else
            zoomTime(kWheelZoom, mFollowing ? 1.0 : 0.5);
        break;
    case Qt::Key_Minus:
        if (values)
            zoomValues(1 / kWheelZoom);
        else
            zoomTime(1 / kWheelZoom, mFollowing ? 1.0 : 0.5);
        break;
    case Qt::Key_Home:
    case Qt::Key_End:
        follow();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}
