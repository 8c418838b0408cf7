#include "portform.h"

#include "devicebox.h"
#include "portkeys.h"
#include "serialline.h"
#include "text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>

namespace {

// The largest rts_delay_us the link takes, which the engine does not export yet.
constexpr int kMaxRtsDelayUs = 1000000;

using Words = std::initializer_list<std::pair<QString, QString>>;

// A list of the file's words, each shown by its text.
QComboBox *wordBox(const QString &name, Words words)
{
    auto *box = new QComboBox;
    box->setObjectName(name);
    for (const auto &[text, value] : words)
        box->addItem(text, value);
    return box;
}

QSpinBox *spinBox(const QString &name, int low, int high)
{
    auto *box = new QSpinBox;
    box->setObjectName(name);
    box->setRange(low, high);
    return box;
}

std::string word(const QComboBox *box)
{
    return box->currentData().toString().toStdString();
}

void selectWord(QComboBox *box, const QString &value)
{
    box->setCurrentIndex(std::max(0, box->findData(value)));
}

QString loadedWord(const SettingOverrides &words, const char *key)
{
    const auto found = std::find_if(words.begin(), words.end(),
                                    [key](const auto &pair) { return pair.first == key; });
    return QString::fromStdString(found->second);
}

} // namespace

PortForm::PortForm(int port, QWidget *parent) : QWidget(parent), mPort(port)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(QMargins());
    layout->addWidget(createLineGroup());
    layout->addWidget(createLinkGroup());
    layout->addWidget(createAdapterGroup());

    connect(mDevice, &QComboBox::editTextChanged, this, &PortForm::lineChanged);
    connect(mBaud, &QComboBox::currentIndexChanged, this, &PortForm::lineChanged);
    connect(mParity, &QComboBox::currentIndexChanged, this, &PortForm::lineChanged);
    connect(mDataBits, &QSpinBox::valueChanged, this, &PortForm::lineChanged);
    connect(mStopBits, &QSpinBox::valueChanged, this, &PortForm::lineChanged);

    setSettings(LinkSettings().port(port));
}

QGroupBox *PortForm::createLineGroup()
{
    mDevice = new DeviceBox;
    mDevice->setObjectName(QStringLiteral("device"));
    mDeviceTarget = new QLabel;
    mBaud = new QComboBox;
    mBaud->setObjectName(QStringLiteral("baud"));
    for (const int rate : SerialLine::kBaudRates)
        mBaud->addItem(QString::number(rate), QString::number(rate));
    mParity = wordBox(QStringLiteral("parity"), {{tr("Even (E)"), QStringLiteral("E")},
                                                 {tr("None (N)"), QStringLiteral("N")},
                                                 {tr("Odd (O)"), QStringLiteral("O")}});
    mDataBits =
        spinBox(QStringLiteral("dataBits"), SerialLine::kMinDataBits, SerialLine::kMaxDataBits);
    mStopBits =
        spinBox(QStringLiteral("stopBits"), SerialLine::kMinStopBits, SerialLine::kMaxStopBits);

    auto *form = new QFormLayout;
    form->addRow(tr("&Device:"), mDevice);
    form->addRow(QString(), mDeviceTarget);
    form->addRow(tr("&Baud rate:"), mBaud);
    form->addRow(tr("&Parity:"), mParity);
    form->addRow(tr("D&ata bits:"), mDataBits);
    form->addRow(tr("&Stop bits:"), mStopBits);
    auto *group = new QGroupBox(tr("Serial line"));
    group->setLayout(form);
    return group;
}

QGroupBox *PortForm::createLinkGroup()
{
    mUnit = spinBox(QStringLiteral("unit"), SerialLine::kMinUnit, SerialLine::kMaxUnit);
    mTimeout = spinBox(QStringLiteral("timeout"), 1, LinkSettings::kMaxTimeoutMs);
    mTimeout->setSuffix(tr(" ms"));
    mTimeoutHint = new QLabel;
    mTimeoutHint->setObjectName(QStringLiteral("timeoutHint"));
    mWordOrder =
        wordBox(QStringLiteral("wordOrder"), {{tr("High word first"), QStringLiteral("high_first")},
                                              {tr("Low word first"), QStringLiteral("low_first")}});
    mTrace = new QComboBox;
    mTrace->setObjectName(QStringLiteral("trace"));
    mTrace->setEditable(true);
    mTrace->setInsertPolicy(QComboBox::NoInsert);
    mTrace->addItems({QStringLiteral("false"), QStringLiteral("true")});
    mTrace->setToolTip(tr("true writes a line per call to standard error; an absolute file "
                          "path appends the lines to that file"));

    auto *form = new QFormLayout;
    form->addRow(tr("&Unit:"), mUnit);
    form->addRow(tr("T&imeout:"), mTimeout);
    form->addRow(QString(), mTimeoutHint);
    form->addRow(tr("&Word order:"), mWordOrder);
    form->addRow(tr("T&race:"), mTrace);
    auto *group = new QGroupBox(tr("Controller"));
    group->setLayout(form);
    return group;
}

