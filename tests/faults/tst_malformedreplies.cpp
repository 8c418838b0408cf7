#include "classid.h"
#include "linkloader.h"
#include "linksettingsfile.h"
#include "rawreplyserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <modbus.h>

namespace {

// Long, so that a reply the link can see is wrong must fail well before it.
constexpr int kTimeoutMs = 250;

QByteArray frame(const char *pduHex)
{
    return RawReplyServer::frame(QByteArray::fromHex(pduHex));
}

// What the server holds in variable n: see RawReplyServer::properReply().
qint32 servedVariable(int n)
{
    const int address = 1000 + 2 * n;
    return qint32(uint32_t(0x0100 | (address & 0xff)) << 16 | (0x0100 | ((address + 1) & 0xff)));
}

// Answers the first request with reply, every later one properly.
bool startWithFirstReply(RawReplyServer &server, const QByteArray &reply)
{
    auto requests = std::make_shared<std::atomic<int>>(0);
    return server.start([requests, reply](const QByteArray &request) {
        return ++*requests == 1 ? reply : RawReplyServer::properReply(request);
    });
}

// The real link plugin with port 1 open on the server's terminal; empty, and why
// says so, when it could not be made or opened.
std::unique_ptr<ControllerLink> openLinkTo(const RawReplyServer &server, int timeoutMs,
                                           QString *why, const QByteArray &extra = {})
{
    if (!writeLinkSettings(qEnvironmentVariable("ZARVO_LINK_CONFIG"), server.path(), timeoutMs,
                           extra)) {
        *why = QStringLiteral("the link settings could not be written");
        return nullptr;
    }
    std::unique_ptr<ControllerLink> link = createLinkByClassId(kControllerLinkClassId, why);
    if (link && link->OpenPort(1) != 0) {
        *why = link->lastErrorText();
        return nullptr;
    }
    return link;
}

} // namespace

// The real link plugin against a controller of the test's own that answers one
// request with a malformed reply: the call fails, naming the cause, leaves the
// caller's values alone, and the next call is answered right.
class MalformedReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void refused_data();
    void refused();
    void echoOfAnotherWrite_data();
    void echoOfAnotherWrite();
    void bytesAfterAGoodReply();
    void repeatedReadReply();
    void repeatedWriteReply_data();
    void repeatedWriteReply();
    void adapterEcho_data();
    void adapterEcho();
    void echoCollision();
    void inputFlushedUnderTheLink();
    void inputFlushedUnderLibmodbus();
};

void MalformedReplies::initTestCase()
{
    static QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(dir.filePath(QStringLiteral("link.ini"))));
}

void MalformedReplies::refused_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("cause"); // %1: the device

    // GetVariable(3) asks for 2 holding registers at 1006, so 4 data bytes.
    const QString noAnswer =
        QStringLiteral("the reply from %1 does not answer the request (Invalid data)");
    const QString timedOut =
        QStringLiteral("timed out after %1 ms waiting for unit 1 on %2").arg(kTimeoutMs).arg(u"%1");
    const QString badException = QStringLiteral("the reply from %1 is not a valid exception for "
                                                "the request (Invalid exception code)");
    // clang-format off
    QTest::newRow("byte count larger than the frame") << "GetVariable" << frame("030601020304") << int(ETIMEDOUT) << timedOut;
    QTest::newRow("byte count larger than any frame") << "GetVariable" << frame("03ff01020304") << int(EMBBADDATA) << noAnswer;
    QTest::newRow("more data than asked for") << "GetVariable" << frame("03080102030405060708") << int(EMBBADDATA) << noAnswer;
    QTest::newRow("less data than asked for") << "GetVariable" << frame("03020102") << int(EMBBADDATA) << noAnswer;
    QTest::newRow("no data") << "GetVariable" << frame("0300") << int(EMBBADDATA) << noAnswer;
    QTest::newRow("reply for another function") << "GetVariable" << frame("040401020304") << int(EMBBADDATA) << noAnswer;
    QTest::newRow("reply for a write") << "GetVariable" << frame("1003ee0002") << int(EMBBADDATA) << noAnswer;
    // Read as a short frame, whose last two bytes then fail as its CRC.
    QTest::newRow("function Modbus lacks") << "GetVariable" << frame("420401020304") << int(EMBBADCRC) << QStringLiteral("bad CRC in the reply from %1");
    QTest::newRow("exception for another function") << "GetVariable" << frame("8402") << int(EMBBADEXC) << badException;
    QTest::newRow("exception code Modbus lacks") << "GetVariable" << frame("830c") << int(EMBBADEXC) << badException;
    QTest::newRow("cut short") << "GetVariable" << frame("030401020304").left(5) << int(ETIMEDOUT) << timedOut;
    QTest::newRow("write echo of another count") << "SetTime" << frame("100bb8000b") << int(EMBBADDATA) << noAnswer;
    QTest::newRow("write echo cut short") << "SetTime" << frame("100bb8000c").left(6) << int(ETIMEDOUT) << timedOut;
    // clang-format on
}

