#include "linescan.h"
#include "scanpace.h"

#include "ptypair.h"
#include "simulatorprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <modbus.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

ScanOptions optionsFor(const QString &device, std::vector<int> bauds, std::string parities,
                       int firstUnit, int lastUnit)
{
    ScanOptions options;
    options.device = device.toStdString();
    options.bauds = std::move(bauds);
    options.parities = std::move(parities);
    options.firstUnit = firstUnit;
    options.lastUnit = lastUnit;
    return options;
}

QString describe(const ScanCombination &c)
{
    return QStringLiteral("%1 %2%3%4 unit %5")
        .arg(c.baud)
        .arg(c.dataBits)
        .arg(QLatin1Char(c.parity))
        .arg(c.stopBits)
        .arg(c.unit);
}

} // namespace

class LineScanTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void order();
    void timeouts_data();
    void timeouts();
    void tcpScansUnitsOnly();
    void settingsBlock_data();
    void settingsBlock();
    void refusedOptions_data();
    void refusedOptions();
    void findsSimulator_data();
    void findsSimulator();
    void allGoesOn();
    void otherKeysGoWithTries_data();
    void otherKeysGoWithTries();
    void portScanOptions_data();
    void portScanOptions();
    void silentLineWithinBound();
    void pace_data();
    void pace();
    void slowControllerFound_data();
    void slowControllerFound();
    void chatteringLine();
    void strayBytesWaitedOut();
    void echoReported();
    void cancel();
    void missingDeviceEndsScan();

private:
    QTemporaryDir mDir;
};

// The tries read the settings file as any open does; an empty one of the test's own
// keeps the user's out.
void LineScanTest::initTestCase()
{
    QVERIFY(mDir.isValid());
    const QString file = mDir.filePath(QStringLiteral("link.ini"));
    QFile settings(file);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.close();
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(file));
}

// Unit by unit, each rate with each parity, in the order given.
void LineScanTest::order()
{
    const ScanOptions defaults;
    const std::vector<ScanCombination> all = scanCombinations(defaults);
    QCOMPARE(all.size(), size_t(247 * 8 * 3));
    QStringList first;
    for (size_t i = 0; i < 5; ++i)
        first << describe(all[i]);
    QCOMPARE(first, QStringList({"9600 8E1 unit 1", "9600 8N1 unit 1", "9600 8O1 unit 1",
                                 "19200 8E1 unit 1", "19200 8N1 unit 1"}));
    QCOMPARE(describe(all[23]), QStringLiteral("1200 8O1 unit 1"));
    QCOMPARE(describe(all[24]), QStringLiteral("9600 8E1 unit 2"));
    QCOMPARE(describe(all.back()), QStringLiteral("1200 8O1 unit 247"));
    ScanOptions lower = defaults;
    lower.parities = "n";
    QCOMPARE(scanCombinations(lower).front().parity, 'N');
}

void LineScanTest::timeouts_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("turnaround");
    QTest::addColumn<int>("firstByteUs"); // the request's time on the line plus the turnaround
    QTest::addColumn<int>("timeout");     // the long wait
    // 8 characters of 11 bits at 9600 baud: 9167 us.
    QTest::newRow("9600: the link's default") << 9600 << "E" << 0 << 50 << 59167 << 500;
    QTest::newRow("9600 8N1") << 9600 << "N" << 0 << 50 << 58334 << 500;
    QTest::newRow("1200: the least plus the turnaround") << 1200 << "E" << 0 << 50 << 123334 << 683;
    QTest::newRow("1200 with a longer turnaround") << 1200 << "E" << 0 << 200 << 273334 << 833;
    QTest::newRow("115200 without a turnaround") << 115200 << "E" << 0 << 0 << 764 << 500;
    QTest::newRow("given, longer than the least") << 9600 << "E" << 3000 << 50 << 59167 << 3000;
    QTest::newRow("given, raised to the least") << 1200 << "E" << 100 << 50 << 123334 << 633;
    QTest::newRow("given, raised to the fast wait") << 9600 << "E" << 100 << 300 << 309167 << 310;
}

// Never shorter than the link takes for the line, which it would refuse.
void LineScanTest::timeouts()
{
    QFETCH(int, baud);
    QFETCH(QString, parity);
    QFETCH(int, given);
    QFETCH(int, turnaround);
    QFETCH(int, firstByteUs);
    QFETCH(int, timeout);
    ScanOptions options =
        optionsFor(QStringLiteral("/dev/ttyS0"), {baud}, parity.toStdString(), 1, 1);
    options.timeoutMs = given;
    options.turnaroundMs = turnaround;
    const std::vector<ScanCombination> combinations = scanCombinations(options);
    QCOMPARE(combinations.size(), size_t(1));
    QCOMPARE(combinations[0].firstByteUs, firstByteUs);
    QCOMPARE(combinations[0].timeoutMs, timeout);
    // Silent: the fast wait and the listening after it; at worst three long waits more,
    // and the one quiet wait for bytes nothing explains.
    const ScanBound bound = scanBound(options);
    QCOMPARE(bound.silentMs, (firstByteUs + 999) / 1000 + timeout);
    QCOMPARE(bound.worstMs, (firstByteUs + 999) / 1000 + 6LL * timeout);
}

