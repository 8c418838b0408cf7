#include "accessdrop.h"
#include "clock.h"
#include "comms.h"
#include "faultlogreader.h"
#include "frmmain.h"
#include "io.h"
#include "ir.h"
#include "linksettingsfile.h"
#include "pluginlink.h"
#include "portholder.h"
#include "simulatorprocess.h"
#include "statusbar.h"
#include "variable_timer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <grp.h>
#include <memory>
#include <modbus.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// A helper's failed check ends the test function that called it.
#define CHECKED(call)                                                                              \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

namespace {

constexpr int kTimeoutMs = 300;
// Past the link's timeout, and within the quiet time the next call waits after it.
constexpr int kSlowMs = 400;
// OpenPort sends nothing: an operation's own request is the first one after it.
constexpr int kOperationRequest = 1;

enum class FrontEnd { Window, Ctl };

// What the link says of an exception reply, libmodbus's name of it included.
QString exceptionCause(int code)
{
    return QStringLiteral("the controller answered %1")
        .arg(QString::fromLocal8Bit(modbus_strerror(MODBUS_ENOBASE + code)));
}

// Variables and what the simulator starts them at: a late or stray reply
// taken for an answer would show here as a neighbour's value.
// clang-format off
const QList<QPair<const char *, const char *>> kGoodReads = {
    {"1", "-100"}, {"2", "200"}, {"250", "65535"}, {"3", "-300"}, {"7", "-700"},
};
// clang-format on

// What the link says of a second copy of its last reply found on a serial
// line before the next request: both causes, or, told of an echoing adapter,
// the one left.
QString secondCopyText(const QString &device, bool toldOfEcho)
{
    return QStringLiteral("a second copy of the last reply arrived on %1 before this request: %2")
        .arg(device, toldOfEcho ? QStringLiteral("the controller repeats its replies")
                                : QStringLiteral("the adapter echoes what it sends (set "
                                                 "local_echo = true), or the controller repeats "
                                                 "its replies"));
}

struct Failure
{
    int number = 0;
    QString cause;
};

// The user's side of the link: the window or zarvo-ctl. Each runs an
// operation with the matrix's arguments and checks what the user is shown.
class Runner
{
public:
    virtual ~Runner() = default;

    // The window opens the port once and keeps it; zarvo-ctl opens it on every run.
    virtual void open() {}
    // Runs an operation that must fail, and checks that the user is told of
    // that operation and nothing else changed; *failure gets the error number
    // and the cause shown. OpenPort fails on a run of its own.
    virtual void runFailing(const QString &operation, Failure *failure) = 0;
    virtual void verifyWorks(const QString &operation) = 0;
    // Runs an operation that must succeed, and checks nothing else.
    virtual void runDone(const QString &operation) = 0;
    virtual void verifyGoodReadsInARow() = 0;
    qint64 lastElapsedMs() const { return mElapsedMs; }

protected:
    qint64 mElapsedMs = 0;
};

// Everything the user can see or has typed: the texts of every field and
// label, the buttons' states, the chosen option and the status panels.
QStringList windowState(const frmMain &w)
{
    QStringList state;
    for (const QLineEdit *box : w.findChildren<QLineEdit *>())
        state << box->objectName() + u'=' + box->text();
    for (const QLabel *label : w.findChildren<QLabel *>()) {
        if (!label->objectName().isEmpty())
            state << label->objectName() + u'=' + label->text();
    }
    for (const QPushButton *button : w.findChildren<QPushButton *>())
        state << button->objectName() + QLatin1Char(button->isEnabled() ? '+' : '-');
    for (const QRadioButton *option : w.findChildren<QRadioButton *>())
        state << option->objectName() + QLatin1String(option->isChecked() ? "*" : "");
    for (int panel = 1; panel <= StatusBar::kPanels; ++panel)
        state << QStringLiteral("panel%1=%2").arg(panel).arg(w.StatusBar1->panelText(panel));
    return state;
}

// The real client, offscreen, with the real link plugin; errors are recorded
// instead of shown.
class WindowRunner : public Runner
{
public:
    WindowRunner() : mWindow(std::make_unique<frmMain>(pluginLinkFactory()))
    {
        mWindow->setErrorReporter([this](const Error &error) { mErrors.append(error); });
        mStarted = mWindow->start();
    }

    frmMain &window() { return *mWindow; }
    bool started() const { return mStarted; }

    void open() override
    {
        mWindow->fraComms->cmdPortOpen->click();
        QVERIFY2(mErrors.isEmpty(), qPrintable(errorTexts()));
        QCOMPARE(mWindow->StatusBar1->panelText(2), QStringLiteral("Open"));
    }

    void close()
    {
        mWindow->fraComms->cmdPortClose->click();
        QVERIFY2(mErrors.isEmpty(), qPrintable(errorTexts()));
        QCOMPARE(mWindow->StatusBar1->panelText(2), QStringLiteral("Closed"));
    }

    void runFailing(const QString &operation, Failure *failure) override
    {
        const bool opening = operation == u"OpenPort";
        if (opening)
            mWindow->fraComms->txtPort->setText(QStringLiteral("1"));
        else
            typeFor(operation);
        const QStringList before = windowState(*mWindow);
        QElapsedTimer timer;
        timer.start();
        click(operation);
        mElapsedMs = timer.elapsed();
        QCOMPARE(mErrors.size(), 1);
        const QString shown = mErrors.first().text();
        const QString head = operation + QStringLiteral(" failed: ");
        QVERIFY2(shown.startsWith(head), qPrintable(shown));
        failure->number = mErrors.first().number();
        failure->cause = shown.mid(head.size());
        QCOMPARE(windowState(*mWindow), before);
        QVERIFY(!QApplication::overrideCursor());
        if (opening) {
            QVERIFY(mWindow->fraComms->cmdPortOpen->isEnabled());
            QVERIFY(!mWindow->fraComms->cmdPortClose->isEnabled());
        }
        mErrors.clear();
    }

