/*
 * Builds the monitor's window and runs its watch. While mWatching is set, mTimer calls round(),
 * which hands a copy of the items to mThread; the job there opens the port if need be, reads the
 * items and returns a function that passes the results to roundFinished(). That stores them by
 * item id, and showReadings() then brings the table, the plot and the counts up to date. mItems
 * and the table rows run in the same order, so both must change together. mWatching says that
 * rounds are wanted, mPortOpen that the engine holds the port; after Stop the second outlives the
 * first until closePort()'s job is done.
 */
#include "monitorwindow.h"

#include "argumentranges.h"
#include "csvexport.h"
#include "linksettings.h"
#include "modbusengine.h"
#include "monitorplot.h"
#include "text.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace {

// The order is that of the header labels in createTable(), and addItem() fills the cells from
// kValueColumn through kErrorColumn, so a new column has to be added in all these places and in
// the table's column count.
enum Column { kItemColumn, kValueColumn, kChangedColumn, kFailuresColumn, kErrorColumn };

// Told apart on a plot with the default palette.
constexpr std::array<QRgb, 8> kColors = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e,
                                         0x9467bd, 0x8c564b, 0xe377c2, 0x17becf};

QSettings monitorSettings()
{
    // A QSettings can be neither copied nor moved; returned like this it is built directly in the
    // caller's variable.
    return QSettings(QStringLiteral("zarvo"), QStringLiteral("zarvo-monitor"));
}

// Gives local time without the date, so readings a day apart can show the same text.
QString timeOfDay(int64_t timeMs)
{
    return QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString errorLine(int number, const QString &text)
{
    // The text goes in last, so that a "%1" within it is not taken for a place to fill.
    return QObject::tr("Error %1: %2").arg(number).arg(text);
}

} // namespace

// The item in valueCount() is the parameter, not the member, so the history's size does not depend
// on the order in which the members are declared.
MonitorWindow::Watched::Watched(uint64_t id, const WatchItem &item, QColor color)
    : id(id), item(item), color(color), history(MonitorWindow::kHistoryReadings, item.valueCount())
{
}

MonitorWindow::MonitorWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(tr("Zarvo Monitor"));
    createTable();
    mPlot = new MonitorPlot;
    mMessage = new QLabel;
    mMessage->setObjectName(QStringLiteral("message"));
    mMessage->setAccessibleName(tr("Message"));
    mMessage->setWordWrap(true);
    mMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Read-only text whose size does not follow its text, so that a new count each
    // round does not lay the whole window out again, as a label's would.
    mCounts = new QLineEdit;
    mCounts->setObjectName(QStringLiteral("counts"));
    mCounts->setAccessibleName(tr("Rounds and failures"));
    mCounts->setReadOnly(true);
    mCounts->setFrame(false);
    mCounts->setFocusPolicy(Qt::NoFocus);
    // Opaque, so that the window beneath it is not painted again with it.
    QPalette flat = mCounts->palette();
    flat.setColor(QPalette::Base, flat.color(QPalette::Window));
    mCounts->setPalette(flat);
    mCounts->setAutoFillBackground(true);

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(mTable);
    splitter->addWidget(mPlot);
    // Index 1 is the plot, added second: it takes the height gained when the window grows.
    splitter->setStretchFactor(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(createWatchBar());
    layout->addLayout(createItemBar());
    layout->addWidget(splitter, 1);
    layout->addWidget(mCounts);
    layout->addWidget(mMessage);

    // Qt's default coarse timer may be off by 5 percent, 50 ms at an interval of 1000 ms.
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, &MonitorWindow::round);

    refreshPorts();
    loadSettings();
    updateControls();
    updateCounts();
    resize(900, 600);
}

// A round still running is cancelled after its current read, and waited for as long
// as the link may take (EngineThread).
MonitorWindow::~MonitorWindow() = default;

