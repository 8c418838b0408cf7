/*
 * Tests zarvo-ctl's command line, batches, settings output and documentation in one process, with
 * a scripted link engine in place of a device. Most tests are tables: a row's words are parsed,
 * and the result is flattened by a describe() overload into one line that is compared with the
 * row's text. Tests of runs then pass the parsed command to an AnsweringEngine and compare the
 * recorded calls, the printed text and the exit code. Tests that depend on settings first clear
 * the environment with SettingsEnvironment, then point it at files in a temporary folder. The
 * parser is called many times over, so one parse must leave nothing behind for the next.
 */
#include "ctlcommand.h"
#include "linescan.h"
#include "recordingengine.h"
#include "writtenoutput.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {

// A recording engine that answers every read with fixed values.
class AnsweringEngine : public RecordingEngine
{
public:
    // The three values of get-ir and the six of get-time differ from one another, so two values
    // swapped on the way to the output change the printed text. The negative variable shows that
    // the sign is kept.
    AnsweringEngine()
    {
        link.answerAlways(QStringLiteral("GetIR"), {11, 12, 13});
        link.answerAlways(QStringLiteral("GetPoint"), {1});
        link.answerAlways(QStringLiteral("GetTimer"), {3600});
        link.answerAlways(QStringLiteral("GetVariable"), {-123456});
        link.answerAlways(QStringLiteral("GetTime"), {23, 59, 12, 31, 2026, 4});
    }
};

// Converts to the std::string words the parser takes. The conversion is to UTF-8, so an escape
// character inside a word arrives as that same byte.
std::vector<std::string> toWords(const QStringList &list)
{
    std::vector<std::string> words;
    for (const QString &word : list)
        words.push_back(word.toStdString());
    return words;
}

// Splits at blanks with no quoting and drops empty parts. A row that needs an empty argument, or
// one with a blank inside, has to build its QStringList by hand.
QStringList words(const char *line)
{
    return QString::fromLatin1(line).split(u' ', Qt::SkipEmptyParts);
}

// The words go in without a program name: the first one is already an argument, so "open" alone is
// a complete command line.
CtlParseResult parse(const QStringList &arguments)
{
    return parseCtlArguments(toWords(arguments));
}

QString operationName(CtlOperation operation)
{
    // There is no default label, so a compiler that warns about switches over an enum can point
    // here when an operation is added without a name.
    switch (operation) {
    case CtlOperation::Open:
        return QStringLiteral("Open");
    case CtlOperation::GetPoint:
        return QStringLiteral("GetPoint");
    case CtlOperation::SendPoint:
        return QStringLiteral("SendPoint");
    case CtlOperation::SendIR:
        return QStringLiteral("SendIR");
    case CtlOperation::GetIR:
        return QStringLiteral("GetIR");
    case CtlOperation::GetVariable:
        return QStringLiteral("GetVariable");
    case CtlOperation::GetTimer:
        return QStringLiteral("GetTimer");
    case CtlOperation::GetTime:
        return QStringLiteral("GetTime");
    case CtlOperation::SetTime:
        return QStringLiteral("SetTime");
    }
    // Reached only by a value that is none of the enumerators above. The text matches no row's
    // expectation, so such a value fails the comparison instead of passing unseen.
    return QStringLiteral("?");
}

// Gives the call as parsed, before the run adapts it for the engine: "get-point 3 7" reads
// "GetPoint 3 7" here, while the engine is later called with module index 2. A set-time with now
// has no numbers of its own and reads "SetTime now".
QString describe(const CtlCall &call)
{
    QStringList parts{operationName(call.operation)};
    for (const int32_t argument : call.arguments)
        parts << QString::number(argument);
    if (call.now)
        parts << QStringLiteral("now");
    return parts.join(u' ');
}

// What a command asks for besides its port, its call and its line: its format, and a
// watch's options where they are not the defaults.
QStringList describeOutput(const CtlCommand &command)
{
    QStringList parts;
    if (command.format == CtlFormat::Csv)
        parts << QStringLiteral("csv");
    if (command.format == CtlFormat::Json)
        parts << QStringLiteral("json");
    // Comparing with a default-constructed object keeps the default interval out of this helper.
    // An interval typed as 1s equals that default, so it is described just like no --interval at
    // all.
    const CtlWatchOptions defaults;
    if (command.watch.interval != defaults.interval)
        parts << QStringLiteral("interval=%1ms").arg(command.watch.interval.count());
    // Zero can stand for "no count given" because the parser refuses a typed --count 0. The two
    // cases cannot be confused.
    if (command.watch.count != 0)
        parts << QStringLiteral("count=%1").arg(command.watch.count);
    if (command.watch.changes)
        parts << QStringLiteral("changes");
    return parts;
}

// One line per parse outcome, so a table row states the whole expectation.
QString describe(const CtlParseResult &result)
{
    // The parts come in a fixed order whatever the order typed: port, what is to be done, format
    // and watch options, then the line options. For example "--interval=2s --port 4 watch
    // get-time" becomes "port=4 watch GetTime interval=2000ms".
    QStringList parts;
    switch (result.kind) {
    case CtlParseResult::Kind::Help:
        return QStringLiteral("help");
    case CtlParseResult::Kind::Version:
        return QStringLiteral("version");
    // A refusal is reduced to one word and its message is left out. Tests that care about the
    // message read usageError themselves.
    case CtlParseResult::Kind::UsageError:
        return QStringLiteral("usage");
    case CtlParseResult::Kind::Settings:
        parts << QStringLiteral("port=%1").arg(result.command.port) << QStringLiteral("settings");
        break;
    case CtlParseResult::Kind::Batch:
        parts << QStringLiteral("port=%1").arg(result.command.port) << QStringLiteral("batch");
        break;
    case CtlParseResult::Kind::Stream:
        parts << QStringLiteral("port=%1").arg(result.command.port) << QStringLiteral("stream");
        break;
    case CtlParseResult::Kind::Watch:
        parts << QStringLiteral("port=%1").arg(result.command.port)
              << "watch " + describe(result.command.call);
        break;
    // Here the calls to watch come from standard input, so the command holds no call to describe
    // and a dash takes its place.
    case CtlParseResult::Kind::WatchAll:
        parts << QStringLiteral("port=%1").arg(result.command.port) << QStringLiteral("watch -");
        break;
    case CtlParseResult::Kind::Run:
        parts << QStringLiteral("port=%1").arg(result.command.port)
              << describe(result.command.call);
        break;
    // Adds a scan option only where it was given, each with its own mark for "absent": an empty
    // list, unit 0 or a negative turnaround. A plain "scan" therefore reads "port=1 scan" and
    // nothing more.
    case CtlParseResult::Kind::Scan: {
        parts << QStringLiteral("port=%1").arg(result.command.port) << QStringLiteral("scan");
        QStringList bauds;
        for (const int baud : result.scan.bauds)
            bauds << QString::number(baud);
        if (!bauds.isEmpty())
            parts << "bauds=" + bauds.join(u',');
        // The parities are held as a string of letters without separators, so "n,O" on the command
        // line shows as "NO".
        if (!result.scan.parities.empty())
            parts << "parities=" + QString::fromStdString(result.scan.parities);
        // Unit 0 can mark a missing --units because a valid range lies within 1 to 247. A single
        // unit arrives as a range with equal ends, so --units=5 reads "units=5-5".
        if (result.scan.firstUnit != 0)
            parts << QStringLiteral("units=%1-%2")
                         .arg(result.scan.firstUnit)
                         .arg(result.scan.lastUnit);
        if (result.scan.all)
            parts << QStringLiteral("all");
        // Zero is a turnaround the user may ask for, so only a negative value means that none was
        // given. A test for more than zero would lose the "turnaround=0" of a row below.
        if (result.scan.turnaroundMs >= 0)
            parts << QStringLiteral("turnaround=%1").arg(result.scan.turnaroundMs);
        break;
    }
    }
    // Runs for each kind that did not return above. For a command without a format or watch
    // options the list is empty and adds nothing to the text.
    parts << describeOutput(result.command);
    // The overrides are listed in the order they are stored, so the comparison checks that order
    // as well as the keys and values.
    for (const auto &[key, value] : result.command.overrides)
        parts << QString::fromStdString(key + '=' + value);
    return parts.join(u' ');
}

// For lines that must parse as a single run, not a watch, a batch or a scan. Anything else ends
// the whole test program through qFatal, since a wrong line here is a mistake in the test and not
// a result to report for one row.
CtlCommand command(const char *line)
{
    const CtlParseResult parsed = parse(words(line));
    if (parsed.kind != CtlParseResult::Kind::Run)
        qFatal("test command '%s' does not parse", line);
    return parsed.command;
}

// "3:GetVariable 4|5:GetTime": each call with its line, in order.
QString describe(const std::vector<CtlCall> &calls)
{
    // Each call is shown with the number of its input line, which counts blank lines and comments
    // too. No calls give an empty string, which is what the rows for empty input expect.
    QStringList parts;
    for (const CtlCall &call : calls)
        parts << QStringLiteral("%1:%2").arg(call.line).arg(describe(call));
    return parts.join(u'|');
}