void LineScanTest::tcpScansUnitsOnly()
{
    const ScanOptions options =
        optionsFor(QStringLiteral("tcp://gw:5020"), {9600, 19200}, "EN", 4, 6);
    const std::vector<ScanCombination> combinations = scanCombinations(options);
    QCOMPARE(combinations.size(), size_t(3));
    QCOMPARE(combinations[2].unit, 6);
    QCOMPARE(combinations[2].baud, 0);
    QCOMPARE(combinations[2].timeoutMs, kScanTcpTimeoutMs);
    QCOMPARE(combinations[2].firstByteUs, 0);
    QCOMPARE(scanBound(options).silentMs, 3LL * kScanTcpTimeoutMs);
    ScanAnswer answer;
    answer.combination = combinations[0];
    QCOMPARE(scanSettingsBlock(answer, 2),
             std::string("[port2]\ndevice = tcp://gw:5020\nunit = 4\n"));
}

// What a found line needs written to work pasted in place of the port's section: a
// timeout where the link's default is too short for the line, as long as the tries
// waited, and the keys the tries were made with that are not their defaults.
void LineScanTest::settingsBlock_data()
{
    QTest::addColumn<QString>("line"); // baud and framing, or tcp
    QTest::addColumn<int>("lateUs");   // how much later than the request's time it answered
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("after"); // what follows "unit = 5\n"

    QTest::newRow("9600: the default will do") << "9600 8E1" << 0 << QStringList() << "";
    QTest::newRow("1200 8N1") << "1200 8N1" << 0 << QStringList() << "timeout_ms = 625\n";
    QTest::newRow("1200 8E1") << "1200 8E1" << 0 << QStringList() << "timeout_ms = 683\n";
    QTest::newRow("110 8E1") << "110 8E1" << 0 << QStringList() << "timeout_ms = 6950\n";
    QTest::newRow("a gateway") << "tcp" << 0 << QStringList() << "";
    // The turnaround found on top of the line's least and the allowance.
    QTest::newRow("9600, a slow controller")
        << "9600 8E1" << 600000 << QStringList() << "timeout_ms = 730\n";
    QTest::newRow("9600, answered within the default")
        << "9600 8E1" << 370000 << QStringList() << "";
    QTest::newRow("1200, a slow controller, rounded up")
        << "1200 8N1" << 120001 << QStringList() << "timeout_ms = 746\n";
    // The port's timeout and trace are not the found line's; keys at their defaults say nothing.
    QTest::newRow("the keys the tries had")
        << "1200 8N1" << 0
        << QStringList{"device=/dev/ttyUSB9", "baud=19200", "unit=3",
                       "timeout_ms=2000",     "trace=true", "word_order=high_first",
                       "serial_mode=rs485",   "rts=up",     "rts_delay_us=120",
                       "local_echo=true"}
        << "timeout_ms = 625\nserial_mode = rs485\nrts = up\nrts_delay_us = 120\n"
           "local_echo = true\n";
    QTest::newRow("every key at its default")
        << "9600 8E1" << 0
        << QStringList{"word_order=high_first", "serial_mode=rs232", "rts=none",
                       "rts_delay_us=auto", "local_echo=false"}
        << "";
    QTest::newRow("low word first")
        << "9600 8E1" << 0 << QStringList{"word_order=low_first"} << "word_order = low_first\n";
}

void LineScanTest::settingsBlock()
{
    QFETCH(QString, line);
    QFETCH(int, lateUs);
    QFETCH(QStringList, keys);
    QFETCH(QString, after);
    ScanCombination found;
    found.unit = 5;
    QString head;
    if (line == QStringLiteral("tcp")) {
        found.device = "tcp://gw";
        head = QStringLiteral("[port2]\ndevice = tcp://gw\n");
    } else {
        const QStringList parts = line.split(u' ');
        found.device = "/dev/ttyUSB0";
        found.baud = parts[0].toInt();
        found.dataBits = parts[1].mid(0, 1).toInt();
        found.parity = parts[1].at(1).toLatin1();
        found.stopBits = parts[1].mid(2).toInt();
        head = QStringLiteral("[port2]\ndevice = /dev/ttyUSB0\nbaud = %1\nparity = %2\n"
                              "data_bits = %3\nstop_bits = %4\n")
                   .arg(found.baud)
                   .arg(QLatin1Char(found.parity))
                   .arg(found.dataBits)
                   .arg(found.stopBits);
    }
    SettingOverrides pairs;
    for (const QString &pair : keys)
        pairs.emplace_back(pair.section(u'=', 0, 0).toStdString(),
                           pair.section(u'=', 1).toStdString());
    ScanAnswer answer;
    answer.combination = found;
    answer.timeoutMs = scanFoundTimeoutMs(found, kScanTurnaroundMs, lateUs);
    QCOMPARE(QString::fromStdString(scanSettingsBlock(answer, 2, pairs)),
             head + QStringLiteral("unit = 5\n") + after);
    const QRegularExpression kept(QStringLiteral("timeout_ms = ([0-9]+)"));
    const QRegularExpressionMatch match = kept.match(after);
    QCOMPARE(answer.timeoutMs, match.hasMatch() ? match.captured(1).toInt() : 500);
    // Without a timeout of its own, the block gives the line's.
    if (lateUs == 0) {
        answer.timeoutMs = 0;
        QCOMPARE(QString::fromStdString(scanSettingsBlock(answer, 2, pairs)),
                 head + QStringLiteral("unit = 5\n") + after);
    }
}