// The widgets are made without a parent; the window takes them over when the constructor adds the
// returned bar to its layout.
QLayout *MonitorWindow::createWatchBar()
{
    mPortBox = new QComboBox;
    mPortBox->setObjectName(QStringLiteral("port"));
    mPortBox->setAccessibleName(tr("Port"));
    mPortBox->setToolTip(tr("The link's port to watch, with the device its settings give"));
    // The port number is kept as the entry's data, which port() and setPort() go by, so
    // refreshPorts() is free to rewrite the text.
    for (int port = LinkSettings::kFirstPort; port <= LinkSettings::kLastPort; ++port)
        mPortBox->addItem(tr("Port %1").arg(port), port);
    auto *portLabel = new QLabel(tr("&Port:"));
    portLabel->setBuddy(mPortBox);

    mInterval = new QSpinBox;
    mInterval->setObjectName(QStringLiteral("interval"));
    mInterval->setAccessibleName(tr("Interval in milliseconds"));
    mInterval->setRange(kLeastIntervalMs, kLongestIntervalMs);
    mInterval->setSingleStep(100);
    mInterval->setSuffix(tr(" ms"));
    mInterval->setValue(1000);
    mInterval->setToolTip(tr("How often each item is read; a round that takes longer is "
                             "counted as overrun, not caught up"));
    auto *intervalLabel = new QLabel(tr("&Every:"));
    intervalLabel->setBuddy(mInterval);

    mStartButton = new QPushButton(tr("&Start"));
    mStartButton->setObjectName(QStringLiteral("start"));
    mStartButton->setToolTip(tr("Open the port and read the items at each interval"));
    mStopButton = new QPushButton(tr("S&top"));
    mStopButton->setObjectName(QStringLiteral("stop"));
    mStopButton->setToolTip(tr("Stop after the read under way and close the port"));
    mExportButton = new QPushButton(tr("E&xport CSV..."));
    mExportButton->setObjectName(QStringLiteral("export"));
    mExportButton->setToolTip(tr("Write every reading kept to a CSV file"));

    // Connected after the list is filled and the interval set, so that neither of these saves: a
    // save before loadSettings() could put an empty item list over the stored one.
    connect(mPortBox, &QComboBox::currentIndexChanged, this, [this] { saveSettings(); });
    connect(mInterval, &QSpinBox::valueChanged, this, [this](int ms) {
        // Changes the running timer at once; with no watch on, start() takes the interval from the
        // box.
        if (mWatching)
            mTimer.setInterval(ms);
        saveSettings();
    });
    connect(mStartButton, &QPushButton::clicked, this, &MonitorWindow::start);
    connect(mStopButton, &QPushButton::clicked, this, &MonitorWindow::stop);
    connect(mExportButton, &QPushButton::clicked, this, [this] {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString suggested = QDir(folder.isEmpty() ? QDir::homePath() : folder)
                                      .filePath(QStringLiteral("zarvo-monitor-%1.csv")
                                                    .arg(QDateTime::currentDateTime().toString(
                                                        QStringLiteral("yyyyMMdd-HHmmss"))));
        const QString file = QFileDialog::getSaveFileName(this, tr("Export to CSV"), suggested,
                                                          tr("CSV files (*.csv)"));
        // An empty name means the dialog was cancelled; the message shown before then stays.
        if (file.isEmpty())
            return;
        QString why;
        if (exportCsv(file, &why))
            showMessage(tr("Exported to %1.").arg(file));
        else
            showMessage(tr("Not exported: %1").arg(why));
    });

    auto *bar = new QHBoxLayout;
    bar->addWidget(portLabel);
    bar->addWidget(mPortBox, 1);
    bar->addWidget(intervalLabel);
    bar->addWidget(mInterval);
    bar->addWidget(mStartButton);
    bar->addWidget(mStopButton);
    bar->addWidget(mExportButton);
    return bar;
}

