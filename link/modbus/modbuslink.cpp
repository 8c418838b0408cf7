#include "modbuslink.h"

#include "hostlookup.h"
#include "registermap.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kReadCoils = 1;
constexpr int kReadHoldingRegisters = 3;
constexpr int kReadInputRegisters = 4;
constexpr int kWriteSingleCoil = 5;
constexpr int kWriteMultipleRegisters = 16;

constexpr const char *kOpenPort = "OpenPort";

QString systemError(int error)
{
    QString text = qt_error_string(error);
    if (text.size() > 1 && text.at(1).isLower())
        text[0] = text.at(0).toLower();
    return text;
}

QString libmodbusError(int error)
{
    return QString::fromLocal8Bit(modbus_strerror(error));
}

// An exception the controller sent, with a code Modbus defines.
bool isException(int error)
{
    return error > MODBUS_ENOBASE && error <= EMBXGTAR;
}

bool isHungUp(int fd)
{
    pollfd descriptor = {fd, POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLHUP | POLLERR));
}

timeval toTimeval(std::chrono::microseconds time)
{
    return {time_t(time.count() / 1000000), suseconds_t(time.count() % 1000000)};
}

void setResponseTimeout(modbus_t *context, std::chrono::microseconds time)
{
    const timeval tv = toTimeval(std::max(time, std::chrono::microseconds(1)));
    modbus_set_response_timeout(context, uint32_t(tv.tv_sec), uint32_t(tv.tv_usec));
}

double milliseconds(std::chrono::steady_clock::duration time)
{
    return std::chrono::duration<double, std::milli>(time).count();
}

QString hostAndPort(const QString &host, const QString &service)
{
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host, service)
                                           : QStringLiteral("%1:%2").arg(host, service);
}

} // namespace

void ModbusLink::ContextDeleter::operator()(modbus_t *context) const
{
    modbus_close(context);
    modbus_free(context);
}

ModbusLink::ModbusLink() = default;

ModbusLink::~ModbusLink()
{
    ClosePort();
}

QString ModbusLink::device() const
{
    return mContext ? mPort.device : QString();
}

qint32 ModbusLink::lastErrorNumber() const
{
    return mErrorNumber;
}

QString ModbusLink::lastErrorText() const
{
    return mErrorText;
}

qint32 ModbusLink::OpenPort(qint32 port)
{
    ClosePort();
    return openPort(port) ? 0 : -1;
}

// Nothing goes on the line here: the first operation's request is the first frame.
bool ModbusLink::openPort(qint32 port)
{
    if (port < LinkSettings::kFirstPort || port > LinkSettings::kLastPort) {
        return fail(kOpenPort, ENODEV,
                    QStringLiteral("port %1 has no device (ports %2 to %3)")
                        .arg(port)
                        .arg(LinkSettings::kFirstPort)
                        .arg(LinkSettings::kLastPort));
    }
    LinkSettings settings;
    LinkSettingsError settingsError;
    if (!readLinkSettings(linkSettingsSource(), &settings, &settingsError))
        return fail(kOpenPort, settingsError.number, settingsError.text);
    mPort = settings.port(port);
    mTcp = mPort.isTcp();
    // A close and an open do not stop a late reply on the same line; a new
    // connection, or another line, carries none.
    if (mTcp || mPort.device != mUnsettledDevice)
        mUnsettled = false;
    return mTcp ? connectTcp(kOpenPort) : openRtu();
}

