#include "enginetext.h"
#include "hostlookup.h"
#include "linksettingsfile.h"
#include "modbusengine.h"
#include "registermap.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A Modbus TCP gateway stand-in: libmodbus answers one connection at a time from a
// register map; the next reply can be made late, or the connection dropped instead.
class TcpGateway
{
public:
    ~TcpGateway()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mListener >= 0)
            ::close(mListener);
        if (mContext)
            modbus_free(mContext);
        if (mMap)
            modbus_mapping_free(mMap);
    }

    bool start()
    {
        mMap = modbus_mapping_new(256, 0, 3012, 106);
        mContext = modbus_new_tcp("127.0.0.1", 0);
        if (!mMap || !mContext)
            return false;
        mListener = modbus_tcp_listen(mContext, 1);
        sockaddr_in address = {};
        socklen_t length = sizeof address;
        if (mListener < 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr *>(&address), &length) < 0)
            return false;
        mPort = ntohs(address.sin_port);
        modbus_set_indication_timeout(mContext, 0, 20000);
        mThread = std::thread(&TcpGateway::serve, this);
        return true;
    }

    int port() const { return mPort; }
    int connections() const { return mConnections; }
    void slowNext(int ms) { mSlowMs = ms; }
    void dropConnectionNext() { mDrop = true; }
    // The next reply to a register read carries this unit or protocol identifier.
    void foreignHeaderNext(int unit, int protocol)
    {
        mForeignUnit = unit;
        mForeignProtocol = protocol;
        mForeign = true;
    }
    // The connection is closed after the next reply, as gateways close idle ones.
    void closeAfterNextReply() { mCloseAfterReply = true; }
    // Every register read is answered twice, the copy delayMs after the reply.
    void repeatReadReplies(int delayMs) { mRepeatMs = delayMs; }
    // The next request gets the gateway's own exception 0x0B at once, then its real
    // reply lateMs later.
    void gatewayExceptionNext(int lateMs) { mGatewayLateMs = lateMs; }
    // The transaction identifier of each request received.
    std::vector<int> transactions()
    {
        const std::lock_guard lock(mMutex);
        return mTransactions;
    }

    void setRegisters(int address, std::initializer_list<uint16_t> values)
    {
        const std::lock_guard lock(mMutex);
        for (uint16_t value : values)
            mMap->tab_registers[address++] = value;
    }

