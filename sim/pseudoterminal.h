#ifndef ZARVO_SIM_PSEUDOTERMINAL_H
#define ZARVO_SIM_PSEUDOTERMINAL_H

#include "uniquefd.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <termios.h>

namespace Sim {

// A pseudo-terminal to serve on, standing in for a serial port. We keep a
// handle on its far side so a client closing it never hangs up the line (a
// hung-up master polls readable for ever), and watch it for closes so the port
// behaves like a real one between clients: when the last one goes, whatever it
// left goes with it, the replies it did not read, its exclusive hold and its
// line settings, even when it was killed before it could undo them.
class PseudoTerminal
{
public:
    static std::unique_ptr<PseudoTerminal> create(std::string *error);

    int masterFd() const { return mMaster.get(); }
    const std::string &path() const { return mPath; }
    // Readable when clients closed the far side; -1 if not watched.
    int watchFd() const { return mWatch.get(); }
    // Why the far side is not watched, if it is not.
    const std::string &watchError() const { return mWatchError; }
    // How many times the last client has gone: a reply held back while this
    // changed was asked for by a client that is no longer there.
    unsigned departures() const { return mDepartures; }
    // How many bytes waiting on the master the last client to go left there,
    // requests it sent or the start of one, that are no one's to answer and
    // are still to be dropped (none once the terminal's input was flushed).
    std::size_t leftUnread() const { return mLeftUnread; }
    // Whether anyone has the far side open to read a reply; asks the kernel
    // only when the last client has gone since anyone was last seen.
    bool clientPresent();

    void readWatchEvents();
    // The line as the client set it up, as far as a pty keeps it. The baud
    // rate and the stop bits stay as set; of the parity only odd (PARODD), or
    // a parity check asked of the input (INPCK, which libmodbus sets for E and
    // O), while the parity bit and the character size are not kept at all.
    struct ClientLine
    {
        int baud = 0; // 0: not a rate the link can set
        char parity = 'N';
        int stopBits = 1;
    };
    std::optional<ClientLine> clientLine() const;

    // A client is talking, so it has set the line up: see that a client
    // setting it up the same way again will find something to change.
    void keepLineSettable();
    // The master reports a hang-up: our own handle on the far side is lost.
    // False when a new one cannot be had (an exclusive hold and we are not root).
    bool reattach();

private:
    PseudoTerminal() = default;
    bool openFarSide();
    bool othersHaveItOpen();
    void setLineBack();
    void forgetLastClient();

    UniqueFd mMaster;
    UniqueFd mSlave;
    UniqueFd mWatch;
    std::string mPath;
    std::string mWatchError;
    termios mFreshLine = {};
    // We may open the far side under a client's exclusive hold (as root).
    bool mPassesHolds = false;
    // No one was seen with the far side open since the last one went.
    bool mIdle = true;
    // Our own close of the far side, still to come from the watch.
    bool mOwnClosePending = false;
    unsigned mDepartures = 0;
    std::size_t mLeftUnread = 0;
};

} // namespace Sim

#endif
