#include "server.h"

#include "deadline.h"
#include "framehandler.h"
#include "linetiming.h"
#include "pseudoterminal.h"
#include "rtuline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <poll.h>

namespace Sim {

namespace {

// How long a frame may wait for room on the line before it is given up for lost.
constexpr std::chrono::seconds kRoomWait{1};

} // namespace

Server::Server(RtuLine &line, FrameHandler &handler, int baud, int stopFd, PseudoTerminal *pty)
    : mLine(line), mHandler(handler), mPty(pty), mBaud(baud), mStopFd(stopFd)
{
}

void Server::answerOnlyMatchingLine(int baud, char parity, int stopBits)
{
    mStrictLine = true;
    mBaud = baud;
    mParity = parity;
    mStopBits = stopBits;
}

bool Server::clientLineMatches() const
{
    if (!mStrictLine || !mPty)
        return true;
    const std::optional<PseudoTerminal::ClientLine> client = mPty->clientLine();
    return client && client->baud == mBaud && client->parity == mParity &&
           client->stopBits == mStopBits;
}

bool Server::run(std::string *error)
{
    const int watchFd = mPty ? mPty->watchFd() : -1;
    std::array<pollfd, 3> fds = {
        {{mStopFd, POLLIN, 0}, {watchFd, POLLIN, 0}, {mLine.fd(), POLLIN, 0}}};
    for (;;) {
        // A negative descriptor is skipped by poll. A line set aside is tried
        // again now and then: an open does not show on the watch.
        const bool retry = fds[2].fd >= 0 && mLine.hasPending();
        const int timeoutMs = fds[2].fd < 0 ? 100 : retry ? 0 : partialWaitMs();
        const int ready = poll(fds.data(), fds.size(), timeoutMs);
        if (ready == -1) {
            if (errno == EINTR)
                continue;
            *error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (fds[0].revents)
            return true;
        // Before the line: a client that has gone is forgotten before the
        // next request is answered.
        if (fds[1].revents & POLLIN)
            readWatch();
        else if (fds[1].revents)
            fds[1].fd = -1; // a broken watch is dropped, not spun on
        if (fds[2].fd < 0) {
            fds[2].fd = mLine.fd();
            continue;
        }
        if (mPty && (fds[2].revents & POLLHUP) && !(fds[2].revents & POLLIN)) {
            // No one has the far side open, not even we: the master reports
            // the hang-up at every poll until someone does, so until we have
            // our handle back the line is set aside.
            if (!mPty->reattach())
                fds[2].fd = -1;
            continue;
        }
        if (fds[2].revents || mLine.hasPending()) {
            if (!serveOne(error))
                return false;
        } else if (const auto deadline = mLine.partialDeadline();
                   deadline && std::chrono::steady_clock::now() >= *deadline) {
            mLine.dropPartial();
        }
    }
}

int Server::partialWaitMs() const
{
    const auto deadline = mLine.partialDeadline();
    if (!deadline)
        return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

void Server::readWatch()
{
    // Whatever the last client sent and we have not yet taken as a request
    // goes with it: the next client's request must start a frame of its own.
    const unsigned departures = mPty->departures();
    mPty->readWatchEvents();
    if (mPty->departures() != departures)
        mLine.discardInput(mPty->leftUnread());
}

bool Server::serveOne(std::string *error)
{
    std::array<std::uint8_t, RtuLine::kBufferSize> frame{};
    int length = 0;
    const RtuLine::Outcome outcome = mLine.receive(frame, &length);
    const timespec arrived = Deadline::now();
    const unsigned departures = mPty ? mPty->departures() : 0;
    switch (outcome) {
    case RtuLine::Outcome::Frame: {
        // A busy simulator may see the asker's close before its request: then no
        // one who asked is there now, and a client that comes while the reply is
        // held back must not get it.
        const bool askerPresent = !mPty || mPty->clientPresent();
        if (mPty)
            mPty->keepLineSettable();
        // Sent at another rate or framing, the request would come in as
        // framing errors and garbage: no request at all, so nothing is done.
        if (!clientLineMatches())
            return true;
        deliver(mHandler.handle(std::span(frame.data(), std::size_t(length))), arrived,
                askerPresent, departures);
        return true;
    }
    case RtuLine::Outcome::OtherUnit:
    case RtuLine::Outcome::Partial:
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

bool Server::askerGone(bool askerPresent, unsigned departures)
{
    // The client that asked went while its reply was held back, or even
    // before its request was read.
    return mPty && (!askerPresent || mPty->departures() != departures || !mPty->clientPresent());
}

void Server::deliver(const FrameAction &action, const timespec &arrived, bool askerPresent,
                     unsigned departures)
{
    for (const Transmission &send : coalesced(action)) {
        if (waitUntil(Deadline::later(arrived, send.due + mTurnaround), false, departures) !=
                Wait::Due ||
            askerGone(askerPresent, departures))
            return;
        // A frame that cannot be written is a lost reply; a line that has gone
        // shows up at the next receive. One its client left while it waited
        // for room goes, and what of it was written goes with the client.
        std::span<const std::uint8_t> rest(send.bytes);
        for (;;) {
            const ssize_t n = mLine.writeSome(rest);
            if (n < 0)
                return;
            rest = rest.subspan(std::size_t(n));
            if (rest.empty())
                break;
            if (waitUntil(Deadline::later(Deadline::now(), kRoomWait), true, departures) !=
                Wait::Room)
                return;
        }
    }
}

Server::Wait Server::waitUntil(const timespec &deadline, bool forRoom, unsigned departures)
{
    // The watch is served meanwhile: a client going while its reply is held
    // back is forgotten before the next one sets the line up. What comes in
    // meanwhile is taken only to be echoed at once; it is framed afterwards.
    std::array<pollfd, 3> fds = {
        {{mStopFd, POLLIN, 0}, {mPty ? mPty->watchFd() : -1, POLLIN, 0}, {mLine.fd(), 0, 0}}};
    bool lineUsable = true;
    for (;;) {
        if (mPty && mPty->departures() != departures)
            return Wait::Gone;
        if (Deadline::reached(deadline))
            return Wait::Due;
        const short events =
            short((forRoom ? POLLOUT : 0) | (mLine.echoes() && mLine.canTakeInput() ? POLLIN : 0));
        fds[2].fd = lineUsable && events ? mLine.fd() : -1;
        fds[2].events = events;
        timespec left = Deadline::left(deadline);
        const int ready = ppoll(fds.data(), fds.size(), &left, nullptr);
        if (ready == -1 && errno != EINTR) {
            if (forRoom)
                return Wait::Due;
            return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == 0
                       ? Wait::Due
                       : Wait::Stopped;
        }
        if (ready <= 0)
            continue;
        if (fds[0].revents)
            return Wait::Stopped;
        if (fds[1].revents & POLLIN)
            readWatch();
        else if (fds[1].revents)
            fds[1].fd = -1;
        const short line = fds[2].fd >= 0 ? fds[2].revents : 0;
        if (line & (POLLHUP | POLLERR | POLLNVAL)) {
            // No one holds the far side, or the line failed: the main loop
            // sees to it once this wait is over.
            if (forRoom)
                return Wait::Due;
            lineUsable = false;
        } else if ((line & POLLIN) && !mLine.takeInput()) {
            lineUsable = false;
        } else if (line & POLLOUT) {
            return Wait::Room;
        }
    }
}

} // namespace Sim
