#include "modbusengine.h"

#include "hostlookup.h"
#include "registermap.h"
#include "rtucrc.h"
#include "serialline.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char *kOpenPort = "OpenPort";

std::string libmodbusError(int error)
{
    return modbus_strerror(error);
}

// An exception the controller sent, with a code Modbus defines.
bool isException(int error)
{
    return error > MODBUS_ENOBASE && error <= EMBXGTAR;
}

// An exception a gateway sends for a controller it could not reach.
bool isGatewayException(int error)
{
    return error == EMBXGPATH || error == EMBXGTAR;
}

// The device went away: an unplugged USB adapter, a closed pseudo-terminal.
bool isGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

std::string lowerFirst(std::string text)
{
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

bool isHungUp(int fd)
{
    pollfd descriptor = {fd, POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLHUP | POLLERR));
}

// Whether the peer of an idle connection has closed it: it is readable, and what
// it reads is the end of the stream (nothing is due on an idle connection).
bool isClosedByPeer(int fd)
{
    pollfd descriptor = {fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&descriptor, 1, 0) <= 0)
        return false;
    if (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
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

std::string hostAndPort(const std::string &host, const std::string &service)
{
    return host.find(':') != host.npos ? '[' + host + "]:" + service : host + ':' + service;
}

std::string numberText(int n)
{
    return std::to_string(n);
}

std::chrono::microseconds left(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
}

timespec toTimespec(std::chrono::nanoseconds time)
{
    time = std::max(time, std::chrono::nanoseconds(0));
    return {time_t(time.count() / 1000000000), long(time.count() % 1000000000)};
}

// Whether the descriptor becomes readable within the time.
bool readableWithin(int fd, std::chrono::nanoseconds time, short *events)
{
    pollfd descriptor = {fd, POLLIN, 0};
    const timespec timeout = toTimespec(time);
    int rc = 0;
    do
        rc = ::ppoll(&descriptor, 1, &timeout, nullptr);
    while (rc < 0 && errno == EINTR);
    *events = descriptor.revents;
    return rc > 0;
}

} // namespace

void ModbusEngine::ContextDeleter::operator()(modbus_t *context) const
{
    modbus_close(context);
    modbus_free(context);
}

void ModbusEngine::FileCloser::operator()(std::FILE *file) const
{
    std::fclose(file);
}

ModbusEngine::ModbusEngine() = default;

ModbusEngine::~ModbusEngine()
{
    closePort();
}

std::string ModbusEngine::device() const
{
    return mContext ? mPort.device : std::string();
}

void ModbusEngine::setOverrides(SettingOverrides overrides)
{
    mOverrides = std::move(overrides);
}

int ModbusEngine::errorNumber() const
{
    return mErrorNumber;
}

std::string ModbusEngine::errorText() const
{
    return mErrorText;
}

int32_t ModbusEngine::openPort(int32_t port)
{
    closePort();
    return open(port) ? 0 : -1;
}

// Nothing goes on the line here: the first operation's request is the first frame.
bool ModbusEngine::open(int32_t port)
{
    mDefaultNote.clear();
    if (port < LinkSettings::kFirstPort || port > LinkSettings::kLastPort) {
        return fail(kOpenPort, ENODEV,
                    "port " + numberText(port) + " has no device (ports " +
                        numberText(LinkSettings::kFirstPort) + " to " +
                        numberText(LinkSettings::kLastPort) + ")");
    }
    const LinkSettingsSource source = linkSettingsSource();
    LinkSettings settings;
    LinkSettingsError settingsError;
    if (!readLinkSettings(source, &settings, &settingsError))
        return fail(kOpenPort, settingsError.number, settingsError.text);
    for (const auto &[key, value] : mOverrides) {
        if (!applySettingOverride(&settings, port, key, value, &settingsError))
            return fail(kOpenPort, settingsError.number, settingsError.text);
    }
    mPort = settings.port(port);
    mTcp = mPort.isTcp();
    const auto &origins = settings.origins[size_t(port - LinkSettings::kFirstPort)];
    // A user who never set the port's device should learn where it came from.
    if (!origins.contains("device")) {
        std::string why;
        if (settings.fileName.empty()) {
            why = "no settings file was found";
            for (size_t i = 0; i < source.searched.size(); ++i)
                why += (i ? " or " : " at ") + source.searched[i];
        } else {
            why = settings.fileName + " sets no device for it";
        }
        mDefaultNote = " (the default device of port " + numberText(port) + ": " + why + ")";
    }
    if (!checkTimeout(settings, port))
        return false;
    if (!openTrace())
        return false;
    mTcpUnsettled = false;
    return mTcp ? connectTcp(kOpenPort) : openRtu(kOpenPort);
}

