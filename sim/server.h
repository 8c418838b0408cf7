#ifndef ZARVO_SIM_SERVER_H
#define ZARVO_SIM_SERVER_H

#include <chrono>
#include <ctime>
#include <string>

namespace Sim {

class FrameHandler;
class PseudoTerminal;
class RtuLine;
struct FrameAction;

// The serving loop on a serial line or pty: waits for a request, hands it to
// the frame handler and puts each frame of the reply on the line when it is
// due, while the client that asked is there to read it, until told to stop.
class Server
{
public:
    // stopFd becomes readable when it is time to stop; pty may be null.
    Server(RtuLine &line, FrameHandler &handler, int baud, int stopFd, PseudoTerminal *pty);

    // On the pty, take only requests from a client whose line is set as
    // ours: any other's bytes would reach a real UART as garbage.
    void answerOnlyMatchingLine(int baud, char parity, int stopBits);
    // A controller that takes this long before it answers: each frame of a reply goes
    // out that much later than it would.
    void setTurnaround(std::chrono::milliseconds turnaround) { mTurnaround = turnaround; }

    // True when stopped as asked, false when the line failed (error says how).
    bool run(std::string *error);

private:
    enum class Wait { Due, Room, Stopped, Gone };

    bool serveOne(std::string *error);
    // How long the start of a frame held may wait for its rest; -1: none held.
    int partialWaitMs() const;
    void readWatch();
    // Whether no one is left to read a reply to a request taken while
    // departures stood at that count and its asker was (or was not) there.
    bool askerGone(bool askerPresent, unsigned departures);
    void deliver(const FrameAction &action, const timespec &arrived, bool askerPresent,
                 unsigned departures);
    // Until the deadline, or with forRoom until the line takes more first;
    // Gone as soon as the last client has gone since departures.
    Wait waitUntil(const timespec &deadline, bool forRoom, unsigned departures);
    bool clientLineMatches() const;

    RtuLine &mLine;
    FrameHandler &mHandler;
    PseudoTerminal *mPty;
    int mBaud;
    int mStopFd;
    bool mStrictLine = false;
    char mParity = 'E';
    int mStopBits = 1;
    std::chrono::milliseconds mTurnaround{0};
};

} // namespace Sim

#endif
