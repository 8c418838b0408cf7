#include "accessdrop.h"
#include "controller.h"
#include "enginetext.h"
#include "linertu.h"
#include "linksettingsfile.h"
#include "modbusengine.h"
#include "ptypair.h"
#include "registermap.h"
#include "simulatorprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Operation = std::function<qint32(ModbusEngine &)>;

Q_DECLARE_METATYPE(Operation)

namespace {

constexpr int kTimeoutMs = 200;

// What the simulator's variables start out as.
qint32 initialVariable(int n)
{
    return Sim::Controller::initialVariable(n);
}

// The value a link set to low word first reads from registers written high word first.
qint32 swappedWords(qint32 value)
{
    return RegisterMap::fromWords(RegisterMap::lowWord(value), RegisterMap::highWord(value));
}

// Every operation once, with arguments in range.
const QList<QPair<const char *, Operation>> &allOperations()
{
    static qint32 a, b, c, d, e, f;
    static const QList<QPair<const char *, Operation>> operations = {
        {"SendIR", [](ModbusEngine &l) { return l.sendIR(1, 2, 3); }},
        {"GetIR", [](ModbusEngine &l) { return l.getIR(&a, &b, &c); }},
        {"SendPoint", [](ModbusEngine &l) { return l.sendPoint(1, 0, 1); }},
        {"GetPoint", [](ModbusEngine &l) { return l.getPoint(0, 0, &a); }},
        {"GetTimer", [](ModbusEngine &l) { return l.getTimer(0, &a); }},
        {"GetVariable", [](ModbusEngine &l) { return l.getVariable(0, &a); }},
        {"GetTime", [](ModbusEngine &l) { return l.getTime(&a, &b, &c, &d, &e, &f); }},
        {"SetTime", [](ModbusEngine &l) { return l.setTime(12, 30, 6, 15, 2026, 1); }},
    };
    return operations;
}

// Sends a descriptor's output to a file for as long as it lives.
class OutputCapture
{
public:
    explicit OutputCapture(int fd) : mFd(fd), mFile(std::tmpfile())
    {
        std::fflush(nullptr);
        mSaved = ::dup(fd);
        ::dup2(fileno(mFile), fd);
    }
    ~OutputCapture()
    {
        finish();
        std::fclose(mFile);
    }
    QByteArray finish()
    {
        if (mSaved >= 0) {
            std::fflush(nullptr);
            ::dup2(mSaved, mFd);
            ::close(mSaved);
            mSaved = -1;
        }
        QFile file;
        file.open(fileno(mFile), QIODevice::ReadOnly);
        file.seek(0);
        return file.readAll();
    }

private:
    int mFd;
    std::FILE *mFile;
    int mSaved = -1;
};

// A line with nobody on it, where the test reads what the link sends.
class SilentLine
{
public:
    bool open(QString *error) { return openPtyPair(&mPty, error); }
    QString path() const { return mPty.path; }

    // What arrived within waitMs.
    QByteArray sent(int waitMs) const
    {
        QByteArray bytes;
        pollfd p = {mPty.master, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0) {
            char buffer[256];
            const ssize_t n = ::read(mPty.master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }

private:
    PtyPair mPty;
};

} // namespace

// The link on its own, against the real simulator (or, where the test must see
// the line itself, a pseudo-terminal nobody answers on).
class ModbusEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void notOpen_data();
    void notOpen();
    void closeWithNoneOpen();
    void unmappedPort_data();
    void unmappedPort();
    void badArgument_data();
    void badArgument();
    void openSendsNothing();
    void settingsErrorOnOpen();
    void settingsReadAtEachOpen();
    void timeoutShorterThanTheLine_data();
    void timeoutShorterThanTheLine();
    void defaultDeviceNamed();
    void silentDefaultDeviceNamed();
    void rs485Refused();
    void missingDevice();
    void notASerialPort();
    void permissionDenied();
    void busy();
    void reopenClosesFirst();

    void readsAndWrites_data();
    void readsAndWrites();
    void faultyReply_data();
    void faultyReply();
    void silentController();
    void lateReply_data();
    void lateReply();
    void quietTimeAfterAFailure();
    void noQuietTimeAfterAnException();
    void vanishedDevice_data();
    void vanishedDevice();
    void trace();
    void traceFileKinds_data();
    void traceFileKinds();

private:
    bool startSimulator(const QStringList &arguments = {}, int timeoutMs = kTimeoutMs,
                        const QByteArray &extra = {});
    void writeConfig(const QString &device, int timeoutMs, const QByteArray &extra);
    bool openLink(ModbusEngine &link);

    std::unique_ptr<QTemporaryDir> mDir;
    QString mConfig;
    std::unique_ptr<SimulatorProcess> mSim;
    std::unique_ptr<ModbusEngine> mLink;
};

void ModbusEngineTest::initTestCase()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    mConfig = mDir->filePath(QStringLiteral("link.ini"));
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(mConfig));
}

void ModbusEngineTest::init()
{
    mLink = std::make_unique<ModbusEngine>();
}

void ModbusEngineTest::cleanup()
{
    mLink.reset();
    mSim.reset();
}

// A simulator of the test's own, with port 1 on it.
bool ModbusEngineTest::startSimulator(const QStringList &arguments, int timeoutMs,
                                      const QByteArray &extra)
{
    mSim = std::make_unique<SimulatorProcess>();
    if (!mSim->start(arguments)) {
        qWarning("%s", qPrintable(mSim->errorText()));
        return false;
    }
    writeConfig(mSim->device(), timeoutMs, extra);
    return true;
}