QGroupBox *PortForm::createAdapterGroup()
{
    mSerialMode = wordBox(QStringLiteral("serialMode"), {{tr("RS-232"), QStringLiteral("rs232")},
                                                         {tr("RS-485"), QStringLiteral("rs485")}});
    mRts =
        wordBox(QStringLiteral("rts"), {{tr("Not switched (none)"), QStringLiteral("none")},
                                        {tr("Up while sending (up)"), QStringLiteral("up")},
                                        {tr("Down while sending (down)"), QStringLiteral("down")}});
    mRtsDelay = spinBox(QStringLiteral("rtsDelay"), -1, kMaxRtsDelayUs);
    mRtsDelay->setSpecialValueText(tr("auto"));
    mRtsDelay->setSuffix(tr(" \u00b5s"));
    mLocalEcho = new QCheckBox(tr("Local &echo (the adapter hands back what it sends)"));
    mLocalEcho->setObjectName(QStringLiteral("chkLocalEcho"));
    mLocalEcho->setToolTip(tr("For a half-duplex RS-485 adapter that hands back every byte it "
                              "sends: the link reads each request back before the reply"));

    auto *form = new QFormLayout;
    form->addRow(tr("Serial &mode:"), mSerialMode);
    form->addRow(tr("R&TS:"), mRts);
    form->addRow(tr("RTS de&lay:"), mRtsDelay);
    form->addRow(QString(), mLocalEcho);
    auto *group = new QGroupBox(tr("RS-485 adapter"));
    group->setLayout(form);
    return group;
}

void PortForm::setSettings(const PortSettings &settings)
{
    mLoaded = settingWords(settings);
    mDevice->setEditText(QString::fromStdString(settings.device));
    selectWord(mBaud, QString::number(settings.baud));
    selectWord(mParity, QString(QLatin1Char(settings.parity)));
    mDataBits->setValue(settings.dataBits);
    mStopBits->setValue(settings.stopBits);
    mUnit->setValue(settings.unit);
    lineChanged();
    mTimeout->setValue(settings.timeoutMs);
    selectWord(mWordOrder, loadedWord(mLoaded, "word_order"));
    mTrace->setEditText(loadedWord(mLoaded, "trace"));
    selectWord(mSerialMode, loadedWord(mLoaded, "serial_mode"));
    selectWord(mRts, loadedWord(mLoaded, "rts"));
    mRtsDelay->setValue(settings.rtsDelayUs < 0 ? -1 : settings.rtsDelayUs);
    mLocalEcho->setChecked(settings.localEcho);
}

SettingOverrides PortForm::values() const
{
    return {
        {"device", mDevice->currentText().trimmed().toStdString()},
        {"baud", word(mBaud)},
        {"parity", word(mParity)},
        {"data_bits", std::to_string(mDataBits->value())},
        {"stop_bits", std::to_string(mStopBits->value())},
        {"unit", std::to_string(mUnit->value())},
        {"timeout_ms", std::to_string(mTimeout->value())},
        {"word_order", word(mWordOrder)},
        {"trace", mTrace->currentText().trimmed().toStdString()},
        {"serial_mode", word(mSerialMode)},
        {"rts", word(mRts)},
        {"rts_delay_us",
         mRtsDelay->value() < 0 ? std::string("auto") : std::to_string(mRtsDelay->value())},
        {"local_echo", mLocalEcho->isChecked() ? "true" : "false"},
    };
}

SettingOverrides PortForm::changes() const
{
    SettingOverrides changed;
    const SettingOverrides now = values();
    for (size_t i = 0; i < now.size(); ++i) {
        if (now[i] != mLoaded[i])
            changed.push_back(now[i]);
    }
    return changed;
}

bool PortForm::check(LinkSettingsError *error) const
{
    PortSettings judged;
    for (const auto &[key, value] : values()) {
        const std::string wrong = applyPortValue(&judged, key, value, true);
        if (wrong.empty())
            continue;
        // Named as the file names a port's value.
        if (error) {
            error->number = EINVAL;
            error->text = "[port" + std::to_string(mPort) + "] " + Text::shown(key) + " = " +
                          Text::shown(value) + wrong;
        }
        return false;
    }
    return true;
}

void PortForm::setFound(const ScanCombination &combination)
{
    if (combination.baud != 0) {
        selectWord(mBaud, QString::number(combination.baud));
        selectWord(mParity, QString(QLatin1Char(combination.parity)));
        mDataBits->setValue(combination.dataBits);
        mStopBits->setValue(combination.stopBits);
    }
    mUnit->setValue(combination.unit);
}

// The least timeout follows the line, so no shorter one can be chosen.
void PortForm::lineChanged()
{
    PortSettings line;
    line.device = mDevice->currentText().trimmed().toStdString();
    line.baud = mBaud->currentData().toInt();
    line.parity = word(mParity).front();
    line.dataBits = mDataBits->value();
    line.stopBits = mStopBits->value();
    const int least = leastTimeoutMs(line);
    mTimeout->setMinimum(std::max(1, least));
    mTimeoutHint->setText(least > 0 ? tr("at least %1 ms at this line").arg(least) : QString());
    const QFileInfo device(mDevice->currentText().trimmed());
    mDeviceTarget->setText(device.isSymLink() ? tr("\u2192 %1").arg(device.canonicalFilePath())
                                              : QString());
    mDeviceTarget->setVisible(!mDeviceTarget->text().isEmpty());
}
