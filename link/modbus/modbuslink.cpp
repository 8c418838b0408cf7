#include "modbuslink.h"

#include "registermap.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

using namespace ModbusFrame;

namespace {

constexpr uint8_t kReadCoils = 1;
constexpr uint8_t kReadHoldingRegisters = 3;
constexpr uint8_t kReadInputRegisters = 4;
constexpr uint8_t kWriteSingleCoil = 5;
constexpr uint8_t kWriteMultipleRegisters = 16;

// An RTU reply carries nothing that ties it to its request, so a reply that comes
// after we gave up on it would pass for the answer to the next request of its kind.
// The controller answers strictly in turn; so after a failure the next call first
// sends a probe and drops everything up to the probe's answer. A probe reads a
// number of holding registers that no operation reads (never 2 or 12), and never
// the number of a probe still unanswered, so its answer is told apart from every
// other reply, late answers to earlier probes included.
constexpr int kProbeAddress = RegisterMap::kVariableBase;
constexpr int kMaxProbeSize = 125;

constexpr bool isProbeSize(int registers)
{
    return registers >= 1 && registers <= kMaxProbeSize && registers != 2 &&
           registers != RegisterMap::kClockRegisters;
}

constexpr const char *kOpenPort = "OpenPort";

QString systemError(int error)
{
    QString text = qt_error_string(error);
    if (text.size() > 1 && text.at(1).isLower())
        text[0] = text.at(0).toLower();
    return text;
}

uint8_t high(int value)
{
    return uint8_t((value >> 8) & 0xff);
}

uint8_t low(int value)
{
    return uint8_t(value & 0xff);
}

bool isProbeReply(const uint8_t *pdu, int length)
{
    return length >= 2 && pdu[0] == kReadHoldingRegisters && length == 2 + pdu[1] &&
           pdu[1] % 2 == 0 && isProbeSize(pdu[1] / 2);
}

bool isHungUp(int fd)
{
    pollfd descriptor = {fd, POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLHUP | POLLERR));
}