void ModbusEngineTest::writeConfig(const QString &device, int timeoutMs, const QByteArray &extra)
{
    QString error;
    QVERIFY2(writeLinkSettings(mConfig, device, timeoutMs, extra.isEmpty() ? extra : extra + "\n",
                               &error),
             qPrintable(error));
}

bool ModbusEngineTest::openLink(ModbusEngine &link)
{
    if (link.openPort(1) != 0) {
        qWarning("%s", qPrintable(errorTextOf(link)));
        return false;
    }
    return true;
}

void ModbusEngineTest::notOpen_data()
{
    QTest::addColumn<Operation>("operation");
    for (const auto &[name, operation] : allOperations())
        QTest::newRow(name) << operation;
}

void ModbusEngineTest::notOpen()
{
    QFETCH(Operation, operation);
    QVERIFY(startSimulator());
    QVERIFY(operation(*mLink) < 0);
    QCOMPARE(mLink->errorNumber(), ENOTCONN);
    QCOMPARE(errorTextOf(*mLink), QString::fromLatin1(QTest::currentDataTag()) + ": port not open");

    // Also after a port was open and closed again.
    QVERIFY(openLink(*mLink));
    QCOMPARE(mLink->closePort(), 0);
    QVERIFY(operation(*mLink) < 0);
    QCOMPARE(mLink->errorNumber(), ENOTCONN);
}

void ModbusEngineTest::closeWithNoneOpen()
{
    QCOMPARE(mLink->closePort(), 0);
    QCOMPARE(mLink->closePort(), 0);
    QVERIFY(mLink->device().empty());
}

void ModbusEngineTest::unmappedPort_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("0") << 0;
    QTest::newRow("9") << 9;
    QTest::newRow("-3") << -3;
    QTest::newRow("32767") << 32767;
}

void ModbusEngineTest::unmappedPort()
{
    QFETCH(int, port);
    QVERIFY(startSimulator());
    QVERIFY(openLink(*mLink));
    QVERIFY(mLink->openPort(port) < 0);
    QCOMPARE(mLink->errorNumber(), ENODEV);
    QCOMPARE(errorTextOf(*mLink),
             QStringLiteral("OpenPort: port %1 has no device (ports 1 to 8)").arg(port));
    // The port open before is closed, not left as it was.
    QVERIFY(mLink->device().empty());
    QVERIFY(mLink->getTimer(0, nullptr) < 0);
    QCOMPARE(mLink->errorNumber(), ENOTCONN);
}

void ModbusEngineTest::badArgument_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("message");

    static qint32 v, w, x, y, z;
    const auto row = [](const char *name, Operation op, const char *message) {
        QTest::newRow(name) << op << QString::fromLatin1(message);
    };
    row(
        "GetPoint module 16", [](ModbusEngine &l) { return l.getPoint(16, 0, &v); },
        "GetPoint: module index 16 is out of range (0 to 15)");
    row(
        "GetPoint module -1", [](ModbusEngine &l) { return l.getPoint(-1, 0, &v); },
        "GetPoint: module index -1 is out of range (0 to 15)");
    row(
        "GetPoint point 16", [](ModbusEngine &l) { return l.getPoint(0, 16, &v); },
        "GetPoint: point 16 is out of range (0 to 15)");
    row(
        "SendPoint module 0", [](ModbusEngine &l) { return l.sendPoint(0, 0, 1); },
        "SendPoint: module 0 is out of range (1 to 16)");
    row(
        "SendPoint module 17", [](ModbusEngine &l) { return l.sendPoint(17, 0, 1); },
        "SendPoint: module 17 is out of range (1 to 16)");
    row(
        "SendPoint point -1", [](ModbusEngine &l) { return l.sendPoint(1, -1, 1); },
        "SendPoint: point -1 is out of range (0 to 15)");
    row(
        "SendPoint value 2", [](ModbusEngine &l) { return l.sendPoint(1, 0, 2); },
        "SendPoint: value 2 is not 0 or 1");
    row(
        "SendPoint value -1", [](ModbusEngine &l) { return l.sendPoint(1, 0, -1); },
        "SendPoint: value -1 is not 0 or 1");
    row(
        "SendIR number 1024", [](ModbusEngine &l) { return l.sendIR(1024, 0, 0); },
        "SendIR: IR number 1024 is out of range (0 to 1023)");
    row(
        "SendIR number -1", [](ModbusEngine &l) { return l.sendIR(-1, 0, 0); },
        "SendIR: IR number -1 is out of range (0 to 1023)");
    row(
        "SendIR module 16", [](ModbusEngine &l) { return l.sendIR(0, 16, 0); },
        "SendIR: module 16 is out of range (0 to 15)");
    row(
        "SendIR zone 16", [](ModbusEngine &l) { return l.sendIR(0, 0, 16); },
        "SendIR: zone 16 is out of range (0 to 15)");
    row(
        "GetVariable 256", [](ModbusEngine &l) { return l.getVariable(256, &v); },
        "GetVariable: variable 256 is out of range (0 to 255)");
    row(
        "GetVariable -1", [](ModbusEngine &l) { return l.getVariable(-1, &v); },
        "GetVariable: variable -1 is out of range (0 to 255)");
    row(
        "GetTimer 64", [](ModbusEngine &l) { return l.getTimer(64, &v); },
        "GetTimer: timer 64 is out of range (0 to 63)");
    row(
        "GetVariable null", [](ModbusEngine &l) { return l.getVariable(0, nullptr); },
        "GetVariable: no place for a result (null pointer)");
    row(
        "GetIR null", [](ModbusEngine &l) { return l.getIR(&v, nullptr, &w); },
        "GetIR: no place for a result (null pointer)");
    row(
        "GetTime null", [](ModbusEngine &l) { return l.getTime(&v, &w, &x, &y, &z, nullptr); },
        "GetTime: no place for a result (null pointer)");
}

