// The simulator outlives its clients: one killed mid-session leaves a line the
// next one can set up, no exclusive hold outlasts its holder, and the simulator
// goes on answering while other programs open and close its terminal.
#include "controller.h"
#include "linksettingsfile.h"
#include "rtucrc.h"
#include "simulatorprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <modbus.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct CtlRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

struct ContextClose
{
    void operator()(modbus_t *ctx) const
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using Client = std::unique_ptr<modbus_t, ContextClose>;

// Whether someone holds the terminal exclusively (TIOCEXCL). As root the open
// passes the hold and asks; otherwise the open itself is refused with EBUSY.
bool heldExclusively(const QString &device)
{
    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    return asked && exclusive != 0;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Variable n's value as the simulator starts with it.
std::int32_t initialVariable(int n)
{
    return Sim::Controller::initialVariable(n);
}

} // namespace

class SimSurvives : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void killedClientLeavesTheLineUsable_data();
    void killedClientLeavesTheLineUsable();
    void noHoldOutlastsAKilledHolder_data();
    void noHoldOutlastsAKilledHolder();
    void floodingClientLeavesNothingForTheNext();
    void slowReaderKeepsItsRepliesWhileOthersComeAndGo();
    void keepsAnsweringWhileOthersOpenAndClose();

private:
    bool startSimulator(const QStringList &arguments, int timeoutMs = 0,
                        const QByteArray &lineSettings = QByteArray());
    pid_t simulatorPid() const;
    QProcess *startCtl(const QStringList &arguments);
    CtlRun ctl(const QStringList &arguments);
    bool startHolder(QProcess *holder);
    void verifyGetVariable(int n);

    std::unique_ptr<QTemporaryDir> mDir;
    QString mConfig;
    QString mPidFile;
    std::unique_ptr<SimulatorProcess> mSim;
    std::vector<std::unique_ptr<QProcess>> mProcesses;
};

void SimSurvives::init()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    mConfig = mDir->filePath(QStringLiteral("link.ini"));
    mPidFile = mDir->filePath(QStringLiteral("sim.pid"));
}

void SimSurvives::cleanup()
{
    // A simulator a failed case left paused would not see its SIGTERM.
    if (mSim && mSim->isRunning())
        ::kill(simulatorPid(), SIGCONT);
    for (const std::unique_ptr<QProcess> &process : mProcesses) {
        process->kill();
        process->waitForFinished(5000);
    }
    mProcesses.clear();
    mSim.reset();
    mDir.reset();
}