// The environment variables the settings lookup reads, set for one test and put back.
class SettingsEnvironment
{
public:
    // Saves the variables before it clears them, so a test starts with no value from the shell it
    // was started in. It has to be constructed before the test sets any of these variables itself,
    // or the test's value would be saved and then cleared.
    SettingsEnvironment()
    {
        // The set flag is kept beside the value because qgetenv returns an empty array both for an
        // unset variable and for one set to nothing, and the two must be put back differently.
        for (const char *name : kNames)
            mSaved.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        for (const char *name : kNames)
            qunsetenv(name);
    }
    // Works from a local object's end of scope, so the environment is also restored when a failed
    // QVERIFY or QCOMPARE returns early from the test function. Values the test has set meanwhile
    // are overwritten or removed.
    ~SettingsEnvironment()
    {
        for (const Saved &saved : mSaved) {
            if (saved.set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }
    // A copy would put the environment back a second time when it ended, possibly in the middle of
    // another test's setup.
    SettingsEnvironment(const SettingsEnvironment &) = delete;
    SettingsEnvironment &operator=(const SettingsEnvironment &) = delete;

private:
    static constexpr const char *kNames[] = {"ZARVO_LINK_CONFIG", "XDG_CONFIG_HOME",
                                             "XDG_CONFIG_DIRS", "HOME"};
    struct Saved
    {
        // Points at a string literal in kNames, which lasts for the whole program, so the pointer
        // needs no owner.
        const char *name;
        bool set;
        QByteArray value;
    };
    QList<Saved> mSaved;
};

// Creates the file or replaces its contents, and counts a short write as failure. The folder must
// exist already. The file is closed when the function returns, so the code under test can open it
// straight afterwards.
bool writeFile(const QString &name, const QByteArray &contents)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

// Qt Test runs the private slots one after another. A slot whose name ends in _data fills the
// table for the slot named without that ending, which then runs once per row. The slots without a
// table run once. Each run builds its own engine or temporary folder where it needs one, but the
// environment and the option parser's state belong to the process, which is why some tests restore
// the first and check the second.
class TestCtlCommand : public QObject
{
    Q_OBJECT

private slots:
    void parsesRuns_data();
    void parsesRuns();
    void refusesBadArguments_data();
    void refusesBadArguments();
    void getoptTellsOptionErrors_data();
    void getoptTellsOptionErrors();
    void callsTheEngine_data();
    void callsTheEngine();
    void reportsEngineFailures_data();
    void reportsEngineFailures();
    void positiveStatusIsSuccess();
    void parsesBatches_data();
    void parsesBatches();
    void runsBatches_data();
    void runsBatches();
    void printsSettings_data();
    void printsSettings();
    void scanOptions_data();
    void scanOptions();
    void timeoutAgainstTheLine_data();
    void timeoutAgainstTheLine();
    void usageListsEveryOperation();
    void docsNameEveryOption();
};

// Each row holds the words typed and the one line describe() must make of them. A row without
// --port expects port 1. No engine or settings file takes part, so these rows show what the parser
// decides by itself.
void TestCtlCommand::parsesRuns_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("open") << words("open") << "port=1 Open";
    QTest::newRow("get-point") << words("get-point 1 0") << "port=1 GetPoint 1 0";
    QTest::newRow("send-point on") << words("send-point 2 7 1") << "port=1 SendPoint 2 7 1";
    QTest::newRow("send-point off") << words("send-point 2 7 0") << "port=1 SendPoint 2 7 0";
    QTest::newRow("send-ir") << words("send-ir 5 2 3") << "port=1 SendIR 5 2 3";
    QTest::newRow("get-ir") << words("get-ir") << "port=1 GetIR";
    QTest::newRow("get-variable") << words("get-variable 12") << "port=1 GetVariable 12";
    QTest::newRow("get-timer") << words("get-timer 4") << "port=1 GetTimer 4";
    QTest::newRow("get-time") << words("get-time") << "port=1 GetTime";
    QTest::newRow("set-time") << words("set-time 13 45 6 21 2026 0")
                              << "port=1 SetTime 13 45 6 21 2026 0";

    QTest::newRow("--port N") << words("--port 3 get-time") << "port=3 GetTime";
    QTest::newRow("--port=N") << words("--port=8 open") << "port=8 Open";
    QTest::newRow("lowest port") << words("--port 1 open") << "port=1 Open";
    // A plus sign and leading zeros are accepted and the number stays decimal: +08 is port 8,
    // although 08 would be no valid octal number.
    QTest::newRow("port as typed") << words("--port +08 open") << "port=8 Open";
    // getopt_long takes any prefix that fits a single option. Adding another option that begins
    // with "po" would make this prefix ambiguous and fail the row.
    QTest::newRow("option abbreviated") << words("--po 4 open") << "port=4 Open";

    // Options anywhere before "--": after the operation and between its numbers.
    QTest::newRow("option after operation")
        << words("get-variable 3 --port 2") << "port=2 GetVariable 3";
    QTest::newRow("option between numbers")
        << words("get-point 4 --port=5 7") << "port=5 GetPoint 4 7";
    // A negative number behind the operation must be read as a value and not as a cluster of short
    // options, while --port after it is still taken as an option. In front of the operation the
    // same kind of word is refused, as "-5 open" shows further down.
    QTest::newRow("option after negative value")
        << words("set-time -7 --port 6 0 0 0 0 0") << "port=6 SetTime -7 0 0 0 0 0";
    QTest::newRow("-- ends the options")
        << words("--port 2 -- get-variable 3") << "port=2 GetVariable 3";
    // The words after -- are not looked at as options at all, so here -7 and -1 are values by
    // getopt's own rule.
    QTest::newRow("negative value after --")
        << words("set-time -- -7 -1 0 0 0 0") << "port=1 SetTime -7 -1 0 0 0 0";

    // The line options reach the engine in the settings file's words, in the order typed.
    QTest::newRow("every line option")
        << words("--device /dev/ttyUSB0 --baud 9600 --parity N --data-bits 7 --stop-bits 2 "
                 "--unit 5 --timeout-ms 900 --trace --serial-mode rs485 --rts up "
                 "--rts-delay-us 100 --local-echo get-time")
        << "port=1 GetTime device=/dev/ttyUSB0 baud=9600 parity=N data_bits=7 stop_bits=2 "
           "unit=5 timeout_ms=900 trace=true serial_mode=rs485 rts=up rts_delay_us=100 "
           "local_echo=true";
    QTest::newRow("local echo after the operation")
        << words("get-variable 3 --local-echo") << "port=1 GetVariable 3 local_echo=true";
    QTest::newRow("local echo abbreviated") << words("--loc open") << "port=1 Open local_echo=true";
    QTest::newRow("line options with =") << words("--device=tcp://gateway --unit=3 open")
                                         << "port=1 Open device=tcp://gateway unit=3";
    QTest::newRow("line options after operation")
        << words("get-timer 2 --baud 38400 --port 4") << "port=4 GetTimer 2 baud=38400";

    // The clock's values are the controller's to judge, so any 32-bit number goes.
    QTest::newRow("negative value")
        << words("set-time -7 0 0 0 0 0") << "port=1 SetTime -7 0 0 0 0 0";
    QTest::newRow("plus sign") << words("get-timer +7") << "port=1 GetTimer 7";
    QTest::newRow("leading zeros") << words("get-timer 007") << "port=1 GetTimer 7";
    QTest::newRow("32-bit limits") << words("set-time 2147483647 -2147483648 0 0 0 0")
                                   << "port=1 SetTime 2147483647 -2147483648 0 0 0 0";

    // The ends of each argument's range; modules as typed, from 1 for the points.
    QTest::newRow("get-point lowest") << words("get-point 1 0") << "port=1 GetPoint 1 0";
    QTest::newRow("get-point highest") << words("get-point 16 15") << "port=1 GetPoint 16 15";
    QTest::newRow("send-point lowest") << words("send-point 1 0 0") << "port=1 SendPoint 1 0 0";
    QTest::newRow("send-point highest")
        << words("send-point 16 15 1") << "port=1 SendPoint 16 15 1";
    QTest::newRow("send-ir lowest") << words("send-ir 0 0 0") << "port=1 SendIR 0 0 0";
    QTest::newRow("send-ir highest") << words("send-ir 1023 15 15") << "port=1 SendIR 1023 15 15";
    QTest::newRow("get-variable lowest") << words("get-variable 0") << "port=1 GetVariable 0";
    QTest::newRow("get-variable highest") << words("get-variable 255") << "port=1 GetVariable 255";
    QTest::newRow("get-timer lowest") << words("get-timer 0") << "port=1 GetTimer 0";
    QTest::newRow("get-timer highest") << words("get-timer 63") << "port=1 GetTimer 63";

    QTest::newRow("settings") << words("settings") << "port=1 settings";
    QTest::newRow("scan") << words("scan") << "port=1 scan";
    // The rates keep the order typed, and the parities are turned into capital letters. The device
    // is not one of the scan's own options, so it appears among the line options at the end.
    QTest::newRow("scan narrowed")
        << words(
               "scan --bauds 9600,38400 --parities n,O --units 17-200 --all --device /dev/ttyUSB0")
        << "port=1 scan bauds=9600,38400 parities=NO units=17-200 all device=/dev/ttyUSB0";
    QTest::newRow("scan with the local echo") << words("scan --local-echo --device /dev/ttyUSB0")
                                              << "port=1 scan local_echo=true device=/dev/ttyUSB0";
    QTest::newRow("scan one unit")
        << words("--units=5 scan --timeout-ms 90") << "port=1 scan units=5-5 timeout_ms=90";
    // The turnaround belongs to the scan's options, whereas the timeout is a line option as for a
    // run. That is why they show up in different parts of the text, with different spellings.
    QTest::newRow("scan with a turnaround") << words("scan --turnaround-ms 200 --timeout-ms=1500")
                                            << "port=1 scan turnaround=200 timeout_ms=1500";
    QTest::newRow("scan without a turnaround")
        << words("scan --turnaround-ms=0") << "port=1 scan turnaround=0";
    QTest::newRow("settings of a port")
        << words("settings --port 3 --baud 9600") << "port=3 settings baud=9600";
    // A lone dash is taken as an operation word of its own, for calls read from standard input,
    // and not as a broken option.
    QTest::newRow("standard input") << words("-") << "port=1 batch";
    QTest::newRow("standard input with options")
        << words("--port 2 - --trace") << "port=2 batch trace=true";

    // The clock from this computer's, read when the call is made.
    QTest::newRow("set-time now") << words("set-time now") << "port=1 SetTime now";
    QTest::newRow("set-time now after --") << words("-- set-time now") << "port=1 SetTime now";

    // The formats, for a single run, standard input and a watch.
    QTest::newRow("csv") << words("--format csv get-time") << "port=1 GetTime csv";
    QTest::newRow("json after the operation")
        << words("get-variable 2 --format=json") << "port=1 GetVariable 2 json";
    // Text is the default format, so naming it gives the same description as leaving --format out.
    QTest::newRow("text") << words("--format text get-ir") << "port=1 GetIR";
    QTest::newRow("standard input as json") << words("--format json -") << "port=1 batch json";
    QTest::newRow("--stream") << words("--stream -") << "port=1 stream";
    QTest::newRow("--stream after -")
        << words("--port 2 - --stream --format csv") << "port=2 stream csv";

    // A watch: its options anywhere before "--", as every other option.
    QTest::newRow("watch") << words("watch get-variable 7") << "port=1 watch GetVariable 7";
    QTest::newRow("watch every option")
        << words("watch --interval 250ms --count 10 --changes get-point 3 2 --format json")
        << "port=1 watch GetPoint 3 2 json interval=250ms count=10 changes";
    QTest::newRow("watch options first")
        << words("--interval=2s --port 4 watch get-time") << "port=4 watch GetTime interval=2000ms";
    // A fraction is accepted when it comes to whole milliseconds: 0.25s is exactly 250 ms. The
    // table of refusals has 0.0005s, which is half a millisecond.
    QTest::newRow("interval in seconds with a fraction")
        << words("watch --interval 0.25s get-ir") << "port=1 watch GetIR interval=250ms";
    // Zero is the one interval accepted without a unit. A bare 500 is refused in the next table.
    QTest::newRow("interval at once")
        << words("watch --interval 0 get-timer 1") << "port=1 watch GetTimer 1 interval=0ms";
    QTest::newRow("interval 0ms") << words("watch --interval 0ms get-timer 1")
                                  << "port=1 watch GetTimer 1 interval=0ms";
    // The longest interval allowed: 86400 s times 1000 is 86400000 ms. One millisecond more is
    // refused in the next table, so the two rows hold the limit from both sides.
    QTest::newRow("interval a day") << words("watch --interval 86400s get-timer 1")
                                    << "port=1 watch GetTimer 1 interval=86400000ms";
    // Leading zeros do not make a number too long. The value is 500, well within a day, however
    // many digits were typed.
    QTest::newRow("interval leading zeros") << words("watch --interval 0000000000500ms get-timer 1")
                                            << "port=1 watch GetTimer 1 interval=500ms";
    QTest::newRow("the default interval")
        << words("watch --interval 1s get-timer 1") << "port=1 watch GetTimer 1";
    // The watch itself gets a dash and no call, and both the watch's options and the line options
    // are still accepted around it.
    QTest::newRow("watch of standard input")
        << words("watch --count 3 - --local-echo") << "port=1 watch - count=3 local_echo=true";
    QTest::newRow("watch, line options") << words("watch get-time --device tcp://gw --unit 3")
                                         << "port=1 watch GetTime device=tcp://gw unit=3";

    QTest::newRow("--help") << words("--help") << "help";
    QTest::newRow("-h") << words("-h") << "help";
    QTest::newRow("--version") << words("--version") << "version";
}

// The whole parse is compared as one string, so an option or override that the row does not
// mention fails it just as a missing one does.
void TestCtlCommand::parsesRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    QCOMPARE(describe(parse(arguments)), expected);
}

