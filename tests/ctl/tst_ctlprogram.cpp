#include "linksettingsfile.h"
#include "simulatorprocess.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Where the program's standard output goes.
enum class Output {
    Pipe,       // read by the test, as usual
    DevFull,    // every write fails with ENOSPC
    Closed,     // descriptor 1 closed before the program starts
    BrokenPipe, // a pipe nobody reads, with SIGPIPE ignored so that writes fail with EPIPE
};

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Between fork and exec: only async-signal-safe calls.
void redirectOutput(Output output)
{
    switch (output) {
    case Output::Pipe:
        break;
    case Output::DevFull: {
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
            ::dup2(fd, STDOUT_FILENO);
        break;
    }
    case Output::Closed:
        ::close(STDOUT_FILENO);
        break;
    case Output::BrokenPipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
        }
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);
        break;
    }
    }
}

} // namespace

Q_DECLARE_METATYPE(Output)

// zarvo-ctl run as a program, as a script would: its exit status must say whether the
// result reached standard output, and arguments out of range must stop it before the port.
// Its command line, settings and operations from standard input as a user meets them.
class CtlProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resultNotWritten_data();
    void resultNotWritten();
    void argumentOutOfRange_data();
    void argumentOutOfRange();
    void usageErrors_data();
    void usageErrors();
    void lineOptions_data();
    void lineOptions();
    void operationsFromInput_data();
    void operationsFromInput();
    void unreadableInput();
    void scan();
    void scanBlockWorksPasted_data();
    void scanBlockWorksPasted();
    void scanFindsASlowController();
    void streamsAsLinesArrive();
    void watchStopsAtSignal_data();
    void watchStopsAtSignal();
    void failuresInPlace_data();
    void failuresInPlace();
    void watchEndsWhenOutputIsLost();
    void watchInput_data();
    void watchInput();
    void setTimeNow();

private:
    // settings "" runs it where no settings file is found at all.
    Run run(const QStringList &arguments, Output output, const QString &settings,
            const QByteArray &input = QByteArray(), const QString &inputFile = QString());
    // The words of a table row, SIM standing for the simulator's device.
    QStringList words(const QString &line) const;
    QString settingsFor(const QString &which) const;

    QTemporaryDir mDir;
    SimulatorProcess mSim;
    QString mSettings;       // port 1 on the simulator
    QString mNoPortSettings; // port 1 on a device that does not exist
    QString mNoConfig;       // an empty folder for the XDG lookup
};

void CtlProgramTest::initTestCase()
{
    QVERIFY(mDir.isValid());
    QVERIFY2(mSim.start({}), qPrintable(mSim.errorText()));
    mSettings = mDir.filePath(QStringLiteral("sim.ini"));
    QString error;
    QVERIFY2(writeLinkSettings(mSettings, mSim.device(), 2000, {}, &error), qPrintable(error));
    mNoPortSettings = mDir.filePath(QStringLiteral("none.ini"));
    QVERIFY2(writeLinkSettings(mNoPortSettings, mDir.filePath(QStringLiteral("no-such-tty")), 0, {},
                               &error),
             qPrintable(error));
    mNoConfig = mDir.filePath(QStringLiteral("no-config"));
    QVERIFY(QDir().mkpath(mNoConfig));
}

QStringList CtlProgramTest::words(const QString &line) const
{
    QStringList list = line.split(u' ', Qt::SkipEmptyParts);
    for (QString &word : list)
        word.replace(QStringLiteral("SIM"), mSim.device());
    return list;
}

QString CtlProgramTest::settingsFor(const QString &which) const
{
    if (which == QStringLiteral("sim"))
        return mSettings;
    if (which == QStringLiteral("no-port"))
        return mNoPortSettings;
    return QString();
}

