#include "rtuline.h"

#include "linetiming.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace Sim {

namespace {

constexpr auto kIndicationTimeout = std::chrono::seconds(1);
constexpr int kSendWaitMs = 1000;

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

void splitTime(std::chrono::microseconds t, std::uint32_t *seconds, std::uint32_t *micros)
{
    *seconds = std::uint32_t(t.count() / 1000000);
    *micros = std::uint32_t(t.count() % 1000000);
}

} // namespace

RtuLine::RtuLine(const LineSettings &settings) : mSettings(settings) {}

RtuLine::~RtuLine() = default;

std::unique_ptr<RtuLine> RtuLine::attach(int fd, const LineSettings &settings, std::string *error)
{
    std::unique_ptr<RtuLine> line(new RtuLine(settings));
    line->mFd = fd;
    if (!line->makeServingContext(error))
        return nullptr;
    return line;
}

std::unique_ptr<RtuLine> RtuLine::open(const LineSettings &settings, std::string *error)
{
    std::unique_ptr<RtuLine> line(new RtuLine(settings));
    line->mOwner.reset(modbus_new_rtu(settings.device.c_str(), settings.baud, settings.parity,
                                      settings.dataBits, settings.stopBits));
    if (!line->mOwner) {
        fail(error, settings.device + ": " + modbus_strerror(errno));
        return nullptr;
    }
    if (modbus_connect(line->mOwner.get()) == -1) {
        const int saved = errno;
        // A failed connect leaves nothing to close.
        modbus_free(line->mOwner.release());
        fail(error, "cannot open " + settings.device + ": " + modbus_strerror(saved));
        return nullptr;
    }
    line->mFd = modbus_get_socket(line->mOwner.get());
    if (flock(line->mFd, LOCK_EX | LOCK_NB) == -1) {
        fail(error, settings.device + " is busy: another program holds it");
        return nullptr;
    }
    if (!line->makeServingContext(error))
        return nullptr;
    return line;
}

bool RtuLine::makeServingContext(std::string *error)
{
    // libmodbus expects the other unit's reply after a request for another
    // unit and would take our next request as that; a fresh context forgets it.
    mServing.reset(modbus_new_rtu(mSettings.device.c_str(), mSettings.baud, mSettings.parity,
                                  mSettings.dataBits, mSettings.stopBits));
    if (!mServing)
        return fail(error, mSettings.device + ": " + modbus_strerror(errno));
    modbus_t *ctx = mServing.get();
    std::uint32_t sec = 0;
    std::uint32_t usec = 0;
    splitTime(LineTiming::byteTimeout(mSettings.baud), &sec, &usec);
    if (modbus_set_socket(ctx, mFd) == -1 || modbus_set_slave(ctx, mSettings.unit) == -1 ||
        modbus_set_byte_timeout(ctx, sec, usec) == -1 ||
        modbus_set_indication_timeout(ctx, std::uint32_t(kIndicationTimeout.count()), 0) == -1)
        return fail(error, mSettings.device + ": " + modbus_strerror(errno));
    return true;
}

RtuLine::Outcome RtuLine::receive(std::span<std::uint8_t, kBufferSize> frame, int *length)
{
    *length = 0;
    const int rc = modbus_receive(mServing.get(), frame.data());
    if (rc > 0) {
        *length = rc;
        return Outcome::Frame;
    }
    if (rc == 0) {
        const int saved = errno;
        if (!makeServingContext(nullptr)) {
            errno = saved;
            return Outcome::Lost;
        }
        return Outcome::OtherUnit;
    }
    switch (errno) {
    case ETIMEDOUT:
        return Outcome::Silent;
    case EMBBADCRC:
    case EMBBADDATA:
    case EMBMDATA:
    case EINTR:
        return Outcome::Broken;
    default:
        return Outcome::Lost;
    }
}

bool RtuLine::send(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(mFd, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes = bytes.subspan(std::size_t(n));
            continue;
        }
        // libmodbus opens a device non-blocking: wait a while for room.
        pollfd room = {mFd, POLLOUT, 0};
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || poll(&room, 1, kSendWaitMs) != 1)
            return false;
    }
    return true;
}

bool RtuLine::discardUntilQuiet(std::chrono::milliseconds quiet, int stopFd)
{
    pollfd fds[2] = {{mFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    std::uint8_t scrap[256];
    for (;;) {
        const int n = poll(fds, 2, int(quiet.count()));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return true;
        }
        if (fds[1].revents)
            return false;
        if (!(fds[0].revents & POLLIN))
            return true;
        // A failed read is left for the next receive() to report.
        if (::read(mFd, scrap, sizeof scrap) <= 0)
            return true;
    }
}

} // namespace Sim
