/*
 * Shows one port's settings as three groups of fields and turns the fields back into the file's
 * words. setSettings() keeps those words in mLoaded and then fills the fields; values() reads the
 * fields in the same key order, and changes() compares the two lists place by place. While
 * mLoading is set, fields change without edited() being emitted. A change to the serial line runs
 * lineChanged(), which has updateTimeoutFloor() reset the lowest timeout. A timeout from the file
 * that is too short is held in mKeptTimeout and replaces that floor until the line or the timeout
 * is changed.
 */
#include "portform.h"

#include "devicebox.h"
#include "linksettings.h"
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

using Words = std::initializer_list<std::pair<QString, QString>>;

// A list of the file's words, each shown by its text.
QComboBox *wordBox(const QString &name, Words words)
{
    // Made without a parent: the box gets one, and so an owner, when the form layout it is added
    // to is set on its group box.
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
    // The word is the item's data, not its translated text. With no item selected this would be
    // empty, which updateTimeoutFloor() cannot take, as it reads the first character of the
    // parity.
    return box->currentData().toString().toStdString();
}

void selectWord(QComboBox *box, const QString &value)
{
    // findData() gives -1 for a value the list lacks, which would leave the box without a
    // selection; the first item is chosen instead, so word() has something to return.
    box->setCurrentIndex(std::max(0, box->findData(value)));
}

std::string loadedWord(const SettingOverrides &words, const char *key)
{
    // The key must be one that words holds, as the result is used without a test for the end. The
    // callers pass keys that values() lists too.
    const auto found = std::find_if(words.begin(), words.end(),
                                    [key](const auto &pair) { return pair.first == key; });
    return found->second;
}

// What OpenPort says of the port's timeout as the file gives it, in its words.
QString openRefusal(int port)
{
    // Reads the settings file again and judges the port as it stands there, not as the form shows
    // it. A file that cannot be read gives its own error text here; an empty string means that
    // both steps passed.
    LinkSettings settings;
    LinkSettingsError error;
    if (readLinkSettings(linkSettingsSource(), &settings, &error) &&
        checkPortTimeout(settings, port, &error))
        return QString();
    return QObject::tr("Error %1: OpenPort: %2")
        .arg(error.number)
        .arg(QString::fromStdString(error.text));
}

} // namespace

// The groups come first because they create the fields that are connected below. Slots run in the
// order they were connected, so lineChanged() and timeoutChanged() have adjusted the timeout
// before edited() tells a listener to look at the values.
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
    connect(mTimeout, &QSpinBox::valueChanged, this, &PortForm::timeoutChanged);

    // setSettings() changes many fields in a row; without this test each one would be reported as
    // an edit, while the form is still half filled.
    const auto edited = [this] {
        if (!mLoading)
            emit this->edited();
    };
    // The two editable boxes are watched by their text, since typing need not change the selected
    // index. The cast gives both list entries one type, which the braced list needs.
    for (QComboBox *box : {static_cast<QComboBox *>(mDevice), mTrace})
        connect(box, &QComboBox::editTextChanged, this, edited);
    for (QComboBox *box : {mBaud, mParity, mWordOrder, mSerialMode, mRts})
        connect(box, &QComboBox::currentIndexChanged, this, edited);
    for (QSpinBox *box : {mDataBits, mStopBits, mUnit, mTimeout, mRtsDelay})
        connect(box, &QSpinBox::valueChanged, this, edited);
    connect(mLocalEcho, &QCheckBox::toggled, this, edited);

    // Starts from the port's defaults, so that mLoaded has its words before changes() or
    // shownWord() looks into it.
    setSettings(LinkSettings().port(port));
}