Run CtlProgramTest::run(const QStringList &arguments, Output output, const QString &settings,
                        const QByteArray &input, const QString &inputFile)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (settings.isEmpty()) {
        environment.remove(QStringLiteral("ZARVO_LINK_CONFIG"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), mNoConfig);
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), mNoConfig);
    } else {
        environment.insert(QStringLiteral("ZARVO_LINK_CONFIG"), settings);
    }
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([output] { redirectOutput(output); });
    if (!inputFile.isEmpty())
        process.setStandardInputFile(inputFile);
    Run result;
    process.start(QStringLiteral(ZARVO_CTL), arguments);
    if (inputFile.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("zarvo-ctl did not finish");
        return result;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    else
        result.err = QStringLiteral("zarvo-ctl ended by a signal: ");
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err += QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void CtlProgramTest::resultNotWritten_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Output>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QStringList read{QStringLiteral("get-variable"), QStringLiteral("7")};
    const QStringList time{QStringLiteral("get-time")};
    const QStringList help{QStringLiteral("--help")};
    const QStringList send{QStringLiteral("send-point"), QStringLiteral("2"), QStringLiteral("3"),
                           QStringLiteral("1")};
    QTest::newRow("read to a pipe") << read << Output::Pipe << 0 << "-700\n"
                                    << "";
    QTest::newRow("read to a full disk")
        << read << Output::DevFull << 3 << ""
        << "zarvo-ctl: cannot write to standard output: No space left on device\n";
    QTest::newRow("clock to a full disk")
        << time << Output::DevFull << 3 << ""
        << "zarvo-ctl: cannot write to standard output: No space left on device\n";
    QTest::newRow("read to a closed output")
        << read << Output::Closed << 3 << ""
        << "zarvo-ctl: cannot write to standard output: it is closed\n";
    QTest::newRow("read to a broken pipe")
        << read << Output::BrokenPipe << 3 << ""
        << "zarvo-ctl: cannot write to standard output: Broken pipe\n";
    QTest::newRow("help to a full disk")
        << help << Output::DevFull << 3 << ""
        << "zarvo-ctl: cannot write to standard output: No space left on device\n";
    QTest::newRow("help to a broken pipe")
        << help << Output::BrokenPipe << 3 << ""
        << "zarvo-ctl: cannot write to standard output: Broken pipe\n";
    // A run that prints nothing has lost nothing.
    QTest::newRow("write with output closed") << send << Output::Closed << 0 << ""
                                              << "";
    QTest::newRow("write to a full disk") << send << Output::DevFull << 0 << ""
                                          << "";
}

void CtlProgramTest::resultNotWritten()
{
    QFETCH(QStringList, arguments);
    QFETCH(Output, output);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run result = run(arguments, output, mSettings);
    QCOMPARE(result.err, err);
    QCOMPARE(result.out, out);
    QCOMPARE(result.exitCode, exitCode);
}

// The settings name a device that does not exist, so a run that opened the port would
// end with exit status 1 and "no such device" instead. One row proves what the program
// does with a refusal; every range's ends, as typed, are tst_ctlcommand's
// refusesBadArguments rows (send-point's value, send-ir's number, module and zone, the
// variable and the timer among them), which run the same parser.
void CtlProgramTest::argumentOutOfRange_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");

    QTest::newRow("get-point module 0") << "get-point 0 0"
                                        << "get-point: module 0 is out of range (1 to 16)";
}

void CtlProgramTest::argumentOutOfRange()
{
    QFETCH(QString, line);
    QFETCH(QString, message);

    const Run result = run(line.split(u' '), Output::Pipe, mNoPortSettings);
    QVERIFY2(result.err.startsWith("zarvo-ctl: " + message + "\nUsage: zarvo-ctl "),
             qPrintable(result.err));
    QCOMPARE(result.out, QString());
    QCOMPARE(result.exitCode, 2);

    // The same operation in range does reach the port, and fails there.
    const QString inRange = QString(line).replace(QRegularExpression(" [-0-9]+"), " 1");
    const Run opened = run(inRange.split(u' '), Output::Pipe, mNoPortSettings);
    QCOMPARE(opened.exitCode, 1);
    QVERIFY2(opened.err.contains("no such device"), qPrintable(opened.err));
}

// getopt's own messages and the refusals of the line options, each followed by the
// usage hint; the settings name a device that does not exist, so a run that opened
// the port would exit 1 instead.
void CtlProgramTest::usageErrors_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // how standard error starts

    const QString hint = QStringLiteral("\nUsage: zarvo-ctl ");
    QTest::newRow("unknown option") << "--verbose open" << 2 << ""
                                    << "zarvo-ctl: unrecognized option '--verbose'" + hint;
    QTest::newRow("unknown short option") << "-x open" << 2 << ""
                                          << "zarvo-ctl: invalid option -- 'x'" + hint;
    QTest::newRow("missing value") << "get-variable 1 --port" << 2 << ""
                                   << "zarvo-ctl: option '--port' requires an argument" + hint;
    QTest::newRow("value to a flag")
        << "--trace=yes open" << 2 << ""
        << "zarvo-ctl: option '--trace' doesn't allow an argument" + hint;
    QTest::newRow("port out of range") << "--port 9 open" << 2 << ""
                                       << "zarvo-ctl: port 9 is out of range (1 to 8)" + hint;
    QTest::newRow("port out of range after operation")
        << "open --port=0" << 2 << ""
        << "zarvo-ctl: port 0 is out of range (1 to 8)" + hint;
    QTest::newRow("bad line option")
        << "--baud 19k2 get-variable 1" << 2 << ""
        << "zarvo-ctl: command line: baud = 19k2 is not a number" + hint;
    QTest::newRow("help with extra") << "--help extra" << 2 << ""
                                     << "zarvo-ctl: --help takes no other arguments" + hint;
    QTest::newRow("a write watched")
        << "watch send-point 1 2 1" << 2 << ""
        << "zarvo-ctl: watch: send-point is not a read; a watch makes only reads (get-point, "
           "get-ir, get-variable, get-timer, get-time)" +
               hint;
    QTest::newRow("version") << "--version" << 0 << "zarvo-ctl " ZARVO_VERSION "\n"
                             << "";
}

