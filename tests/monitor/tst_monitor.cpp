/*
 * Runs the monitor's checks as one Qt Test program, from single values and histories up to a whole
 * window reading a simulated controller. The lower tests build histories by hand and pass them to
 * the plot and to the CSV writer. The window tests first write a link file into a temporary
 * folder, then make a window, add items, start a watch and compare what the window shows, stores
 * and exports. Those tests share two outside states, the link file named by an environment
 * variable and the saved monitor settings, and both are set up afresh before each test. Reads
 * finish in their own time, so window tests wait on round counts or on the signal that ends a
 * watch, and never on fixed sleeps.
 */
#include "csvexport.h"
#include "history.h"
#include "modbusengine.h"
#include "monitorplot.h"
#include "monitorwindow.h"
#include "watchitem.h"

#include "linksettingsfile.h"
#include "ptypair.h"
#include "simulatorprocess.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <optional>

namespace {

// Upper limit for a single wait, not a delay: each wait returns as soon as its condition holds, so
// a large value costs time only when a test fails.
constexpr int kWaitMs = 20000;

// Positions in the window's table, passed to cell() as plain ints. The order here has to follow
// the order of the table's columns.
enum Column { kItemColumn, kValueColumn, kChangedColumn, kFailuresColumn, kErrorColumn };

// Sets only the time and the first value. The error fields keep their defaults, which the history
// takes as a read that succeeded.
Reading reading(int64_t timeMs, int32_t value)
{
    Reading r;
    r.timeMs = timeMs;
    r.values[0] = value;
    return r;
}

// Leaves the values at their defaults, so a failed reading carries zeros; historyDropsTheOldest()
// relies on that. The default error is the one a silent device gives.
Reading failure(int64_t timeMs, int number = ETIMEDOUT, const QString &text = "timed out")
{
    Reading r;
    r.timeMs = timeMs;
    r.errorNumber = number;
    r.errorText = text;
    return r;
}

// The third member is the point, which a variable does not use, so it stays 0.
WatchItem variable(int n)
{
    return {WatchItem::Kind::Variable, n, 0};
}

// Splits one line that has already been cut at its newline, so a quoted field cannot span lines
// here. The line a,"b ""c"", d" gives two fields: a, and b "c", d. An empty line gives one empty
// field, not none.
QList<QByteArray> csvFields(const QByteArray &line)
{
    QList<QByteArray> fields;
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // A doubled quote has to be tested before a single one, otherwise the first of the
            // pair would end the quoted part. The extra step of i skips the second quote, and the
            // length check keeps the look ahead inside the line.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // No comma follows the last field, so it is added here. A line that ends in a comma therefore
    // ends with an empty field.
    fields << field;
    return fields;
}

} // namespace

// Qt Test finds the private slots by name and runs them in the order declared. A slot ending in
// _data fills the table of rows for the slot of the same name, and init() and cleanup() run around
// every row, not just around every slot.
class MonitorTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void itemNames_data();
    void itemNames();
    void historyDropsTheOldest();
    void plotRuns_data();
    void plotRuns();
    void plotDrawsNothingInAGap();
    void plotPansAndZooms();

    void watchesTheSimulator();
    void failedReadIsAGap();
    void exportReadBack();
    void exportRefused();
    void portHeldByAnotherProgram();
    void slowRoundsCountedNotQueued();
    void stopEndsTheRoundUnderWay();
    void keptBetweenRuns();
    void badSettingsLeftOut();

private:
    // Has to come before the window or engine that is to use the device, as the window already
    // shows the device when it has been made.
    void writeLinkFile(const QString &device, int timeoutMs = 0);
    // Starts the window's watch and waits for its rounds.
    void watch(MonitorWindow &window, int rounds);
    // Returns once the watch has ended, not merely once Stop was asked for, so histories no longer
    // grow and the port can be opened by others.
    void stopAndWait(MonitorWindow &window);
    QString cell(const MonitorWindow &window, int row, int column) const;

    // Replaced by init() for each test. The old folder is deleted with its files when the new one
    // takes its place, so no link file or export is left for the next test.
    std::unique_ptr<QTemporaryDir> mDir;
};

void MonitorTest::init()
{
    // The folder must exist before the variable below is set, since the path is built from it. The
    // link file itself is not there until a test calls writeLinkFile().
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(mDir->filePath(QStringLiteral("link.ini"))));
    // Each test starts from no monitor settings.
    QSettings(QStringLiteral("zarvo"), QStringLiteral("zarvo-monitor")).clear();
}

// Qt Test calls this after a failed test too, so the variable never outlives the test that set it.
void MonitorTest::cleanup()
{
    qunsetenv("ZARVO_LINK_CONFIG");
}

void MonitorTest::writeLinkFile(const QString &device, int timeoutMs)
{
    QString why;
    // The path must be the same one that init() puts into the environment, or the window would
    // look for its link file elsewhere.
    QVERIFY2(writeLinkSettings(mDir->filePath(QStringLiteral("link.ini")), device, timeoutMs,
                               QByteArray(), &why),
             qPrintable(why));
}