    void verifyWorks(const QString &operation) override
    {
        frmMain &w = *mWindow;
        typeFor(operation);
        click(operation);
        QVERIFY2(mErrors.isEmpty(), qPrintable(errorTexts()));
        if (operation == u"GetVariable") {
            QCOMPARE(w.fraVariable->txtVarVal->text(), QStringLiteral("-700"));
        } else if (operation == u"GetTime") {
            const int year = w.fraRTC->txtYear->text().toInt();
            QVERIFY2(year >= 2000 && year <= 2099, qPrintable(w.fraRTC->txtYear->text()));
        } else if (operation == u"SendIR") {
            // The receiver heard what was sent; Get IR writes it back into the same fields.
            w.fraIR->txtIRNum->clear();
            w.fraIR->cmdGetIR->click();
            QVERIFY2(mErrors.isEmpty(), qPrintable(errorTexts()));
            QCOMPARE(w.fraIR->txtIRNum->text(), QStringLiteral("513"));
            QCOMPARE(w.fraIR->txtIRModule->text(), QStringLiteral("9"));
            QCOMPARE(w.fraIR->txtIRZone->text(), QStringLiteral("14"));
        } else if (operation == u"GetIR") {
            QCOMPARE(w.fraIR->txtIRNum->text(), QStringLiteral("0"));
            QCOMPARE(w.fraIR->txtIRModule->text(), QStringLiteral("0"));
            QCOMPARE(w.fraIR->txtIRZone->text(), QStringLiteral("0"));
        } else if (operation == u"GetPoint") {
            QCOMPARE(w.fraIO->laStatus->text(), QStringLiteral("1"));
        } else if (operation == u"SendPoint") {
            w.fraIO->cmdGetPoint->click();
            QVERIFY2(mErrors.isEmpty(), qPrintable(errorTexts()));
            QCOMPARE(w.fraIO->laStatus->text(), QStringLiteral("1"));
        }
    }

    void runDone(const QString &operation) override
    {
        typeFor(operation);
        click(operation);
        QVERIFY2(mErrors.isEmpty(), qPrintable(errorTexts()));
    }

    void verifyGoodReadsInARow() override
    {
        VariableFrame *frame = mWindow->fraVariable;
        for (const auto &[number, value] : kGoodReads) {
            frame->txtVarNum->setText(QLatin1String(number));
            frame->cmdGetVariable->click();
            QVERIFY2(mErrors.isEmpty(), qPrintable(errorTexts()));
            QCOMPARE(frame->txtVarVal->text(), QLatin1String(value));
        }
    }

private:
    QString errorTexts() const
    {
        QStringList texts;
        for (const Error &error : mErrors)
            texts << QStringLiteral("%1: %2").arg(error.number()).arg(error.text());
        return texts.join(u'\n');
    }

    // Types into the fields an operation uses, including those it would fill.
    void typeFor(const QString &operation)
    {
        frmMain &w = *mWindow;
        if (operation == u"GetVariable") {
            w.fraVariable->txtVarNum->setText(QStringLiteral("7"));
            w.fraVariable->txtVarVal->setText(QStringLiteral("typed"));
        } else if (operation == u"GetTime") {
            const QList<QLineEdit *> boxes{w.fraRTC->txtHour, w.fraRTC->txtMin,  w.fraRTC->txtMonth,
                                           w.fraRTC->txtDate, w.fraRTC->txtYear, w.fraRTC->txtDay};
            for (QLineEdit *box : boxes)
                box->setText(QStringLiteral("typed"));
        } else if (operation == u"SendIR") {
            w.fraIR->txtIRNum->setText(QStringLiteral("513"));
            w.fraIR->txtIRModule->setText(QStringLiteral("9"));
            w.fraIR->txtIRZone->setText(QStringLiteral("14"));
        } else if (operation == u"GetIR") {
            w.fraIR->txtIRNum->setText(QStringLiteral("typed"));
            w.fraIR->txtIRModule->setText(QStringLiteral("typed"));
            w.fraIR->txtIRZone->setText(QStringLiteral("typed"));
        } else if (operation == u"GetPoint") {
            // Module number 3 is module index 2; point 2 of it is on at start.
            w.fraIO->txtIOModule->setText(QStringLiteral("3"));
            w.fraIO->txtPoint->setText(QStringLiteral("2"));
        } else if (operation == u"SendPoint") {
            // Point 5 of module 4 is off at start.
            w.fraIO->txtIOModule->setText(QStringLiteral("4"));
            w.fraIO->txtPoint->setText(QStringLiteral("5"));
            w.fraIO->optSetPoint[1]->setChecked(true);
        }
    }

    void click(const QString &operation)
    {
        frmMain &w = *mWindow;
        if (operation == u"OpenPort")
            w.fraComms->cmdPortOpen->click();
        else if (operation == u"GetVariable")
            w.fraVariable->cmdGetVariable->click();
        else if (operation == u"GetTime")
            w.fraRTC->cmdGetTime->click();
        else if (operation == u"SendIR")
            w.fraIR->cmdSendIR->click();
        else if (operation == u"GetIR")
            w.fraIR->cmdGetIR->click();
        else if (operation == u"GetPoint")
            w.fraIO->cmdGetPoint->click();
        else if (operation == u"SendPoint")
            w.fraIO->cmdSendPoint->click();
        else
            QFAIL(qPrintable(QStringLiteral("no operation %1 here").arg(operation)));
    }