// Refused before anything goes on the line.
void ModbusEngineTest::badArgument()
{
    QFETCH(Operation, operation);
    QFETCH(QString, message);
    SilentLine line;
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    writeConfig(line.path(), kTimeoutMs, {});
    QVERIFY(openLink(*mLink));

    QVERIFY(operation(*mLink) < 0);
    QCOMPARE(mLink->errorNumber(), EINVAL);
    QCOMPARE(errorTextOf(*mLink), message);
    QCOMPARE(line.sent(20).toHex(' '), QByteArray());
}

// OpenPort sends nothing, and the first call's request is the first frame on the line.
void ModbusEngineTest::openSendsNothing()
{
    SilentLine line;
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    writeConfig(line.path(), 50, {});
    QVERIFY(openLink(*mLink));
    QVERIFY(openLink(*mLink));
    QCOMPARE(line.sent(50).toHex(' '), QByteArray());

    qint32 value = 4711;
    QVERIFY(mLink->getVariable(3, &value) < 0);
    QCOMPARE(mLink->errorNumber(), ETIMEDOUT);
    QCOMPARE(value, 4711);
    // Unit 1, read holding registers, 2 registers at 1006, the CRC.
    QCOMPARE(line.sent(20).toHex(' '), QByteArray("01 03 03 ee 00 02 a4 7a"));
}

void ModbusEngineTest::settingsErrorOnOpen()
{
    QVERIFY(startSimulator({}, kTimeoutMs, "baud=19k2"));
    QVERIFY(mLink->openPort(1) < 0);
    QCOMPARE(mLink->errorNumber(), EINVAL);
    QCOMPARE(errorTextOf(*mLink), "OpenPort: " + mConfig + ": [port1] baud = 19k2 is not a number");
    QVERIFY(mLink->device().empty());

    QFile::remove(mConfig);
    QVERIFY(mLink->openPort(1) < 0);
    QCOMPARE(mLink->errorNumber(), ENOENT);
    QCOMPARE(errorTextOf(*mLink),
             "OpenPort: " + mConfig + ": no such file (named by ZARVO_LINK_CONFIG)");
}

// A timeout the line's own exchange does not fit in is refused, naming where it came from
// and the least that works: a late reply would otherwise pass for the next answer.
void ModbusEngineTest::timeoutShorterThanTheLine_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("message");

    QTest::newRow("from the file") << QByteArray("[port1]\nbaud = 110\ntimeout_ms = 500\n")
                                   << "%1: [port1] timeout_ms = 500 is too short for the line: the "
                                      "longest request and reply take "
                                      "6900 ms at 110 baud 8E1 (set timeout_ms to at least 6900)";
    QTest::newRow("the default")
        << QByteArray("[port1]\nbaud = 600\nparity = N\nstop_bits = 2\n")
        << "[port1] timeout_ms = 500 (the default) is too short for the line: the longest "
           "request and reply take 1265 ms at 600 baud 8N2 (set timeout_ms to at least 1265)";
}

void ModbusEngineTest::timeoutShorterThanTheLine()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);
    QFile file(mConfig);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    file.close();
    QVERIFY(mLink->openPort(1) < 0);
    QCOMPARE(mLink->errorNumber(), EINVAL);
    QCOMPARE(errorTextOf(*mLink),
             "OpenPort: " + (message.contains("%1") ? message.arg(mConfig) : message));
    QVERIFY(mLink->device().empty());
}

// A pseudo-terminal has no RS-485 mode: the open fails naming the setting and the answer.
void ModbusEngineTest::rs485Refused()
{
    QVERIFY(startSimulator({}, kTimeoutMs, "serial_mode = rs485"));
    QVERIFY(mLink->openPort(1) < 0);
    QCOMPARE(mLink->errorNumber(), ENOTTY);
    QCOMPARE(errorTextOf(*mLink),
             "OpenPort: " + mSim->device() +
                 " refused serial_mode = rs485: inappropriate ioctl for device");
    QVERIFY(mLink->device().empty());
    // RTS switched by libmodbus needs nothing of the device's own.
    writeConfig(mSim->device(), kTimeoutMs, "rts = up\nrts_delay_us = 100");
    QVERIFY2(mLink->openPort(1) == 0, qPrintable(errorTextOf(*mLink)));
    qint32 value = 0;
    QCOMPARE(mLink->getVariable(3, &value), 0);
    QCOMPARE(value, initialVariable(3));
}

// A port the file does not set says where its device came from.
void ModbusEngineTest::defaultDeviceNamed()
{
    QFile file(mConfig);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[port1]\ndevice = /dev/zarvo-none\n");
    file.close();
    QVERIFY(mLink->openPort(8) < 0);
    QCOMPARE(errorTextOf(*mLink), "OpenPort: /dev/ttyS7: no such device (the default device "
                                  "of port 8: " +
                                      mConfig + " sets no device for it)");
    QVERIFY(mLink->openPort(1) < 0);
    QCOMPARE(errorTextOf(*mLink), QStringLiteral("OpenPort: /dev/zarvo-none: no such device"));
}