// The second column is a piece of the message that must occur somewhere in it, so rows can give
// only the part that matters to them. All these refusals come from the parse alone, before an
// engine or a settings file is involved.
void TestCtlCommand::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing") << QStringList() << "no operation given";
    QTest::newRow("scan option elsewhere") << words("get-time --all") << "--all is for scan only";
    QTest::newRow("turnaround elsewhere")
        << words("--turnaround-ms 20 get-time") << "--turnaround-ms is for scan only";
    // getopt hands over -1 as the option's value although it begins with a dash, so the message is
    // about the range and not about an unknown option.
    QTest::newRow("turnaround negative")
        << words("scan --turnaround-ms -1") << "--turnaround-ms -1 is out of range (0 to 60000)";
    QTest::newRow("turnaround too long") << words("scan --turnaround-ms 60001")
                                         << "--turnaround-ms 60001 is out of range (0 to 60000)";
    QTest::newRow("turnaround a word")
        << words("scan --turnaround-ms fast") << "--turnaround-ms 'fast' is not an integer";
    // --baud is good for a run but contradicts a scan, which goes through the rates itself. The
    // message has to lead to the plural options that narrow it.
    QTest::newRow("one rate for a scan")
        << words("scan --baud 9600")
        << "scan tries the rates, parities and units itself: give --bauds, --parities or --units, "
           "not --baud";
    QTest::newRow("scan arguments") << words("scan 9600") << "scan takes no arguments, 1 given";
    QTest::newRow("bauds not a rate")
        << words("scan --bauds 9600,12345")
        << "--bauds: '12345' is not a baud rate the serial port supports";
    QTest::newRow("bauds empty") << words("scan --bauds ,") << "--bauds needs at least one rate";
    QTest::newRow("parities") << words("scan --parities E,X") << "--parities: 'X' is not N, E or O";
    QTest::newRow("units backwards")
        << words("scan --units 9-3") << "--units '9-3' is not a range within 1 to 247";
    QTest::newRow("units past 247")
        << words("scan --units 1-248") << "--units '1-248' is not a range within 1 to 247";
    QTest::newRow("only a port") << words("--port 2") << "no operation given";
    QTest::newRow("unknown operation") << words("reboot") << "unknown operation 'reboot'";
    QTest::newRow("operation case") << words("Get-Time") << "unknown operation 'Get-Time'";
    // The word holds a real escape character, and the sequence would clear a terminal if it were
    // printed raw. The message must spell the character out as \x1b.
    QTest::newRow("operation shown safely")
        << QStringList{QStringLiteral("get\x1b[2Jtime")} << "unknown operation 'get\\x1b[2Jtime'";
    // getopt takes the word after an option for its value, whatever it looks like.
    QTest::newRow("-- as an option's value")
        << words("--device -- open") << "command line: device = -- is not";
    // Behind -- both "--port" and "2" are plain words, so open is told that it was given two
    // arguments.
    QTest::newRow("option word after --")
        << words("open -- --port 2") << "open takes no arguments, 2 given";

    // A repeated option is refused instead of letting the last one win, even when the two are
    // spelled differently, with a blank and with an equals sign.
    QTest::newRow("--port twice") << words("--port 1 --port=2 open") << "more than once";
    QTest::newRow("--port not a number") << words("--port x open") << "port 'x' is not an integer";
    QTest::newRow("--port= empty") << words("--port= open") << "port '' is not an integer";
    QTest::newRow("--port fraction") << words("--port 1.5 open") << "port '1.5' is not an integer";
    QTest::newRow("--port too large")
        << words("--port 2147483648 open") << "port '2147483648' is out of the 32-bit range";
    // Ports out of the link's range stop the run before any open.
    QTest::newRow("port 0") << words("--port 0 open") << "port 0 is out of range (1 to 8)";
    QTest::newRow("port 9") << words("--port=9 open") << "port 9 is out of range (1 to 8)";
    QTest::newRow("negative port") << words("--port -1 open") << "port -1 is out of range";
    QTest::newRow("widest port") << words("--port 2147483647 open")
                                 << "port 2147483647 is out of range (1 to 8)";
    QTest::newRow("port after operation")
        << words("get-time --port 9") << "port 9 is out of range (1 to 8)";

    // The line options are judged as the settings file's values are, before any open.
    QTest::newRow("--baud not a number")
        << words("--baud 19k2 open") << "command line: baud = 19k2 is not";
    QTest::newRow("--parity unknown") << words("--parity X open") << "command line: parity = X";
    QTest::newRow("--device relative")
        << words("--device ttyUSB0 open") << "command line: device = ttyUSB0 is not";
    QTest::newRow("--data-bits 9") << words("--data-bits 9 open") << "command line: data_bits = 9";
    QTest::newRow("--stop-bits 3") << words("--stop-bits 3 open") << "command line: stop_bits = 3";
    QTest::newRow("--timeout-ms 0")
        << words("--timeout-ms 0 open") << "command line: timeout_ms = 0";
    QTest::newRow("--unit word") << words("--unit x open") << "command line: unit = x";
    QTest::newRow("--baud twice") << words("--baud 9600 open --baud 9600")
                                  << "--baud is given more than once";
    // The second h already stops the parse, with a third still unread in the same word. getopt
    // keeps its place inside such a cluster, which is why the test function parses a good line
    // afterwards.
    QTest::newRow("-h twice in a cluster")
        << words("-hhh open") << "--help is given more than once";
    QTest::newRow("--trace twice") << words("--trace --trace open") << "--trace is given more";
    QTest::newRow("--local-echo twice")
        << words("--local-echo scan --local-echo") << "--local-echo is given more than once";

    QTest::newRow("--help extra") << words("--help extra") << "--help takes no other arguments";
    QTest::newRow("help after operation")
        << words("get-point --help") << "--help takes no other arguments";
    QTest::newRow("help with an option")
        << words("--port 2 -h") << "--help takes no other arguments";
    QTest::newRow("--version extra")
        << words("--version open") << "--version takes no other arguments";
    QTest::newRow("settings with argument")
        << words("settings 2") << "settings takes no arguments, 1 given";
    QTest::newRow("- with argument") << words("- get-time") << "takes no arguments, 1 given";

    QTest::newRow("open with argument") << words("open 1") << "open takes no arguments, 1 given";
    QTest::newRow("get-point short")
        << words("get-point 1") << "get-point takes 2 arguments (MODULE POINT), 1 given";
    QTest::newRow("get-point long") << words("get-point 1 2 3") << "3 given";
    QTest::newRow("send-point short") << words("send-point 1 2") << "2 given";
    QTest::newRow("send-ir short") << words("send-ir 1 2") << "send-ir takes 3 arguments";
    QTest::newRow("get-ir with argument") << words("get-ir 1") << "get-ir takes no arguments";
    QTest::newRow("get-variable bare")
        << words("get-variable") << "get-variable takes 1 argument (N), 0 given";
    QTest::newRow("get-timer long") << words("get-timer 1 2") << "get-timer takes 1 argument";
    QTest::newRow("get-time with argument") << words("get-time 1") << "get-time takes no arguments";
    QTest::newRow("set-time short") << words("set-time 1 2 3 4 5") << "set-time takes 6 arguments";
    QTest::newRow("set-time long") << words("set-time 1 2 3 4 5 6 7") << "7 given";

    // Built by hand because words() drops empty parts. The empty argument must count as one that
    // was given, and be refused as a number instead of read as 0.
    QTest::newRow("empty number") << QStringList{QStringLiteral("get-variable"), QString()}
                                  << "get-variable: N '' is not an integer";
    QTest::newRow("spaced number") << QStringList{QStringLiteral("get-timer"), QStringLiteral(" 4")}
                                   << "N ' 4' is not an integer";
    // Only as the operation does a dash mean standard input. Behind get-timer it is an argument,
    // and a sign without digits is no number.
    QTest::newRow("sign only") << words("get-timer -") << "N '-' is not an integer";
    QTest::newRow("fraction") << words("get-point 1.5 0") << "get-point: MODULE '1.5' is not an";
    QTest::newRow("negative fraction")
        << words("get-point -1.5 0") << "get-point: MODULE '-1.5' is not an";
    QTest::newRow("hex") << words("get-point 1 0x10") << "POINT '0x10' is not an integer";
    QTest::newRow("exponent") << words("get-variable 1e3") << "N '1e3' is not an integer";
    QTest::newRow("word") << words("set-time 1 2 3 4 5 x") << "DAY 'x' is not an integer";
    QTest::newRow("above 32 bits")
        << words("get-variable 2147483648") << "N '2147483648' is out of the 32-bit range";
    QTest::newRow("below 32 bits") << words("send-ir 1 -2147483649 0") << "out of the 32-bit range";
    // Too large even for a 64-bit integer, so the conversion must notice the overflow by itself. A
    // value that wrapped around could land within the range of valid timers.
    QTest::newRow("above 64 bits")
        << words("get-timer 99999999999999999999999") << "out of the 32-bit range";

    QTest::newRow("send-point value 2") << words("send-point 1 0 2") << "must be 0 (off) or 1 (on)";
    QTest::newRow("send-point value -1") << words("send-point 1 0 -1") << "must be 0 (off) or 1";

    // Just past each end of each range, named as the user typed it.
    QTest::newRow("get-point module 0")
        << words("get-point 0 0") << "get-point: module 0 is out of range (1 to 16)";
    QTest::newRow("get-point module 17")
        << words("get-point 17 0") << "get-point: module 17 is out of range (1 to 16)";
    QTest::newRow("get-point point -1")
        << words("get-point 1 -1") << "get-point: point -1 is out of range (0 to 15)";
    QTest::newRow("get-point point 16")
        << words("get-point 1 16") << "get-point: point 16 is out of range (0 to 15)";
    // The smallest 32-bit number. A run turns the module into an index by subtracting 1, which
    // would overflow here, so the range has to be judged on the number as typed.
    QTest::newRow("get-point lowest module")
        << words("get-point -2147483648 0")
        << "get-point: module -2147483648 is out of range (1 to 16)";
    QTest::newRow("send-point module 0")
        << words("send-point 0 0 1") << "send-point: module 0 is out of range (1 to 16)";
    QTest::newRow("send-point module 17")
        << words("send-point 17 0 1") << "send-point: module 17 is out of range (1 to 16)";
    QTest::newRow("send-point point 16")
        << words("send-point 1 16 1") << "send-point: point 16 is out of range (0 to 15)";
    QTest::newRow("send-ir number -1")
        << words("send-ir -1 0 0") << "send-ir: number -1 is out of range (0 to 1023)";
    QTest::newRow("send-ir number 1024")
        << words("send-ir 1024 0 0") << "send-ir: number 1024 is out of range (0 to 1023)";
    QTest::newRow("send-ir module 16")
        << words("send-ir 0 16 0") << "send-ir: module 16 is out of range (0 to 15)";
    QTest::newRow("send-ir zone -1")
        << words("send-ir 0 0 -1") << "send-ir: zone -1 is out of range (0 to 15)";
    QTest::newRow("send-ir zone 16")
        << words("send-ir 0 0 16") << "send-ir: zone 16 is out of range (0 to 15)";
    QTest::newRow("get-variable 256")
        << words("get-variable 256") << "get-variable: variable 256 is out of range (0 to 255)";
    QTest::newRow("get-variable -1")
        << words("get-variable -1") << "get-variable: variable -1 is out of range (0 to 255)";
    QTest::newRow("get-timer 64") << words("get-timer 64")
                                  << "get-timer: timer 64 is out of range (0 to 63)";
    QTest::newRow("get-timer -1") << words("get-timer -1")
                                  << "get-timer: timer -1 is out of range (0 to 63)";
    // The value compared with the range is 256, but the message repeats +0256 so that the user
    // finds the word in what was typed.
    QTest::newRow("as typed") << words("get-variable +0256")
                              << "get-variable: variable +0256 is out of range (0 to 255)";
    // The first argument at fault is the one told.
    QTest::newRow("first of two") << words("get-point 0 99") << "module 0 is out of range";

    QTest::newRow("set-time neither")
        << words("set-time later")
        << "set-time takes 6 arguments (H MIN MON DATE YEAR DAY) or now, 1 given";
    // With now, no number may follow. The message names both accepted forms, since either could
    // have been meant.
    QTest::newRow("set-time now with more")
        << words("set-time now 1") << "set-time takes 6 arguments (H MIN MON DATE YEAR DAY) or now";
    // Only set-time knows the word now. For any other operation it is just an argument that is not
    // a number.
    QTest::newRow("now for another") << words("get-timer now") << "get-timer: N 'now' is not";

    QTest::newRow("--format unknown")
        << words("--format xml get-time") << "--format 'xml' is not text, csv or json";
    QTest::newRow("--format case") << words("--format JSON get-time") << "--format 'JSON' is not";
    QTest::newRow("--format twice")
        << words("--format csv get-time --format json") << "--format is given more than once";
    QTest::newRow("--format of settings") << words("--format json settings")
                                          << "--format is for operations, - and watch, not for "
                                             "settings";
    QTest::newRow("--format of a scan") << words("scan --format csv") << "not for scan";
    QTest::newRow("--stream of a run") << words("--stream get-time") << "--stream is for - only";
    // A watch needs its complete list of reads before the first round, so it cannot take standard
    // input line by line as --stream would.
    QTest::newRow("--stream of a watch")
        << words("--stream watch -")
        << "--stream is for - only: watch - reads all of standard input first";

    // Only a watch takes a watch's options, and it makes reads only.
    QTest::newRow("--interval elsewhere")
        << words("--interval 1s get-time") << "--interval is for watch only";
    QTest::newRow("--count elsewhere") << words("- --count 2") << "--count is for watch only";
    QTest::newRow("--changes elsewhere")
        << words("get-time --changes") << "--changes is for watch only";
    QTest::newRow("watch nothing") << words("watch")
                                   << "watch needs a read to watch, or - for those of standard "
                                      "input";
    // A watch repeats its call, so operations that change something are refused, and the message
    // lists the reads that are allowed. The next two rows show the same for set-time and for open.
    QTest::newRow("watch a write")
        << words("watch send-point 1 2 1")
        << "watch: send-point is not a read; a watch makes only reads (get-point, get-ir, "
           "get-variable, get-timer, get-time)";
    QTest::newRow("watch set-time now")
        << words("watch set-time now") << "watch: set-time is not a read";
    QTest::newRow("watch open") << words("watch open") << "watch: open is not a read";
    // The watched call goes through the same argument checks as a single run, so its message has
    // no "watch:" in front.
    QTest::newRow("watch bad arguments")
        << words("watch get-variable 256") << "get-variable: variable 256 is out of range";
    QTest::newRow("watch - with more")
        << words("watch - get-time") << "watch - takes no arguments, 1 given";
    QTest::newRow("watch unknown") << words("watch reboot") << "unknown operation 'reboot'";
    // The word after the first watch is looked up among the operations, and watch is not one of
    // them.
    QTest::newRow("watch of a watch")
        << words("watch watch get-time") << "unknown operation 'watch'";

    // The common end of the messages below. Each row puts its own quoted value in front, so a
    // change of the wording is made in one place.
    const QString notDuration =
        QStringLiteral("is not a duration: give a number with ms or s, as 500ms or 2s");
    QTest::newRow("interval without a unit")
        << words("watch --interval 500 get-time") << "--interval '500' " + notDuration;
    QTest::newRow("interval in minutes")
        << words("watch --interval 5m get-time") << "--interval '5m' " + notDuration;
    QTest::newRow("interval negative")
        << words("watch --interval=-1s get-time") << "--interval '-1s' " + notDuration;
    QTest::newRow("interval empty")
        << words("watch --interval= get-time") << "--interval '' " + notDuration;
    QTest::newRow("interval unit only")
        << words("watch --interval ms get-time") << "--interval 'ms' " + notDuration;
    QTest::newRow("interval two points")
        << words("watch --interval 1.2.3s get-time") << "--interval '1.2.3s' " + notDuration;
    QTest::newRow("interval bare point")
        << words("watch --interval 1.s get-time") << "--interval '1.s' " + notDuration;
    // Built by hand because words() would split "1 s" into two arguments, and the blank inside the
    // value is the point of the row.
    QTest::newRow("interval blank") << QStringList{"watch", "--interval", "1 s", "get-time"}
                                    << "--interval '1 s' " + notDuration;
    // 0.0005 s is 0.5 ms. It is refused rather than rounded, since rounding down would turn it
    // into an interval of 0.
    QTest::newRow("interval below a millisecond")
        << words("watch --interval 0.0005s get-time")
        << "--interval '0.0005s' is finer than a millisecond";
    QTest::newRow("interval fraction of ms")
        << words("watch --interval 1.5ms get-time") << "--interval '1.5ms' is finer than a";
    QTest::newRow("interval past a day") << words("watch --interval 86400001ms get-time")
                                         << "--interval '86400001ms' is longer than a day (86400s)";
    // The digits exceed 64 bits, yet the answer must still be that it is longer than a day. An
    // overflow could otherwise end as a short interval that is accepted.
    QTest::newRow("interval past 64 bits")
        << words("watch --interval 99999999999999999999999s get-time") << "is longer than a day";
    QTest::newRow("count 0") << words("watch --count 0 get-time")
                             << "--count 0 is out of range (1 to 2147483647)";
    QTest::newRow("count negative")
        << words("watch --count=-3 get-time") << "--count -3 is out of range";
    QTest::newRow("count word") << words("watch --count x get-time")
                                << "--count 'x' is not an integer";
}

