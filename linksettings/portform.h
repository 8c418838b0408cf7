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
    // Fills in the line and the unit that answered a scan.
    void setFound(const ScanCombination &combination);

private:
    QGroupBox *createLineGroup();
    QGroupBox *createLinkGroup();
    QGroupBox *createAdapterGroup();
    void lineChanged();

    const int mPort;
    SettingOverrides mLoaded;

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