    std::unique_ptr<frmMain> mWindow;
    QList<Error> mErrors;
    bool mStarted = false;
};

// zarvo-ctl, run as a separate program for each operation.
class CtlRunner : public Runner
{
public:
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    explicit CtlRunner(QString config) : mConfig(std::move(config)) {}

    void setWithoutRoot(bool on) { mWithoutRoot = on; }

    Run run(const QStringList &arguments, QProcess *process = nullptr)
    {
        QProcess own;
        QProcess &p = process ? *process : own;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZARVO_LINK_CONFIG"), mConfig);
        p.setProcessEnvironment(environment);
        if (mWithoutRoot && ::geteuid() == 0)
            p.setChildProcessModifier(asNobody());
        Run result;
        QElapsedTimer timer;
        timer.start();
        p.start(QStringLiteral(ZARVO_CTL), arguments);
        if (process)
            return result; // the caller watches it
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            result.err = QStringLiteral("zarvo-ctl did not finish");
            return result;
        }
        mElapsedMs = timer.elapsed();
        if (p.exitStatus() == QProcess::NormalExit)
            result.exitCode = p.exitCode();
        result.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(p.readAllStandardError());
        return result;
    }

    // One run of operations read from standard input ("zarvo-ctl -").
    Run runLines(const QStringList &lines)
    {
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZARVO_LINK_CONFIG"), mConfig);
        p.setProcessEnvironment(environment);
        Run result;
        p.start(QStringLiteral(ZARVO_CTL), {QStringLiteral("-")});
        p.write((lines.join(u'\n') + u'\n').toLocal8Bit());
        p.closeWriteChannel();
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            result.err = QStringLiteral("zarvo-ctl did not finish");
            return result;
        }
        if (p.exitStatus() == QProcess::NormalExit)
            result.exitCode = p.exitCode();
        result.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(p.readAllStandardError());
        return result;
    }

    void runFailing(const QString &operation, Failure *failure) override
    {
        // Any run opens the port first.
        const QStringList arguments =
            operation == u"OpenPort" ? QStringList{"get-variable", "7"} : argumentsOf(operation);
        const Run failed = run(arguments);
        QVERIFY2(failed.exitCode != 125, "could not drop to user nobody");
        QCOMPARE(failed.exitCode, 1);
        QCOMPARE(failed.out, QString());
        verifyErrorLine(failed.err, operation, failure);
    }

    // "zarvo-ctl: error N: OPERATION: CAUSE", one line and nothing else.
    static void verifyErrorLine(const QString &err, const QString &operation, Failure *failure)
    {
        static const QRegularExpression line(
            QStringLiteral("^zarvo-ctl: error (-?\\d+): ([A-Za-z]+): ([^\n]*)\n$"));
        const QRegularExpressionMatch match = line.match(err);
        QVERIFY2(match.hasMatch(), qPrintable(err));
        QCOMPARE(match.captured(2), operation);
        failure->number = match.captured(1).toInt();
        failure->cause = match.captured(3);
    }

    void verifyWorks(const QString &operation) override
    {
        const Run next = run(argumentsOf(operation));
        QVERIFY2(next.exitCode == 0, qPrintable(next.err));
        if (operation == u"GetTime") {
            const QStringList values = next.out.trimmed().split(u' ');
            QCOMPARE(values.size(), 6);
            const int year = values[4].toInt();
            QVERIFY2(year >= 2000 && year <= 2099, qPrintable(next.out));
            return;
        }
        QCOMPARE(next.out, outputOf(operation));
        // A write is read back: refused while faulted, carried out now.
        if (operation == u"SendIR")
            QCOMPARE(run({"get-ir"}).out, QStringLiteral("513\n9\n14\n"));
        else if (operation == u"SendPoint")
            QCOMPARE(run({"get-point", "4", "5"}).out, QStringLiteral("1\n"));
    }

    void runDone(const QString &operation) override
    {
        const Run done = run(argumentsOf(operation));
        QVERIFY2(done.exitCode == 0, qPrintable(done.err));
    }

    void verifyGoodReadsInARow() override
    {
        for (const auto &[number, value] : kGoodReads) {
            const Run read = run({QStringLiteral("get-variable"), QLatin1String(number)});
            QVERIFY2(read.exitCode == 0, qPrintable(read.err));
            QCOMPARE(read.out, QLatin1String(value) + u'\n');
        }
    }

    // As root the runs drop to user nobody before they start; they must still
    // read the settings file and the plugin. False if there is no such user.
    bool prepareWithoutRoot()
    {
        if (::geteuid() != 0)
            return true;
        if (!::getpwnam("nobody"))
            return false;
        const QString folder = QFileInfo(mConfig).path();
        return QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOther |
                                                 QFile::ExeOther) &&
               QFile::setPermissions(mConfig, QFile::permissions(mConfig) | QFile::ReadOther);
    }

private:
    static QStringList argumentsOf(const QString &operation)
    {
        // clang-format off
        static const QHash<QString, QStringList> arguments = {
            {"GetVariable", {"get-variable", "7"}},
            {"GetTime",     {"get-time"}},
            {"SendIR",      {"send-ir", "513", "9", "14"}},
            {"GetIR",       {"get-ir"}},
            {"GetPoint",    {"get-point", "3", "2"}},
            {"SendPoint",   {"send-point", "4", "5", "1"}},
        };
        // clang-format on
        return arguments.value(operation);
    }

    static QString outputOf(const QString &operation)
    {
        // clang-format off
        static const QHash<QString, QString> outputs = {
            {"GetVariable", "-700\n"},
            {"SendIR",      ""},
            {"GetIR",       "0\n0\n0\n"},
            {"GetPoint",    "1\n"},
            {"SendPoint",   ""},
        };
        // clang-format on
        return outputs.value(operation);
    }

    static std::function<void()> asNobody()
    {
        const passwd *nobody = ::getpwnam("nobody");
        const uid_t uid = nobody ? nobody->pw_uid : 65534;
        const gid_t gid = nobody ? nobody->pw_gid : 65534;
        return [uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(125);
        };
    }

    QString mConfig;
    bool mWithoutRoot = false;
};

} // namespace

