#ifndef ZARVO_MODBUSFRAME_H
#define ZARVO_MODBUSFRAME_H

#include <cstdint>
#include <span>
#include <vector>

// The Modbus requests the link makes and the checks that prove a reply answers
// its own request, the same over RTU and TCP. Frames here run from the unit
// identifier through the PDU: no CRC, no MBAP header.
namespace ModbusFrame {

// One request; function is one of libmodbus's MODBUS_FC_* codes.
struct Request
{
    int unit = 0;
    int function = 0;
    int address = 0;
    int count = 0;                   // coils or registers
    const uint16_t *words = nullptr; // the registers a write carries
    bool coil = false;               // the value a single-coil write carries
};

// The request as libmodbus's raw call sends it: unit, function code, data.
std::vector<uint8_t> encode(const Request &request);

// Whether the reply answers the request: 0, or the error libmodbus would give
// (EMBBADSLAVE, EMBBADDATA, EMBBADEXC, or MODBUS_ENOBASE plus the exception code
// the controller sent). A read's values go to words or bits; a write's reply must
// echo its address and its value or count.
int decode(std::span<const uint8_t> reply, const Request &request, uint16_t *words, uint8_t *bits);

// How many of the reply's first bytes are the request's own.
size_t sharedStart(std::span<const uint8_t> reply, std::span<const uint8_t> request);

} // namespace ModbusFrame

#endif
