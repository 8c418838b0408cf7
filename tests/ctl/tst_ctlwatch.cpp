#include "ctlcommand.h"
#include "ctlwatch.h"
#include "fakeclock.h"
#include "recordingengine.h"
#include "writtenoutput.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace std::chrono_literals;

namespace {

// When the fake clock starts, in the UTC the tests run in: 2026-12-24 14:05:00.
FakeClock::Wall::time_point wallStart()
{
    const QDateTime start(QDate(2026, 12, 24), QTime(14, 5), QTimeZone::utc());
    return FakeClock::Wall::time_point(std::chrono::seconds(start.toSecsSinceEpoch()));
}

// How a record's time is written, `ms` after the clock's start.
QString at(int ms)
{
    return QStringLiteral("2026-12-24T14:05:%1.%2+00:00")
        .arg(ms / 1000, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// A recording engine whose reads take the time the test gives each, on the fake clock,
// and fail when the test says: the reads counted from 1 across the whole watch.
class TimedEngine : public RecordingEngine
{
public:
    explicit TimedEngine(FakeClock &clock) : mClock(clock)
    {
        link.answerAlways(QStringLiteral("GetVariable"), {-123456});
        link.answerAlways(QStringLiteral("GetTime"), {23, 59, 12, 31, 2026, 4});
    }

    QList<int> readMs;     // how long each read takes; 0 past the list's end
    QList<int> failing;    // the reads that fail, with error 110
    int stopAfterRead = 0; // the read after which a stop is asked for; 0: none

    int32_t getVariable(int32_t variable, int32_t *value) override
    {
        prepare(QStringLiteral("GetVariable"));
        return finish(RecordingEngine::getVariable(variable, value));
    }
    int32_t getTime(int32_t *hour, int32_t *minute, int32_t *month, int32_t *date, int32_t *year,
                    int32_t *day) override
    {
        prepare(QStringLiteral("GetTime"));
        return finish(RecordingEngine::getTime(hour, minute, month, date, year, day));
    }

private:
    void prepare(const QString &operation)
    {
        ++mReads;
        if (failing.contains(mReads))
            link.failNext(operation, 110, operation + QStringLiteral(": timed out"));
    }
    int32_t finish(int32_t status)
    {
        mClock.advance(std::chrono::milliseconds(readMs.value(mReads - 1, 0)));
        if (mReads == stopAfterRead)
            mClock.stopped = true;
        return status;
    }

    FakeClock &mClock;
    int mReads = 0;
};

QString summary(int rounds, int reads, int failed, const QString &slowest, int overran)
{
    const auto count = [](int n, const char *one) {
        return QString::number(n) + u' ' + QLatin1StringView(one) + (n == 1 ? "" : "s");
    };
    QString text = QStringLiteral("err:zarvo-ctl: watch: ") + count(rounds, "round") + ", " +
                   count(reads, "read") + ", " + QString::number(failed) + " failed";
    if (!slowest.isEmpty())
        text += ", the slowest " + slowest;
    return text + ", " + count(overran, "round") + " overran the interval\n";
}

} // namespace

class TestCtlWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void schedule_data();
    void schedule();
    void watches_data();
    void watches();
    void changes_data();
    void changes();
};

void TestCtlWatch::initTestCase()
{
    // The records' times are local: the tests' local time is UTC.
    qputenv("TZ", "UTC");
    ::tzset();
}

// The rounds' starts for rounds that take the times given, one after another.
void TestCtlWatch::schedule_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("roundMs");
    QTest::addColumn<QList<int>>("starts");
    QTest::addColumn<int>("overruns");