void CtlProgramTest::usageErrors()
{
    QFETCH(QString, line);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run result = run(words(line), Output::Pipe, mNoPortSettings);
    QVERIFY2(err.isEmpty() ? result.err.isEmpty() : result.err.startsWith(err),
             qPrintable(result.err));
    QCOMPARE(result.out, out);
    QCOMPARE(result.exitCode, exitCode);
}

// The line options reach the link: they stand in for the file's values, and with
// --device no file is needed.
void CtlProgramTest::lineOptions_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("settings"); // sim, no-port, or none at all
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // regular expressions
    QTest::addColumn<QString>("err");

    QTest::newRow("device without a file") << "--device SIM get-variable 7"
                                           << "" << 0 << "^-700\n$"
                                           << "^$";
    QTest::newRow("device over the file's") << "get-variable 9 --device=SIM"
                                            << "no-port" << 0 << "^-900\n$"
                                            << "^$";
    QTest::newRow("another port") << "--port 2 --device SIM get-variable 8"
                                  << "no-port" << 0 << "^800\n$"
                                  << "^$";
    // Refused as an option, before the port is opened or standard input read.
    QTest::newRow("timeout judged against the line")
        << "--device SIM --timeout-ms 1 get-variable 7"
        << "" << 2 << "^$"
        << "^zarvo-ctl: --timeout-ms 1 is too short for the line: [^\n]* at 19200 baud 8E1 "
           "\\(give at least [0-9]+\\)\nUsage: zarvo-ctl ";
    QTest::newRow("timeout for standard input") << "--device SIM --timeout-ms 1 -"
                                                << "" << 2 << "^$"
                                                << "^zarvo-ctl: --timeout-ms 1 is too short";
    QTest::newRow("trace") << "--device SIM --trace get-variable 7"
                           << "" << 0 << "^-700\n$"
                           << "GetVariable";
    // The simulator hands back no echo of the request: a link told to read one fails.
    QTest::newRow("local echo") << "--device SIM --local-echo get-variable 7"
                                << "" << 1 << "^$"
                                << "^zarvo-ctl: error [0-9]+: GetVariable: .*echo";
    QTest::newRow("local echo in the settings")
        << "settings --local-echo --device SIM"
        << "" << 0 << "\nrts_delay_us = auto  ; default\nlocal_echo = true  ; command line\n$"
        << "^$";
    // A user who never set the port's device learns where it came from.
    QTest::newRow("default device") << "--port 3 open"
                                    << "" << 1 << "^$"
                                    << "/dev/ttyS2.*no settings file was found";
    QTest::newRow("settings of the file") << "settings"
                                          << "sim" << 0 << "\n\\[port1\\]\ndevice = SIM  ; FILE:2\n"
                                          << "^$";
    QTest::newRow("settings with the line options")
        << "--baud 9600 settings --device SIM"
        << "" << 0
        << "^# no settings file [^\n]*\n\\[port1\\]\ndevice = SIM  ; command line\n"
           "baud = 9600  ; command line\n"
        << "^$";
}

void CtlProgramTest::lineOptions()
{
    QFETCH(QString, line);
    QFETCH(QString, settings);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const QString file = settingsFor(settings);
    const auto pattern = [&](QString text) {
        text.replace(QStringLiteral("SIM"), QRegularExpression::escape(mSim.device()));
        text.replace(QStringLiteral("FILE"), QRegularExpression::escape(file));
        return QRegularExpression(text);
    };
    const Run result = run(words(line), Output::Pipe, file);
    QVERIFY2(pattern(err).match(result.err).hasMatch(), qPrintable(result.err));
    QVERIFY2(pattern(out).match(result.out).hasMatch(), qPrintable(result.out));
    QCOMPARE(result.exitCode, exitCode);
}