bool ModbusLink::openRtu()
{
    std::unique_ptr<modbus_t, ContextDeleter> context(
        modbus_new_rtu(QFile::encodeName(mPort.device).constData(), mPort.baud, mPort.parity,
                       mPort.dataBits, mPort.stopBits));
    if (!context)
        return failConnect(kOpenPort, errno);
    configure(context.get());

    // The lock is taken on a descriptor of our own before libmodbus sets the line up, so
    // that a refused second client never touches the holder's line settings. flock keeps
    // out other processes even when they run as root, TIOCEXCL other users.
    int lockFd = ::open(QFile::encodeName(mPort.device).constData(),
                        O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    auto closeLock = qScopeGuard([&lockFd] {
        if (lockFd >= 0)
            ::close(lockFd);
    });
    if (lockFd < 0)
        return failConnect(kOpenPort, errno);
    if (::flock(lockFd, LOCK_EX | LOCK_NB) < 0)
        return failConnect(kOpenPort, errno == EWOULDBLOCK ? EBUSY : errno);
    if (modbus_connect(context.get()) < 0)
        return failConnect(kOpenPort, errno);
    const int fd = modbus_get_socket(context.get());
    struct stat locked = {};
    struct stat opened = {};
    if (::fstat(lockFd, &locked) < 0 || ::fstat(fd, &opened) < 0)
        return failConnect(kOpenPort, errno);
    if (locked.st_rdev != opened.st_rdev || locked.st_ino != opened.st_ino)
        return failConnect(kOpenPort, EBUSY);
    if (::ioctl(fd, TIOCEXCL) < 0)
        return failConnect(kOpenPort, errno);
    // libmodbus leaves the descriptor non-blocking with VMIN = VTIME = 0: a read of
    // input that was flushed after select() saw it (the simulator drops replies nobody
    // was left to read) then finds nothing, and libmodbus takes that for a hang-up.
    // Blocking with VTIME at a tenth of a second, such a read waits for the bytes that
    // come next instead, and one of bytes already there still returns at once. Writes
    // cannot block: each request goes out after a flush of the output, and is short.
    termios line = {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::tcgetattr(fd, &line) < 0 || flags < 0)
        return failConnect(kOpenPort, errno);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 1;
    if (::tcsetattr(fd, TCSANOW, &line) < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return failConnect(kOpenPort, errno);

    mContext = std::move(context);
    mLockFd = std::exchange(lockFd, -1);
    return true;
}

// libmodbus times and checks every call: no retries (it would sleep and send again),
// and with no byte timeout the response timeout bounds the whole reply.
void ModbusLink::configure(modbus_t *context) const
{
    modbus_set_debug(context, FALSE);
    modbus_set_error_recovery(context, MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_slave(context, mPort.unit);
    modbus_set_byte_timeout(context, 0, 0);
    setResponseTimeout(context, std::chrono::milliseconds(mPort.timeoutMs));
}

// The whole of it, name lookup included, within the port's timeout. libmodbus would
// look the name up itself without a bound, so it is handed a numeric address.
bool ModbusLink::connectTcp(const char *operation)
{
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const QString host = mPort.tcpHost();
    const QString service = mPort.tcpService();
    const auto budget = std::chrono::milliseconds(mPort.timeoutMs);
    const Clock::time_point deadline = Clock::now() + budget;
    const auto timedOut = [&](const QString &what) {
        return fail(operation, ETIMEDOUT,
                    QStringLiteral("timed out after %1 ms %2").arg(mPort.timeoutMs).arg(what));
    };

    const HostLookup lookup = lookUpHost(host.toStdString(), budget);
    switch (lookup.outcome) {
    case HostLookup::Outcome::Found:
        break;
    case HostLookup::Outcome::TimedOut:
        return timedOut(QStringLiteral("looking up %1").arg(host));
    case HostLookup::Outcome::NotFound:
        return fail(operation, ENXIO,
                    QStringLiteral("%1: no such host (%2)")
                        .arg(mPort.device, QString::fromStdString(lookup.reason)));
    case HostLookup::Outcome::Failed:
        return fail(operation, EAGAIN,
                    QStringLiteral("%1: the host could not be looked up (%2)")
                        .arg(mPort.device, QString::fromStdString(lookup.reason)));
    }

    int error = ETIMEDOUT;
    QString address;
    for (const std::string &numeric : lookup.addresses) {
        address = QString::fromStdString(numeric);
        const auto left = duration_cast<microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        std::unique_ptr<modbus_t, ContextDeleter> context(
            modbus_new_tcp_pi(numeric.c_str(), service.toUtf8().constData()));
        if (!context)
            return failConnect(operation, errno);
        configure(context.get());
        // libmodbus bounds its connect by the response timeout.
        setResponseTimeout(context.get(), left);
        if (modbus_connect(context.get()) == 0) {
            setResponseTimeout(context.get(), budget);
            mContext = std::move(context);
            return true;
        }
        // A connect libmodbus gave up on is still in progress.
        error = errno == EINPROGRESS ? ETIMEDOUT : errno;
        if (error != ECONNREFUSED && error != ENETUNREACH && error != EHOSTUNREACH &&
            error != EADDRNOTAVAIL && error != EAFNOSUPPORT)
            break;
    }
    if (error == ETIMEDOUT) {
        QString where = hostAndPort(host, service);
        if (!address.isEmpty() && address != host)
            where += QStringLiteral(" (%1)").arg(address);
        return timedOut(QStringLiteral("connecting to %1").arg(where));
    }
    return failConnect(operation, error);
}

void ModbusLink::closeContext()
{
    if (mContext && !mTcp)
        ::ioctl(modbus_get_socket(mContext.get()), TIOCNXCL);
    mContext.reset();
}

qint32 ModbusLink::ClosePort()
{
    closeContext();
    if (mLockFd >= 0)
        ::close(mLockFd);
    mLockFd = -1;
    return 0;
}

qint32 ModbusLink::SendIR(qint32 number, qint32 module, qint32 zone)
{
    constexpr const char *op = "SendIR";
    if (!ready(op) || !inRange(op, "IR number", number, 0, RegisterMap::kIrNumberMax) ||
        !inRange(op, "module", module, 0, RegisterMap::kIrModuleMax) ||
        !inRange(op, "zone", zone, 0, RegisterMap::kIrZoneMax))
        return -1;
    const qint32 values[] = {number, module, zone};
    return writeValues(op, RegisterMap::kIrSendBase, values, 3) ? 0 : -1;
}

qint32 ModbusLink::GetIR(qint32 *number, qint32 *module, qint32 *zone)
{
    constexpr const char *op = "GetIR";
    qint32 values[3] = {};
    if (!ready(op) || !hasPlaces(op, {number, module, zone}) ||
        !readValues(op, kReadInputRegisters, RegisterMap::kIrReceiveBase, values, 3))
        return -1;
    *number = values[0];
    *module = values[1];
    *zone = values[2];
    return 0;
}

qint32 ModbusLink::SendPoint(qint32 module, qint32 point, qint32 value)
{
    constexpr const char *op = "SendPoint";
    if (!ready(op) || !inRange(op, "module", module, 1, RegisterMap::kModules) ||
        !inRange(op, "point", point, 0, RegisterMap::kPointsPerModule - 1))
        return -1;
    if (value != 0 && value != 1) {
        fail(op, EINVAL, QStringLiteral("value %1 is not 0 or 1").arg(value));
        return -1;
    }
    const int address = RegisterMap::pointAddress(module - 1, point);
    const uint8_t bit = uint8_t(value);
    return transact(
               {op, kWriteSingleCoil, address, 1},
               [&](modbus_t *context) { return modbus_write_bit(context, address, bit); }, nullptr,
               &bit)
               ? 0
               : -1;
}

qint32 ModbusLink::GetPoint(qint32 module, qint32 point, qint32 *status)
{
    constexpr const char *op = "GetPoint";
    if (!ready(op) || !inRange(op, "module index", module, 0, RegisterMap::kModules - 1) ||
        !inRange(op, "point", point, 0, RegisterMap::kPointsPerModule - 1) ||
        !hasPlaces(op, {status}))
        return -1;
    const int address = RegisterMap::pointAddress(module, point);
    uint8_t bit = 0;
    if (!transact(
            {op, kReadCoils, address, 1},
            [&](modbus_t *context) { return modbus_read_bits(context, address, 1, &bit); }, nullptr,
            &bit))
        return -1;
    *status = bit ? 1 : 0;
    return 0;
}

qint32 ModbusLink::GetTimer(qint32 timer, qint32 *value)
{
    return readNumbered("GetTimer", "timer", timer, RegisterMap::kTimerCount,
                        RegisterMap::timerAddress(timer), value)
               ? 0
               : -1;
}

qint32 ModbusLink::GetVariable(qint32 variable, qint32 *value)
{
    return readNumbered("GetVariable", "variable", variable, RegisterMap::kVariableCount,
                        RegisterMap::variableAddress(variable), value)
               ? 0
               : -1;
}

qint32 ModbusLink::GetTime(qint32 *hour, qint32 *minute, qint32 *month, qint32 *date, qint32 *year,
                           qint32 *day)
{
    constexpr const char *op = "GetTime";
    qint32 values[RegisterMap::kClockValues] = {};
    if (!ready(op) || !hasPlaces(op, {hour, minute, month, date, year, day}) ||
        !readValues(op, kReadHoldingRegisters, RegisterMap::kClockBase, values,
                    RegisterMap::kClockValues))
        return -1;
    *hour = values[0];
    *minute = values[1];
    *month = values[2];
    *date = values[3];
    *year = values[4];
    *day = values[5];
    return 0;
}

qint32 ModbusLink::SetTime(qint32 hour, qint32 minute, qint32 month, qint32 date, qint32 year,
                           qint32 day)
{
    // The controller judges the values itself and answers bad ones with an exception.
    constexpr const char *op = "SetTime";
    if (!ready(op))
        return -1;
    const qint32 values[RegisterMap::kClockValues] = {hour, minute, month, date, year, day};
    return writeValues(op, RegisterMap::kClockBase, values, RegisterMap::kClockValues) ? 0 : -1;
}

bool ModbusLink::fail(const char *operation, int number, const QString &cause)
{
    mErrorNumber = number;
    mErrorText = QStringLiteral("%1: %2").arg(QLatin1String(operation), cause);
    return false;
}

// What libmodbus said of a failed call, in the controller's terms.
bool ModbusLink::failCall(const char *operation, int error)
{
    const QString &device = mPort.device;
    if (error == ETIMEDOUT) {
        return fail(operation, error,
                    QStringLiteral("timed out after %1 ms waiting for unit %2 on %3")
                        .arg(mPort.timeoutMs)
                        .arg(mPort.unit)
                        .arg(device));
    }
    // libmodbus gives exception code 0, which Modbus does not define, as MODBUS_ENOBASE.
    if (error == MODBUS_ENOBASE)
        error = EMBBADEXC;
    if (isException(error)) {
        return fail(operation, error,
                    QStringLiteral("the controller answered %1").arg(libmodbusError(error)));
    }
    switch (error) {
    case EMBBADCRC:
        return fail(operation, error, QStringLiteral("bad CRC in the reply from %1").arg(device));
    case EMBBADSLAVE:
        return fail(operation, error,
                    QStringLiteral("the reply on %1 came from another unit than unit %2")
                        .arg(device)
                        .arg(mPort.unit));
    case EMBBADEXC:
        // An exception code Modbus lacks, or an exception to another function.
        return fail(
            operation, error,
            QStringLiteral("the reply from %1 is not a valid exception for the request (%2)")
                .arg(device, libmodbusError(error)));
    case EMBBADDATA:
    case EMBMDATA:
    case EMBUNKEXC:
        return fail(operation, error,
                    QStringLiteral("the reply from %1 does not answer the request (%2)")
                        .arg(device, libmodbusError(error)));
    default:
        return failIo(operation, error);
    }
}

bool ModbusLink::failIo(const char *operation, int error)
{
    // libmodbus reads end of file as a reset connection; on a terminal that means the
    // device went away.
    if (!mTcp && error == ECONNRESET)
        error = EIO;
    QString cause;
    switch (error) {
    case EAGAIN:
        // The input was flushed between libmodbus seeing it and reading it.
        cause = QStringLiteral("the reply vanished from the input (flushed by another program?)");
        break;
    case EIO:
        cause = QStringLiteral("input/output error (is the device still there?)");
        break;
    case ECONNRESET:
    case EPIPE:
        cause = QStringLiteral("the gateway closed the connection");
        break;
    default:
        cause = systemError(error);
    }
    return fail(operation, error, QStringLiteral("%1: %2").arg(mPort.device, cause));
}

// Says why the port could not be opened or connected; always false.
bool ModbusLink::failConnect(const char *operation, int error)
{
    const QString &device = mPort.device;
    switch (error) {
    case EBUSY:
        return fail(operation, EBUSY,
                    QStringLiteral("%1 is busy: another program holds it").arg(device));
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return fail(operation, error, QStringLiteral("%1: no such device").arg(device));
    case EACCES:
    case EPERM:
        return fail(operation, error,
                    mTcp ? QStringLiteral("%1: permission denied").arg(device)
                         : QStringLiteral("%1: permission denied (is the user in the dialout "
                                          "group?)")
                               .arg(device));
    case ENOTTY:
        if (!mTcp)
            return fail(operation, error, QStringLiteral("%1: not a serial port").arg(device));
        break;
    case ECONNREFUSED:
        if (mTcp)
            return fail(operation, error, QStringLiteral("%1: connection refused").arg(device));
        break;
    default:
        break;
    }
    return fail(operation, error, QStringLiteral("%1: %2").arg(device, systemError(error)));
}

bool ModbusLink::ready(const char *operation)
{
    if (mContext)
        return true;
    return fail(operation, ENOTCONN, QStringLiteral("port not open"));
}

bool ModbusLink::inRange(const char *operation, const char *what, qint32 value, int low, int high)
{
    if (value >= low && value <= high)
        return true;
    return fail(operation, EINVAL,
                QStringLiteral("%1 %2 is out of range (%3 to %4)")
                    .arg(QLatin1String(what))
                    .arg(value)
                    .arg(low)
                    .arg(high));
}

bool ModbusLink::hasPlaces(const char *operation, std::initializer_list<const qint32 *> places)
{
    for (const qint32 *place : places) {
        if (!place)
            return fail(operation, EINVAL, QStringLiteral("no place for a result (null pointer)"));
    }
    return true;
}

// One 32-bit value of a numbered block (variables, timers), n from 0 to count - 1.
bool ModbusLink::readNumbered(const char *operation, const char *what, qint32 n, int count,
                              int address, qint32 *value)
{
    qint32 read = 0;
    if (!ready(operation) || !inRange(operation, what, n, 0, count - 1) ||
        !hasPlaces(operation, {value}) ||
        !readValues(operation, kReadHoldingRegisters, address, &read, 1))
        return false;
    *value = read;
    return true;
}

bool ModbusLink::readValues(const char *operation, int function, int address, qint32 *values,
                            int count)
{
    const int registers = 2 * count;
    uint16_t words[2 * RegisterMap::kClockValues] = {};
    const auto read = [&](modbus_t *context) {
        return function == kReadInputRegisters
                   ? modbus_read_input_registers(context, address, registers, words)
                   : modbus_read_registers(context, address, registers, words);
    };
    if (!transact({operation, function, address, registers}, read, words, nullptr))
        return false;
    fromRegisters(words, count, values);
    return true;
}

bool ModbusLink::writeValues(const char *operation, int address, const qint32 *values, int count)
{
    const int registers = 2 * count;
    uint16_t words[2 * RegisterMap::kClockValues] = {};
    toRegisters(values, count, words);
    return transact(
        {operation, kWriteMultipleRegisters, address, registers},
        [&](modbus_t *context) {
            return modbus_write_registers(context, address, registers, words);
        },
        words, nullptr);
}

void ModbusLink::toRegisters(const qint32 *values, int count, uint16_t *words) const
{
    const bool highFirst = mPort.wordOrder == PortSettings::WordOrder::HighFirst;
    for (int i = 0; i < count; ++i) {
        words[2 * i] =
            highFirst ? RegisterMap::highWord(values[i]) : RegisterMap::lowWord(values[i]);
        words[2 * i + 1] =
            highFirst ? RegisterMap::lowWord(values[i]) : RegisterMap::highWord(values[i]);
    }
}

void ModbusLink::fromRegisters(const uint16_t *words, int count, qint32 *values) const
{
    const bool highFirst = mPort.wordOrder == PortSettings::WordOrder::HighFirst;
    for (int i = 0; i < count; ++i) {
        values[i] = highFirst ? RegisterMap::fromWords(words[2 * i], words[2 * i + 1])
                              : RegisterMap::fromWords(words[2 * i + 1], words[2 * i]);
    }
}

// One request and its reply, made by libmodbus's call. For the trace, words or bits
// hold what was written, or receive what is read.
bool ModbusLink::transact(const Request &request, const std::function<int(modbus_t *)> &call,
                          const uint16_t *words, const uint8_t *bits)
{
    const Clock::time_point start = Clock::now();
    bool done = settle(request.operation);
    const Clock::time_point settled = Clock::now();
    if (done && modbus_flush(mContext.get()) < 0)
        done = failIo(request.operation, errno);
    if (done && call(mContext.get()) < 0) {
        const int error = errno;
        // A Modbus exception is a whole answer to this request: the line is in step.
        if (!isException(error)) {
            mUnsettled = true;
            mUnsettledDevice = mPort.device;
            mLastActivity = Clock::now();
        }
        done = failCall(request.operation, error);
    }
    if (mPort.trace)
        traceTransaction(request, done, words, bits, Clock::now() - start, settled - start);
    return done;
}

// After a failure, brings the line to where no reply to an earlier request can come.
bool ModbusLink::settle(const char *operation)
{
    if (!mUnsettled)
        return true;
    if (mTcp) {
        // A new connection carries no reply meant for the old one.
        modbus_close(mContext.get());
        if (modbus_connect(mContext.get()) < 0) {
            const int error = errno;
            if (error == EINPROGRESS) {
                return fail(operation, ETIMEDOUT,
                            QStringLiteral("timed out after %1 ms connecting again to %2")
                                .arg(mPort.timeoutMs)
                                .arg(hostAndPort(mPort.tcpHost(), mPort.tcpService())));
            }
            return failConnect(operation, error);
        }
    } else if (!waitForQuiet(operation)) {
        return false;
    }
    mUnsettled = false;
    return true;
}

// RTU replies carry nothing that ties them to their request: a late one would pass
// for the answer to the next. The controller answers within the timeout or gives up,
// so once the line has been quiet that long after a failure nothing more is coming.
// Whatever arrives meanwhile is dropped, and starts the quiet time anew; a line that
// never goes quiet fails the call after two timeouts.
bool ModbusLink::waitForQuiet(const char *operation)
{
    const auto quiet = std::chrono::milliseconds(mPort.timeoutMs);
    const Clock::time_point giveUp = Clock::now() + 2 * quiet;
    const int fd = modbus_get_socket(mContext.get());
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point quietAt = mLastActivity + quiet;
        if (now >= quietAt)
            return true;
        if (now >= giveUp) {
            return fail(operation, ETIMEDOUT,
                        QStringLiteral("timed out after %1 ms waiting for %2 to go quiet after "
                                       "the last failure")
                            .arg(2 * mPort.timeoutMs)
                            .arg(mPort.device));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(quietAt, giveUp) - now);
        const timespec timeout = {time_t(left.count() / 1000000000),
                                  long(left.count() % 1000000000)};
        pollfd descriptor = {fd, POLLIN, 0};
        const int rc = ::ppoll(&descriptor, 1, &timeout, nullptr);
        if (rc < 0 && errno != EINTR)
            return failIo(operation, errno);
        if (rc <= 0)
            continue;
        uint8_t dropped[256];
        const ssize_t n = ::read(fd, dropped, sizeof dropped);
        if (n > 0)
            mLastActivity = Clock::now();
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return failIo(operation, errno);
        else if ((n == 0 || (descriptor.revents & (POLLHUP | POLLERR))) && isHungUp(fd))
            return failIo(operation, EIO);
    }
}

void ModbusLink::traceTransaction(const Request &request, bool done, const uint16_t *words,
                                  const uint8_t *bits, Clock::duration took,
                                  Clock::duration settling) const
{
    std::string line = "zarvo-link " + QFile::encodeName(mPort.device).toStdString() + ' ' +
                       request.operation + " function " + std::to_string(request.function) +
                       " address " + std::to_string(request.address) + " count " +
                       std::to_string(request.count) + ": ";
    if (!done) {
        // The text without the operation, which the line already names.
        const qsizetype named = qsizetype(std::strlen(request.operation)) + 2;
        line +=
            "error " + std::to_string(mErrorNumber) + ", " + mErrorText.mid(named).toStdString();
    } else if (words) {
        line += "registers";
        char word[8];
        for (int i = 0; i < request.count; ++i) {
            std::snprintf(word, sizeof word, " %04x", words[i]);
            line += word;
        }
    } else if (bits) {
        line += "bits";
        for (int i = 0; i < request.count; ++i)
            line += bits[i] ? " 1" : " 0";
    }
    char timing[96];
    if (settling >= std::chrono::milliseconds(1)) {
        std::snprintf(timing, sizeof timing, " (%.3f ms, %.3f ms of it waiting for a quiet line)",
                      milliseconds(took), milliseconds(settling));
    } else {
        std::snprintf(timing, sizeof timing, " (%.3f ms)", milliseconds(took));
    }
    line += timing;
    line += '\n';
    std::fputs(line.c_str(), stderr);
}