// An edited file counts from the next OpenPort on, without a new link.
// A default device that is there but silent times out; the text says where the device
// came from, as a missing one's does. The line is given the note the engine makes for
// a port no file sets up, since the test cannot make /dev/ttyS0 its own.
void ModbusEngineTest::silentDefaultDeviceNamed()
{
    SilentLine line;
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    PortSettings port;
    port.device = line.path().toStdString();
    port.timeoutMs = kTimeoutMs;
    const std::string note = " (the default device of port 1: no settings file was found)";
    RtuLine::UnsettledLines unsettled;
    RtuLine rtu(port, note, unsettled);
    uint16_t words[2] = {};
    try {
        rtu.settle();
        rtu.exchange({1, MODBUS_FC_READ_HOLDING_REGISTERS, 1000, 2}, words, nullptr);
        QFAIL("a silent line answered");
    } catch (const LinkFailure &failure) {
        QCOMPARE(failure.number, ETIMEDOUT);
        QCOMPARE(QString::fromStdString(failure.cause),
                 QStringLiteral("timed out after %1 ms waiting for unit 1 on %2%3")
                     .arg(kTimeoutMs)
                     .arg(line.path(), QString::fromStdString(note)));
    }
}

void ModbusEngineTest::settingsReadAtEachOpen()
{
    QVERIFY(startSimulator({QStringLiteral("--fault"), QStringLiteral("drop:1")}));
    QVERIFY(openLink(*mLink));
    qint32 value = 0;
    QVERIFY(mLink->getVariable(0, &value) < 0);
    QVERIFY2(errorTextOf(*mLink).contains("after 200 ms"), qPrintable(errorTextOf(*mLink)));

    writeConfig(mSim->device(), 150, {});
    QVERIFY(openLink(*mLink));
    QVERIFY(mLink->getVariable(0, &value) < 0);
    QCOMPARE(mLink->errorNumber(), ETIMEDOUT);
    QCOMPARE(errorTextOf(*mLink),
             QStringLiteral("GetVariable: timed out after 150 ms waiting for unit 1 on %1")
                 .arg(mSim->device()));
}

void ModbusEngineTest::missingDevice()
{
    const QString device = mDir->filePath(QStringLiteral("ttyGONE"));
    writeConfig(device, kTimeoutMs, {});
    QVERIFY(mLink->openPort(1) < 0);
    QCOMPARE(mLink->errorNumber(), ENOENT);
    QCOMPARE(errorTextOf(*mLink), "OpenPort: " + device + ": no such device");
}

void ModbusEngineTest::notASerialPort()
{
    const QString device = mDir->filePath(QStringLiteral("plainfile"));
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    writeConfig(device, kTimeoutMs, {});
    QVERIFY(mLink->openPort(1) < 0);
    QCOMPARE(mLink->errorNumber(), ENOTTY);
    QCOMPARE(errorTextOf(*mLink), "OpenPort: " + device + ": not a serial port");
}

void ModbusEngineTest::permissionDenied()
{
    const QString device = mDir->filePath(QStringLiteral("ttyLOCKED"));
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(file.setPermissions({}));
    writeConfig(device, kTimeoutMs, {});

    // Root opens any file; a thread of its own without those capabilities does not.
    bool dropped = true;
    qint32 rc = 0;
    std::thread opener([&] {
        const FileAccessDrop drop;
        dropped = drop.isDropped();
        if (dropped)
            rc = mLink->openPort(1);
    });
    opener.join();
    if (!dropped)
        QSKIP("running as root and the file access capabilities cannot be dropped here");
    QVERIFY(rc < 0);
    QCOMPARE(mLink->errorNumber(), EACCES);
    QCOMPARE(errorTextOf(*mLink),
             "OpenPort: " + device + ": permission denied (is the user in the dialout group?)");
}

void ModbusEngineTest::busy()
{
    QVERIFY(startSimulator());
    QVERIFY(openLink(*mLink));
    ModbusEngine second;
    QVERIFY(second.openPort(1) < 0);
    QCOMPARE(second.errorNumber(), EBUSY);
    QCOMPARE(errorTextOf(second),
             "OpenPort: " + mSim->device() + " is busy: another program holds it");

    // The holder is not disturbed, and once it lets go the port is free.
    qint32 value = 0;
    QCOMPARE(mLink->getVariable(1, &value), 0);
    QCOMPARE(value, initialVariable(1));
    QCOMPARE(mLink->closePort(), 0);
    QVERIFY(openLink(second));
    QCOMPARE(second.getVariable(2, &value), 0);
    QCOMPARE(value, initialVariable(2));
}

void ModbusEngineTest::reopenClosesFirst()
{
    QVERIFY(startSimulator());
    QVERIFY(openLink(*mLink));
    QVERIFY(openLink(*mLink));
    QCOMPARE(QString::fromStdString(mLink->device()), mSim->device());
    qint32 value = 0;
    QCOMPARE(mLink->getVariable(1, &value), 0);
    QCOMPARE(value, initialVariable(1));
}

void ModbusEngineTest::readsAndWrites_data()
{
    QTest::addColumn<bool>("highFirst");
    QTest::newRow("high_first") << true;
    QTest::newRow("low_first") << false;
}

