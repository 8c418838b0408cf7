#include "devicelist.h"
#include "portpage.h"
#include "settingswindow.h"

#include "ptypair.h"
#include "simulatorprocess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

constexpr int kJobMs = 20000;

} // namespace

class LinkSettingsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsFileAndPorts();
    void testShowsClock();
    void testShowsError();
    void findFillsIn();
    void findCancelled();
    void saveKeepsTheRest();
    void localEchoLoadsAndSaves();
    void localEchoTestedAndFound();
    void saveRefused_data();
    void saveRefused();
    void brokenFileShownNotWritten();
    void deviceList();

private:
    void writeFile(const QByteArray &contents);
    QByteArray fileBytes() const;
    template <typename T> T *child(PortPage *page, const char *name)
    {
        T *widget = page->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no %s on the page", name);
        return widget;
    }
    QString result(PortPage *page) { return child<QLabel>(page, "result")->text(); }

    std::unique_ptr<QTemporaryDir> mDir;
    QString mFile;
};

void LinkSettingsWindowTest::init()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    mFile = mDir->filePath(QStringLiteral("link.ini"));
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(mFile));
}

void LinkSettingsWindowTest::cleanup()
{
    qunsetenv("ZARVO_LINK_CONFIG");
}

void LinkSettingsWindowTest::writeFile(const QByteArray &contents)
{
    QFile file(mFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), contents.size());
}

QByteArray LinkSettingsWindowTest::fileBytes() const
{
    QFile file(mFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void LinkSettingsWindowTest::showsFileAndPorts()
{
    writeFile("[port3]\ndevice = /dev/ttyUSB7\nbaud = 9600\nparity = N\nunit = 12\n"
              "timeout_ms = 900\n");
    SettingsWindow window;
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("file"))->text().contains(mFile));
    PortPage *page = window.page(3);
    QCOMPARE(child<QComboBox>(page, "device")->currentText(), QStringLiteral("/dev/ttyUSB7"));
    QCOMPARE(child<QComboBox>(page, "baud")->currentText(), QStringLiteral("9600"));
    QCOMPARE(child<QComboBox>(page, "parity")->currentData().toString(), QStringLiteral("N"));
    QCOMPARE(child<QSpinBox>(page, "unit")->value(), 12);
    QCOMPARE(child<QSpinBox>(page, "timeout")->value(), 900);
    QVERIFY(page->changes().empty());
    QCOMPARE(child<QComboBox>(window.page(4), "device")->currentText(),
             QStringLiteral("/dev/ttyS3"));

    // The timeout follows the line: none shorter than the link takes can be chosen.
    QSpinBox *timeout = child<QSpinBox>(page, "timeout");
    QComboBox *baud = child<QComboBox>(page, "baud");
    baud->setCurrentIndex(baud->findText(QStringLiteral("1200")));
    PortSettings line;
    line.baud = 1200;
    line.parity = 'N';
    QCOMPARE(timeout->minimum(), leastTimeoutMs(line));
    QCOMPARE(timeout->value(), std::max(900, leastTimeoutMs(line)));
}

void LinkSettingsWindowTest::testShowsClock()
{
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--strict-line", "--unit", "5"}), qPrintable(sim.errorText()));
    writeFile("[port2]\ndevice = " + QFile::encodeName(sim.device()) + "\nunit = 5\n");
    SettingsWindow window;
    window.show();
    PortPage *page = window.page(2);
    QPushButton *test = child<QPushButton>(page, "test");
    test->click();
    // The call runs on its thread: the page says so and takes no second one meanwhile.
    QVERIFY(!test->isEnabled());
    QCOMPARE(result(page), QStringLiteral("Reading the controller's clock ..."));
    QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), kJobMs);
    QVERIFY2(result(page).startsWith(QStringLiteral("The controller's clock: ")),
             qPrintable(result(page)));
    QVERIFY(result(page).contains(QString::number(QDate::currentDate().year())));

    // Unsaved values are what Test uses: another unit gets no answer.
    child<QSpinBox>(page, "unit")->setValue(6);
    test->click();
    QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), kJobMs);
    QVERIFY2(result(page).startsWith(QStringLiteral("Error 110: GetTime: timed out after 500 ms "
                                                    "waiting for unit 6 on ")),
             qPrintable(result(page)));
}

