#ifndef ZARVO_SIM_CONTROLLER_H
#define ZARVO_SIM_CONTROLLER_H

#include "calendar.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Sim {

namespace FunctionCode {
inline constexpr std::uint8_t kReadCoils = 0x01;
inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kReadInputRegisters = 0x04;
inline constexpr std::uint8_t kWriteSingleCoil = 0x05;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kWriteMultipleCoils = 0x0f;
inline constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
inline constexpr std::uint8_t kExceptionBit = 0x80;
} // namespace FunctionCode

namespace ExceptionCode {
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;
inline constexpr std::uint8_t kServerDeviceFailure = 0x04;
inline constexpr std::uint8_t kServerDeviceBusy = 0x06;
} // namespace ExceptionCode

// The largest PDU Modbus RTU carries: 256 bytes less unit id and CRC.
inline constexpr std::size_t kMaxPduLength = 253;

struct TimerState
{
    std::int32_t value = 0;
    std::chrono::milliseconds setAt{0};

    friend bool operator==(const TimerState &, const TimerState &) = default;
};

// The clock is kept as where it was set and when, so reading it changes nothing.
struct ClockState
{
    std::int64_t secondsAtSet = 0;
    int dayOfWeekAtSet = 6;
    std::chrono::milliseconds setAt{0};

    friend bool operator==(const ClockState &, const ClockState &) = default;
};

struct ControllerState
{
    std::array<bool, 256> points{};
    std::array<std::uint16_t, 6> irSend{};
    std::array<std::uint16_t, 6> irReceive{};
    std::array<std::int32_t, 256> variables{};
    std::array<TimerState, 64> timers{};
    ClockState clock;

    friend bool operator==(const ControllerState &, const ControllerState &) = default;
};

// The controller behind the register map: its state and the handling of one
// request PDU at a time. No I/O; time comes from the clock it is given, a
// monotonic count of milliseconds, so timers and the real-time clock can be
// driven by hand.
class Controller
{
public:
    using MonotonicClock = std::function<std::chrono::milliseconds()>;

    Controller(const CalendarTime &clockStart, MonotonicClock clock);

    // Carries out a request PDU (function code first) and returns the reply
    // PDU: the normal reply, or the function code with bit 7 set and an
    // exception code. A request answered with an exception changes nothing.
    // An empty request gets an empty reply (nothing to answer).
    std::vector<std::uint8_t> handle(std::span<const std::uint8_t> request);

    const ControllerState &state() const { return mState; }
    std::int32_t timerValue(int n) const;
    CalendarTime clockTime() const;

    static bool isWrite(std::uint8_t functionCode);
    static bool isException(std::span<const std::uint8_t> reply);

    static bool initialPoint(int address);
    static std::int32_t initialVariable(int n);
    static std::int32_t initialTimer(int n);

private:
    enum class Block { None, IrSend, Variables, Timers, Clock };
    using Registers = std::vector<std::uint16_t>;
    using Reply = std::vector<std::uint8_t>;

    Reply readCoils(std::span<const std::uint8_t> request) const;
    Reply readRegisters(std::span<const std::uint8_t> request, bool input) const;
    Reply writeSingleCoil(std::span<const std::uint8_t> request);
    Reply writeSingleRegister(std::span<const std::uint8_t> request);
    Reply writeMultipleCoils(std::span<const std::uint8_t> request);
    Reply writeMultipleRegisters(std::span<const std::uint8_t> request);

    // Returns 0 when done, else the exception code; changes nothing on failure.
    std::uint8_t writeHolding(int address, const Registers &values);
    Registers blockRegisters(Block block, std::chrono::milliseconds now) const;
    std::int32_t timerValueAt(int n, std::chrono::milliseconds now) const;
    CalendarTime clockTimeAt(std::chrono::milliseconds now) const;

    static Block holdingBlock(int address, int count);
    static int blockBase(Block block);

    ControllerState mState;
    MonotonicClock mClock;
};

} // namespace Sim

#endif
