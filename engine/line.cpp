/*
 * Sets the time limits for libmodbus calls and waits on a descriptor, keeping times in the ranges
 * those calls accept.
 */
#include "line.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace LineTiming {

void configure(modbus_t *context, int unit, int timeoutMs)
{
    modbus_set_debug(context, FALSE);
    modbus_set_error_recovery(context, MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_slave(context, unit);
    modbus_set_byte_timeout(context, 0, 0);
    setResponseTimeout(context, std::chrono::milliseconds(timeoutMs));
}

void setResponseTimeout(modbus_t *context, std::chrono::microseconds time)
{
    // libmodbus refuses a zero response timeout, so a time used up becomes 1 µs; 1,500,000 µs goes
    // in as 1 s and 500,000 µs.
    const long long us = std::max<long long>(time.count(), 1);
    modbus_set_response_timeout(context, uint32_t(us / 1000000), uint32_t(us % 1000000));
}

std::chrono::microseconds left(Line::Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline - Line::Clock::now());
}

bool readableWithin(int fd, std::chrono::nanoseconds time, short *events)
{
    // ppoll rejects a negative time, so a passed deadline becomes a check without waiting.
    time = std::max(time, std::chrono::nanoseconds(0));
    const timespec timeout = {time_t(time.count() / 1000000000), long(time.count() % 1000000000)};
    pollfd descriptor = {fd, POLLIN, 0};
    int rc = 0;
    do
        rc = ::ppoll(&descriptor, 1, &timeout, nullptr);
    while (rc < 0 && errno == EINTR);
    *events = descriptor.revents;
    // A hang-up or error also counts as readable; events tells them apart.
    return rc > 0;
}

} // namespace LineTiming