void LinkSettingsWindowTest::testShowsError()
{
    const QString gone = mDir->filePath(QStringLiteral("ttyGone"));
    writeFile("[port1]\ndevice = " + QFile::encodeName(gone) + "\n");
    SettingsWindow window;
    PortPage *page = window.page(1);
    child<QPushButton>(page, "test")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(page, "test")->isEnabled(), kJobMs);
    QCOMPARE(result(page), "Error 2: OpenPort: " + gone + ": no such device");

    // A value the link refuses is named before anything is opened.
    child<QComboBox>(page, "device")->setEditText(QStringLiteral("ttyUSB0"));
    child<QPushButton>(page, "test")->click();
    QCOMPARE(result(page),
             QStringLiteral("Error 22: [port1] device = ttyUSB0 is not an absolute device path "
                            "or tcp://host[:port]"));
}

// The simulator answers only at its own line; Find tries the rates before it, fills in
// what answered, and Save keeps it.
void LinkSettingsWindowTest::findFillsIn()
{
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--strict-line", "--baud", "38400", "--parity", "O"}),
             qPrintable(sim.errorText()));
    writeFile("; site\n[port1]\ndevice = " + QFile::encodeName(sim.device()) + "\n");
    SettingsWindow window;
    window.show();
    PortPage *page = window.page(1);
    QPushButton *find = child<QPushButton>(page, "find");
    find->click();
    QVERIFY(!find->isEnabled());
    QVERIFY(child<QPushButton>(page, "cancel")->isEnabled());
    QVERIFY(child<QProgressBar>(page, "progress")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(find->isEnabled(), kJobMs);
    QVERIFY2(result(page).startsWith(QStringLiteral("Found: unit 1 at 38400 baud 8O1 answered")),
             qPrintable(result(page)));
    QVERIFY(!child<QProgressBar>(page, "progress")->isVisible());
    QCOMPARE(child<QComboBox>(page, "baud")->currentText(), QStringLiteral("38400"));
    QCOMPARE(child<QComboBox>(page, "parity")->currentData().toString(), QStringLiteral("O"));

    QVERIFY(window.save());
    QCOMPARE(fileBytes(), "; site\n[port1]\ndevice = " + QFile::encodeName(sim.device()) +
                              "\nbaud = 38400\nparity = O\n");
    child<QPushButton>(page, "test")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(page, "test")->isEnabled(), kJobMs);
    QVERIFY2(result(page).startsWith(QStringLiteral("The controller's clock: ")),
             qPrintable(result(page)));
}

void LinkSettingsWindowTest::findCancelled()
{
    PtyPair pty;
    QString why;
    QVERIFY2(openPtyPair(&pty, &why), qPrintable(why));
    writeFile("[port1]\ndevice = " + QFile::encodeName(pty.path) + "\n");
    {
        SettingsWindow window;
        window.show();
        PortPage *page = window.page(1);
        child<QPushButton>(page, "find")->click();
        QVERIFY(result(page).contains(QStringLiteral("5928 combinations")));
        QProgressBar *progress = child<QProgressBar>(page, "progress");
        QTRY_VERIFY_WITH_TIMEOUT(progress->maximum() == 5928 && progress->value() >= 1, kJobMs);
        child<QPushButton>(page, "cancel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(page, "find")->isEnabled(), kJobMs);
        QCOMPARE(result(page),
                 QStringLiteral("Find was cancelled; the settings are as they were."));
        QVERIFY(page->changes().empty());

        // A window closed during a Find ends it at its next try.
        child<QPushButton>(page, "find")->click();
        QVERIFY(page->isBusy());
    }
    ::close(pty.hold);
    ::close(pty.master);
}

void LinkSettingsWindowTest::saveKeepsTheRest()
{
    const QByteArray original = "\xef\xbb\xbf# mine\r\n[port1] ; first\r\ndevice = /dev/ttyUSB0\r\n"
                                "\r\n[port2]\r\nunit=4 ; spare\r\n";
    writeFile(original);
    SettingsWindow window;
    child<QSpinBox>(window.page(2), "unit")->setValue(9);
    child<QComboBox>(window.page(5), "device")->setEditText(QStringLiteral("tcp://gw:5020"));
    QVERIFY(window.save());
    QCOMPARE(fileBytes(), QByteArray(original).replace("unit=4", "unit=9") +
                              "\r\n[port5]\r\ndevice = tcp://gw:5020\r\n");
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("message"))->text().startsWith("Saved to"));
    QVERIFY(window.page(2)->changes().empty());
    // Nothing changed: nothing written.
    QVERIFY(window.save());
    QCOMPARE(fileBytes(), QByteArray(original).replace("unit=4", "unit=9") +
                              "\r\n[port5]\r\ndevice = tcp://gw:5020\r\n");
}