Q_DECLARE_METATYPE(FrontEnd)

// The fault matrix end to end, through the window (offscreen, the real link
// plugin) and through zarvo-ctl, each case against a simulator of its own. A
// failing operation reports the operation and the cause with the link's
// error number and changes nothing the user sees; once the fault has cleared
// the next operations work, with no restart.
class FaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replyFaults_data();
    void replyFaults();
    void repeatedReply_data();
    void repeatedReply();
    void echoingAdapter_data();
    void echoingAdapter();
    void deviceVanishes_data();
    void deviceVanishes();
    void deviceMissingAtOpen_data();
    void deviceMissingAtOpen();
    void deviceNotAccessible_data();
    void deviceNotAccessible();
    void portHeldByAnotherProgram_data();
    void portHeldByAnotherProgram();
    void badSettingsValue_data();
    void badSettingsValue();

private:
    static void addColumns();
    // Each row once through the window and once through zarvo-ctl.
    static void addRowForEach(const char *name, const std::function<void(QTestData &)> &values);
    void makeRunner();
    void verifyFailure(const QString &operation, int number, const QString &cause);
    bool startSimulator(const QStringList &arguments = {},
                        const QByteArray &settings = QByteArray());
    // The requests the simulator has logged since the last call.
    QList<LoggedRequest> newRequests(FaultLogReader *log);
    QString device() const { return mSim->device(); }

    std::unique_ptr<QTemporaryDir> mDir;
    QString mConfig;
    QString mFaultLog;
    std::unique_ptr<SimulatorProcess> mSim;
    std::unique_ptr<Runner> mRunner;
    WindowRunner *mWindow = nullptr; // mRunner, when it is the window
    CtlRunner *mCtl = nullptr;       // mRunner, when it is zarvo-ctl
};

void FaultMatrix::init()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    mConfig = mDir->filePath(QStringLiteral("link.ini"));
    mFaultLog = mDir->filePath(QStringLiteral("faults.log"));
    // The window's link reads this file at every OpenPort; zarvo-ctl is told it too.
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(mConfig));
}

void FaultMatrix::cleanup()
{
    mRunner.reset();
    mWindow = nullptr;
    mCtl = nullptr;
    mSim.reset();
    mDir.reset();
}

void FaultMatrix::addColumns()
{
    QTest::addColumn<FrontEnd>("frontEnd");
}

void FaultMatrix::addRowForEach(const char *name, const std::function<void(QTestData &)> &values)
{
    values(QTest::addRow("window: %s", name) << FrontEnd::Window);
    values(QTest::addRow("zarvo-ctl: %s", name) << FrontEnd::Ctl);
}

void FaultMatrix::makeRunner()
{
    QFETCH(FrontEnd, frontEnd);
    if (frontEnd == FrontEnd::Window) {
        auto window = std::make_unique<WindowRunner>();
        mWindow = window.get();
        QVERIFY(window->started());
        mRunner = std::move(window);
    } else {
        auto ctl = std::make_unique<CtlRunner>(mConfig);
        mCtl = ctl.get();
        mRunner = std::move(ctl);
    }
}

