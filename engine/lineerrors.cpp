/*
 * Turns error numbers into LinkFailure values that pair a number with a sentence for the user. A
 * failed exchange goes through call, which sorts out timeouts, controller exceptions and replies
 * libmodbus refused, and hands what remains to io as a system error. Opening a device has its own
 * wording in connect, where the same number can mean something else for a serial port than for a
 * TCP gateway.
 */
#include "lineerrors.h"

#include "text.h"

#include <cerrno>
#include <modbus.h>

namespace LineErrors {

bool isException(int error)
{
    // libmodbus adds the Modbus exception code to MODBUS_ENOBASE, so code 2 arrives as
    // MODBUS_ENOBASE + 2. Its own errors, such as EMBBADCRC, are numbered after EMBXGTAR and fall
    // outside, as does code 0.
    return error > MODBUS_ENOBASE && error <= EMBXGTAR;
}

LinkFailure timedOut(const PortSettings &port, const std::string &what)
{
    return {ETIMEDOUT, "timed out after " + std::to_string(port.timeoutMs) + " ms " + what};
}

LinkFailure call(const PortSettings &port, int error)
{
    const std::string device = Text::shown(port.device);
    // Taken first, because ETIMEDOUT is a system number and would otherwise end in io without the
    // unit or the time waited.
    if (error == ETIMEDOUT)
        return timedOut(port, "waiting for unit " + std::to_string(port.unit) + " on " + device);
    // libmodbus gives exception code 0, which Modbus does not define, as MODBUS_ENOBASE.
    if (error == MODBUS_ENOBASE)
        error = EMBBADEXC;
    // Looked up after code 0 has been replaced, so the text and the number returned agree.
    const std::string named = modbus_strerror(error);
    if (isException(error))
        return {error, "the controller answered " + named};
    switch (error) {
    case EMBBADCRC:
        return {error, "bad CRC in the reply from " + device};
    case EMBBADSLAVE:
        return {error, "the reply on " + device + " came from another unit than unit " +
                           std::to_string(port.unit)};
    case EMBBADEXC:
        // An exception code Modbus lacks, or an exception to another function.
        return {error, "the reply from " + device + " is not a valid exception for the request (" +
                           named + ")"};
    case EMBBADDATA:
    case EMBMDATA:
    case EMBUNKEXC:
        return {error, "the reply from " + device + " does not answer the request (" + named + ")"};
    default:
        return io(port, error);
    }
}

LinkFailure io(const PortSettings &port, int error)
{
    std::string cause;
    switch (error) {
    case EAGAIN:
        // The input was flushed between libmodbus seeing it and reading it.
        cause = "the reply vanished from the input (flushed by another program?)";
        break;
    case ECONNRESET:
    case EPIPE:
        cause = "the gateway closed the connection";
        break;
    default:
        cause = Text::systemError(error);
    }
    return {error, Text::shown(port.device) + ": " + cause};
}

LinkFailure connect(const PortSettings &port, int error, const std::string &note)
{
    const bool tcp = port.isTcp();
    const std::string device = Text::shown(port.device);
    std::string cause;
    switch (error) {
    case EBUSY:
        // Returned directly, so the note about where the device came from is left off: the device
        // exists and is in use.
        return {EBUSY, device + " is busy: another program holds it"};
    case ENOENT:
    case ENODEV:
    case ENXIO:
        cause = device + ": no such device";
        break;
    case EACCES:
    case EPERM:
        // Group membership governs serial device files, so the hint is kept from TCP connections.
        cause = tcp ? device + ": permission denied"
                    : device + ": permission denied (is the user in the dialout group?)";
        break;
    case ENOTTY:
        cause = tcp ? device + ": " + Text::systemError(error) : device + ": not a serial port";
        break;
    case ECONNREFUSED:
        cause =
            device + ": " + (tcp ? std::string("connection refused") : Text::systemError(error));
        break;
    default:
        cause = device + ": " + Text::systemError(error);
        break;
    }
    // The note is joined as it stands and must bring its own leading space or punctuation.
    return {error, cause + note};
}

} // namespace LineErrors