void LineScanTest::refusedOptions_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("baud") << "baud"
                          << "2000000"
                          << "command line: baud = 2000000 is not a baud rate the serial port "
                             "supports";
    QTest::newRow("parity") << "parity"
                            << "X"
                            << "command line: parity = X is not N, E or O";
    QTest::newRow("unit") << "unit"
                          << "0"
                          << "command line: unit = 0 is not 1 to 247";
    QTest::newRow("units backwards") << "units"
                                     << "9"
                                     << "units 9-5: the first is above the last";
    QTest::newRow("device") << "device"
                            << "ttyS0"
                            << "command line: device = ttyS0 is not an absolute device path or "
                               "tcp://host[:port]";
    QTest::newRow("no rates") << "bauds"
                              << ""
                              << "no baud rate to try";
    QTest::newRow("turnaround") << "turnaround"
                                << "60001"
                                << "a turnaround of 60001 ms is out of range (0 to 60000)";
}

void LineScanTest::refusedOptions()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    ScanOptions options = optionsFor(QStringLiteral("/dev/ttyS0"), {9600}, "E", 1, 5);
    if (field == "baud")
        options.bauds = {value.toInt()};
    else if (field == "parity")
        options.parities = value.toStdString();
    else if (field == "unit")
        options.firstUnit = value.toInt();
    else if (field == "units")
        options.firstUnit = value.toInt();
    else if (field == "device")
        options.device = value.toStdString();
    else if (field == "turnaround")
        options.turnaroundMs = value.toInt();
    else
        options.bauds.clear();
    LinkSettingsError error;
    QVERIFY(!checkScanOptions(options, &error));
    QCOMPARE(error.number, EINVAL);
    QCOMPARE(QString::fromStdString(error.text), message);
    ModbusEngine engine;
    const ScanResult result = scanLine(engine, options);
    QCOMPARE(result.errorNumber, EINVAL);
    QCOMPARE(QString::fromStdString(result.errorText), "Scan: " + message);
    QCOMPARE(result.tried, size_t(0));
}

void LineScanTest::findsSimulator_data()
{
    QTest::addColumn<QStringList>("simulator");
    QTest::addColumn<std::vector<int>>("bauds");
    QTest::addColumn<QString>("parities");
    QTest::addColumn<int>("firstUnit");
    QTest::addColumn<int>("lastUnit");
    QTest::addColumn<QString>("found");
    QTest::addColumn<int>("tries");

    QTest::newRow("unit 17 among 15 to 18")
        << QStringList{"--strict-line", "--unit", "17"} << std::vector<int>{19200} << "E" << 15
        << 18 << "19200 8E1 unit 17" << 3;
    QTest::newRow("9600 8N1 unit 17")
        << QStringList{"--strict-line", "--baud", "9600", "--parity", "N", "--unit", "17"}
        << std::vector<int>{19200, 9600} << "ENO" << 16 << 18 << "9600 8N1 unit 17" << 11;
    QTest::newRow("38400 8O1 unit 200")
        << QStringList{"--strict-line", "--baud", "38400", "--parity", "O", "--unit", "200"}
        << std::vector<int>{9600, 38400} << "ENO" << 199 << 201 << "38400 8O1 unit 200" << 12;
}

// The simulator answers only the request at its own line settings and unit at once, in
// that try's own wait: that try alone is made again, with the long wait, and the scan
// stops there.
void LineScanTest::findsSimulator()
{
    QFETCH(QStringList, simulator);
    QFETCH(std::vector<int>, bauds);
    QFETCH(QString, parities);
    QFETCH(int, firstUnit);
    QFETCH(int, lastUnit);
    QFETCH(QString, found);
    QFETCH(int, tries);
    SimulatorProcess sim;
    QVERIFY2(sim.start(simulator), qPrintable(sim.errorText()));
    ModbusEngine engine;
    QStringList seen;
    const ScanResult result = scanLine(
        engine, optionsFor(sim.device(), bauds, parities.toStdString(), firstUnit, lastUnit),
        [&seen](const ScanStatus &status) {
            seen << QString::number(status.index) + (status.again ? "+" : "");
            return true;
        });
    QVERIFY2(result.errorNumber == 0, result.errorText.c_str());
    QCOMPARE(result.answers.size(), size_t(1));
    const ScanAnswer &answer = result.answers[0];
    QCOMPARE(describe(answer.combination), found);
    QCOMPARE(answer.errorNumber, 0);
    QVERIFY(answer.clock[4] >= 2024); // the year of the host's clock
    QCOMPARE(result.tried, size_t(tries));
    QCOMPARE(result.again, size_t(1));
    // Each combination once up to the one that answered, then the quiet wait and that
    // one again.
    QStringList expected;
    for (int i = 0; i < tries; ++i)
        expected << QString::number(i);
    expected << QString::number(tries - 1) + "+" << QString::number(tries - 1) + "+";
    QCOMPARE(seen, expected);
    QCOMPARE(engine.device(), std::string()); // left closed
    QVERIFY(!result.cancelled);
}