bool SimSurvives::startSimulator(const QStringList &arguments, int timeoutMs,
                                 const QByteArray &lineSettings)
{
    mSim = std::make_unique<SimulatorProcess>();
    if (!mSim->start(QStringList{QStringLiteral("--pid-file"), mPidFile} + arguments)) {
        qWarning("%s", qPrintable(mSim->errorText()));
        return false;
    }
    QString error;
    if (!writeLinkSettings(mConfig, mSim->device(), timeoutMs, lineSettings, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

pid_t SimSurvives::simulatorPid() const
{
    QFile file(mPidFile);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return pid_t(file.readAll().trimmed().toLong());
}

QProcess *SimSurvives::startCtl(const QStringList &arguments)
{
    mProcesses.push_back(std::make_unique<QProcess>());
    QProcess *process = mProcesses.back().get();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZARVO_LINK_CONFIG"), mConfig);
    process->setProcessEnvironment(environment);
    process->start(QStringLiteral(ZARVO_CTL), arguments);
    return process;
}

CtlRun SimSurvives::ctl(const QStringList &arguments)
{
    QProcess *process = startCtl(arguments);
    CtlRun run;
    if (!process->waitForFinished(20000)) {
        run.err = QStringLiteral("zarvo-ctl did not finish");
        return run;
    }
    if (process->exitStatus() == QProcess::NormalExit)
        run.exitCode = process->exitCode();
    run.out = QString::fromLocal8Bit(process->readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process->readAllStandardError());
    return run;
}

bool SimSurvives::startHolder(QProcess *holder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZARVO_LINK_CONFIG"), mConfig);
    holder->setProcessEnvironment(environment);
    holder->start(QStringLiteral(ZARVO_TEST_HOLDER), {});
    while (!holder->canReadLine() && holder->waitForReadyRead(10000)) {
    }
    const QByteArray line = holder->readLine();
    if (!line.startsWith("holding ")) {
        qWarning("zarvo-test-holder: %s%s", line.constData(),
                 holder->readAllStandardError().constData());
        return false;
    }
    return true;
}

void SimSurvives::verifyGetVariable(int n)
{
    const CtlRun run = ctl({QStringLiteral("get-variable"), QString::number(n)});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, QString::number(initialVariable(n)) + u'\n');
}

void SimSurvives::killedClientLeavesTheLineUsable_data()
{
    QTest::addColumn<QByteArray>("lineSettings");
    QTest::addColumn<bool>("midCall");
    QTest::addColumn<int>("signal");

    // A pty keeps no parity and only 8 data bits: what a killed client asked for
    // comes back less those, and a later request for the same is refused (EINVAL)
    // unless the line was set back in between.
    QTest::newRow("holder, parity E, SIGKILL") << QByteArray("parity=E\n") << false << SIGKILL;
    QTest::newRow("holder, parity O, SIGTERM") << QByteArray("parity=O\n") << false << SIGTERM;
    QTest::newRow("holder, parity E, Ctrl-C") << QByteArray("parity=E\n") << false << SIGINT;
    QTest::newRow("holder, 7 data bits, SIGKILL")
        << QByteArray("parity=N\ndata_bits=7\n") << false << SIGKILL;
    QTest::newRow("zarvo-ctl mid-call, parity E, SIGKILL")
        << QByteArray("parity=E\n") << true << SIGKILL;
}

void SimSurvives::killedClientLeavesTheLineUsable()
{
    QFETCH(QByteArray, lineSettings);
    QFETCH(bool, midCall);
    QFETCH(int, signal);

    // Mid-call: the simulator holds the first request back for a second, so
    // the client is waiting on its answer when it dies.
    const QStringList faults =
        midCall ? QStringList{"--fault", "slow:1", "--fault-count", "1", "--slow-ms", "1000"}
                : QStringList{};
    QVERIFY(startSimulator(faults, 5000, lineSettings));
    const QString device = mSim->device();

    QProcess *client = nullptr;
    if (midCall) {
        client = startCtl({QStringLiteral("get-variable"), QStringLiteral("7")});
        QVERIFY(client->waitForStarted(5000));
        // The link takes its exclusive hold once the line is set up; the request follows.
        QVERIFY(waitUntil([&] { return heldExclusively(device); }, 10000));
        QThread::msleep(200);
        QCOMPARE(client->state(), QProcess::Running);
    } else {
        mProcesses.push_back(std::make_unique<QProcess>());
        client = mProcesses.back().get();
        QVERIFY(startHolder(client));
    }
    QCOMPARE(::kill(pid_t(client->processId()), signal), 0);
    QVERIFY(client->waitForFinished(5000));
    QCOMPARE(client->exitStatus(), QProcess::CrashExit);
    // A client that made a call leaves a line the next one can set up at once.
    // One that never did is noticed going only once the simulator has run, and
    // it ends the client's exclusive hold at the same moment.
    if (!midCall)
        QVERIFY2(waitUntil([&] { return !heldExclusively(device); }, 3000),
                 "the terminal stays exclusive");

    // The next client opens and is answered, twice: its own close must leave
    // the line as usable as the killed one did.
    verifyGetVariable(5);
    if (QTest::currentTestFailed())
        return;
    verifyGetVariable(8);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!heldExclusively(device));
}

void SimSurvives::noHoldOutlastsAKilledHolder_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("simulator running") << false;
    // Paused, the simulator finds the whole burst waiting at once, as under a
    // heavy load; the kernel then folds like events into one.
    QTest::newRow("simulator paused through the burst") << true;
}

