#include "server.h"

#include "framehandler.h"
#include "linetiming.h"
#include "pseudoterminal.h"
#include "rtuline.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <poll.h>

namespace Sim {

namespace {

timespec monotonicNow()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec later(timespec t, std::chrono::nanoseconds by)
{
    const long long ns = t.tv_nsec + by.count();
    t.tv_sec += time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    return t;
}

} // namespace

Server::Server(RtuLine &line, FrameHandler &handler, int baud, int stopFd, PseudoTerminal *pty)
    : mLine(line), mHandler(handler), mPty(pty), mBaud(baud), mStopFd(stopFd)
{
}

bool Server::run(std::string *error)
{
    const int watchFd = mPty ? mPty->watchFd() : -1;
    std::array<pollfd, 3> fds = {
        {{mStopFd, POLLIN, 0}, {watchFd, POLLIN, 0}, {mLine.fd(), POLLIN, 0}}};
    for (;;) {
        // A negative descriptor is skipped by poll.
        if (poll(fds.data(), fds.size(), -1) == -1) {
            if (errno == EINTR)
                continue;
            *error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (fds[0].revents)
            return true;
        // Before the line: a client that just opened the port must not find
        // what an earlier one left behind.
        if (fds[1].revents & POLLIN)
            mPty->readWatchEvents();
        else if (fds[1].revents)
            fds[1].fd = -1; // a broken watch is dropped, not spun on
        if (fds[2].revents && !serveOne(error))
            return false;
    }
}

bool Server::serveOne(std::string *error)
{
    std::array<std::uint8_t, RtuLine::kBufferSize> frame{};
    int length = 0;
    const RtuLine::Outcome outcome = mLine.receive(frame, &length);
    const timespec arrived = monotonicNow();
    switch (outcome) {
    case RtuLine::Outcome::Frame: {
        const FrameAction action = mHandler.handle(std::span(frame.data(), std::size_t(length)));
        if (action.bytes.empty())
            return true;
        if (action.delay.count() > 0 && !sleepUntil(later(arrived, action.delay)))
            return true;
        // A reply that cannot be written is a lost reply; a line that has
        // gone shows up at the next receive.
        mLine.send(action.bytes);
        return true;
    }
    case RtuLine::Outcome::OtherUnit:
    case RtuLine::Outcome::Silent:
        return true;
    case RtuLine::Outcome::Broken:
        mLine.discardUntilQuiet(LineTiming::frameSilence(mBaud), mStopFd);
        return true;
    case RtuLine::Outcome::Lost:
        *error = std::string("the line failed: ") + modbus_strerror(errno);
        return false;
    }
    return true;
}

bool Server::sleepUntil(const timespec &deadline) const
{
    for (;;) {
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (rc == 0)
            return true;
        if (rc != EINTR || stopRequested())
            return false;
    }
}

bool Server::stopRequested() const
{
    pollfd fd = {mStopFd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

} // namespace Sim
