#include "accessdrop.h"
#include "linksettingsfile.h"
#include "modbuslink.h"
#include "ptyserver.h"
#include "registermap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <unistd.h>

using Fault = PtyServer::Fault;
using Operation = std::function<qint32(ModbusLink &)>;

Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(PtyServer::Fault)

namespace {

constexpr int kTimeoutMs = 200;

// The two registers of a 32-bit value in the given word order.
QList<uint16_t> wordsOf(qint32 value, bool highFirst)
{
    const uint16_t high = RegisterMap::highWord(value);
    const uint16_t low = RegisterMap::lowWord(value);
    return highFirst ? QList<uint16_t>{high, low} : QList<uint16_t>{low, high};
}

QList<uint16_t> registersOf(std::initializer_list<qint32> values, bool highFirst)
{
    QList<uint16_t> registers;
    for (qint32 value : values)
        registers << wordsOf(value, highFirst);
    return registers;
}

// Every operation once, with arguments in range.
const QList<QPair<const char *, Operation>> &allOperations()
{
    static qint32 a, b, c, d, e, f;
    static const QList<QPair<const char *, Operation>> operations = {
        {"SendIR", [](ModbusLink &l) { return l.SendIR(1, 2, 3); }},
        {"GetIR", [](ModbusLink &l) { return l.GetIR(&a, &b, &c); }},
        {"SendPoint", [](ModbusLink &l) { return l.SendPoint(1, 0, 1); }},
        {"GetPoint", [](ModbusLink &l) { return l.GetPoint(0, 0, &a); }},
        {"GetTimer", [](ModbusLink &l) { return l.GetTimer(0, &a); }},
        {"GetVariable", [](ModbusLink &l) { return l.GetVariable(0, &a); }},
        {"GetTime", [](ModbusLink &l) { return l.GetTime(&a, &b, &c, &d, &e, &f); }},
        {"SetTime", [](ModbusLink &l) { return l.SetTime(12, 30, 6, 15, 2026, 1); }},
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

} // namespace

class ModbusLinkTest : public QObject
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
    void settingsErrorOnOpen();
    void settingsReadAtEachOpen();
    void missingDevice();
    void notASerialPort();
    void permissionDenied();
    void busy();
    void reopenClosesFirst();

    void readsAndWrites_data();
    void readsAndWrites();
    void clockRejectsBadValues();
    void faultyReply_data();
    void faultyReply();
    void silentController();
    void lateReply_data();
    void lateReply();
    void lateRepliesNeverPassForAnswers();
    void vanishedDevice();
    void trace();

private:
    void writeConfig(const QByteArray &lines);
    bool openLink(ModbusLink &link);

    std::unique_ptr<QTemporaryDir> mDir;
    QString mConfig;
    std::unique_ptr<PtyServer> mServer;
    std::unique_ptr<ModbusLink> mLink;
};

void ModbusLinkTest::initTestCase()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    mConfig = mDir->filePath(QStringLiteral("link.ini"));
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(mConfig));
}

void ModbusLinkTest::init()
{
    mServer = std::make_unique<PtyServer>();
    QVERIFY2(mServer->start(), qPrintable(mServer->errorText()));
    mLink = std::make_unique<ModbusLink>();
    writeConfig({});
}

void ModbusLinkTest::cleanup()
{
    mLink.reset();
    mServer.reset();
}

// Port 1 on the stand-in controller with a short timeout, and the given lines.
void ModbusLinkTest::writeConfig(const QByteArray &lines)
{
    QString error;
    QVERIFY2(writeLinkSettings(mConfig, mServer->path(), kTimeoutMs, lines + "\n", &error),
             qPrintable(error));
}

bool ModbusLinkTest::openLink(ModbusLink &link)
{
    if (link.OpenPort(1) != 0) {
        qWarning("%s", qPrintable(link.lastErrorText()));
        return false;
    }
    return true;
}

void ModbusLinkTest::notOpen_data()
{
    QTest::addColumn<Operation>("operation");
    for (const auto &[name, operation] : allOperations())
        QTest::newRow(name) << operation;
}

