#include "rtuline.h"

#include "linetiming.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Sim {

namespace {

// libmodbus reads a copy that is already whole in the feed: it never needs to
// wait for a byte, and a frame not yet whole is a timeout at once.
constexpr std::uint32_t kFeedWaitUs = 1;
constexpr std::size_t kPendingLimit = RtuLine::kPendingLimit;

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

RtuLine::RtuLine(const LineSettings &settings) : mSettings(settings) {}

RtuLine::~RtuLine() = default;

std::unique_ptr<RtuLine> RtuLine::attach(int fd, const LineSettings &settings, std::string *error)
{
    std::unique_ptr<RtuLine> line(new RtuLine(settings));
    line->mFd = fd;
    if (!line->makeFeed(error) || !line->makeServingContext(error))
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
    if (!line->makeFeed(error) || !line->makeServingContext(error))
        return nullptr;
    return line;
}

bool RtuLine::makeFeed(std::string *error)
{
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == -1)
        return fail(error,
                    mSettings.device + ": cannot make the framing feed: " + std::strerror(errno));
    mFeed.reset(fds[0]);
    mFramed.reset(fds[1]);
    return true;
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
    if (modbus_set_socket(ctx, mFramed.get()) == -1 ||
        modbus_set_slave(ctx, mSettings.unit) == -1 ||
        modbus_set_byte_timeout(ctx, 0, kFeedWaitUs) == -1 ||
        modbus_set_indication_timeout(ctx, 0, kFeedWaitUs) == -1)
        return fail(error, mSettings.device + ": " + modbus_strerror(errno));
    return true;
}

RtuLine::Outcome RtuLine::receive(std::span<std::uint8_t, kBufferSize> frame, int *length)
{
    *length = 0;
    // A request that came in behind the last one is served before more is read.
    if (!mPending.empty() && !mPartial) {
        const Outcome outcome = frameFromPending(frame, length);
        if (outcome != Outcome::Partial)
            return outcome;
    }
    const std::size_t before = mPending.size();
    if (!takeInput())
        return Outcome::Lost;
    if (mPending.size() == before)
        return mPending.empty() ? Outcome::Silent : Outcome::Partial;
    return frameFromPending(frame, length);
}

bool RtuLine::takeInput()
{
    // One read per call: a pty whose far side nobody holds reports a hang-up,
    // which the caller sees at its next poll.
    pollfd ready = {mFd, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1 || mPending.size() >= kPendingLimit)
        return true;
    std::uint8_t buffer[kPendingLimit];
    const ssize_t n = ::read(mFd, buffer, kPendingLimit - mPending.size());
    if (n > 0) {
        echo(std::span(buffer, std::size_t(n)));
        mPending.insert(mPending.end(), buffer, buffer + n);
        mPartial = false;
        mLastArrival = std::chrono::steady_clock::now();
        return true;
    }
    if (n == 0) {
        errno = ECONNRESET;
        return false;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

RtuLine::Outcome RtuLine::frameFromPending(std::span<std::uint8_t, kBufferSize> frame, int *length)
{
    // The feed is empty before each try, so what libmodbus leaves in it is
    // exactly what follows the frame it took.
    const ssize_t fed = ::write(mFeed.get(), mPending.data(), mPending.size());
    if (fed != ssize_t(mPending.size())) {
        if (fed >= 0)
            errno = EIO;
        return Outcome::Lost;
    }
    const int rc = modbus_receive(mServing.get(), frame.data());
    const int saved = errno;
    // A frame is exactly as long as libmodbus says; another unit's, all it read.
    int unread = 0;
    if (rc == 0 && ::ioctl(mFramed.get(), FIONREAD, &unread) == -1)
        unread = 0;
    std::uint8_t scrap[kPendingLimit];
    while (::read(mFramed.get(), scrap, sizeof scrap) > 0) {
    }
    if (rc > 0) {
        mPending.erase(mPending.begin(), mPending.begin() + rc);
        *length = rc;
        return Outcome::Frame;
    }
    if (rc == 0) {
        const std::size_t rest = std::min(std::size_t(std::max(unread, 0)), mPending.size());
        mPending.erase(mPending.begin(), mPending.end() - std::ptrdiff_t(rest));
        if (!makeServingContext(nullptr)) {
            errno = saved;
            return Outcome::Lost;
        }
        return Outcome::OtherUnit;
    }
    switch (saved) {
    case ETIMEDOUT:
        mPartial = true;
        return Outcome::Partial;
    case EMBBADCRC:
    case EMBBADDATA:
    case EMBMDATA:
    case EINTR:
        mPending.clear();
        mPartial = false;
        return Outcome::Broken;
    default:
        errno = saved;
        return Outcome::Lost;
    }
}

std::optional<std::chrono::steady_clock::time_point> RtuLine::partialDeadline() const
{
    if (!mPartial)
        return std::nullopt;
    return mLastArrival + LineTiming::byteTimeout(mSettings.baud);
}

void RtuLine::dropPartial()
{
    mPending.clear();
    mPartial = false;
}

void RtuLine::discardInput(std::size_t unread)
{
    dropPartial();
    std::uint8_t scrap[256];
    pollfd ready = {mFd, POLLIN, 0};
    while (unread > 0 && poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
        const ssize_t n = ::read(mFd, scrap, std::min(unread, sizeof scrap));
        if (n <= 0)
            break;
        unread -= std::size_t(n);
    }
}

void RtuLine::echo(std::span<const std::uint8_t> bytes)
{
    if (!mEcho)
        return;
    // What finds no room is lost, as an adapter's echo is to a master that
    // does not read; a failed line shows up at the next read.
    while (!bytes.empty()) {
        const ssize_t n = writeSome(bytes);
        if (n <= 0)
            return;
        bytes = bytes.subspan(std::size_t(n));
    }
}

ssize_t RtuLine::writeSome(std::span<const std::uint8_t> bytes)
{
    // The line is non-blocking (libmodbus opens a device so, we set the pty
    // so): a client that does not read must never hold the simulator up.
    for (;;) {
        const ssize_t n = ::write(mFd, bytes.data(), bytes.size());
        if (n >= 0)
            return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

bool RtuLine::discardUntilQuiet(std::chrono::milliseconds quiet, int stopFd)
{
    dropPartial();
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
        const ssize_t got = ::read(mFd, scrap, sizeof scrap);
        if (got <= 0)
            return true;
        echo(std::span(scrap, std::size_t(got)));
    }
}

} // namespace Sim