// A failed check here returns from this function only. The test is marked as failed, but the
// caller goes on with its next line.
void MonitorTest::watch(MonitorWindow &window, int rounds)
{
    window.setIntervalMs(50);
    window.start();
    QVERIFY2(window.isWatching(), qPrintable(window.message()));
    // The wait also ends when the watch stops by itself. Without that second condition a refused
    // port would be reported only after the full wait; the check after it tells the two endings
    // apart.
    QTRY_VERIFY2_WITH_TIMEOUT(window.rounds() >= rounds || !window.isWatching(),
                              qPrintable(window.message()), kWaitMs);
    QVERIFY2(window.isWatching(), qPrintable(window.message()));
}

void MonitorTest::stopAndWait(MonitorWindow &window)
{
    // The spy has to exist before stop() is called, or a signal sent at once would be missed and
    // the wait would run out.
    QSignalSpy ended(&window, &MonitorWindow::watchEnded);
    window.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), kWaitMs);
    // The port must already be closed when watchEnded is sent; tests that open the port next
    // depend on it.
    QVERIFY(!window.isPortOpen());
}

// Gives an empty string when the table or the cell is missing, so a comparison with expected text
// fails with a message where a null pointer would crash the run.
QString MonitorTest::cell(const MonitorWindow &window, int row, int column) const
{
    const auto *table = window.findChild<QTableWidget *>(QStringLiteral("items"));
    return table && table->item(row, column) ? table->item(row, column)->text() : QString();
}

void MonitorTest::itemNames_data()
{
    // For rows that are not valid the last three columns are only fillers: itemNames() returns
    // before it fetches them.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("point");
    const int v = int(WatchItem::Kind::Variable);
    const int t = int(WatchItem::Kind::Timer);
    const int p = int(WatchItem::Kind::Point);
    // The rows sit on both sides of each limit: variables end at 255, timers at 63, modules run
    // from 1 to 16 and points from 0 to 15. Modules count from 1 while the other numbers count
    // from 0.
    QTest::newRow("variable 0") << "variable 0" << true << v << 0 << 0;
    QTest::newRow("variable 255") << "variable 255" << true << v << 255 << 0;
    QTest::newRow("timer 63") << "timer 63" << true << t << 63 << 0;
    QTest::newRow("module 16 point 15") << "module 16 point 15" << true << p << 16 << 15;
    QTest::newRow("module 1 point 0") << "module 1 point 0" << true << p << 1 << 0;
    QTest::newRow("clock") << "clock" << true << int(WatchItem::Kind::Clock) << 0 << 0;
    QTest::newRow("variable 256") << "variable 256" << false << 0 << 0 << 0;
    QTest::newRow("timer 64") << "timer 64" << false << 0 << 0 << 0;
    QTest::newRow("module 0") << "module 0 point 1" << false << 0 << 0 << 0;
    QTest::newRow("module 17") << "module 17 point 0" << false << 0 << 0 << 0;
    QTest::newRow("point 16") << "module 1 point 16" << false << 0 << 0 << 0;
    // A spelling that differs in any way from what name() writes is refused, even if its number is
    // in range. This keeps one name for each item.
    QTest::newRow("leading zero") << "variable 07" << false << 0 << 0 << 0;
    QTest::newRow("negative") << "variable -1" << false << 0 << 0 << 0;
    QTest::newRow("capital") << "Variable 1" << false << 0 << 0 << 0;
    QTest::newRow("blank after") << "clock " << false << 0 << 0 << 0;
}

// The names the settings keep and the export writes are the items' own, and read back
// as them; nothing out of the controller's ranges is taken.
void MonitorTest::itemNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    const std::optional<WatchItem> item = WatchItem::fromName(name);
    // Checked before the item is used. QCOMPARE returns from the test on a mismatch, so the
    // dereferences below are reached only when there is an item.
    QCOMPARE(item.has_value(), valid);
    if (!valid)
        return;
    QFETCH(int, kind);
    QFETCH(int, number);
    QFETCH(int, point);
    QCOMPARE(int(item->kind), kind);
    QCOMPARE(item->number, number);
    QCOMPARE(item->point, point);
    // Closes the circle: the text made from the parsed item must be the text it was parsed from.
    QCOMPARE(item->name(), name);
}

