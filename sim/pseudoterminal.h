#ifndef ZARVO_SIM_PSEUDOTERMINAL_H
#define ZARVO_SIM_PSEUDOTERMINAL_H

#include "uniquefd.h"

#include <memory>
#include <string>

#include <termios.h>

namespace Sim {

// A pseudo-terminal to serve on, standing in for a serial port. We keep a
// handle on its far side so a client closing it never hangs up the line (a
// hung-up master polls readable for ever), and watch who opens and closes it
// so the port behaves like a real one between clients: when the last one
// goes, whatever it left goes with it, its exclusive hold and its line
// settings included, even when it was killed before it could undo them.
class PseudoTerminal
{
public:
    static std::unique_ptr<PseudoTerminal> create(std::string *error);

    int masterFd() const { return mMaster.get(); }
    const std::string &path() const { return mPath; }
    // Readable when clients opened or closed the far side; -1 if not watched.
    int watchFd() const { return mWatch.get(); }
    // Why the far side is not watched, if it is not.
    const std::string &watchError() const { return mWatchError; }
    // How many times the last client has gone: a reply held back while this
    // changed was asked for by a client that is no longer there.
    unsigned departures() const { return mDepartures; }

    void readWatchEvents();
    // The master reports a hang-up: our own handle on the far side is lost.
    // False when a new one cannot be had (an exclusive hold and we are not root).
    bool reattach();

private:
    PseudoTerminal() = default;
    bool openFarSide();
    bool othersHaveItOpen();
    void forgetLastClient();

    UniqueFd mMaster;
    UniqueFd mSlave;
    UniqueFd mWatch;
    std::string mPath;
    std::string mWatchError;
    termios mFreshLine = {};
    // Nobody has had the far side open since the last one went.
    bool mIdle = true;
    // Our own close and reopen of the far side, still to come from the watch.
    bool mOwnClosePending = false;
    bool mOwnOpenPending = false;
    unsigned mDepartures = 0;
};

} // namespace Sim

#endif