// zarvo-ctl scan against a simulator on a line of its own, silent to other settings: the
// block it prints is one the settings file takes; nothing answering is exit 1.
void CtlProgramTest::scan()
{
    SimulatorProcess strict;
    QVERIFY2(strict.start({"--strict-line", "--baud", "9600", "--parity", "N", "--unit", "17"}),
             qPrintable(strict.errorText()));
    const QStringList narrowed = {"scan",    "--device",   strict.device(),
                                  "--bauds", "19200,9600", "--parities",
                                  "E,N",     "--port",     "3"};
    Run found = run(narrowed + QStringList{"--units", "16-17"}, Output::Pipe, QString());
    QCOMPARE(found.err, QString());
    QCOMPARE(found.out, "[port3]\ndevice = " + strict.device() +
                            "\nbaud = 9600\nparity = N\ndata_bits = 8\nstop_bits = 1\nunit = 17\n");
    QCOMPARE(found.exitCode, 0);

    const QString pasted = mDir.filePath(QStringLiteral("found.ini"));
    QFile file(pasted);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(found.out.toUtf8());
    file.close();
    const Run reads = run({"--port", "3", "get-variable", "7"}, Output::Pipe, pasted);
    QCOMPARE(reads.out, QStringLiteral("-700\n"));

    const Run nothing = run(narrowed + QStringList{"--units", "5"}, Output::Pipe, QString());
    QCOMPARE(nothing.out, QString());
    QCOMPARE(nothing.err, "zarvo-ctl: error 110: scan: nothing answered on " + strict.device() +
                              ": 4 combinations tried\n");
    QCOMPARE(nothing.exitCode, 1);

    // Every try reads the echo the simulator never hands back, whether the command line or
    // the port's section asks for it, so the unit that answered above answers none.
    const Run echoing =
        run(narrowed + QStringList{"--units", "17", "--local-echo"}, Output::Pipe, QString());
    QCOMPARE(echoing.out, QString());
    QCOMPARE(echoing.err, "zarvo-ctl: error 110: scan: nothing answered on " + strict.device() +
                              ": 4 combinations tried\n");
    QCOMPARE(echoing.exitCode, 1);
    QVERIFY(file.open(QIODevice::Append));
    file.write("local_echo = true\n");
    file.close();
    const Run fromFile =
        run({"scan", "--port", "3", "--bauds", "9600", "--parities", "N", "--units", "17"},
            Output::Pipe, pasted);
    QCOMPARE(fromFile.out, QString());
    QCOMPARE(fromFile.err, "zarvo-ctl: error 110: scan: nothing answered on " + strict.device() +
                               ": 1 combinations tried\n");
}

// What a scan prints, pasted as the port's whole section, reaches the controller: the
// timeout a slow line needs and the keys the tries were made with, from the options or
// the port's section, go into the block.
void CtlProgramTest::scanBlockWorksPasted_data()
{
    QTest::addColumn<QStringList>("simulator");
    QTest::addColumn<QStringList>("options"); // for the scan, besides its device and line
    QTest::addColumn<QByteArray>("settings"); // the file the scan reads; empty: none
    QTest::addColumn<QString>("block");       // what follows "[port3]\ndevice = SIM\n"

    QTest::newRow("a slow line")
        << QStringList{"--baud", "1200", "--parity", "N"} << QStringList{"--bauds", "1200"}
        << QByteArray()
        << "baud = 1200\nparity = N\ndata_bits = 8\nstop_bits = 1\nunit = 1\n"
           "timeout_ms = 625\n";
    QTest::newRow("an echoing adapter")
        << QStringList{"--baud", "9600", "--parity", "N", "--echo"}
        << QStringList{"--bauds", "9600", "--local-echo"} << QByteArray()
        << "baud = 9600\nparity = N\ndata_bits = 8\nstop_bits = 1\nunit = 1\n"
           "local_echo = true\n";
    QTest::newRow("keys of the port's section")
        << QStringList{"--baud", "1200", "--parity", "N"} << QStringList{"--bauds", "1200"}
        << QByteArray("[port3]\ntimeout_ms = 2000\nword_order = low_first\n")
        << "baud = 1200\nparity = N\ndata_bits = 8\nstop_bits = 1\nunit = 1\n"
           "timeout_ms = 625\nword_order = low_first\n";
    QTest::newRow("an option over the section")
        << QStringList{"--baud", "9600", "--parity", "N"}
        << QStringList{"--bauds", "9600", "--rts-delay-us", "300"}
        << QByteArray("[port3]\nrts_delay_us = 100\nword_order = low_first\n")
        << "baud = 9600\nparity = N\ndata_bits = 8\nstop_bits = 1\nunit = 1\n"
           "word_order = low_first\nrts_delay_us = 300\n";
    QTest::newRow("the options over the section")
        << QStringList{"--baud", "9600", "--parity", "N", "--echo"}
        << QStringList{"--bauds", "9600", "--local-echo"}
        << QByteArray("[port3]\nlocal_echo = false\nrts_delay_us = 300\n")
        << "baud = 9600\nparity = N\ndata_bits = 8\nstop_bits = 1\nunit = 1\n"
           "rts_delay_us = 300\nlocal_echo = true\n";
}