void MonitorTest::historyDropsTheOldest()
{
    // Room for three readings of one value each. Five are appended below, so the ones at 10 and 20
    // go and index 0 becomes the reading at 30.
    History history(3, 1);
    history.append(reading(10, 1), true);
    history.append(failure(20, 5, QStringLiteral("first")), false);
    history.append(reading(30, 3), false);
    QCOMPARE(history.size(), size_t(3));
    QCOMPARE(history.dropped(), uint64_t(0));
    // The dropped failure and this one have different numbers and texts, so an error that stayed
    // with its slot and did not move with its reading would show up below.
    history.append(failure(40, 110, QStringLiteral("second")), true);
    history.append(reading(50, 5), false);
    // Full: the two oldest went, the rest keep their order, values, errors and marks.
    QCOMPARE(history.size(), size_t(3));
    QCOMPARE(history.dropped(), uint64_t(2));
    QCOMPARE(history.timeMs(0), int64_t(30));
    QCOMPARE(history.values(0)[0], 3);
    QVERIFY(history.ok(0));
    QVERIFY(!history.startsWatch(0));
    QCOMPARE(history.timeMs(1), int64_t(40));
    QVERIFY(!history.ok(1));
    QVERIFY(history.startsWatch(1));
    QCOMPARE(history.errorNumber(1), 110);
    QCOMPARE(history.errorText(1), QStringLiteral("second"));
    QCOMPARE(history.values(1)[0], 0);
    QCOMPARE(history.timeMs(2), int64_t(50));
    QCOMPARE(history.values(2)[0], 5);
    // lowerBound() gives the first index whose time is not before the one asked for. With 30, 40
    // and 50 held, 0 gives 0, 41 gives 2, and 51, later than everything, gives 3, the size.
    QCOMPARE(history.lowerBound(0), size_t(0));
    QCOMPARE(history.lowerBound(41), size_t(2));
    QCOMPARE(history.lowerBound(51), size_t(3));

    // The clock's six values a reading.
    History clock(2, WatchItem::kClockValues);
    Reading time;
    time.timeMs = 1;
    // The order is hour, minute, month, day, year, day of the week, as the expected text shows; it
    // is not the order in which the text prints them.
    time.values = {14, 5, 12, 24, 2026, 4};
    clock.append(time, true);
    QCOMPARE(valueText(WatchItem{WatchItem::Kind::Clock, 0, 0}, clock.values(0)),
             QStringLiteral("2026-12-24T14:05 day 4"));
}

// Readings as text: a number is a value read at that time, x a failed read, and a
// leading * marks the first reading of a watch.
void MonitorTest::plotRuns_data()
{
    QTest::addColumn<QString>("readings");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("runs"); // first-last:endMs, space-separated

    QTest::newRow("all read") << "*1 2 3" << 0 << 100 << "0-2:30";
    // Readings are ten apart, so the times are 10 to 50. The first run covers indexes 0 and 1 and
    // lasts until the failure at 30; the second covers 3 and 4 and ends at its own last reading,
    // 50.
    QTest::newRow("failure between") << "*1 2 x 4 5" << 0 << 100 << "0-1:30 3-4:50";
    QTest::newRow("failure last") << "*1 2 x" << 0 << 100 << "0-1:30";
    // A single value between failures is still a run. The first holds from 10 to the failure at
    // 20, while the last begins and ends at 40.
    QTest::newRow("two failures") << "*1 x x 4" << 0 << 100 << "0-0:20 3-3:40";
    QTest::newRow("only failures") << "*x x" << 0 << 100 << "";
    // A new watch ends the run at its last reading, 20, and not at 30 where the next watch begins:
    // nothing is known about the pause between them.
    QTest::newRow("new watch") << "*1 2 *3 4" << 0 << 100 << "0-1:20 2-3:40";
    // The failure at 30 belongs to the new watch, so it does not stretch the earlier run, which
    // still ends at 20.
    QTest::newRow("failure starts the watch") << "*1 2 *x 4" << 0 << 100 << "0-1:20 3-3:40";
    // The view is 25 to 35. Index 1, read at 20, is included because its value still holds at 25,
    // and index 3, read at 40, because the line has to reach the right edge.
    QTest::newRow("value held into view") << "*1 2 3 4" << 25 << 35 << "1-3:40";
    // The reading before the view is a failure at 20, so there is no value to hold into it and the
    // run starts at index 2.
    QTest::newRow("view after a failure") << "*1 x 3 4" << 25 << 35 << "2-3:40";
    // The run given here lies beyond the view, at 40. A caller must be ready for runs that have
    // nothing inside the range it asked for.
    QTest::newRow("view inside a gap") << "*1 x x 4" << 25 << 35 << "3-3:40";
    // The last value is not held past the last reading, so a view from 50 on, after a reading at
    // 20, has no run.
    QTest::newRow("view past the end") << "*1 2" << 50 << 90 << "";
}

void MonitorTest::plotRuns()
{
    QFETCH(QString, readings);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, runs);
    History history(100, 1);
    int64_t t = 0;
    // The word is a copy, since its mark is stripped below before the number is read.
    for (QString word : readings.split(QLatin1Char(' '))) {
        // Raised before use, so the first reading is at 10 and index i is at 10 * (i + 1).
        t += 10;
        const bool starts = word.startsWith(QLatin1Char('*'));
        if (starts)
            word.remove(0, 1);
        history.append(word == QLatin1String("x") ? failure(t) : reading(t, word.toInt()), starts);
    }
    QStringList found;
    for (const PlotRun &run : MonitorPlot::runs(history, from, to))
        found << QStringLiteral("%1-%2:%3").arg(run.first).arg(run.last).arg(run.endMs);
    QCOMPARE(found.join(QLatin1Char(' ')), runs);
}

