#include "pseudoterminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>

namespace Sim {

namespace {

bool makeRaw(int fd)
{
    termios tios{};
    if (tcgetattr(fd, &tios) == -1)
        return false;
    cfmakeraw(&tios);
    return tcsetattr(fd, TCSANOW, &tios) == 0;
}

std::string failure(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

std::unique_ptr<PseudoTerminal> PseudoTerminal::create(std::string *error)
{
    std::unique_ptr<PseudoTerminal> pty(new PseudoTerminal);
    pty->mMaster.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty->mMaster.isValid()) {
        *error = failure("cannot create a pseudo-terminal");
        return nullptr;
    }
    const int master = pty->mMaster.get();
    char name[128] = {};
    if (grantpt(master) == -1 || unlockpt(master) == -1 ||
        ptsname_r(master, name, sizeof name) != 0) {
        *error = failure("cannot set up the pseudo-terminal");
        return nullptr;
    }
    pty->mPath = name;
    if (!pty->openFarSide()) {
        *error = failure("cannot open " + pty->mPath);
        return nullptr;
    }
    // On a pty the master's line settings are the far side's: the state a
    // client finds on a fresh port, and the one each later client finds again.
    if (!makeRaw(master) || tcgetattr(master, &pty->mFreshLine) == -1) {
        *error = failure("cannot set " + pty->mPath + " raw");
        return nullptr;
    }

    // Watched only after our own open, so every event but our own is a client's.
    pty->mWatch.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!pty->mWatch.isValid() ||
        inotify_add_watch(pty->mWatch.get(), name, IN_OPEN | IN_CLOSE) == -1) {
        pty->mWatchError = failure("cannot watch " + pty->mPath);
        pty->mWatch.reset();
    }
    return pty;
}

bool PseudoTerminal::openFarSide()
{
    // Read-only: our closes come from the watch as IN_CLOSE_NOWRITE, never
    // folded into a client's (a client writes its requests).
    mSlave.reset(::open(mPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    mOwnOpenPending = mSlave.isValid() && mWatch.isValid();
    return mSlave.isValid();
}

void PseudoTerminal::readWatchEvents()
{
    // The kernel folds an event into the one before it when they are alike, so
    // events cannot be counted: a close only says that someone may have gone.
    bool someoneClosed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(mWatch.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                mOwnClosePending = mOwnOpenPending = false;
                someoneClosed = true;
            } else if ((event->mask & IN_CLOSE_NOWRITE) && mOwnClosePending) {
                mOwnClosePending = false;
            } else if ((event->mask & IN_OPEN) && mOwnOpenPending && !mOwnClosePending) {
                mOwnOpenPending = false;
            } else if (event->mask & IN_CLOSE) {
                someoneClosed = true;
            } else if ((event->mask & IN_OPEN) && mIdle) {
                // Replies nobody read while no one had the port open are stale.
                if (mSlave.isValid())
                    tcflush(mSlave.get(), TCIFLUSH);
                mIdle = false;
            }
        }
    }
    if (someoneClosed && !othersHaveItOpen())
        forgetLastClient();
}

bool PseudoTerminal::othersHaveItOpen()
{
    // The master hangs up exactly when no one has the far side open, so we
    // let go of our own handle for a moment and look. Someone opening or
    // closing meanwhile is seen by the look or by the next event.
    int exclusive = 0;
    if (mSlave.isValid()) {
        // Under a hold our reopen would be refused unless we are root.
        if (ioctl(mSlave.get(), TIOCGEXCL, &exclusive) == 0 && exclusive)
            ioctl(mSlave.get(), TIOCNXCL);
        mSlave.reset();
        mOwnClosePending = mWatch.isValid();
    }
    pollfd master = {mMaster.get(), 0, 0};
    const bool others = poll(&master, 1, 0) != 1 || !(master.revents & POLLHUP);
    openFarSide();
    if (others && exclusive && mSlave.isValid())
        ioctl(mSlave.get(), TIOCEXCL);
    return others;
}

bool PseudoTerminal::reattach()
{
    return mSlave.isValid() || openFarSide();
}

void PseudoTerminal::forgetLastClient()
{
    // On a real port the last close ends TIOCEXCL; our own handle keeps this
    // one open, so end it ourselves or the client could not open it again.
    if (mSlave.isValid()) {
        ioctl(mSlave.get(), TIOCNXCL);
        tcflush(mSlave.get(), TCIFLUSH);
    }
    // A pty keeps what its last client set, less the parity and character
    // size it cannot carry. A client killed before it could restore the line
    // leaves exactly that, and the next one asking for the same finds nothing
    // to change: tcsetattr then reports the parity as refused (EINVAL).
    tcsetattr(mMaster.get(), TCSANOW, &mFreshLine);
    mIdle = true;
    ++mDepartures;
}

} // namespace Sim