void MalformedReplies::refused()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, reply);
    QFETCH(int, number);
    QFETCH(QString, cause);

    RawReplyServer server;
    QVERIFY2(startWithFirstReply(server, reply), qPrintable(server.errorText()));
    QString why;
    const std::unique_ptr<ControllerLink> link = openLinkTo(server, kTimeoutMs, &why);
    QVERIFY2(link, qPrintable(why));

    const auto call = [&](qint32 *value) {
        if (operation == u"SendPoint")
            return link->SendPoint(1, 0, 1);
        if (operation == u"SetTime")
            return link->SetTime(12, 0, 6, 15, 2030, 6);
        return link->GetVariable(3, value);
    };
    qint32 value = 4711;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(call(&value) < 0);
    const qint64 elapsedMs = timer.elapsed();
    QVERIFY2(link->lastErrorNumber() == number, qPrintable(link->lastErrorText()));
    QCOMPARE(link->lastErrorText(),
             QStringLiteral("%1: %2").arg(
                 operation, QString(cause).replace(QLatin1String("%1"), server.path())));
    QCOMPARE(value, 4711);
    // A reply the link can see is wrong fails the call at once; only one that may
    // still be coming is waited for.
    if (number == ETIMEDOUT)
        QVERIFY2(elapsedMs >= kTimeoutMs, qPrintable(QString::number(elapsedMs)));
    else
        QVERIFY2(elapsedMs < kTimeoutMs / 2, qPrintable(QString::number(elapsedMs)));

    QCOMPARE(call(&value), 0);
    if (operation == u"GetVariable")
        QCOMPARE(value, servedVariable(3));
    QCOMPARE(link->GetVariable(4, &value), 0);
    QCOMPARE(value, servedVariable(4));
    QCOMPARE(link->ClosePort(), 0);
}

void MalformedReplies::echoOfAnotherWrite_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("another address") << frame("050001ff00");
    QTest::newRow("another value") << frame("0500000000");
}

// A write's reply must echo the address and value it wrote: a reply that echoes
// another write (a copy of an earlier one, or a controller's mistake) fails, and the
// next calls are still right.
void MalformedReplies::echoOfAnotherWrite()
{
    QFETCH(QByteArray, reply);
    RawReplyServer server;
    QVERIFY2(startWithFirstReply(server, reply), qPrintable(server.errorText()));
    QString why;
    const std::unique_ptr<ControllerLink> link = openLinkTo(server, kTimeoutMs, &why);
    QVERIFY2(link, qPrintable(why));
    QVERIFY(link->SendPoint(1, 0, 1) < 0);
    QCOMPARE(link->lastErrorNumber(), int(EMBBADDATA));
    QCOMPARE(link->lastErrorText(), "SendPoint: the reply from " + server.path() +
                                        " does not answer the request (Invalid data)");
    QCOMPARE(link->SendPoint(1, 0, 1), 0);
    qint32 value = 0;
    QCOMPARE(link->GetVariable(4, &value), 0);
    QCOMPARE(value, servedVariable(4));
}

