#ifndef ZARVO_RTUCRC_H
#define ZARVO_RTUCRC_H

#include <cstdint>
#include <span>
#include <vector>

namespace Rtu {

// The Modbus RTU CRC-16 (polynomial 0xA001 reflected, start 0xFFFF).
std::uint16_t rtuCrc(std::span<const std::uint8_t> bytes);
// Appends the CRC the way RTU sends it: low byte first.
void appendRtuCrc(std::vector<std::uint8_t> &frame);
// True when the last two bytes are the CRC of the ones before.
bool hasValidRtuCrc(std::span<const std::uint8_t> frame);

} // namespace Rtu

#endif