QLayout *MonitorWindow::createItemBar()
{
    mKind = new QComboBox;
    mKind->setObjectName(QStringLiteral("kind"));
    mKind->setAccessibleName(tr("Kind of item to add"));
    // The kind travels as an int in the entry's data; kindChosen() and addChosen() cast it back,
    // so the order of the entries is free to change.
    mKind->addItem(tr("Variable"), int(WatchItem::Kind::Variable));
    mKind->addItem(tr("Timer"), int(WatchItem::Kind::Timer));
    mKind->addItem(tr("Point"), int(WatchItem::Kind::Point));
    mKind->addItem(tr("Clock"), int(WatchItem::Kind::Clock));
    mNumberLabel = new QLabel;
    mNumber = new QSpinBox;
    mNumber->setObjectName(QStringLiteral("number"));
    mNumberLabel->setBuddy(mNumber);
    mPointLabel = new QLabel(tr("P&oint:"));
    mPoint = new QSpinBox;
    mPoint->setObjectName(QStringLiteral("point"));
    mPoint->setAccessibleName(tr("Point"));
    mPoint->setRange(ArgumentRanges::kPoint.low, ArgumentRanges::kPoint.high);
    mPointLabel->setBuddy(mPoint);
    mAddButton = new QPushButton(tr("&Add"));
    mAddButton->setObjectName(QStringLiteral("add"));
    mAddButton->setToolTip(tr("Watch this item"));
    mRemoveButton = new QPushButton(tr("&Remove"));
    mRemoveButton->setObjectName(QStringLiteral("remove"));
    mRemoveButton->setToolTip(tr("Stop watching the chosen items and drop their readings"));

    connect(mKind, &QComboBox::currentIndexChanged, this, &MonitorWindow::kindChosen);
    connect(mAddButton, &QPushButton::clicked, this, &MonitorWindow::addChosen);
    connect(mRemoveButton, &QPushButton::clicked, this, &MonitorWindow::removeChosen);
    // The first entry became the current one before the signal was connected, so the ranges,
    // labels and hidden fields for it are set by this call.
    kindChosen();

    auto *bar = new QHBoxLayout;
    bar->addWidget(mKind);
    bar->addWidget(mNumberLabel);
    bar->addWidget(mNumber);
    bar->addWidget(mPointLabel);
    bar->addWidget(mPoint);
    bar->addWidget(mAddButton);
    bar->addStretch(1);
    bar->addWidget(mRemoveButton);
    return bar;
}

void MonitorWindow::createTable()
{
    mTable = new QTableWidget(0, 5);
    mTable->setObjectName(QStringLiteral("items"));
    mTable->setAccessibleName(tr("Watched items"));
    mTable->setAccessibleDescription(
        tr("Each item's latest value, when it last changed, its failed reads and the last "
           "error; tick an item to plot it"));
    mTable->setHorizontalHeaderLabels(
        {tr("Item"), tr("Value"), tr("Changed"), tr("Failures"), tr("Last error")});
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Ticking an item still works, as a check box does not go through the edit triggers.
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->verticalHeader()->setVisible(false);
    // Widths for the longest text of each column, set once: fitting them to the contents
    // would measure every row again at each reading.
    QHeaderView *header = mTable->horizontalHeader();
    header->setStretchLastSection(true);
    const QFontMetrics metrics = mTable->fontMetrics();
    const int room = 3 * metrics.height(); // the tick, the colour and the margins
    header->resizeSection(kItemColumn,
                          metrics.horizontalAdvance(QStringLiteral("module 16 point 15")) + room);
    header->resizeSection(kValueColumn,
                          metrics.horizontalAdvance(QStringLiteral("2026-12-24T14:05 day 4")) + 16);
    header->resizeSection(kChangedColumn,
                          metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 16);
    header->resizeSection(kFailuresColumn, metrics.horizontalAdvance(tr("Failures")) + 16);
    mTable->setWordWrap(false);
    connect(mTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *cell) {
        // The signal comes for a change in any cell, the values written each round among them.
        // Just the item column holds a tick, and while mLoading is set addItem() is still building
        // the row.
        if (cell->column() == kItemColumn && !mLoading)
            updatePlotSeries();
    });
}

