#include "portpage.h"

#include "devicelist.h"
#include "modbusengine.h"
#include "serialline.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QSpinBox>
#include <QtConcurrent>

#include <algorithm>

namespace {

// The largest rts_delay_us the link takes.
constexpr int kMaxRtsDelayUs = 1000000;

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

QString errorLine(int number, const std::string &text)
{
    return QObject::tr("Error %1: %2").arg(number).arg(fromStd(text));
}

QString clockText(const int *clock)
{
    return QObject::tr("%1:%2 on %3-%4-%5, day %6 of the week")
        .arg(clock[0])
        .arg(clock[1], 2, 10, QLatin1Char('0'))
        .arg(clock[4])
        .arg(clock[2], 2, 10, QLatin1Char('0'))
        .arg(clock[3], 2, 10, QLatin1Char('0'))
        .arg(clock[5]);
}

QString lineText(const ScanCombination &c)
{
    if (c.baud == 0)
        return QObject::tr("unit %1").arg(c.unit);
    return QObject::tr("unit %1 at %2 baud %3%4%5")
        .arg(c.unit)
        .arg(c.baud)
        .arg(c.dataBits)
        .arg(QLatin1Char(c.parity))
        .arg(c.stopBits);
}

std::string word(const QComboBox *box)
{
    return box->currentData().toString().toStdString();
}

void selectWord(QComboBox *box, const QString &value)
{
    box->setCurrentIndex(std::max(0, box->findData(value)));
}

void addWords(QComboBox *box, std::initializer_list<std::pair<QString, QString>> items)
{
    for (const auto &[text, value] : items)
        box->addItem(text, value);
}

TestOutcome runTest(int port, const SettingOverrides &values)
{
    ModbusEngine engine;
    engine.setOverrides(values);
    TestOutcome outcome;
    int32_t c[6] = {};
    if (engine.openPort(port) < 0 || engine.getTime(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]) < 0) {
        outcome.errorNumber = engine.errorNumber();
        outcome.errorText = fromStd(engine.errorText());
        return outcome;
    }
    std::copy(std::begin(c), std::end(c), outcome.clock);
    return outcome;
}

void runScan(QPromise<ScanResult> &promise, const ScanOptions &options)
{
    ModbusEngine engine;
    const ScanResult result =
        scanLine(engine, options, [&promise](size_t index, size_t total, const ScanCombination &c) {
            if (promise.isCanceled())
                return false;
            if (index == 0)
                promise.setProgressRange(0, int(total));
            promise.setProgressValueAndText(int(index), lineText(c));
            return true;
        });
    promise.addResult(result);
}

} // namespace

DeviceBox::DeviceBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(28);
    lineEdit()->setPlaceholderText(tr("/dev/ttyUSB0 or tcp://host[:port]"));
    // The list shows where each stable name leads; choosing one puts the name itself in.
    // Typing completes nothing, which would put in the arrow and the target too.
    setCompleter(nullptr);
    connect(this, &QComboBox::activated, this,
            [this](int index) { setEditText(itemData(index).toString()); });
    refresh();
}

void DeviceBox::refresh()
{
    const QString typed = currentText();
    clear();
    for (const SerialDevice &device : serialDevices()) {
        const QString text = device.target.isEmpty()
                                 ? device.path
                                 : tr("%1 \u2192 %2").arg(device.path, device.target);
        addItem(text, device.path);
    }
    setEditText(typed);
}

void DeviceBox::showPopup()
{
    refresh();
    QComboBox::showPopup();
}

