#include "rtucrc.h"
#include "simulatorprocess.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Unit 1, the PDU given in hex, a good CRC.
QByteArray frame(const QByteArray &pduHex)
{
    std::vector<std::uint8_t> bytes{1};
    for (const char c : QByteArray::fromHex(pduHex))
        bytes.push_back(std::uint8_t(c));
    Rtu::appendRtuCrc(bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// What comes back within waitMs, or once `expected` bytes are in.
QByteArray readReply(int fd, qsizetype expected, int waitMs)
{
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    while (reply.size() < expected && timer.elapsed() < waitMs) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, int(waitMs - timer.elapsed())) <= 0)
            break;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    return reply;
}

} // namespace

// Requests of every malformed class that libmodbus's security advisories
// describe, written raw to the running simulator: each gets the exception it
// calls for, or, where it cannot be framed at all, no answer; and the
// simulator goes on answering.
class MalformedRequests : public QObject
{
    Q_OBJECT

private slots:
    void answered_data();
    void answered();
};

void MalformedRequests::answered_data()
{
    QTest::addColumn<QByteArray>("request"); // raw bytes, CRC included
    QTest::addColumn<QByteArray>("reply");   // the whole reply frame; empty: no answer

    const QByteArray illegalFunction = "01";
    const QByteArray illegalAddress = "02";
    const QByteArray illegalValue = "03";
    auto exception = [](const char *function, const QByteArray &code) {
        return frame(QByteArray(function) + code);
    };

    // A byte count that disagrees with the count, or with the data.
    QTest::newRow("write registers, byte count above the count")
        << frame("1003e80002060000000700ff") << exception("90", illegalValue);
    QTest::newRow("write registers, byte count below the count")
        << frame("1003e800020200aa") << exception("90", illegalValue);
    QTest::newRow("write coils, byte count above the count")
        << frame("0f0000001003ffff01") << exception("8f", illegalValue);
    QTest::newRow("write 124 registers with the byte count of 123")
        << frame("1003e8007cf6" + QByteArray(246 * 2, '0')) << exception("90", illegalValue);

    // Frames cut short, and frames longer than their function allows.
    QTest::newRow("read registers, cut short") << frame("0303e8") << QByteArray();
    QTest::newRow("write coil, cut short") << frame("050001") << QByteArray();
    QTest::newRow("write registers, data cut short")
        << frame("1003e800020400000007").chopped(4) << QByteArray();
    QTest::newRow("read registers, bytes after the request")
        << frame("0303e80002deadbeef") << QByteArray();
    QTest::newRow("write registers, byte count past the largest frame")
        << frame("1003e8007ffe" + QByteArray(250 * 2, '0')) << QByteArray();
    QTest::newRow("write 124 registers, longer than any frame")
        << frame("1003e8007cf8" + QByteArray(248 * 2, '0')) << QByteArray();
    QTest::newRow("a run of bytes longer than any frame")
        << QByteArray::fromHex("0110") + QByteArray(300, '\xff') << QByteArray();

    // Addresses outside the map.
    QTest::newRow("read registers where none are")
        << frame("0300000002") << exception("83", illegalAddress);
    QTest::newRow("read registers past the variables")
        << frame("0305e60004") << exception("83", illegalAddress);
    QTest::newRow("read input registers where none are")
        << frame("0400000001") << exception("84", illegalAddress);
    QTest::newRow("read coils past the points")
        << frame("0101000001") << exception("81", illegalAddress);
    QTest::newRow("write coil past the points")
        << frame("050100ff00") << exception("85", illegalAddress);
    QTest::newRow("write register where none is")
        << frame("0601f40001") << exception("86", illegalAddress);
    QTest::newRow("write registers where none are")
        << frame("100fa000020400000001") << exception("90", illegalAddress);

    // Counts of zero and above the Modbus maxima.
    QTest::newRow("read 0 registers") << frame("0303e80000") << exception("83", illegalValue);
    QTest::newRow("read 126 registers") << frame("0303e8007e") << exception("83", illegalValue);
    QTest::newRow("read 126 input registers")
        << frame("040064007e") << exception("84", illegalValue);
    QTest::newRow("read 0 coils") << frame("0100000000") << exception("81", illegalValue);
    QTest::newRow("read 2001 coils") << frame("01000007d1") << exception("81", illegalValue);
    QTest::newRow("write 0 registers") << frame("1003e8000000") << exception("90", illegalValue);
    QTest::newRow("write 1969 coils")
        << frame("0f000007b1f7" + QByteArray(247 * 2, '0')) << exception("8f", illegalValue);

    // An address and count that run past 65535.
    QTest::newRow("read registers wrapping")
        << frame("03ffff0002") << exception("83", illegalAddress);
    QTest::newRow("read input registers wrapping")
        << frame("04ffff0002") << exception("84", illegalAddress);
    QTest::newRow("read coils wrapping") << frame("01ffff0002") << exception("81", illegalAddress);
    QTest::newRow("write coils wrapping")
        << frame("0ffffa000a02ffff") << exception("8f", illegalAddress);
    QTest::newRow("write registers wrapping")
        << frame("10ffff00020400000007") << exception("90", illegalAddress);
    QTest::newRow("write register at 65535")
        << frame("06ffff0001") << exception("86", illegalAddress);

    // Functions the controller lacks, the read-and-write one of an advisory among them.
    QTest::newRow("read and write registers")
        << frame("1703e8000203e800010200ff") << exception("97", illegalFunction);
    QTest::newRow("unknown function") << frame("42") << exception("c2", illegalFunction);

    // The largest frames that are allowed are still served.
    QTest::newRow("write 123 registers")
        << frame("1004b0007bf6" + QByteArray(246 * 2, '0')) << frame("1004b0007b");
}

void MalformedRequests::answered()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    SimulatorProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.errorText()));
    const int fd = ::open(QFile::encodeName(sim.device()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // Let the simulator see the open before anything is written (see its docs).
    QTest::qWait(50);

    QCOMPARE(::write(fd, request.constData(), size_t(request.size())), request.size());
    // Long enough for the simulator to give up on a frame that stops short.
    QCOMPARE(
        readReply(fd, reply.isEmpty() ? 1 : reply.size(), reply.isEmpty() ? 300 : 3000).toHex(' '),
        reply.toHex(' '));
    QCOMPARE(readReply(fd, 1, 100).toHex(' '), QByteArray());

    // It goes on: the next good request is answered, and right.
    const QByteArray readVariable3 = frame("0303ee0002");
    QCOMPARE(::write(fd, readVariable3.constData(), size_t(readVariable3.size())),
             readVariable3.size());
    QCOMPARE(readReply(fd, 9, 3000).toHex(' '), frame("0304fffffed4").toHex(' '));
    QVERIFY(sim.isRunning());
}

QTEST_GUILESS_MAIN(MalformedRequests)
#include "tst_malformedrequests.moc"