void MonitorWindow::kindChosen()
{
    const auto kind = WatchItem::Kind(mKind->currentData().toInt());
    const bool point = kind == WatchItem::Kind::Point;
    const bool clock = kind == WatchItem::Kind::Clock;
    // The clock keeps this range too, to no effect: its number field is hidden and addChosen()
    // does not read it.
    ArgumentRanges::Range range = ArgumentRanges::kVariable;
    if (kind == WatchItem::Kind::Timer)
        range = ArgumentRanges::kTimer;
    else if (point)
        range = ArgumentRanges::kSendPointModule;
    // A number outside the new range is moved to its nearer end, so choosing another kind can
    // change the number shown.
    mNumber->setRange(range.low, range.high);
    mNumberLabel->setText(point ? tr("&Module:") : tr("&Number:"));
    mNumber->setAccessibleName(point ? tr("Module") : tr("Number"));
    mNumberLabel->setVisible(!clock);
    mNumber->setVisible(!clock);
    mPointLabel->setVisible(point);
    mPoint->setVisible(point);
}

int MonitorWindow::port() const
{
    return mPortBox->currentData().toInt();
}

// A port that is not in the list leaves the choice as it was.
void MonitorWindow::setPort(int port)
{
    const int index = mPortBox->findData(port);
    if (index >= 0)
        mPortBox->setCurrentIndex(index);
}

int MonitorWindow::intervalMs() const
{
    return mInterval->value();
}

// The spin box brings a value outside its range to the nearer end, which also covers an interval
// read from the settings. A value that differs from the current one is saved through valueChanged.
void MonitorWindow::setIntervalMs(int ms)
{
    mInterval->setValue(ms);
}

QString MonitorWindow::message() const
{
    return mMessage->text();
}

void MonitorWindow::showMessage(const QString &text)
{
    mMessage->setText(text);
}

// The ports as the link's settings give them now; the link reads the file anew at
// each open, so this is only what the list shows.
void MonitorWindow::refreshPorts()
{
    LinkSettings settings;
    LinkSettingsError error;
    const bool readable = readLinkSettings(linkSettingsSource(), &settings, &error);
    // Just the texts change, so the chosen port stays and no save is set off.
    for (int i = 0; i < mPortBox->count(); ++i) {
        const int port = mPortBox->itemData(i).toInt();
        mPortBox->setItemText(
            i, readable ? tr("Port %1: %2")
                              .arg(port)
                              .arg(QString::fromStdString(Text::shown(settings.port(port).device)))
                        : tr("Port %1").arg(port));
    }
    if (!readable)
        showMessage(errorLine(error.number, QString::fromStdString(error.text)));
}

void MonitorWindow::loadSettings()
{
    // Keeps setPort(), setIntervalMs() and addItem() from saving halfway: a save at setPort(),
    // say, would store an empty item list over the one still to be read below.
    mLoading = true;
    const QSettings settings = monitorSettings();
    setPort(settings.value(QStringLiteral("port"), 1).toInt());
    setIntervalMs(settings.value(QStringLiteral("interval_ms"), 1000).toInt());
    QStringList refused;
    for (const QString &name : settings.value(QStringLiteral("items")).toStringList()) {
        // A name is refused when it does not parse, or when addItem() finds the item in the list
        // already.
        const std::optional<WatchItem> item = WatchItem::fromName(name);
        if (!item || !addItem(*item))
            refused << QStringLiteral("'%1'").arg(name);
    }
    mLoading = false;
    // Refused names stay in the settings until the next save, which writes the items of mItems
    // alone.
    if (!refused.isEmpty()) {
        showMessage(tr("%1: left out %2, not items the monitor reads (or given twice).")
                        .arg(settings.fileName(), refused.join(QStringLiteral(", "))));
    }
    updatePlotSeries();
}

