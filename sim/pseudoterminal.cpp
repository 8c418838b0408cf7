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

int baudRate(speed_t speed)
{
    // clang-format off
    static constexpr struct { speed_t speed; int baud; } kRates[] = {
        {B110, 110}, {B300, 300}, {B600, 600}, {B1200, 1200}, {B2400, 2400}, {B4800, 4800},
        {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B500000, 500000}, {B576000, 576000},
        {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
        {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
    };
    // clang-format on
    for (const auto &rate : kRates) {
        if (rate.speed == speed)
            return rate.baud;
    }
    return 0;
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
    // Never blocked by a client that does not read: its replies would wait in
    // a write no departure could interrupt, and reach whoever opened next.
    const int flags = fcntl(master, F_GETFL);
    if (flags == -1 || fcntl(master, F_SETFL, flags | O_NONBLOCK) == -1) {
        *error = failure("cannot set up the pseudo-terminal");
        return nullptr;
    }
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

    // Root passes an exclusive hold; anyone else must lift a client's before
    // taking our own handle again. Found out before the watch, unseen by it.
    if (ioctl(pty->mSlave.get(), TIOCEXCL) == 0) {
        const UniqueFd probe(::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        pty->mPassesHolds = probe.isValid();
        ioctl(pty->mSlave.get(), TIOCNXCL);
    }

    // Watched only after our own opens, so every event but our own is a client's.
    pty->mWatch.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!pty->mWatch.isValid() || inotify_add_watch(pty->mWatch.get(), name, IN_CLOSE) == -1) {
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
    return mSlave.isValid();
}

void PseudoTerminal::readWatchEvents()
{
    // The kernel folds an event into the one before it when they are alike, so
    // opens and closes cannot be counted: a close only says that someone may
    // have gone, and opens say nothing we need.
    bool someoneClosed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(mWatch.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + event->len;
            if ((event->mask & IN_CLOSE_NOWRITE) && mOwnClosePending)
                mOwnClosePending = false;
            else if (event->mask & (IN_CLOSE | IN_Q_OVERFLOW))
                someoneClosed = true;
        }
    }
    if (someoneClosed && !othersHaveItOpen())
        forgetLastClient();
}

bool PseudoTerminal::clientPresent()
{
    if (mIdle && othersHaveItOpen())
        mIdle = false;
    return !mIdle;
}

bool PseudoTerminal::othersHaveItOpen()
{
    // The master hangs up exactly when no one has the far side open, so we
    // let go of our own handle for a moment and look. Someone opening or
    // closing meanwhile is seen by the look or by the next event.
    int exclusive = 0;
    if (mSlave.isValid()) {
        // Lifted for that moment only, and only if it would refuse our reopen.
        if (!mPassesHolds && ioctl(mSlave.get(), TIOCGEXCL, &exclusive) == 0 && exclusive)
            ioctl(mSlave.get(), TIOCNXCL);
        mSlave.reset();
        mOwnClosePending = mWatch.isValid();
    }
    // Counted first: if no one has it open now, whoever sent these has gone.
    // Bytes that come after the look may be from a client opening meanwhile.
    int unread = 0;
    if (ioctl(mMaster.get(), FIONREAD, &unread) == -1)
        unread = 0;
    pollfd master = {mMaster.get(), 0, 0};
    const bool others = poll(&master, 1, 0) != 1 || !(master.revents & POLLHUP);
    // Now, while no one has it open: a client setting the line up as we set
    // it back could take our change for its own refused (see below).
    if (!others)
        setLineBack();
    // What was left is dropped whole, while no one is there to send more:
    // more than the count can be waiting behind it in the terminal's
    // buffers. Only if that fails are the bytes counted dropped as read.
    if (!others)
        mLeftUnread = unread > 0 && tcflush(mMaster.get(), TCIFLUSH) == 0 ? 0 : std::size_t(unread);
    openFarSide();
    if (others && exclusive && mSlave.isValid())
        ioctl(mSlave.get(), TIOCEXCL);
    return others;
}

bool PseudoTerminal::reattach()
{
    return mSlave.isValid() || openFarSide();
}

std::optional<PseudoTerminal::ClientLine> PseudoTerminal::clientLine() const
{
    termios line{};
    if (tcgetattr(mMaster.get(), &line) == -1)
        return std::nullopt;
    ClientLine client;
    client.baud = baudRate(cfgetospeed(&line));
    client.parity = (line.c_cflag & PARODD) ? 'O' : (line.c_iflag & INPCK) ? 'E' : 'N';
    client.stopBits = (line.c_cflag & CSTOPB) ? 2 : 1;
    return client;
}

void PseudoTerminal::keepLineSettable()
{
    // Every serial client sets CLOCAL and a pty ignores it: cleared, it makes
    // the difference even when this client is killed before we see it go.
    termios line{};
    if (tcgetattr(mMaster.get(), &line) == 0 && (line.c_cflag & CLOCAL)) {
        line.c_cflag &= ~tcflag_t(CLOCAL);
        tcsetattr(mMaster.get(), TCSANOW, &line);
    }
}

void PseudoTerminal::setLineBack()
{
    // A pty keeps what its last client set, less the parity and character
    // size it cannot carry. A client killed before it could restore the line
    // leaves exactly that, and the next one asking for the same finds nothing
    // to change: glibc's tcsetattr then reports the parity as refused (EINVAL).
    // A client that closed in order left the line as it found it: left alone.
    termios line{};
    if (tcgetattr(mMaster.get(), &line) == 0 && line.c_iflag == mFreshLine.c_iflag &&
        line.c_oflag == mFreshLine.c_oflag && line.c_cflag == mFreshLine.c_cflag &&
        line.c_lflag == mFreshLine.c_lflag &&
        std::memcmp(line.c_cc, mFreshLine.c_cc, sizeof line.c_cc) == 0)
        return;
    tcsetattr(mMaster.get(), TCSANOW, &mFreshLine);
}

void PseudoTerminal::forgetLastClient()
{
    // On a real port the last close ends TIOCEXCL; our own handle keeps this
    // one open, so end it ourselves or the client could not open it again.
    // What we wrote that it never read goes too, or the next client would
    // take it for the answer to its own request. Only our handle on the far
    // side can drop it: a flush of the master's output leaves what has
    // already reached the far side's input.
    int unread = 0;
    if (mSlave.isValid()) {
        ioctl(mSlave.get(), TIOCNXCL);
        if (ioctl(mSlave.get(), FIONREAD, &unread) == 0 && unread > 0)
            tcflush(mSlave.get(), TCIFLUSH);
    }
    mIdle = true;
    ++mDepartures;
}

} // namespace Sim
