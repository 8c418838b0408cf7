#ifndef ZARVO_PORTFORM_H
#define ZARVO_PORTFORM_H

#include "linescan.h"
#include "linksettings.h"

#include <QWidget>

class DeviceBox;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QSpinBox;

// One port's settings as a form whose fields hold only values the link takes, and
// what was changed in it since the file's values were shown.
class PortForm : public QWidget
{
    Q_OBJECT

public:
    explicit PortForm(int port, QWidget *parent = nullptr);

    int port() const { return mPort; }
    // Shows the settings the file gives, which changes() is counted from.
    void setSettings(const PortSettings &settings);
    // Every key in the file's words, as the form shows them now.
    SettingOverrides values() const;
    // The keys whose value differs from what setSettings gave.
    SettingOverrides changes() const;
    // Whether the link takes the values: false and its text, naming the port, when not.
    bool check(LinkSettingsError *error) const;
    // Fills in the line and the unit that answered a scan, and the timeout the scan's
    // block gives what answered where the one shown is shorter.
    void setFound(const ScanAnswer &answer);

    // What OpenPort says of a timeout the file gives that is too short for its line,
    // which is shown as it is until the timeout or the line is changed; empty otherwise.
    QString openRefusal() const;

    int timeoutMs() const;

signals:
    // A field was changed, by the user or by a scan's result.
    void edited();

private:
    QGroupBox *createLineGroup();
    QGroupBox *createLinkGroup();
    QGroupBox *createAdapterGroup();
    void lineChanged();
    void timeoutChanged(int value);
    void updateTimeoutFloor();
    std::string shownWord(const QString &text, const char *key) const;

    const int mPort;
    SettingOverrides mLoaded;
    bool mLoading = false;
    int mKeptTimeout = 0; // the file's timeout, too short for the line, while untouched
    QString mRefusal;

    DeviceBox *mDevice = nullptr;
    QLabel *mDeviceTarget = nullptr;
    QComboBox *mBaud = nullptr;
    QComboBox *mParity = nullptr;
    QSpinBox *mDataBits = nullptr;
    QSpinBox *mStopBits = nullptr;

    QSpinBox *mUnit = nullptr;
    QSpinBox *mTimeout = nullptr;
    QLabel *mTimeoutHint = nullptr;
    QComboBox *mWordOrder = nullptr;
    QComboBox *mTrace = nullptr;

    QComboBox *mSerialMode = nullptr;
    QComboBox *mRts = nullptr;
    QSpinBox *mRtsDelay = nullptr;
    QCheckBox *mLocalEcho = nullptr;
};

#endif