namespace {

QString wordOf(const SettingOverrides &values, const char *key)
{
    for (const auto &[name, value] : values) {
        if (name == key)
            return QString::fromStdString(value);
    }
    return QStringLiteral("(none)");
}

} // namespace

// The check box shows the port's local_echo in any of the words the link takes, and only
// a box changed from what the file says is written, in place with its comment.
void LinkSettingsWindowTest::localEchoLoadsAndSaves()
{
    const QByteArray original = "# adapters\n[port1]\ndevice = /dev/ttyUSB0\nlocal_echo = TRUE ; "
                                "it echoes\n\n[port2]\nunit = 3\n[port3]\nlocal_echo=false\n";
    writeFile(original);
    SettingsWindow window;
    QCheckBox *echo1 = child<QCheckBox>(window.page(1), "chkLocalEcho");
    QCheckBox *echo2 = child<QCheckBox>(window.page(2), "chkLocalEcho");
    QVERIFY(echo1->isChecked());
    QVERIFY(!echo2->isChecked());
    QVERIFY(!child<QCheckBox>(window.page(3), "chkLocalEcho")->isChecked());
    QVERIFY(echo1->text().contains(QStringLiteral("echo")));
    for (int port = 1; port <= 8; ++port)
        QVERIFY(window.page(port)->changes().empty());
    QVERIFY(window.save());
    QCOMPARE(fileBytes(), original);

    // Ticked and unticked again is no change.
    echo2->setChecked(true);
    echo2->setChecked(false);
    QVERIFY(window.page(2)->changes().empty());

    echo1->setChecked(false);
    echo2->setChecked(true);
    QCOMPARE(wordOf(window.page(1)->changes(), "local_echo"), QStringLiteral("false"));
    QCOMPARE(window.page(1)->changes().size(), size_t(1));
    QVERIFY(window.save());
    QCOMPARE(fileBytes(), QByteArray("# adapters\n[port1]\ndevice = /dev/ttyUSB0\nlocal_echo = "
                                     "false ; it echoes\n\n[port2]\nunit = 3\nlocal_echo = "
                                     "true\n[port3]\nlocal_echo=false\n"));
    // Saved is loaded again, as the link reads it.
    QVERIFY(!echo1->isChecked());
    QVERIFY(echo2->isChecked());
    QVERIFY(window.page(1)->changes().empty());
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY2(readLinkSettings(linkSettingsSource(), &settings, &error), error.text.c_str());
    QVERIFY(!settings.port(1).localEcho);
    QVERIFY(settings.port(2).localEcho);
}