void LineScanTest::allGoesOn()
{
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--unit", "2"}), qPrintable(sim.errorText()));
    ScanOptions options = optionsFor(sim.device(), {19200}, "E", 1, 4);
    options.all = true;
    ModbusEngine engine;
    const ScanResult result = scanLine(engine, options);
    QVERIFY2(result.errorNumber == 0, result.errorText.c_str());
    QCOMPARE(result.tried, size_t(4));
    // Unit 2 and unit 1 before it, whose answer it might have been.
    QCOMPARE(result.again, size_t(2));
    QCOMPARE(result.answers.size(), size_t(1));
    QCOMPARE(result.answers[0].combination.unit, 2);
    QCOMPARE(scanSettingsBlock(result.answers[0], 3),
             "[port3]\ndevice = " + sim.device().toStdString() +
                 "\nbaud = 19200\nparity = E\ndata_bits = 8\nstop_bits = 1\nunit = 2\n");
}

// The port's keys the scan does not try go with every try: those given in the options
// and, beneath them, those of the port's section. The simulator hands back no echo,
// so a try that waits for one gets no answer.
void LineScanTest::otherKeysGoWithTries_data()
{
    QTest::addColumn<QByteArray>("settings"); // the settings file; the scan tries port 2
    QTest::addColumn<QString>("extra");       // the options' local_echo; empty: none
    QTest::addColumn<bool>("answered");

    QTest::newRow("no echo") << QByteArray("[port2]\n") << QString() << true;
    QTest::newRow("local echo in the options") << QByteArray("[port2]\n") << "true" << false;
    QTest::newRow("local echo in the port's section")
        << QByteArray("[port2]\nlocal_echo = true\n") << QString() << false;
    QTest::newRow("the options over the section")
        << QByteArray("[port2]\nlocal_echo = true\n") << "false" << true;
    QTest::newRow("another port's echo")
        << QByteArray("[port2]\n[port3]\nlocal_echo = true\n") << QString() << true;
}

void LineScanTest::otherKeysGoWithTries()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, extra);
    QFETCH(bool, answered);
    const QString file = QFile::decodeName(qgetenv("ZARVO_LINK_CONFIG"));
    const auto writeSettings = [&file](const QByteArray &contents) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               out.write(contents) == contents.size();
    };
    QVERIFY(writeSettings(settings));
    const auto emptied = qScopeGuard([&writeSettings] { writeSettings({}); });

    SimulatorProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.errorText()));
    ScanOptions options = optionsFor(sim.device(), {19200}, "E", 1, 1);
    options.port = 2;
    if (!extra.isEmpty())
        options.extra = {{"local_echo", extra.toStdString()}};
    ModbusEngine engine;
    const ScanResult result = scanLine(engine, options);
    QVERIFY2(result.errorNumber == 0, result.errorText.c_str());
    QCOMPARE(result.tried, size_t(1));
    QCOMPARE(result.answers.size(), size_t(answered ? 1 : 0));
}

// A port's keys as the settings window has them all, or as zarvo-ctl's options give a
// few over the file's: the scan takes the device and the framing, and sends with every
// try only the keys it does not set itself; the port's timeout is not each try's.
void LineScanTest::portScanOptions_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("settings"); // key=value beneath the keys, as a file's
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("expected"); // or "refused: " and the link's text

    QTest::newRow("every key of a port")
        << 2 << QStringList() << QStringList{"device=/dev/ttyUSB0",
                                             "baud=9600",
                                             "parity=N",
                                             "data_bits=7",
                                             "stop_bits=1",
                                             "unit=17",
                                             "timeout_ms=2000",
                                             "word_order=low_first",
                                             "trace=true",
                                             "serial_mode=rs485",
                                             "rts=up",
                                             "rts_delay_us=auto",
                                             "local_echo=true"}
        << "port=2 /dev/ttyUSB0 7 data 1 stop timeout=0 trace=true extra=word_order=low_first,"
           "serial_mode=rs485,rts=up,rts_delay_us=auto,local_echo=true";
    QTest::newRow("the settings beneath")
        << 3 << QStringList{"device=/dev/ttyUSB3", "stop_bits=2", "local_echo=true"}
        << QStringList{"rts=down"}
        << "port=3 /dev/ttyUSB3 8 data 2 stop timeout=0 trace=false extra=rts=down";
    QTest::newRow("the keys over the settings")
        << 1 << QStringList{"device=/dev/ttyUSB3", "data_bits=7"}
        << QStringList{"device=tcp://gateway", "data_bits=8"}
        << "port=1 tcp://gateway 8 data 1 stop timeout=0 trace=false extra=";
    QTest::newRow("a key refused") << 1 << QStringList() << QStringList{"rts=sideways"}
                                   << "refused: command line: rts = sideways";
    QTest::newRow("no such port") << 9 << QStringList() << QStringList()
                                  << "refused: port 9 has no device (ports 1 to 8)";
}

