#include "linescan.h"

#include "ptypair.h"
#include "simulatorprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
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
    QTest::addColumn<int>("given");
    QTest::addColumn<QString>("expected");
    QTest::newRow("9600, the line's least plus the margin") << 9600 << 0 << "least + margin";
    QTest::newRow("1200") << 1200 << 0 << "least + margin";
    QTest::newRow("given, longer than the least") << 9600 << 3000 << "given";
    QTest::newRow("given, raised to the least") << 1200 << 100 << "least";
}

// Never shorter than the link takes for the line, which it would refuse.
void LineScanTest::timeouts()
{
    QFETCH(int, baud);
    QFETCH(int, given);
    QFETCH(QString, expected);
    ScanOptions options = optionsFor(QStringLiteral("/dev/ttyS0"), {baud}, "E", 1, 1);
    options.timeoutMs = given;
    PortSettings line;
    line.baud = baud;
    const int least = leastTimeoutMs(line);
    QVERIFY(least > 0 && least < 3000);
    const int timeout = expected == "given"   ? given
                        : expected == "least" ? least
                                              : least + kScanMarginMs;
    const std::vector<ScanCombination> combinations = scanCombinations(options);
    QCOMPARE(combinations.size(), size_t(1));
    QCOMPARE(combinations[0].timeoutMs, timeout);
    QCOMPARE(scanBoundMs(options), 3LL * timeout);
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
    QCOMPARE(scanSettingsBlock(combinations[0], 2),
             std::string("[port2]\ndevice = tcp://gw:5020\nunit = 4\n"));
}

// What a found line needs written to work pasted in place of the port's section: a
// timeout where the link's default is too short for the line, as long as the tries
// waited, and the keys the tries were made with that are not their defaults.
void LineScanTest::settingsBlock_data()
{
    QTest::addColumn<QString>("line"); // baud and framing, or tcp
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("after"); // what follows "unit = 5\n"

    QTest::newRow("9600: the default will do") << "9600 8E1" << QStringList() << "";
    QTest::newRow("1200 8N1") << "1200 8N1" << QStringList() << "timeout_ms = 625\n";
    QTest::newRow("1200 8E1") << "1200 8E1" << QStringList() << "timeout_ms = 683\n";
    QTest::newRow("110 8E1") << "110 8E1" << QStringList() << "timeout_ms = 6950\n";
    QTest::newRow("a gateway") << "tcp" << QStringList() << "";
    // The port's timeout and trace are not the found line's; keys at their defaults say nothing.
    QTest::newRow("the keys the tries had")
        << "1200 8N1" << QStringList{"device=/dev/ttyUSB9", "baud=19200", "unit=3",
                                     "timeout_ms=2000",     "trace=true", "word_order=high_first",
                                     "serial_mode=rs485",   "rts=up",     "rts_delay_us=120",
                                     "local_echo=true"}
        << "timeout_ms = 625\nserial_mode = rs485\nrts = up\nrts_delay_us = 120\n"
           "local_echo = true\n";
    QTest::newRow("every key at its default")
        << "9600 8E1"
        << QStringList{"word_order=high_first", "serial_mode=rs232", "rts=none",
                       "rts_delay_us=auto", "local_echo=false"}
        << "";
    QTest::newRow("low word first")
        << "9600 8E1" << QStringList{"word_order=low_first"} << "word_order = low_first\n";
}

void LineScanTest::settingsBlock()
{
    QFETCH(QString, line);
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
    QCOMPARE(QString::fromStdString(scanSettingsBlock(found, 2, pairs)),
             head + QStringLiteral("unit = 5\n") + after);
    // The window's Find keeps the same timeout.
    const QRegularExpression kept(QStringLiteral("timeout_ms = ([0-9]+)"));
    const QRegularExpressionMatch match = kept.match(after);
    QCOMPARE(scanFoundTimeoutMs(found), match.hasMatch() ? match.captured(1).toInt() : 500);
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

// The simulator answers only the request at its own line settings and unit; the scan
// stops at that one.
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
    std::vector<size_t> seen;
    const ScanResult result = scanLine(
        engine, optionsFor(sim.device(), bauds, parities.toStdString(), firstUnit, lastUnit),
        [&seen](size_t index, size_t, const ScanCombination &) {
            seen.push_back(index);
            return true;
        });
    QVERIFY2(result.errorNumber == 0, result.errorText.c_str());
    QCOMPARE(result.answers.size(), size_t(1));
    const ScanAnswer &answer = result.answers[0];
    QCOMPARE(describe(answer.combination), found);
    QCOMPARE(answer.errorNumber, 0);
    QVERIFY(answer.clock[4] >= 2024); // the year of the host's clock
    QCOMPARE(result.tried, size_t(tries));
    QCOMPARE(seen.size(), size_t(tries));
    QCOMPARE(seen.back(), size_t(tries - 1));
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
    QCOMPARE(result.answers.size(), size_t(1));
    QCOMPARE(result.answers[0].combination.unit, 2);
    QCOMPARE(scanSettingsBlock(result.answers[0].combination, 3),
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

// Every try fails, each waits out the quiet time the one before left, and the scan
// still ends within its bound.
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
    QCOMPARE(result.total, size_t(8));
    QVERIFY(!result.cancelled);
    // Opening the device is outside the bound; a pty opens in well under 100 ms.
    QVERIFY2(took <= scanBoundMs(options) + 100,
             qPrintable(QStringLiteral("%1 ms, bound %2 ms").arg(took).arg(scanBoundMs(options))));
    // Each failure's quiet time was kept: at least two timeouts a try but the first.
    long long least = 0;
    for (const ScanCombination &c : scanCombinations(options))
        least += 2 * c.timeoutMs;
    least -= scanCombinations(options).front().timeoutMs;
    QVERIFY2(took >= least, qPrintable(QStringLiteral("%1 ms, less than %2").arg(took).arg(least)));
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

void LineScanTest::cancel()
{
    PtyPair pty;
    QString why;
    QVERIFY2(openPtyPair(&pty, &why), qPrintable(why));
    ModbusEngine engine;
    const ScanResult result = scanLine(engine, optionsFor(pty.path, {115200}, "ENO", 1, 247),
                                       [](size_t index, size_t total, const ScanCombination &) {
                                           return total == 741 && index < 2;
                                       });
    QVERIFY(result.cancelled);
    QCOMPARE(result.tried, size_t(2));
    QVERIFY(result.answers.empty());
    QCOMPARE(result.errorNumber, 0);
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