void MonitorWindow::saveSettings() const
{
    if (mLoading)
        return;
    QSettings settings = monitorSettings();
    settings.setValue(QStringLiteral("port"), port());
    settings.setValue(QStringLiteral("interval_ms"), intervalMs());
    QStringList names;
    for (const auto &watched : mItems)
        names << watched->item.name();
    settings.setValue(QStringLiteral("items"), names);
}

// Returns false, with the reason in why if given, when an equal item is watched already; nothing
// has changed then.
bool MonitorWindow::addItem(const WatchItem &item, QString *why)
{
    const bool twice = std::any_of(mItems.begin(), mItems.end(),
                                   [&item](const auto &watched) { return watched->item == item; });
    if (twice) {
        if (why)
            *why = tr("%1 is watched already.").arg(item.name());
        return false;
    }
    // The colours go round: with mNextColor at 8, 8 % 8 = 0 gives the first one again. Removing an
    // item does not wind the counter back. fromRgb() ignores the alpha byte, which is 0 in the
    // table, so the colours are opaque.
    const QColor color = QColor::fromRgb(kColors[size_t(mNextColor++) % kColors.size()]);
    // Each item is held by pointer, so that its history stays at one address while mItems grows:
    // the plot keeps pointers to the histories. The id is not given again after a removal, so a
    // late reading cannot land on another item.
    mItems.push_back(std::make_unique<Watched>(mNextId++, item, color));
    // Silences the itemChanged handler while the row is half built. The old value is put back
    // below rather than false, as loadSettings() calls this with mLoading set and needs it to stay
    // so.
    const bool loading = std::exchange(mLoading, true);
    const int row = mTable->rowCount();
    mTable->insertRow(row);
    auto *name = new QTableWidgetItem(item.name());
    name->setData(Qt::DecorationRole, color);
    if (item.isNumeric()) {
        name->setFlags(name->flags() | Qt::ItemIsUserCheckable);
        name->setCheckState(Qt::Checked);
        name->setToolTip(tr("Ticked: on the plot"));
    }
    mTable->setItem(row, kItemColumn, name);
    // showRow() uses these cells without a null check, so they must exist before it is called.
    for (int column = kValueColumn; column <= kErrorColumn; ++column)
        mTable->setItem(row, column, new QTableWidgetItem);
    mTable->item(row, kFailuresColumn)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    mTable->item(row, kValueColumn)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    showRow(row);
    // Put back before the save: an item added by the user is then stored, while one added by
    // loadSettings() is not.
    mLoading = loading;
    saveSettings();
    updatePlotSeries();
    updateControls();
    return true;
}

void MonitorWindow::removeItem(int row)
{
    if (row < 0 || row >= itemCount())
        return;
    // This destroys the history that the plot may still point to, so updatePlotSeries() has to run
    // before control returns to the event loop and the plot can paint. A reading of this item
    // still under way is dropped in roundFinished(), which no longer finds its id.
    mItems.erase(mItems.begin() + row);
    mTable->removeRow(row);
    saveSettings();
    updatePlotSeries();
    updateControls();
}

void MonitorWindow::addChosen()
{
    // Fields that the kind does not use keep their defaults, so what the hidden boxes hold does
    // not get into the item.
    WatchItem item;
    item.kind = WatchItem::Kind(mKind->currentData().toInt());
    if (item.kind != WatchItem::Kind::Clock)
        item.number = mNumber->value();
    if (item.kind == WatchItem::Kind::Point)
        item.point = mPoint->value();
    QString why;
    if (addItem(item, &why))
        showMessage(mWatching ? tr("%1 is read from the next round on.").arg(item.name())
                              : QString());
    else
        showMessage(why);
}