void LineScanTest::portScanOptions()
{
    QFETCH(int, port);
    QFETCH(QStringList, settings);
    QFETCH(QStringList, keys);
    QFETCH(QString, expected);
    const auto pairs = [](const QStringList &list) {
        SettingOverrides overrides;
        for (const QString &pair : list)
            overrides.emplace_back(pair.section(u'=', 0, 0).toStdString(),
                                   pair.section(u'=', 1).toStdString());
        return overrides;
    };
    LinkSettings beneath;
    LinkSettingsError error;
    for (const auto &[key, value] : pairs(settings))
        QVERIFY2(applySettingOverride(&beneath, port, key, value, &error), error.text.c_str());

    ScanOptions options;
    const bool built = ::portScanOptions(beneath, port, pairs(keys), &options, &error);
    if (expected.startsWith(QStringLiteral("refused: "))) {
        QVERIFY(!built);
        QCOMPARE(error.number, EINVAL);
        QVERIFY2(QString::fromStdString(error.text).startsWith(expected.mid(9)),
                 error.text.c_str());
        return;
    }
    QVERIFY2(built, error.text.c_str());
    QStringList extra;
    for (const auto &[key, value] : options.extra)
        extra << QString::fromStdString(key + '=' + value);
    QCOMPARE(QStringLiteral("port=%1 %2 %3 data %4 stop timeout=%5 trace=%6 extra=%7")
                 .arg(options.port)
                 .arg(QString::fromStdString(options.device))
                 .arg(options.dataBits)
                 .arg(options.stopBits)
                 .arg(options.timeoutMs)
                 .arg(QString::fromStdString(options.trace))
                 .arg(extra.join(u',')),
             expected);
    // The scan's own rates, parities and units.
    const ScanOptions defaults;
    QCOMPARE(options.bauds, defaults.bauds);
    QCOMPARE(options.parities, defaults.parities);
    QCOMPARE(options.lastUnit, defaults.lastUnit);
}

// Every try waits its fast wait out and no quiet time after it, and the scan ends within
// its bound on a silent line, with one request a try and nothing else.
void LineScanTest::silentLineWithinBound()
{
    PtyPair pty;
    QString why;
    QVERIFY2(openPtyPair(&pty, &why), qPrintable(why));
    const ScanOptions options = optionsFor(pty.path, {115200, 9600}, "EN", 1, 2);
    ModbusEngine engine;
    QElapsedTimer timer;
    timer.start();
    const ScanResult result = scanLine(engine, options);
    const qint64 took = timer.elapsed();
    QVERIFY2(result.errorNumber == 0, result.errorText.c_str());
    QVERIFY(result.answers.empty());
    QCOMPARE(result.tried, size_t(8));
    QCOMPARE(result.again, size_t(0));
    QCOMPARE(result.total, size_t(8));
    QVERIFY(!result.cancelled);
    // Setting the line up for each try is outside the bound; on a pty it takes well under
    // 100 ms for all of them.
    const ScanBound bound = scanBound(options);
    QVERIFY2(took <= bound.silentMs + 100,
             qPrintable(QStringLiteral("%1 ms, bound %2 ms").arg(took).arg(bound.silentMs)));
    // No try was cut short, and the last one's answer was listened for to its long wait.
    const std::vector<ScanCombination> combinations = scanCombinations(options);
    long long waits = combinations.back().timeoutMs;
    for (size_t i = 0; i + 1 < combinations.size(); ++i)
        waits += combinations[i].firstByteUs / 1000;
    QVERIFY2(took >= waits, qPrintable(QStringLiteral("%1 ms, less than %2").arg(took).arg(waits)));
    // What went out: eight requests and nothing else, all the same read of the clock.
    QByteArray sent(4096, '\0');
    const ssize_t n = ::read(pty.master, sent.data(), sent.size());
    QCOMPARE(n, ssize_t(8 * 8));
    for (int i = 0; i < 8; ++i) {
        const QByteArray frame = sent.mid(8 * i, 8);
        QCOMPARE(int(frame[0]), i / 4 + 1);                           // the unit
        QCOMPARE(frame.mid(1, 5), QByteArray::fromHex("030bb8000c")); // FC 3, 3000, 12
    }
}

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// A line in time alone for the scan's pace: a controller that answers one combination
// some time after its request, stray bytes at set times, and a device that sends every
// so often by itself. Each try takes 1 ms to set the line up; a reply takes 1 ms.
class TimedLine
{
public:
    TimedLine(int controller, Ms turnaround, QList<int> strays, Ms chatter)
        : mController(controller), mTurnaround(turnaround)
    {
        for (const int at : strays)
            mArrivals.push_back({Ms(at), false});
        for (Ms at = 5ms; chatter > 0ms && at < 60000ms; at += chatter)
            mArrivals.push_back({at, true});
    }

    // Runs the pace to its end; each step as "3" (a try), "3+" (made again), "x" (a try
    // kept back by bytes waiting), "Q" (a quiet wait) or "L" (listening after the last).
    QString run(ScanPace &pace)
    {
        QStringList steps;
        for (int guard = 0; guard < 500; ++guard) {
            const ScanPace::Step step = pace.next();
            switch (step.kind) {
            case ScanPace::Step::Kind::Done:
                return steps.join(u' ');
            case ScanPace::Step::Kind::Try:
                steps << tryOnce(pace, step);
                break;
            case ScanPace::Step::Kind::Quiet:
                steps << QStringLiteral("Q");
                quiet(pace, step);
                break;
            case ScanPace::Step::Kind::Listen:
                steps << QStringLiteral("L");
                listen(pace, step);
                break;
            }
        }
        return QStringLiteral("(no end)");
    }

private:
    struct Arrival
    {
        Ms at;
        bool reply;
    };