PortPage::PortPage(int port, QWidget *parent) : QWidget(parent), mPort(port)
{
    mDevice = new DeviceBox(this);
    mDevice->setObjectName(QStringLiteral("device"));
    mDeviceTarget = new QLabel(this);
    mBaud = new QComboBox(this);
    mBaud->setObjectName(QStringLiteral("baud"));
    for (const int rate : SerialLine::kBaudRates)
        mBaud->addItem(QString::number(rate), QString::number(rate));
    mParity = new QComboBox(this);
    mParity->setObjectName(QStringLiteral("parity"));
    addWords(mParity, {{tr("Even (E)"), QStringLiteral("E")},
                       {tr("None (N)"), QStringLiteral("N")},
                       {tr("Odd (O)"), QStringLiteral("O")}});
    mDataBits = new QSpinBox(this);
    mDataBits->setObjectName(QStringLiteral("dataBits"));
    mDataBits->setRange(SerialLine::kMinDataBits, SerialLine::kMaxDataBits);
    mStopBits = new QSpinBox(this);
    mStopBits->setObjectName(QStringLiteral("stopBits"));
    mStopBits->setRange(SerialLine::kMinStopBits, SerialLine::kMaxStopBits);
    mUnit = new QSpinBox(this);
    mUnit->setObjectName(QStringLiteral("unit"));
    mUnit->setRange(SerialLine::kMinUnit, SerialLine::kMaxUnit);
    mTimeout = new QSpinBox(this);
    mTimeout->setObjectName(QStringLiteral("timeout"));
    mTimeout->setRange(1, LinkSettings::kMaxTimeoutMs);
    mTimeout->setSuffix(tr(" ms"));
    mTimeoutHint = new QLabel(this);
    mWordOrder = new QComboBox(this);
    mWordOrder->setObjectName(QStringLiteral("wordOrder"));
    addWords(mWordOrder, {{tr("High word first"), QStringLiteral("high_first")},
                          {tr("Low word first"), QStringLiteral("low_first")}});
    mTrace = new QComboBox(this);
    mTrace->setObjectName(QStringLiteral("trace"));
    mTrace->setEditable(true);
    mTrace->setInsertPolicy(QComboBox::NoInsert);
    mTrace->addItems({QStringLiteral("false"), QStringLiteral("true")});
    mTrace->setToolTip(tr("true writes a line per call to standard error; an absolute file "
                          "path appends the lines to that file"));
    mSerialMode = new QComboBox(this);
    mSerialMode->setObjectName(QStringLiteral("serialMode"));
    addWords(mSerialMode,
             {{tr("RS-232"), QStringLiteral("rs232")}, {tr("RS-485"), QStringLiteral("rs485")}});
    mRts = new QComboBox(this);
    mRts->setObjectName(QStringLiteral("rts"));
    addWords(mRts, {{tr("Not switched (none)"), QStringLiteral("none")},
                    {tr("Up while sending (up)"), QStringLiteral("up")},
                    {tr("Down while sending (down)"), QStringLiteral("down")}});
    mRtsDelay = new QSpinBox(this);
    mRtsDelay->setObjectName(QStringLiteral("rtsDelay"));
    mRtsDelay->setRange(-1, kMaxRtsDelayUs);
    mRtsDelay->setSpecialValueText(tr("auto"));
    mRtsDelay->setSuffix(tr(" \u00b5s"));
    mLocalEcho = new QCheckBox(tr("Local &echo (the adapter hands back what it sends)"), this);
    mLocalEcho->setObjectName(QStringLiteral("chkLocalEcho"));
    mLocalEcho->setToolTip(tr("For a half-duplex RS-485 adapter that hands back every byte it "
                              "sends: the link reads each request back before the reply"));

    mTestButton = new QPushButton(tr("&Test"), this);
    mTestButton->setObjectName(QStringLiteral("test"));
    mTestButton->setToolTip(tr("Read the controller's clock once with these settings"));
    mFindButton = new QPushButton(tr("&Find"), this);
    mFindButton->setObjectName(QStringLiteral("find"));
    mFindButton->setToolTip(tr("Try each baud rate, parity and unit on this device"));
    mCancelButton = new QPushButton(tr("&Cancel"), this);
    mCancelButton->setObjectName(QStringLiteral("cancel"));
    mCancelButton->setEnabled(false);
    mProgress = new QProgressBar(this);
    mProgress->setObjectName(QStringLiteral("progress"));
    mProgress->setFormat(tr("%v of %m"));
    mProgress->setVisible(false);
    mResult = new QLabel(this);
    mResult->setObjectName(QStringLiteral("result"));
    mResult->setWordWrap(true);
    mResult->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *form = new QFormLayout;
    form->addRow(tr("&Device:"), mDevice);
    form->addRow(QString(), mDeviceTarget);
    form->addRow(tr("&Baud rate:"), mBaud);
    form->addRow(tr("&Parity:"), mParity);
    form->addRow(tr("D&ata bits:"), mDataBits);
    form->addRow(tr("&Stop bits:"), mStopBits);
    form->addRow(tr("&Unit:"), mUnit);
    form->addRow(tr("T&imeout:"), mTimeout);
    form->addRow(QString(), mTimeoutHint);
    form->addRow(tr("&Word order:"), mWordOrder);
    form->addRow(tr("T&race:"), mTrace);
    form->addRow(tr("Serial &mode:"), mSerialMode);
    form->addRow(tr("R&TS:"), mRts);
    form->addRow(tr("RTS de&lay:"), mRtsDelay);
    form->addRow(QString(), mLocalEcho);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(mTestButton);
    buttons->addWidget(mFindButton);
    buttons->addWidget(mProgress, 1);
    buttons->addWidget(mCancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(mResult);
    layout->addStretch();

    connect(mDevice, &QComboBox::editTextChanged, this, &PortPage::lineChanged);
    connect(mBaud, &QComboBox::currentIndexChanged, this, &PortPage::lineChanged);
    connect(mParity, &QComboBox::currentIndexChanged, this, &PortPage::lineChanged);
    connect(mDataBits, &QSpinBox::valueChanged, this, &PortPage::lineChanged);
    connect(mStopBits, &QSpinBox::valueChanged, this, &PortPage::lineChanged);
    connect(mTestButton, &QPushButton::clicked, this, &PortPage::test);
    connect(mFindButton, &QPushButton::clicked, this, &PortPage::find);
    connect(mCancelButton, &QPushButton::clicked, this, &PortPage::cancel);
    connect(&mTestWatcher, &QFutureWatcher<TestOutcome>::finished, this, &PortPage::testDone);
    connect(&mFindWatcher, &QFutureWatcher<ScanResult>::finished, this, &PortPage::findDone);
    connect(&mFindWatcher, &QFutureWatcher<ScanResult>::progressRangeChanged, mProgress,
            &QProgressBar::setRange);
    connect(&mFindWatcher, &QFutureWatcher<ScanResult>::progressValueChanged, mProgress,
            &QProgressBar::setValue);
    connect(&mFindWatcher, &QFutureWatcher<ScanResult>::progressTextChanged, this,
            [this](const QString &text) { showResult(tr("Trying %1 ...").arg(text)); });

    setSettings(LinkSettings().port(port));
}

// A job still running holds no pointer into the page, but its thread must end before
// the program does; a scan stops at its next try.
PortPage::~PortPage()
{
    mFindWatcher.cancel();
    mFindWatcher.waitForFinished();
    mTestWatcher.waitForFinished();
}

void PortPage::setSettings(const PortSettings &settings)
{
    mLoaded = settingWords(settings);
    mDevice->setEditText(fromStd(settings.device));
    selectWord(mBaud, QString::number(settings.baud));
    selectWord(mParity, QString(QLatin1Char(settings.parity)));
    mDataBits->setValue(settings.dataBits);
    mStopBits->setValue(settings.stopBits);
    mUnit->setValue(settings.unit);
    lineChanged();
    mTimeout->setValue(settings.timeoutMs);
    const SettingOverrides &words = mLoaded;
    const auto loaded = [&words](const char *key) {
        const auto found = std::find_if(words.begin(), words.end(),
                                        [key](const auto &pair) { return pair.first == key; });
        return fromStd(found->second);
    };
    selectWord(mWordOrder, loaded("word_order"));
    mTrace->setEditText(loaded("trace"));
    selectWord(mSerialMode, loaded("serial_mode"));
    selectWord(mRts, loaded("rts"));
    mRtsDelay->setValue(settings.rtsDelayUs < 0 ? -1 : settings.rtsDelayUs);
    mLocalEcho->setChecked(settings.localEcho);
}

SettingOverrides PortPage::values() const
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

SettingOverrides PortPage::changes() const
{
    SettingOverrides changed;
    const SettingOverrides now = values();
    for (size_t i = 0; i < now.size(); ++i) {
        if (now[i] != mLoaded[i])
            changed.push_back(now[i]);
    }
    return changed;
}

bool PortPage::check(LinkSettingsError *error) const
{
    LinkSettings settings;
    for (const auto &[key, value] : values()) {
        if (applySettingOverride(&settings, mPort, key, value, error))
            continue;
        // The link names the values it is given as the command line's; here they are the port's.
        const std::string commandLine = "command line: ";
        if (error && error->text.starts_with(commandLine))
            error->text =
                "[port" + std::to_string(mPort) + "] " + error->text.substr(commandLine.size());
        return false;
    }
    return true;
}

bool PortPage::isBusy() const
{
    return mTestWatcher.isRunning() || mFindWatcher.isRunning();
}

// The least timeout follows the line, so no shorter one can be chosen.
void PortPage::lineChanged()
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

void PortPage::setBusy(bool busy)
{
    mTestButton->setEnabled(!busy);
    mFindButton->setEnabled(!busy);
    mCancelButton->setEnabled(busy && mFindWatcher.isRunning());
}

void PortPage::showResult(const QString &text)
{
    mResult->setText(text);
}

void PortPage::test()
{
    if (isBusy())
        return;
    LinkSettingsError error;
    if (!check(&error)) {
        showResult(errorLine(error.number, error.text));
        return;
    }
    showResult(tr("Reading the controller's clock ..."));
    mTestWatcher.setFuture(QtConcurrent::run(runTest, mPort, values()));
    setBusy(true);
}

void PortPage::testDone()
{
    setBusy(false);
    const TestOutcome outcome = mTestWatcher.result();
    if (outcome.errorNumber != 0)
        showResult(tr("Error %1: %2").arg(outcome.errorNumber).arg(outcome.errorText));
    else
        showResult(tr("The controller's clock: %1").arg(clockText(outcome.clock)));
    emit jobFinished();
}

void PortPage::find()
{
    if (isBusy())
        return;
    LinkSettingsError error;
    if (!check(&error)) {
        showResult(errorLine(error.number, error.text));
        return;
    }
    const ScanOptions options = scanOptions();
    mScanning = options;
    const long long minutes = (scanBoundMs(options) + 59999) / 60000;
    showResult(tr("Trying %1 combinations on %2, at most %3 min ...")
                   .arg(scanCombinations(options).size())
                   .arg(fromStd(options.device))
                   .arg(minutes));
    mProgress->setRange(0, 0);
    mProgress->setVisible(true);
    mFindWatcher.setFuture(QtConcurrent::run(runScan, options));
    setBusy(true);
}

ScanOptions PortPage::scanOptions() const
{
    ScanOptions options;
    for (const auto &[key, value] : values()) {
        if (key == "device")
            options.device = value;
        else if (key == "trace")
            options.trace = value;
        else if (!isScanOwnKey(key))
            options.extra.emplace_back(key, value);
    }
    options.dataBits = mDataBits->value();
    options.stopBits = mStopBits->value();
    options.port = mPort;
    return options;
}

void PortPage::cancel()
{
    if (!mFindWatcher.isRunning())
        return;
    mFindWatcher.cancel();
    mCancelButton->setEnabled(false);
    showResult(tr("Cancelling after the current try ..."));
}

void PortPage::findDone()
{
    setBusy(false);
    mProgress->setVisible(false);
    if (mFindWatcher.isCanceled()) {
        showResult(tr("Find was cancelled; the settings are as they were."));
        emit jobFinished();
        return;
    }
    const ScanResult result = mFindWatcher.result();
    if (result.errorNumber != 0) {
        showResult(errorLine(result.errorNumber, result.errorText));
    } else if (result.answers.empty()) {
        showResult(tr("Nothing answered on %1: %2 combinations tried.")
                       .arg(fromStd(mScanning.device))
                       .arg(result.tried));
    } else {
        const ScanAnswer &answer = result.answers.front();
        const ScanCombination &c = answer.combination;
        if (c.baud != 0) {
            selectWord(mBaud, QString::number(c.baud));
            selectWord(mParity, QString(QLatin1Char(c.parity)));
            mDataBits->setValue(c.dataBits);
            mStopBits->setValue(c.stopBits);
        }
        mUnit->setValue(c.unit);
        const QString what = answer.errorNumber == 0
                                 ? tr("its clock %1").arg(clockText(answer.clock))
                                 : tr("with %1").arg(fromStd(answer.errorText));
        showResult(tr("Found: %1 answered (%2). Save keeps it.").arg(lineText(c), what));
    }
    emit jobFinished();
}