private:
    void serve()
    {
        while (!mStop) {
            pollfd listener = {mListener, POLLIN, 0};
            if (::poll(&listener, 1, 20) <= 0)
                continue;
            int client = mListener;
            if (modbus_tcp_accept(mContext, &client) < 0)
                continue;
            ++mConnections;
            answer();
            modbus_close(mContext);
        }
    }

    void answer()
    {
        uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!mStop) {
            const int length = modbus_receive(mContext, request);
            if (length < 0 && errno == ETIMEDOUT)
                continue;
            if (length < 0 || mDrop.exchange(false))
                return;
            if (const int slow = mSlowMs.exchange(0))
                std::this_thread::sleep_for(std::chrono::milliseconds(slow));
            const std::lock_guard lock(mMutex);
            mTransactions.push_back((request[0] << 8) | request[1]);
            const bool isRead = request[7] == MODBUS_FC_READ_HOLDING_REGISTERS;
            if (const int late = mGatewayLateMs.exchange(0)) {
                const uint8_t exception[] = {
                    request[0], request[1], 0, 0, 0, 3, request[6], uint8_t(request[7] | 0x80),
                    0x0b};
                (void)::send(modbus_get_socket(mContext), exception, sizeof exception,
                             MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(late));
                modbus_reply(mContext, request, length, mMap);
            } else if (mForeign.exchange(false)) {
                replyWithHeader(request, mForeignUnit, mForeignProtocol);
            } else if (const int repeat = mRepeatMs; repeat >= 0 && isRead) {
                replyWithHeader(request, request[6], 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(repeat));
                replyWithHeader(request, request[6], 0);
            } else {
                modbus_reply(mContext, request, length, mMap);
            }
            if (mCloseAfterReply.exchange(false))
                return;
        }
    }

    // A read holding registers reply written by hand, with the header asked for.
    void replyWithHeader(const uint8_t *request, int unit, int protocol)
    {
        const int address = (request[8] << 8) | request[9];
        const int count = (request[10] << 8) | request[11];
        std::vector<uint8_t> reply = {request[0],        request[1], uint8_t(protocol >> 8),
                                      uint8_t(protocol), 0,          uint8_t(3 + 2 * count),
                                      uint8_t(unit),     3,          uint8_t(2 * count)};
        for (int i = 0; i < count; ++i) {
            reply.push_back(uint8_t(mMap->tab_registers[address + i] >> 8));
            reply.push_back(uint8_t(mMap->tab_registers[address + i]));
        }
        (void)::send(modbus_get_socket(mContext), reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    modbus_t *mContext = nullptr;
    modbus_mapping_t *mMap = nullptr;
    int mListener = -1;
    int mPort = 0;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mDrop{false};
    std::atomic<bool> mForeign{false};
    std::atomic<int> mForeignUnit{1};
    std::atomic<int> mForeignProtocol{0};
    std::atomic<bool> mCloseAfterReply{false};
    std::atomic<int> mSlowMs{0};
    std::atomic<int> mRepeatMs{-1};
    std::atomic<int> mGatewayLateMs{0};
    std::atomic<int> mConnections{0};
    std::vector<int> mTransactions;
    std::mutex mMutex;
};

// A gateway whose accept queue is full: a new connect is never answered.
class FullGateway
{
public:
    ~FullGateway()
    {
        for (const int fd : mSockets)
            ::close(fd);
    }

    bool start()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return false;
        mSockets.push_back(listener);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 ||
            ::listen(listener, 0) < 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) < 0)
            return false;
        mPort = ntohs(address.sin_port);
        // Connect until one is left hanging: the queue is then full.
        for (int attempt = 0; attempt < 16; ++attempt) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (client < 0)
                return false;
            mSockets.push_back(client);
            if (::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                continue;
            if (errno != EINPROGRESS)
                return false;
            pollfd p = {client, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0)
                return true;
        }
        return false;
    }

    int port() const { return mPort; }

private:
    std::vector<int> mSockets;
    int mPort = 0;
};

// Stand-ins for the system's resolver: one that takes far longer than any timeout,
// and one that answers at once; neither asks any name server.
int slowResolver(const char *, const char *service, const addrinfo *hints, addrinfo **result)
{
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return ::getaddrinfo("127.0.0.1", service, hints, result);
}

int quickResolver(const char *, const char *service, const addrinfo *hints, addrinfo **result)
{
    return ::getaddrinfo("127.0.0.1", service, hints, result);
}

} // namespace

class EngineTcpTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readsAndWrites();
    void lateReplyIsDropped();
    void repeatedReplies_data();
    void repeatedReplies();
    void gatewayExceptionThenLateReply();
    void gatewayClosesTheConnection();
    void connectionRefused();
    void nameFromTheHostsFile();
    void connectNeverAnswered();
    void lookupBounded();
    void foreignReplyHeader_data();
    void foreignReplyHeader();
    void idleConnectionClosed();
    void pendingLookupsBounded();

private:
    void writeConfig(int port);

    std::unique_ptr<QTemporaryDir> mDir;
    QString mConfig;
    std::unique_ptr<TcpGateway> mGateway;
};

void EngineTcpTest::initTestCase()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    mConfig = mDir->filePath(QStringLiteral("link.ini"));
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(mConfig));
}

void EngineTcpTest::init()
{
    mGateway = std::make_unique<TcpGateway>();
    QVERIFY(mGateway->start());
    writeConfig(mGateway->port());
}

void EngineTcpTest::cleanup()
{
    mGateway.reset();
}

