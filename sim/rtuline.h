#ifndef ZARVO_SIM_RTULINE_H
#define ZARVO_SIM_RTULINE_H

#include "uniquefd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <modbus.h>

namespace Sim {

struct LineSettings
{
    std::string device;
    int baud = 19200;
    char parity = 'E';
    int dataBits = 8;
    int stopBits = 1;
    int unit = 1;
    // The line hands back what the link sends (--echo).
    bool localEcho = false;
};

// The serial line as libmodbus frames it: receives whole request frames for
// our unit and writes reply frames. What the line delivers is kept here until
// it makes a frame, and libmodbus frames it from a copy: a frame still coming
// in never blocks the caller, who can meanwhile see a client go and drop what
// that client left half sent.
class RtuLine
{
public:
    enum class Outcome {
        Frame,     // a whole frame for our unit or a broadcast, CRC good
        OtherUnit, // a whole frame for another unit
        Broken,    // bad CRC, impossible length: the rest of it may follow
        Partial,   // the start of a frame: the rest may follow (see partialDeadline)
        Silent,    // nothing new
        Lost,      // the line itself failed (errno tells why)
    };

    // Largest frame receive() writes, with room for libmodbus's own slack.
    static constexpr std::size_t kBufferSize = MODBUS_MAX_ADU_LENGTH;
    // Room for a whole frame behind the part of one: a frame can never be
    // longer, so libmodbus always decides on that much.
    static constexpr std::size_t kPendingLimit = 2 * kBufferSize;

    // Serves a descriptor that stays the caller's (the pty's master side).
    static std::unique_ptr<RtuLine> attach(int fd, const LineSettings &settings,
                                           std::string *error);
    // Opens a serial device and holds it until destroyed.
    static std::unique_ptr<RtuLine> open(const LineSettings &settings, std::string *error);

    ~RtuLine();
    RtuLine(const RtuLine &) = delete;
    RtuLine &operator=(const RtuLine &) = delete;

    int fd() const { return mFd; }

    // Every byte received is written straight back, before anything else is
    // done with it, as an RS-485 adapter that hears its own sending does.
    void setEcho(bool echo) { mEcho = echo; }
    bool echoes() const { return mEcho; }

    // Takes what the line holds and returns the next frame in it, if whole.
    Outcome receive(std::span<std::uint8_t, kBufferSize> frame, int *length);
    // Takes what the line holds without framing it, so an echo goes out while
    // a reply waits; false when the line failed.
    bool takeInput();
    // Whether takeInput() has room for more.
    bool canTakeInput() const { return mPending.size() < kPendingLimit; }
    // Bytes received but not yet taken as a frame: another request may be
    // whole among them, so receive() is worth calling without waiting.
    bool hasPending() const { return !mPending.empty() && !mPartial; }
    // When the start of a frame held here lapses, if one is held: a frame
    // that stops short is dropped after the byte timeout.
    std::optional<std::chrono::steady_clock::time_point> partialDeadline() const;
    void dropPartial();
    // Drops what is held and the next bytes the line holds unread: their
    // sender has gone.
    void discardInput(std::size_t unread);
    // Writes as much as the line takes now without waiting: how many bytes,
    // or -1 with errno set when it failed.
    ssize_t writeSome(std::span<const std::uint8_t> bytes);
    // Drops whatever arrives until the line has been quiet for the given
    // time, which is how RTU finds the start of the next frame. False when
    // stopFd became readable first.
    bool discardUntilQuiet(std::chrono::milliseconds quiet, int stopFd);

private:
    struct ContextFree
    {
        void operator()(modbus_t *ctx) const { modbus_free(ctx); }
    };
    struct ContextClose
    {
        void operator()(modbus_t *ctx) const
        {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    };

    explicit RtuLine(const LineSettings &settings);
    bool makeFeed(std::string *error);
    bool makeServingContext(std::string *error);
    void echo(std::span<const std::uint8_t> bytes);
    Outcome frameFromPending(std::span<std::uint8_t, kBufferSize> frame, int *length);

    LineSettings mSettings;
    // Only for a device we opened: closing it restores its settings.
    std::unique_ptr<modbus_t, ContextClose> mOwner;
    // Never connected or closed itself, so it can be replaced at will. It reads
    // the copy of the pending bytes that is written to mFeed for each try.
    std::unique_ptr<modbus_t, ContextFree> mServing;
    UniqueFd mFeed;
    UniqueFd mFramed;
    int mFd = -1;
    std::vector<std::uint8_t> mPending;
    // mPending starts a frame whose rest has not come yet.
    bool mPartial = false;
    bool mEcho = false;
    std::chrono::steady_clock::time_point mLastArrival;
};

} // namespace Sim

#endif