// RTU cannot tell bytes after a whole reply from the start of another; they are
// left behind and must not spoil the next call.
void MalformedReplies::bytesAfterAGoodReply()
{
    std::atomic<int> requests{0};
    RawReplyServer server;
    QVERIFY2(server.start([&](const QByteArray &request) {
        QByteArray reply = RawReplyServer::properReply(request);
        if (++requests == 1)
            reply += QByteArray::fromHex("0103deadbeef");
        return reply;
    }),
             qPrintable(server.errorText()));
    QString why;
    const std::unique_ptr<ControllerLink> link = openLinkTo(server, kTimeoutMs, &why);
    QVERIFY2(link, qPrintable(why));
    qint32 value = 0;
    QCOMPARE(link->GetVariable(3, &value), 0);
    QCOMPARE(value, servedVariable(3));
    QTest::qWait(50);
    for (int n : {4, 5, 6}) {
        QCOMPARE(link->GetVariable(n, &value), 0);
        QCOMPARE(value, servedVariable(n));
    }
}

// A reply sent twice, the copy straight after the first: the copy is found before the
// next request goes out, which fails without being sent, naming both causes; the
// line is then quiet and the call after it answered right. No read ever shows another
// variable's value.
void MalformedReplies::repeatedReadReply()
{
    std::atomic<int> requests{0};
    RawReplyServer server;
    QVERIFY2(server.start([&](const QByteArray &request) {
        const QByteArray reply = RawReplyServer::properReply(request);
        return ++requests == 1 ? reply + reply : reply;
    }),
             qPrintable(server.errorText()));
    QString why;
    const std::unique_ptr<ControllerLink> link = openLinkTo(server, kTimeoutMs, &why);
    QVERIFY2(link, qPrintable(why));
    qint32 value = 0;
    QCOMPARE(link->GetVariable(1, &value), 0);
    QCOMPARE(value, servedVariable(1));
    value = 4711;
    QVERIFY(link->GetVariable(2, &value) < 0);
    QCOMPARE(value, 4711);
    QCOMPARE(link->lastErrorNumber(), int(EMBBADDATA));
    QCOMPARE(link->lastErrorText(),
             "GetVariable: a second copy of the last reply arrived on " + server.path() +
                 " before this request: the adapter echoes what it sends (set local_echo = "
                 "true), or the controller repeats its replies");
    QCOMPARE(requests.load(), 1);
    for (int n : {2, 3, 4}) {
        QCOMPARE(link->GetVariable(n, &value), 0);
        QCOMPARE(value, servedVariable(n));
    }
}

void MalformedReplies::repeatedWriteReply_data()
{
    QTest::addColumn<bool>("copyFirst");
    QTest::newRow("copy before the next request") << false;
    QTest::newRow("copy after the next request") << true;
}

// A controller that sends the reply to one write twice and refuses the next write:
// that write is never reported done on the strength of the copy (another coil, the
// opposite value), whether the copy comes before its request or after it.
void MalformedReplies::repeatedWriteReply()
{
    QFETCH(bool, copyFirst);
    std::atomic<int> requests{0};
    QByteArray firstReply;
    RawReplyServer server;
    QVERIFY2(server.start([&](const QByteArray &request) {
        const int n = ++requests;
        if (n == 1) {
            firstReply = RawReplyServer::properReply(request);
            return copyFirst ? firstReply : firstReply + firstReply;
        }
        const QByteArray refused = frame("8506");
        return n == 2 && copyFirst ? firstReply + refused : refused;
    }),
             qPrintable(server.errorText()));
    QString why;
    const std::unique_ptr<ControllerLink> link = openLinkTo(server, kTimeoutMs, &why);
    QVERIFY2(link, qPrintable(why));
    QCOMPARE(link->SendPoint(1, 1, 1), 0);
    QVERIFY(link->SendPoint(1, 2, 0) < 0);
    QCOMPARE(link->lastErrorNumber(), int(EMBBADDATA));
    QVERIFY(link->SendPoint(1, 2, 0) < 0);
    QCOMPARE(link->lastErrorNumber(), int(EMBXSBUSY));
}