// A timeout shorter than the exchange's own time on the line would fail every call,
// or worse, let the reply to one request pass for the answer to the next.
bool ModbusEngine::checkTimeout(const LinkSettings &settings, int32_t port)
{
    const int least = leastTimeoutMs(mPort);
    if (mPort.timeoutMs >= least)
        return true;
    const auto &origins = settings.origins[size_t(port - LinkSettings::kFirstPort)];
    const auto origin = origins.find("timeout_ms");
    std::string where;
    if (origin == origins.end())
        where = "[port" + numberText(port) + "] timeout_ms = " + numberText(mPort.timeoutMs) +
                " (the default)";
    else if (origin->second.kind == SettingOrigin::Kind::CommandLine)
        where = "command line: timeout_ms = " + numberText(mPort.timeoutMs);
    else
        where = settings.fileName + ": [port" + numberText(port) +
                "] timeout_ms = " + numberText(mPort.timeoutMs);
    const std::string framing =
        numberText(mPort.dataBits) + mPort.parity + numberText(mPort.stopBits);
    return fail(kOpenPort, EINVAL,
                where + " is too short for the line: the longest request and reply take " +
                    numberText(least) + " ms at " + numberText(mPort.baud) + " baud " + framing +
                    " (set timeout_ms to at least " + numberText(least) + ")");
}

bool ModbusEngine::openTrace()
{
    mTraceFile.reset();
    if (mPort.traceFile.empty())
        return true;
    // Appended with O_APPEND, so that the window and zarvo-ctl can share one trace.
    const int fd =
        ::open(mPort.traceFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    std::FILE *file = fd < 0 ? nullptr : ::fdopen(fd, "a");
    if (!file) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return fail(kOpenPort, error,
                    "trace file " + Text::shown(mPort.traceFile) + ": " + Text::systemError(error));
    }
    mTraceFile.reset(file);
    return true;
}