void CtlProgramTest::scanBlockWorksPasted()
{
    QFETCH(QStringList, simulator);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, settings);
    QFETCH(QString, block);

    SimulatorProcess sim;
    QVERIFY2(sim.start(QStringList{"--strict-line"} + simulator), qPrintable(sim.errorText()));
    QString read; // the file the scan reads
    if (!settings.isEmpty()) {
        read = mDir.filePath(QStringLiteral("before-scan.ini"));
        QFile file(read);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    const Run found = run(QStringList{"scan", "--port", "3", "--device", sim.device(), "--parities",
                                      "N", "--units", "1"} +
                              options,
                          Output::Pipe, read);
    QCOMPARE(found.err, QString());
    QCOMPARE(found.out, "[port3]\ndevice = " + sim.device() + "\n" + block);
    QCOMPARE(found.exitCode, 0);

    const QString pasted = mDir.filePath(QStringLiteral("pasted.ini"));
    QFile file(pasted);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(found.out.toUtf8());
    file.close();
    const Run reads = run({"--port", "3", "get-time"}, Output::Pipe, pasted);
    QCOMPARE(reads.err, QString());
    QCOMPARE(reads.exitCode, 0);
}

// A controller slower than the turnaround allowed is found by going back, and its block
// carries the timeout its answer needs: pasted, it reads a value, where the link's
// default timeout would not wait long enough.
void CtlProgramTest::scanFindsASlowController()
{
    SimulatorProcess sim;
    QVERIFY2(sim.start({"--strict-line", "--pace", "--baud", "9600", "--parity", "N",
                        "--turnaround-ms", "600"}),
             qPrintable(sim.errorText()));
    const Run found = run({"scan", "--port", "3", "--device", sim.device(), "--bauds", "19200,9600",
                           "--parities", "E,N", "--units", "1", "--timeout-ms", "1500"},
                          Output::Pipe, QString());
    QCOMPARE(found.err, QString());
    QCOMPARE(found.exitCode, 0);
    const QRegularExpression block(
        QStringLiteral("^\\[port3\\]\ndevice = %1\nbaud = 9600\nparity = N\ndata_bits = 8\n"
                       "stop_bits = 1\nunit = 1\ntimeout_ms = ([0-9]+)\n$")
            .arg(QRegularExpression::escape(sim.device())));
    const QRegularExpressionMatch match = block.match(found.out);
    QVERIFY2(match.hasMatch(), qPrintable(found.out));
    // The line's least, the allowance and the turnaround found.
    QVERIFY2(match.captured(1).toInt() >= 73 + 50 + 600, qPrintable(found.out));

    const QString pasted = mDir.filePath(QStringLiteral("slow.ini"));
    QFile file(pasted);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(found.out.toUtf8());
    file.close();
    const Run reads = run({"--port", "3", "get-variable", "7"}, Output::Pipe, pasted);
    QCOMPARE(reads.err, QString());
    QCOMPARE(reads.out, QStringLiteral("-700\n"));
    const Run tooShort =
        run({"--port", "3", "--timeout-ms", "500", "get-variable", "7"}, Output::Pipe, pasted);
    QVERIFY2(tooShort.err.startsWith(QStringLiteral("zarvo-ctl: error 110: ")),
             qPrintable(tooShort.err));
}