QGroupBox *PortForm::createLineGroup()
{
    mDevice = new DeviceBox;
    mDevice->setObjectName(QStringLiteral("device"));
    // Shows where a device that is a symbolic link leads; lineChanged() fills it and hides it
    // while it is empty.
    mDeviceTarget = new QLabel;
    mBaud = new QComboBox;
    mBaud->setObjectName(QStringLiteral("baud"));
    // The number serves as text and as data: the data is what word() returns and what selectWord()
    // searches for.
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
    // 1 is just the starting minimum; updateTimeoutFloor() raises it to what the line needs.
    mTimeout = spinBox(QStringLiteral("timeout"), 1, LinkSettings::kMaxTimeoutMs);
    mTimeout->setSuffix(tr(" ms"));
    mTimeoutHint = new QLabel;
    mTimeoutHint->setObjectName(QStringLiteral("timeoutHint"));
    mTimeoutHint->setWordWrap(true);
    mTimeoutHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mWordOrder =
        wordBox(QStringLiteral("wordOrder"), {{tr("High word first"), QStringLiteral("high_first")},
                                              {tr("Low word first"), QStringLiteral("low_first")}});
    mTrace = new QComboBox;
    mTrace->setObjectName(QStringLiteral("trace"));
    mTrace->setEditable(true);
    // A typed path stays in the edit field without being added to the list when Enter is pressed.
    mTrace->setInsertPolicy(QComboBox::NoInsert);
    mTrace->addItems({QStringLiteral("false"), QStringLiteral("true")});
    mTrace->setToolTip(tr("true writes a line per call to standard error; an absolute file "
                          "path appends the lines to that file"));

    auto *form = new QFormLayout;
    form->addRow(tr("&Unit:"), mUnit);
    form->addRow(tr("T&imeout:"), mTimeout);
    form->addRow(mTimeoutHint);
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
    // The range starts at -1 because a spin box shows its special text at its minimum: -1 reads as
    // "auto", and values() writes any negative number as that word. 0 stays a delay of its own.
    mRtsDelay = spinBox(QStringLiteral("rtsDelay"), -1, LinkSettings::kMaxRtsDelayUs);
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
    // Set until the last field is filled. It keeps edited() quiet and stops lineChanged() and
    // timeoutChanged() from dropping the kept timeout on account of the form's own changes.
    mLoading = true;
    // Must come before the fields that are filled through loadedWord() below, which take their
    // words from this list.
    mLoaded = settingWords(settings);
    mDevice->setEditText(QString::fromStdString(settings.device));
    selectWord(mBaud, QString::number(settings.baud));
    selectWord(mParity, QString(QLatin1Char(settings.parity)));
    mDataBits->setValue(settings.dataBits);
    mStopBits->setValue(settings.stopBits);
    mUnit->setValue(settings.unit);
    // A timeout the link would refuse at open is shown as the file has it, so that
    // nothing the user did not touch is written.
    const bool tooShort = settings.timeoutMs < leastTimeoutMs(settings);
    // Both members must be set before lineChanged(), which uses them for the minimum and the hint.
    // Say the file gives 100 ms and the line needs 300: the minimum becomes 100 and the field can
    // show 100. With a minimum of 300 the field would move to 300 and changes() would list
    // timeout_ms.
    mKeptTimeout = tooShort ? settings.timeoutMs : 0;
    mRefusal = tooShort ? ::openRefusal(mPort) : QString();
    // Called directly because fields that already hold the new values send no signal. It must
    // precede setValue() on the timeout, which is held to the minimum in force, here still that of
    // the settings shown before.
    lineChanged();
    mTimeout->setValue(settings.timeoutMs);
    selectWord(mWordOrder, QString::fromStdString(loadedWord(mLoaded, "word_order")));
    mTrace->setEditText(QString::fromStdString(loadedWord(mLoaded, "trace")));
    selectWord(mSerialMode, QString::fromStdString(loadedWord(mLoaded, "serial_mode")));
    selectWord(mRts, QString::fromStdString(loadedWord(mLoaded, "rts")));
    mRtsDelay->setValue(settings.rtsDelayUs < 0 ? -1 : settings.rtsDelayUs);
    mLocalEcho->setChecked(settings.localEcho);
    mLoading = false;
}

SettingOverrides PortForm::values() const
{
    // The keys must stand in the order settingWords() gives them, since changes() compares by
    // position. A key added here needs its counterpart there.
    return {
        {"device", shownWord(mDevice->currentText(), "device")},
        {"baud", word(mBaud)},
        {"parity", word(mParity)},
        {"data_bits", std::to_string(mDataBits->value())},
        {"stop_bits", std::to_string(mStopBits->value())},
        {"unit", std::to_string(mUnit->value())},
        {"timeout_ms", std::to_string(mTimeout->value())},
        {"word_order", word(mWordOrder)},
        {"trace", shownWord(mTrace->currentText(), "trace")},
        {"serial_mode", word(mSerialMode)},
        {"rts", word(mRts)},
        {"rts_delay_us",
         mRtsDelay->value() < 0 ? std::string("auto") : std::to_string(mRtsDelay->value())},
        {"local_echo", mLocalEcho->isChecked() ? "true" : "false"},
    };
}

// Typed text is taken without the blanks around it, but a value the file gives keeps
// what it has, quoted, so that it is not changed unasked.
std::string PortForm::shownWord(const QString &text, const char *key) const
{
    // The text is compared before it is trimmed. With "true" loaded, a typed "true " differs, is
    // trimmed to "true" and so counts as no change; a loaded value with blanks at its ends matches
    // as it is and keeps them.
    const std::string loaded = loadedWord(mLoaded, key);
    return text.toStdString() == loaded ? loaded : text.trimmed().toStdString();
}