// Where a read failed the plot shows no value at all: the step before it ends at the
// failure, and nothing is drawn until the next value read.
void MonitorTest::plotDrawsNothingInAGap()
{
    History history(10, 1);
    const int64_t t0 = 1'000'000;
    // All the values are the same, so the line stays level and a column without its colour can
    // only be a gap.
    history.append(reading(t0, 10), true);
    history.append(reading(t0 + 1000, 10), false);
    history.append(failure(t0 + 2000), false);
    history.append(reading(t0 + 8000, 10), false);
    history.append(reading(t0 + 10000, 10), false);
    MonitorPlot plot;
    plot.resize(600, 300);
    // Pixels are compared for exactly this colour, so nothing else in the widget may be painted
    // with it.
    const QColor colour(0x12, 0x9a, 0x34);
    plot.setSeries({{&history, colour}});
    // Following, the view ends at the latest reading; zoomed to show all ten seconds.
    plot.zoomTime(10000.0 / double(plot.viewToMs() - plot.viewFromMs()));
    // Fixes the scale for the probe below, which takes the coloured part to run from t0 to t0 +
    // 10000. The first and last readings lie on exactly those two edges.
    QCOMPARE(plot.viewFromMs(), t0);
    QCOMPARE(plot.viewToMs(), t0 + 10000);
    const QImage image = plot.grab().toImage();
    const auto columnHasColour = [&](int64_t timeMs) {
        // The plot's area spans the time axis; find the column of timeMs by the colour
        // of the step across the whole widget's height.
        const double fraction = double(timeMs - t0) / 10000.0;
        // Start the wrong way round, so that an image without the colour leaves left greater than
        // right and the probe answers false.
        int left = image.width(), right = 0;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (image.pixelColor(x, y) == colour) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        if (left >= right)
            return false;
        // Maps the time onto the coloured part. If that ran from column 50 to 590, the time t0 +
        // 4000 would fall on 50 + 540 * 0.4 = 266.
        const int x = left + int((right - left) * fraction);
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y) == colour)
                return true;
        }
        return false;
    };
    // The gap runs from 2 s to 8 s. Every probe is at least half a second, a twentieth of the
    // view, from its edges, so rounding to a column cannot change the answer.
    QVERIFY(columnHasColour(t0 + 500));
    QVERIFY(columnHasColour(t0 + 1500)); // the value read at 1 s holds until the failure
    QVERIFY(!columnHasColour(t0 + 4000));
    QVERIFY(!columnHasColour(t0 + 6000));
    QVERIFY(columnHasColour(t0 + 9000));
}