void ModbusLinkTest::notOpen()
{
    QFETCH(Operation, operation);
    QVERIFY(operation(*mLink) < 0);
    QCOMPARE(mLink->lastErrorNumber(), ENOTCONN);
    QCOMPARE(mLink->lastErrorText(),
             QString::fromLatin1(QTest::currentDataTag()) + ": port not open");

    // Also after a port was open and closed again.
    QVERIFY(openLink(*mLink));
    QCOMPARE(mLink->ClosePort(), 0);
    QVERIFY(operation(*mLink) < 0);
    QCOMPARE(mLink->lastErrorNumber(), ENOTCONN);
}

void ModbusLinkTest::closeWithNoneOpen()
{
    QCOMPARE(mLink->ClosePort(), 0);
    QCOMPARE(mLink->ClosePort(), 0);
    QVERIFY(mLink->device().isEmpty());
}

void ModbusLinkTest::unmappedPort_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("0") << 0;
    QTest::newRow("9") << 9;
    QTest::newRow("-3") << -3;
    QTest::newRow("32767") << 32767;
}

void ModbusLinkTest::unmappedPort()
{
    QFETCH(int, port);
    QVERIFY(openLink(*mLink));
    QVERIFY(mLink->OpenPort(port) < 0);
    QCOMPARE(mLink->lastErrorNumber(), ENODEV);
    QCOMPARE(mLink->lastErrorText(),
             QStringLiteral("OpenPort: port %1 has no device (ports 1 to 8)").arg(port));
    // The port open before is closed, not left as it was.
    QVERIFY(mLink->device().isEmpty());
    QVERIFY(mLink->GetTimer(0, nullptr) < 0);
    QCOMPARE(mLink->lastErrorNumber(), ENOTCONN);
}

void ModbusLinkTest::badArgument_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("message");

    static qint32 v, w, x, y, z;
    const auto row = [](const char *name, Operation op, const char *message) {
        QTest::newRow(name) << op << QString::fromLatin1(message);
    };
    row(
        "GetPoint module 16", [](ModbusLink &l) { return l.GetPoint(16, 0, &v); },
        "GetPoint: module index 16 is out of range (0 to 15)");
    row(
        "GetPoint module -1", [](ModbusLink &l) { return l.GetPoint(-1, 0, &v); },
        "GetPoint: module index -1 is out of range (0 to 15)");
    row(
        "GetPoint point 16", [](ModbusLink &l) { return l.GetPoint(0, 16, &v); },
        "GetPoint: point 16 is out of range (0 to 15)");
    row(
        "SendPoint module 0", [](ModbusLink &l) { return l.SendPoint(0, 0, 1); },
        "SendPoint: module 0 is out of range (1 to 16)");
    row(
        "SendPoint module 17", [](ModbusLink &l) { return l.SendPoint(17, 0, 1); },
        "SendPoint: module 17 is out of range (1 to 16)");
    row(
        "SendPoint point -1", [](ModbusLink &l) { return l.SendPoint(1, -1, 1); },
        "SendPoint: point -1 is out of range (0 to 15)");
    row(
        "SendPoint value 2", [](ModbusLink &l) { return l.SendPoint(1, 0, 2); },
        "SendPoint: value 2 is not 0 or 1");
    row(
        "SendPoint value -1", [](ModbusLink &l) { return l.SendPoint(1, 0, -1); },
        "SendPoint: value -1 is not 0 or 1");
    row(
        "SendIR number 1024", [](ModbusLink &l) { return l.SendIR(1024, 0, 0); },
        "SendIR: IR number 1024 is out of range (0 to 1023)");
    row(
        "SendIR number -1", [](ModbusLink &l) { return l.SendIR(-1, 0, 0); },
        "SendIR: IR number -1 is out of range (0 to 1023)");
    row(
        "SendIR module 16", [](ModbusLink &l) { return l.SendIR(0, 16, 0); },
        "SendIR: module 16 is out of range (0 to 15)");
    row(
        "SendIR zone 16", [](ModbusLink &l) { return l.SendIR(0, 0, 16); },
        "SendIR: zone 16 is out of range (0 to 15)");
    row(
        "GetVariable 256", [](ModbusLink &l) { return l.GetVariable(256, &v); },
        "GetVariable: variable 256 is out of range (0 to 255)");
    row(
        "GetVariable -1", [](ModbusLink &l) { return l.GetVariable(-1, &v); },
        "GetVariable: variable -1 is out of range (0 to 255)");
    row(
        "GetTimer 64", [](ModbusLink &l) { return l.GetTimer(64, &v); },
        "GetTimer: timer 64 is out of range (0 to 63)");
    row(
        "GetVariable null", [](ModbusLink &l) { return l.GetVariable(0, nullptr); },
        "GetVariable: no place for a result (null pointer)");
    row(
        "GetIR null", [](ModbusLink &l) { return l.GetIR(&v, nullptr, &w); },
        "GetIR: no place for a result (null pointer)");
    row(
        "GetTime null", [](ModbusLink &l) { return l.GetTime(&v, &w, &x, &y, &z, nullptr); },
        "GetTime: no place for a result (null pointer)");
}