SettingOverrides PortForm::changes() const
{
    SettingOverrides changed;
    const SettingOverrides now = values();
    for (size_t i = 0; i < now.size(); ++i) {
        // Key and value are compared together, so lists in different order would report keys that
        // nobody changed. mLoaded must be at least as long as the list from values().
        if (now[i] != mLoaded[i])
            changed.push_back(now[i]);
    }
    return changed;
}

bool PortForm::check(LinkSettingsError *error) const
{
    // Starts from a fresh PortSettings and applies the shown values one after the other. The first
    // one refused ends the check, so a second wrong value is named only after the first is put
    // right.
    PortSettings judged;
    for (const auto &[key, value] : values()) {
        const std::string wrong = applyPortValue(&judged, key, value, true);
        if (wrong.empty())
            continue;
        // Named as the file names a port's value.
        if (error) {
            // The caller may pass null when it needs just the answer. On success the error is left
            // untouched.
            error->number = EINVAL;
            error->text = "[port" + std::to_string(mPort) + "] " + Text::shown(key) + " = " +
                          Text::shown(value) + wrong;
        }
        return false;
    }
    return true;
}

void PortForm::setFound(const ScanAnswer &answer)
{
    const ScanCombination &combination = answer.combination;
    // Read before the line is changed: each field set below runs lineChanged(), and a mix of old
    // and new line values may need a longer timeout than the final line. That would raise the
    // field, and a lower minimum afterwards does not bring it down again.
    const int before = mTimeout->value();
    // A baud rate of 0 marks an answer that carries no serial line, so the line fields stay and
    // just the unit and the timeout are taken over.
    if (combination.baud != 0) {
        selectWord(mBaud, QString::number(combination.baud));
        selectWord(mParity, QString(QLatin1Char(combination.parity)));
        mDataBits->setValue(combination.dataBits);
        mStopBits->setValue(combination.stopBits);
    }
    mUnit->setValue(combination.unit);
    // The timeout the answer needs, as the scan's own block keeps it; a longer one stays.
    const int needed =
        answer.timeoutMs > 0 ? answer.timeoutMs : scanFoundTimeoutMs(answer.combination);
    // With 500 ms shown and 300 needed, 500 stays; with 200 shown it becomes 300. mLoading is off
    // here, so the fields that change are reported as edits, and a kept timeout that is replaced
    // is dropped.
    mTimeout->setValue(std::max(before, needed));
}

int PortForm::timeoutMs() const
{
    return mTimeout->value();
}

QString PortForm::openRefusal() const
{
    // The text was made when the settings were loaded and is not worked out anew; it holds only as
    // long as the timeout it speaks of is kept.
    return mKeptTimeout > 0 ? mRefusal : QString();
}

// The least timeout follows the line, so no shorter one can be chosen.
void PortForm::lineChanged()
{
    // Another line makes the refusal text out of date, so the ordinary floor applies again. It has
    // to be cleared before updateTimeoutFloor() looks at it.
    if (!mLoading)
        mKeptTimeout = 0;
    updateTimeoutFloor();
    const QFileInfo device(mDevice->currentText().trimmed());
    mDeviceTarget->setText(device.isSymLink() ? tr("\u2192 %1").arg(device.canonicalFilePath())
                                              : QString());
    mDeviceTarget->setVisible(!mDeviceTarget->text().isEmpty());
}

// Any other timeout chosen is one the line takes.
void PortForm::timeoutChanged(int value)
{
    if (mLoading || mKeptTimeout == 0 || value == mKeptTimeout)
        return;
    // Cleared before the floor is set, because raising the minimum can change the value and call
    // this slot again; that inner call then returns at once. With 100 kept and 300 needed,
    // choosing 150 ends at 300.
    mKeptTimeout = 0;
    updateTimeoutFloor();
}

void PortForm::updateTimeoutFloor()
{
    // Holds just the device and line values shown now; the other members keep their defaults.
    PortSettings line;
    line.device = mDevice->currentText().trimmed().toStdString();
    line.baud = mBaud->currentData().toInt();
    line.parity = word(mParity).front();
    line.dataBits = mDataBits->value();
    line.stopBits = mStopBits->value();
    const int least = leastTimeoutMs(line);
    // The kept timeout is itself the minimum, since the field could not show it under the line's
    // real floor, and the hint tells why it is refused.
    if (mKeptTimeout > 0) {
        mTimeout->setMinimum(mKeptTimeout);
        mTimeoutHint->setText(mRefusal);
        return;
    }
    // A line that asks for no least timeout still gets a minimum of 1 and no hint. Raising the
    // minimum lifts a shorter value with it, while lowering it leaves the value alone.
    mTimeout->setMinimum(std::max(1, least));
    mTimeoutHint->setText(least > 0 ? tr("at least %1 ms at this line").arg(least) : QString());
}