bool FaultMatrix::startSimulator(const QStringList &arguments, const QByteArray &settings)
{
    mSim = std::make_unique<SimulatorProcess>();
    if (!mSim->start(arguments)) {
        qWarning("%s", qPrintable(mSim->errorText()));
        return false;
    }
    QString error;
    if (!writeLinkSettings(mConfig, mSim->device(), kTimeoutMs, settings, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

// The operation fails with this number and cause (%1 in it: the device).
void FaultMatrix::verifyFailure(const QString &operation, int number, const QString &cause)
{
    Failure failure;
    CHECKED(mRunner->runFailing(operation, &failure));
    QCOMPARE(failure.cause,
             QString(cause).replace(QLatin1String("%1"), mSim ? device() : QString()));
    QCOMPARE(failure.number, number);
}

void FaultMatrix::replyFaults_data()
{
    addColumns();
    QTest::addColumn<bool>("tcp"); // through the simulator's Modbus TCP gateway
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("number");    // 0: the exception the simulator answered; -1: any
    QTest::addColumn<QString>("cause"); // %1: the device

    const QString timedOut =
        QStringLiteral("timed out after %1 ms waiting for unit 1 on %2").arg(kTimeoutMs).arg(u"%1");
    const QString badCrc = QStringLiteral("bad CRC in the reply from %1");
    const QString wrongUnit = QStringLiteral("the reply on %1 came from another unit than unit 1");
    const QString gatewayGaveUp =
        QStringLiteral("the gateway at %1 answered: target device failed to respond");
    const FrontEnd window = FrontEnd::Window;
    const FrontEnd ctl = FrontEnd::Ctl;
    // clang-format off
    QTest::newRow("window: no answer")                 << window << false << "drop"       << "GetVariable" << int(ETIMEDOUT)   << timedOut;
    QTest::newRow("window: late answer")               << window << false << "slow"       << "GetVariable" << int(ETIMEDOUT)   << timedOut;
    QTest::newRow("window: corrupted reply")           << window << false << "crc"        << "GetTime"     << int(EMBBADCRC)   << badCrc;
    QTest::newRow("window: exception reply")           << window << false << "exception"  << "SendIR"      << 0                << QString();
    QTest::newRow("window: wrong unit")                << window << false << "wrong-unit" << "GetPoint"    << int(EMBBADSLAVE) << wrongUnit;
    QTest::newRow("window: wrong unit to a write")     << window << false << "wrong-unit" << "SendPoint"   << int(EMBBADSLAVE) << wrongUnit;
    QTest::newRow("zarvo-ctl: no answer")              << ctl    << false << "drop"       << "GetVariable" << int(ETIMEDOUT)   << timedOut;
    QTest::newRow("zarvo-ctl: late answer")            << ctl    << false << "slow"       << "GetVariable" << int(ETIMEDOUT)   << timedOut;
    QTest::newRow("zarvo-ctl: corrupted reply")        << ctl    << false << "crc"        << "GetPoint"    << int(EMBBADCRC)   << badCrc;
    QTest::newRow("zarvo-ctl: exception reply")        << ctl    << false << "exception"  << "SendIR"      << 0                << QString();
    QTest::newRow("zarvo-ctl: wrong unit")             << ctl    << false << "wrong-unit" << "GetIR"       << int(EMBBADSLAVE) << wrongUnit;
    QTest::newRow("zarvo-ctl: wrong unit to a write")  << ctl    << false << "wrong-unit" << "SendPoint"   << int(EMBBADSLAVE) << wrongUnit;
    // Through a gateway: the same faults, and the gateway giving up on the
    // controller before its reply comes.
    QTest::newRow("window: tcp, no answer")            << window << true  << "drop"         << "GetVariable" << int(ETIMEDOUT)   << timedOut;
    QTest::newRow("window: tcp, late answer")          << window << true  << "slow"         << "GetVariable" << int(ETIMEDOUT)   << timedOut;
    QTest::newRow("window: tcp, exception reply")      << window << true  << "exception"    << "SendIR"      << 0                << QString();
    QTest::newRow("window: tcp, wrong unit")           << window << true  << "wrong-unit"   << "GetPoint"    << int(EMBBADSLAVE) << wrongUnit;
    QTest::newRow("window: tcp, garbage")              << window << true  << "garbage"      << "GetTime"     << -1               << QString();
    QTest::newRow("window: tcp, gateway gave up")      << window << true  << "gateway-late" << "GetVariable" << int(EMBXGTAR)    << gatewayGaveUp;
    QTest::newRow("window: tcp, gateway gave up on a write") << window << true << "gateway-late" << "SendIR" << int(EMBXGTAR)    << gatewayGaveUp;
    QTest::newRow("zarvo-ctl: tcp, no answer")         << ctl    << true  << "drop"         << "GetVariable" << int(ETIMEDOUT)   << timedOut;
    QTest::newRow("zarvo-ctl: tcp, late answer")       << ctl    << true  << "slow"         << "GetVariable" << int(ETIMEDOUT)   << timedOut;
    QTest::newRow("zarvo-ctl: tcp, exception reply")   << ctl    << true  << "exception"    << "SendIR"      << 0                << QString();
    QTest::newRow("zarvo-ctl: tcp, wrong unit")        << ctl    << true  << "wrong-unit"   << "GetIR"       << int(EMBBADSLAVE) << wrongUnit;
    QTest::newRow("zarvo-ctl: tcp, garbage")           << ctl    << true  << "garbage"      << "GetPoint"    << -1               << QString();
    QTest::newRow("zarvo-ctl: tcp, gateway gave up")   << ctl    << true  << "gateway-late" << "GetVariable" << int(EMBXGTAR)    << gatewayGaveUp;
    QTest::newRow("zarvo-ctl: tcp, gateway gave up on a write") << ctl << true << "gateway-late" << "SendPoint" << int(EMBXGTAR) << gatewayGaveUp;
    // clang-format on
}

int functionOf(const QString &operation)
{
    // clang-format off
    static const QHash<QString, int> functions = {
        {"GetVariable", 3}, {"GetTime", 3}, {"SendIR", 16}, {"GetIR", 4}, {"GetPoint", 1}, {"SendPoint", 5},
    };
    // clang-format on
    return functions.value(operation);
}

void FaultMatrix::replyFaults()
{
    QFETCH(bool, tcp);
    QFETCH(QString, kind);
    QFETCH(QString, operation);
    QFETCH(int, number);
    QFETCH(QString, cause);

    CHECKED(makeRunner());
    QStringList arguments = {
        QStringLiteral("--fault-at"),  QStringLiteral("%1:%2").arg(kOperationRequest).arg(kind),
        QStringLiteral("--fault-log"), mFaultLog,
        QStringLiteral("--slow-ms"),   QString::number(kSlowMs)};
    if (tcp)
        arguments << QStringLiteral("--tcp") << QStringLiteral("0");
    QVERIFY(startSimulator(arguments));
    CHECKED(mRunner->open());
    Failure failure;
    CHECKED(mRunner->runFailing(operation, &failure));

    // The fault fell on the operation's own request, as the simulator's log tells.
    FaultLogReader log(mFaultLog);
    QList<LoggedRequest> requests;
    QVERIFY2(log.readNew(&requests), qPrintable(log.errorText()));
    QVERIFY(requests.size() >= kOperationRequest);
    const LoggedRequest &faulted = requests[kOperationRequest - 1];
    QCOMPARE(faulted.fault, kind);
    QCOMPARE(faulted.function, functionOf(operation));
    if (kind == u"exception") {
        number = MODBUS_ENOBASE + faulted.exceptionCode;
        cause = exceptionCause(faulted.exceptionCode);
    }
    // Random bytes: any failure will do, so long as it is told.
    if (number != -1) {
        QCOMPARE(failure.cause, QString(cause).replace(QLatin1String("%1"), device()));
        QCOMPARE(failure.number, number);
    }
    if (number == ETIMEDOUT) {
        // Behaviour, not speed: it waited its timeout, and in the window not much longer.
        const qint64 elapsedMs = mRunner->lastElapsedMs();
        QVERIFY2(elapsedMs >= kTimeoutMs, qPrintable(QString::number(elapsedMs)));
        if (mWindow)
            QVERIFY2(elapsedMs < kTimeoutMs + 250, qPrintable(QString::number(elapsedMs)));
    }

    // zarvo-ctl's next run is a new process, which cannot know of a reply
    // still due to the last one (RTU carries no transaction id): it starts
    // once the late reply has come, and the simulator has dropped what no
    // client was there to read.
    if (mCtl && kind == u"slow")
        QTest::qWait(int(qMax<qint64>(0, kSlowMs - mRunner->lastElapsedMs())) + 100);

    // The fault has cleared. Reads of other values come first, where a late or
    // stray reply would pass for an answer; then the same operation works.
    CHECKED(mRunner->verifyGoodReadsInARow());
    CHECKED(mRunner->verifyWorks(operation));
}

QList<LoggedRequest> FaultMatrix::newRequests(FaultLogReader *log)
{
    QList<LoggedRequest> requests;
    if (!log->readNew(&requests))
        qWarning("%s", qPrintable(log->errorText()));
    return requests;
}

void FaultMatrix::repeatedReply_data()
{
    addColumns();
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("gapMs"); // the simulator's --duplicate-ms

    // On a serial line a copy straight after the reply fails the next call
    // before it sends, and the one after that works; through a gateway a copy
    // carries the transaction of a call that is over, and is let go.
    addRowForEach("serial line, the copy at once", [](QTestData &row) { row << false << 0; });
    addRowForEach("tcp, the copy at once", [](QTestData &row) { row << true << 0; });
    addRowForEach("tcp, the copy within the timeout",
                  [](QTestData &row) { row << true << kTimeoutMs / 2; });
}

void FaultMatrix::repeatedReply()
{
    QFETCH(bool, tcp);
    QFETCH(int, gapMs);

    CHECKED(makeRunner());
    QStringList arguments = {"--fault-at",           "1:duplicate", "--duplicate-ms",
                             QString::number(gapMs), "--fault-log", mFaultLog};
    if (tcp)
        arguments << "--tcp"
                  << "0";
    QVERIFY(startSimulator(arguments));
    const QString copyTold = secondCopyText(device(), false);
    FaultLogReader log(mFaultLog);

    if (mCtl) {
        // The next calls in one run, as the window makes them.
        const CtlRunner::Run run =
            mCtl->runLines({"get-variable 7", "get-variable 1", "get-variable 2"});
        if (tcp) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QCOMPARE(run.out, QStringLiteral("-700\n-100\n200\n"));
        } else {
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.out, QStringLiteral("-700\n200\n"));
            QCOMPARE(run.err, QStringLiteral("zarvo-ctl: line 2: error %1: GetVariable: %2\n")
                                  .arg(EMBBADDATA)
                                  .arg(copyTold));
        }
        // The call that failed sent nothing.
        const QList<LoggedRequest> requests = newRequests(&log);
        QCOMPARE(requests.size(), tcp ? 3 : 2);
        QCOMPARE(requests[0].fault, QStringLiteral("duplicate"));
        // A run that ends takes the copy it left with it: the next run is clean.
        if (!tcp) {
            QVERIFY(startSimulator(arguments));
            CHECKED(mCtl->verifyWorks(QStringLiteral("GetVariable")));
            CHECKED(mCtl->verifyGoodReadsInARow());
        }
        return;
    }

    CHECKED(mRunner->open());
    CHECKED(mRunner->verifyWorks(QStringLiteral("GetVariable")));
    if (!tcp) {
        Failure failure;
        CHECKED(mRunner->runFailing(QStringLiteral("GetVariable"), &failure));
        QCOMPARE(failure.cause, copyTold);
        QCOMPARE(failure.number, EMBBADDATA);
        const QList<LoggedRequest> requests = newRequests(&log);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].fault, QStringLiteral("duplicate"));
    }
    // Past the copy, where a late copy would pass for an answer, every value is right.
    CHECKED(mRunner->verifyGoodReadsInARow());
    CHECKED(mRunner->verifyWorks(QStringLiteral("GetVariable")));
    const QList<LoggedRequest> after = newRequests(&log);
    QCOMPARE(after.size(), int(kGoodReads.size()) + (tcp ? 2 : 1));
}

