#ifndef ZARVO_REGISTERMAP_H
#define ZARVO_REGISTERMAP_H

#include <cstdint>

// Where the controller keeps each thing in its Modbus address space. Shared by
// the link and the simulator so both sides agree to the bit. A 32-bit value
// takes two registers, high word first unless the link is set otherwise.
namespace RegisterMap {

inline constexpr int kDefaultUnit = 1;

inline constexpr int kModules = 16;
inline constexpr int kPointsPerModule = 16;
// Coils, one per point: module index * 16 + point.
inline constexpr int kPointBase = 0;
inline constexpr int kPointCount = kModules * kPointsPerModule;

// Holding registers the IR transmitter sends from (number, module, zone) and the
// input registers where the IR receiver leaves the last code it decoded.
inline constexpr int kIrSendBase = 100;
inline constexpr int kIrReceiveBase = 100;
inline constexpr int kIrRegisters = 6;
inline constexpr int kIrNumberMax = 1023;
inline constexpr int kIrModuleMax = 15;
inline constexpr int kIrZoneMax = 15;

inline constexpr int kVariableBase = 1000;
inline constexpr int kVariableCount = 256;
inline constexpr int kTimerBase = 2000;
inline constexpr int kTimerCount = 64;

// Hour, minute, month, date, year, day of week; two registers each.
inline constexpr int kClockBase = 3000;
inline constexpr int kClockValues = 6;
inline constexpr int kClockRegisters = 2 * kClockValues;

inline constexpr int pointAddress(int moduleIndex, int point)
{
    return kPointBase + moduleIndex * kPointsPerModule + point;
}
inline constexpr int variableAddress(int n)
{
    return kVariableBase + 2 * n;
}
inline constexpr int timerAddress(int n)
{
    return kTimerBase + 2 * n;
}

inline constexpr uint16_t highWord(int32_t v)
{
    return uint16_t(uint32_t(v) >> 16);
}
inline constexpr uint16_t lowWord(int32_t v)
{
    return uint16_t(uint32_t(v) & 0xffffu);
}
inline constexpr int32_t fromWords(uint16_t high, uint16_t low)
{
    return int32_t((uint32_t(high) << 16) | low);
}

} // namespace RegisterMap

#endif