// zarvo-ctl -: the operations of standard input on one open port.
void CtlProgramTest::operationsFromInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<Output>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");   // a regular expression
    QTest::addColumn<QString>("after"); // a run after it, and what that prints
    QTest::addColumn<QString>("afterOut");

    // The clock refuses hour 24: that line fails, the others are made in order.
    QTest::newRow("results in order, a failing line")
        << QByteArray("get-variable 7\n# the clock\nset-time 24 0 1 1 2030 1\n\n"
                      "get-variable 8\nget-point 3 2\n")
        << "sim" << Output::Pipe << 1 << "-700\n800\n1\n"
        << "^zarvo-ctl: line 3: error [0-9]+: SetTime: [^\n]+\n$"
        << ""
        << "";
    // Every line is checked before the port is opened: the first line's write is not made.
    QTest::newRow("a bad line sends nothing")
        << QByteArray("send-point 5 6 1\nget-point 5 17\n") << "sim" << Output::Pipe << 2 << ""
        << "^zarvo-ctl: line 2: get-point: point 17 is out of range \\(0 to 15\\)\n"
           "Usage: zarvo-ctl "
        << "get-point 5 6"
        << "0\n";
    QTest::newRow("open fails") << QByteArray("get-variable 7\n") << "no-port" << Output::Pipe << 1
                                << ""
                                << "^zarvo-ctl: error 2: OpenPort: [^\n]*no such device[^\n]*\n$"
                                << ""
                                << "";
    QTest::newRow("nothing to do")
        << QByteArray("\n# nothing\n") << "no-port" << Output::Pipe << 0 << ""
        << "^$"
        << ""
        << "";
    // Told once, however many results were lost.
    QTest::newRow("output failed")
        << QByteArray("get-variable 7\nget-variable 8\n") << "sim" << Output::DevFull << 3 << ""
        << "^zarvo-ctl: cannot write to standard output: No space left on device\n$"
        << ""
        << "";
}

void CtlProgramTest::operationsFromInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, settings);
    QFETCH(Output, output);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, after);
    QFETCH(QString, afterOut);

    const Run result = run({QStringLiteral("-")}, output, settingsFor(settings), input);
    QVERIFY2(QRegularExpression(err).match(result.err).hasMatch(), qPrintable(result.err));
    QCOMPARE(result.out, out);
    QCOMPARE(result.exitCode, exitCode);
    if (!after.isEmpty()) {
        const Run next = run(words(after), Output::Pipe, mSettings);
        QCOMPARE(next.out, afterOut);
    }
}

// Nothing is made when standard input cannot be read whole: a folder, or an endless stream;
// nor with --stream, when its first line cannot be read.
void CtlProgramTest::unreadableInput()
{
    const Run folder = run({QStringLiteral("-")}, Output::Pipe, mNoPortSettings, {}, mDir.path());
    QCOMPARE(folder.err, QStringLiteral("zarvo-ctl: cannot read standard input: Is a directory\n"));
    QCOMPARE(folder.out, QString());
    QCOMPARE(folder.exitCode, 2);

    const Run endless =
        run({QStringLiteral("-")}, Output::Pipe, mNoPortSettings, {}, QStringLiteral("/dev/zero"));
    QCOMPARE(endless.err, QStringLiteral("zarvo-ctl: cannot read standard input: more than 16 MiB "
                                         "of operations\n"));
    QCOMPARE(endless.exitCode, 2);

    // --stream holds one line at a time, and no line without end.
    const QStringList stream{QStringLiteral("--stream"), QStringLiteral("-")};
    const Run streamFolder = run(stream, Output::Pipe, mNoPortSettings, {}, mDir.path());
    QCOMPARE(streamFolder.err,
             QStringLiteral("zarvo-ctl: cannot read standard input: Is a directory\n"));
    QCOMPARE(streamFolder.exitCode, 2);
    const Run endlessLine =
        run(stream, Output::Pipe, mNoPortSettings, {}, QStringLiteral("/dev/zero"));
    QCOMPARE(endlessLine.err, QStringLiteral("zarvo-ctl: cannot read standard input: line 1 is "
                                             "longer than 64 KiB\n"));
    QCOMPARE(endlessLine.exitCode, 2);
}

namespace {

// zarvo-ctl started with the settings given, its input a pipe the test writes to.
void startCtl(QProcess *process, const QStringList &arguments, const QString &settings)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZARVO_LINK_CONFIG"), settings);
    process->setProcessEnvironment(environment);
    process->start(QStringLiteral(ZARVO_CTL), arguments);
}

// Reads standard output until it holds `lines` lines; false when it never does.
bool readLines(QProcess *process, int lines, QByteArray *out)
{
    while (out->count('\n') < lines) {
        if (!process->waitForReadyRead(10000))
            return false;
        *out += process->readAllStandardOutput();
    }
    return true;
}

} // namespace

// --stream: a result comes out before the next line goes in, and a bad line is skipped.
void CtlProgramTest::streamsAsLinesArrive()
{
    QProcess ctl;
    startCtl(&ctl, {QStringLiteral("--stream"), QStringLiteral("-")}, mSettings);
    QVERIFY(ctl.waitForStarted());
    ctl.write("get-variable 7\n");
    QByteArray out;
    QVERIFY2(readLines(&ctl, 1, &out), ctl.readAllStandardError().constData());
    QCOMPARE(out, QByteArray("-700\n"));

    ctl.write("get-point 5 17\n# then\nget-variable 8\n");
    QVERIFY(readLines(&ctl, 2, &out));
    QCOMPARE(out, QByteArray("-700\n800\n"));
    ctl.closeWriteChannel();
    QVERIFY(ctl.waitForFinished(10000));
    QCOMPARE(ctl.readAllStandardError(),
             QByteArray("zarvo-ctl: line 2: get-point: point 17 is out of range (0 to 15)\n"));
    QCOMPARE(ctl.exitCode(), 1);
}