bool ModbusEngine::openRtu(const char *operation)
{
    std::unique_ptr<modbus_t, ContextDeleter> context(modbus_new_rtu(
        mPort.device.c_str(), mPort.baud, mPort.parity, mPort.dataBits, mPort.stopBits));
    if (!context)
        return failConnect(operation, errno);
    configure(context.get());

    // The lock is taken on a descriptor of our own before libmodbus sets the line up, so
    // that a refused second client never touches the holder's line settings. flock keeps
    // out other processes even when they run as root, TIOCEXCL other users.
    int lockFd = ::open(mPort.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct LockCloser
    {
        int &fd;
        ~LockCloser()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closeLock{lockFd};
    if (lockFd < 0)
        return failConnect(operation, errno);
    if (::flock(lockFd, LOCK_EX | LOCK_NB) < 0)
        return failConnect(operation, errno == EWOULDBLOCK ? EBUSY : errno);
    if (modbus_connect(context.get()) < 0)
        return failConnect(operation, errno);
    const int fd = modbus_get_socket(context.get());
    struct stat locked = {};
    struct stat opened = {};
    if (::fstat(lockFd, &locked) < 0 || ::fstat(fd, &opened) < 0)
        return failConnect(operation, errno);
    if (locked.st_rdev != opened.st_rdev || locked.st_ino != opened.st_ino)
        return failConnect(operation, EBUSY);
    if (::ioctl(fd, TIOCEXCL) < 0)
        return failConnect(operation, errno);
    if (!setUpRs485(operation, context.get()))
        return false;
    mLine = opened.st_rdev;
    mContext = std::move(context);
    mLockFd = std::exchange(lockFd, -1);
    mGone = false;
    mLastByteAt = {};
    mLastReply.clear();
    findStableName();
    return true;
}

// Kernel names such as /dev/ttyUSB0 go to whichever adapter is plugged in first;
// udev's links in /dev/serial/by-id/ (and those of the user's own rules) follow one
// adapter. Found while the device is here, for the message when it goes away.
void ModbusEngine::findStableName()
{
    struct stat named = {};
    mFollowsAdapter = ::lstat(mPort.device.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    mStableName.clear();
    if (mFollowsAdapter)
        return;
    const std::unique_ptr<char, decltype(&std::free)> device(
        ::realpath(mPort.device.c_str(), nullptr), &std::free);
    const std::string folder = "/dev/serial/by-id/";
    DIR *const dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = device ? ::readdir(dir) : nullptr) {
        const std::string name = folder + entry->d_name;
        const std::unique_ptr<char, decltype(&std::free)> target(::realpath(name.c_str(), nullptr),
                                                                 &std::free);
        if (entry->d_name[0] != '.' && target && std::strcmp(target.get(), device.get()) == 0) {
            mStableName = name;
            break;
        }
    }
    ::closedir(dir);
}

// Most USB adapters switch an RS-485 driver themselves; others need the kernel's RS-485
// mode or libmodbus toggling RTS around each request. A device that refuses is named.
bool ModbusEngine::setUpRs485(const char *operation, modbus_t *context)
{
    const auto refused = [this, operation](const char *setting) {
        const int error = errno;
        return fail(operation, error,
                    Text::shown(mPort.device) + " refused " + setting + ": " +
                        Text::systemError(error));
    };
    if (mPort.serialMode == PortSettings::SerialMode::Rs485 &&
        modbus_rtu_set_serial_mode(context, MODBUS_RTU_RS485) < 0)
        return refused("serial_mode = rs485");
    if (mPort.rts != PortSettings::Rts::None &&
        modbus_rtu_set_rts(context, mPort.rts == PortSettings::Rts::Up ? MODBUS_RTU_RTS_UP
                                                                       : MODBUS_RTU_RTS_DOWN) < 0)
        return refused(mPort.rts == PortSettings::Rts::Up ? "rts = up" : "rts = down");
    if (mPort.rtsDelayUs >= 0 && modbus_rtu_set_rts_delay(context, mPort.rtsDelayUs) < 0)
        return refused("rts_delay_us");
    return true;
}

// libmodbus times and checks every call: no retries (it would sleep and send again),
// and with no byte timeout the response timeout bounds the whole reply.
void ModbusEngine::configure(modbus_t *context) const
{
    modbus_set_debug(context, FALSE);
    modbus_set_error_recovery(context, MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_slave(context, mPort.unit);
    modbus_set_byte_timeout(context, 0, 0);
    setResponseTimeout(context, std::chrono::milliseconds(mPort.timeoutMs));
}

// The whole of it, name lookup included, within the port's timeout. libmodbus would
// look the name up itself without a bound, so it is handed a numeric address.
bool ModbusEngine::connectTcp(const char *operation)
{
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const std::string host = mPort.tcpHost();
    const std::string service = mPort.tcpService();
    const auto budget = std::chrono::milliseconds(mPort.timeoutMs);
    const Clock::time_point deadline = Clock::now() + budget;
    const auto timedOut = [&](const std::string &what) {
        return fail(operation, ETIMEDOUT,
                    "timed out after " + numberText(mPort.timeoutMs) + " ms " + what);
    };

    const HostLookup lookup = lookUpHost(host, budget);
    switch (lookup.outcome) {
    case HostLookup::Outcome::Found:
        break;
    case HostLookup::Outcome::TimedOut:
        return timedOut("looking up " + host);
    case HostLookup::Outcome::NotFound:
        return fail(operation, ENXIO, mPort.device + ": no such host (" + lookup.reason + ")");
    case HostLookup::Outcome::Failed:
        return fail(operation, EAGAIN,
                    mPort.device + ": the host could not be looked up (" + lookup.reason + ")");
    }

    int error = ETIMEDOUT;
    std::string address;
    for (const std::string &numeric : lookup.addresses) {
        address = numeric;
        const auto left = duration_cast<microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        std::unique_ptr<modbus_t, ContextDeleter> context(
            modbus_new_tcp_pi(numeric.c_str(), service.c_str()));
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
        std::string where = hostAndPort(host, service);
        if (!address.empty() && address != host)
            where += " (" + address + ")";
        return timedOut("connecting to " + where);
    }
    return failConnect(operation, error);
}

void ModbusEngine::closeContext()
{
    if (mContext && !mTcp)
        ::ioctl(modbus_get_socket(mContext.get()), TIOCNXCL);
    mContext.reset();
}

int32_t ModbusEngine::closePort()
{
    closeContext();
    if (mLockFd >= 0)
        ::close(mLockFd);
    mLockFd = -1;
    mGone = false;
    mTraceFile.reset();
    return 0;
}

int32_t ModbusEngine::sendIR(int32_t number, int32_t module, int32_t zone)
{
    constexpr const char *op = "SendIR";
    if (!ready(op) || !inRange(op, "IR number", number, 0, RegisterMap::kIrNumberMax) ||
        !inRange(op, "module", module, 0, RegisterMap::kIrModuleMax) ||
        !inRange(op, "zone", zone, 0, RegisterMap::kIrZoneMax))
        return -1;
    const int32_t values[] = {number, module, zone};
    return writeValues(op, RegisterMap::kIrSendBase, values, 3) ? 0 : -1;
}

int32_t ModbusEngine::getIR(int32_t *number, int32_t *module, int32_t *zone)
{
    constexpr const char *op = "GetIR";
    int32_t values[3] = {};
    if (!ready(op) || !hasPlaces(op, {number, module, zone}) ||
        !readValues(op, MODBUS_FC_READ_INPUT_REGISTERS, RegisterMap::kIrReceiveBase, values, 3))
        return -1;
    *number = values[0];
    *module = values[1];
    *zone = values[2];
    return 0;
}

int32_t ModbusEngine::sendPoint(int32_t module, int32_t point, int32_t value)
{
    constexpr const char *op = "SendPoint";
    if (!ready(op) || !inRange(op, "module", module, 1, RegisterMap::kModules) ||
        !inRange(op, "point", point, 0, RegisterMap::kPointsPerModule - 1))
        return -1;
    if (value != 0 && value != 1) {
        fail(op, EINVAL, "value " + numberText(value) + " is not 0 or 1");
        return -1;
    }
    ModbusFrame::Request frame = {mPort.unit, MODBUS_FC_WRITE_SINGLE_COIL,
                                  RegisterMap::pointAddress(module - 1, point), 1};
    frame.coil = value == 1;
    uint8_t bit = uint8_t(value);
    return transact({op, frame}, nullptr, &bit) ? 0 : -1;
}

int32_t ModbusEngine::getPoint(int32_t module, int32_t point, int32_t *status)
{
    constexpr const char *op = "GetPoint";
    if (!ready(op) || !inRange(op, "module index", module, 0, RegisterMap::kModules - 1) ||
        !inRange(op, "point", point, 0, RegisterMap::kPointsPerModule - 1) ||
        !hasPlaces(op, {status}))
        return -1;
    const ModbusFrame::Request frame = {mPort.unit, MODBUS_FC_READ_COILS,
                                        RegisterMap::pointAddress(module, point), 1};
    uint8_t bit = 0;
    if (!transact({op, frame}, nullptr, &bit))
        return -1;
    *status = bit ? 1 : 0;
    return 0;
}

int32_t ModbusEngine::getTimer(int32_t timer, int32_t *value)
{
    return readNumbered("GetTimer", "timer", timer, RegisterMap::kTimerCount,
                        RegisterMap::timerAddress(timer), value)
               ? 0
               : -1;
}

int32_t ModbusEngine::getVariable(int32_t variable, int32_t *value)
{
    return readNumbered("GetVariable", "variable", variable, RegisterMap::kVariableCount,
                        RegisterMap::variableAddress(variable), value)
               ? 0
               : -1;
}

int32_t ModbusEngine::getTime(int32_t *hour, int32_t *minute, int32_t *month, int32_t *date,
                              int32_t *year, int32_t *day)
{
    constexpr const char *op = "GetTime";
    int32_t values[RegisterMap::kClockValues] = {};
    if (!ready(op) || !hasPlaces(op, {hour, minute, month, date, year, day}) ||
        !readValues(op, MODBUS_FC_READ_HOLDING_REGISTERS, RegisterMap::kClockBase, values,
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

int32_t ModbusEngine::setTime(int32_t hour, int32_t minute, int32_t month, int32_t date,
                              int32_t year, int32_t day)
{
    // The controller judges the values itself and answers bad ones with an exception.
    constexpr const char *op = "SetTime";
    if (!ready(op))
        return -1;
    const int32_t values[RegisterMap::kClockValues] = {hour, minute, month, date, year, day};
    return writeValues(op, RegisterMap::kClockBase, values, RegisterMap::kClockValues) ? 0 : -1;
}

bool ModbusEngine::fail(const char *operation, int number, const std::string &cause)
{
    mErrorNumber = number;
    mErrorText = std::string(operation) + ": " + cause;
    return false;
}

// What libmodbus said of a failed call, in the controller's terms.
bool ModbusEngine::failCall(const char *operation, int error)
{
    const std::string device = Text::shown(mPort.device);
    if (error == ETIMEDOUT) {
        return fail(operation, error,
                    "timed out after " + numberText(mPort.timeoutMs) + " ms waiting for unit " +
                        numberText(mPort.unit) + " on " + device);
    }
    // libmodbus gives exception code 0, which Modbus does not define, as MODBUS_ENOBASE.
    if (error == MODBUS_ENOBASE)
        error = EMBBADEXC;
    if (isException(error))
        return fail(operation, error, "the controller answered " + libmodbusError(error));
    switch (error) {
    case EMBBADCRC:
        return fail(operation, error, "bad CRC in the reply from " + device);
    case EMBBADSLAVE:
        return fail(operation, error,
                    "the reply on " + device + " came from another unit than unit " +
                        numberText(mPort.unit));
    case EMBBADEXC:
        // An exception code Modbus lacks, or an exception to another function.
        return fail(operation, error,
                    "the reply from " + device + " is not a valid exception for the request (" +
                        libmodbusError(error) + ")");
    case EMBBADDATA:
    case EMBMDATA:
    case EMBUNKEXC:
        return fail(operation, error,
                    "the reply from " + device + " does not answer the request (" +
                        libmodbusError(error) + ")");
    default:
        return failIo(operation, error);
    }
}

bool ModbusEngine::failIo(const char *operation, int error)
{
    // libmodbus reads end of file as a reset connection; on a terminal that means the
    // device went away.
    if (!mTcp && error == ECONNRESET)
        error = EIO;
    if (!mTcp && isGone(error))
        return failGone(operation, error);
    std::string cause;
    switch (error) {
    case EAGAIN:
        // The input was flushed between libmodbus seeing it and reading it.
        cause = "the reply vanished from the input (flushed by another program?)";
        break;
    case ECONNRESET:
    case EPIPE:
        cause = "the gateway closed the connection";
        break;
    default:
        cause = Text::systemError(error);
    }
    return fail(operation, error, Text::shown(mPort.device) + ": " + cause);
}

// Says why the port could not be opened or connected; always false.
bool ModbusEngine::failConnect(const char *operation, int error)
{
    const std::string device = Text::shown(mPort.device);
    std::string cause;
    switch (error) {
    case EBUSY:
        return fail(operation, EBUSY, device + " is busy: another program holds it");
    case ENOENT:
    case ENODEV:
    case ENXIO:
        cause = device + ": no such device";
        break;
    case EACCES:
    case EPERM:
        cause = mTcp ? device + ": permission denied"
                     : device + ": permission denied (is the user in the dialout group?)";
        break;
    case ENOTTY:
        cause = mTcp ? device + ": " + Text::systemError(error) : device + ": not a serial port";
        break;
    case ECONNREFUSED:
        cause =
            device + ": " + (mTcp ? std::string("connection refused") : Text::systemError(error));
        break;
    default:
        cause = device + ": " + Text::systemError(error);
        break;
    }
    return fail(operation, error, cause + mDefaultNote);
}

// The descriptor of a device that went away is dead for good, even once the adapter
// is back: it is closed, and what the next call does depends on the name.
bool ModbusEngine::failGone(const char *operation, int error)
{
    closeContext();
    if (mLockFd >= 0)
        ::close(mLockFd);
    mLockFd = -1;
    mGone = true;
    const std::string next = mFollowsAdapter ? "the next call opens it again" : goneAdvice();
    return fail(operation, error,
                Text::shown(mPort.device) + ": the device went away (" + Text::systemError(error) +
                    "); " + next);
}

std::string ModbusEngine::goneAdvice() const
{
    std::string advice = "close and open the port again once it is back";
    if (!mStableName.empty()) {
        advice += " (" + Text::shown(mPort.device) +
                  " may then be another adapter; device = " + Text::shown(mStableName) +
                  " follows this one, and the link opens it again by itself)";
    }
    return advice;
}

bool ModbusEngine::ready(const char *operation)
{
    if (mContext)
        return true;
    if (!mGone)
        return fail(operation, ENOTCONN, "port not open");
    if (!mFollowsAdapter) {
        return fail(operation, EIO, Text::shown(mPort.device) + " went away: " + goneAdvice());
    }
    // Once, without waiting: the adapter is back or the call fails with its error.
    return openRtu(operation);
}

bool ModbusEngine::inRange(const char *operation, const char *what, int32_t value, int low,
                           int high)
{
    if (value >= low && value <= high)
        return true;
    return fail(operation, EINVAL,
                std::string(what) + ' ' + numberText(value) + " is out of range (" +
                    numberText(low) + " to " + numberText(high) + ")");
}

bool ModbusEngine::hasPlaces(const char *operation, std::initializer_list<const int32_t *> places)
{
    for (const int32_t *place : places) {
        if (!place)
            return fail(operation, EINVAL, "no place for a result (null pointer)");
    }
    return true;
}

// One 32-bit value of a numbered block (variables, timers), n from 0 to count - 1.
bool ModbusEngine::readNumbered(const char *operation, const char *what, int32_t n, int count,
                                int address, int32_t *value)
{
    int32_t read = 0;
    if (!ready(operation) || !inRange(operation, what, n, 0, count - 1) ||
        !hasPlaces(operation, {value}) ||
        !readValues(operation, MODBUS_FC_READ_HOLDING_REGISTERS, address, &read, 1))
        return false;
    *value = read;
    return true;
}

bool ModbusEngine::readValues(const char *operation, int function, int address, int32_t *values,
                              int count)
{
    uint16_t words[2 * RegisterMap::kClockValues] = {};
    if (!transact({operation, {mPort.unit, function, address, 2 * count}}, words, nullptr))
        return false;
    fromRegisters(words, count, values);
    return true;
}

bool ModbusEngine::writeValues(const char *operation, int address, const int32_t *values, int count)
{
    uint16_t words[2 * RegisterMap::kClockValues] = {};
    toRegisters(values, count, words);
    ModbusFrame::Request frame = {mPort.unit, MODBUS_FC_WRITE_MULTIPLE_REGISTERS, address,
                                  2 * count};
    frame.words = words;
    return transact({operation, frame}, words, nullptr);
}

void ModbusEngine::toRegisters(const int32_t *values, int count, uint16_t *words) const
{
    const bool highFirst = mPort.wordOrder == PortSettings::WordOrder::HighFirst;
    for (int i = 0; i < count; ++i) {
        words[2 * i] =
            highFirst ? RegisterMap::highWord(values[i]) : RegisterMap::lowWord(values[i]);
        words[2 * i + 1] =
            highFirst ? RegisterMap::lowWord(values[i]) : RegisterMap::highWord(values[i]);
    }
}

void ModbusEngine::fromRegisters(const uint16_t *words, int count, int32_t *values) const
{
    const bool highFirst = mPort.wordOrder == PortSettings::WordOrder::HighFirst;
    for (int i = 0; i < count; ++i) {
        values[i] = highFirst ? RegisterMap::fromWords(words[2 * i], words[2 * i + 1])
                              : RegisterMap::fromWords(words[2 * i + 1], words[2 * i]);
    }
}

// One request and its reply. For the trace, words or bits hold what was written, or
// receive what is read.
bool ModbusEngine::transact(const Request &request, uint16_t *words, uint8_t *bits)
{
    const Clock::time_point start = Clock::now();
    bool done = settle(request.operation);
    const Clock::time_point settled = Clock::now();
    if (done)
        done = mTcp ? tcpExchange(request, words, bits) : rtuExchange(request, words, bits);
    if (mPort.trace)
        traceTransaction(request, done, words, bits, Clock::now() - start, settled - start);
    return done;
}

// libmodbus frames the request (adding the CRC), sends it and frames the reply; the
// link reads an adapter's echo first where there is one, and checks that the reply
// answers this request, a write's echo of its address and value included.
bool ModbusEngine::rtuExchange(const Request &request, uint16_t *words, uint8_t *bits)
{
    modbus_t *context = mContext.get();
    std::vector<uint8_t> sent = ModbusFrame::encode(request.frame);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(mPort.timeoutMs);
    if (modbus_send_raw_request(context, sent.data(), int(sent.size())) < 0) {
        markUnsettled();
        return failIo(request.operation, errno);
    }
    Rtu::appendRtuCrc(sent);
    if (mPort.localEcho && !readEcho(request, sent, deadline))
        return false;

    // Each byte libmodbus does not write differs from the request's, so the part of
    // the reply that repeats the request shows what it framed, even when it failed.
    uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
    for (size_t i = 0; i < sizeof reply; ++i)
        reply[i] = uint8_t(~(i < sent.size() ? sent[i] : 0));
    setResponseTimeout(context, std::max(left(deadline), std::chrono::microseconds(0)));
    const int got = modbus_receive_confirmation(context, reply);
    const int error = errno;
    mLastByteAt = Clock::now();
    setResponseTimeout(context, std::chrono::milliseconds(mPort.timeoutMs));
    int rc = 0;
    if (got < 0)
        rc = error;
    else if (got == 0) // libmodbus leaves out a frame for another unit
        rc = EMBBADSLAVE;
    else
        rc = ModbusFrame::decode(std::span(reply, size_t(got) - 2), request.frame, words, bits);
    if (rc == 0) {
        mLastReply.assign(reply, reply + got);
        return true;
    }
    // An exception is the whole answer to its request: the line is in step.
    if (!isException(rc == MODBUS_ENOBASE ? EMBBADEXC : rc))
        markUnsettled();
    // What an echoing adapter hands back is the request itself: the whole of it, or
    // the part libmodbus framed as a reply before it failed (at least five bytes). A
    // reply cut short is no echo: a write's proper reply starts as its request does.
    const size_t shared = ModbusFrame::sharedStart(std::span(reply, sizeof reply), sent);
    const bool echo = shared == sent.size() ||
                      (shared >= 5 && rc != ETIMEDOUT && reply[shared] == uint8_t(~sent[shared]));
    if (!mPort.localEcho && echo) {
        return fail(request.operation, rc,
                    "the adapter on " + Text::shown(mPort.device) +
                        " echoes what it sends (set local_echo = true)");
    }
    return failCall(request.operation, rc);
}

// The adapter's copy of the request, which must be what was sent: anything else is
// another sender on the line at the same time.
bool ModbusEngine::readEcho(const Request &request, const std::vector<uint8_t> &sent,
                            Clock::time_point deadline)
{
    const int fd = modbus_get_socket(mContext.get());
    std::vector<uint8_t> echo(sent.size());
    size_t got = 0;
    while (got < echo.size()) {
        short events = 0;
        if (!readableWithin(fd, left(deadline), &events)) {
            markUnsettled();
            return fail(request.operation, ETIMEDOUT,
                        "timed out after " + numberText(mPort.timeoutMs) +
                            " ms waiting for the echo of the request from the adapter on " +
                            Text::shown(mPort.device) + " (local_echo = true)");
        }
        const ssize_t n = ::read(fd, echo.data() + got, echo.size() - got);
        if (n > 0) {
            got += size_t(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            markUnsettled();
            return failIo(request.operation, n == 0 ? EIO : errno);
        }
    }
    if (echo == sent)
        return true;
    markUnsettled();
    mLastByteAt = Clock::now();
    return fail(request.operation, EMBBADDATA,
                "the echo of the request on " + Text::shown(mPort.device) +
                    " differs from what was sent: another sender on the line at the same time");
}

// libmodbus sends every raw request as transaction 0 and its own calls fail on a
// reply to another transaction, so the link writes the MBAP header itself, numbering
// each request, and has libmodbus frame and time the replies. A reply to an earlier
// request (a gateway's late or repeated answer) is passed over; only one carrying
// this request's number can answer it. Header, unit and PDU are then checked here.
bool ModbusEngine::tcpExchange(const Request &request, uint16_t *words, uint8_t *bits)
{
    modbus_t *context = mContext.get();
    const int fd = modbus_get_socket(context);
    const std::vector<uint8_t> frame = ModbusFrame::encode(request.frame);
    const uint16_t transaction = ++mTransaction;
    std::vector<uint8_t> adu = {uint8_t(transaction >> 8),  uint8_t(transaction & 0xff), 0, 0,
                                uint8_t(frame.size() >> 8), uint8_t(frame.size() & 0xff)};
    adu.insert(adu.end(), frame.begin(), frame.end());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(mPort.timeoutMs);
    const ssize_t sent = ::send(fd, adu.data(), adu.size(), MSG_NOSIGNAL);
    if (sent != ssize_t(adu.size())) {
        markUnsettled();
        return failIo(request.operation, sent < 0 ? errno : EIO);
    }
    constexpr size_t kHeader = 6; // before the unit identifier
    uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    int rc = ETIMEDOUT;
    for (;;) {
        const auto wait = left(deadline);
        if (wait.count() <= 0)
            break;
        setResponseTimeout(context, wait);
        const int got = modbus_receive_confirmation(context, reply);
        if (got < 0) {
            rc = errno;
            break;
        }
        if (size_t(got) < kHeader + 2) {
            rc = EMBBADDATA;
            break;
        }
        if (((reply[0] << 8) | reply[1]) != transaction)
            continue;
        rc = reply[2] != 0 || reply[3] != 0
                 ? EMBBADDATA
                 : ModbusFrame::decode(std::span(reply + kHeader, size_t(got) - kHeader),
                                       request.frame, words, bits);
        break;
    }
    setResponseTimeout(context, std::chrono::milliseconds(mPort.timeoutMs));
    if (rc == 0)
        return true;
    // A controller's exception to this request leaves the connection in step; a
    // gateway's own, or any other failure, may have a reply still to come on it.
    if (!isException(rc) || isGatewayException(rc))
        markUnsettled();
    if (isGatewayException(rc)) {
        return fail(request.operation, rc,
                    "the gateway at " + Text::shown(mPort.device) +
                        " answered: " + lowerFirst(libmodbusError(rc)));
    }
    return failCall(request.operation, rc);
}

void ModbusEngine::markUnsettled()
{
    if (mTcp)
        mTcpUnsettled = true;
    else
        mUnsettledLines[mLine] = Clock::now();
}

// The silence that ends an RTU frame: 3.5 characters, and a fixed 1.75 ms above
// 19200 baud, as the protocol has every master keep before its next request.
ModbusEngine::Clock::duration ModbusEngine::frameGap() const
{
    if (mPort.baud > 19200)
        return std::chrono::microseconds(1750);
    const long long bits =
        7LL * SerialLine::characterBits(mPort.parity, mPort.dataBits, mPort.stopBits);
    return std::chrono::microseconds((bits * 1000000 / 2 + mPort.baud - 1) / mPort.baud);
}

// Brings the line to where no reply to an earlier request can come.
bool ModbusEngine::settle(const char *operation)
{
    if (!mTcp)
        return settleRtu(operation);
    // A new connection carries no reply meant for the old one; a gateway that closed
    // an idle connection gets a new one before the request, not after it fails.
    if (!mTcpUnsettled && !isClosedByPeer(modbus_get_socket(mContext.get())))
        return true;
    if (!reconnectTcp(operation))
        return false;
    mTcpUnsettled = false;
    return true;
}

// After a failure the line must go quiet before the next request. Otherwise the
// frame gap since the last byte received must pass with nothing arriving: bytes
// that belong to no exchange (a late or repeated reply, a departed client's, an
// echo) mean the line is not in step, and it must go quiet too. A second copy of
// the last reply fails the call, since a copy that comes once the next request is
// on its way would pass for its answer.
bool ModbusEngine::settleRtu(const char *operation)
{
    const auto unsettled = mUnsettledLines.find(mLine);
    if (unsettled != mUnsettledLines.end()) {
        if (!waitForQuiet(operation, unsettled->second, "after the last failure"))
            return false;
        mUnsettledLines.erase(mLine);
        return true;
    }
    const int fd = modbus_get_socket(mContext.get());
    short events = 0;
    if (!readableWithin(fd, mLastByteAt + frameGap() - Clock::now(), &events))
        return true;
    std::vector<uint8_t> dropped;
    if (!waitForQuiet(operation, Clock::now(), "(it carries bytes that answer no request)",
                      &dropped))
        return false;
    const bool copy = !mLastReply.empty() && dropped.size() >= mLastReply.size() &&
                      std::equal(mLastReply.begin(), mLastReply.end(), dropped.begin());
    if (!copy)
        return true;
    mLastReply.clear();
    return fail(operation, EMBBADDATA,
                "a second copy of the last reply arrived on " + Text::shown(mPort.device) +
                    " before this request: " +
                    (mPort.localEcho ? std::string("the controller repeats its replies")
                                     : std::string("the adapter echoes what it sends (set "
                                                   "local_echo = true), or the controller "
                                                   "repeats its replies")));
}

bool ModbusEngine::reconnectTcp(const char *operation)
{
    modbus_close(mContext.get());
    if (modbus_connect(mContext.get()) == 0)
        return true;
    const int error = errno;
    if (error == EINPROGRESS) {
        return fail(operation, ETIMEDOUT,
                    "timed out after " + numberText(mPort.timeoutMs) + " ms connecting again to " +
                        hostAndPort(mPort.tcpHost(), mPort.tcpService()));
    }
    return failConnect(operation, error);
}

// RTU replies carry nothing that ties them to their request: a late one would pass
// for the answer to the next. The controller answers within the timeout or gives up,
// so once the line has been quiet that long after a failure nothing more is coming
// (the timeout is never shorter than the longest frame's time on the line). Whatever
// arrives meanwhile is dropped (and kept in dropped, when given), and starts the
// quiet time anew; a line that never goes quiet fails the call after two timeouts.
bool ModbusEngine::waitForQuiet(const char *operation, Clock::time_point lastActivity,
                                const char *after, std::vector<uint8_t> *dropped)
{
    const auto quiet = std::chrono::milliseconds(mPort.timeoutMs);
    const Clock::time_point giveUp = Clock::now() + 2 * quiet;
    const int fd = modbus_get_socket(mContext.get());
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point quietAt = lastActivity + quiet;
        if (now >= quietAt)
            return true;
        if (now >= giveUp) {
            mUnsettledLines[mLine] = lastActivity;
            return fail(operation, ETIMEDOUT,
                        "timed out after " + numberText(2 * mPort.timeoutMs) + " ms waiting for " +
                            Text::shown(mPort.device) + " to go quiet " + after);
        }
        short events = 0;
        if (!readableWithin(fd, std::min(quietAt, giveUp) - now, &events))
            continue;
        uint8_t bytes[256];
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n > 0) {
            lastActivity = Clock::now();
            if (dropped && dropped->size() < sizeof bytes)
                dropped->insert(dropped->end(), bytes, bytes + n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return failIo(operation, errno);
        } else if ((n == 0 || (events & (POLLHUP | POLLERR))) && isHungUp(fd)) {
            return failIo(operation, EIO);
        }
    }
}

void ModbusEngine::traceTransaction(const Request &request, bool done, const uint16_t *words,
                                    const uint8_t *bits, Clock::duration took,
                                    Clock::duration settling) const
{
    std::string line = "zarvo-link " + Text::shown(mPort.device) + ' ' + request.operation +
                       " function " + numberText(request.frame.function) + " address " +
                       numberText(request.frame.address) + " count " +
                       numberText(request.frame.count) + ": ";
    if (!done) {
        // The text without the operation, which the line already names.
        const size_t named = std::strlen(request.operation) + 2;
        line += "error " + numberText(mErrorNumber) + ", " + mErrorText.substr(named);
    } else if (words) {
        line += "registers";
        char word[8];
        for (int i = 0; i < request.frame.count; ++i) {
            std::snprintf(word, sizeof word, " %04x", words[i]);
            line += word;
        }
    } else if (bits) {
        line += "bits";
        for (int i = 0; i < request.frame.count; ++i)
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
    std::FILE *out = mTraceFile ? mTraceFile.get() : stderr;
    std::fputs(line.c_str(), out);
    std::fflush(out);
}