// The simulator keeps 32-bit values high word first; a link set otherwise reads
// them with their words swapped, and the simulator sees its writes so too.
void ModbusEngineTest::readsAndWrites()
{
    QFETCH(bool, highFirst);
    QVERIFY(startSimulator({}, kTimeoutMs,
                           highFirst ? "word_order=high_first" : "word_order=low_first"));
    QVERIFY(openLink(*mLink));
    const auto asServed = [highFirst](qint32 value) {
        return highFirst ? value : swappedWords(value);
    };
    qint32 v[6] = {};

    // Points: GetPoint takes the module index, SendPoint the module number.
    QCOMPARE(mLink->sendPoint(4, 15, 1), 0);
    QCOMPARE(mLink->getPoint(3, 15, &v[0]), 0);
    QCOMPARE(v[0], 1);
    QCOMPARE(mLink->getPoint(3, 14, &v[0]), 0);
    QCOMPARE(v[0], 0);
    QCOMPARE(mLink->sendPoint(4, 15, 0), 0);
    QCOMPARE(mLink->getPoint(3, 15, &v[0]), 0);
    QCOMPARE(v[0], 0);
    QCOMPARE(mLink->sendPoint(16, 15, 1), 0);
    QCOMPARE(mLink->getPoint(15, 15, &v[0]), 0);
    QCOMPARE(v[0], 1);

    // IR: sent from the holding registers, heard back in the input registers. The
    // simulator reads swapped words as numbers out of range, and refuses them.
    if (highFirst) {
        QCOMPARE(mLink->sendIR(1023, 15, 9), 0);
        QCOMPARE(mLink->getIR(&v[0], &v[1], &v[2]), 0);
        QCOMPARE(QList<qint32>(v, v + 3), QList<qint32>({1023, 15, 9}));
    } else {
        QVERIFY(mLink->sendIR(1023, 15, 9) < 0);
        QCOMPARE(mLink->errorNumber(), int(EMBXILVAL));
    }

    // Variables and timers, two registers each, the 32-bit extremes included.
    for (int n : {0, 7, 254, 255}) {
        QCOMPARE(mLink->getVariable(n, &v[0]), 0);
        QCOMPARE(v[0], asServed(initialVariable(n)));
    }
    QCOMPARE(mLink->getTimer(63, &v[0]), 0);

    // The clock: six values in one request each way.
    if (highFirst) {
        QCOMPARE(mLink->setTime(23, 59, 2, 29, 2028, 2), 0);
        QCOMPARE(mLink->getTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
        QCOMPARE(v[2], 2);
        QCOMPARE(v[4], 2028);
        QCOMPARE(v[5], 2);
    } else {
        // The simulator reads hour 23 as 23 * 65536, and refuses it.
        QVERIFY(mLink->setTime(23, 59, 2, 29, 2028, 2) < 0);
        QCOMPARE(mLink->errorNumber(), int(EMBXILVAL));
    }
}

void ModbusEngineTest::faultyReply_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("message"); // %1: the device

    QTest::newRow("bad CRC") << "crc" << int(EMBBADCRC)
                             << "GetVariable: bad CRC in the reply from %1";
    QTest::newRow("exception") << "exception" << 0 << QString(); // checked apart
    QTest::newRow("wrong unit")
        << "wrong-unit" << int(EMBBADSLAVE)
        << "GetVariable: the reply on %1 came from another unit than unit 1";
    QTest::newRow("no reply") << "drop" << int(ETIMEDOUT)
                              << "GetVariable: timed out after 200 ms waiting for unit 1 on %1";
}

void ModbusEngineTest::faultyReply()
{
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(QString, message);
    // The simulator's exception is Server device failure or busy, at random.
    const auto verifyError = [&] {
        if (kind == u"exception") {
            const int code = mLink->errorNumber() - MODBUS_ENOBASE;
            QVERIFY2(code == 4 || code == 6, qPrintable(errorTextOf(*mLink)));
            QCOMPARE(errorTextOf(*mLink),
                     QStringLiteral("GetVariable: the controller answered %1")
                         .arg(QString::fromLocal8Bit(modbus_strerror(mLink->errorNumber()))));
        } else {
            QCOMPARE(mLink->errorNumber(), number);
            QCOMPARE(errorTextOf(*mLink), QString(message).replace("%1", mSim->device()));
        }
    };
    QVERIFY(startSimulator({QStringLiteral("--fault-at"), QStringLiteral("1:") + kind}));
    QVERIFY(openLink(*mLink));

    qint32 value = 4711;
    QVERIFY(mLink->getVariable(9, &value) < 0);
    verifyError();
    QCOMPARE(value, 4711);

    // The next calls are answered as if nothing had happened.
    QCOMPARE(mLink->getVariable(9, &value), 0);
    QCOMPARE(value, initialVariable(9));
    QCOMPARE(mLink->getVariable(10, &value), 0);
    QCOMPARE(value, initialVariable(10));

    // A controller that always answers so is reported the same way each time.
    QVERIFY(startSimulator({QStringLiteral("--fault"), kind + QStringLiteral(":1")}));
    QVERIFY(openLink(*mLink));
    for (int call = 0; call < 2; ++call) {
        value = 4711;
        QVERIFY(mLink->getVariable(9, &value) < 0);
        verifyError();
        QCOMPARE(value, 4711);
    }
}