void MalformedReplies::adapterEcho_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("localEcho");
    QTest::addColumn<bool>("controller");
    QTest::addColumn<int>("number"); // 0: done
    QTest::addColumn<QString>("cause");

    const QString echo = QStringLiteral("the adapter on %1 echoes what it sends (set local_echo "
                                        "= true)");
    const QString timedOut =
        QStringLiteral("timed out after %1 ms waiting for unit 1 on %2").arg(kTimeoutMs).arg(u"%1");
    // Where libmodbus's framing of the echo ends differs by request: each fails.
    const QList<QPair<const char *, int>> withoutKey = {
        {"GetVariable", EMBBADDATA}, {"GetTime", EMBBADCRC}, {"SetTime", EMBBADCRC},
        {"GetPoint", EMBBADCRC},     {"GetIR", EMBBADCRC},   {"SendIR", EMBBADCRC},
    };
    for (const auto &[operation, number] : withoutKey) {
        QTest::addRow("%s, without local_echo", operation)
            << operation << false << true << number << echo;
    }
    for (const char *operation :
         {"GetVariable", "GetTime", "SetTime", "GetPoint", "SendPoint", "GetIR", "SendIR"}) {
        QTest::addRow("%s, with local_echo", operation)
            << operation << true << true << 0 << QString();
        // The echo alone is never taken for the controller's answer.
        QTest::addRow("%s, with local_echo and no controller", operation)
            << operation << true << false << int(ETIMEDOUT) << timedOut;
    }
}

// A half-duplex adapter that hands back every byte it sends. With local_echo the
// link reads that copy first and each call works as on any line; without it the
// echo is named. (A single-coil write's reply is its request's copy, so only the key
// tells them apart.)
void MalformedReplies::adapterEcho()
{
    QFETCH(QString, operation);
    QFETCH(bool, localEcho);
    QFETCH(bool, controller);
    QFETCH(int, number);
    QFETCH(QString, cause);
    RawReplyServer server;
    QVERIFY2(server.start([controller](const QByteArray &request) {
        return controller ? request + RawReplyServer::properReply(request) : request;
    }),
             qPrintable(server.errorText()));
    QString why;
    const std::unique_ptr<ControllerLink> link = openLinkTo(
        server, kTimeoutMs, &why, localEcho ? QByteArray("local_echo = true\n") : QByteArray());
    QVERIFY2(link, qPrintable(why));
    qint32 v[6] = {};
    const QHash<QString, std::function<qint32()>> calls = {
        {"GetVariable", [&] { return link->GetVariable(3, &v[0]); }},
        {"GetTime", [&] { return link->GetTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]); }},
        {"SetTime", [&] { return link->SetTime(12, 30, 6, 15, 2026, 1); }},
        {"GetPoint", [&] { return link->GetPoint(0, 3, &v[0]); }},
        {"SendPoint", [&] { return link->SendPoint(1, 3, 1); }},
        {"GetIR", [&] { return link->GetIR(&v[0], &v[1], &v[2]); }},
        {"SendIR", [&] { return link->SendIR(1, 2, 3); }},
    };
    for (int call = 0; call < 2; ++call) {
        const qint32 status = calls.value(operation)();
        if (number == 0) {
            QVERIFY2(status == 0, qPrintable(link->lastErrorText()));
            continue;
        }
        QVERIFY(status < 0);
        QCOMPARE(link->lastErrorNumber(), number);
        QCOMPARE(link->lastErrorText(),
                 operation + ": " + QString(cause).replace(QLatin1String("%1"), server.path()));
    }
    if (operation == "GetVariable" && number == 0)
        QCOMPARE(v[0], servedVariable(3));
}