void EngineTcpTest::writeConfig(int port)
{
    QVERIFY(writeLinkSettings(mConfig, 2, QStringLiteral("tcp://127.0.0.1:%1").arg(port), 200));
}

void EngineTcpTest::readsAndWrites()
{
    mGateway->setRegisters(RegisterMap::variableAddress(4), {0xfffe, 0x1dc0});
    ModbusEngine link;
    QCOMPARE(link.openPort(2), 0);
    qint32 v[6] = {};
    QCOMPARE(link.getVariable(4, &v[0]), 0);
    QCOMPARE(v[0], qint32(0xfffe1dc0));
    QCOMPARE(link.sendPoint(1, 9, 1), 0);
    QCOMPARE(link.getPoint(0, 9, &v[0]), 0);
    QCOMPARE(v[0], 1);
    QCOMPARE(link.setTime(7, 8, 9, 10, 2031, 5), 0);
    QCOMPARE(link.getTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    QCOMPARE(QList<qint32>(v, v + 6), QList<qint32>({7, 8, 9, 10, 2031, 5}));
}

// After a failure the link connects anew, so the late reply goes to a connection
// nobody reads any more and never passes for the answer to the next request.
void EngineTcpTest::lateReplyIsDropped()
{
    mGateway->setRegisters(RegisterMap::variableAddress(1), {0, 111});
    mGateway->setRegisters(RegisterMap::variableAddress(2), {0, 222});
    ModbusEngine link;
    QCOMPARE(link.openPort(2), 0);
    mGateway->slowNext(300);
    qint32 value = 0;
    QVERIFY(link.getVariable(1, &value) < 0);
    QCOMPARE(link.errorNumber(), ETIMEDOUT);
    QCOMPARE(errorTextOf(link),
             QStringLiteral("GetVariable: timed out after 200 ms waiting for unit 1 on "
                            "tcp://127.0.0.1:%1")
                 .arg(mGateway->port()));
    QCOMPARE(link.getVariable(2, &value), 0);
    QCOMPARE(value, 222);
    QCOMPARE(link.getVariable(1, &value), 0);
    QCOMPARE(value, 111);
    QCOMPARE(mGateway->connections(), 2);
}

void EngineTcpTest::repeatedReplies_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("copy at once") << 0;
    QTest::newRow("copy 20 ms later") << 20;
    QTest::newRow("copy 50 ms later") << 50;
}

// A gateway that sends each reply twice: every request carries a transaction
// identifier of its own, and a reply to an earlier one is passed over, so each
// variable reads as its own value and no call fails.
void EngineTcpTest::repeatedReplies()
{
    QFETCH(int, delayMs);
    for (int n = 1; n <= 4; ++n)
        mGateway->setRegisters(RegisterMap::variableAddress(n), {0, uint16_t(1000 * (n + 1))});
    mGateway->repeatReadReplies(delayMs);
    ModbusEngine link;
    QCOMPARE(link.openPort(2), 0);
    for (int round = 0; round < 2; ++round) {
        for (int n = 1; n <= 4; ++n) {
            qint32 value = 0;
            QVERIFY2(link.getVariable(n, &value) == 0, qPrintable(errorTextOf(link)));
            QCOMPARE(value, 1000 * (n + 1));
        }
        QCOMPARE(link.sendPoint(1, 2, 1), 0);
    }
    const std::vector<int> transactions = mGateway->transactions();
    QCOMPARE(transactions.size(), size_t(10));
    QCOMPARE(std::set<int>(transactions.begin(), transactions.end()).size(), size_t(10));
    QCOMPARE(mGateway->connections(), 1);
}