void ModbusLinkTest::badArgument()
{
    QFETCH(Operation, operation);
    QFETCH(QString, message);
    QVERIFY(openLink(*mLink));
    qint32 value = 0;
    QCOMPARE(mLink->GetVariable(0, &value), 0);
    const int before = mServer->requests().size();

    QVERIFY(operation(*mLink) < 0);
    QCOMPARE(mLink->lastErrorNumber(), EINVAL);
    QCOMPARE(mLink->lastErrorText(), message);

    // Nothing went out: the next request the controller sees is the next good one.
    QCOMPARE(mLink->GetTimer(3, &value), 0);
    const QList<QByteArray> requests = mServer->requests();
    QCOMPARE(requests.size(), before + 1);
    QCOMPARE(requests.last().toHex(' '), QByteArray("01 03 07 d6 00 02 24 87"));
}

void ModbusLinkTest::settingsErrorOnOpen()
{
    writeConfig("baud=19k2");
    QVERIFY(mLink->OpenPort(1) < 0);
    QCOMPARE(mLink->lastErrorNumber(), EINVAL);
    QCOMPARE(mLink->lastErrorText(),
             "OpenPort: " + mConfig + ": [port1] baud = 19k2 is not a number");
    QVERIFY(mLink->device().isEmpty());

    QFile::remove(mConfig);
    QVERIFY(mLink->OpenPort(1) < 0);
    QCOMPARE(mLink->lastErrorNumber(), ENOENT);
    QCOMPARE(mLink->lastErrorText(),
             "OpenPort: " + mConfig + ": no such file (named by ZARVO_LINK_CONFIG)");
}

// An edited file counts from the next OpenPort on, without a new link.
void ModbusLinkTest::settingsReadAtEachOpen()
{
    QVERIFY(openLink(*mLink));
    mServer->setFaultOnEveryReply(Fault::Drop);
    qint32 value = 0;
    QVERIFY(mLink->GetVariable(0, &value) < 0);
    QVERIFY2(mLink->lastErrorText().contains("after 200 ms"), qPrintable(mLink->lastErrorText()));

    writeConfig("timeout_ms=150");
    QVERIFY(openLink(*mLink));
    QVERIFY(mLink->GetVariable(0, &value) < 0);
    QCOMPARE(mLink->lastErrorNumber(), ETIMEDOUT);
    QCOMPARE(mLink->lastErrorText(),
             QStringLiteral("GetVariable: timed out after 200 ms waiting for unit 1 on %1")
                 .arg(mServer->path())
                 .replace("200", "150"));
}

