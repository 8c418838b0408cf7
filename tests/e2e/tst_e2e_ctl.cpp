/*
 * Runs zarvo-ctl once per operation and checks its exit code, standard output and standard error.
 * Each run is a process of its own, so whatever one run leaves for the next is kept by the
 * simulator. Exit code 0 stands for success, 1 for an error from the controller and 2 for
 * arguments the tool refuses. Qt Test runs the functions in the order they are declared, and
 * controllerErrorExitsOne() needs the time that the last row of operations() set.
 */
#include <QProcess>
#include <QtTest>

// zarvo-ctl, with the real link plugin, against the simulator zarvo-test-with-sim started.
class EndToEndCtl : public QObject
{
    Q_OBJECT

private slots:
    void operations_data();
    void operations();
    void controllerErrorExitsOne();
    void badArgumentsExitTwo();

private:
    struct Result
    {
        // The program's own code, or -1 when it crashed or did not finish in time, so that no
        // expected code can match.
        int exitCode;
        QString out;
        QString err;
    };
    static Result ctl(const QStringList &arguments);
};

EndToEndCtl::Result EndToEndCtl::ctl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(ZARVO_CTL), arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while it
        // still runs.
        process.waitForFinished();
        return {-1, QString(), QStringLiteral("zarvo-ctl did not finish")};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

void EndToEndCtl::operations_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");

    // Rows run in order and build on each other, as a user at a shell would.
    QTest::newRow("open") << QStringList{"open"} << "";
    QTest::newRow("send-point on") << QStringList{"send-point", "3", "4", "1"} << "";
    // The port is named here and left out in the other rows, so both forms are covered.
    QTest::newRow("get-point reads it")
        << QStringList{"--port", "1", "get-point", "3", "4"} << "1\n";
    QTest::newRow("send-point off") << QStringList{"send-point", "3", "4", "0"} << "";
    QTest::newRow("get-point reads off") << QStringList{"get-point", "3", "4"} << "0\n";
    QTest::newRow("send-ir") << QStringList{"send-ir", "1023", "15", "0"} << "";
    // Expects the number, module and zone of the send-ir row above, one to a line.
    QTest::newRow("get-ir") << QStringList{"get-ir"} << "1023\n15\n0\n";
    QTest::newRow("get-variable") << QStringList{"get-variable", "254"} << "2147483647\n";
    // -65536 is 0xFFFF0000. With its two 16-bit halves swapped it would read as 65535, so this row
    // also shows that the word order is right.
    QTest::newRow("get-variable negative") << QStringList{"get-variable", "253"} << "-65536\n";
    // Hour, minute, month, date, year, day: 12:30 on 15 June 2099. The year is looked for again in
    // controllerErrorExitsOne().
    QTest::newRow("set-time") << QStringList{"set-time", "12", "30", "6", "15", "2099", "1"} << "";
}

void EndToEndCtl::operations()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    const Result result = ctl(arguments);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(result.out, output);
}

void EndToEndCtl::controllerErrorExitsOne()
{
    // Out of the controller's range: it answers an exception, which names itself.
    const Result bad = ctl({"set-time", "24", "0", "1", "1", "2030", "1"});
    QCOMPARE(bad.exitCode, 1);
    QVERIFY2(bad.err.contains(u"Illegal data value", Qt::CaseInsensitive), qPrintable(bad.err));
    QVERIFY2(bad.err.contains(u"SetTime"), qPrintable(bad.err));

    // The time set earlier still stands, and get-time prints it on one line.
    const Result time = ctl({"get-time"});
    QCOMPARE(time.exitCode, 0);
    const QStringList values = time.out.trimmed().split(u' ');
    QCOMPARE(values.size(), 6);
    // Index 4 is the year, in the same order as the arguments of set-time.
    QCOMPARE(values[4], QStringLiteral("2099"));
}

void EndToEndCtl::badArgumentsExitTwo()
{
    // In turn: no operation, a missing argument, an unknown operation and an argument that is not
    // a number.
    for (const QStringList &arguments : {QStringList{}, QStringList{"get-point", "1"},
                                         QStringList{"fly"}, QStringList{"get-variable", "x"}}) {
        const Result result = ctl(arguments);
        QCOMPARE(result.exitCode, 2);
        QVERIFY(!result.err.isEmpty());
    }

    // Out of the controller's ranges: refused by the tool, before any port is opened.
    const Result range = ctl({"get-variable", "256"});
    QCOMPARE(range.exitCode, 2);
    // Only the start is compared, so more text may follow the complaint.
    QVERIFY2(
        range.err.startsWith(u"zarvo-ctl: get-variable: variable 256 is out of range (0 to 255)\n"),
        qPrintable(range.err));
}

QTEST_GUILESS_MAIN(EndToEndCtl)
#include "tst_e2e_ctl.moc"
