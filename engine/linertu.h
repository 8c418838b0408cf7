#ifndef ZARVO_LINERTU_H
#define ZARVO_LINERTU_H

#include "line.h"
#include "linksettings.h"
#include "uniquefd.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// What one try of the line scan saw (RtuLine::probe).
struct LineProbe
{
    enum class Heard {
        Nothing, // no byte within the wait
        Answer,  // a reply to the request, or a controller's exception to it
        Other,   // bytes that answer nothing: another setting's, noise, a reply cut short
        Echo,    // the request itself, from an adapter that echoes (local_echo not set)
    };
    // false: bytes were waiting on the line before the request, which was kept back.
    bool sent = false;
    Line::Clock::time_point sentAt{};
    Line::Clock::time_point firstByteAt{};
    Heard heard = Heard::Nothing;
    int error = 0;              // the controller's exception, or why the bytes answer nothing
    std::vector<uint8_t> bytes; // what was waiting before the request
};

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

    // For the line scan, which tries one device at many settings. The same device and lock
    // at another rate and framing, asking another unit: the device stays open throughout,
    // so that what arrives between tries is still there to be seen.
    void reframe(int baud, char parity, int dataBits, int stopBits, int unit);
    // One try: after the frame gap in silence the request goes out (unless bytes were
    // waiting), and its answer must start within firstByte; libmodbus frames the rest
    // with a byte timeout that fits the line. Bytes that answer nothing are read until
    // the line is silent for that byte timeout, at most until firstByte after the request.
    // A read's registers go to words. Failures of the device are thrown as LinkFailure.
    LineProbe probe(const ModbusFrame::Request &request, Clock::duration firstByte,
                    uint16_t *words);
    // Until the line has been silent `quiet` since its last byte, ours or not, at most
    // `giveUp` from now; what arrives is kept in seen (its first bytes). False when the
    // line did not go quiet.
    bool quietFor(Clock::duration quiet, Clock::duration giveUp, std::vector<uint8_t> *seen);
    // When a byte arrives by `until`, if one does; it is left to be read.
    std::optional<Clock::time_point> firstByteBy(Clock::time_point until);
    // How long a request of `bytes` bytes takes on the line, and the longest gap the scan
    // allows within a reply.
    Clock::duration lineTime(size_t bytes) const;
    Clock::duration byteTimeout() const;

private:
    void open();
    void setUpRs485(modbus_t *context);
    void findStableName();
    void close();

    void readEcho(const std::vector<uint8_t> &sent, Clock::time_point deadline);
    void waitForQuiet(Clock::time_point lastActivity, const char *after,
                      std::vector<uint8_t> *dropped = nullptr);
    bool quietBy(Clock::time_point *lastActivity, Clock::duration quiet, Clock::time_point giveUp,
                 std::vector<uint8_t> *dropped);
    void readWaiting(std::vector<uint8_t> *bytes);
    void readUntilQuiet(Clock::duration quiet, Clock::time_point end);
    void markUnsettled();
    Clock::duration frameGap() const;

    [[noreturn]] void failIo(int error);
    [[noreturn]] void failGone(int error);
    std::string goneAdvice() const;

    PortSettings mPort; // the scan's reframe changes its line and unit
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
