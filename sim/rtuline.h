#ifndef ZARVO_SIM_RTULINE_H
#define ZARVO_SIM_RTULINE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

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
};

// The serial line as libmodbus frames it: receives whole request frames for
// our unit and writes reply frames.
class RtuLine
{
public:
    enum class Outcome {
        Frame,     // a whole frame for our unit or a broadcast, CRC good
        OtherUnit, // a whole frame for another unit
        Broken,    // bad CRC, impossible length: the rest of it may follow
        Silent,    // nothing, or a partial frame that stopped short
        Lost,      // the line itself failed (errno tells why)
    };

    // Largest frame receive() writes, with room for libmodbus's own slack.
    static constexpr std::size_t kBufferSize = MODBUS_MAX_ADU_LENGTH;

    // Serves a descriptor that stays the caller's (the pty's master side).
    static std::unique_ptr<RtuLine> attach(int fd, const LineSettings &settings,
                                           std::string *error);
    // Opens a serial device and holds it until destroyed.
    static std::unique_ptr<RtuLine> open(const LineSettings &settings, std::string *error);

    ~RtuLine();
    RtuLine(const RtuLine &) = delete;
    RtuLine &operator=(const RtuLine &) = delete;

    int fd() const { return mFd; }

    Outcome receive(std::span<std::uint8_t, kBufferSize> frame, int *length);
    // Writes the whole frame; false with errno set when it could not.
    bool send(std::span<const std::uint8_t> bytes);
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
    bool makeServingContext(std::string *error);

    LineSettings mSettings;
    // Only for a device we opened: closing it restores its settings.
    std::unique_ptr<modbus_t, ContextClose> mOwner;
    // Never connected or closed itself, so it can be replaced at will.
    std::unique_ptr<modbus_t, ContextFree> mServing;
    int mFd = -1;
};

} // namespace Sim

#endif