void TestCtlCommand::refusesBadArguments()
{
    // Checks the kind first and the wording second, so a line that is accepted by mistake shows
    // its full description in the failure report.
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const CtlParseResult result = parse(arguments);
    QCOMPARE(describe(result), QStringLiteral("usage"));
    const QString told = QString::fromStdString(result.usageError);
    QVERIFY2(told.contains(message), qPrintable(told));
    // The message stays on one line whatever the quoted argument holds.
    QVERIFY(!told.contains(u'\n'));
    // A parse given up inside a cluster of short options leaves nothing for the next one.
    QCOMPARE(describe(parse(words("get-variable 3 --port 2"))),
             QStringLiteral("port=2 GetVariable 3"));
}

// getopt_long writes these messages itself (ctl.program checks their words);
// the parser only has to stop, with nothing to add.
void TestCtlCommand::getoptTellsOptionErrors_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("unknown option") << words("--verbose open");
    QTest::newRow("unknown short option") << words("-p 2 open");
    // In front of the operation -5 is read as the short option 5, which does not exist.
    QTest::newRow("negative number first") << words("-5 open");
    QTest::newRow("--port without value") << words("--port");
    QTest::newRow("value missing after operation") << words("get-variable 3 --baud");
    QTest::newRow("value to a flag") << words("--trace=yes open");
    QTest::newRow("value to --local-echo") << words("--local-echo=false open");
    // --timeout-ms, --trace and --turnaround-ms all begin with this prefix, so getopt_long cannot
    // choose one.
    QTest::newRow("ambiguous abbreviation") << words("--t 1 open");
    // The h is valid and is met first, then the x fails. The outcome must be the usage error and
    // not the help that was already asked for.
    QTest::newRow("unknown option in a cluster") << words("-hx open");
}