QString exceptionName(uint8_t code, int *number)
{
    if (code > 0 && code < MODBUS_EXCEPTION_MAX) {
        *number = MODBUS_ENOBASE + code;
        return QString::fromLocal8Bit(modbus_strerror(*number));
    }
    *number = EMBBADEXC;
    return QStringLiteral("exception code %1, which Modbus does not define").arg(code);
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

    std::unique_ptr<modbus_t, ContextDeleter> context(
        mTcp ? modbus_new_tcp_pi(mPort.tcpHost().toUtf8().constData(),
                                 mPort.tcpService().toUtf8().constData())
             : modbus_new_rtu(QFile::encodeName(mPort.device).constData(), mPort.baud, mPort.parity,
                              mPort.dataBits, mPort.stopBits));
    if (!context)
        return failOpen(errno);
    modbus_set_debug(context.get(), FALSE);
    modbus_set_error_recovery(context.get(), MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_slave(context.get(), mPort.unit);
    modbus_set_response_timeout(context.get(), uint32_t(mPort.timeoutMs / 1000),
                                uint32_t(mPort.timeoutMs % 1000) * 1000);
    // Five character times at the port's rate, at least two milliseconds.
    const uint32_t byteTimeoutUs =
        std::max<uint32_t>(2000, 5u * 11u * 1000000u / uint32_t(mPort.baud));
    modbus_set_byte_timeout(context.get(), 0, byteTimeoutUs);
    // The lock is taken on a descriptor of our own before libmodbus sets the line up, so
    // that a refused second client never touches the holder's line settings. flock keeps
    // out other processes even when they run as root, TIOCEXCL other users.
    int lockFd = -1;
    auto closeLock = qScopeGuard([&lockFd] {
        if (lockFd >= 0)
            ::close(lockFd);
    });
    if (!mTcp) {
        lockFd = ::open(QFile::encodeName(mPort.device).constData(),
                        O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (lockFd < 0)
            return failOpen(errno);
        if (::flock(lockFd, LOCK_EX | LOCK_NB) < 0)
            return failOpen(errno == EWOULDBLOCK ? EBUSY : errno);
    }
    if (modbus_connect(context.get()) < 0)
        return failOpen(errno);
    const int fd = modbus_get_socket(context.get());
    if (!mTcp) {
        struct stat locked = {};
        struct stat opened = {};
        if (::fstat(lockFd, &locked) < 0 || ::fstat(fd, &opened) < 0)
            return failOpen(errno);
        if (locked.st_rdev != opened.st_rdev || locked.st_ino != opened.st_ino)
            return failOpen(EBUSY);
        if (::ioctl(fd, TIOCEXCL) < 0)
            return failOpen(errno);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return failOpen(errno);

    mContext = std::move(context);
    mFd = fd;
    mLockFd = std::exchange(lockFd, -1);
    // The port may still carry a reply to what a previous user asked.
    mResync = !mTcp;
    mProbesInFlight.clear();
    mTransaction = 0;
    mInputLength = 0;
    return true;
}

qint32 ModbusLink::ClosePort()
{
    if (mContext) {
        if (!mTcp)
            ::ioctl(mFd, TIOCNXCL);
        mContext.reset();
    }
    if (mLockFd >= 0)
        ::close(mLockFd);
    mLockFd = -1;
    mFd = -1;
    mInputLength = 0;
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
    return writeBit(op, RegisterMap::pointAddress(module - 1, point), value == 1) ? 0 : -1;
}

qint32 ModbusLink::GetPoint(qint32 module, qint32 point, qint32 *status)
{
    constexpr const char *op = "GetPoint";
    uint8_t bits = 0;
    if (!ready(op) || !inRange(op, "module index", module, 0, RegisterMap::kModules - 1) ||
        !inRange(op, "point", point, 0, RegisterMap::kPointsPerModule - 1) ||
        !hasPlaces(op, {status}) || !readBits(op, RegisterMap::pointAddress(module, point), &bits))
        return -1;
    *status = bits & 1;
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

bool ModbusLink::failIo(const char *operation, int error)
{
    QString cause;
    switch (error) {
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

bool ModbusLink::failTimeout(const char *operation, int received)
{
    QString cause = QStringLiteral("timed out after %1 ms waiting for unit %2 on %3")
                        .arg(mPort.timeoutMs)
                        .arg(mPort.unit)
                        .arg(mPort.device);
    if (received > 0)
        cause += QStringLiteral(" (%1 bytes of a reply arrived)").arg(received);
    return fail(operation, ETIMEDOUT, cause);
}

// Says why the port could not be opened and leaves it closed; always false.
bool ModbusLink::failOpen(int error)
{
    const QString &device = mPort.device;
    switch (error) {
    case EBUSY:
        return fail(kOpenPort, EBUSY,
                    QStringLiteral("%1 is busy: another program holds it").arg(device));
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return fail(kOpenPort, error, QStringLiteral("%1: no such device").arg(device));
    case EACCES:
    case EPERM:
        return fail(kOpenPort, error,
                    mTcp ? QStringLiteral("%1: permission denied").arg(device)
                         : QStringLiteral("%1: permission denied (is the user in the dialout "
                                          "group?)")
                               .arg(device));
    case ENOTTY:
        if (!mTcp)
            return fail(kOpenPort, error, QStringLiteral("%1: not a serial port").arg(device));
        break;
    case ECONNREFUSED:
        if (mTcp)
            return fail(kOpenPort, error,
                        QStringLiteral("%1: connection refused (or no such host)").arg(device));
        break;
    default:
        break;
    }
    return fail(kOpenPort, error, QStringLiteral("%1: %2").arg(device, systemError(error)));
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

bool ModbusLink::readBits(const char *operation, int address, uint8_t *bits)
{
    const uint8_t pdu[] = {kReadCoils, high(address), low(address), 0, 1};
    return exchange(operation, pdu, sizeof pdu, 1, bits);
}

bool ModbusLink::writeBit(const char *operation, int address, bool on)
{
    const uint8_t pdu[] = {kWriteSingleCoil, high(address), low(address), uint8_t(on ? 0xff : 0),
                           0};
    return exchange(operation, pdu, sizeof pdu, 0, nullptr);
}

bool ModbusLink::readValues(const char *operation, uint8_t function, int address, qint32 *values,
                            int count)
{
    const int registers = 2 * count;
    const uint8_t pdu[] = {function, high(address), low(address), high(registers), low(registers)};
    std::array<uint8_t, 4 * RegisterMap::kClockValues> data{};
    if (!exchange(operation, pdu, sizeof pdu, 2 * registers, data.data()))
        return false;
    for (int i = 0; i < count; ++i)
        values[i] = fromRegisters(data.data() + 4 * i);
    return true;
}

bool ModbusLink::writeValues(const char *operation, int address, const qint32 *values, int count)
{
    const int registers = 2 * count;
    std::array<uint8_t, 6 + 4 * RegisterMap::kClockValues> pdu{};
    pdu[0] = kWriteMultipleRegisters;
    pdu[1] = high(address);
    pdu[2] = low(address);
    pdu[3] = high(registers);
    pdu[4] = low(registers);
    pdu[5] = uint8_t(2 * registers);
    for (int i = 0; i < registers; ++i) {
        const uint16_t word = toRegister(values[i / 2], i % 2);
        pdu[size_t(6 + 2 * i)] = high(word);
        pdu[size_t(7 + 2 * i)] = low(word);
    }
    return exchange(operation, pdu.data(), 6 + 2 * registers, 0, nullptr);
}

uint16_t ModbusLink::toRegister(qint32 value, int half) const
{
    const bool highWord = (half == 0) == (mPort.wordOrder == PortSettings::WordOrder::HighFirst);
    return highWord ? RegisterMap::highWord(value) : RegisterMap::lowWord(value);
}

qint32 ModbusLink::fromRegisters(const uint8_t *bytes) const
{
    const uint16_t first = uint16_t(bytes[0] << 8 | bytes[1]);
    const uint16_t second = uint16_t(bytes[2] << 8 | bytes[3]);
    return mPort.wordOrder == PortSettings::WordOrder::HighFirst
               ? RegisterMap::fromWords(first, second)
               : RegisterMap::fromWords(second, first);
}

// One request and its reply, all within the port's timeout. For a read, dataBytes
// is what the reply must carry and data receives it; a write's reply must echo it.
bool ModbusLink::exchange(const char *operation, const uint8_t *pdu, int pduLength, int dataBytes,
                          uint8_t *data)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(mPort.timeoutMs);
    mInputLength = 0;
    const bool done = (modbus_flush(mContext.get()) >= 0 || failIo(operation, errno)) &&
                      (!mResync || resynchronise(operation, deadline)) &&
                      send(operation, pdu, pduLength, deadline) &&
                      receive(operation, pdu, dataBytes, data, deadline);
    // Whatever went wrong, the reply to this request may still be on its way, or what
    // was taken for it (an exception, say) may have been a late answer to a probe.
    if (!done && !mTcp)
        mResync = true;
    return done;
}

uint8_t ModbusLink::nextProbeSize()
{
    for (int registers = 1; registers <= kMaxProbeSize; ++registers) {
        if (isProbeSize(registers) && std::find(mProbesInFlight.begin(), mProbesInFlight.end(),
                                                registers) == mProbesInFlight.end()) {
            mProbesInFlight.push_back(uint8_t(registers));
            return uint8_t(registers);
        }
    }
    // Every size is out, which takes over a hundred unanswered probes: the oldest
    // is taken for lost.
    const uint8_t registers = mProbesInFlight.front();
    mProbesInFlight.pop_front();
    mProbesInFlight.push_back(registers);
    return registers;
}

// In turn, the controller has also answered (or dropped) every probe before this one.
void ModbusLink::probeAnswered(uint8_t registers)
{
    const auto answered = std::find(mProbesInFlight.begin(), mProbesInFlight.end(), registers);
    if (answered != mProbesInFlight.end())
        mProbesInFlight.erase(mProbesInFlight.begin(), answered + 1);
}

bool ModbusLink::resynchronise(const char *operation, Clock::time_point deadline)
{
    const uint8_t registers = nextProbeSize();
    const uint8_t probe[] = {kReadHoldingRegisters, high(kProbeAddress), low(kProbeAddress), 0,
                             registers};
    if (!send(operation, probe, sizeof probe, deadline))
        return false;
    const uint8_t head[] = {uint8_t(mPort.unit), kReadHoldingRegisters, uint8_t(2 * registers)};
    const int length = 1 + 2 + 2 * registers + 2;
    Stray stray;
    for (;;) {
        for (int at = 0; at + length <= mInputLength; ++at) {
            const uint8_t *frame = mInput.data() + at;
            if (std::memcmp(frame, head, sizeof head) != 0 || !rtuCrcMatches(frame, length))
                continue;
            if (at > 0)
                trace("<", mInput.data(), at, " (dropped: came before the probe's answer)");
            trace("<", frame, length, " (the probe's answer)");
            probeAnswered(registers);
            consumeInput(at + length);
            mResync = false;
            return true;
        }
        if (!noteStrays(operation, &stray))
            return false;
        // Keep what could still be the start of the probe's answer.
        const int keep = length - 1;
        if (mInputLength > keep) {
            trace("<", mInput.data(), mInputLength - keep,
                  " (dropped: came before the probe's answer)");
            consumeInput(mInputLength - keep);
        }
        const int rc = fillInput(mInputLength + 1, deadline);
        if (rc < 0)
            return failIo(operation, errno);
        if (rc == 0)
            break;
    }
    // What came instead of the probe's answer says more than a timeout would.
    if (stray.unit >= 0) {
        return fail(
            operation, EMBBADSLAVE,
            QStringLiteral("reply from unit %1, expected unit %2").arg(stray.unit).arg(mPort.unit));
    }
    if (stray.badCrc)
        return fail(operation, EMBBADCRC,
                    QStringLiteral("bad CRC in the reply from %1").arg(mPort.device));
    if (stray.garbled)
        return fail(operation, EMBBADDATA,
                    QStringLiteral("garbled reply from %1").arg(mPort.device));
    return failTimeout(operation, 0);
}

// Looks through what came while waiting for a probe's answer. Only the probe's own
// answer brings the line back in step; but a Modbus exception fails the call at once
// (to a probe, it need not be), and whole replies from other units and broken
// frames are remembered to explain a timeout.
bool ModbusLink::noteStrays(const char *operation, Stray *stray)
{
    for (int at = 0; at < mInputLength;) {
        const uint8_t *frame = mInput.data() + at;
        const int have = mInputLength - at;
        const int length = rtuReplyLength(frame, have);
        if (length < 0) {
            stray->garbled = true;
            ++at;
            continue;
        }
        if (length == 0 || length > have)
            break;
        if (!rtuCrcMatches(frame, length)) {
            stray->badCrc = true;
            ++at;
            continue;
        }
        if (frame[0] != mPort.unit) {
            stray->unit = frame[0];
        } else if (frame[1] == (kReadHoldingRegisters | kExceptionFlag)) {
            int number = 0;
            const QString name = exceptionName(frame[2], &number);
            trace("<", frame, length, "");
            return fail(operation, number, QStringLiteral("the controller answered %1").arg(name));
        }
        at += length;
    }
    return true;
}

bool ModbusLink::send(const char *operation, const uint8_t *pdu, int pduLength,
                      Clock::time_point deadline)
{
    std::array<uint8_t, kMaxAdu> adu{};
    const uint8_t unit = uint8_t(mPort.unit);
    const int length = mTcp ? buildTcp(adu.data(), ++mTransaction, unit, pdu, pduLength)
                            : buildRtu(adu.data(), unit, pdu, pduLength);
    trace(">", adu.data(), length, "");
    int sent = 0;
    while (sent < length) {
        const ssize_t n = mTcp ? ::send(mFd, adu.data() + sent, size_t(length - sent), MSG_NOSIGNAL)
                               : ::write(mFd, adu.data() + sent, size_t(length - sent));
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return failIo(operation, errno);
        const int rc = waitFor(POLLOUT, deadline);
        if (rc == 0)
            return failTimeout(operation, 0);
        if (rc < 0)
            return failIo(operation, errno);
    }
    return true;
}

bool ModbusLink::receive(const char *operation, const uint8_t *pdu, int dataBytes, uint8_t *data,
                         Clock::time_point deadline)
{
    for (;;) {
        int length = 0;
        if (!readFrame(operation, deadline, &length))
            return false;
        const uint8_t *frame = mInput.data();
        const uint8_t unit = mTcp ? frame[kTcpHeader - 1] : frame[0];
        const uint8_t *reply = frame + (mTcp ? kTcpHeader : 1);
        const int replyLength = length - (mTcp ? kTcpHeader : kRtuOverhead);

        // Only a probe still unanswered can be answered late; any other reply of that
        // shape is a wrong answer to this request.
        const bool late = mTcp ? tcpTransaction(frame) != mTransaction
                               : isProbeReply(reply, replyLength) &&
                                     std::find(mProbesInFlight.begin(), mProbesInFlight.end(),
                                               reply[1] / 2) != mProbesInFlight.end();
        if (late) {
            trace("<", frame, length, " (dropped: a late answer to an earlier request)");
            if (!mTcp)
                probeAnswered(reply[1] / 2);
            consumeInput(length);
            continue;
        }
        trace("<", frame, length, "");
        if (unit != mPort.unit) {
            return fail(
                operation, EMBBADSLAVE,
                QStringLiteral("reply from unit %1, expected unit %2").arg(unit).arg(mPort.unit));
        }
        if (reply[0] == (pdu[0] | kExceptionFlag) && replyLength == 2) {
            int number = 0;
            const QString name = exceptionName(reply[1], &number);
            return fail(operation, number, QStringLiteral("the controller answered %1").arg(name));
        }
        const bool fits =
            reply[0] == pdu[0] &&
            (dataBytes > 0 ? replyLength == 2 + dataBytes && reply[1] == dataBytes
                           : replyLength == 5 && std::memcmp(reply + 1, pdu + 1, 4) == 0);
        if (!fits) {
            return fail(operation, EMBBADDATA,
                        QStringLiteral("the reply from %1 does not answer the request "
                                       "(function %2, %3 bytes)")
                            .arg(mPort.device)
                            .arg(reply[0])
                            .arg(replyLength));
        }
        if (dataBytes > 0)
            std::memcpy(data, reply + 2, size_t(dataBytes));
        return true;
    }
}

// Brings one whole frame to the start of the input and checks its CRC.
bool ModbusLink::readFrame(const char *operation, Clock::time_point deadline, int *length)
{
    for (;;) {
        const int needed = mTcp ? tcpReplyLength(mInput.data(), mInputLength)
                                : rtuReplyLength(mInput.data(), mInputLength);
        if (needed < 0) {
            trace("<", mInput.data(), mInputLength, " (garbled)");
            return fail(operation, EMBBADDATA,
                        QStringLiteral("garbled reply from %1").arg(mPort.device));
        }
        if (needed > 0 && mInputLength >= needed) {
            *length = needed;
            break;
        }
        const int rc = fillInput(needed > 0 ? needed : mInputLength + 1, deadline);
        if (rc == 0)
            return failTimeout(operation, mInputLength);
        if (rc < 0)
            return failIo(operation, errno);
    }
    if (!mTcp && !rtuCrcMatches(mInput.data(), *length)) {
        trace("<", mInput.data(), *length, " (bad CRC)");
        return fail(operation, EMBBADCRC,
                    QStringLiteral("bad CRC in the reply from %1").arg(mPort.device));
    }
    return true;
}

// Reads until at least `wanted` bytes are in the input: 1 when they are, 0 when
// the deadline passed first, -1 on a failure with errno set.
int ModbusLink::fillInput(int wanted, Clock::time_point deadline)
{
    while (mInputLength < wanted) {
        const int rc = waitFor(POLLIN, deadline);
        if (rc <= 0)
            return rc;
        const ssize_t n =
            ::read(mFd, mInput.data() + mInputLength, mInput.size() - size_t(mInputLength));
        if (n > 0) {
            mInputLength += int(n);
        } else if (n == 0) {
            // A hung-up terminal reads as end of file, a closed connection likewise. But
            // libmodbus sets the line up with VMIN = VTIME = 0, so a terminal whose input
            // was flushed after poll() saw it reads as nothing too: wait on for more.
            if (!mTcp && !isHungUp(mFd))
                continue;
            errno = mTcp ? ECONNRESET : EIO;
            return -1;
        } else if (errno != EINTR && errno != EAGAIN) {
            return -1;
        }
    }
    return 1;
}

int ModbusLink::waitFor(short events, Clock::time_point deadline) const
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return 0;
        const timespec timeout = {time_t(left.count() / 1000000000),
                                  long(left.count() % 1000000000)};
        pollfd descriptor = {mFd, events, 0};
        const int rc = ::ppoll(&descriptor, 1, &timeout, nullptr);
        if (rc > 0)
            return 1;
        if (rc < 0 && errno != EINTR)
            return -1;
    }
}

void ModbusLink::consumeInput(int length)
{
    std::memmove(mInput.data(), mInput.data() + length, size_t(mInputLength - length));
    mInputLength -= length;
}

void ModbusLink::trace(const char *direction, const uint8_t *bytes, int length,
                       const char *note) const
{
    if (!mPort.trace)
        return;
    std::array<char, 3 * sizeof mInput + 1> hex{};
    int at = 0;
    for (int i = 0; i < length && at + 4 < int(hex.size()); ++i)
        at += std::snprintf(hex.data() + at, hex.size() - size_t(at), " %02x", bytes[i]);
    std::fprintf(stderr, "zarvo-link %s %s%s%s\n", QFile::encodeName(mPort.device).constData(),
                 direction, hex.data(), note);
}