// The gateway's own exception, then the controller's real reply late: the call fails
// naming the gateway, and the connection is made anew so that the late reply never
// answers a later request.
void EngineTcpTest::gatewayExceptionThenLateReply()
{
    for (int n = 1; n <= 3; ++n)
        mGateway->setRegisters(RegisterMap::variableAddress(n), {0, uint16_t(1000 * (n + 1))});
    ModbusEngine link;
    QCOMPARE(link.openPort(2), 0);
    mGateway->gatewayExceptionNext(20);
    qint32 value = 4711;
    QVERIFY(link.getVariable(1, &value) < 0);
    QCOMPARE(value, 4711);
    QCOMPARE(link.errorNumber(), int(EMBXGTAR));
    QCOMPARE(errorTextOf(link),
             QStringLiteral("GetVariable: the gateway at tcp://127.0.0.1:%1 answered: target "
                            "device failed to respond")
                 .arg(mGateway->port()));
    for (int n = 2; n <= 3; ++n) {
        QCOMPARE(link.getVariable(n, &value), 0);
        QCOMPARE(value, 1000 * (n + 1));
    }
    QCOMPARE(mGateway->connections(), 2);
}

void EngineTcpTest::gatewayClosesTheConnection()
{
    ModbusEngine link;
    QCOMPARE(link.openPort(2), 0);
    mGateway->dropConnectionNext();
    qint32 value = 0;
    QVERIFY(link.getVariable(1, &value) < 0);
    QCOMPARE(link.errorNumber(), ECONNRESET);
    QCOMPARE(errorTextOf(link),
             QStringLiteral("GetVariable: tcp://127.0.0.1:%1: the gateway closed the connection")
                 .arg(mGateway->port()));

    // The next call connects again by itself.
    mGateway->setRegisters(RegisterMap::variableAddress(1), {0, 111});
    QCOMPARE(link.getVariable(1, &value), 0);
    QCOMPARE(value, 111);
    QCOMPARE(mGateway->connections(), 2);
}

void EngineTcpTest::connectionRefused()
{
    const int port = mGateway->port();
    mGateway.reset();
    ModbusEngine link;
    QVERIFY(link.openPort(2) < 0);
    QCOMPARE(link.errorNumber(), ECONNREFUSED);
    QCOMPARE(errorTextOf(link),
             QStringLiteral("OpenPort: tcp://127.0.0.1:%1: connection refused").arg(port));
}

// localhost may come first as ::1, where nobody listens; the next address is tried.
void EngineTcpTest::nameFromTheHostsFile()
{
    QVERIFY(writeLinkSettings(mConfig, 2,
                              QStringLiteral("tcp://localhost:%1").arg(mGateway->port()), 500));
    mGateway->setRegisters(RegisterMap::variableAddress(6), {0, 666});
    ModbusEngine link;
    QVERIFY2(link.openPort(2) == 0, qPrintable(errorTextOf(link)));
    qint32 value = 0;
    QCOMPARE(link.getVariable(6, &value), 0);
    QCOMPARE(value, 666);
}

void EngineTcpTest::connectNeverAnswered()
{
    FullGateway full;
    QVERIFY(full.start());
    writeConfig(full.port());
    ModbusEngine link;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(link.openPort(2) < 0);
    const qint64 elapsedMs = timer.elapsed();
    QCOMPARE(link.errorNumber(), ETIMEDOUT);
    QCOMPARE(errorTextOf(link),
             QStringLiteral("OpenPort: timed out after 200 ms connecting to 127.0.0.1:%1")
                 .arg(full.port()));
    QVERIFY2(elapsedMs >= 190 && elapsedMs < 1000, qPrintable(QString::number(elapsedMs)));
    QVERIFY(link.device().empty());
}

// The lookup cannot be interrupted, so it is left behind when its time is up.
void EngineTcpTest::lookupBounded()
{
    QElapsedTimer timer;
    timer.start();
    const HostLookup slow = lookUpHost("gateway", std::chrono::milliseconds(100), slowResolver);
    const qint64 elapsedMs = timer.elapsed();
    QVERIFY(slow.outcome == HostLookup::Outcome::TimedOut);
    QVERIFY(slow.addresses.empty());
    QVERIFY2(elapsedMs >= 95 && elapsedMs < 1000, qPrintable(QString::number(elapsedMs)));

    const HostLookup quick = lookUpHost("gateway", std::chrono::milliseconds(1000), quickResolver);
    QVERIFY(quick.outcome == HostLookup::Outcome::Found);
    QCOMPARE(quick.addresses, std::vector<std::string>{"127.0.0.1"});

    // A numeric address needs no resolver at all.
    const HostLookup numeric = lookUpHost("::1", std::chrono::milliseconds(1), slowResolver);
    QVERIFY(numeric.outcome == HostLookup::Outcome::Found);
    QCOMPARE(numeric.addresses, std::vector<std::string>{"::1"});
}