void TestCtlCommand::getoptTellsOptionErrors()
{
    QFETCH(QStringList, arguments);

    const CtlParseResult result = parse(arguments);
    // Only the kind tells the caller that the line was refused. The empty text means there is
    // nothing left to print.
    QCOMPARE(describe(result), QStringLiteral("usage"));
    QCOMPARE(result.usageError, std::string());
    // The next parse starts afresh.
    QCOMPARE(describe(parse(words("get-variable 3 --port 2"))),
             QStringLiteral("port=2 GetVariable 3"));
}

// Each row lists the exact calls in order, with the open first and the close last, and the text
// printed. Only reads print something; open and the operations that send leave the output empty.
void TestCtlCommand::callsTheEngine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("output");

    QTest::newRow("open") << "open" << QStringList{"OpenPort(1)", "ClosePort()"} << "";
    QTest::newRow("port passed on")
        << "--port 5 open" << QStringList{"OpenPort(5)", "ClosePort()"} << "";
    // getPoint takes the module index, sendPoint the module number.
    QTest::newRow("get-point first module")
        << "get-point 1 0" << QStringList{"OpenPort(1)", "GetPoint(0,0)", "ClosePort()"} << "1\n";
    // Typed module 3 becomes index 2 while point 7 stays 7. The printed 1 is the engine's fixed
    // answer and does not depend on the point.
    QTest::newRow("get-point third module")
        << "get-point 3 7" << QStringList{"OpenPort(1)", "GetPoint(2,7)", "ClosePort()"} << "1\n";
    QTest::newRow("get-point last module")
        << "get-point 16 15" << QStringList{"OpenPort(1)", "GetPoint(15,15)", "ClosePort()"}
        << "1\n";
    // Here module 1 reaches the engine as 1. Shifting it as for get-point would switch a point on
    // the wrong module.
    QTest::newRow("send-point") << "send-point 1 0 1"
                                << QStringList{"OpenPort(1)", "SendPoint(1,0,1)", "ClosePort()"}
                                << "";
    QTest::newRow("send-ir") << "send-ir 5 2 3"
                             << QStringList{"OpenPort(1)", "SendIR(5,2,3)", "ClosePort()"} << "";
    // get-ir prints its three values on a line each, whereas get-time below prints its six on one
    // line. Scripts that read the output depend on that difference.
    QTest::newRow("get-ir") << "--port=2 get-ir"
                            << QStringList{"OpenPort(2)", "GetIR()", "ClosePort()"}
                            << "11\n12\n13\n";
    QTest::newRow("get-variable") << "get-variable 4"
                                  << QStringList{"OpenPort(1)", "GetVariable(4)", "ClosePort()"}
                                  << "-123456\n";
    QTest::newRow("get-timer") << "get-timer 9"
                               << QStringList{"OpenPort(1)", "GetTimer(9)", "ClosePort()"}
                               << "3600\n";
    QTest::newRow("get-time") << "get-time"
                              << QStringList{"OpenPort(1)", "GetTime()", "ClosePort()"}
                              << "23 59 12 31 2026 4\n";
    QTest::newRow("set-time") << "set-time 1 2 3 4 5 6"
                              << QStringList{"OpenPort(1)", "SetTime(1,2,3,4,5,6)", "ClosePort()"}
                              << "";
}

void TestCtlCommand::callsTheEngine()
{
    QFETCH(QString, line);
    QFETCH(QStringList, calls);
    QFETCH(QString, output);

    // A new engine for each row, so the recorded calls are those of this run only.
    AnsweringEngine engine;
    // The buffer behind qPrintable lasts until the end of this full expression, which is long
    // enough for command() to parse the line.
    const CtlRunResult result = runCtlCommand(command(qPrintable(line)), engine);
    QCOMPARE(engine.link.callTexts(), calls);
    QCOMPARE(QString::fromStdString(result.output), output);
    QCOMPARE(result.errorOutput, std::string());
    QCOMPARE(result.exitCode, kCtlExitSuccess);
}

// The status is what the failing call returns; the number and the text are what the engine then
// reports as its error. The printed message uses the number and the text. The status shows up only
// where the engine has no text.
void TestCtlCommand::reportsEngineFailures_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<qint32>("status");
    QTest::addColumn<qint32>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errorOutput");

    // Nothing opened, so nothing to close.
    QTest::newRow("open fails") << "get-variable 3"
                                << "OpenPort" << -1 << 2 << "OpenPort: no such port"
                                << QStringList{"OpenPort(1)"} << ""
                                << "zarvo-ctl: error 2: OpenPort: no such port\n";
    // The port is closed after a failure, and the error told is the operation's.
    QTest::newRow("operation fails")
        << "get-variable 3"
        << "GetVariable" << -1 << 110 << "GetVariable: timed out"
        << QStringList{"OpenPort(1)", "GetVariable(3)", "ClosePort()"} << ""
        << "zarvo-ctl: error 110: GetVariable: timed out\n";
    // The output must be empty when the read fails, so that nobody takes leftover or zero values
    // for a time. The status -5 does not appear, because the engine has a text to show.
    QTest::newRow("get-time fails prints no values")
        << "get-time"
        << "GetTime" << -5 << 71 << "GetTime: bad reply"
        << QStringList{"OpenPort(1)", "GetTime()", "ClosePort()"} << ""
        << "zarvo-ctl: error 71: GetTime: bad reply\n";
    QTest::newRow("send fails") << "send-point 2 1 0"
                                << "SendPoint" << -1 << 5 << "SendPoint: refused"
                                << QStringList{"OpenPort(1)", "SendPoint(2,1,0)", "ClosePort()"}
                                << ""
                                << "zarvo-ctl: error 5: SendPoint: refused\n";
    // The value was read, so it is printed; the close failure still ends in error.
    QTest::newRow("close fails") << "get-timer 1"
                                 << "ClosePort" << -1 << 9 << "ClosePort: port lost"
                                 << QStringList{"OpenPort(1)", "GetTimer(1)", "ClosePort()"}
                                 << "3600\n"
                                 << "zarvo-ctl: error 9: ClosePort: port lost\n";
    // Without a text the message is put together from the operation's name and the status: number
    // 5 in front, status -3 at the end. The call shows point index 0 for the typed module 1.
    QTest::newRow("no text from the engine")
        << "get-point 1 1"
        << "GetPoint" << -3 << 5 << "" << QStringList{"OpenPort(1)", "GetPoint(0,1)", "ClosePort()"}
        << ""
        << "zarvo-ctl: error 5: GetPoint failed with status -3\n";
    // The markers %1 and %2 are part of the engine's text. They must come out unchanged, which
    // they would not if the text were used as a format.
    QTest::newRow("text kept literally")
        << "send-ir 1 2 3"
        << "SendIR" << -1 << 22 << "SendIR: code %1 of %2 unknown"
        << QStringList{"OpenPort(1)", "SendIR(1,2,3)", "ClosePort()"} << ""
        << "zarvo-ctl: error 22: SendIR: code %1 of %2 unknown\n";
    QTest::newRow("open-only run")
        << "open"
        << "OpenPort" << -1 << 13 << "OpenPort: denied" << QStringList{"OpenPort(1)"} << ""
        << "zarvo-ctl: error 13: OpenPort: denied\n";
}

void TestCtlCommand::reportsEngineFailures()
{
    QFETCH(QString, line);
    QFETCH(QString, failing);
    QFETCH(qint32, status);
    QFETCH(qint32, number);
    QFETCH(QString, text);
    QFETCH(QStringList, calls);
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);

    AnsweringEngine engine;
    // Set before the run and only for the call the row names, so the other calls succeed. A close
    // that follows a failed operation therefore has no error of its own to report.
    engine.link.failNext(failing, number, text, status);
    const CtlRunResult result = runCtlCommand(command(qPrintable(line)), engine);
    QCOMPARE(engine.link.callTexts(), calls);
    QCOMPARE(QString::fromStdString(result.output), output);
    QCOMPARE(QString::fromStdString(result.errorOutput), errorOutput);
    // The same exit code for each row, including the one where the value was read and printed and
    // only the close failed.
    QCOMPARE(result.exitCode, kCtlExitLinkFailure);
}