void FaultMatrix::echoingAdapter_data()
{
    addColumns();
    QTest::addColumn<bool>("told");      // local_echo = true
    QTest::addColumn<QString>("faults"); // the simulator's --fault-at
    QTest::addColumn<QString>("operation");

    // Told of the echo, the link reads it back before every reply: every
    // operation, and every fault, is as on a line without one.
    addRowForEach("told, every operation",
                  [](QTestData &row) { row << true << QString() << QString(); });
    addRowForEach("told, no answer", [](QTestData &row) {
        row << true << "1:drop"
            << "GetVariable";
    });
    addRowForEach("told, a repeated reply", [](QTestData &row) {
        row << true << "1:duplicate"
            << "GetVariable";
    });
    // Not told, the link finds the request where the reply should be and
    // says so. A single-coil write's reply is its request's copy, so its echo
    // passes for the reply: done, as it was, and the reply itself is left over.
    addRowForEach("not told, a read",
                  [](QTestData &row) { row << false << QString() << "GetVariable"; });
    addRowForEach("not told, a single-coil write",
                  [](QTestData &row) { row << false << QString() << "SendPoint"; });
}

void FaultMatrix::echoingAdapter()
{
    QFETCH(bool, told);
    QFETCH(QString, faults);
    QFETCH(QString, operation);

    CHECKED(makeRunner());
    QStringList arguments = {"--echo", "--fault-log", mFaultLog, "--slow-ms",
                             QString::number(kSlowMs)};
    if (!faults.isEmpty())
        arguments << "--fault-at" << faults;
    const QByteArray localEcho = "local_echo=true\n";
    QVERIFY(startSimulator(arguments, told ? localEcho : QByteArray()));
    const QString echoTold =
        QStringLiteral("the adapter on %1 echoes what it sends (set local_echo = true)")
            .arg(device());
    CHECKED(mRunner->open());

    if (told && faults.isEmpty()) {
        for (const char *each :
             {"GetVariable", "GetTime", "GetIR", "SendIR", "GetPoint", "SendPoint"})
            CHECKED(mRunner->verifyWorks(QLatin1String(each)));
        CHECKED(mRunner->verifyGoodReadsInARow());
        return;
    }
    if (told && faults.endsWith(u"drop")) {
        CHECKED(verifyFailure(operation, ETIMEDOUT,
                              QStringLiteral("timed out after %1 ms waiting for unit 1 on %2")
                                  .arg(kTimeoutMs)
                                  .arg(device())));
        CHECKED(mRunner->verifyGoodReadsInARow());
        CHECKED(mRunner->verifyWorks(operation));
        return;
    }
    if (told) {
        // Told of the echo, the link names the one cause left.
        const QString copyTold = secondCopyText(device(), true);
        if (mCtl) {
            const CtlRunner::Run run =
                mCtl->runLines({"get-variable 7", "get-variable 1", "get-variable 2"});
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.out, QStringLiteral("-700\n200\n"));
            QCOMPARE(run.err, QStringLiteral("zarvo-ctl: line 2: error %1: GetVariable: %2\n")
                                  .arg(EMBBADDATA)
                                  .arg(copyTold));
            return;
        }
        CHECKED(mRunner->verifyWorks(operation));
        CHECKED(verifyFailure(operation, EMBBADDATA, copyTold));
        CHECKED(mRunner->verifyGoodReadsInARow());
        return;
    }

    FaultLogReader log(mFaultLog);
    const QString copyTold = secondCopyText(device(), false);
    if (operation == u"GetVariable") {
        // Every read, the first and the next, names the echo and the key.
        CHECKED(verifyFailure(operation, EMBBADDATA, echoTold));
        Failure next;
        CHECKED(mRunner->runFailing(QStringLiteral("GetTime"), &next));
        QCOMPARE(next.cause, echoTold);
    } else if (mCtl) {
        const CtlRunner::Run run =
            mCtl->runLines({"send-point 4 5 1", "get-variable 7", "get-variable 1"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString());
        const QStringList errors = run.err.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors[0], QStringLiteral("zarvo-ctl: line 2: error %1: GetVariable: %2")
                                .arg(EMBBADDATA)
                                .arg(copyTold));
        QVERIFY2(QRegularExpression(QStringLiteral("^zarvo-ctl: line 3: error \\d+: GetVariable: "))
                         .match(errors[1])
                         .hasMatch() &&
                     errors[1].endsWith(echoTold),
                 qPrintable(errors[1]));
    } else {
        CHECKED(mRunner->runDone(operation));
        CHECKED(verifyFailure(QStringLiteral("GetVariable"), EMBBADDATA, copyTold));
    }
    // The controller carried out what it received; the settings told, all is well.
    const QList<LoggedRequest> requests = newRequests(&log);
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests[0].function, functionOf(operation));
    QCOMPARE(requests[0].fault, QStringLiteral("none"));
    QVERIFY(writeLinkSettings(mConfig, device(), kTimeoutMs, localEcho));
    if (mWindow)
        CHECKED(mWindow->close());
    CHECKED(mRunner->open());
    CHECKED(mRunner->verifyGoodReadsInARow());
    CHECKED(mRunner->verifyWorks(operation));
}

