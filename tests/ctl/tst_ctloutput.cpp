/*
 * Checks the command's output from the inside out: single records through the formatter first,
 * then whole runs, batches and streams against an engine with fixed answers and a clock set to one
 * instant. Most tests are tables of expected output written out byte for byte, so a changed comma
 * or field order shows as a failed row. Runs hand back their output in a result, while batches and
 * streams write through a sink whose entries also keep the order between standard output and
 * standard error. All of this rests on the process time zone being UTC, which is set once at the
 * start and put back by the one test that changes it. The last test ties the field names to the
 * manual page.
 */
#include "ctlcommand.h"
#include "ctlformat.h"
#include "ctlrun.h"
#include "fakeclock.h"
#include "recordingengine.h"
#include "writtenoutput.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace {

// 2026-12-24 14:05:33.250 UTC, a Thursday.
FakeClock::Wall::time_point christmasEve()
{
    // The time is built in UTC, so the instant does not depend on the machine's zone. The odd 250
    // ms make a formatter that drops or misplaces the milliseconds fail.
    const QDateTime when(QDate(2026, 12, 24), QTime(14, 5, 33, 250), QTimeZone::utc());
    return FakeClock::Wall::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
}

// The instant of christmasEve() as a record must print it. The two must be changed together, since
// nearly every expected string below is built from this one.
const QString kTime = QStringLiteral("2026-12-24T14:05:33.250+00:00");

// A recording engine that answers every read with fixed values.
class AnsweringEngine : public RecordingEngine
{
public:
    // The answers are set while the engine is built, so each table row starts with a full set. The
    // values come in the order the records print them: for GetTime that is hour, minute, month,
    // date, year and day of the week. A failure queued with failNext goes before these answers for
    // one call, after which they apply again.
    AnsweringEngine()
    {
        link.answerAlways(QStringLiteral("GetIR"), {11, 12, 13});
        link.answerAlways(QStringLiteral("GetPoint"), {1});
        link.answerAlways(QStringLiteral("GetTimer"), {3600});
        link.answerAlways(QStringLiteral("GetVariable"), {-123456});
        link.answerAlways(QStringLiteral("GetTime"), {23, 59, 12, 31, 2026, 4});
    }
};

// Builds the record of an operation that succeeded. A line of 0 stands for no line: csv then
// leaves the field empty and json writes null. Empty values are what a write has.
CtlRecord record(const char *operation, std::vector<int32_t> arguments, std::vector<int32_t> values,
                 int line = 0)
{
    CtlRecord made;
    made.time = christmasEve();
    made.line = line;
    made.operation = operation;
    made.arguments = std::move(arguments);
    made.values = std::move(values);
    return made;
}

// Builds on record() with no values, so a failed record has the same time and line handling as a
// good one and differs in its error alone.
CtlRecord failure(const char *operation, std::vector<int32_t> arguments, int number,
                  const std::string &text, int line = 0)
{
    CtlRecord made = record(operation, std::move(arguments), {}, line);
    made.failed = true;
    made.errorNumber = number;
    made.errorText = text;
    return made;
}

} // namespace

// QTest::addColumn and QFETCH carry the record in a QVariant, which needs the type known to Qt.
// The macro has to stand outside any namespace, hence its place after the anonymous one.
Q_DECLARE_METATYPE(CtlRecord)

class TestCtlOutput : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the tests. A slot whose name ends in _data fills the
    // table for the test of the same name, which then runs once per row, so the names of a pair
    // must stay in step.
    void initTestCase();
    void formatsRecords_data();
    void formatsRecords();
    void escapes_data();
    void escapes();
    void clockIso_data();
    void clockIso();
    void runsInFormats_data();
    void runsInFormats();
    void batchRecordsInPlace_data();
    void batchRecordsInPlace();
    void streams_data();
    void streams();
    void setTimeNow_data();
    void setTimeNow();
    void manualNamesEveryField();
};

void TestCtlOutput::initTestCase()
{
    // The C library keeps the zone it has read, so a changed TZ counts only after tzset(). The
    // order matters: the variable first, then the call.
    qputenv("TZ", "UTC");
    ::tzset();
}