// Statuses above zero count as success, so 1 from the open does not stop the run. The 7 from
// GetPoint must not be mistaken for the point's state either: the output is the 1 that came
// through the out-pointer.
void TestCtlCommand::positiveStatusIsSuccess()
{
    AnsweringEngine engine;
    engine.link.succeedWith(QStringLiteral("OpenPort"), 1);
    engine.link.succeedWith(QStringLiteral("GetPoint"), 7);
    engine.link.succeedWith(QStringLiteral("ClosePort"), 2);
    const CtlRunResult result = runCtlCommand(command("get-point 1 0"), engine);
    QCOMPARE(result.exitCode, kCtlExitSuccess);
    QCOMPARE(result.output, std::string("1\n"));
    QCOMPARE(result.errorOutput, std::string());
}

// The second column is either the calls with their line numbers or, if it begins with "line ", the
// start of the expected error. The parser sees the whole input at once here, before any call is
// made.
void TestCtlCommand::parsesBatches_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("calls"); // or the error, when the input is refused

    QTest::newRow("nothing") << QByteArray() << "";
    QTest::newRow("one line") << QByteArray("get-variable 4\n") << "1:GetVariable 4";
    QTest::newRow("no final newline")
        << QByteArray("get-time\nget-timer 3") << "1:GetTime|2:GetTimer 3";
    QTest::newRow("blank lines and comments keep the numbering")
        << QByteArray("# first the clock\n\n   \nget-time\n  # a variable\nget-variable 9\n")
        << "4:GetTime|6:GetVariable 9";
    // The carriage return before the newline must be dropped with the blanks. Left on the last
    // word it would turn the 7 and the 1 into something that is not a number.
    QTest::newRow("tabs, blanks and CRLF")
        << QByteArray("\tget-point  2\t7 \r\nsend-point 1 0 1\r\n")
        << "1:GetPoint 2 7|2:SendPoint 1 0 1";
    // A batch line is not searched for options, so a negative number needs no -- in front of it.
    QTest::newRow("negative numbers are values")
        << QByteArray("set-time -7 0 0 0 0 0\n") << "1:SetTime -7 0 0 0 0 0";
    QTest::newRow("open line") << QByteArray("open\nget-ir\n") << "1:Open|2:GetIR";

    QTest::newRow("bad line named") << QByteArray("get-time\n\nget-point 0 1\n")
                                    << "line 3: get-point: module 0 is out of range (1 to 16)";
    // Both lines are wrong, and only the first is reported.
    QTest::newRow("first bad line told")
        << QByteArray("get-timer 99\nreboot\n") << "line 1: get-timer: timer 99 is out of range";
    // The port and the line options belong to the whole batch and are given on the command line,
    // so on an input line --port is taken for the name of an operation.
    QTest::newRow("options are not taken")
        << QByteArray("--port 2 get-time\n") << "line 1: unknown operation '--port'";
    QTest::newRow("no settings on a line")
        << QByteArray("get-time\nsettings\n") << "line 2: unknown operation 'settings'";
    QTest::newRow("no nested standard input")
        << QByteArray("-\n") << "line 1: unknown operation '-'";
    // The # starts a comment only as the first thing on a line. Here it is a word like the others:
    // 3, #, the and third make the four arguments.
    QTest::newRow("comment after the words")
        << QByteArray("get-variable 3 # the third\n")
        << "line 1: get-variable takes 1 argument (N), 4 given";
    QTest::newRow("control characters shown")
        << QByteArray("get-variable \x1b[31m\n") << "line 1: get-variable: N '\\x1b[31m' is not";
    // The length is given because a plain C string would end at the NUL. In the literal, \000 is
    // the NUL and the 2 behind it a digit: ten bytes up to the blank, then 1, NUL, 2 and the
    // newline make 14.
    QTest::newRow("NUL byte") << QByteArray("get-timer 1\0002\n", 14)
                              << "line 1: get-timer: N '1\\0";
}

void TestCtlCommand::parsesBatches()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, calls);

    std::vector<CtlCall> parsed;
    std::string error;
    // The view is built with the array's size, so input with a NUL inside reaches the parser
    // complete.
    const bool ok =
        parseCtlBatch(std::string_view(input.constData(), size_t(input.size())), &parsed, &error);
    // Calls are described starting with a line number, so an expectation that begins with "line "
    // can only be an error.
    if (calls.startsWith(QStringLiteral("line "))) {
        QVERIFY(!ok);
        // Only the start is compared, which lets a row leave out the rest of a long message.
        QVERIFY2(QString::fromStdString(error).startsWith(calls), error.c_str());
        QVERIFY(error.find('\n') == std::string::npos);
    } else {
        QVERIFY2(ok, error.c_str());
        QCOMPARE(describe(parsed), calls);
    }
}

// Each entry of the written column names its stream, "out:" or "err:", and the entries are in the
// order written. The failing column names an operation or is empty for a run without failures.
void TestCtlCommand::runsBatches_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("failing"); // the operation that fails once, if any
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("exitCode");

    const QByteArray reads("get-variable 1\nget-time\n\nget-timer 2\n");
    // One open, the calls in order, one close; each result handed on as it comes.
    QTest::newRow("in order on one open port")
        << reads << ""
        << QStringList{"OpenPort(3)", "GetVariable(1)", "GetTime()", "GetTimer(2)", "ClosePort()"}
        << QStringList{"out:-123456\n", "out:23 59 12 31 2026 4\n", "out:3600\n"} << 0;
    // A failure does not stop the calls after it, yet a single one is enough to make the exit code
    // 1. The error is written between the two results, where it happened.
    QTest::newRow("a failing line and the run goes on")
        << reads << "GetTime"
        << QStringList{"OpenPort(3)", "GetVariable(1)", "GetTime()", "GetTimer(2)", "ClosePort()"}
        << QStringList{"out:-123456\n", "err:zarvo-ctl: line 2: error 110: GetTime: timed out\n",
                       "out:3600\n"}
        << 1;
    // The same point is written and read back: typed module 2 is SendPoint(2,3,1) for the write
    // but GetPoint(1,3) for the read.
    QTest::newRow("writes print nothing")
        << QByteArray("send-point 2 3 1\nget-point 2 3\nsend-ir 1 2 3\n") << ""
        << QStringList{"OpenPort(3)", "SendPoint(2,3,1)", "GetPoint(1,3)", "SendIR(1,2,3)",
                       "ClosePort()"}
        << QStringList{"out:1\n"} << 0;
    // The port is open already: nothing to call for the line.
    QTest::newRow("open line") << QByteArray("open\nget-timer 2\n") << ""
                               << QStringList{"OpenPort(3)", "GetTimer(2)", "ClosePort()"}
                               << QStringList{"out:3600\n"} << 0;
    // The open belongs to no input line, so its error names none. No call follows, and there is no
    // close for a port that was not opened.
    QTest::newRow("open fails: nothing made")
        << reads << "OpenPort" << QStringList{"OpenPort(3)"}
        << QStringList{"err:zarvo-ctl: error 110: OpenPort: timed out\n"} << 1;
    // The result was already handed on when the close fails. It stays written, and the error after
    // it makes the run end with 1.
    QTest::newRow("close fails") << QByteArray("get-timer 2\n") << "ClosePort"
                                 << QStringList{"OpenPort(3)", "GetTimer(2)", "ClosePort()"}
                                 << QStringList{"out:3600\n",
                                                "err:zarvo-ctl: error 110: ClosePort: timed out\n"}
                                 << 1;
    // Input without a call must not touch the port at all, and it counts as success.
    QTest::newRow("nothing to do opens nothing")
        << QByteArray("# nothing\n\n") << "" << QStringList() << QStringList() << 0;
}

void TestCtlCommand::runsBatches()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, failing);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, written);
    QFETCH(int, exitCode);

    std::vector<CtlCall> parsed;
    std::string error;
    // Any row's input has to parse, as bad lines are tested in parsesBatches. The calls are
    // complete before the engine is used.
    QVERIFY2(parseCtlBatch(input.toStdString(), &parsed, &error), error.c_str());
    AnsweringEngine engine;
    if (!failing.isEmpty())
        engine.link.failNext(failing, 110, failing + QStringLiteral(": timed out"));
    Written sink;
    // Only the port is changed. The format stays at its default, so results are written as plain
    // text lines.
    CtlCommand batch;
    batch.port = 3;
    QCOMPARE(runCtlBatch(batch, parsed, engine, sink.writer()), exitCode);
    QCOMPARE(engine.link.callTexts(), calls);
    // Compares the pieces one by one and not the joined text, so a result that was held back and
    // written together with a later one fails the row.
    QCOMPARE(sink.entries, written);
}

