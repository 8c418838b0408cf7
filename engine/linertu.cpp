#include "linertu.h"

#include "lineerrors.h"
#include "rtucrc.h"
#include "serialline.h"
#include "text.h"
#include "uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

bool isHungUp(int fd)
{
    pollfd descriptor = {fd, POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLHUP | POLLERR));
}

// The device went away: an unplugged USB adapter, a closed pseudo-terminal.
bool isGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

struct FreeDeleter
{
    void operator()(char *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

} // namespace

RtuLine::RtuLine(const PortSettings &port, std::string note, UnsettledLines &unsettled)
    : mPort(port), mNote(std::move(note)), mUnsettled(unsettled)
{
    open();
}

RtuLine::~RtuLine()
{
    close();
}

void RtuLine::open()
{
    ModbusContext context(modbus_new_rtu(mPort.device.c_str(), mPort.baud, mPort.parity,
                                         mPort.dataBits, mPort.stopBits));
    if (!context)
        throw LineErrors::connect(mPort, errno, mNote);
    LineTiming::configure(context.get(), mPort.unit, mPort.timeoutMs);

    // The lock is taken on a descriptor of our own before libmodbus sets the line up, so
    // that a refused second client never touches the holder's line settings. flock keeps
    // out other processes even when they run as root, TIOCEXCL other users.
    UniqueFd lock(::open(mPort.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const auto failed = [this](int error) { return LineErrors::connect(mPort, error, mNote); };
    if (!lock.isValid())
        throw failed(errno);
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) < 0)
        throw failed(errno == EWOULDBLOCK ? EBUSY : errno);
    if (modbus_connect(context.get()) < 0)
        throw failed(errno);
    const int fd = modbus_get_socket(context.get());
    struct stat locked = {};
    struct stat opened = {};
    if (::fstat(lock.get(), &locked) < 0 || ::fstat(fd, &opened) < 0)
        throw failed(errno);
    if (locked.st_rdev != opened.st_rdev || locked.st_ino != opened.st_ino)
        throw failed(EBUSY);
    if (::ioctl(fd, TIOCEXCL) < 0)
        throw failed(errno);
    setUpRs485(context.get());
    mLine = opened.st_rdev;
    mContext = std::move(context);
    mLock = std::move(lock);
    mGone = false;
    mLastByteAt = {};
    mLastReply.clear();
    findStableName();
}

// Most USB adapters switch an RS-485 driver themselves; others need the kernel's RS-485
// mode or libmodbus toggling RTS around each request. A device that refuses is named.
void RtuLine::setUpRs485(modbus_t *context)
{
    const auto refused = [this](const char *setting) {
        const int error = errno;
        return LinkFailure{error, Text::shown(mPort.device) + " refused " + setting + ": " +
                                      Text::systemError(error)};
    };
    if (mPort.serialMode == PortSettings::SerialMode::Rs485 &&
        modbus_rtu_set_serial_mode(context, MODBUS_RTU_RS485) < 0)
        throw refused("serial_mode = rs485");
    if (mPort.rts != PortSettings::Rts::None &&
        modbus_rtu_set_rts(context, mPort.rts == PortSettings::Rts::Up ? MODBUS_RTU_RTS_UP
                                                                       : MODBUS_RTU_RTS_DOWN) < 0)
        throw refused(mPort.rts == PortSettings::Rts::Up ? "rts = up" : "rts = down");
    if (mPort.rtsDelayUs >= 0 && modbus_rtu_set_rts_delay(context, mPort.rtsDelayUs) < 0)
        throw refused("rts_delay_us");
}

// Kernel names such as /dev/ttyUSB0 go to whichever adapter is plugged in first;
// udev's links in /dev/serial/by-id/ (and those of the user's own rules) follow one
// adapter. Found while the device is here, for the message when it goes away.
void RtuLine::findStableName()
{
    struct stat named = {};
    mFollowsAdapter = ::lstat(mPort.device.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    mStableName.clear();
    const CString device(::realpath(mPort.device.c_str(), nullptr));
    const std::string folder = "/dev/serial/by-id/";
    DIR *const dir = mFollowsAdapter || !device ? nullptr : ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = folder + entry->d_name;
        const CString target(::realpath(name.c_str(), nullptr));
        if (entry->d_name[0] != '.' && target && std::strcmp(target.get(), device.get()) == 0) {
            mStableName = name;
            break;
        }
    }
    ::closedir(dir);
}

void RtuLine::close()
{
    if (mContext)
        ::ioctl(modbus_get_socket(mContext.get()), TIOCNXCL);
    mContext.reset();
    mLock.reset();
}

// The silence that ends an RTU frame: 3.5 characters, and a fixed 1.75 ms above
// 19200 baud, as the protocol has every master keep before its next request.
Line::Clock::duration RtuLine::frameGap() const
{
    if (mPort.baud > 19200)
        return std::chrono::microseconds(1750);
    const long long bits =
        7LL * SerialLine::characterBits(mPort.parity, mPort.dataBits, mPort.stopBits);
    return std::chrono::microseconds((bits * 1000000 / 2 + mPort.baud - 1) / mPort.baud);
}

void RtuLine::markUnsettled()
{
    mUnsettled[mLine] = Clock::now();
}

// After a failure the line must go quiet before the next request. Otherwise the
// frame gap since the last byte received must pass with nothing arriving: bytes
// that belong to no exchange (a late or repeated reply, a departed client's, an
// echo) mean the line is not in step, and it must go quiet too. A second copy of
// the last reply fails the call, since a copy that comes once the next request is
// on its way would pass for its answer.
void RtuLine::settle()
{
    if (mGone) {
        // Once, without waiting: the adapter is back or the call fails with its error.
        if (!mFollowsAdapter)
            throw LinkFailure{EIO, Text::shown(mPort.device) + " went away: " + goneAdvice()};
        open();
    }
    const auto unsettled = mUnsettled.find(mLine);
    if (unsettled != mUnsettled.end()) {
        waitForQuiet(unsettled->second, "after the last failure");
        mUnsettled.erase(mLine);
        return;
    }
    const int fd = modbus_get_socket(mContext.get());
    short events = 0;
    if (!LineTiming::readableWithin(fd, mLastByteAt + frameGap() - Clock::now(), &events))
        return;
    std::vector<uint8_t> dropped;
    waitForQuiet(Clock::now(), "(it carries bytes that answer no request)", &dropped);
    const bool copy = !mLastReply.empty() && dropped.size() >= mLastReply.size() &&
                      std::equal(mLastReply.begin(), mLastReply.end(), dropped.begin());
    if (!copy)
        return;
    mLastReply.clear();
    throw LinkFailure{EMBBADDATA,
                      "a second copy of the last reply arrived on " + Text::shown(mPort.device) +
                          " before this request: " +
                          (mPort.localEcho ? std::string("the controller repeats its replies")
                                           : std::string("the adapter echoes what it sends (set "
                                                         "local_echo = true), or the controller "
                                                         "repeats its replies"))};
}

// libmodbus frames the request (adding the CRC), sends it and frames the reply; the
// link reads an adapter's echo first where there is one, and checks that the reply
// answers this request, a write's echo of its address and value included.
void RtuLine::exchange(const ModbusFrame::Request &request, uint16_t *words, uint8_t *bits)
{
    modbus_t *context = mContext.get();
    std::vector<uint8_t> sent = ModbusFrame::encode(request);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(mPort.timeoutMs);
    if (modbus_send_raw_request(context, sent.data(), int(sent.size())) < 0) {
        markUnsettled();
        failIo(errno);
    }
    Rtu::appendRtuCrc(sent);
    if (mPort.localEcho)
        readEcho(sent, deadline);

    // Each byte libmodbus does not write differs from the request's, so the part of
    // the reply that repeats the request shows what it framed, even when it failed.
    uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
    for (size_t i = 0; i < sizeof reply; ++i)
        reply[i] = uint8_t(~(i < sent.size() ? sent[i] : 0));
    LineTiming::setResponseTimeout(
        context, std::max(LineTiming::left(deadline), std::chrono::microseconds(0)));
    const int got = modbus_receive_confirmation(context, reply);
    const int error = errno;
    mLastByteAt = Clock::now();
    LineTiming::setResponseTimeout(context, std::chrono::milliseconds(mPort.timeoutMs));
    int rc = 0;
    if (got < 0)
        rc = error;
    else if (got == 0) // libmodbus leaves out a frame for another unit
        rc = EMBBADSLAVE;
    else
        rc = ModbusFrame::decode(std::span(reply, size_t(got) - 2), request, words, bits);
    if (rc == 0) {
        mLastReply.assign(reply, reply + got);
        return;
    }
    // An exception is the whole answer to its request: the line is in step.
    if (!LineErrors::isException(rc == MODBUS_ENOBASE ? EMBBADEXC : rc))
        markUnsettled();
    // What an echoing adapter hands back is the request itself: the whole of it, or
    // the part libmodbus framed as a reply before it failed (at least five bytes). A
    // reply cut short is no echo: a write's proper reply starts as its request does.
    const size_t shared = ModbusFrame::sharedStart(std::span(reply, sizeof reply), sent);
    const bool echo = shared == sent.size() ||
                      (shared >= 5 && rc != ETIMEDOUT && reply[shared] == uint8_t(~sent[shared]));
    if (!mPort.localEcho && echo) {
        throw LinkFailure{rc, "the adapter on " + Text::shown(mPort.device) +
                                  " echoes what it sends (set local_echo = true)"};
    }
    if (rc != ETIMEDOUT && rc < MODBUS_ENOBASE)
        failIo(rc);
    LinkFailure failure = LineErrors::call(mPort, rc);
    // A silent default device is most often no controller at all: say where it came from.
    if (rc == ETIMEDOUT)
        failure.cause += mNote;
    throw failure;
}

// The adapter's copy of the request, which must be what was sent: anything else is
// another sender on the line at the same time.
void RtuLine::readEcho(const std::vector<uint8_t> &sent, Clock::time_point deadline)
{
    const int fd = modbus_get_socket(mContext.get());
    std::vector<uint8_t> echo(sent.size());
    size_t got = 0;
    while (got < echo.size()) {
        short events = 0;
        if (!LineTiming::readableWithin(fd, LineTiming::left(deadline), &events)) {
            markUnsettled();
            throw LineErrors::timedOut(mPort, "waiting for the echo of the request from the "
                                              "adapter on " +
                                                  Text::shown(mPort.device) +
                                                  " (local_echo = true)");
        }
        const ssize_t n = ::read(fd, echo.data() + got, echo.size() - got);
        if (n > 0) {
            got += size_t(n);
        } else if (n == 0 ? isHungUp(fd) : (errno != EAGAIN && errno != EINTR)) {
            markUnsettled();
            failIo(n == 0 ? EIO : errno);
        }
    }
    if (echo == sent)
        return;
    markUnsettled();
    mLastByteAt = Clock::now();
    throw LinkFailure{EMBBADDATA,
                      "the echo of the request on " + Text::shown(mPort.device) +
                          " differs from what was sent: another sender on the line at the same "
                          "time"};
}

// The controller answers within the timeout or gives up, so once the line has been
// quiet that long nothing more is coming (the timeout is never shorter than the
// longest frame's time on the line). Whatever arrives meanwhile is dropped (and kept
// in dropped, when given), and starts the quiet time anew; a line that never goes
// quiet fails the call after two timeouts.
void RtuLine::waitForQuiet(Clock::time_point lastActivity, const char *after,
                           std::vector<uint8_t> *dropped)
{
    const auto quiet = std::chrono::milliseconds(mPort.timeoutMs);
    if (quietBy(&lastActivity, quiet, Clock::now() + 2 * quiet, dropped))
        return;
    mUnsettled[mLine] = lastActivity;
    throw LineErrors::timedOut(mPort, "waiting for " + Text::shown(mPort.device) + " to go quiet " +
                                          after);
}

// Whether the line is quiet `quiet` after *lastActivity by giveUp, which each byte that
// arrives moves on.
bool RtuLine::quietBy(Clock::time_point *lastActivity, Clock::duration quiet,
                      Clock::time_point giveUp, std::vector<uint8_t> *dropped)
{
    const int fd = modbus_get_socket(mContext.get());
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point quietAt = *lastActivity + quiet;
        if (now >= quietAt)
            return true;
        if (now >= giveUp)
            return false;
        short events = 0;
        if (!LineTiming::readableWithin(fd, std::min(quietAt, giveUp) - now, &events))
            continue;
        uint8_t bytes[256];
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n > 0) {
            *lastActivity = Clock::now();
            if (dropped && dropped->size() < sizeof bytes)
                dropped->insert(dropped->end(), bytes, bytes + n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            failIo(errno);
        } else if ((n == 0 || (events & (POLLHUP | POLLERR))) && isHungUp(fd)) {
            failIo(EIO);
        }
    }
}