void ModbusLinkTest::missingDevice()
{
    const QString device = mDir->filePath(QStringLiteral("ttyGONE"));
    writeConfig("device=" + QFile::encodeName(device));
    QVERIFY(mLink->OpenPort(1) < 0);
    QCOMPARE(mLink->lastErrorNumber(), ENOENT);
    QCOMPARE(mLink->lastErrorText(), "OpenPort: " + device + ": no such device");
}

void ModbusLinkTest::notASerialPort()
{
    const QString device = mDir->filePath(QStringLiteral("plainfile"));
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    writeConfig("device=" + QFile::encodeName(device));
    QVERIFY(mLink->OpenPort(1) < 0);
    QCOMPARE(mLink->lastErrorNumber(), ENOTTY);
    QCOMPARE(mLink->lastErrorText(), "OpenPort: " + device + ": not a serial port");
}

void ModbusLinkTest::permissionDenied()
{
    const QString device = mDir->filePath(QStringLiteral("ttyLOCKED"));
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(file.setPermissions({}));
    writeConfig("device=" + QFile::encodeName(device));

    // Root opens any file; a thread of its own without those capabilities does not.
    bool dropped = true;
    qint32 rc = 0;
    std::thread opener([&] {
        const FileAccessDrop drop;
        dropped = drop.isDropped();
        if (dropped)
            rc = mLink->OpenPort(1);
    });
    opener.join();
    if (!dropped)
        QSKIP("running as root and the file access capabilities cannot be dropped here");
    QVERIFY(rc < 0);
    QCOMPARE(mLink->lastErrorNumber(), EACCES);
    QCOMPARE(mLink->lastErrorText(),
             "OpenPort: " + device + ": permission denied (is the user in the dialout group?)");
}

void ModbusLinkTest::busy()
{
    QVERIFY(openLink(*mLink));
    ModbusLink second;
    QVERIFY(second.OpenPort(1) < 0);
    QCOMPARE(second.lastErrorNumber(), EBUSY);
    QCOMPARE(second.lastErrorText(),
             "OpenPort: " + mServer->path() + " is busy: another program holds it");

    // The holder is not disturbed, and once it lets go the port is free.
    qint32 value = 0;
    QCOMPARE(mLink->GetVariable(1, &value), 0);
    QCOMPARE(mLink->ClosePort(), 0);
    QVERIFY(openLink(second));
    QCOMPARE(second.GetVariable(1, &value), 0);
}

void ModbusLinkTest::reopenClosesFirst()
{
    QVERIFY(openLink(*mLink));
    QVERIFY(openLink(*mLink));
    QCOMPARE(mLink->device(), mServer->path());
    qint32 value = 0;
    QCOMPARE(mLink->GetVariable(1, &value), 0);
}

void ModbusLinkTest::readsAndWrites_data()
{
    QTest::addColumn<bool>("highFirst");
    QTest::newRow("high_first") << true;
    QTest::newRow("low_first") << false;
}