    QTest::newRow("a steady pace")
        << 100 << QList<int>{10, 30, 99} << QList<int>{0, 100, 200, 300} << 0;
    // The pace is the first round's, not a wait after each round: no drift.
    QTest::newRow("no drift") << 1000 << QList<int>{999, 1, 500} << QList<int>{0, 1000, 2000, 3000}
                              << 0;
    QTest::newRow("ending on the slot")
        << 100 << QList<int>{100, 100} << QList<int>{0, 100, 200} << 0;
    // One round past its slot: counted, the next at once, then the pace again.
    QTest::newRow("an overrun") << 100 << QList<int>{150, 10, 10} << QList<int>{0, 150, 200, 300}
                                << 1;
    // The slots a long round missed are dropped, not made up in a burst.
    QTest::newRow("a long overrun")
        << 100 << QList<int>{350, 10, 10} << QList<int>{0, 350, 400, 500} << 1;
    QTest::newRow("a late round keeps the pace")
        << 100 << QList<int>{90, 130, 20, 10} << QList<int>{0, 100, 230, 300, 400} << 1;
    QTest::newRow("every round over")
        << 100 << QList<int>{120, 120, 120} << QList<int>{0, 120, 240, 360} << 3;
    QTest::newRow("interval 0: back to back")
        << 0 << QList<int>{5, 0, 7} << QList<int>{0, 5, 5, 12} << 0;
}

void TestCtlWatch::schedule()
{
    QFETCH(int, interval);
    QFETCH(QList<int>, roundMs);
    QFETCH(QList<int>, starts);
    QFETCH(int, overruns);

    const CtlWatchSchedule::Clock::time_point zero{};
    CtlWatchSchedule schedule(std::chrono::milliseconds(interval), zero);
    QList<int> started{0};
    auto now = zero;
    for (const int ms : roundMs) {
        now = schedule.next(now + std::chrono::milliseconds(ms));
        started << int(FakeClock::elapsedMs(now));
    }
    QCOMPARE(started, starts);
    QCOMPARE(schedule.overruns(), overruns);
}