void RtuLine::reframe(int baud, char parity, int dataBits, int stopBits, int unit)
{
    PortSettings next = mPort;
    next.baud = baud;
    next.parity = parity;
    next.dataBits = dataBits;
    next.stopBits = stopBits;
    next.unit = unit;
    if (baud == mPort.baud && parity == mPort.parity && dataBits == mPort.dataBits &&
        stopBits == mPort.stopBits) {
        modbus_set_slave(mContext.get(), unit);
        mPort = next;
        return;
    }
    ModbusContext context(modbus_new_rtu(next.device.c_str(), baud, parity, dataBits, stopBits));
    if (!context)
        throw LineErrors::connect(next, errno, mNote);
    LineTiming::configure(context.get(), unit, next.timeoutMs);
    // libmodbus sets the line up as it opens the device and puts it back as it closes it,
    // so the old context goes first; the lock's descriptor keeps the device open
    // meanwhile, and with it what has been received. The exclusive hold is lifted for
    // that moment only; the lock keeps out every other client of the link.
    ::ioctl(modbus_get_socket(mContext.get()), TIOCNXCL);
    mContext.reset();
    if (modbus_connect(context.get()) < 0)
        failIo(errno);
    const int fd = modbus_get_socket(context.get());
    struct stat opened = {};
    if (::fstat(fd, &opened) < 0 || opened.st_rdev != mLine)
        throw LineErrors::connect(next, EBUSY, mNote);
    if (::ioctl(fd, TIOCEXCL) < 0)
        failIo(errno);
    mContext = std::move(context);
    mPort = next;
    setUpRs485(mContext.get());
}