void ModbusLinkTest::readsAndWrites()
{
    QFETCH(bool, highFirst);
    writeConfig(highFirst ? "word_order=high_first" : "word_order=low_first");
    QVERIFY(openLink(*mLink));
    qint32 v[6] = {};

    // Points: GetPoint takes the module index, SendPoint the module number.
    mServer->setCoil(2 * 16 + 5, true);
    QCOMPARE(mLink->GetPoint(2, 5, &v[0]), 0);
    QCOMPARE(v[0], 1);
    QCOMPARE(mLink->GetPoint(2, 4, &v[0]), 0);
    QCOMPARE(v[0], 0);
    QCOMPARE(mLink->SendPoint(4, 15, 1), 0);
    QVERIFY(mServer->coil(3 * 16 + 15));
    QCOMPARE(mLink->SendPoint(4, 15, 0), 0);
    QVERIFY(!mServer->coil(3 * 16 + 15));
    QCOMPARE(mLink->SendPoint(16, 15, 1), 0);
    QVERIFY(mServer->coil(255));

    // IR: sent from the holding registers, read back from the input registers.
    QCOMPARE(mLink->SendIR(1023, 15, 9), 0);
    QCOMPARE(mServer->registers(100, 6), registersOf({1023, 15, 9}, highFirst));
    mServer->setInputRegisters(100, registersOf({517, 3, 12}, highFirst));
    QCOMPARE(mLink->GetIR(&v[0], &v[1], &v[2]), 0);
    QCOMPARE(QList<qint32>(v, v + 3), QList<qint32>({517, 3, 12}));

    // Variables and timers, two registers each, the 32-bit extremes included.
    mServer->setRegisters(RegisterMap::variableAddress(0), wordsOf(-5, highFirst));
    mServer->setRegisters(RegisterMap::variableAddress(7), wordsOf(0x12345678, highFirst));
    mServer->setRegisters(RegisterMap::variableAddress(254), wordsOf(2147483647, highFirst));
    mServer->setRegisters(RegisterMap::variableAddress(255), wordsOf(-2147483647 - 1, highFirst));
    mServer->setRegisters(RegisterMap::timerAddress(63), wordsOf(86400, highFirst));
    QCOMPARE(mLink->GetVariable(0, &v[0]), 0);
    QCOMPARE(v[0], -5);
    QCOMPARE(mLink->GetVariable(7, &v[0]), 0);
    QCOMPARE(v[0], 0x12345678);
    QCOMPARE(mLink->GetVariable(254, &v[0]), 0);
    QCOMPARE(v[0], 2147483647);
    QCOMPARE(mLink->GetVariable(255, &v[0]), 0);
    QCOMPARE(v[0], -2147483647 - 1);
    QCOMPARE(mLink->GetTimer(63, &v[0]), 0);
    QCOMPARE(v[0], 86400);

    // The clock: six values in one request each way.
    QCOMPARE(mLink->SetTime(23, 59, 2, 29, 2028, 2), 0);
    QCOMPARE(mServer->registers(3000, 12), registersOf({23, 59, 2, 29, 2028, 2}, highFirst));
    QCOMPARE(mLink->GetTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    QCOMPARE(QList<qint32>(v, v + 6), QList<qint32>({23, 59, 2, 29, 2028, 2}));
}

// The link leaves judging clock values to the controller and reports its answer.
void ModbusLinkTest::clockRejectsBadValues()
{
    QVERIFY(openLink(*mLink));
    qint32 value = 0;
    QCOMPARE(mLink->GetVariable(0, &value), 0);
    mServer->queueFaults({Fault::Exception});
    QVERIFY(mLink->SetTime(25, 0, 1, 1, 2026, 1) < 0);
    QCOMPARE(mLink->lastErrorNumber(), EMBXSFAIL);
    QCOMPARE(mLink->lastErrorText(),
             QStringLiteral("SetTime: the controller answered Slave device or server failure"));
    const QByteArray sent = mServer->requests().last();
    QCOMPARE(sent.left(8).toHex(' '), QByteArray("01 10 0b b8 00 0c 18 00"));
    QCOMPARE(sent.mid(7, 4).toHex(' '), QByteArray("00 00 00 19"));
}

void ModbusLinkTest::faultyReply_data()
{
    QTest::addColumn<PtyServer::Fault>("fault");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("message");

    QTest::newRow("bad CRC") << Fault::Crc << int(EMBBADCRC)
                             << "GetVariable: bad CRC in the reply from %1";
    QTest::newRow("exception") << Fault::Exception << int(EMBXSFAIL)
                               << "GetVariable: the controller answered Slave device or server "
                                  "failure";
    QTest::newRow("wrong unit") << Fault::WrongUnit << int(EMBBADSLAVE)
                                << "GetVariable: reply from unit 2, expected unit 1";
    QTest::newRow("garbage") << Fault::Garbage << int(EMBBADDATA)
                             << "GetVariable: garbled reply from %1";
    QTest::newRow("no reply") << Fault::Drop << int(ETIMEDOUT)
                              << "GetVariable: timed out after 200 ms waiting for unit 1 on %1";
}

void ModbusLinkTest::faultyReply()
{
    QFETCH(PtyServer::Fault, fault);
    QFETCH(int, number);
    QFETCH(QString, message);
    mServer->setRegisters(RegisterMap::variableAddress(9), wordsOf(-909, true));
    QVERIFY(openLink(*mLink));
    qint32 value = 0;
    QCOMPARE(mLink->GetVariable(0, &value), 0);

    mServer->queueFaults({fault});
    value = 4711;
    QVERIFY(mLink->GetVariable(9, &value) < 0);
    QCOMPARE(mLink->lastErrorNumber(), number);
    QCOMPARE(mLink->lastErrorText(), QString(message).replace("%1", mServer->path()));
    QCOMPARE(value, 4711);

    // The next call is answered as if nothing had happened.
    QCOMPARE(mLink->GetVariable(9, &value), 0);
    QCOMPARE(value, -909);

    // A controller that always answers so is reported the same way, also on the
    // first call after opening, when the link brings the line in step first.
    mServer->setFaultOnEveryReply(fault);
    QVERIFY(openLink(*mLink));
    for (int call = 0; call < 2; ++call) {
        QVERIFY(mLink->GetVariable(9, &value) < 0);
        QCOMPARE(mLink->lastErrorNumber(), number);
        QCOMPARE(mLink->lastErrorText(), QString(message).replace("%1", mServer->path()));
    }
}

void ModbusLinkTest::silentController()
{
    mServer->setFaultOnEveryReply(Fault::Drop);
    QVERIFY(openLink(*mLink));
    for (const auto &[name, operation] : allOperations()) {
        QVERIFY(operation(*mLink) < 0);
        QCOMPARE(mLink->lastErrorNumber(), ETIMEDOUT);
        QCOMPARE(mLink->lastErrorText(),
                 QStringLiteral("%1: timed out after 200 ms waiting for unit 1 on %2")
                     .arg(QLatin1String(name), mServer->path()));
    }
}

void ModbusLinkTest::lateReply_data()
{
    QTest::addColumn<int>("slowMs");
    QTest::addColumn<bool>("sameShape");

    QTest::newRow("during the next call") << 300 << true;
    QTest::newRow("after the next call") << 500 << true;
    QTest::newRow("to a request of another shape") << 300 << false;
}

// A reply that comes after the timeout must never be taken for the answer to a
// later request, even one of the same shape.
void ModbusLinkTest::lateReply()
{
    QFETCH(int, slowMs);
    QFETCH(bool, sameShape);
    mServer->setRegisters(RegisterMap::variableAddress(1), wordsOf(111111, true));
    mServer->setRegisters(RegisterMap::variableAddress(2), wordsOf(222222, true));
    mServer->setSlowMs(slowMs);
    QVERIFY(openLink(*mLink));
    qint32 v[6] = {};
    QCOMPARE(mLink->GetVariable(0, &v[0]), 0);

    mServer->queueFaults({Fault::Slow});
    if (sameShape)
        QVERIFY(mLink->GetVariable(1, &v[0]) < 0);
    else
        QVERIFY(mLink->GetTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) < 0);
    QCOMPARE(mLink->lastErrorNumber(), ETIMEDOUT);

    int answered = 0;
    for (int call = 0; call < 3 && !answered; ++call) {
        qint32 value = 0;
        if (mLink->GetVariable(2, &value) == 0) {
            QCOMPARE(value, 222222);
            ++answered;
        } else {
            QCOMPARE(mLink->lastErrorNumber(), ETIMEDOUT);
        }
    }
    QVERIFY(answered);
    QCOMPARE(mLink->GetVariable(1, &v[0]), 0);
    QCOMPARE(v[0], 111111);
}

