#ifndef ZARVO_LINE_H
#define ZARVO_LINE_H

#include "modbusframe.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <modbus.h>

// One open port's way to the controller: an RTU serial line or a TCP connection to
// a gateway. Each proves that a reply answers its own request. Failures are thrown
// as LinkFailure.
class Line
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~Line() = default;
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Brings the line to where no reply to an earlier request can come.
    virtual void settle() = 0;
    // Sends the request and reads its reply; a read's values go to words or bits.
    virtual void exchange(const ModbusFrame::Request &request, uint16_t *words, uint8_t *bits) = 0;

protected:
    Line() = default;
};

// A libmodbus context, closed and freed when it goes.
struct ModbusContextDeleter
{
    void operator()(modbus_t *context) const
    {
        modbus_close(context);
        modbus_free(context);
    }
};
using ModbusContext = std::unique_ptr<modbus_t, ModbusContextDeleter>;

namespace LineTiming {

// libmodbus times each call: no retries, no byte timeout (the response timeout then
// bounds the whole reply).
void configure(modbus_t *context, int unit, int timeoutMs);
void setResponseTimeout(modbus_t *context, std::chrono::microseconds time);
// What is left until the deadline; negative once it has passed.
std::chrono::microseconds left(Line::Clock::time_point deadline);
// Whether the descriptor becomes readable within the time; events says how.
bool readableWithin(int fd, std::chrono::nanoseconds time, short *events);

} // namespace LineTiming

#endif