// The found column chooses the files that printsSettings lays out, and %1 in a line is replaced by
// the path it settles on. The lines are pieces that must occur in the output, not the whole of it.
void TestCtlCommand::printsSettings_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("found");     // ZARVO_LINK_CONFIG, HOME, DIRS (the second), or none
    QTest::addColumn<QStringList>("lines"); // what the output must hold, %1 the file read
    QTest::addColumn<int>("exitCode");

    // Port 2's baud, timeout_ms and local_echo are on lines 3, 4 and 5 of every file.
    QTest::newRow("from ZARVO_LINK_CONFIG")
        << words("--port 2 settings") << "ZARVO_LINK_CONFIG"
        << QStringList{"# settings file: %1\n[port2]\n",
                       "\ndevice = /dev/ttyS1  ; default\n",
                       "\nbaud = 9600  ; %1:3\n",
                       "\ntimeout_ms = 800  ; %1:4\n",
                       "\nparity = E  ; default\n",
                       "\ntrace = false  ; default\n",
                       "\nrts_delay_us = auto  ; default\nlocal_echo = true  ; %1:5\n"}
        << 0;
    QTest::newRow("the command line over the file")
        << words("settings --port 2 --baud 38400 --device tcp://gateway --trace")
        << "ZARVO_LINK_CONFIG"
        << QStringList{"\ndevice = tcp://gateway  ; command line\n",
                       "\nbaud = 38400  ; command line\n", "\ntimeout_ms = 800  ; %1:4\n",
                       "\ntrace = true  ; command line\n"}
        << 0;
    // The file has a section for port 2 only, so port 1 shows defaults throughout, even though the
    // file was found and read. The default device follows the port: ttyS0 for port 1, ttyS1 for
    // port 2.
    QTest::newRow("port 1 of the file")
        << words("settings") << "ZARVO_LINK_CONFIG"
        << QStringList{"\n[port1]\ndevice = /dev/ttyS0  ; default\n", "\nbaud = 19200  ; default\n",
                       "\nlocal_echo = false  ; default\n"}
        << 0;
    // The two adjacent literals form one expected text, so local_echo must stand directly below
    // rts_delay_us.
    QTest::newRow("the local echo from the command line")
        << words("settings --local-echo") << "ZARVO_LINK_CONFIG"
        << QStringList{"\n[port1]\n", "\nrts_delay_us = auto  ; default\n"
                                      "local_echo = true  ; command line\n"}
        << 0;
    // Files exist in the user's folder and in the first machine folder, and only the path of the
    // user's may be named.
    QTest::newRow("the user's file over the machine's")
        << words("settings --port 2") << "HOME" << QStringList{"# settings file: %1\n"} << 0;
    // Neither the user's folder nor the first machine folder holds a file here, so the lookup has
    // to go on to the second entry of the list.
    QTest::newRow("the machine's second folder")
        << words("settings --port 2") << "DIRS" << QStringList{"# settings file: %1\n"} << 0;
    // Having no file is no error: the exit code is 0 and the defaults apply. Here %1 is the
    // temporary folder, and the three paths show the order of the lookup.
    QTest::newRow("no file")
        << words("settings --port 2 --device /dev/ttyUSB0") << "none"
        << QStringList{"# no settings file (looked for %1/home/zarvo/link.ini, "
                       "%1/first/zarvo/link.ini, %1/second/zarvo/link.ini)\n[port2]\n",
                       "\ndevice = /dev/ttyUSB0  ; command line\n"}
        << 0;
    // A file that was named but is missing is an error, number 2 for ENOENT. There is no falling
    // back, although the user's folder does hold a file in this case.
    QTest::newRow("ZARVO_LINK_CONFIG names no file")
        << words("settings") << "missing" << QStringList{"zarvo-ctl: error 2: ", "%1"} << 1;
    // A file that cannot be understood ends with 22, which is EINVAL, and the message gives both
    // the path and the offending entry.
    QTest::newRow("a bad file") << words("settings") << "bad"
                                << QStringList{"zarvo-ctl: error 22: %1: ", "baud = fast"} << 1;
}

void TestCtlCommand::printsSettings()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, found);
    QFETCH(QStringList, lines);
    QFETCH(int, exitCode);

    // Constructed first, so it is destroyed last: the variables are put back after the temporary
    // folder has been removed. It must also come before the qputenv calls below, which it undoes.
    const SettingsEnvironment environment;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    // Each folder gets its zarvo subfolder even where no file is put into it, so a lookup that
    // passes one over does so for want of the file and not of the folder.
    for (const QString &folder : {home, first, second})
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/zarvo")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(first + u':' + second));

    const QByteArray contents(
        "# port 2 at 9600\n[port2]\nbaud = 9600\ntimeout_ms = 800\nlocal_echo = true\n");
    QString read = dir.path(); // what %1 stands for
    if (found == QStringLiteral("ZARVO_LINK_CONFIG") || found == QStringLiteral("bad") ||
        found == QStringLiteral("missing")) {
        // The name differs from link.ini, so no search through the folders can find this file.
        // Only the variable leads to it.
        read = dir.filePath(QStringLiteral("named.ini"));
        // For "missing" the variable is still set below, but to a path where nothing was written.
        if (found != QStringLiteral("missing")) {
            QVERIFY(writeFile(read, found == QStringLiteral("bad") ? "[port1]\nbaud = fast\n"
                                                                   : contents));
        }
        qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(read));
        // A file where the lookup would look otherwise is passed over.
        QVERIFY(writeFile(home + QStringLiteral("/zarvo/link.ini"), "[port2]\n"));
    } else if (found == QStringLiteral("HOME")) {
        // The file in the first machine folder has an empty section, so it could be read without
        // error. If it won, the path in the first line would give it away.
        read = home + QStringLiteral("/zarvo/link.ini");
        QVERIFY(writeFile(read, contents));
        QVERIFY(writeFile(first + QStringLiteral("/zarvo/link.ini"), "[port2]\n"));
    } else if (found == QStringLiteral("DIRS")) {
        read = second + QStringLiteral("/zarvo/link.ini");
        QVERIFY(writeFile(read, contents));
    }

    const CtlParseResult parsed = parse(arguments);
    QCOMPARE(parsed.kind, CtlParseResult::Kind::Settings);
    // Needs no engine: the settings are worked out and printed without opening a port.
    const CtlRunResult result = runCtlSettings(parsed.command);
    QCOMPARE(result.exitCode, exitCode);
    // Success puts its text in the output and failure in the error output. The next line checks
    // that the other one stays empty.
    const QString printed =
        QString::fromStdString(exitCode == 0 ? result.output : result.errorOutput);
    QCOMPARE(QString::fromStdString(exitCode == 0 ? result.errorOutput : result.output), QString());
    // The line is copied first because replace() changes the string it is called on, and the row's
    // text is const here.
    for (const QString &line : lines)
        QVERIFY2(printed.contains(QString(line).replace(QStringLiteral("%1"), read)),
                 qPrintable(printed));
    // The count catches a key that is printed but that no row mentions. Without the file line and
    // the section line, 15 leaves 13 for the keys, so adding a setting to the output means
    // changing this number.
    if (exitCode == 0) {
        // One line for the file, one for the section and one for each key.
        QCOMPARE(printed.count(u'\n'), 15);
    }
}

namespace {

// Flattens the options in the same way as the overloads above, so a row compares all of them at
// once. The extra settings are joined by commas in their stored order, and a scan without any ends
// in "extra=".
QString describe(const ScanOptions &options)
{
    QStringList extra;
    for (const auto &[key, value] : options.extra)
        extra << QString::fromStdString(key + '=' + value);
    return QStringLiteral("port=%1 device=%2 %3 data %4 stop timeout=%5 trace=%6 extra=%7")
        .arg(options.port)
        .arg(QString::fromStdString(options.device))
        .arg(options.dataBits)
        .arg(options.stopBits)
        .arg(options.timeoutMs)
        .arg(QString::fromStdString(options.trace))
        .arg(extra.join(u','));
}

} // namespace

// What a scan's tries get: the port's device and framing from the file unless the options
// give them, and every other line option for each try. The file's other keys (here port 2's
// local_echo and rts) are not copied: each try's open of the port reads them from the file.
void TestCtlCommand::scanOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // or the error's text

    // The file gives the device and the 7 data bits, and the stop bit is a default. Without
    // --timeout-ms the field stays 0. The file's rts and local_echo must not appear under extra.
    QTest::newRow("the port's own")
        << words("scan --port 2")
        << "port=2 device=/dev/ttyUSB3 7 data 1 stop timeout=0 trace=false extra=";
    QTest::newRow("local echo for every try")
        << words("scan --port 2 --local-echo")
        << "port=2 device=/dev/ttyUSB3 7 data 1 stop timeout=0 trace=false extra=local_echo=true";
    // The file says nothing about port 1, so all of this comes from the options. Device, framing,
    // timeout and trace have fields of their own, and the four keys that have none go to extra.
    QTest::newRow("every other key for every try")
        << words("scan --device /dev/ttyUSB0 --serial-mode rs485 --rts down --rts-delay-us 50 "
                 "--local-echo --data-bits 8 --stop-bits 2 --timeout-ms 300 --trace")
        << "port=1 device=/dev/ttyUSB0 8 data 2 stop timeout=300 trace=true "
           "extra=serial_mode=rs485,rts=down,rts_delay_us=50,local_echo=true";
    // The "bad: " in front marks the row as one that must fail, and what follows is the error
    // without the file's path.
    QTest::newRow("a file the link refuses") << words("scan --port 3 --local-echo")
                                             << "bad: [port3] local_echo = on is not true or false";
}

void TestCtlCommand::scanOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    const SettingsEnvironment environment;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("link.ini"));
    // Decides two things below: whether the faulty section is written to the file, and which of
    // the two outcomes is checked.
    const bool bad = expected.startsWith(QStringLiteral("bad: "));
    // The section for port 2 is the same for all rows. The one for port 3 is added only for the
    // failing row, so the others never meet it.
    QVERIFY(writeFile(file, "[port2]\ndevice = /dev/ttyUSB3\ndata_bits = 7\nlocal_echo = true\n"
                            "rts = up\n" +
                                QByteArray(bad ? "[port3]\nlocal_echo = on\n" : "")));
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(file));

    const CtlParseResult parsed = parse(arguments);
    QCOMPARE(parsed.kind, CtlParseResult::Kind::Scan);
    ScanOptions options;
    LinkSettingsError error;
    const bool built = ctlScanOptions(parsed.command, parsed.scan, &options, &error);
    if (bad) {
        QVERIFY(!built);
        QCOMPARE(error.number, EINVAL);
        // mid(5) drops the five characters of "bad: ". The path is put in front here because the
        // temporary folder has a new name on each run.
        QCOMPARE(QString::fromStdString(error.text), file + ": " + expected.mid(5));
        // After a failure there are no options to compare, so the test ends here.
        return;
    }
    QVERIFY2(built, error.text.c_str());
    QCOMPARE(describe(options), expected);
}

