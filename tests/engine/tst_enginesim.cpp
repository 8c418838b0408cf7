/*
 * Runs a ModbusEngine against a live simulator process and checks the values and error texts it
 * returns. One temporary settings file serves the whole run: its path goes into the environment
 * first, and each test then has startSimulator launch a fresh process and write that process's
 * device and a timeout into the file. Only after that may a test open port 1. The simulator is
 * dropped after each test.
 */
#include "controller.h"
#include "enginetext.h"
#include "linksettingsfile.h"
#include "modbusengine.h"
#include "simulatorprocess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <random>

namespace {

// What the simulator's variables start out as.
qint32 initialVariable(int n)
{
    return Sim::Controller::initialVariable(n);
}

} // namespace

// The link against the real simulator, zarvo-sim, on a pseudo-terminal of its own.
class EngineSimTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void everyOperation();
    void clockRejectsBadValues();
    void faultsNeverGiveWrongValues();

private:
    // Returns false if the process does not start or the settings cannot be written. QVERIFY
    // leaves by a plain return, so it cannot be used in here; callers wrap the call in it.
    bool startSimulator(const QStringList &arguments, int timeoutMs);

    // Owns the directory mConfig points into and deletes it when destroyed, so it has to outlive
    // every test.
    std::unique_ptr<QTemporaryDir> mDir;
    QString mConfig;
    std::unique_ptr<SimulatorProcess> mSim;
};

void EngineSimTest::initTestCase()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    mConfig = mDir->filePath(QStringLiteral("link.ini"));
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(mConfig));
}

void EngineSimTest::cleanup()
{
    // Qt Test calls this after a failed test too, so no simulator is carried over into the next
    // one.
    mSim.reset();
}

// Starts the simulator and points port 1 at the terminal it serves.
bool EngineSimTest::startSimulator(const QStringList &arguments, int timeoutMs)
{
    mSim = std::make_unique<SimulatorProcess>();
    if (!mSim->start(arguments)) {
        qWarning("%s", qPrintable(mSim->errorText()));
        return false;
    }
    return writeLinkSettings(mConfig, mSim->device(), timeoutMs);
}

void EngineSimTest::everyOperation()
{
    QVERIFY(startSimulator({}, 500));
    ModbusEngine link;
    QCOMPARE(link.openPort(1), 0);
    qint32 v[6] = {};

    for (int n : {0, 3, 249}) {
        QCOMPARE(link.getVariable(n, &v[0]), 0);
        QCOMPARE(v[0], initialVariable(n));
    }
    QCOMPARE(link.getVariable(254, &v[0]), 0);
    QCOMPARE(v[0], 2147483647);
    QCOMPARE(link.getVariable(255, &v[0]), 0);
    // Written as a subtraction because 2147483648 does not fit an int: negating it would give a
    // wider type, which QCOMPARE would not match with qint32.
    QCOMPARE(v[0], -2147483647 - 1);
    QCOMPARE(link.getTimer(63, &v[0]), 0);
    QVERIFY(v[0] >= 0);

    // Module number 2 for SendPoint is module index 1 for GetPoint.
    QCOMPARE(link.sendPoint(2, 7, 1), 0);
    QCOMPARE(link.getPoint(1, 7, &v[0]), 0);
    QCOMPARE(v[0], 1);
    QCOMPARE(link.sendPoint(2, 7, 0), 0);
    QCOMPARE(link.getPoint(1, 7, &v[0]), 0);
    QCOMPARE(v[0], 0);

    // The receiver hears what the transmitter sends.
    QCOMPARE(link.sendIR(1023, 15, 4), 0);
    QCOMPARE(link.getIR(&v[0], &v[1], &v[2]), 0);
    // The end pointer is exclusive: v + 3 takes v[0] to v[2].
    QCOMPARE(QList<qint32>(v, v + 3), QList<qint32>({1023, 15, 4}));

    QCOMPARE(link.setTime(23, 59, 2, 29, 2028, 2), 0);
    QCOMPARE(link.getTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    QCOMPARE(v[2], 2);
    QCOMPARE(v[4], 2028);
    QCOMPARE(v[5], 2);
    QCOMPARE(link.closePort(), 0);
}

void EngineSimTest::clockRejectsBadValues()
{
    QVERIFY(startSimulator({}, 500));
    ModbusEngine link;
    QCOMPARE(link.openPort(1), 0);
    // 2027 is not a leap year, so 29 February does not exist; the same day in 2028 is accepted in
    // everyOperation.
    QVERIFY(link.setTime(12, 0, 2, 29, 2027, 1) < 0);
    QCOMPARE(link.errorNumber(), int(EMBXILVAL));
    QCOMPARE(errorTextOf(link),
             QStringLiteral("SetTime: the controller answered Illegal data value"));
}

// Every fault the simulator has, slow replies among them: a call either fails or
// returns the value asked for.
void EngineSimTest::faultsNeverGiveWrongValues()
{
    // A slow reply takes 150 ms against a timeout of 100 ms, so it can arrive while a later
    // request is waiting.
    QVERIFY(startSimulator({"--fault",
                            "drop:0.04,crc:0.04,exception:0.04,slow:0.08,garbage:0.04,"
                            "wrong-unit:0.04",
                            "--fault-rng", "7", "--slow-ms", "150"},
                           100));
    ModbusEngine link;
    QCOMPARE(link.openPort(1), 0);
    std::mt19937 random(20261222u);
    std::uniform_int_distribution<int> variable(0, 249);
    int good = 0;
    for (int call = 0; call < 200; ++call) {
        const int n = variable(random);
        qint32 value = 0;
        if (link.getVariable(n, &value) == 0) {
            QCOMPARE(value, initialVariable(n));
            ++good;
        }
    }
    // Without this the test would pass even if every call failed and no value was ever compared.
    QVERIFY(good > 0);
}

QTEST_GUILESS_MAIN(EngineSimTest)
#include "tst_enginesim.moc"