// A reply for another unit, or of another protocol, answers no request of ours: the call
// fails as it would over RTU, and the next one reads the right value.
void EngineTcpTest::foreignReplyHeader_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("cause");

    QTest::newRow("another unit") << 7 << 0 << int(EMBBADSLAVE)
                                  << "the reply on %1 came from another unit than unit 1";
    QTest::newRow("protocol identifier 1")
        << 1 << 1 << int(EMBBADDATA) << "the reply from %1 does not answer the request (%2)";
    QTest::newRow("protocol identifier 0x100")
        << 1 << 0x100 << int(EMBBADDATA) << "the reply from %1 does not answer the request (%2)";
}

void EngineTcpTest::foreignReplyHeader()
{
    QFETCH(int, unit);
    QFETCH(int, protocol);
    QFETCH(int, number);
    QFETCH(QString, cause);
    mGateway->setRegisters(RegisterMap::variableAddress(1), {0, 111});
    mGateway->setRegisters(RegisterMap::variableAddress(2), {0, 222});
    ModbusEngine link;
    QCOMPARE(link.openPort(2), 0);
    mGateway->foreignHeaderNext(unit, protocol);
    qint32 value = 4711;
    QVERIFY(link.getVariable(1, &value) < 0);
    QCOMPARE(value, 4711);
    QCOMPARE(link.errorNumber(), number);
    const QString device = QStringLiteral("tcp://127.0.0.1:%1").arg(mGateway->port());
    QCOMPARE(errorTextOf(link),
             "GetVariable: " + cause.arg(device, QString::fromLatin1(modbus_strerror(number))));
    QCOMPARE(link.getVariable(2, &value), 0);
    QCOMPARE(value, 222);
}

// A gateway that closes an idle connection costs no failed call: the link finds the
// connection closed and connects again before it sends.
void EngineTcpTest::idleConnectionClosed()
{
    mGateway->setRegisters(RegisterMap::variableAddress(1), {0, 111});
    ModbusEngine link;
    QCOMPARE(link.openPort(2), 0);
    mGateway->closeAfterNextReply();
    qint32 value = 0;
    QCOMPARE(link.getVariable(1, &value), 0);
    QTest::qWait(100);
    value = 0;
    QVERIFY2(link.getVariable(1, &value) == 0, qPrintable(errorTextOf(link)));
    QCOMPARE(value, 111);
    QCOMPARE(mGateway->connections(), 2);
}

// Lookups a dead name server holds are left behind, but only a few at a time: past
// that a lookup fails at once instead of starting yet another thread.
void EngineTcpTest::pendingLookupsBounded()
{
    int timedOut = 0;
    int refused = 0;
    for (int i = 0; i < 3 * kMaxPendingLookups; ++i) {
        const HostLookup lookup = lookUpHost("gateway", std::chrono::milliseconds(5), slowResolver);
        if (lookup.outcome == HostLookup::Outcome::TimedOut) {
            ++timedOut;
        } else {
            QVERIFY(lookup.outcome == HostLookup::Outcome::Failed);
            QCOMPARE(QString::fromStdString(lookup.reason),
                     QStringLiteral("too many host lookups still waiting for an answer"));
            ++refused;
        }
    }
    QVERIFY2(timedOut <= kMaxPendingLookups, qPrintable(QString::number(timedOut)));
    QVERIFY(refused >= 2 * kMaxPendingLookups);
}

QTEST_GUILESS_MAIN(EngineTcpTest)
#include "tst_enginetcp.moc"