// Each kind of record in each format: text as a run has always printed it, a watch's
// timed text, csv and json.
void TestCtlOutput::formatsRecords_data()
{
    // Each column is fetched by name and type in formatsRecords(), so a renamed or retyped column
    // must be changed there too. The values streamed into a row follow the order of these calls.
    QTest::addColumn<CtlRecord>("record");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("timed");
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("json");

    // The csv line shows the fixed eight fields: time, an empty line number, operation, arguments,
    // values, then empty date, error number and error text. That is why three commas follow -700.
    QTest::newRow("a variable") << record("get-variable", {7}, {-700}) << "-700\n"
                                << kTime + " get-variable 7: -700\n"
                                << kTime + ",,get-variable,7,-700,,,\n"
                                << "{\"time\":\"" + kTime +
                                       "\",\"line\":null,\"operation\":\"get-variable\","
                                       "\"arguments\":[7],\"values\":{\"value\":-700}}\n";
    // Several arguments share one csv field, parted by spaces, so the number of columns does not
    // grow with the operation. Json keeps them as an array of numbers.
    QTest::newRow("a point, from line 3")
        << record("get-point", {3, 2}, {1}, 3) << "1\n"
        << kTime + " get-point 3 2: 1\n"
        << kTime + ",3,get-point,3 2,1,,,\n"
        << "{\"time\":\"" + kTime +
               "\",\"line\":3,\"operation\":\"get-point\",\"arguments\":[3,2],"
               "\"values\":{\"status\":1}}\n";
    // As plain text an IR code takes three lines where the clock takes one. The timed text puts
    // them on one line, so a watch still writes one line per reading.
    QTest::newRow("an IR code, one value a line")
        << record("get-ir", {}, {11, 12, 13}) << "11\n12\n13\n"
        << kTime + " get-ir: 11 12 13\n"
        << kTime + ",,get-ir,,11 12 13,,,\n"
        << "{\"time\":\"" + kTime +
               "\",\"line\":null,\"operation\":\"get-ir\",\"arguments\":[],"
               "\"values\":{\"number\":11,\"module\":12,\"zone\":13}}\n";
    // The date is put together from the values: year 2026, month 12, date 31, 23:59 give
    // 2026-12-31T23:59, and the day of the week, 4, is left out. In json the datetime member
    // belongs to a successful get-time; the other rows have no such member, not even as null.
    QTest::newRow("the clock, with its ISO date and time")
        << record("get-time", {}, {23, 59, 12, 31, 2026, 4}) << "23 59 12 31 2026 4\n"
        << kTime + " get-time: 23 59 12 31 2026 4\n"
        << kTime + ",,get-time,,23 59 12 31 2026 4,2026-12-31T23:59,,\n"
        << "{\"time\":\"" + kTime +
               "\",\"line\":null,\"operation\":\"get-time\",\"arguments\":[],"
               "\"values\":{\"hour\":23,\"minute\":59,\"month\":12,\"date\":31,\"year\":2026,"
               "\"day\":4},\"datetime\":\"2026-12-31T23:59\"}\n";
    // The controller's values are its own: no date is made up from them.
    QTest::newRow("a clock that is no date")
        << record("get-time", {}, {25, 0, 13, 1, 2026, 9}) << "25 0 13 1 2026 9\n"
        << kTime + " get-time: 25 0 13 1 2026 9\n"
        << kTime + ",,get-time,,25 0 13 1 2026 9,,,\n"
        << "{\"time\":\"" + kTime +
               "\",\"line\":null,\"operation\":\"get-time\",\"arguments\":[],"
               "\"values\":{\"hour\":25,\"minute\":0,\"month\":13,\"date\":1,\"year\":2026,"
               "\"day\":9},\"datetime\":null}\n";
    // A write prints nothing as text, but is a record of its own for a script.
    QTest::newRow("a write") << record("send-point", {2, 3, 1}, {}, 2) << ""
                             << kTime + " send-point 2 3 1: \n"
                             << kTime + ",2,send-point,2 3 1,,,,\n"
                             << "{\"time\":\"" + kTime +
                                    "\",\"line\":2,\"operation\":\"send-point\","
                                    "\"arguments\":[2,3,1],\"values\":{}}\n";
    // The arguments here would make a valid date, yet the csv date stays empty and json has no
    // datetime. That field tells what was read from the controller, not what was sent to it.
    QTest::newRow("the clock set")
        << record("set-time", {14, 5, 12, 24, 2026, 4}, {}) << ""
        << kTime + " set-time 14 5 12 24 2026 4: \n"
        << kTime + ",,set-time,14 5 12 24 2026 4,,,,\n"
        << "{\"time\":\"" + kTime +
               "\",\"line\":null,\"operation\":\"set-time\",\"arguments\":[14,5,12,24,2026,4],"
               "\"values\":{}}\n";
    // A failure is told on standard error as text; in its place in the others.
    QTest::newRow("a failure")
        << failure("get-variable", {7}, 110, "GetVariable: timed out after 500 ms", 4) << ""
        << kTime + " get-variable 7: error 110: GetVariable: timed out after 500 ms\n"
        << kTime + ",4,get-variable,7,,,110,GetVariable: timed out after 500 ms\n"
        << "{\"time\":\"" + kTime +
               "\",\"line\":4,\"operation\":\"get-variable\",\"arguments\":[7],"
               "\"error\":{\"number\":110,\"text\":\"GetVariable: timed out after 500 ms\"}}\n";
    // The operation is kept as it was typed although it is unknown, so a script can find the line
    // it came from. The arguments are empty, as none were parsed.
    QTest::newRow("a line that does not parse")
        << failure("reboot", {}, 22, "unknown operation 'reboot'", 2) << ""
        << kTime + " reboot: error 22: unknown operation 'reboot'\n"
        << kTime + ",2,reboot,,,,22,unknown operation 'reboot'\n"
        << "{\"time\":\"" + kTime +
               "\",\"line\":2,\"operation\":\"reboot\",\"arguments\":[],"
               "\"error\":{\"number\":22,\"text\":\"unknown operation 'reboot'\"}}\n";
    // A device named by the user may hold anything; the field keeps its record one line.
    QTest::newRow("an error text with a comma, quotes and a line feed")
        << failure("get-time", {}, 2, "OpenPort: /dev/a,\"b\"\nc: no such device") << ""
        << kTime + " get-time: error 2: OpenPort: /dev/a,\"b\"\nc: no such device\n"
        << kTime + ",,get-time,,,,2,\"OpenPort: /dev/a,\"\"b\"\"\nc: no such device\"\n"
        << "{\"time\":\"" + kTime +
               "\",\"line\":null,\"operation\":\"get-time\",\"arguments\":[],"
               "\"error\":{\"number\":2,\"text\":\"OpenPort: /dev/a,\\\"b\\\"\\nc: no such "
               "device\"}}\n";
}

