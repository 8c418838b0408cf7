#include "modbusframe.h"

#include <algorithm>
#include <cerrno>
#include <modbus.h>

namespace ModbusFrame {

namespace {

uint8_t high(int value)
{
    return uint8_t(value >> 8);
}

uint8_t low(int value)
{
    return uint8_t(value & 0xff);
}

bool isWrite(int function)
{
    return function == MODBUS_FC_WRITE_SINGLE_COIL ||
           function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

} // namespace

std::vector<uint8_t> encode(const Request &request)
{
    std::vector<uint8_t> frame = {uint8_t(request.unit), uint8_t(request.function),
                                  high(request.address), low(request.address)};
    if (request.function == MODBUS_FC_WRITE_SINGLE_COIL) {
        frame.insert(frame.end(), {uint8_t(request.coil ? 0xff : 0x00), 0x00});
        return frame;
    }
    frame.insert(frame.end(), {high(request.count), low(request.count)});
    if (request.function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        frame.push_back(uint8_t(2 * request.count));
        for (int i = 0; i < request.count; ++i)
            frame.insert(frame.end(), {high(request.words[i]), low(request.words[i])});
    }
    return frame;
}

int decode(std::span<const uint8_t> reply, const Request &request, uint16_t *words, uint8_t *bits)
{
    if (reply.size() < 2)
        return EMBBADDATA;
    if (reply[0] != request.unit)
        return EMBBADSLAVE;
    const uint8_t function = reply[1];
    const std::span<const uint8_t> data = reply.subspan(2);
    if (function & 0x80) {
        // As libmodbus judges it: an exception to this request's function, with a
        // code Modbus defines.
        if (function != (request.function | 0x80) || data.size() != 1)
            return EMBBADEXC;
        const int code = data[0];
        return code >= 1 && code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBBADEXC;
    }
    if (function != request.function)
        return EMBBADDATA;
    if (isWrite(request.function)) {
        const std::vector<uint8_t> sent = encode(request);
        const auto echoed = std::span(sent).subspan(2, 4);
        return data.size() == 4 && std::equal(data.begin(), data.end(), echoed.begin())
                   ? 0
                   : EMBBADDATA;
    }
    const size_t bytes = request.function == MODBUS_FC_READ_COILS ? size_t(request.count + 7) / 8
                                                                  : 2 * size_t(request.count);
    if (data.size() != 1 + bytes || data[0] != bytes)
        return EMBBADDATA;
    if (request.function == MODBUS_FC_READ_COILS) {
        for (int i = 0; i < request.count; ++i)
            bits[i] = (data[1 + size_t(i) / 8] >> (i % 8)) & 1;
    } else {
        for (int i = 0; i < request.count; ++i)
            words[i] = uint16_t((data[1 + 2 * size_t(i)] << 8) | data[2 + 2 * size_t(i)]);
    }
    return 0;
}

size_t sharedStart(std::span<const uint8_t> reply, std::span<const uint8_t> request)
{
    const auto [r, q] = std::mismatch(reply.begin(), reply.end(), request.begin(), request.end());
    return size_t(r - reply.begin());
}

} // namespace ModbusFrame