void MonitorWindow::removeChosen()
{
    QList<int> rows;
    for (const QModelIndex &index : mTable->selectionModel()->selectedRows())
        rows << index.row();
    // Highest row first, so that the rows still to go keep their numbers: with 1 and 3 chosen,
    // removing 1 first would turn 3 into 2.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const int row : rows)
        removeItem(row);
}

void MonitorWindow::keyPressEvent(QKeyEvent *event)
{
    // The focus test keeps Delete from dropping the chosen items while the user is in another
    // field.
    if (event->key() == Qt::Key_Delete && mTable->hasFocus()) {
        removeChosen();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MonitorWindow::updatePlotSeries()
{
    std::vector<PlotSeries> series;
    for (size_t row = 0; row < mItems.size(); ++row) {
        const Watched &watched = *mItems[row];
        const QTableWidgetItem *name = mTable->item(int(row), kItemColumn);
        // The histories are passed by address, not copied, so this list must be made anew whenever
        // an item goes. Untick an item and its readings are still taken and kept.
        if (watched.item.isNumeric() && name && name->checkState() == Qt::Checked)
            series.push_back({&watched.history, watched.color});
    }
    mPlot->setSeries(std::move(series));
}

void MonitorWindow::updateControls()
{
    // All three are needed: after Stop, mWatching is false while the port is still to be closed,
    // so both Start and Stop are disabled until closePort()'s job has finished.
    const bool idle = !mWatching && !mPortOpen && !mThread.isBusy();
    mStartButton->setEnabled(idle);
    mStopButton->setEnabled(mWatching);
    mPortBox->setEnabled(idle);
}

void MonitorWindow::updateCounts()
{
    mCounts->setText(tr("Rounds: %1   Failed reads: %2   Overran: %3")
                         .arg(mRounds)
                         .arg(mFailedReads)
                         .arg(mOverruns));
}

void MonitorWindow::start()
{
    if (mWatching || mPortOpen || mThread.isBusy())
        return;
    if (mItems.empty()) {
        showMessage(tr("Nothing to watch: add a variable, a timer, a point or the clock first."));
        return;
    }
    refreshPorts();
    // Kept apart from the box, so that a later setPort() does not change the port that the rounds
    // and messages of this watch name.
    mWatchedPort = port();
    // Closing the window waits for a read under way as long as the link may take: the
    // quiet time after a failure, up to twice the timeout, and the timeout itself.
    LinkSettings settings;
    // The default timeout serves when the link's settings cannot be read.
    int timeoutMs = PortSettings().timeoutMs;
    if (readLinkSettings(linkSettingsSource(), &settings, nullptr))
        timeoutMs = settings.port(mWatchedPort).timeoutMs;
    // With a timeout of 1000 ms this gives 3 * 1000 + 100 = 3100 ms, the last 100 being spare.
    mThread.setGrace(std::chrono::milliseconds(3 * timeoutMs + 100));
    // record() passes this mark to the history with the item's first reading of the watch, then
    // clears it.
    for (const auto &watched : mItems)
        watched->startsWatch = true;
    mWatching = true;
    // These totals are for one watch. The items' own failure counts and histories carry on from
    // earlier watches, so the Failures column can add up to more than the failed reads shown
    // below.
    mRounds = 0;
    mOverruns = 0;
    mFailedReads = 0;
    showMessage(tr("Opening port %1 ...").arg(mWatchedPort));
    updateCounts();
    mTimer.start(intervalMs());
    // The timer first fires after a full interval, so the first round is started by hand;
    // mWatching must be set by now or it would return at once.
    round();
    updateControls();
}

void MonitorWindow::round()
{
    if (!mWatching)
        return;
    // Reads are never queued up behind a slow round: the round is counted as overrun.
    if (mThread.isBusy()) {
        // With an interval of 100 ms and a round of 250 ms, the ticks at 100 and 200 ms count as
        // two overruns and the one at 300 ms starts the next round.
        ++mOverruns;
        updateCounts();
        return;
    }
    // A copy, so that the job does not touch mItems, which the user may change during the round.
    std::vector<std::pair<uint64_t, WatchItem>> items;
    for (const auto &watched : mItems)
        items.emplace_back(watched->id, watched->item);
    mThread.run([this, port = mWatchedPort, items = std::move(items)](
                    ModbusEngine &engine, const std::atomic<bool> &cancelled) {
        RoundResult result;
        // An empty device means that no port is open, so the first round opens it and later ones
        // go straight to the reads.
        if (engine.device().empty() && engine.openPort(port) < 0) {
            // roundFinished() knows a failed open by a number other than 0, so the engine must
            // give one here.
            result.openErrorNumber = engine.errorNumber();
            result.openErrorText = QString::fromStdString(engine.errorText());
        } else {
            result.device = QString::fromStdString(Text::shown(engine.device()));
            for (const auto &[id, item] : items) {
                // Looked at between reads: a read under way is finished, and the result holds the
                // readings made up to then.
                if (cancelled)
                    break;
                result.readings.emplace_back(id, readItem(engine, item));
            }
        }
        return std::function<void()>([this, result] { roundFinished(result); });
    });
}

void MonitorWindow::roundFinished(const RoundResult &result)
{
    // A failed open ends the watch instead of being tried again at the next tick.
    if (result.openErrorNumber != 0) {
        mWatching = false;
        mTimer.stop();
        QString text = errorLine(result.openErrorNumber, result.openErrorText);
        if (result.openErrorNumber == EBUSY) {
            text += QLatin1Char('\n') +
                    tr("One program holds a port at a time: close the port in the program that "
                       "has it (zarvo-client's Close, say), then Start again.");
        } else {
            text += QLatin1Char('\n') + tr("The watch did not start.");
        }
        showMessage(text);
        updateControls();
        emit watchEnded();
        return;
    }
    // Noted even if Stop was pressed while the port was being opened, since closePort() below
    // closes it just when mPortOpen is set. The message is left out in that case, so that the one
    // about stopping stays.
    if (!mPortOpen) {
        mPortOpen = true;
        mDevice = result.device;
        if (mWatching) {
            showMessage(tr("Watching port %1 (%2). The monitor holds %2 until Stop: no other "
                           "program can open it meanwhile.")
                            .arg(mWatchedPort)
                            .arg(mDevice));
        }
    }
    // Looked up by id, not by row, as items may have been added or removed since the round began.
    for (const auto &[id, reading] : result.readings) {
        if (Watched *found = watched(id))
            record(*found, reading);
    }
    ++mRounds;
    showReadings();
    emit roundEnded();
    // stop() leaves the closing to this point when a round was under way; the readings it did make
    // are stored and counted first.
    if (!mWatching)
        closePort();
}

// Gives null for an item removed in the meantime; the pointer holds until removeItem() erases the
// item.
MonitorWindow::Watched *MonitorWindow::watched(uint64_t id)
{
    for (const auto &item : mItems) {
        if (item->id == id)
            return item.get();
    }
    return nullptr;
}

// Takes a row instead of an id; at() throws std::out_of_range for a row that does not exist. The
// table is not touched until showReadings().
void MonitorWindow::record(int row, const Reading &reading)
{
    record(*mItems.at(size_t(row)), reading);
}

void MonitorWindow::record(Watched &watched, const Reading &reading)
{
    // Failed reads go into the history as well, since the plot marks them as gaps.
    watched.history.append(reading, watched.startsWatch);
    watched.startsWatch = false;
    watched.shown = false;
    if (reading.ok()) {
        const int count = watched.item.valueCount();
        // Compares just the values this kind of item has, not the rest of the array. For readings
        // 5, 5, 7 the time is set at the first and the third; a failed read between two equal
        // values does not move it.
        if (!watched.hasValue || !std::equal(reading.values.begin(), reading.values.begin() + count,
                                             watched.value.begin()))
            watched.changedMs = reading.timeMs;
        watched.value = reading.values;
        watched.hasValue = true;
        watched.lastFailed = false;
        return;
    }
    // The last good value and its time of change are kept, to be compared with the next good
    // reading.
    ++watched.failures;
    ++mFailedReads;
    watched.lastFailed = true;
    watched.lastError = errorLine(reading.errorNumber, reading.errorText);
    watched.lastErrorMs = reading.timeMs;
}

void MonitorWindow::showReadings()
{
    for (int row = 0; row < itemCount(); ++row) {
        // Rows without a new reading are skipped, such as those a cancelled round did not reach.
        if (!mItems[size_t(row)]->shown)
            showRow(row);
    }
    mPlot->readingsAdded();
    updateCounts();
}

void MonitorWindow::showRow(int row)
{
    Watched &watched = *mItems[size_t(row)];
    watched.shown = true;
    QTableWidgetItem *value = mTable->item(row, kValueColumn);
    if (watched.lastFailed) {
        // The value is not known now; the last one read is not passed off as it.
        value->setText(tr("failed"));
        value->setForeground(QColor(Qt::red));
        value->setToolTip(watched.lastError);
    } else {
        value->setText(watched.hasValue ? valueText(watched.item, watched.value.data())
                                        : QString());
        // Takes back the red that an earlier failure may have left.
        value->setForeground(palette().color(QPalette::Text));
        value->setToolTip(QString());
    }
    // Times are written out only when they change: a local time costs a look at the
    // system's zone.
    if (watched.hasValue && watched.changedMs != watched.shownChangedMs) {
        watched.shownChangedMs = watched.changedMs;
        mTable->item(row, kChangedColumn)->setText(timeOfDay(watched.changedMs));
    }
    mTable->item(row, kFailuresColumn)->setText(QString::number(watched.failures));
    // The count tells of a new error better than the text would: the same error again still has a
    // new time to show. The cell keeps the last error after good reads follow.
    if (watched.failures != watched.shownFailures) {
        watched.shownFailures = watched.failures;
        const QString error = timeOfDay(watched.lastErrorMs) + QLatin1Char(' ') + watched.lastError;
        QTableWidgetItem *cell = mTable->item(row, kErrorColumn);
        cell->setText(error);
        cell->setToolTip(error);
    }
}

void MonitorWindow::stop()
{
    if (!mWatching)
        return;
    // Cleared before anything else, as roundFinished() goes by it to close the port after the
    // round under way.
    mWatching = false;
    mTimer.stop();
    if (mThread.isBusy()) {
        mThread.cancel();
        showMessage(tr("Stopping after the read under way ..."));
    } else {
        closePort();
    }
    updateControls();
}

void MonitorWindow::closePort()
{
    // With no port to give back, the watch ends here and watchEnded() is sent at once.
    if (!mPortOpen) {
        updateControls();
        emit watchEnded();
        return;
    }
    // Closed by a job, as the engine is handed to the jobs of mThread alone. mPortOpen stays set
    // until the function returned here runs, and start() refuses until then.
    mThread.run([this](ModbusEngine &engine, const std::atomic<bool> &) {
        engine.closePort();
        return std::function<void()>([this] {
            mPortOpen = false;
            showMessage(tr("Stopped; port %1 (%2) is closed, free for other programs.")
                            .arg(mWatchedPort)
                            .arg(mDevice));
            // Start is enabled again here provided that mThread no longer counts as busy when this
            // function runs.
            updateControls();
            // Sent last, so that whoever hears it finds the port marked as closed.
            emit watchEnded();
        });
    });
    updateControls();
}

// Takes in all the items, whether ticked for the plot or not. It can run during a watch: histories
// grow in record(), called from roundFinished() and not from within the job that reads.
bool MonitorWindow::exportCsv(const QString &fileName, QString *error) const
{
    std::vector<CsvSeries> series;
    for (const auto &watched : mItems)
        series.push_back({watched->item, &watched->history});
    return writeCsv(fileName, series, error);
}