// Puts one record through each format, with and without watch, then checks that the json is valid.
// Watch may change the text format only.
void TestCtlOutput::formatsRecords()
{
    QFETCH(CtlRecord, record);
    QFETCH(QString, text);
    QFETCH(QString, timed);
    QFETCH(QString, csv);
    QFETCH(QString, json);

    // A new formatter is made for each call, so nothing carries over from one format to the next.
    const auto written = [&record](CtlFormat format, bool watch) {
        return QString::fromStdString(CtlFormatter(format, watch).record(record));
    };
    QCOMPARE(written(CtlFormat::Text, false), text);
    QCOMPARE(written(CtlFormat::Text, true), timed);
    QCOMPARE(written(CtlFormat::Csv, false), csv);
    QCOMPARE(written(CtlFormat::Json, false), json);
    // A watch's csv and json are those of any run; each json line is a whole object.
    QCOMPARE(written(CtlFormat::Csv, true), csv);
    // A failed QCOMPARE leaves the function, so from here on the expected string equals what the
    // formatter wrote. Parsing the expected one below therefore checks the real output as well.
    QCOMPARE(written(CtlFormat::Json, true), json);
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(json.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(parsed.object().value(QStringLiteral("time")).toString(), kTime);

    // The header names the same eight fields, in the same order, as the csv lines in the table. A
    // new column has to be added here, in each csv row and in the manual.
    QCOMPARE(QString::fromStdString(CtlFormatter(CtlFormat::Csv, false).header()),
             QStringLiteral("time,line,operation,arguments,values,datetime,error_number,"
                            "error_text\n"));
    // Formats without a header give an empty string, not a lone newline.
    QCOMPARE(CtlFormatter(CtlFormat::Json, false).header(), std::string());
    QCOMPARE(CtlFormatter(CtlFormat::Text, true).header(), std::string());
}

// What the outside may put in a text: JSON and CSV stay well formed, and valid UTF-8.
void TestCtlOutput::escapes_data()
{
    // The columns are byte arrays because some rows hold NUL or bytes that are not UTF-8, which a
    // QString could not carry unchanged.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("csv");

    QTest::newRow("plain") << QByteArray("GetTime: timed out")
                           << QByteArray("\"GetTime: timed out\"")
                           << QByteArray("GetTime: timed out");
    QTest::newRow("empty") << QByteArray() << QByteArray("\"\"") << QByteArray();
    // The two formats escape different things. Json puts a backslash before quotes and
    // backslashes; csv doubles the quotes, wraps the field and leaves the backslash alone.
    QTest::newRow("quotes and backslashes")
        << QByteArray("a \"b\" c\\d") << QByteArray("\"a \\\"b\\\" c\\\\d\"")
        << QByteArray("\"a \"\"b\"\" c\\d\"");
    QTest::newRow("a comma") << QByteArray("9600,8E1") << QByteArray("\"9600,8E1\"")
                             << QByteArray("\"9600,8E1\"");
    // Json turns CR and LF into escapes, so its record stays on one line. Csv keeps the raw bytes
    // and relies on the quotes around the field, so a reader of it must not split on newlines
    // alone.
    QTest::newRow("line breaks") << QByteArray("a\r\nb") << QByteArray("\"a\\r\\nb\"")
                                 << QByteArray("\"a\r\nb\"");
    QTest::newRow("controls") << QByteArray("\x1b[2J\t\x01\x7f", 7)
                              << QByteArray("\"\\u001b[2J\\t\\u0001\\u007f\"")
                              << QByteArray("\x1b[2J\t\x01\x7f", 7);
    // The length of 3 is needed: built from the pointer alone, the array would end at the NUL and
    // hold just "a".
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("\"a\\u0000b\"")
                         << QByteArray("a\0b", 3);
    QTest::newRow("UTF-8 kept") << QByteArray("caf\xc3\xa9 \xe2\x82\xac")
                                << QByteArray("\"caf\xc3\xa9 \xe2\x82\xac\"")
                                << QByteArray("caf\xc3\xa9 \xe2\x82\xac");
    // Bytes that are not UTF-8 (a Latin-1 device name) become U+FFFD, one each.
    QTest::newRow("not UTF-8") << QByteArray("/dev/caf\xe9\xff")
                               << QByteArray("\"/dev/caf\xef\xbf\xbd\xef\xbf\xbd\"")
                               << QByteArray("/dev/caf\xef\xbf\xbd\xef\xbf\xbd");
    // These two bytes begin a three-byte character that never ends. Each gives its own U+FFFD, so
    // two bytes become two marks and not one for the whole sequence.
    QTest::newRow("a cut sequence")
        << QByteArray("\xe2\x82") << QByteArray("\"\xef\xbf\xbd\xef\xbf\xbd\"")
        << QByteArray("\xef\xbf\xbd\xef\xbf\xbd");
    // The bytes C0 AF decode to 0x2F, the slash, if the bits are simply put together. UTF-8 allows
    // just the shortest form, so they count as two bad bytes.
    QTest::newRow("an overlong slash")
        << QByteArray("\xc0\xaf") << QByteArray("\"\xef\xbf\xbd\xef\xbf\xbd\"")
        << QByteArray("\xef\xbf\xbd\xef\xbf\xbd");
}

void TestCtlOutput::escapes()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, csv);

    // The view is given its size, so a NUL inside the text does not cut it short.
    const std::string_view view(text.constData(), size_t(text.size()));
    const std::string jsonText = ctlJsonString(view);
    QCOMPARE(QByteArray::fromStdString(jsonText), json);
    QCOMPARE(QByteArray::fromStdString(ctlCsvField(view)), csv);
    // A JSON reader takes it back as the text, or with U+FFFD where it was not UTF-8.
    QJsonParseError error;
    // The string is wrapped in an array because QJsonDocument wants an array or object at the top;
    // the text is then element 0.
    const QJsonDocument parsed =
        QJsonDocument::fromJson("[" + QByteArray::fromStdString(jsonText) + "]", &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // The rows quoted in csv hold nothing but UTF-8; unquoted, the field is the text made so.
    QCOMPARE(parsed.array().at(0).toString().toUtf8(), csv.startsWith('"') ? text : csv);
}

