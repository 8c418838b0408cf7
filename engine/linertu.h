#ifndef ZARVO_LINERTU_H
#define ZARVO_LINERTU_H

#include "line.h"
#include "linksettings.h"
#include "uniquefd.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// The Modbus RTU master on a serial line, through libmodbus. RTU replies carry
// nothing that ties them to their request, so the line is known to be in step
// only when nothing has arrived since the last reply: before each request the
// frame gap must pass in silence, and after a failure, or bytes that answer no
// request, the line must go quiet for one timeout.
class RtuLine final : public Line
{
public:
    // When each line was last unsettled, by device number: it outlives the port, so
    // that a close and an open, or another port's calls, do not cut the quiet time short.
    using UnsettledLines = std::map<dev_t, Clock::time_point>;

    // Opens and locks the device; note says where a default device came from.
    RtuLine(const PortSettings &port, std::string note, UnsettledLines &unsettled);
    ~RtuLine() override;

    void settle() override;
    void exchange(const ModbusFrame::Request &request, uint16_t *words, uint8_t *bits) override;

private:
    void open();
    void setUpRs485(modbus_t *context);
    void findStableName();
    void close();

    void readEcho(const std::vector<uint8_t> &sent, Clock::time_point deadline);
    void waitForQuiet(Clock::time_point lastActivity, const char *after,
                      std::vector<uint8_t> *dropped = nullptr);
    void markUnsettled();
    Clock::duration frameGap() const;

    [[noreturn]] void failIo(int error);
    [[noreturn]] void failGone(int error);
    std::string goneAdvice() const;

    const PortSettings mPort;
    const std::string mNote;
    UnsettledLines &mUnsettled;
    ModbusContext mContext;
    UniqueFd mLock;  // holds the device's lock for as long as the port is open
    dev_t mLine = 0; // the device number

    Clock::time_point mLastByteAt;
    std::vector<uint8_t> mLastReply; // to tell its copies

    // A device that went away is closed; a name that follows its adapter (a symbolic
    // link, as /dev/serial/by-id/ holds) is opened again by the next call.
    bool mGone = false;
    bool mFollowsAdapter = false;
    std::string mStableName; // the by-id name of the device, for the message
};

#endif