void CtlProgramTest::watchStopsAtSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("format");

    QTest::newRow("SIGINT") << int(SIGINT) << "text";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "text";
    QTest::newRow("SIGINT, csv") << int(SIGINT) << "csv";
}

// The watch goes on until the signal, then closes the port and sums up on standard error.
void CtlProgramTest::watchStopsAtSignal()
{
    QFETCH(int, signal);
    QFETCH(QString, format);

    const bool csv = format == QStringLiteral("csv");
    QProcess ctl;
    startCtl(&ctl, {"watch", "--interval", "20ms", "--format", format, "get-variable", "7"},
             mSettings);
    QVERIFY(ctl.waitForStarted());
    QByteArray out;
    QVERIFY2(readLines(&ctl, csv ? 4 : 3, &out), ctl.readAllStandardError().constData());
    QCOMPARE(::kill(pid_t(ctl.processId()), signal), 0);
    QVERIFY(ctl.waitForFinished(10000));
    QCOMPARE(ctl.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ctl.exitCode(), 0);
    out += ctl.readAllStandardOutput();

    const QString err = QString::fromLocal8Bit(ctl.readAllStandardError());
    const QRegularExpression summary(QStringLiteral(
        "^zarvo-ctl: watch: ([0-9]+) rounds, \\1 reads, 0 failed, the slowest [0-9]+\\.[0-9]{3} ms "
        "\\(get-variable 7\\), [0-9]+ rounds? overran the interval\n$"));
    const QRegularExpressionMatch match = summary.match(err);
    QVERIFY2(match.hasMatch(), qPrintable(err));
    QStringList lines = QString::fromLocal8Bit(out).split(u'\n');
    QCOMPARE(lines.takeLast(), QString());
    if (csv) {
        QCOMPARE(lines.takeFirst(), QStringLiteral("time,line,operation,arguments,values,"
                                                   "datetime,error_number,error_text"));
    }
    // One line a round, each with its time: every read is told, none half written.
    QCOMPARE(lines.size(), match.captured(1).toInt());
    const QString time = QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                        "\\.[0-9]{3}[-+][0-9]{2}:[0-9]{2}");
    const QRegularExpression line(csv ? "^" + time + ",,get-variable,7,-700,,,$"
                                      : "^" + time + " get-variable 7: -700$");
    for (const QString &written : std::as_const(lines))
        QVERIFY2(line.match(written).hasMatch(), qPrintable(written));
}

// The second of three reads fails: in a watch and from standard input alike it is told in
// its place, so that the third value is never taken for the second.
void CtlProgramTest::failuresInPlace_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("lines"); // regular expressions, one a line of output
    QTest::addColumn<QString>("err");       // a regular expression

    const QString exception = QStringLiteral("GetVariable: the controller answered [^\n\"]+");
    QTest::newRow("watch, csv")
        << QStringList{"watch", "--interval",   "0", "--count", "3", "--format",
                       "csv",   "get-variable", "7"}
        << QByteArray()
        << QStringList{"^time,line,operation,arguments,values,datetime,error_number,error_text$",
                       ",,get-variable,7,-700,,,$", ",,get-variable,7,,,[0-9]+," + exception + "$",
                       ",,get-variable,7,-700,,,$"}
        << "^zarvo-ctl: watch: 3 rounds, 3 reads, 1 failed, [^\n]+\n$";
    QTest::newRow("watch, text") << QStringList{"watch", "--interval",   "0", "--count",
                                                "3",     "get-variable", "7"}
                                 << QByteArray()
                                 << QStringList{" get-variable 7: -700$",
                                                " get-variable 7: error [0-9]+: " + exception + "$",
                                                " get-variable 7: -700$"}
                                 << "^zarvo-ctl: watch: 3 rounds, 3 reads, 1 failed, [^\n]+\n$";
    QTest::newRow("standard input, json")
        << QStringList{"--format", "json", "-"}
        << QByteArray("get-variable 1\nget-variable 2\nget-variable 3\n")
        << QStringList{"\"line\":1,\"operation\":\"get-variable\",\"arguments\":\\[1\\],"
                       "\"values\":\\{\"value\":-100\\}\\}$",
                       "\"line\":2,\"operation\":\"get-variable\",\"arguments\":\\[2\\],"
                       "\"error\":\\{\"number\":[0-9]+,\"text\":\"" +
                           exception + "\"\\}\\}$",
                       "\"line\":3,\"operation\":\"get-variable\",\"arguments\":\\[3\\],"
                       "\"values\":\\{\"value\":-300\\}\\}$"}
        << "^zarvo-ctl: line 2: error [0-9]+: " + exception + "\n$";
}