void FaultMatrix::deviceVanishes_data()
{
    addColumns();
    QTest::newRow("window: between two calls") << FrontEnd::Window;
    QTest::newRow("zarvo-ctl: while its request is on the line") << FrontEnd::Ctl;
}

void FaultMatrix::deviceVanishes()
{
    CHECKED(makeRunner());
    const QString ioError = QStringLiteral(
        "%1: the device went away (input/output error); close and open the port again once "
        "it is back");
    if (mWindow) {
        QVERIFY(startSimulator());
        const QString gone = device();
        CHECKED(mWindow->open());
        CHECKED(mWindow->verifyWorks(QStringLiteral("GetVariable")));
        // The simulator dies mid-session and its pseudo-terminal goes with it.
        mSim->kill();
        QVERIFY(!QFile::exists(gone));
        Failure failure;
        CHECKED(mWindow->runFailing(QStringLiteral("GetVariable"), &failure));
        QCOMPARE(failure.number, EIO);
        QCOMPARE(failure.cause, ioError.arg(gone));
        // Close, then Open once a simulator is back, on a new terminal the settings now name.
        CHECKED(mWindow->close());
    } else {
        // The simulator holds every reply back; once its log shows the request
        // arrived, the test kills it while zarvo-ctl waits for the answer.
        QVERIFY(startSimulator({QStringLiteral("--fault"), QStringLiteral("slow:1"),
                                QStringLiteral("--slow-ms"), QStringLiteral("20000"),
                                QStringLiteral("--fault-log"), mFaultLog}));
        const QString gone = device();
        QVERIFY(writeLinkSettings(mConfig, gone, 10000));
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        mCtl->run({QStringLiteral("get-variable"), QStringLiteral("7")}, &process);
        FaultLogReader log(mFaultLog);
        QList<LoggedRequest> requests;
        while (requests.isEmpty() && timer.elapsed() < 10000 &&
               process.state() != QProcess::NotRunning) {
            QVERIFY2(log.readNew(&requests), qPrintable(log.errorText()));
            QTest::qWait(5);
        }
        QVERIFY2(!requests.isEmpty(), "the request never reached the simulator");
        mSim->kill();
        QVERIFY(process.waitForFinished(10000));
        // It gave up when the device went, not at its timeout.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        Failure failure;
        CHECKED(CtlRunner::verifyErrorLine(QString::fromLocal8Bit(process.readAllStandardError()),
                                           QStringLiteral("GetVariable"), &failure));
        QCOMPARE(failure.number, EIO);
        QCOMPARE(failure.cause, ioError.arg(gone));
    }
    QVERIFY(startSimulator());
    CHECKED(mRunner->open());
    CHECKED(mRunner->verifyWorks(QStringLiteral("GetVariable")));
    CHECKED(mRunner->verifyGoodReadsInARow());
}