// Faults of every kind at random, the probes' answers included: no call may succeed
// with a value other than the one asked for, and the link keeps working.
void ModbusLinkTest::lateRepliesNeverPassForAnswers()
{
    writeConfig("timeout_ms=100");
    for (int n = 0; n < 16; ++n)
        mServer->setRegisters(RegisterMap::variableAddress(n), wordsOf(1000 * n + 7, true));
    mServer->setSlowMs(150);
    std::mt19937 random(20261222u);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> variable(0, 15);
    const Fault kinds[] = {Fault::Drop,      Fault::Slow,      Fault::Slow,   Fault::Crc,
                           Fault::Exception, Fault::WrongUnit, Fault::Garbage};
    for (int i = 0; i < 400; ++i) {
        const int roll = percent(random);
        mServer->queueFaults({roll < 28 ? kinds[roll / 4] : Fault::None});
    }
    QVERIFY(openLink(*mLink));
    int good = 0;
    for (int call = 0; call < 150; ++call) {
        const int n = variable(random);
        qint32 value = -1;
        if (mLink->GetVariable(n, &value) == 0) {
            QCOMPARE(value, 1000 * n + 7);
            ++good;
        }
    }
    QVERIFY(good > 0);

    mServer->clearFaults();
    qint32 value = -1;
    for (int call = 0; call < 3 && mLink->GetVariable(15, &value) != 0; ++call)
        QCOMPARE(mLink->lastErrorNumber(), ETIMEDOUT);
    QCOMPARE(value, 15007);
}