// Test and Find use the box as it is shown, saved or not: against the simulator, which
// hands back no echo, a ticked box makes Test look for one and fail; Find hands it, with
// the port's other keys, to every try.
void LinkSettingsWindowTest::localEchoTestedAndFound()
{
    SimulatorProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.errorText()));
    writeFile("[port4]\ndevice = " + QFile::encodeName(sim.device()) + "\nrts = up\n");
    SettingsWindow window;
    window.show();
    PortPage *page = window.page(4);
    QCheckBox *echo = child<QCheckBox>(page, "chkLocalEcho");
    QPushButton *test = child<QPushButton>(page, "test");
    QCOMPARE(wordOf(page->scanOptions().extra, "local_echo"), QStringLiteral("false"));
    echo->setChecked(true);
    QCOMPARE(wordOf(page->values(), "local_echo"), QStringLiteral("true"));
    const ScanOptions scan = page->scanOptions();
    QCOMPARE(wordOf(scan.extra, "local_echo"), QStringLiteral("true"));
    QCOMPARE(wordOf(scan.extra, "rts"), QStringLiteral("up"));
    QCOMPARE(wordOf(scan.extra, "unit"), QStringLiteral("(none)")); // the scan's own
    QCOMPARE(scan.port, 4);

    test->click();
    QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), kJobMs);
    QVERIFY2(result(page).startsWith(QStringLiteral("Error ")) &&
                 result(page).contains(QStringLiteral("echo")),
             qPrintable(result(page)));
    echo->setChecked(false);
    test->click();
    QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), kJobMs);
    QVERIFY2(result(page).startsWith(QStringLiteral("The controller's clock: ")),
             qPrintable(result(page)));
}

void LinkSettingsWindowTest::saveRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("relative device") << "device"
                                     << "ttyUSB0"
                                     << "Port 1: Error 22: [port1] device = ttyUSB0 is not an "
                                        "absolute device path or tcp://host[:port]";
    QTest::newRow("relative trace file") << "trace"
                                         << "trace.log"
                                         << "Port 1: Error 22: [port1] trace = trace.log is not "
                                            "true, false or an absolute file path";
}

void LinkSettingsWindowTest::saveRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    const QByteArray original = "[port1]\ndevice = /dev/ttyUSB0\n";
    writeFile(original);
    SettingsWindow window;
    child<QComboBox>(window.page(1), field.toLatin1().constData())->setEditText(value);
    QVERIFY(!window.save());
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("message"))->text(), message);
    QCOMPARE(fileBytes(), original);
}

void LinkSettingsWindowTest::brokenFileShownNotWritten()
{
    const QByteArray original = "[port1]\ndevice /dev/ttyUSB0\n";
    writeFile(original);
    SettingsWindow window;
    QLabel *message = window.findChild<QLabel *>(QStringLiteral("message"));
    const QString error = "Error 22: " + mFile +
                          ": line 2: 'device /dev/ttyUSB0' is not a section header, a key = "
                          "value pair or a comment";
    QVERIFY2(message->text().endsWith(error), qPrintable(message->text()));
    child<QSpinBox>(window.page(1), "unit")->setValue(3);
    QVERIFY(!window.save());
    QCOMPARE(message->text(), "Not saved. " + error);
    QCOMPARE(fileBytes(), original);
}

void LinkSettingsWindowTest::deviceList()
{
    QDir dev(mDir->filePath(QStringLiteral("dev")));
    QVERIFY(dev.mkpath(QStringLiteral("serial/by-id")));
    for (const char *name : {"ttyUSB10", "ttyUSB2", "ttyS0", "ttyACM0", "ttyprintk"}) {
        QFile file(dev.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(QStringLiteral("../../ttyUSB2"),
                        dev.filePath(QStringLiteral("serial/by-id/usb-FTDI_X-if00-port0"))));
    QStringList shown;
    for (const SerialDevice &device : serialDevices(dev.path()))
        shown << device.path.mid(dev.path().size()) + " " + device.target.mid(dev.path().size());
    QCOMPARE(shown, QStringList({"/serial/by-id/usb-FTDI_X-if00-port0 /ttyUSB2", "/ttyUSB2 ",
                                 "/ttyUSB10 ", "/ttyACM0 ", "/ttyS0 "}));
}

QTEST_MAIN(LinkSettingsWindowTest)
#include "tst_linksettingswindow.moc"
