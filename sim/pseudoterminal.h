#ifndef ZARVO_SIM_PSEUDOTERMINAL_H
#define ZARVO_SIM_PSEUDOTERMINAL_H

#include "uniquefd.h"

#include <memory>
#include <string>

namespace Sim {

// A pseudo-terminal to serve on, standing in for a serial port. We keep a
// handle on its far side so a client closing it never hangs up the line (a
// hung-up master polls readable for ever), and watch who opens and closes it
// so the port behaves like a real one between clients: what a client left
// unread goes with it, and so does the exclusive hold it may have taken.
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

    void readWatchEvents();

private:
    PseudoTerminal() = default;
    void forgetLastClient();

    UniqueFd mMaster;
    UniqueFd mSlave;
    UniqueFd mWatch;
    std::string mPath;
    std::string mWatchError;
    int mClients = 0;
};

} // namespace Sim

#endif