// A --timeout-ms too short for the port's line is an option refused, as any other bad
// value, before a port is opened; the line is the file's under the options. A timeout the
// file gives, or a file the link refuses, is the open's to tell.
void TestCtlCommand::timeoutAgainstTheLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("file"); // empty: no settings file
    QTest::addColumn<QString>("refused"); // empty: left to the open

    // Shared by the rows at the default line of 19200 baud 8E1. The pair of 39 refused and 40
    // accepted holds the limit from both sides.
    const QString at19200 = QStringLiteral(
        "is too short for the line: the longest request and reply take 40 ms at 19200 baud "
        "8E1 (give at least 40)");
    QTest::newRow("below the least") << words("--timeout-ms 39 --device /dev/ttyUSB0 get-time")
                                     << QByteArray() << "--timeout-ms 39 " + at19200;
    QTest::newRow("the least") << words("--timeout-ms 40 --device /dev/ttyUSB0 get-time")
                               << QByteArray() << "";
    // The value is 39, but the message repeats +039 as it was typed.
    QTest::newRow("as typed") << words("get-time --timeout-ms=+039") << QByteArray()
                              << "--timeout-ms +039 " + at19200;
    // The rate comes from the file although the timeout comes from the command line. At a
    // sixteenth of 19200 baud the exchange takes sixteen times as long: 633 divided by 16 is about
    // 39.6, told as 40 in the rows above.
    QTest::newRow("the file's line")
        << words("--timeout-ms 600 get-variable 1") << QByteArray("[port1]\nbaud = 1200\n")
        << "--timeout-ms 600 is too short for the line: the longest request and reply take "
           "633 ms at 1200 baud 8E1 (give at least 633)";
    // The same timeout and file as in the row before, but --baud replaces the file's rate. 600 ms
    // is then far above the 40 needed.
    QTest::newRow("the options' line over the file's")
        << words("--timeout-ms 600 --baud 19200 get-variable 1")
        << QByteArray("[port1]\nbaud = 1200\n") << "";
    // Without parity a character takes 10 bits on the line instead of 11, so the least falls from
    // 633 to 575 ms. 570 is just below it, and the 8N1 in the message shows that port 2's section
    // was used.
    QTest::newRow("the port's own line")
        << words("--port 2 --timeout-ms 570 get-variable 1")
        << QByteArray("[port1]\nbaud = 1200\n[port2]\nbaud = 1200\nparity = N\n")
        << "--timeout-ms 570 is too short for the line: the longest request and reply take "
           "575 ms at 1200 baud 8N1 (give at least 575)";
    // The slow rate is port 1's. Port 2 has no section, keeps the default rate and has time enough
    // with 100 ms.
    QTest::newRow("another port's line") << words("--port 2 --timeout-ms 100 get-variable 1")
                                         << QByteArray("[port1]\nbaud = 1200\n") << "";
    // A tcp device has no serial line to measure the timeout against, so even 1 ms passes this
    // check.
    QTest::newRow("a gateway") << words("--device tcp://gateway --timeout-ms 1 get-time")
                               << QByteArray() << "";
    // 10 ms would be too short for the default line, but no --timeout-ms was typed, so there is no
    // option to refuse.
    QTest::newRow("the file's timeout")
        << words("get-time") << QByteArray("[port1]\ntimeout_ms = 10\n") << "";
    QTest::newRow("a file the link refuses")
        << words("--timeout-ms 1 get-time") << QByteArray("[port1]\nbaud = fast\n") << "";
}

void TestCtlCommand::timeoutAgainstTheLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, file);
    QFETCH(QString, refused);

    const SettingsEnvironment environment;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // With no file, nothing the user has may give the port its line.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    // The temporary folder has no zarvo subfolder, so neither search finds a file. The link.ini
    // written below lies directly in the folder and is reached only through ZARVO_LINK_CONFIG.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.path()));
    if (!file.isEmpty()) {
        const QString name = dir.filePath(QStringLiteral("link.ini"));
        QVERIFY(writeFile(name, file));
        qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(name));
    }
    const CtlParseResult parsed = parse(arguments);
    // The parse itself accepts the short timeout. It does not know the line, so the check against
    // it is a separate step after the parse.
    QCOMPARE(parsed.kind, CtlParseResult::Kind::Run);
    std::string why;
    // The check returns true when there is nothing to refuse. In that case the reason must stay
    // empty, which the next line verifies.
    QCOMPARE(checkCtlTimeout(parsed.command, &why), refused.isEmpty());
    QCOMPARE(QString::fromStdString(why), refused);
}

// Ties the usage text to the parser in both directions a user relies on: each synopsis and option
// listed here has to appear in the usage, and the same form filled with values has to parse as a
// run.
void TestCtlCommand::usageListsEveryOperation()
{
    const QString usage = QString::fromStdString(ctlUsage());
    const char *const synopses[] = {
        "open",
        "get-point MODULE POINT",
        "send-point MODULE POINT 0|1",
        "send-ir N M Z",
        "get-ir",
        "get-variable N",
        "get-timer N",
        "get-time",
        "set-time H MIN MON DATE YEAR DAY",
    };
    for (const char *synopsis : synopses) {
        QVERIFY2(usage.contains(QLatin1StringView(synopsis)), synopsis);
        // What the usage shows must be what the parser takes: one number per named argument.
        QStringList arguments = words(synopsis);
        // Starts at 1 to leave the operation's name alone. The value 1 is valid for each argument
        // of these operations, and "0|1" is a single word and so becomes a single argument.
        for (qsizetype i = 1; i < arguments.size(); ++i)
            arguments[i] = QStringLiteral("1");
        QVERIFY2(parse(arguments).kind == CtlParseResult::Kind::Run, synopsis);
    }
    // Every option the usage names is one the parser takes.
    const char *const options[][2] = {
        {"--port N", "--port 1"},
        {"--device PATH|tcp://HOST[:PORT]", "--device /dev/ttyS0"},
        {"--baud RATE", "--baud 9600"},
        {"--parity N|E|O", "--parity N"},
        {"--data-bits 5..8", "--data-bits 8"},
        {"--stop-bits 1|2", "--stop-bits 1"},
        {"--unit ID", "--unit 1"},
        {"--timeout-ms MS", "--timeout-ms 500"},
        {"--trace", "--trace"},
        {"--serial-mode rs232|rs485", "--serial-mode rs485"},
        {"--rts none|up|down", "--rts up"},
        {"--rts-delay-us US|auto", "--rts-delay-us auto"},
        {"--local-echo", "--local-echo"},
    };
    // The first string is the spelling looked for in the usage, the second the same option with a
    // value the parser accepts. Both need changing together when an option's form changes.
    for (const auto &[shown, given] : options) {
        QVERIFY2(usage.contains(QLatin1StringView(shown)), shown);
        // The option alone would be refused for want of an operation, so open, which takes no
        // arguments, is added to complete the command.
        QVERIFY2(parse(words(given) << QStringLiteral("open")).kind == CtlParseResult::Kind::Run,
                 given);
    }
    // Where the settings come from, and the example to start a file from.
    for (const char *where : {"ZARVO_LINK_CONFIG", "$XDG_CONFIG_HOME/zarvo/link.ini",
                              "$XDG_CONFIG_DIRS", "/etc/xdg", "examples/link.ini"})
        QVERIFY2(usage.contains(QLatin1StringView(where)), where);
    QVERIFY(usage.contains(u"--help"));
    QVERIFY(usage.contains(u"--version"));
    QVERIFY(usage.endsWith(u'\n'));
    QVERIFY(QString::fromStdString(ctlUsageHint()).contains(u"--help"));
}

// Every option --help lists is in the manual page's list and in README, where a user
// looks for what the command line takes.
void TestCtlCommand::docsNameEveryOption()
{
    // Reads from the source tree, whose path the build passes in as ZARVO_SOURCE_DIR. A file that
    // cannot be opened gives an empty string, which the check below turns into a failure.
    const auto contents = [](const char *name) {
        QFile file(QStringLiteral(ZARVO_SOURCE_DIR "/") + QLatin1StringView(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString manual = contents("ctl/zarvo-ctl.1");
    const QString readme = contents("README.md");
    QVERIFY(!manual.isEmpty() && !readme.isEmpty());
    // Finds the options by the layout of the usage: two blanks at the start of a line, perhaps
    // "-h, ", then the long name, which is captured without its dashes. Multiline mode lets ^
    // match at each line. A change of that indentation would leave the list empty.
    const QRegularExpression listed(QStringLiteral("^  (?:-h, )?--([a-z-]+)"),
                                    QRegularExpression::MultilineOption);
    QStringList options;
    for (const QRegularExpressionMatch &match :
         listed.globalMatch(QString::fromStdString(ctlUsage())))
        options << match.captured(1);
    // Guards the loop below, which would pass without checking anything if the expression no
    // longer matched the usage.
    QVERIFY(options.contains(QStringLiteral("local-echo")));
    for (const QString &option : std::as_const(options)) {
        // In the page's own list: a line ".BI \-\-name ...", or "-h" before "\-\-help".
        const QString spelled =
            QStringLiteral("\\-\\-") + QString(option).replace(u'-', QStringLiteral("\\-"));
        // The name must stand on a line that begins with .B, .BI or .BR, so a mention in running
        // text does not count. The lookahead refuses a longer name: \-\-baud is not found in
        // \-\-bauds, and the backslash in the set keeps \-\-rts from matching \-\-rts\-delay\-us.
        QVERIFY2(QRegularExpression(QStringLiteral("\n\\.B[IR]? [^\n]*") +
                                    QRegularExpression::escape(spelled) +
                                    QStringLiteral("(?![a-z\\\\])"))
                     .match(manual)
                     .hasMatch(),
                 qPrintable(option));
        // README writes plain hyphens, so here the lookahead excludes a hyphen instead of a
        // backslash: --rts is not found in --rts-delay-us. The name needs no escaping, as the
        // capture above allows only letters and hyphens.
        QVERIFY2(QRegularExpression(QStringLiteral("--") + option + QStringLiteral("(?![a-z-])"))
                     .match(readme)
                     .hasMatch(),
                 qPrintable(option));
    }
}

// Runs the class under a QCoreApplication, so no display is needed. The moc output is included
// after it because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestCtlCommand)
#include "tst_ctlcommand.moc"