// A watch on a recording engine: what it writes, in its place, and when it waits.
void TestCtlWatch::watches_data()
{
    QTest::addColumn<QString>("line");       // the command line
    QTest::addColumn<QByteArray>("input");   // watch -'s standard input
    QTest::addColumn<QList<int>>("readMs");  // how long each read takes
    QTest::addColumn<QList<int>>("failing"); // the reads that fail
    QTest::addColumn<int>("stop");           // > 0: the wait a stop ends; < 0: after read -stop
    QTest::addColumn<int>("keep");           // > 0: output lost after so many entries
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QList<qint64>>("waits");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("exitCode");

    const QString variable = QStringLiteral(" get-variable 4: -123456\n");
    const QStringList threeReads{"OpenPort(2)", "GetVariable(4)", "GetVariable(4)",
                                 "GetVariable(4)", "ClosePort()"};
    QTest::newRow("a count at a steady pace")
        << "watch --port 2 --count 3 --interval 100ms get-variable 4" << QByteArray()
        << QList<int>{10, 10, 10} << QList<int>() << 0 << 0 << threeReads << QList<qint64>{100, 200}
        << QStringList{"out:" + at(10) + variable, "out:" + at(110) + variable,
                       "out:" + at(210) + variable,
                       summary(3, 3, 0, "10.000 ms (get-variable 4)", 0)}
        << 0;
    // A failed read in its place, and the watch goes on; exit 1.
    QTest::newRow("a failure in its place")
        << "watch --port 2 --count 3 --interval 100ms get-variable 4" << QByteArray()
        << QList<int>{1, 40, 2} << QList<int>{2} << 0 << 0 << threeReads << QList<qint64>{100, 200}
        << QStringList{"out:" + at(1) + variable,
                       "out:" + at(140) + " get-variable 4: error 110: GetVariable: timed out\n",
                       "out:" + at(202) + variable,
                       summary(3, 3, 1, "40.000 ms (get-variable 4)", 0)}
        << 1;
    // A round past its slot is counted; the next starts at once, not queued behind it.
    QTest::newRow("an overrun counted")
        << "watch --port 2 --count 3 --interval 100ms get-variable 4" << QByteArray()
        << QList<int>{150, 10, 10} << QList<int>() << 0 << 0 << threeReads
        << QList<qint64>{150, 200}
        << QStringList{"out:" + at(150) + variable, "out:" + at(160) + variable,
                       "out:" + at(210) + variable,
                       summary(3, 3, 0, "150.000 ms (get-variable 4)", 1)}
        << 0;
    // All the reads of standard input each round, in their order.
    QTest::newRow("watch -") << "watch --port 2 --count 2 --interval 1s -"
                             << QByteArray(
                                    "# the clock and a variable\nget-time\n\nget-variable 4\n")
                             << QList<int>{3, 5, 3, 2} << QList<int>() << 0 << 0
                             << QStringList{"OpenPort(2)", "GetTime()",      "GetVariable(4)",
                                            "GetTime()",   "GetVariable(4)", "ClosePort()"}
                             << QList<qint64>{1000}
                             << QStringList{"out:" + at(3) + " get-time: 23 59 12 31 2026 4\n",
                                            "out:" + at(8) + variable,
                                            "out:" + at(1003) + " get-time: 23 59 12 31 2026 4\n",
                                            "out:" + at(1005) + variable,
                                            summary(2, 4, 0, "5.000 ms (get-variable 4)", 0)}
                             << 0;
    QTest::newRow("csv: a header, then the records")
        << "watch --port 2 --count 2 --interval 100ms --format csv get-variable 4" << QByteArray()
        << QList<int>{1, 1} << QList<int>{2} << 0 << 0
        << QStringList{"OpenPort(2)", "GetVariable(4)", "GetVariable(4)", "ClosePort()"}
        << QList<qint64>{100}
        << QStringList{"out:time,line,operation,arguments,values,datetime,error_number,error_"
                       "text\n",
                       "out:" + at(1) + ",,get-variable,4,-123456,,,\n",
                       "out:" + at(101) + ",,get-variable,4,,,110,GetVariable: timed out\n",
                       summary(2, 2, 1, "1.000 ms (get-variable 4)", 0)}
        << 1;
    QTest::newRow("json, lines of watch -")
        << "watch --port 2 --count 1 --format json -" << QByteArray("\nget-variable 4\n")
        << QList<int>{2} << QList<int>() << 0 << 0
        << QStringList{"OpenPort(2)", "GetVariable(4)", "ClosePort()"} << QList<qint64>()
        << QStringList{"out:{\"time\":\"" + at(2) +
                           "\",\"line\":2,\"operation\":\"get-variable\",\"arguments\":[4],"
                           "\"values\":{\"value\":-123456}}\n",
                       summary(1, 1, 0, "2.000 ms (get-variable 4)", 0)}
        << 0;
    // SIGINT or SIGTERM: the wait ends, the port is closed and the summary told.
    QTest::newRow("stopped while waiting")
        << "watch --port 2 --interval 100ms get-variable 4" << QByteArray() << QList<int>{2, 3}
        << QList<int>() << 2 << 0
        << QStringList{"OpenPort(2)", "GetVariable(4)", "GetVariable(4)", "ClosePort()"}
        << QList<qint64>{100, 200}
        << QStringList{"out:" + at(2) + variable, "out:" + at(103) + variable,
                       summary(2, 2, 0, "3.000 ms (get-variable 4)", 0)}
        << 0;
    // A stop asked for during a read is taken once the read has ended, not after the round.
    QTest::newRow("stopped between reads")
        << "watch --port 2 --interval 100ms -" << QByteArray("get-variable 4\nget-time\n")
        << QList<int>() << QList<int>{1} << -3 << 0
        << QStringList{"OpenPort(2)", "GetVariable(4)", "GetTime()", "GetVariable(4)",
                       "ClosePort()"}
        << QList<qint64>{100}
        << QStringList{"out:" + at(0) + " get-variable 4: error 110: GetVariable: timed out\n",
                       "out:" + at(0) + " get-time: 23 59 12 31 2026 4\n",
                       "out:" + at(100) + variable,
                       summary(2, 3, 1, "0.000 ms (get-variable 4)", 0)}
        << 1;
    // Output lost (a closed pipe, with SIGPIPE ignored): an endless watch must end.
    QTest::newRow("output lost") << "watch --port 2 --interval 100ms get-variable 4" << QByteArray()
                                 << QList<int>() << QList<int>() << 0 << 2
                                 << QStringList{"OpenPort(2)", "GetVariable(4)", "GetVariable(4)",
                                                "ClosePort()"}
                                 << QList<qint64>{100}
                                 << QStringList{"out:" + at(0) + variable,
                                                "out:" + at(100) + variable,
                                                summary(2, 2, 0, "0.000 ms (get-variable 4)", 0)}
                                 << 0;
}

