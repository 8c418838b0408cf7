#include "pseudoterminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>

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
    pty->mSlave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty->mSlave.isValid()) {
        *error = failure("cannot open " + pty->mPath);
        return nullptr;
    }
    if (!makeRaw(master) || !makeRaw(pty->mSlave.get())) {
        *error = failure("cannot set " + pty->mPath + " raw");
        return nullptr;
    }

    // Watched only after our own open, so every event is a client's.
    pty->mWatch.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!pty->mWatch.isValid() ||
        inotify_add_watch(pty->mWatch.get(), name, IN_OPEN | IN_CLOSE) == -1) {
        pty->mWatchError = failure("cannot watch " + pty->mPath);
        pty->mWatch.reset();
    }
    return pty;
}

void PseudoTerminal::readWatchEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(mWatch.get(), buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN) {
                // Replies nobody read while no one had the port open are stale.
                if (mClients == 0)
                    tcflush(mSlave.get(), TCIFLUSH);
                ++mClients;
            }
            if ((event->mask & IN_CLOSE) && mClients > 0 && --mClients == 0)
                forgetLastClient();
            if (event->mask & IN_Q_OVERFLOW)
                mClients = 0;
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
}

void PseudoTerminal::forgetLastClient()
{
    // On a real port the last close ends TIOCEXCL; our own handle keeps this
    // one open, so end it ourselves or the client could not open it again.
    ioctl(mSlave.get(), TIOCNXCL);
    tcflush(mSlave.get(), TCIFLUSH);
}

} // namespace Sim
