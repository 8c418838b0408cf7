#include "rtucrc.h"

namespace Rtu {

std::uint16_t rtuCrc(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xffff;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xa001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

void appendRtuCrc(std::vector<std::uint8_t> &frame)
{
    const std::uint16_t crc = rtuCrc(frame);
    frame.push_back(std::uint8_t(crc & 0xff));
    frame.push_back(std::uint8_t(crc >> 8));
}

bool hasValidRtuCrc(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 3)
        return false;
    const std::uint16_t crc = rtuCrc(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xff) && frame[frame.size() - 1] == (crc >> 8);
}

} // namespace Rtu
