#ifndef ZARVO_SERIALLINE_H
#define ZARVO_SERIALLINE_H

#include <algorithm>
#include <iterator>

// What the link and the simulator must both accept, or both refuse, for the
// serial line and the unit it addresses.
namespace SerialLine {

// The rates libmodbus's RTU backend sets on Linux. It quietly uses 9600 for any
// other (2000000 among them, though termios has it), so no other rate is offered.
// clang-format off
inline constexpr int kBaudRates[] = {
    110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400,
    460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2500000, 3000000, 3500000, 4000000,
};
// clang-format on
inline constexpr int kDefaultBaud = 19200;

inline constexpr bool isBaudRate(long long rate)
{
    return std::find(std::begin(kBaudRates), std::end(kBaudRates), rate) != std::end(kBaudRates);
}

inline constexpr bool isParity(char parity)
{
    return parity == 'N' || parity == 'E' || parity == 'O';
}

inline constexpr int kMinDataBits = 5;
inline constexpr int kMaxDataBits = 8;
inline constexpr int kMinStopBits = 1;
inline constexpr int kMaxStopBits = 2;

// Unit 0 is broadcast, which gets no reply; 248 and up are reserved.
inline constexpr int kMinUnit = 1;
inline constexpr int kMaxUnit = 247;

} // namespace SerialLine

#endif