    static ScanPace::Time time(Ms at) { return ScanPace::Time{} + 1h + at; }

    std::optional<Arrival> first(Ms after, Ms by) const
    {
        std::optional<Arrival> found;
        for (const Arrival &a : mArrivals) {
            if (a.at > after && a.at <= by && (!found || a.at < found->at))
                found = a;
        }
        return found;
    }

    void consumeTo(Ms by)
    {
        for (const Arrival &a : mArrivals) {
            if (a.at <= by)
                mLastByte = std::max(mLastByte, a.at);
        }
        std::erase_if(mArrivals, [by](const Arrival &a) { return a.at <= by; });
    }

    QString tryOnce(ScanPace &pace, const ScanPace::Step &step)
    {
        mNow += 1ms;
        ScanPace::Tried seen;
        seen.since = time(mLastLook);
        if (first(Ms::min(), mNow)) {
            consumeTo(mNow);
            seen.sent = false;
            mLastLook = mNow;
            pace.tried(seen);
            return QStringLiteral("x");
        }
        seen.sentAt = time(mNow);
        if (int(step.index) == mController)
            mArrivals.push_back({mNow + mTurnaround, true});
        const Ms wait = std::chrono::ceil<Ms>(step.wait);
        if (const std::optional<Arrival> a = first(mNow, mNow + wait)) {
            seen.heard = a->reply ? ScanPace::Tried::Heard::Answer : ScanPace::Tried::Heard::Other;
            seen.firstByteAt = time(a->at);
            mNow = a->at + 1ms;
            consumeTo(mNow);
        } else {
            mNow += wait;
        }
        mLastLook = mNow;
        pace.tried(seen);
        return QString::number(step.index) + (step.again ? "+" : "");
    }

    void quiet(ScanPace &pace, const ScanPace::Step &step)
    {
        const Ms start = mNow;
        const Ms wait = std::chrono::ceil<Ms>(step.wait);
        const Ms giveUp = start + std::chrono::ceil<Ms>(step.giveUp);
        bool quiet = false;
        for (;;) {
            if (mLastByte + wait <= mNow) {
                quiet = true;
                break;
            }
            if (mNow >= giveUp)
                break;
            const Ms limit = std::min(mLastByte + wait, giveUp);
            if (const std::optional<Arrival> a = first(mNow, limit)) {
                mNow = a->at;
                consumeTo(mNow);
            } else {
                mNow = limit;
            }
        }
        mLastLook = mNow;
        pace.quieted(quiet, time(mNow));
    }

    void listen(ScanPace &pace, const ScanPace::Step &step)
    {
        const Ms until = std::chrono::duration_cast<Ms>(step.until - time(0ms));
        const std::optional<Arrival> a = first(mNow, until);
        mNow = a ? a->at : std::max(mNow, until);
        if (a)
            consumeTo(mNow);
        mLastLook = mNow;
        pace.listened(a ? std::optional(time(a->at)) : std::nullopt);
    }

    const int mController;
    const Ms mTurnaround;
    std::vector<Arrival> mArrivals;
    Ms mNow{0};
    Ms mLastLook{0};
    Ms mLastByte{-100000};
};

} // namespace

// The pace over a line in time alone: each combination fast (60 ms for the first byte),
// made again with the long wait (500 ms) after a quiet line where bytes came, and only
// an answer inside its own long wait reported.
void LineScanTest::pace_data()
{
    QTest::addColumn<int>("combinations");
    QTest::addColumn<int>("controller"); // the combination that answers; -1: none
    QTest::addColumn<int>("turnaroundMs");
    QTest::addColumn<QList<int>>("strays"); // single bytes of noise, at these times
    // A device sending an exception frame by itself this often (0: none), which looks like
    // an answer wherever it lands.
    QTest::addColumn<int>("chatterMs");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("traffic");

    QTest::newRow("silent") << 4 << -1 << 0 << QList<int>() << 0 << false << "0 1 2 3 L"
                            << ""
                            << "none";
    // Its answer in its own wait might still be an earlier try's late one.
    QTest::newRow("answered within the allowance")
        << 4 << 2 << 20 << QList<int>() << 0 << false << "0 1 2 Q 2+"
        << "2"
        << "none";
    QTest::newRow("every answer, within the allowance")
        << 3 << 1 << 20 << QList<int>() << 0 << true << "0 1 Q 1+ 0+ 2 L"
        << "1"
        << "none";
    // The answer to try 1 comes in try 3's wait: every try it may answer is made again,
    // the latest first.
    QTest::newRow("answered past the allowance")
        << 5 << 1 << 150 << QList<int>() << 0 << false << "0 1 2 3 Q 3+ 2+ 1+"
        << "1"
        << "none";
    QTest::newRow("answered past the allowance, the last try")
        << 2 << 1 << 150 << QList<int>() << 0 << false << "0 1 L Q 1+"
        << "1"
        << "none";
    // Later than the long wait: the tries it lands on are made again, and none of them
    // answers; the one it answered is past its long wait.
    QTest::newRow("answered past the long wait")
        << 14 << 0 << 700 << QList<int>() << 0 << false
        << "0 1 2 3 4 5 6 7 8 9 10 11 Q 11+ 10+ 9+ 8+ 7+ 6+ 5+ 4+ 12 13 L"
        << ""
        << "none";
    // After a silent going back the line is known silent: an answer in a try's own wait
    // is its own.
    QTest::newRow("answered alone after a silent line")
        << 3 << 1 << 20 << QList<int>{30} << 0 << false << "0 Q 0+ 1"
        << "1"
        << "none";
    QTest::newRow("a stray byte") << 3 << -1 << 0 << QList<int>{90} << 0 << false
                                  << "0 1 Q 1+ 0+ 2 L"
                                  << ""
                                  << "none";
    QTest::newRow("a line that talks on its own")
        << 4 << -1 << 0 << QList<int>() << 10 << true << "0 Q"
        << ""
        << "never quiet";
    // Noise in a try made again is not its answer; noise while listening after the last
    // try makes the last tries again.
    QTest::newRow("noise now and then") << 5 << -1 << 0 << QList<int>{90, 1200, 1700} << 0 << true
                                        << "0 1 Q 1+ 0+ 2 3 4 L Q 4+ 3+ 2+"
                                        << ""
                                        << "none";
    // Bytes before the first try and before a try after a silent going back: nothing the
    // scan sent can have caused them, twice.
    QTest::newRow("bytes no try explains")
        << 3 << -1 << 0 << QList<int>{-1, 530, 1532} << 0 << false << "x Q 0 Q 0+ x"
        << ""
        << "unexplained";
}