// With local_echo, an echo that differs from the request is another sender on the line
// at the same time: the call fails, and the next one, on a quiet line, is right.
void MalformedReplies::echoCollision()
{
    std::atomic<int> requests{0};
    RawReplyServer server;
    QVERIFY2(server.start([&](const QByteArray &request) {
        QByteArray echo = request;
        if (++requests == 1)
            echo[3] = char(echo[3] ^ 0x10);
        return echo + RawReplyServer::properReply(request);
    }),
             qPrintable(server.errorText()));
    QString why;
    const std::unique_ptr<ControllerLink> link =
        openLinkTo(server, kTimeoutMs, &why, "local_echo = true\n");
    QVERIFY2(link, qPrintable(why));
    qint32 value = 4711;
    QVERIFY(link->GetVariable(3, &value) < 0);
    QCOMPARE(value, 4711);
    QCOMPARE(link->lastErrorNumber(), int(EMBBADDATA));
    QCOMPARE(link->lastErrorText(),
             "GetVariable: the echo of the request on " + server.path() +
                 " differs from what was sent: another sender on the line at the same time");
    QCOMPARE(link->GetVariable(3, &value), 0);
    QCOMPARE(value, servedVariable(3));
}

// Bytes that wake the link and are flushed before it reads them (the simulator
// flushes replies nobody was left to read) read as nothing: that is no hang-up,
// and the link must wait on. Here they come while the link waits for a quiet line
// after a reply it refused; each call must end in the refusal, never in an
// input/output error. They follow once the link has read that reply, so they
// neither flush it nor, on a busy machine, come so late as to meet the next call's
// own reply; the quiet time leaves the server thread ample room. The flush races
// the link's read, hence the repeats.
void MalformedReplies::inputFlushedUnderTheLink()
{
    constexpr int kQuietTimeoutMs = 80;
    RawReplyServer server;
    QVERIFY2(server.start([&server](const QByteArray &) {
        // An exception to another function is no whole answer: the line is unsettled.
        server.send(frame("8402"));
        server.waitForClientToRead(kQuietTimeoutMs / 4);
        server.send(QByteArray::fromHex("ffffff"));
        server.flushClientInput();
        return QByteArray();
    }),
             qPrintable(server.errorText()));
    QString why;
    const std::unique_ptr<ControllerLink> link = openLinkTo(server, kQuietTimeoutMs, &why);
    QVERIFY2(link, qPrintable(why));
    for (int call = 0; call < 30; ++call) {
        qint32 value = 0;
        QVERIFY(link->GetVariable(1, &value) < 0);
        QVERIFY2(link->lastErrorNumber() == EMBBADEXC, qPrintable(link->lastErrorText()));
    }
}

// The same while libmodbus reads the reply: a byte that wakes it is flushed, and the
// proper reply follows. The descriptor is as libmodbus sets it, so a read that then
// finds nothing may end the call as a vanished device; what matters is that no call
// succeeds with another value than the one asked for, and the link carries on.
void MalformedReplies::inputFlushedUnderLibmodbus()
{
    constexpr int kShortTimeoutMs = 40;
    RawReplyServer server;
    QVERIFY2(server.start([&server](const QByteArray &request) {
        server.send(QByteArray::fromHex("ff"));
        server.flushClientInput();
        QThread::msleep(2);
        return RawReplyServer::properReply(request);
    }),
             qPrintable(server.errorText()));
    QString why;
    const std::unique_ptr<ControllerLink> link = openLinkTo(server, kShortTimeoutMs, &why);
    QVERIFY2(link, qPrintable(why));
    int answered = 0;
    for (int call = 0; call < 300; ++call) {
        qint32 value = 4711;
        if (link->GetVariable(3, &value) == 0) {
            QCOMPARE(value, servedVariable(3));
            ++answered;
        } else {
            QCOMPARE(value, 4711);
        }
    }
    QVERIFY(answered > 0);
}

QTEST_GUILESS_MAIN(MalformedReplies)
#include "tst_malformedreplies.moc"