void FaultMatrix::deviceMissingAtOpen_data()
{
    addColumns();
    addRowForEach("no such device", [](QTestData &) {});
}

void FaultMatrix::deviceMissingAtOpen()
{
    CHECKED(makeRunner());
    const QString missing = mDir->filePath(QStringLiteral("ttyGONE"));
    QVERIFY(writeLinkSettings(mConfig, missing, kTimeoutMs));
    CHECKED(verifyFailure(QStringLiteral("OpenPort"), ENOENT,
                          QStringLiteral("%1: no such device").arg(missing)));

    QVERIFY(startSimulator());
    CHECKED(mRunner->open());
    CHECKED(mRunner->verifyGoodReadsInARow());
}

void FaultMatrix::deviceNotAccessible_data()
{
    addColumns();
    addRowForEach("permission denied", [](QTestData &) {});
}

// As root every file opens. The window's link thread starts with the window
// and keeps the capabilities the starting thread had, so the window starts
// without root's override of file modes; zarvo-ctl runs as user nobody.
void FaultMatrix::deviceNotAccessible()
{
    QFETCH(FrontEnd, frontEnd);
    QVERIFY(startSimulator());
    if (frontEnd == FrontEnd::Window) {
        const FileAccessDrop drop;
        if (!drop.isDropped())
            QSKIP("running as root and the file access capabilities cannot be dropped here");
        CHECKED(makeRunner());
    } else {
        CHECKED(makeRunner());
        if (!mCtl->prepareWithoutRoot())
            QSKIP("running as root and there is no user nobody to drop to");
    }
    const QByteArray path = QFile::encodeName(device());
    struct stat info = {};
    QCOMPARE(::stat(path.constData(), &info), 0);
    // The terminal's modes let nobody in.
    QCOMPARE(::chmod(path.constData(), 0), 0);
    if (mCtl)
        mCtl->setWithoutRoot(true);
    Failure failure;
    mRunner->runFailing(QStringLiteral("OpenPort"), &failure);
    if (mCtl)
        mCtl->setWithoutRoot(false);
    QCOMPARE(::chmod(path.constData(), info.st_mode & 07777), 0);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(failure.number, EACCES);
    QCOMPARE(
        failure.cause,
        QStringLiteral("%1: permission denied (is the user in the dialout group?)").arg(device()));

    CHECKED(mRunner->open());
    CHECKED(mRunner->verifyGoodReadsInARow());
}

void FaultMatrix::portHeldByAnotherProgram_data()
{
    addColumns();
    addRowForEach("busy", [](QTestData &) {});
}

void FaultMatrix::portHeldByAnotherProgram()
{
    CHECKED(makeRunner());
    QVERIFY(startSimulator());
    PortHolder holder;
    QVERIFY2(holder.hold(mConfig), qPrintable(holder.errorText()));
    CHECKED(verifyFailure(QStringLiteral("OpenPort"), EBUSY,
                          QStringLiteral("%1 is busy: another program holds it")));

    holder.release();
    CHECKED(mRunner->open());
    CHECKED(mRunner->verifyGoodReadsInARow());
}

void FaultMatrix::badSettingsValue_data()
{
    addColumns();
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("complaint");

    // clang-format off
    const QList<std::tuple<const char *, QByteArray, QString>> rows = {
        {"baud",        "baud=19k2",         "[port1] baud = 19k2 is not a number"},
        {"parity",      "parity=X",          "[port1] parity = X is not N, E or O"},
        {"timeout",     "timeout_ms=0",      "[port1] timeout_ms = 0 is not 1 to 60000"},
        {"unknown key", "speed=fast",        "[port1] speed = fast: unknown key"},
        {"unit",        "unit=248",          "[port1] unit = 248 is not 1 to 247"},
        {"word order",  "word_order=middle", "[port1] word_order = middle is not high_first or low_first"},
    };
    // clang-format on
    for (const auto &[name, line, complaint] : rows)
        addRowForEach(name, [&](QTestData &row) { row << line << complaint; });
}

void FaultMatrix::badSettingsValue()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, complaint);

    CHECKED(makeRunner());
    QVERIFY(startSimulator());
    QVERIFY(writeLinkSettings(mConfig, device(), kTimeoutMs, line + '\n'));
    Failure failure;
    CHECKED(mRunner->runFailing(QStringLiteral("OpenPort"), &failure));
    QCOMPARE(failure.number, EINVAL);
    // What follows the complaint (the keys there are, say) is the reader's to word.
    QVERIFY2(failure.cause.startsWith(QStringLiteral("%1: %2").arg(mConfig, complaint)),
             qPrintable(failure.cause));

    // Read anew at the next OpenPort: no restart needed once the file is right.
    QVERIFY(writeLinkSettings(mConfig, device(), kTimeoutMs));
    CHECKED(mRunner->open());
    CHECKED(mRunner->verifyGoodReadsInARow());
}

QTEST_MAIN(FaultMatrix)
#include "tst_faultmatrix.moc"