void TestCtlOutput::clockIso_data()
{
    // The values are in the order GetTime gives them: hour, minute, month, date, year, day of the
    // week. An empty iso means that no date can be made from them.
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("iso");

    QTest::newRow("midnight") << QList<int>{0, 0, 1, 1, 2000, 6} << "2000-01-01T00:00";
    QTest::newRow("a leap day") << QList<int>{12, 30, 2, 29, 2028, 2} << "2028-02-29T12:30";
    // With the rows around it this covers the whole leap year rule: 2028 divides by 4 and has a
    // February 29, 2027 does not, 2100 divides by 100 but not by 400 and has none, and 2000
    // divides by 400 and has one.
    QTest::newRow("no leap day") << QList<int>{12, 30, 2, 29, 2027, 2} << "";
    QTest::newRow("no leap day in 2100") << QList<int>{0, 0, 2, 29, 2100, 1} << "";
    QTest::newRow("a leap day in 2000") << QList<int>{0, 0, 2, 29, 2000, 2} << "2000-02-29T00:00";
    QTest::newRow("April 31") << QList<int>{0, 0, 4, 31, 2026, 1} << "";
    // From here to the five-digit year each row has one field just outside its range and the
    // others valid, so each limit is tested alone. Hour 24 is refused, not read as the next
    // midnight.
    QTest::newRow("hour 24") << QList<int>{24, 0, 1, 1, 2026, 1} << "";
    QTest::newRow("minute 60") << QList<int>{0, 60, 1, 1, 2026, 1} << "";
    QTest::newRow("month 0") << QList<int>{0, 0, 0, 1, 2026, 1} << "";
    QTest::newRow("date 0") << QList<int>{0, 0, 1, 0, 2026, 1} << "";
    QTest::newRow("negative") << QList<int>{-1, 0, 1, 1, 2026, 1} << "";
    // The date form has exactly four digits for the year. A year of 10000 would make the string
    // longer and break sorting by text, so it gives no date.
    QTest::newRow("a five-digit year") << QList<int>{0, 0, 1, 1, 10000, 1} << "";
    // The day of the week is the controller's to keep, not checked against the date.
    QTest::newRow("any day of the week") << QList<int>{8, 5, 3, 9, 2027, 0} << "2027-03-09T08:05";
}