void ModbusEngineTest::silentController()
{
    QVERIFY(startSimulator({QStringLiteral("--fault"), QStringLiteral("drop:1")}, 60));
    QVERIFY(openLink(*mLink));
    for (const auto &[name, operation] : allOperations()) {
        QVERIFY(operation(*mLink) < 0);
        QCOMPARE(mLink->errorNumber(), ETIMEDOUT);
        QCOMPARE(errorTextOf(*mLink),
                 QStringLiteral("%1: timed out after 60 ms waiting for unit 1 on %2")
                     .arg(QLatin1String(name), mSim->device()));
    }
}

void ModbusEngineTest::lateReply_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("slowMs");
    QTest::addColumn<bool>("sameShape");
    QTest::addColumn<QString>("between");

    // The quiet time after the failure lasts one timeout: these replies come half
    // way into it, or three quarters, still well clear of its end on a busy machine
    // (the simulator counts from when it read the request).
    QTest::newRow("early in the quiet time") << kTimeoutMs << 300 << true << "";
    QTest::newRow("late in the quiet time") << 400 << 700 << true << "";
    QTest::newRow("to a request of another shape") << kTimeoutMs << 300 << false << "";
    QTest::newRow("across a close and an open") << kTimeoutMs << 300 << true << "reopen";
    // The quiet time belongs to the line, not to the port last opened.
    QTest::newRow("across a call on another port") << kTimeoutMs << 300 << true << "other";
    QTest::newRow("across a failed open of another port") << kTimeoutMs << 300 << true << "missing";
    QTest::newRow("across a failed open of a TCP port") << kTimeoutMs << 300 << true << "tcp";
}

// A reply that comes after the timeout must never be taken for the answer to the
// next request, even one of the same shape sent right after the failure.
void ModbusEngineTest::lateReply()
{
    QFETCH(int, timeoutMs);
    QFETCH(int, slowMs);
    QFETCH(bool, sameShape);
    QFETCH(QString, between);
    SimulatorProcess other;
    QByteArray port2;
    if (between == "other") {
        QVERIFY2(other.start({}), qPrintable(other.errorText()));
        port2 = "[port2]\ndevice = " + QFile::encodeName(other.device());
    } else if (between == "missing") {
        port2 = "[port2]\ndevice = /dev/zarvo-none";
    } else if (between == "tcp") {
        port2 = "[port2]\ndevice = tcp://127.0.0.1:1";
    }
    QVERIFY(startSimulator({QStringLiteral("--fault-at"), QStringLiteral("1:slow"),
                            QStringLiteral("--slow-ms"), QString::number(slowMs)},
                           timeoutMs, port2));
    QVERIFY(openLink(*mLink));
    qint32 v[6] = {4711, 4711, 4711, 4711, 4711, 4711};
    if (sameShape)
        QVERIFY(mLink->getVariable(1, &v[0]) < 0);
    else
        QVERIFY(mLink->getTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) < 0);
    QCOMPARE(mLink->errorNumber(), ETIMEDOUT);
    QCOMPARE(v[0], 4711);
    if (!between.isEmpty()) {
        QCOMPARE(mLink->closePort(), 0);
        if (between == "other") {
            qint32 onOther = 0;
            QCOMPARE(mLink->openPort(2), 0);
            QCOMPARE(mLink->getVariable(5, &onOther), 0);
            QCOMPARE(onOther, initialVariable(5));
        } else if (between != "reopen") {
            QVERIFY(mLink->openPort(2) < 0);
        }
        QVERIFY(openLink(*mLink));
    }

    qint32 value = 0;
    QCOMPARE(mLink->getVariable(2, &value), 0);
    QCOMPARE(value, initialVariable(2));
    QCOMPARE(mLink->getVariable(1, &value), 0);
    QCOMPARE(value, initialVariable(1));
}

// Right after a failure the next request waits for a quiet line; once the line has
// been quiet for a timeout since the failure, it goes out at once.
void ModbusEngineTest::quietTimeAfterAFailure()
{
    QVERIFY(startSimulator({QStringLiteral("--fault-at"), QStringLiteral("1:drop,2:drop")}));
    QVERIFY(openLink(*mLink));
    qint32 value = 0;
    QVERIFY(mLink->getVariable(3, &value) < 0);
    QElapsedTimer sinceFailure;
    sinceFailure.start();
    QVERIFY(mLink->getVariable(3, &value) < 0);
    QCOMPARE(mLink->errorNumber(), ETIMEDOUT);
    // Its own timeout came after the quiet time.
    QVERIFY2(sinceFailure.elapsed() >= 2 * kTimeoutMs - 10,
             qPrintable(QString::number(sinceFailure.elapsed())));

    QTest::qSleep(kTimeoutMs + 50);
    QElapsedTimer call;
    call.start();
    QCOMPARE(mLink->getVariable(3, &value), 0);
    QCOMPARE(value, initialVariable(3));
    QVERIFY2(call.elapsed() < kTimeoutMs, qPrintable(QString::number(call.elapsed())));
}

// An exception is the whole answer to its request, so the next call waits for nothing.
void ModbusEngineTest::noQuietTimeAfterAnException()
{
    QVERIFY(startSimulator({QStringLiteral("--fault-at"), QStringLiteral("1:exception")}));
    QVERIFY(openLink(*mLink));
    qint32 value = 4711;
    QVERIFY(mLink->getVariable(3, &value) < 0);
    QCOMPARE(value, 4711);
    QVERIFY2(errorTextOf(*mLink).contains(QStringLiteral("the controller answered")),
             qPrintable(errorTextOf(*mLink)));
    QElapsedTimer call;
    call.start();
    QCOMPARE(mLink->getVariable(3, &value), 0);
    QCOMPARE(value, initialVariable(3));
    QVERIFY2(call.elapsed() < kTimeoutMs / 2, qPrintable(QString::number(call.elapsed())));
}