Line::Clock::duration RtuLine::lineTime(size_t bytes) const
{
    const long long bits =
        (long long)bytes * SerialLine::characterBits(mPort.parity, mPort.dataBits, mPort.stopBits);
    return std::chrono::microseconds((bits * 1000000 + mPort.baud - 1) / mPort.baud);
}

// A USB adapter holds received bytes back for up to 16 ms, so a gap within a reply
// may look that long from here: 20 ms on top of the 3.5 characters that end a frame.
Line::Clock::duration RtuLine::byteTimeout() const
{
    const long long bits =
        7LL * SerialLine::characterBits(mPort.parity, mPort.dataBits, mPort.stopBits);
    return std::chrono::milliseconds(20) +
           std::chrono::microseconds((bits * 1000000 / 2 + mPort.baud - 1) / mPort.baud);
}

// Whatever is waiting to be read, without waiting for more.
void RtuLine::readWaiting(std::vector<uint8_t> *bytes)
{
    const int fd = modbus_get_socket(mContext.get());
    for (;;) {
        uint8_t chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            if (bytes->size() < sizeof chunk)
                bytes->insert(bytes->end(), chunk, chunk + n);
            mLastByteAt = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A terminal read as libmodbus sets it up gives 0 when nothing is waiting; only
        // a hang-up means the device went away.
        if ((n < 0 && errno == EAGAIN) || (n == 0 && !isHungUp(fd)))
            return;
        failIo(n == 0 ? EIO : errno);
    }
}