void TestCtlOutput::clockIso()
{
    QFETCH(QList<int>, values);
    QFETCH(QString, iso);

    QCOMPARE(QString::fromStdString(ctlClockIso({values.begin(), values.end()})), iso);
}

// One run in each format: every outcome one record, an error also on standard error.
void TestCtlOutput::runsInFormats_data()
{
    QTest::addColumn<QString>("line");
    // This is the name of the engine's call, such as GetTimer, not of the operation on the command
    // line, get-timer. An empty name lets every call succeed.
    QTest::addColumn<QString>("failing"); // the operation that fails, if any
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errorOutput");
    QTest::addColumn<int>("exitCode");

    const QString header =
        QStringLiteral("time,line,operation,arguments,values,datetime,error_number,error_text\n");
    QTest::newRow("csv") << "--format csv get-variable 4"
                         << "" << header + kTime + ",,get-variable,4,-123456,,,\n"
                         << "" << 0;
    // The failure appears twice: as a record on standard output, so a script reading csv sees it,
    // and as a message on standard error, so a person does. A single run has no line number in
    // either.
    QTest::newRow("csv, a failure")
        << "--format csv get-timer 2"
        << "GetTimer" << header + kTime + ",,get-timer,2,,,110,GetTimer: timed out\n"
        << "zarvo-ctl: error 110: GetTimer: timed out\n"
        << 1;
    // Nothing opened, but the run is still a record.
    QTest::newRow("json, the open fails")
        << "--format json get-time"
        << "OpenPort"
        << "{\"time\":\"" + kTime +
               "\",\"line\":null,\"operation\":\"get-time\",\"arguments\":[],"
               "\"error\":{\"number\":110,\"text\":\"OpenPort: timed out\"}}\n"
        << "zarvo-ctl: error 110: OpenPort: timed out\n"
        << 1;
    // An empty values object without an error member is how json tells a successful write from a
    // failed one.
    QTest::newRow("json, a write")
        << "--format json send-ir 5 2 3"
        << ""
        << "{\"time\":\"" + kTime +
               "\",\"line\":null,\"operation\":\"send-ir\",\"arguments\":[5,2,3],\"values\":{}}\n"
        << "" << 0;
    // The value was read and is written; the close's failure ends in error all the same.
    QTest::newRow("json, the close fails")
        << "--format json get-point 1 0"
        << "ClosePort"
        << "{\"time\":\"" + kTime +
               "\",\"line\":null,\"operation\":\"get-point\",\"arguments\":[1,0],"
               "\"values\":{\"status\":1}}\n"
        << "zarvo-ctl: error 110: ClosePort: timed out\n"
        << 1;
    QTest::newRow("text as ever") << "get-time"
                                  << ""
                                  << "23 59 12 31 2026 4\n"
                                  << "" << 0;
}

// Takes a command line through the parser and the runner as a whole. The error output is compared
// even where it should be empty, so a stray message fails the row.
void TestCtlOutput::runsInFormats()
{
    QFETCH(QString, line);
    QFETCH(QString, failing);
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);
    QFETCH(int, exitCode);

    const CtlParseResult parsed = parseLine(line);
    QCOMPARE(parsed.kind, CtlParseResult::Kind::Run);
    AnsweringEngine engine;
    // Just the next call of that name fails, with 110 and a text that begins with the call's name,
    // as in "GetTimer: timed out". With an empty name nothing is queued.
    if (!failing.isEmpty())
        engine.link.failNext(failing, 110, failing + QStringLiteral(": timed out"));
    const FakeClock clock(christmasEve());
    const CtlRunResult result = runCtlCommand(parsed.command, engine, clock);
    QCOMPARE(QString::fromStdString(result.output), output);
    QCOMPARE(QString::fromStdString(result.errorOutput), errorOutput);
    QCOMPARE(result.exitCode, exitCode);
}