void LineScanTest::pace()
{
    QFETCH(int, combinations);
    QFETCH(int, controller);
    QFETCH(int, turnaroundMs);
    QFETCH(QList<int>, strays);
    QFETCH(int, chatterMs);
    QFETCH(bool, all);
    QFETCH(QString, steps);
    QFETCH(QString, answers);
    QFETCH(QString, traffic);
    ScanPace pace(std::vector<ScanPace::Waits>(size_t(combinations), {60ms, 500ms}), all);
    TimedLine line(controller, Ms(turnaroundMs), strays, Ms(chatterMs));
    QCOMPARE(line.run(pace), steps);
    QStringList found;
    for (const size_t index : pace.answers())
        found << QString::number(index);
    QCOMPARE(found.join(u' '), answers);
    const char *const names[] = {"none", "never quiet", "unexplained"};
    QCOMPARE(QString::fromLatin1(names[int(pace.traffic())]), traffic);
    QCOMPARE(pace.left(), ScanPace::Duration::zero());
}

void LineScanTest::slowControllerFound_data()
{
    QTest::addColumn<int>("turnaround");
    QTest::addColumn<bool>("ownWait"); // answered in its own fast try's wait
    // At 115200 baud the paced simulator's reply starts 4 ms and its frame's end 5 ms after
    // the request: 20 ms more is within the allowance, 120 ms past it.
    QTest::newRow("within the allowance") << 20 << true;
    QTest::newRow("past the allowance") << 120 << false;
}

// A strict, paced simulator slow to answer is found at its own line and unit: at once
// within the allowance, by going back past it.
void LineScanTest::slowControllerFound()
{
    QFETCH(int, turnaround);
    QFETCH(bool, ownWait);
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--strict-line", "--pace", "--baud", "115200", "--parity", "O", "--unit",
                        "3", "--turnaround-ms", QString::number(turnaround)}),
             qPrintable(sim.errorText()));
    ModbusEngine engine;
    QStringList seen;
    ScanOptions options = optionsFor(sim.device(), {57600, 115200, 38400}, "ENO", 2, 3);
    const ScanResult result = scanLine(engine, options, [&seen](const ScanStatus &status) {
        seen << QString::number(status.index) + (status.again ? "+" : "");
        return true;
    });
    QVERIFY2(result.errorNumber == 0, result.errorText.c_str());
    QCOMPARE(result.answers.size(), size_t(1));
    const ScanAnswer &answer = result.answers[0];
    QCOMPARE(describe(answer.combination), QStringLiteral("115200 8O1 unit 3"));
    QCOMPARE(answer.errorNumber, 0);
    QVERIFY(answer.firstByteMs >= turnaround);
    const size_t index = 9 + 5; // unit 2's nine, then 57600 E, N, O and 115200 E, N
    if (ownWait) {
        QCOMPARE(result.tried, index + 1);
        QCOMPARE(seen.mid(int(index) + 1), QStringList({"14+", "14+"}));
    } else {
        // Its answer came in a later try's wait; that one and each before it back to
        // this one were made again.
        QVERIFY2(result.tried > index + 1, qPrintable(seen.join(u' ')));
        QVERIFY2(result.again >= result.tried - index, qPrintable(seen.join(u' ')));
        QCOMPARE(seen.back(), QStringLiteral("14+"));
    }
    // The timeout the block gives is long enough for the line and the turnaround.
    QVERIFY(answer.timeoutMs >= answer.firstByteMs + kScanTurnaroundMs);
}