void ModbusEngineTest::vanishedDevice_data()
{
    QTest::addColumn<bool>("followsAdapter");
    QTest::newRow("a name that follows the adapter") << true;
    QTest::newRow("a kernel name") << false;
}

// A device that went away leaves a dead descriptor: the link closes it. A name that
// follows its adapter (a symbolic link, as udev makes in /dev/serial/by-id/) is
// opened again by the next call, which fails with the device's own error while it is
// still missing; a kernel name may be another adapter once plugged in again, so calls
// fail until the port is closed and opened.
void ModbusEngineTest::vanishedDevice()
{
    QFETCH(bool, followsAdapter);
    QVERIFY(startSimulator());
    const QString device =
        followsAdapter ? mDir->filePath(QStringLiteral("ttyLINK")) : mSim->device();
    if (followsAdapter) {
        QFile::remove(device);
        QVERIFY(QFile::link(mSim->device(), device));
    }
    writeConfig(device, kTimeoutMs, {});
    QVERIFY(openLink(*mLink));
    qint32 value = 0;
    QCOMPARE(mLink->getVariable(3, &value), 0);

    mSim->kill();
    QVERIFY(mLink->getVariable(3, &value) < 0);
    QCOMPARE(mLink->errorNumber(), EIO);
    const QString next = followsAdapter
                             ? QStringLiteral("the next call opens it again")
                             : QStringLiteral("close and open the port again once it is back");
    QCOMPARE(errorTextOf(*mLink),
             "GetVariable: " + device + ": the device went away (input/output error); " + next);
    QVERIFY(mLink->sendPoint(1, 1, 1) < 0);
    if (followsAdapter) {
        QCOMPARE(mLink->errorNumber(), ENOENT);
        QCOMPARE(errorTextOf(*mLink), "SendPoint: " + device + ": no such device");
    } else {
        QCOMPARE(mLink->errorNumber(), EIO);
        QCOMPARE(errorTextOf(*mLink), "SendPoint: " + device + " went away: " + next);
    }

    const auto again = std::make_unique<SimulatorProcess>();
    QVERIFY2(again->start({}), qPrintable(again->errorText()));
    if (followsAdapter) {
        QVERIFY(QFile::remove(device));
        QVERIFY(QFile::link(again->device(), device));
    } else {
        writeConfig(again->device(), kTimeoutMs, {});
        QVERIFY(mLink->getVariable(4, &value) < 0);
        QCOMPARE(mLink->closePort(), 0);
        QVERIFY(openLink(*mLink));
    }
    QCOMPARE(mLink->getVariable(4, &value), 0);
    QCOMPARE(value, initialVariable(4));
    QCOMPARE(mLink->closePort(), 0);
}