void MonitorTest::plotPansAndZooms()
{
    // The plot is given this object's address, so it is declared first and destroyed last. Each
    // step below starts from the view the step before has left, so their order matters.
    History history(10, 1);
    history.append(reading(100'000, 5), true);
    history.append(reading(160'000, 50), false);
    MonitorPlot plot;
    plot.resize(600, 300);
    plot.setSeries({{&history, Qt::blue}});
    QVERIFY(plot.isFollowing());
    QCOMPARE(plot.viewToMs(), int64_t(160'000));
    const int64_t span = plot.viewToMs() - plot.viewFromMs();

    // Zooming in while following keeps the latest reading at the right edge.
    QTest::keyClick(&plot, Qt::Key_Plus);
    QVERIFY(plot.isFollowing());
    QCOMPARE(plot.viewToMs(), int64_t(160'000));
    const int64_t zoomed = plot.viewToMs() - plot.viewFromMs();
    QVERIFY(zoomed < span);

    // Panning leaves the latest readings; a new one does not move the view.
    QTest::keyClick(&plot, Qt::Key_Left);
    QVERIFY(!plot.isFollowing());
    // One press moves the view by a tenth of its present span, in whole milliseconds. It is the
    // zoomed span that counts, not the first one.
    QCOMPARE(plot.viewToMs(), int64_t(160'000) - zoomed / 10);
    history.append(reading(170'000, 7), false);
    // The plot reads the history through the pointer it has, and this call tells it there is more.
    // It may move the view only while following, which the pan has ended.
    plot.readingsAdded();
    QCOMPARE(plot.viewToMs(), int64_t(160'000) - zoomed / 10);

    // A drag to the right shows earlier times.
    const int64_t before = plot.viewToMs();
    QTest::mousePress(&plot, Qt::LeftButton, {}, QPoint(300, 150));
    // Made by hand so that the move carries the left button as held down. The button that changed
    // is none, as for every move event.
    QMouseEvent move(QEvent::MouseMove, QPointF(400, 150), plot.mapToGlobal(QPointF(400, 150)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &move);
    QTest::mouseRelease(&plot, Qt::LeftButton, {}, QPoint(400, 150));
    QVERIFY(plot.viewToMs() < before);

    // The values fit what is in view until they are zoomed themselves.
    QVERIFY(plot.fitsValues());
    QTest::keyClick(&plot, Qt::Key_Home);
    // Grabbing paints the widget at once, without an event loop, so the value range read next
    // belongs to the view Home has just set.
    plot.grab();
    QVERIFY(plot.valueLow() <= 5 && plot.valueHigh() >= 50);
    const double range = plot.valueHigh() - plot.valueLow();
    QTest::keyClick(&plot, Qt::Key_Plus, Qt::ControlModifier);
    QVERIFY(!plot.fitsValues());
    QVERIFY(plot.valueHigh() - plot.valueLow() < range);
    // Home undoes both kinds of change, the value zoom and the pan in time. The right edge is now
    // 170'000, the reading that was added while the view stood still.
    QTest::keyClick(&plot, Qt::Key_Home);
    QVERIFY(plot.fitsValues());
    QVERIFY(plot.isFollowing());
    QCOMPARE(plot.viewToMs(), int64_t(170'000));

    // Painted at every step of a long pan, through many more axis labels than are kept.
    for (int step = 0; step < 400; ++step) {
        plot.panTime(0.5);
        plot.panValues(0.5);
        QVERIFY(!plot.grab().isNull());
    }
}

void MonitorTest::watchesTheSimulator()
{
    // Declared before the window, so the window is gone before the simulator ends.
    SimulatorProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.errorText()));
    writeLinkFile(sim.device());
    MonitorWindow window;
    // The visibility checks below need this, because isVisible() is false for every control of a
    // window that is not shown.
    window.show();
    // Controls are found by their object names. A name changed in the window gives a null pointer
    // here, not a compile error.
    const auto *port = window.findChild<QComboBox *>(QStringLiteral("port"));
    QCOMPARE(port->currentText(), "Port 1: " + sim.device());

    // Added by the window's own controls.
    auto *kind = window.findChild<QComboBox *>(QStringLiteral("kind"));
    auto *number = window.findChild<QSpinBox *>(QStringLiteral("number"));
    auto *point = window.findChild<QSpinBox *>(QStringLiteral("point"));
    auto *add = window.findChild<QPushButton *>(QStringLiteral("add"));
    kind->setCurrentIndex(kind->findText(QStringLiteral("Variable")));
    number->setValue(1);
    add->click();
    kind->setCurrentIndex(kind->findText(QStringLiteral("Timer")));
    number->setValue(5);
    add->click();
    kind->setCurrentIndex(kind->findText(QStringLiteral("Point")));
    QVERIFY(point->isVisible());
    number->setValue(2);
    point->setValue(1);
    add->click();
    kind->setCurrentIndex(kind->findText(QStringLiteral("Clock")));
    QVERIFY(!number->isVisible());
    add->click();
    // The second click on the same choice must be refused: the message says so and the count stays
    // at four.
    add->click();
    QCOMPARE(window.message(), QStringLiteral("clock is watched already."));
    QCOMPARE(window.itemCount(), 4);
    // Items keep the order in which they were added, and the same index serves item(), history()
    // and the table's row.
    QCOMPARE(window.item(2).name(), QStringLiteral("module 2 point 1"));

    watch(window, 3);
    QVERIFY(window.isPortOpen());
    QVERIFY2(window.message().contains("The monitor holds " + sim.device() + " until Stop"),
             qPrintable(window.message()));
    // The port is the monitor's while it watches: nobody else opens it meanwhile.
    {
        // The second engine is in the same process, so the refusal must hold between two links of
        // one program as well. The block ends its life before the watch goes on.
        ModbusEngine other;
        QCOMPARE(other.openPort(1), -1);
        QCOMPARE(other.errorNumber(), EBUSY);
    }
    const auto *start = window.findChild<QPushButton *>(QStringLiteral("start"));
    QVERIFY(!start->isEnabled());
    QVERIFY(!port->isEnabled());

    // The simulator's values: variable 1 is -100; point 1 of module 2 (index 1) is on.
    QCOMPARE(cell(window, 0, kValueColumn), QStringLiteral("-100"));
    // The timer runs while the test does, so only its range can be checked. The same goes for the
    // clock, of which only the year is compared.
    const int timer = cell(window, 1, kValueColumn).toInt();
    QVERIFY2(timer > 0 && timer <= 50, qPrintable(cell(window, 1, kValueColumn)));
    QCOMPARE(cell(window, 2, kValueColumn), QStringLiteral("1"));
    QVERIFY2(cell(window, 3, kValueColumn)
                 .startsWith(QString::number(QDate::currentDate().year()) + QLatin1Char('-')),
             qPrintable(cell(window, 3, kValueColumn)));
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(cell(window, row, kFailuresColumn), QStringLiteral("0"));
        QVERIFY(!cell(window, row, kChangedColumn).isEmpty());
        // The watch waited for three complete rounds, so every item has at least three readings;
        // more may have come since.
        QVERIFY(window.history(row).size() >= 3);
        QVERIFY(window.history(row).ok(0));
        QVERIFY(window.history(row).startsWatch(0));
    }
    QCOMPARE(window.history(0).values(0)[0], -100);

    // The plot has a line for each numeric item, unbroken.
    for (int row = 0; row < 3; ++row) {
        const History &h = window.history(row);
        // Asked over the whole history, a single run from index 0 means that no read failed and no
        // second watch began.
        const std::vector<PlotRun> runs = MonitorPlot::runs(h, h.timeMs(0), h.timeMs(h.size() - 1));
        QCOMPARE(runs.size(), size_t(1));
        QCOMPARE(runs.front().first, size_t(0));
    }

    stopAndWait(window);
    QVERIFY2(window.message().startsWith("Stopped; port 1 (" + sim.device() + ") is closed"),
             qPrintable(window.message()));
    QVERIFY(start->isEnabled());
    // Closed: another program opens it now.
    ModbusEngine after;
    QCOMPARE(after.openPort(1), 0);
    int32_t value = 0;
    QCOMPARE(after.getVariable(2, &value), 0);
    QCOMPARE(value, 200);
    // Has to come before the second watch, which would otherwise find the port held by this
    // engine.
    after.closePort();

    // A second watch does not carry the first one's last value over the pause.
    const size_t before = window.history(0).size();
    watch(window, 1);
    stopAndWait(window);
    QVERIFY(window.history(0).startsWatch(before));
    const History &h = window.history(0);
    // Two runs although no read failed: the mark on the first reading of the second watch is
    // enough to break the line.
    QCOMPARE(MonitorPlot::runs(h, h.timeMs(0), h.timeMs(h.size() - 1)).size(), size_t(2));
}

void MonitorTest::failedReadIsAGap()
{
    SimulatorProcess sim;
    // With one item there is one read a round, so the fault meant for the third shows up at index
    // 2.
    QVERIFY2(sim.start({"--fault-at", "3:drop"}), qPrintable(sim.errorText()));
    // The short timeout keeps the lost read quick, and it appears again in the error text expected
    // below.
    writeLinkFile(sim.device(), 100);
    MonitorWindow window;
    window.show();
    QVERIFY(window.addItem(variable(1)));
    // Five rounds give two good readings, the failed one and two more, enough to see the line stop
    // and resume.
    watch(window, 5);
    stopAndWait(window);

    const History &history = window.history(0);
    QVERIFY(history.size() >= 5);
    QVERIFY(history.ok(0) && history.ok(1));
    QVERIFY(!history.ok(2));
    QCOMPARE(history.errorNumber(2), ETIMEDOUT);
    QCOMPARE(history.errorText(2),
             "GetVariable: timed out after 100 ms waiting for unit 1 on " + sim.device());
    for (size_t i = 3; i < history.size(); ++i) {
        QVERIFY(history.ok(i));
        QCOMPARE(history.values(i)[0], -100);
    }
    // The line stops at the failed read and starts again at the next value read.
    const std::vector<PlotRun> runs =
        MonitorPlot::runs(history, history.timeMs(0), history.timeMs(history.size() - 1));
    QCOMPARE(runs.size(), size_t(2));
    QCOMPARE(runs[0].first, size_t(0));
    QCOMPARE(runs[0].last, size_t(1));
    // The last good value is drawn up to the time of the failed read, not just to its own time.
    QCOMPARE(runs[0].endMs, history.timeMs(2));
    QCOMPARE(runs[1].first, size_t(3));

    // Shown where it happened and counted; the watch went on.
    QCOMPARE(cell(window, 0, kFailuresColumn), QStringLiteral("1"));
    // Only the end is compared, because the cell puts something ahead of the error that changes
    // from run to run. The number 110 is ETIMEDOUT on Linux.
    QVERIFY2(cell(window, 0, kErrorColumn)
                 .endsWith(" Error 110: GetVariable: timed out after 100 ms waiting for unit 1 "
                           "on " +
                           sim.device()),
             qPrintable(cell(window, 0, kErrorColumn)));
    // The later good reads have refreshed the value, while the error and its count stay on show.
    QCOMPARE(cell(window, 0, kValueColumn), QStringLiteral("-100"));
    const auto *counts = window.findChild<QLineEdit *>(QStringLiteral("counts"));
    QVERIFY2(counts->text().contains(QStringLiteral("Failed reads: 1")),
             qPrintable(counts->text()));
}

void MonitorTest::exportReadBack()
{
    SimulatorProcess sim;
    // Two items share the reads, so the failure falls on one of them. The loop below does not
    // assume which; it asks the history.
    QVERIFY2(sim.start({"--fault-at", "4:drop"}), qPrintable(sim.errorText()));
    writeLinkFile(sim.device(), 100);
    MonitorWindow window;
    QVERIFY(window.addItem(variable(1)));
    QVERIFY(window.addItem({WatchItem::Kind::Clock, 0, 0}));
    watch(window, 3);
    stopAndWait(window);

    const QString file = mDir->filePath(QStringLiteral("out.csv"));
    QString why;
    QVERIFY2(window.exportCsv(file, &why), qPrintable(why));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // The text ends with a newline, so the split leaves an empty last piece. Header and last piece
    // are the two taken off when the lines are counted.
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.first(), QByteArray("time,item,value,error_number,error"));
    QCOMPARE(lines.last(), QByteArray()); // the last line ends too
    const size_t readings = window.history(0).size() + window.history(1).size();
    QCOMPARE(size_t(lines.size() - 2), readings);

    // Every reading once, in time order, each as the history has it.
    size_t next[2] = {0, 0};
    QDateTime previous;
    int failures = 0;
    for (qsizetype n = 1; n + 1 < lines.size(); ++n) {
        const QList<QByteArray> fields = csvFields(lines[n]);
        QCOMPARE(fields.size(), 5);
        const QDateTime when =
            QDateTime::fromString(QString::fromUtf8(fields[0]), Qt::ISODateWithMs);
        QVERIFY2(when.isValid(), lines[n].constData());
        // Milliseconds and a numeric offset make 29 characters, as in
        // 2026-12-24T14:05:09.123+01:00: 10 for the date, 1 for the T, 12 for the time and 6 for
        // the offset.
        QVERIFY2(fields[0].contains('.') && fields[0].size() == 29, lines[n].constData());
        // Equal times are allowed, since two items can be read within the same millisecond.
        QVERIFY(!previous.isValid() || previous <= when);
        previous = when;
        // Any other name lands on 1 as well, so the next check makes sure that it really is the
        // clock.
        const int s = fields[1] == "variable 1" ? 0 : 1;
        QVERIFY2(s == 0 || fields[1] == "clock", lines[n].constData());
        const History &history = window.history(s);
        const size_t i = next[s]++;
        QCOMPARE(when.toMSecsSinceEpoch(), history.timeMs(i));
        if (history.ok(i)) {
            QCOMPARE(fields[2], valueText(window.item(s), history.values(i)).toUtf8());
            QCOMPARE(fields[3], QByteArray());
            QCOMPARE(fields[4], QByteArray());
        } else {
            // A failed read still has its line, with the value left empty, so it cannot be taken
            // for a zero.
            ++failures;
            QCOMPARE(fields[2], QByteArray());
            QCOMPARE(fields[3], QByteArray("110"));
            QCOMPARE(fields[4], history.errorText(i).toUtf8());
        }
    }
    QCOMPARE(failures, 1);
    // Both cursors at the end, together with the line count, show that no reading was left out or
    // written twice.
    QCOMPARE(next[0], window.history(0).size());
    QCOMPARE(next[1], window.history(1).size());
}

void MonitorTest::exportRefused()
{
    History history(4, 1);
    // The text holds both characters that force quoting, a quote and a comma.
    history.append(failure(1000, 5, QStringLiteral("quoted \"text\", with a comma")), true);
    const QString file = mDir->filePath(QStringLiteral("plain.csv"));
    QString why;
    QVERIFY(writeCsv(file, {{variable(3), &history}}, &why));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(csvFields(lines[1]).at(4), QByteArray("quoted \"text\", with a comma"));
    // The raw bytes are compared as well, so this does not rest on csvFields() alone: the inner
    // quotes are doubled, the whole field is quoted, and the value between its commas is empty.
    QVERIFY(lines[1].endsWith(",variable 3,,5,\"quoted \"\"text\"\", with a comma\""));

    // The folder does not exist and is not made. The reason must name the file; the system's own
    // words after it are left unchecked, as they can vary.
    const QString nowhere = mDir->filePath(QStringLiteral("no/such/folder/out.csv"));
    QVERIFY(!writeCsv(nowhere, {{variable(3), &history}}, &why));
    QVERIFY2(why.startsWith("cannot write " + nowhere + ": "), qPrintable(why));
}

// One program holds a port at a time: Start on a port another program has names the
// device and says what to do, and the window is ready for another Start.
void MonitorTest::portHeldByAnotherProgram()
{
    const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
    if (flock.isEmpty())
        QFAIL("flock is not installed (Debian package util-linux)");
    SimulatorProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.errorText()));
    writeLinkFile(sim.device());
    // The lock the link takes on the device, held as another link would hold it.
    QProcess holder;
    // Its command does not keep the lock, and ends with the test's end of its input.
    holder.start(flock, {QStringLiteral("--exclusive"), QStringLiteral("--close"), sim.device(),
                         QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("echo held; read line")});
    // The word is printed only after flock has the lock, so waiting for it makes sure the device
    // is held before the window tries it.
    QVERIFY(holder.waitForReadyRead(kWaitMs));
    QCOMPARE(holder.readAll(), QByteArray("held\n"));

    MonitorWindow window;
    window.show();
    QVERIFY(window.addItem(variable(1)));
    // Made before start(), as the refusal may end the watch very soon.
    QSignalSpy ended(&window, &MonitorWindow::watchEnded);
    window.start();
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), kWaitMs);
    QVERIFY(!window.isWatching());
    QVERIFY(!window.isPortOpen());
    // The number 16 is EBUSY on Linux.
    QCOMPARE(window.message(),
             "Error 16: OpenPort: " + sim.device() +
                 " is busy: another program holds it\nOne program holds a port at a time: close "
                 "the port in the program that has it (zarvo-client's Close, say), then Start "
                 "again.");
    // A port that cannot be opened is no failed read: the history stays empty and the plot gets no
    // gap.
    QCOMPARE(window.history(0).size(), size_t(0));
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("start"))->isEnabled());

    // Once the other program lets go, the watch starts.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(kWaitMs));
    watch(window, 1);
    QVERIFY(window.history(0).size() >= 1);
    QCOMPARE(window.history(0).values(0)[0], -100);
    stopAndWait(window);
}

// A round that takes longer than the interval is counted as overrun, and its reads
// are not queued up to be made afterwards.
void MonitorTest::slowRoundsCountedNotQueued()
{
    // Nothing answers at the other end of this pair, so every read lasts the full timeout of 100
    // ms.
    PtyPair silent;
    QString why;
    QVERIFY2(openPtyPair(&silent, &why), qPrintable(why));
    writeLinkFile(silent.path, 100);
    MonitorWindow window;
    QVERIFY(window.addItem(variable(1)));
    // The interval has to be shorter than the timeout for a round to overrun. This is also why
    // watch() is not used here: it would set its own interval.
    window.setIntervalMs(MonitorWindow::kLeastIntervalMs);
    window.start();
    QTRY_VERIFY_WITH_TIMEOUT(window.rounds() >= 3, kWaitMs);
    stopAndWait(window);
    QVERIFY2(window.overruns() >= window.rounds(), qPrintable(QString::number(window.overruns())));
    // One item gives one reading a round. Reads queued up for the missed intervals would make the
    // history longer than the count of rounds.
    QCOMPARE(window.history(0).size(), size_t(window.rounds()));
    QCOMPARE(window.history(0).errorNumber(0), ETIMEDOUT);
}

// Stop cancels the reads of the round under way that have not begun.
void MonitorTest::stopEndsTheRoundUnderWay()
{
    PtyPair silent;
    QString why;
    QVERIFY2(openPtyPair(&silent, &why), qPrintable(why));
    writeLinkFile(silent.path, 300);
    MonitorWindow window;
    for (int n = 0; n < 3; ++n)
        QVERIFY(window.addItem(variable(n)));
    // Start and Stop follow each other with no event loop in between, so at most the first of the
    // three reads can have begun.
    window.start();
    window.stop();
    // The window stops counting as watching at once, but Start stays disabled until the read under
    // way is over and watchEnded has come.
    QVERIFY(!window.isWatching());
    QCOMPARE(window.message(), QStringLiteral("Stopping after the read under way ..."));
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("start"))->isEnabled());
    // The checks above have shown that the end is still to come, and no event loop has run since
    // stop(), so the spy is in time here.
    QSignalSpy ended(&window, &MonitorWindow::watchEnded);
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), kWaitMs);
    // The first read may have begun before Stop; none after it did.
    QVERIFY(window.history(0).size() <= 1);
    QCOMPARE(window.history(1).size(), size_t(0));
    QCOMPARE(window.history(2).size(), size_t(0));
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("start"))->isEnabled());
}

void MonitorTest::keptBetweenRuns()
{
    // No watch is started in this test, so the device is never opened and need not exist.
    writeLinkFile(QStringLiteral("/dev/ttyS7"));
    {
        // Each window lives in a block of its own, so it is destroyed, and its settings are
        // stored, before the next one reads them.
        MonitorWindow window;
        QVERIFY(window.addItem(variable(7)));
        QVERIFY(window.addItem({WatchItem::Kind::Point, 16, 15}));
        QVERIFY(window.addItem({WatchItem::Kind::Clock, 0, 0}));
        QVERIFY(window.addItem({WatchItem::Kind::Timer, 63, 0}));
        window.setPort(3);
        window.setIntervalMs(250);
    }
    {
        MonitorWindow window;
        QCOMPARE(window.itemCount(), 4);
        QCOMPARE(window.item(0).name(), QStringLiteral("variable 7"));
        QCOMPARE(window.item(1).name(), QStringLiteral("module 16 point 15"));
        QCOMPARE(window.item(2).name(), QStringLiteral("clock"));
        QCOMPARE(window.item(3).name(), QStringLiteral("timer 63"));
        QCOMPARE(window.port(), 3);
        QCOMPARE(window.intervalMs(), 250);
        QVERIFY(window.message().isEmpty());
        // The items behind the removed one move up: the clock goes from index 2 to 1, which the
        // third window must find.
        window.removeItem(1);
    }
    MonitorWindow window;
    QCOMPARE(window.itemCount(), 3);
    QCOMPARE(window.item(1).name(), QStringLiteral("clock"));
    // In the XDG configuration folder, under the monitor's own name.
    const QString file =
        QSettings(QStringLiteral("zarvo"), QStringLiteral("zarvo-monitor")).fileName();
    // Holds because main() sets the variable before any settings are read.
    QCOMPARE(file, qEnvironmentVariable("XDG_CONFIG_HOME") + "/zarvo/zarvo-monitor.conf");
}

void MonitorTest::badSettingsLeftOut()
{
    writeLinkFile(QStringLiteral("/dev/ttyS7"));
    {
        // In a block of its own, so the values are written out before the window looks for them.
        QSettings settings(QStringLiteral("zarvo"), QStringLiteral("zarvo-monitor"));
        settings.setValue(QStringLiteral("items"),
                          QStringList{"variable 1", "variable 999", "clock", "variable 1"});
    }
    MonitorWindow window;
    // Of the four entries the first variable 1 and the clock are kept. The number 999 is out of
    // range and the second variable 1 is a repeat.
    QCOMPARE(window.itemCount(), 2);
    const QString file =
        QSettings(QStringLiteral("zarvo"), QStringLiteral("zarvo-monitor")).fileName();
    QCOMPARE(window.message(), file + ": left out 'variable 999', 'variable 1', not items the "
                                      "monitor reads (or given twice).");
    // Nothing to watch is said before any port is opened.
    window.removeItem(0);
    // Index 0 again, because the clock has moved up into the place of the variable removed before
    // it.
    window.removeItem(0);
    window.start();
    QVERIFY(!window.isWatching());
    QCOMPARE(window.message(),
             QStringLiteral("Nothing to watch: add a variable, a timer, a point or the clock "
                            "first."));
}

int main(int argc, char *argv[])
{
    // The monitor's own settings in a folder of the test's, before anything reads them.
    QTemporaryDir config;
    if (!config.isValid())
        qFatal("cannot make a temporary folder");
    // Without this, the clear() in init() would wipe the monitor settings of whoever runs the
    // tests. It comes before the application object because Qt works out the settings folder once
    // and keeps it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    MonitorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_monitor.moc"