void ModbusLinkTest::vanishedDevice()
{
    // The settings name a link to the terminal, so the device can come back under the
    // same name on a new terminal.
    const QString device = mDir->filePath(QStringLiteral("ttyLINK"));
    QFile::remove(device);
    QVERIFY(QFile::link(mServer->path(), device));
    writeConfig("device=" + QFile::encodeName(device));
    mServer->setRegisters(RegisterMap::variableAddress(3), wordsOf(33, true));
    QVERIFY(openLink(*mLink));
    qint32 value = 0;
    QCOMPARE(mLink->GetVariable(3, &value), 0);

    mServer->vanish();
    QVERIFY(mLink->GetVariable(3, &value) < 0);
    QCOMPARE(mLink->lastErrorNumber(), EIO);
    QCOMPARE(mLink->lastErrorText(),
             "GetVariable: " + device + ": input/output error (is the device still there?)");
    QVERIFY(mLink->SendPoint(1, 1, 1) < 0);
    QVERIFY2(mLink->lastErrorText().contains(device), qPrintable(mLink->lastErrorText()));

    mServer = std::make_unique<PtyServer>();
    QVERIFY(mServer->start());
    mServer->setRegisters(RegisterMap::variableAddress(3), wordsOf(-33, true));
    QVERIFY(QFile::remove(device));
    QVERIFY(QFile::link(mServer->path(), device));
    QCOMPARE(mLink->ClosePort(), 0);
    QVERIFY(openLink(*mLink));
    QCOMPARE(mLink->GetVariable(3, &value), 0);
    QCOMPARE(value, -33);
}

void ModbusLinkTest::trace()
{
    writeConfig("trace=true");
    mServer->setRegisters(RegisterMap::variableAddress(5), {0x0102, 0x0304});
    QVERIFY(openLink(*mLink));
    qint32 value = 0;
    OutputCapture out(STDOUT_FILENO);
    OutputCapture err(STDERR_FILENO);
    const qint32 rc = mLink->GetVariable(5, &value);
    const QByteArray outText = out.finish();
    const QByteArray errText = err.finish();
    QCOMPARE(rc, 0);
    QCOMPARE(value, 0x01020304);
    QCOMPARE(outText, QByteArray());
    const QByteArray prefix = "zarvo-link " + QFile::encodeName(mServer->path());
    QVERIFY2(errText.contains(prefix + " > 01 03 03 f2 00 02 "), errText.constData());
    QVERIFY2(errText.contains(prefix + " < 01 03 04 01 02 03 04 "), errText.constData());

    writeConfig({});
    QVERIFY(openLink(*mLink));
    OutputCapture quiet(STDERR_FILENO);
    QCOMPARE(mLink->GetVariable(5, &value), 0);
    QCOMPARE(quiet.finish(), QByteArray());
}

QTEST_GUILESS_MAIN(ModbusLinkTest)
#include "tst_modbuslink.moc"