// The second of three reads failing: in csv and json each line keeps its record, so the
// third value is never taken for the second.
void TestCtlOutput::batchRecordsInPlace_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("written");

    // The sink marks each entry with "out:" or "err:". The header has that mark here because it is
    // written in one piece with the first record; it is not an entry of its own.
    const QByteArray header("out:time,line,operation,arguments,values,datetime,error_number,"
                            "error_text\n");
    QTest::newRow("csv, the second fails")
        << "csv"
        << "GetTimer"
        << QStringList{header + kTime + ",1,get-variable,1,-123456,,,\n",
                       "out:" + kTime + ",3,get-timer,2,,,110,GetTimer: timed out\n",
                       "err:zarvo-ctl: line 3: error 110: GetTimer: timed out\n",
                       "out:" + kTime + ",4,open,,,,,\n",
                       "out:" + kTime + ",5,get-point,2 3,1,,,\n"};
    // Every line fails with the open: a script's records line up even then.
    QTest::newRow("csv, the open fails")
        << "csv"
        << "OpenPort"
        << QStringList{"err:zarvo-ctl: error 110: OpenPort: timed out\n",
                       header + kTime + ",1,get-variable,1,,,110,OpenPort: timed out\n",
                       "out:" + kTime + ",3,get-timer,2,,,110,OpenPort: timed out\n",
                       "out:" + kTime + ",4,open,,,,110,OpenPort: timed out\n",
                       "out:" + kTime + ",5,get-point,2 3,,,110,OpenPort: timed out\n"};
    QTest::newRow("text: values only, as ever")
        << "text"
        << "GetTimer"
        << QStringList{"out:-123456\n", "err:zarvo-ctl: line 3: error 110: GetTimer: timed out\n",
                       "out:1\n"};
    // When the port does not open, text gets a single message and no value at all. The message
    // names no line, since the open belongs to the whole batch and not to one operation in it.
    QTest::newRow("text, the open fails")
        << "text"
        << "OpenPort" << QStringList{"err:zarvo-ctl: error 110: OpenPort: timed out\n"};
}

// Runs the same five-line script for each row and compares the order of entries as well as their
// content.
void TestCtlOutput::batchRecordsInPlace()
{
    QFETCH(QString, format);
    QFETCH(QString, failing);
    QFETCH(QStringList, written);

    const CtlParseResult parsed = parseLine("--format " + format + " -");
    QCOMPARE(parsed.kind, CtlParseResult::Kind::Batch);
    std::vector<CtlCall> calls;
    std::string error;
    // The script is parsed as a whole before anything runs, and each call keeps the number of the
    // line it came from. The error text is filled in by the parser and not compared here.
    QVERIFY(parseCtlBatch("get-variable 1\n# then\nget-timer 2\nopen\nget-point 2 3\n", &calls,
                          &error));
    AnsweringEngine engine;
    engine.link.failNext(failing, 110, failing + QStringLiteral(": timed out"));
    const FakeClock clock(christmasEve());
    Written sink;
    // The expected exit code is a constant because every row has one failure, in a read or in the
    // open. A row without any failure would need a column for it.
    QCOMPARE(runCtlBatch(parsed.command, calls, engine, sink.writer(), clock), 1);
    QCOMPARE(sink.entries, written);
}

