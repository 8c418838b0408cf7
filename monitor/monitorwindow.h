#ifndef ZARVO_MONITORWINDOW_H
#define ZARVO_MONITORWINDOW_H

#include "enginethread.h"
#include "history.h"
#include "watchitem.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class MonitorPlot;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;

// Watches a controller over time: the items chosen are read one after another each
// round, at the interval set, through the link on a thread of its own that keeps the
// port open from Start to Stop. Each item's value, when it last changed and its
// failures are in the table; the numeric ones are plotted over time. The items, the
// port and the interval are kept in the monitor's own settings.
class MonitorWindow : public QWidget
{
    Q_OBJECT

public:
    // The readings kept per item; older ones are dropped.
    static constexpr size_t kHistoryReadings = 100000;
    static constexpr int kLeastIntervalMs = 10;
    static constexpr int kLongestIntervalMs = 3600000;

    explicit MonitorWindow(QWidget *parent = nullptr);
    ~MonitorWindow() override;

    // false and why, when the item is not one to add (watched already).
    bool addItem(const WatchItem &item, QString *why = nullptr);
    void removeItem(int row);
    int itemCount() const { return int(mItems.size()); }
    const WatchItem &item(int row) const { return mItems.at(size_t(row))->item; }
    const History &history(int row) const { return mItems.at(size_t(row))->history; }
    MonitorPlot *plot() const { return mPlot; }

    int port() const;
    void setPort(int port);
    int intervalMs() const;
    void setIntervalMs(int ms);

    // Reads every item now and then at each interval until stop().
    void start();
    // Ends the watch after the read under way, and closes the port.
    void stop();
    // From start() until stop() or a port that did not open.
    bool isWatching() const { return mWatching; }
    // Whether the monitor holds the port now.
    bool isPortOpen() const { return mPortOpen; }
    int rounds() const { return mRounds; }
    int overruns() const { return mOverruns; }
    QString message() const;

    // Every reading kept, oldest first: time, item, value, and the error of a failed read.
    bool exportCsv(const QString &fileName, QString *error) const;

    // A reading of the item in the given row, as a round hands it over; then
    // showReadings() shows what has changed.
    void record(int row, const Reading &reading);
    void showReadings();

signals:
    void roundEnded();
    // The port is closed again: after Stop, or when it did not open.
    void watchEnded();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Watched
    {
        Watched(uint64_t id, const WatchItem &item, QColor color);

        const uint64_t id;
        const WatchItem item;
        const QColor color;
        History history;
        bool startsWatch = true;
        bool shown = true; // changed since the row was last drawn
        bool hasValue = false;
        bool lastFailed = false;
        std::array<int32_t, WatchItem::kClockValues> value = {};
        int64_t changedMs = 0;
        int64_t shownChangedMs = -1;
        int failures = 0;
        int shownFailures = 0;
        QString lastError;
        int64_t lastErrorMs = 0;
    };

    struct RoundResult
    {
        int openErrorNumber = 0;
        QString openErrorText;
        QString device;
        std::vector<std::pair<uint64_t, Reading>> readings;
    };

    QLayout *createWatchBar();
    QLayout *createItemBar();
    void createTable();
    void loadSettings();
    void saveSettings() const;
    void refreshPorts();
    void kindChosen();
    void addChosen();
    void removeChosen();
    void round();
    void roundFinished(const RoundResult &result);
    void closePort();
    void record(Watched &watched, const Reading &reading);
    void showRow(int row);
    void updatePlotSeries();
    void updateControls();
    void updateCounts();
    void showMessage(const QString &text);
    Watched *watched(uint64_t id);

    QComboBox *mPortBox = nullptr;
    QSpinBox *mInterval = nullptr;
    QPushButton *mStartButton = nullptr;
    QPushButton *mStopButton = nullptr;
    QPushButton *mExportButton = nullptr;
    QComboBox *mKind = nullptr;
    QLabel *mNumberLabel = nullptr;
    QSpinBox *mNumber = nullptr;
    QLabel *mPointLabel = nullptr;
    QSpinBox *mPoint = nullptr;
    QPushButton *mAddButton = nullptr;
    QPushButton *mRemoveButton = nullptr;
    QTableWidget *mTable = nullptr;
    MonitorPlot *mPlot = nullptr;
    QLabel *mMessage = nullptr;
    QLineEdit *mCounts = nullptr;

    std::vector<std::unique_ptr<Watched>> mItems;
    uint64_t mNextId = 1;
    int mNextColor = 0;
    bool mLoading = false;

    QTimer mTimer;
    bool mWatching = false;
    bool mPortOpen = false;
    int mWatchedPort = 0;
    QString mDevice;
    int mRounds = 0;
    int mOverruns = 0;
    int mFailedReads = 0;

    // Last, so that it goes first: a round still running hands its result to no one.
    EngineThread mThread{this};
};

#endif