// A device repeating one exception frame by itself, as fast as the line carries it:
// no answer at any setting, the line's own traffic reported with what was seen.
void LineScanTest::chatteringLine()
{
    PtyPair pty;
    QString why;
    QVERIFY2(openPtyPair(&pty, &why), qPrintable(why));
    std::atomic<bool> done = false;
    std::thread chatter([&pty, &done] {
        const unsigned char frame[] = {0x01, 0x83, 0x02, 0xc0, 0xf1};
        while (!done) {
            if (::write(pty.master, frame, sizeof frame) < 0)
                break;
            // What the scan sends is read and dropped, as a bus would not hand it back.
            char sink[256];
            pollfd p = {pty.master, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0)
                (void)!::read(pty.master, sink, sizeof sink);
        }
    });
    const auto stop = qScopeGuard([&] {
        done = true;
        chatter.join();
    });
    ScanOptions options = optionsFor(pty.path, {9600, 19200}, "ENO", 1, 1);
    options.all = true;
    ModbusEngine engine;
    const ScanResult result = scanLine(engine, options);
    QVERIFY(result.answers.empty());
    QCOMPARE(result.errorNumber, EMBBADDATA);
    QVERIFY2(QString::fromStdString(result.errorText)
                 .startsWith("Scan: the line on " + pty.path +
                             " carries traffic of its own: 01 83 02 c0 f1 01 83 02 c0 f1"),
             result.errorText.c_str());
    QVERIFY(result.tried < 6);
}

// Bytes already on the line before the first try are no answer to it: the try is kept
// back until the line has been silent a full timeout, and the scan goes on.
void LineScanTest::strayBytesWaitedOut()
{
    PtyPair pty;
    QString why;
    QVERIFY2(openPtyPair(&pty, &why), qPrintable(why));
    ModbusEngine engine;
    QStringList seen;
    const ScanOptions options = optionsFor(pty.path, {19200}, "EN", 1, 1);
    const ScanResult result = scanLine(engine, options, [&](const ScanStatus &status) {
        if (seen.isEmpty() && ::write(pty.master, "\x01\x83\x02", 3) != 3)
            return false;
        seen << QString::number(status.index) + (status.again ? "+" : "");
        return true;
    });
    QVERIFY2(result.errorNumber == 0, result.errorText.c_str());
    QVERIFY(result.answers.empty());
    QCOMPARE(result.tried, size_t(2));
    QCOMPARE(result.again, size_t(0));
    // The first try kept back, the quiet wait, both tries and the listening after the last.
    QCOMPARE(seen, QStringList({"0", "0+", "0", "1", "1"}));
    QByteArray sent(4096, '\0');
    QCOMPARE(::read(pty.master, sent.data(), sent.size()), ssize_t(2 * 8));
}

// An adapter that hands back what it sends, left without local_echo, is told as such:
// every try would otherwise take its own request back.
void LineScanTest::echoReported()
{
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--echo", "--unit", "9"}), qPrintable(sim.errorText()));
    ModbusEngine engine;
    const ScanResult result = scanLine(engine, optionsFor(sim.device(), {19200}, "E", 1, 3));
    QVERIFY(result.answers.empty());
    QCOMPARE(result.errorNumber, EMBBADDATA);
    QCOMPARE(QString::fromStdString(result.errorText),
             "Scan: the adapter on " + sim.device() +
                 " echoes what it sends (set local_echo = true)");
    QCOMPARE(result.tried, size_t(1));

    // With it, the echo is read and the scan goes on to the unit that answers.
    ScanOptions echoing = optionsFor(sim.device(), {19200}, "E", 8, 9);
    echoing.extra = {{"local_echo", "true"}};
    const ScanResult found = scanLine(engine, echoing);
    QVERIFY2(found.errorNumber == 0, found.errorText.c_str());
    QCOMPARE(found.answers.size(), size_t(1));
    QCOMPARE(found.answers[0].combination.unit, 9);
}

void LineScanTest::cancel()
{
    PtyPair pty;
    QString why;
    QVERIFY2(openPtyPair(&pty, &why), qPrintable(why));
    ModbusEngine engine;
    std::vector<long long> left;
    const ScanResult result = scanLine(engine, optionsFor(pty.path, {115200}, "ENO", 1, 247),
                                       [&left](const ScanStatus &status) {
                                           left.push_back(status.leftMs);
                                           return status.total == 741 && status.index < 2;
                                       });
    QVERIFY(result.cancelled);
    QCOMPARE(result.tried, size_t(2));
    QVERIFY(result.answers.empty());
    QCOMPARE(result.errorNumber, 0);
    // What is left shrinks by each fast wait, from the silent bound.
    QCOMPARE(left.size(), size_t(3));
    QVERIFY(left[0] > left[1] && left[1] > left[2]);
    QCOMPARE(left[0], scanBound(optionsFor(pty.path, {115200}, "ENO", 1, 247)).silentMs);
}

void LineScanTest::missingDeviceEndsScan()
{
    const QString gone = mDir.filePath(QStringLiteral("ttyGone"));
    ModbusEngine engine;
    const ScanResult result = scanLine(engine, optionsFor(gone, {9600}, "E", 1, 247));
    QCOMPARE(result.errorNumber, ENOENT);
    QCOMPARE(QString::fromStdString(result.errorText), "OpenPort: " + gone + ": no such device");
    QCOMPARE(result.tried, size_t(0));
    QVERIFY(result.answers.empty());
}

QTEST_GUILESS_MAIN(LineScanTest)
#include "tst_linescan.moc"