// --stream: each line made as it is read, before the next one is; a bad line told and
// skipped.
void TestCtlOutput::streams_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("calls");
    // The read entries share one list with the output, so their order proves that a line's result
    // is written before the next line is asked for.
    QTest::addColumn<QStringList>("written"); // "read N" when line N was read
    QTest::addColumn<int>("exitCode");

    QTest::newRow("each as it comes")
        << "text" << QStringList{"get-variable 1", "", "# a comment", "get-time"} << ""
        << QStringList{"OpenPort(2)", "GetVariable(1)", "GetTime()", "ClosePort()"}
        << QStringList{"read 1",  "out:-123456\n", "read 2",
                       "read 3",  "read 4",        "out:23 59 12 31 2026 4\n",
                       "read end"}
        << 0;
    // Told with its line and skipped; the lines after it are made, and the exit is 1.
    QTest::newRow("a bad line skipped")
        << "text" << QStringList{"get-point 5 17", "get-timer 2", "reboot now"} << ""
        << QStringList{"OpenPort(2)", "GetTimer(2)", "ClosePort()"}
        << QStringList{"read 1",
                       "err:zarvo-ctl: line 1: get-point: point 17 is out of range (0 to "
                       "15)\n",
                       "read 2",
                       "out:3600\n",
                       "read 3",
                       "err:zarvo-ctl: line 3: unknown operation 'reboot'\n",
                       "read end"}
        << 1;
    // The bad line never reaches the engine: just GetVariable(1) is called. Its record has an
    // empty argument list, as "x" could not be turned into a number, and names it in the error
    // text instead.
    QTest::newRow("json, a bad line is a record")
        << "json" << QStringList{"get-variable 1", "get-variable x"} << ""
        << QStringList{"OpenPort(2)", "GetVariable(1)", "ClosePort()"}
        << QStringList{"read 1",
                       "out:{\"time\":\"" + kTime +
                           "\",\"line\":1,\"operation\":\"get-variable\",\"arguments\":[1],"
                           "\"values\":{\"value\":-123456}}\n",
                       "read 2",
                       "out:{\"time\":\"" + kTime +
                           "\",\"line\":2,\"operation\":\"get-variable\",\"arguments\":[],"
                           "\"error\":{\"number\":22,\"text\":\"get-variable: N 'x' is not an "
                           "integer\"}}\n",
                       "err:zarvo-ctl: line 2: get-variable: N 'x' is not an integer\n",
                       "read end"}
        << 1;
    // GetTimer fails once, so the second line reads 3600. The exit code is still 1: a later
    // success does not clear an earlier failure. The header comes with the first record even
    // though that one is an error.
    QTest::newRow("a failing call and the stream goes on")
        << "csv" << QStringList{"get-timer 1", "get-timer 2"} << "GetTimer"
        << QStringList{"OpenPort(2)", "GetTimer(1)", "GetTimer(2)", "ClosePort()"}
        << QStringList{"read 1",
                       "out:time,line,operation,arguments,values,datetime,error_number,"
                       "error_text\n" +
                           kTime + ",1,get-timer,1,,,110,GetTimer: timed out\n",
                       "err:zarvo-ctl: line 1: error 110: GetTimer: timed out\n",
                       "read 2",
                       "out:" + kTime + ",2,get-timer,2,3600,,,\n",
                       "read end"}
        << 1;
    // The port is opened at the first operation, not before; the stream ends with a
    // failed open, as nothing after it could be made.
    QTest::newRow("nothing to make opens nothing")
        << "text" << QStringList{"# only", ""} << "" << QStringList()
        << QStringList{"read 1", "read 2", "read end"} << 0;
    QTest::newRow("the open fails")
        << "text" << QStringList{"# first", "get-time", "get-timer 1"} << "OpenPort"
        << QStringList{"OpenPort(2)"}
        << QStringList{"read 1", "read 2",
                       "err:zarvo-ctl: line 2: error 110: OpenPort: timed out\n"}
        << 1;
    // A write leaves no trace in the text, so the list of calls is what proves that both were
    // made. The second takes its values from the clock: 14:05 on December 24, 2026, a Thursday,
    // day 4.
    QTest::newRow("a write") << "text" << QStringList{"send-point 2 3 1", "set-time now"} << ""
                             << QStringList{"OpenPort(2)", "SendPoint(2,3,1)",
                                            "SetTime(14,5,12,24,2026,4)", "ClosePort()"}
                             << QStringList{"read 1", "read 2", "read end"} << 0;
}

void TestCtlOutput::streams()
{
    QFETCH(QString, format);
    QFETCH(QStringList, lines);
    QFETCH(QString, failing);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, written);
    QFETCH(int, exitCode);

    // The port is given so that OpenPort(2) in the calls shows the option reaching the engine;
    // without it the port would be 1.
    const CtlParseResult parsed = parseLine("--port 2 --stream - --format " + format);
    QCOMPARE(parsed.kind, CtlParseResult::Kind::Stream);
    AnsweringEngine engine;
    if (!failing.isEmpty())
        engine.link.failNext(failing, 110, failing + QStringLiteral(": timed out"));
    const FakeClock clock(christmasEve());
    Written sink;
    qsizetype next = 0;
    // Stands in for standard input and hands out one line per call. It notes the read before it
    // returns the line, so whatever that line causes comes after its mark. Returning false ends
    // the stream. The sink and the position are captured by reference and must outlive the run.
    const CtlLineSource read = [&](std::string *line, std::string *) {
        if (next == lines.size()) {
            sink.entries << QStringLiteral("read end");
            return false;
        }
        sink.entries << QStringLiteral("read %1").arg(next + 1);
        *line = lines[next++].toStdString();
        return true;
    };
    // Written entries, engine calls and exit code are compared separately: the first shows what
    // the user sees, the second that no call was made too many or too few.
    QCOMPARE(runCtlStream(parsed.command, read, engine, sink.writer(), clock), exitCode);
    QCOMPARE(engine.link.callTexts(), calls);
    QCOMPARE(sink.entries, written);
}