void SimSurvives::noHoldOutlastsAKilledHolder()
{
    QFETCH(bool, paused);

    QVERIFY(startSimulator({}, 2000));
    const QString device = mSim->device();
    mProcesses.push_back(std::make_unique<QProcess>());
    QProcess *holder = mProcesses.back().get();
    QVERIFY(startHolder(holder));
    QVERIFY(heldExclusively(device));

    const pid_t sim = simulatorPid();
    QVERIFY(sim > 0);
    if (paused)
        QCOMPARE(::kill(sim, SIGSTOP), 0);
    auto resume = qScopeGuard([sim, paused] {
        if (paused)
            ::kill(sim, SIGCONT);
    });
    std::vector<QProcess *> burst;
    for (int i = 0; i < 8; ++i)
        burst.push_back(startCtl({QStringLiteral("get-variable"), QString::number(i)}));
    for (QProcess *run : burst) {
        QVERIFY(run->waitForFinished(20000));
        const QString err = QString::fromLocal8Bit(run->readAllStandardError());
        QCOMPARE(run->exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("is busy")), qPrintable(err));
    }
    QCOMPARE(::kill(pid_t(holder->processId()), SIGKILL), 0);
    QVERIFY(holder->waitForFinished(5000));
    resume.dismiss();
    if (paused)
        QCOMPARE(::kill(sim, SIGCONT), 0);

    // As on a real port, the hold ends with its holder.
    QVERIFY2(waitUntil([&] { return !heldExclusively(device); }, 3000),
             "the terminal stays exclusive");
    verifyGetVariable(3);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!heldExclusively(device));
}

// A client that floods the line with requests and never reads the answers
// goes; a zarvo-ctl run started at once gets its own answer, not one of the
// flood's that the simulator had written, was writing or had still to write.
void SimSurvives::floodingClientLeavesNothingForTheNext()
{
    QVERIFY(startSimulator({}));
    const QByteArray path = QFile::encodeName(mSim->device());
    // Variable 7's reads: an answer of -700 would be the flood's.
    std::vector<std::uint8_t> read7 = {1, 3, 0x03, 0xf6, 0, 2};
    Rtu::appendRtuCrc(read7);
    QByteArray flood;
    for (int i = 0; i < 64; ++i)
        flood.append(reinterpret_cast<const char *>(read7.data()), qsizetype(read7.size()));

    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Until the line takes no more: the simulator is waiting to write a reply.
    QElapsedTimer timer;
    timer.start();
    int refused = 0;
    while (refused < 50 && timer.elapsed() < 3000) {
        if (::write(fd, flood.constData(), size_t(flood.size())) < 0) {
            ++refused;
            QThread::msleep(2);
        }
    }
    ::close(fd);
    QCOMPARE(refused, 50);

    verifyGetVariable(5);
    if (QTest::currentTestFailed())
        return;
    verifyGetVariable(8);
}

void SimSurvives::slowReaderKeepsItsRepliesWhileOthersComeAndGo()
{
    QVERIFY(startSimulator({}));
    const QString device = mSim->device();
    const QByteArray path = QFile::encodeName(device);
    Client client(modbus_new_rtu(path.constData(), 19200, 'E', 8, 1));
    QVERIFY(client && modbus_connect(client.get()) == 0);
    modbus_set_slave(client.get(), 1);
    modbus_set_response_timeout(client.get(), 1, 0);
    const int fd = modbus_get_socket(client.get());
    std::uint16_t registers[2] = {};
    QCOMPARE(modbus_read_registers(client.get(), 1000, 2, registers), 2);

    // Others open and close the terminal while the simulator is paused, so it
    // finds their opens and closes folded together.
    const pid_t sim = simulatorPid();
    QVERIFY(sim > 0);
    QCOMPARE(::kill(sim, SIGSTOP), 0);
    auto resume = qScopeGuard([sim] { ::kill(sim, SIGCONT); });
    const int first = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int second = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(first >= 0 && second >= 0);
    ::close(first);
    resume.dismiss();
    QCOMPARE(::kill(sim, SIGCONT), 0);
    QCOMPARE(modbus_read_registers(client.get(), 1000, 2, registers), 2);
    ::close(second);

    // The client reads each reply only after another program came and went:
    // the reply must still be there, whatever the simulator counted.
    for (int n = 1; n <= 10; ++n) {
        const int address = 1000 + 2 * n;
        const std::uint8_t request[] = {1, 3, std::uint8_t(address >> 8), std::uint8_t(address),
                                        0, 2};
        QVERIFY(modbus_send_raw_request(client.get(), request, sizeof request) > 0);
        // 9 bytes: unit, function, byte count, 4 data bytes, CRC.
        QVERIFY2(waitUntil(
                     [fd] {
                         int queued = 0;
                         return ::ioctl(fd, FIONREAD, &queued) == 0 && queued >= 9;
                     },
                     2000),
                 "no reply");
        const int other = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(other >= 0);
        ::close(other);
        QThread::msleep(20);
        std::uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH] = {};
        const int length = modbus_receive_confirmation(client.get(), reply);
        QVERIFY2(length == 9,
                 qPrintable(QStringLiteral("call %1: %2")
                                .arg(n)
                                .arg(length < 0 ? modbus_strerror(errno) : "wrong length")));
        const std::int32_t value =
            std::int32_t(std::uint32_t(reply[3]) << 24 | std::uint32_t(reply[4]) << 16 |
                         std::uint32_t(reply[5]) << 8 | reply[6]);
        QCOMPARE(value, initialVariable(n));
    }
}