// One line per transaction on standard error, nothing on standard output.
void ModbusEngineTest::trace()
{
    QVERIFY(startSimulator({QStringLiteral("--fault-at"), QStringLiteral("1:drop")}, kTimeoutMs,
                           "trace=true"));
    QVERIFY(openLink(*mLink));
    qint32 value = 0;
    OutputCapture out(STDOUT_FILENO);
    OutputCapture err(STDERR_FILENO);
    const qint32 failed = mLink->getVariable(4, &value);
    const qint32 read = mLink->getVariable(5, &value);
    const qint32 written = mLink->sendPoint(2, 3, 1);
    const QByteArray outText = out.finish();
    const QList<QByteArray> lines = err.finish().trimmed().split('\n');
    QVERIFY(failed < 0);
    QCOMPARE(read, 0);
    QCOMPARE(written, 0);
    QCOMPARE(outText, QByteArray());
    QCOMPARE(lines.size(), 3);
    const QByteArray prefix = "zarvo-link " + QFile::encodeName(mSim->device()) + ' ';
    // Each line starts with its local time, ISO 8601 with milliseconds and the offset.
    static const QRegularExpression time(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d "));
    const auto verifyLine = [&](QByteArray line, const QByteArray &body) {
        const QRegularExpressionMatch stamp = time.match(QString::fromLatin1(line));
        QVERIFY2(stamp.hasMatch(), line.constData());
        line.remove(0, stamp.capturedLength());
        QVERIFY2(line.startsWith(prefix + body + " ("), line.constData());
        QVERIFY2(line.endsWith(')') && line.contains(" ms"), line.constData());
    };
    verifyLine(lines[0], "GetVariable function 3 address 1008 count 2: error 110, timed out "
                         "after 200 ms waiting for unit 1 on " +
                             QFile::encodeName(mSim->device()));
    // Variable 5 holds -500; the call waited for the line to go quiet first.
    verifyLine(lines[1], "GetVariable function 3 address 1010 count 2: registers ffff fe0c");
    QVERIFY2(lines[1].contains(" ms of it waiting for a quiet line)"), lines[1].constData());
    verifyLine(lines[2], "SendPoint function 5 address 19 count 1: bits 1");

    writeConfig(mSim->device(), kTimeoutMs, {});
    QVERIFY(openLink(*mLink));
    OutputCapture quiet(STDERR_FILENO);
    QCOMPARE(mLink->getVariable(5, &value), 0);
    QCOMPARE(quiet.finish(), QByteArray());

    // A file path appends the same lines there, for a window whose standard error is lost;
    // what the file held stays.
    const QString traceFile = mDir->filePath(QStringLiteral("wire.trace"));
    QFile earlier(traceFile);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier\n");
    earlier.close();
    writeConfig(mSim->device(), kTimeoutMs, "trace = " + QFile::encodeName(traceFile));
    QVERIFY(openLink(*mLink));
    OutputCapture none(STDERR_FILENO);
    QCOMPARE(mLink->getVariable(5, &value), 0);
    QCOMPARE(none.finish(), QByteArray());
    QCOMPARE(mLink->closePort(), 0);
    QFile traced(traceFile);
    QVERIFY(traced.open(QIODevice::ReadOnly));
    const QList<QByteArray> fileLines = traced.readAll().trimmed().split('\n');
    QCOMPARE(fileLines.size(), 3);
    QCOMPARE(fileLines[0], QByteArray("earlier"));
    // A file shared by several programs says whose session starts.
    QVERIFY2(time.match(QString::fromLatin1(fileLines[1])).hasMatch(), fileLines[1].constData());
    QVERIFY2(fileLines[1].endsWith(" zarvo-link: session of tst_engine, process " +
                                   QByteArray::number(QCoreApplication::applicationPid())),
             fileLines[1].constData());
    verifyLine(fileLines[2], "GetVariable function 3 address 1010 count 2: registers ffff fe0c");

    // One that cannot be written fails the open, naming it.
    writeConfig(mSim->device(), kTimeoutMs, "trace = /nonexistent/wire.trace");
    QVERIFY(mLink->openPort(1) < 0);
    QCOMPARE(mLink->errorNumber(), ENOENT);
    QCOMPARE(errorTextOf(*mLink), QStringLiteral("OpenPort: trace file /nonexistent/wire.trace: "
                                                 "no such file or directory"));
}

void ModbusEngineTest::traceFileKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("number");    // 0: the open succeeds
    QTest::addColumn<QString>("cause"); // %1: the trace file
    const QString notAFile = QStringLiteral(
        "trace file %1 is not a regular file or a character device (trace = true writes to "
        "standard error)");
    QTest::newRow("a pipe nobody reads") << "fifo" << int(EINVAL)
                                         << "trace file %1 is a pipe (trace = true writes to "
                                            "standard error)";
    QTest::newRow("a pipe somebody reads") << "read fifo" << int(EINVAL) << notAFile;
    QTest::newRow("another user's symbolic link")
        << "foreign link" << int(ELOOP)
        << "trace file %1 is a symbolic link that belongs to another user";
    QTest::newRow("the user's own symbolic link") << "own link" << 0 << QString();
    QTest::newRow("a new file") << "new" << 0 << QString();
    QTest::newRow("a device that refuses every write") << "/dev/full" << 0 << QString();
}

// A trace file is opened without waiting and only when it is a file or a terminal-like
// device: a pipe with no reader would hang the open, and a link planted by another
// user would send the trace elsewhere. A write that fails is told once and never fails
// the call.
void ModbusEngineTest::traceFileKinds()
{
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(QString, cause);
    QVERIFY(startSimulator());
    QString path = mDir->filePath(QStringLiteral("trace.") + QString(kind).replace(' ', '-'));
    QFile::remove(path);
    int reader = -1;
    const QString target = mDir->filePath(QStringLiteral("target.trace"));
    if (kind.endsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == "read fifo")
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    } else if (kind.endsWith(QLatin1String("link"))) {
        QVERIFY(QFile::link(target, path));
        if (kind == "foreign link") {
            if (::geteuid() != 0)
                QSKIP("giving a link to another user needs root");
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
    } else if (kind.startsWith('/')) {
        path = kind;
    }
    writeConfig(mSim->device(), kTimeoutMs, "trace = " + QFile::encodeName(path));
    QElapsedTimer open;
    open.start();
    OutputCapture err(STDERR_FILENO);
    const qint32 opened = mLink->openPort(1);
    const bool openedQuickly = open.elapsed() < kTimeoutMs;
    qint32 value = 0;
    const qint32 first = opened == 0 ? mLink->getVariable(5, &value) : -1;
    const qint32 second = opened == 0 ? mLink->getVariable(6, &value) : -1;
    const QByteArray errText = err.finish();
    if (reader >= 0)
        ::close(reader);
    QVERIFY(openedQuickly);
    if (number != 0) {
        QVERIFY(opened < 0);
        QCOMPARE(mLink->errorNumber(), number);
        QCOMPARE(errorTextOf(*mLink), "OpenPort: " + cause.arg(path));
        return;
    }
    QVERIFY2(opened == 0, qPrintable(errorTextOf(*mLink)));
    QCOMPARE(first, 0);
    QCOMPARE(second, 0);
    QCOMPARE(value, initialVariable(6));
    if (kind == "/dev/full") {
        QCOMPARE(errText, "zarvo-link: trace file /dev/full: no space left on device (the trace "
                          "goes on where it can)\n");
        return;
    }
    QCOMPARE(errText, QByteArray());
    QFileInfo written(kind == "own link" ? target : path);
    QCOMPARE(written.permissions() &
                 ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
             QFile::Permissions());
    QFile traced(written.filePath());
    QVERIFY(traced.open(QIODevice::ReadOnly));
    QCOMPARE(traced.readAll().count('\n'), 3);
}

QTEST_GUILESS_MAIN(ModbusEngineTest)
#include "tst_engine.moc"
