#ifndef ZARVO_PORTPAGE_H
#define ZARVO_PORTPAGE_H

#include "linescan.h"
#include "linkjob.h"
#include "linksettings.h"

#include <QWidget>

class PortForm;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

// What one Test found: the controller's clock, or the link's error.
struct TestOutcome
{
    int errorNumber = 0;
    QString errorText;
    int clock[6] = {}; // hour, minute, month, date, year, day of week
};

// One port's settings, with Test (one GetTime through the link) and Find (the line
// scan) on a worker thread.
class PortPage : public QWidget
{
    Q_OBJECT

public:
    explicit PortPage(int port, QWidget *parent = nullptr);
    ~PortPage() override;

    int port() const { return mPort; }
    // Shows the settings the file gives, which changes() is counted from.
    void setSettings(const PortSettings &settings);
    // Every key in the file's words, as the page shows them now.
    SettingOverrides values() const;
    // The keys whose value differs from what setSettings gave.
    SettingOverrides changes() const;
    // What Find tries: the device and the data and stop bits shown, every other key but
    // the line's, the unit and the timeout for each try, and the turnaround allowed; the
    // scan's defaults while a value is refused (check() says which).
    ScanOptions scanOptions() const;
    // Whether the link takes the values: false and its text, naming the port, when not.
    bool check(LinkSettingsError *error) const;
    bool isBusy() const;

    void test();
    void find();
    void cancel();

signals:
    void jobFinished();
    // A setting was changed, by the user or by what Find found.
    void edited();

private:
    QLayout *createJobBar();
    void setBusy(bool busy, bool finding = false);
    void showResult(const QString &text);
    void testDone(const TestOutcome &outcome);
    void showProgress(size_t index, size_t total, const QString &trying, long long leftMs);
    void findDone(const ScanResult &result);

    const int mPort;
    PortForm *mForm = nullptr;

    QPushButton *mTestButton = nullptr;
    QPushButton *mFindButton = nullptr;
    QPushButton *mCancelButton = nullptr;
    QSpinBox *mTurnaround = nullptr;
    QProgressBar *mProgress = nullptr;
    QLabel *mResult = nullptr;

    ScanOptions mScanning;
    bool mFinding = false;
    LinkJob mJob{this};
};

#endif