bool RtuLine::quietFor(Clock::duration quiet, Clock::duration giveUp, std::vector<uint8_t> *seen)
{
    Clock::time_point last = mLastByteAt;
    const bool quieted = quietBy(&last, quiet, Clock::now() + giveUp, seen);
    mLastByteAt = std::max(mLastByteAt, last);
    return quieted;
}

std::optional<Line::Clock::time_point> RtuLine::firstByteBy(Clock::time_point until)
{
    short events = 0;
    if (!LineTiming::readableWithin(modbus_get_socket(mContext.get()), until - Clock::now(),
                                    &events))
        return std::nullopt;
    return Clock::now();
}

void RtuLine::readUntilQuiet(Clock::duration quiet, Clock::time_point end)
{
    Clock::time_point last = mLastByteAt;
    std::vector<uint8_t> rest;
    quietBy(&last, quiet, end, &rest);
    mLastByteAt = std::max(mLastByteAt, last);
}

LineProbe RtuLine::probe(const ModbusFrame::Request &request, Clock::duration firstByte,
                         uint16_t *words)
{
    LineProbe seen;
    modbus_t *context = mContext.get();
    const int fd = modbus_get_socket(context);
    // The request goes out only on a line that has been silent the frame gap since its
    // last byte, ours or not: what arrives meanwhile is no answer to it.
    short events = 0;
    if (LineTiming::readableWithin(fd, mLastByteAt + frameGap() - Clock::now(), &events)) {
        readWaiting(&seen.bytes);
        return seen;
    }
    std::vector<uint8_t> sent = ModbusFrame::encode(request);
    seen.sentAt = Clock::now();
    if (modbus_send_raw_request(context, sent.data(), int(sent.size())) < 0)
        failIo(errno);
    seen.sent = true;
    Rtu::appendRtuCrc(sent);
    mLastByteAt = seen.sentAt + lineTime(sent.size());
    const Clock::time_point deadline = seen.sentAt + firstByte;
    const auto arrives = [&](Clock::time_point by) {
        return LineTiming::readableWithin(fd, by - Clock::now(), &events);
    };
    if (!arrives(deadline))
        return seen;
    seen.firstByteAt = Clock::now();
    const Clock::duration gap = byteTimeout();
    if (mPort.localEcho) {
        // The adapter's copy of the request comes first; anything else is another sender.
        std::vector<uint8_t> echo;
        while (echo.size() < sent.size()) {
            uint8_t byte = 0;
            const ssize_t n = ::read(fd, &byte, 1);
            if (n == 1)
                echo.push_back(byte);
            else if (n == 0 ? isHungUp(fd) : (errno != EAGAIN && errno != EINTR))
                failIo(n == 0 ? EIO : errno);
            if (echo.size() < sent.size() && !arrives(Clock::now() + gap))
                break;
        }
        mLastByteAt = Clock::now();
        if (echo != sent) {
            seen.heard = LineProbe::Heard::Other;
            seen.error = EMBBADDATA;
            readUntilQuiet(gap, deadline);
            return seen;
        }
        if (!arrives(std::max(deadline, Clock::now())))
            return seen;
        seen.firstByteAt = Clock::now();
    }

    // The first byte is here: libmodbus frames the reply, timing each gap in it.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(gap);
    modbus_set_byte_timeout(context, uint32_t(us.count() / 1000000),
                            uint32_t(us.count() % 1000000));
    LineTiming::setResponseTimeout(context, us);
    uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
    for (size_t i = 0; i < sizeof reply; ++i)
        reply[i] = uint8_t(~(i < sent.size() ? sent[i] : 0));
    const int got = modbus_receive_confirmation(context, reply);
    const int error = errno;
    mLastByteAt = Clock::now();
    LineTiming::configure(context, mPort.unit, mPort.timeoutMs);
    int rc = 0;
    if (got < 0)
        rc = error;
    else if (got == 0)
        rc = EMBBADSLAVE;
    else
        rc = ModbusFrame::decode(std::span(reply, size_t(got) - 2), request, words, nullptr);
    seen.error = rc;
    // A gateway's own exceptions say that nothing behind it answered.
    if (rc == 0 || (LineErrors::isException(rc) && rc < EMBXGPATH)) {
        seen.heard = LineProbe::Heard::Answer;
        return seen;
    }
    if (got < 0 && rc != ETIMEDOUT && rc < MODBUS_ENOBASE)
        failIo(rc);
    const size_t shared = ModbusFrame::sharedStart(std::span(reply, sizeof reply), sent);
    const bool echo = shared == sent.size() ||
                      (shared >= 5 && rc != ETIMEDOUT && reply[shared] == uint8_t(~sent[shared]));
    seen.heard = echo && !mPort.localEcho ? LineProbe::Heard::Echo : LineProbe::Heard::Other;
    readUntilQuiet(gap, deadline);
    return seen;
}

void RtuLine::failIo(int error)
{
    // libmodbus reads end of file as a reset connection; on a terminal that means the
    // device went away.
    if (error == ECONNRESET)
        error = EIO;
    if (isGone(error))
        failGone(error);
    throw LineErrors::io(mPort, error);
}

// The descriptor of a device that went away is dead for good, even once the adapter
// is back: it is closed, and what the next call does depends on the name.
void RtuLine::failGone(int error)
{
    close();
    mGone = true;
    const std::string next = mFollowsAdapter ? "the next call opens it again" : goneAdvice();
    throw LinkFailure{error, Text::shown(mPort.device) + ": the device went away (" +
                                 Text::systemError(error) + "); " + next};
}

std::string RtuLine::goneAdvice() const
{
    std::string advice = "close and open the port again once it is back";
    if (!mStableName.empty()) {
        advice += " (" + Text::shown(mPort.device) +
                  " may then be another adapter; device = " + Text::shown(mStableName) +
                  " follows this one, and the link opens it again by itself)";
    }
    return advice;
}