void SimSurvives::keepsAnsweringWhileOthersOpenAndClose()
{
    QVERIFY(startSimulator({}, 1000));
    const QByteArray path = QFile::encodeName(mSim->device());

    // Openers and closers, as many programs would be; each pair of opens is
    // closed in the order a burst mixes them up. Bounded in count and time.
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::vector<std::thread> openers;
    for (int t = 0; t < 3; ++t) {
        openers.emplace_back([&] {
            for (int i = 0; i < 5000 && !stop; ++i) {
                const int a = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                const int b =
                    ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                if (a >= 0)
                    ::close(a);
                if (b >= 0)
                    ::close(b);
                ++cycles;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    auto join = qScopeGuard([&] {
        stop = true;
        for (std::thread &opener : openers)
            opener.join();
    });

    Client client(modbus_new_rtu(path.constData(), 19200, 'E', 8, 1));
    QVERIFY(client && modbus_connect(client.get()) == 0);
    modbus_set_slave(client.get(), 1);
    modbus_set_response_timeout(client.get(), 1, 0);
    // Calls go on until the openers have come and gone a good many times.
    QElapsedTimer timer;
    timer.start();
    int calls = 0;
    int unanswered = 0;
    while ((calls < 200 || cycles < 300) && timer.elapsed() < 5000) {
        const int n = calls++ % 250;
        std::uint16_t registers[2] = {};
        if (modbus_read_registers(client.get(), 1000 + 2 * n, 2, registers) != 2) {
            qWarning("call %d: %s", calls, modbus_strerror(errno));
            ++unanswered;
            modbus_flush(client.get());
            continue;
        }
        QCOMPARE(std::int32_t(std::uint32_t(registers[0]) << 16 | registers[1]),
                 initialVariable(n));
    }
    join.dismiss();
    stop = true;
    for (std::thread &opener : openers)
        opener.join();
    QVERIFY2(cycles >= 300, qPrintable(QString::number(cycles)));
    QCOMPARE(unanswered, 0);

    // And once they have gone it sits idle rather than spinning on what they left.
    QThread::msleep(100);
    QFile stat(QStringLiteral("/proc/%1/stat").arg(simulatorPid()));
    const auto cpuTicks = [&stat] {
        stat.close();
        if (!stat.open(QIODevice::ReadOnly))
            return -1L;
        const QByteArray text = stat.readAll();
        // After the parenthesised name: utime and stime are the 12th and 13th fields.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.value(11).toLong() + fields.value(12).toLong();
    };
    const long before = cpuTicks();
    QVERIFY(before >= 0);
    QThread::msleep(500);
    const long used = cpuTicks() - before;
    QVERIFY2(used < 10, qPrintable(QString::number(used)));
}

QTEST_GUILESS_MAIN(SimSurvives)
#include "tst_simsurvives.moc"