void CtlProgramTest::failuresInPlace()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, lines);
    QFETCH(QString, err);

    SimulatorProcess faulty;
    QVERIFY2(faulty.start({"--fault-at", "2:exception"}), qPrintable(faulty.errorText()));
    const QString settings = mDir.filePath(QStringLiteral("faulty.ini"));
    QString error;
    QVERIFY2(writeLinkSettings(settings, faulty.device(), 0, {}, &error), qPrintable(error));
    const Run result = run(arguments, Output::Pipe, settings, input);
    QVERIFY2(QRegularExpression(err).match(result.err).hasMatch(), qPrintable(result.err));
    QStringList written = result.out.split(u'\n');
    QCOMPARE(written.takeLast(), QString());
    QCOMPARE(written.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(QRegularExpression(lines[i]).match(written[i]).hasMatch(), qPrintable(written[i]));
    QCOMPARE(result.exitCode, 1);
}

// A watch without a count whose output is a pipe nobody reads (SIGPIPE ignored) must end:
// with exit 3, the summary and why.
void CtlProgramTest::watchEndsWhenOutputIsLost()
{
    const Run result =
        run({"watch", "--interval", "0", "get-variable", "7"}, Output::BrokenPipe, mSettings);
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^zarvo-ctl: watch: 1 round, 1 read, 0 failed, [^\n]+\n"
                                "zarvo-ctl: cannot write to standard output: Broken pipe\n$"))
                 .match(result.err)
                 .hasMatch(),
             qPrintable(result.err));
    QCOMPARE(result.exitCode, 3);
}

// watch - reads all of standard input first: a write or nothing to watch is refused
// before the port is opened (the settings name a device that does not exist).
void CtlProgramTest::watchInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err"); // how standard error starts

    QTest::newRow("a write") << QByteArray("get-time\nsend-ir 1 2 3\n") << 2
                             << "zarvo-ctl: line 2: watch: send-ir is not a read; a watch makes "
                                "only reads";
    QTest::newRow("set-time now") << QByteArray("set-time now\n") << 2
                                  << "zarvo-ctl: line 1: watch: set-time is not a read";
    QTest::newRow("a bad line") << QByteArray("get-time\nget-timer 64\n") << 2
                                << "zarvo-ctl: line 2: get-timer: timer 64 is out of range";
    QTest::newRow("nothing to watch")
        << QByteArray("# nothing\n") << 2
        << "zarvo-ctl: watch -: standard input holds no reads to watch\nUsage: ";
    QTest::newRow("reads reach the port")
        << QByteArray("get-time\nget-variable 1\n") << 1 << "zarvo-ctl: error 2: OpenPort: ";
}

void CtlProgramTest::watchInput()
{
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, err);

    const Run result = run({"watch", "--count", "1", "-"}, Output::Pipe, mNoPortSettings, input);
    QVERIFY2(result.err.startsWith(err), qPrintable(result.err));
    QCOMPARE(result.out, QString());
    QCOMPARE(result.exitCode, exitCode);
}

// set-time now sets the simulator's clock to this computer's local time, its day of the
// week counted from Monday as 1, as the simulator keeps it.
void CtlProgramTest::setTimeNow()
{
    const QDateTime before = QDateTime::currentDateTime();
    const Run set = run({"set-time", "now"}, Output::Pipe, mSettings);
    const Run read = run({"get-time"}, Output::Pipe, mSettings);
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(set.err, QString());
    QCOMPARE(set.exitCode, 0);
    QCOMPARE(read.exitCode, 0);
    const auto clock = [](const QDateTime &when) {
        return QStringLiteral("%1 %2 %3 %4 %5 %6\n")
            .arg(when.time().hour())
            .arg(when.time().minute())
            .arg(when.date().month())
            .arg(when.date().day())
            .arg(when.date().year())
            .arg(when.date().dayOfWeek());
    };
    // The minute may turn between the two.
    QVERIFY2(read.out == clock(before) || read.out == clock(after), qPrintable(read.out));
}

QTEST_GUILESS_MAIN(CtlProgramTest)
#include "tst_ctlprogram.moc"