void TestCtlWatch::watches()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, input);
    QFETCH(QList<int>, readMs);
    QFETCH(QList<int>, failing);
    QFETCH(int, stop);
    QFETCH(int, keep);
    QFETCH(QStringList, calls);
    QFETCH(QList<qint64>, waits);
    QFETCH(QStringList, written);
    QFETCH(int, exitCode);

    const CtlParseResult parsed = parseLine(line);
    std::vector<CtlCall> reads{parsed.command.call};
    if (parsed.kind == CtlParseResult::Kind::WatchAll) {
        std::string error;
        QVERIFY2(parseCtlBatch(input.toStdString(), &reads, &error), error.c_str());
    } else {
        QCOMPARE(parsed.kind, CtlParseResult::Kind::Watch);
    }
    FakeClock clock(wallStart());
    if (stop > 0)
        clock.stopAtWait = stop;
    TimedEngine engine(clock);
    engine.readMs = readMs;
    engine.failing = failing;
    engine.stopAfterRead = stop < 0 ? -stop : 0;
    Written sink;
    sink.keep = keep;
    QCOMPARE(runCtlWatch(parsed.command, reads, engine, sink.writer(), clock), exitCode);
    QCOMPARE(engine.link.callTexts(), calls);
    QCOMPARE(clock.waitedFor, waits);
    QCOMPARE(sink.entries, written);
}

// --changes: a value only when it differs from the last one shown, in every format;
// failures always, and the value after a failure again.
void TestCtlWatch::changes_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QList<int>>("values"); // what each round reads; 0: the read fails
    QTest::addColumn<QStringList>("shown"); // the values of the records written, "error"

    QTest::newRow("repeats left out")
        << "text" << QList<int>{5, 5, 6, 6, 6, 5} << QStringList{"5", "6", "5"};
    QTest::newRow("the same all along") << "text" << QList<int>{7, 7, 7} << QStringList{"7"};
    QTest::newRow("a failure shown, and the value after it")
        << "text" << QList<int>{5, 0, 5, 5} << QStringList{"5", "error", "5"};
    QTest::newRow("every failure")
        << "text" << QList<int>{0, 0, 3} << QStringList{"error", "error", "3"};
    QTest::newRow("csv") << "csv" << QList<int>{1, 1, 2} << QStringList{"1", "2"};
    QTest::newRow("json") << "json" << QList<int>{1, 0, 1, 1} << QStringList{"1", "error", "1"};
}

void TestCtlWatch::changes()
{
    QFETCH(QString, format);
    QFETCH(QList<int>, values);
    QFETCH(QStringList, shown);

    const CtlParseResult parsed = parseLine(
        QStringLiteral("watch --changes --interval 0 --count %1 --format %2 get-variable 4")
            .arg(values.size())
            .arg(format));
    QCOMPARE(parsed.kind, CtlParseResult::Kind::Watch);
    FakeClock clock(wallStart());
    TimedEngine engine(clock);
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (values[i] == 0)
            engine.failing << int(i + 1);
        else
            engine.link.answer(QStringLiteral("GetVariable"), {values[i]});
    }
    Written sink;
    runCtlWatch(parsed.command, {parsed.command.call}, engine, sink.writer(), clock);

    QStringList records;
    for (const QString &entry : std::as_const(sink.entries)) {
        if (!entry.startsWith(u"out:") || entry.startsWith(u"out:time,"))
            continue;
        if (entry.contains(u"timed out")) {
            records << QStringLiteral("error");
            continue;
        }
        // The value ends a text line, comes fifth in csv, or is json's "value".
        const QString record = entry.trimmed();
        if (format == QStringLiteral("csv"))
            records << record.section(u',', 4, 4);
        else if (format == QStringLiteral("json"))
            records << record.section(QStringLiteral("\"value\":"), 1).section(u'}', 0, 0);
        else
            records << record.section(QStringLiteral(": "), 1);
    }
    QCOMPARE(records, shown);
    // Every read is counted, shown or not.
    QVERIFY2(
        sink.entries.constLast().contains(QStringLiteral("%1 rounds, %1 reads").arg(values.size())),
        qPrintable(sink.entries.constLast()));
}

QTEST_GUILESS_MAIN(TestCtlWatch)
#include "tst_ctlwatch.moc"