// The controller's clock from this computer's local time, its week from Monday as 1.
void TestCtlOutput::setTimeNow_data()
{
    // POSIX counts the offset as what must be added to local time to get UTC, so the signs look
    // reversed: XST-13 is UTC+13 and XST5 is UTC-5.
    QTest::addColumn<QByteArray>("zone"); // TZ, POSIX style: no time zone data needed
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("call");

    // The 59 seconds are dropped and not rounded: 14:05:59 is sent as 14 and 5.
    QTest::newRow("a Thursday") << QByteArray("UTC")
                                << QDateTime(QDate(2026, 12, 24), QTime(14, 5, 59),
                                             QTimeZone::utc())
                                << "SetTime(14,5,12,24,2026,4)";
    QTest::newRow("Monday is 1") << QByteArray("UTC")
                                 << QDateTime(QDate(2027, 3, 1), QTime(0, 0), QTimeZone::utc())
                                 << "SetTime(0,0,3,1,2027,1)";
    // The C library counts Sunday as 0, while the controller's week ends with it as 7. This row
    // fails if the library's number is passed on unchanged.
    QTest::newRow("Sunday is 7") << QByteArray("UTC")
                                 << QDateTime(QDate(2026, 12, 27), QTime(23, 59), QTimeZone::utc())
                                 << "SetTime(23,59,12,27,2026,7)";
    // Local time, not UTC: a Sunday noon in UTC is Monday 01:00 at UTC+13.
    QTest::newRow("local time") << QByteArray("XST-13")
                                << QDateTime(QDate(2026, 12, 27), QTime(12, 0), QTimeZone::utc())
                                << "SetTime(1,0,12,28,2026,1)";
    // Five hours back from 03:30 on January 1, 2027 is 22:30 on December 31, 2026, a Thursday.
    // Year, month, date and hour all change, so a mix of UTC and local fields would show.
    QTest::newRow("a new year west of UTC")
        << QByteArray("XST5") << QDateTime(QDate(2027, 1, 1), QTime(3, 30), QTimeZone::utc())
        << "SetTime(22,30,12,31,2026,4)";
}

void TestCtlOutput::setTimeNow()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, when);
    QFETCH(QString, call);

    // The zone must be in place before the run, as that is when the clock's instant is turned into
    // local time. It is set anew for each row.
    qputenv("TZ", zone);
    ::tzset();
    const FakeClock clock(
        FakeClock::Wall::time_point(std::chrono::seconds(when.toSecsSinceEpoch())));
    AnsweringEngine engine;
    const CtlParseResult parsed = parseLine(QStringLiteral("--format json set-time now"));
    const CtlRunResult result = runCtlCommand(parsed.command, engine, clock);
    // UTC is put back before the comparisons, because a failed one leaves the function at once and
    // the next row or test would then run in the wrong zone.
    qputenv("TZ", "UTC");
    ::tzset();
    QCOMPARE(engine.link.callTexts(), (QStringList{"OpenPort(1)", call, "ClosePort()"}));
    QCOMPARE(result.exitCode, 0);
    // The record names the values sent.
    const QString sent = call.section(u'(', 1).chopped(1);
    // The expected arguments are cut out of the call text: "SetTime(1,0,12,28,2026,1)" gives
    // "1,0,12,28,2026,1". The word "now" must not appear in the record, since a script could not
    // tell from it what was set.
    QVERIFY2(QString::fromStdString(result.output).contains("\"arguments\":[" + sent + "]"),
             result.output.c_str());
}

// zarvo-ctl(1) lists every csv column and every json name a record may have.
void TestCtlOutput::manualNamesEveryField()
{
    // ZARVO_SOURCE_DIR has to be a string literal set by the build, as it is joined with the path
    // at compile time. The page is read as roff source, not as it is displayed.
    QFile file(QStringLiteral(ZARVO_SOURCE_DIR "/ctl/zarvo-ctl.1"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString manual = QString::fromUtf8(file.readAll());
    // The columns come from the formatter's own header, so a new one is looked for in the manual
    // without a change here. The constant must hold no newline, or it would stick to the last
    // name.
    QStringList names = QString::fromLatin1(CtlFormatNames::kCsvHeader).split(u',');
    // Names that occur in json alone are listed by hand, here and in the loop below, and a new one
    // has to be added. Names that json shares with csv, such as time and datetime, are already in
    // the list.
    names << QStringLiteral("error") << QStringLiteral("number") << QStringLiteral("text");
    for (const char *values :
         {"status", "number module zone", "value", "hour minute month date year day"})
        names << QString::fromLatin1(values).split(u' ');
    // In bold: a line ".B name" or ".BR name ...", or \fBname\fP in a sentence.
    for (const QString &name : std::as_const(names)) {
        const QString word = QRegularExpression::escape(name);
        // In the macro form the name must be followed by a space or the end of the line, so ".B
        // error_number" does not pass for "error"; in a sentence the closing \fP or \fR does the
        // same. The multiline option makes ^ and $ match at every line of the page and not just at
        // its ends.
        const QRegularExpression bold(QStringLiteral("(^\\.BR? ") + word +
                                          QStringLiteral("( |$))|\\\\fB") + word +
                                          QStringLiteral("\\\\f[PR]"),
                                      QRegularExpression::MultilineOption);
        // The missing name is the failure message, as one test goes through them all without rows
        // to tell them apart.
        QVERIFY2(bold.match(manual).hasMatch(), qPrintable(name));
    }
}

// The guiless main makes a QCoreApplication, so the test runs without a display. The moc file is
// included after it because a class with Q_OBJECT defined in a .cpp needs its generated code in
// the same unit.
QTEST_GUILESS_MAIN(TestCtlOutput)
#include "tst_ctloutput.moc"
