#ifndef ZARVO_BENCH_LINKBENCH_H
#define ZARVO_BENCH_LINKBENCH_H

#include "controllerlink.h"
#include "samples.h"
#include "simulator.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <modbus.h>
#include <vector>

// What the link benchmarks share: the operations with their plain libmodbus
// twins, and the link and libmodbus contexts opened on the simulator's port.
namespace Bench {

// One controller operation as our link makes it, and the same Modbus
// transaction made with plain libmodbus calls.
struct Operation
{
    const char *name;
    // RTU frame sizes in bytes: unit id, PDU, CRC.
    int requestBytes;
    int replyBytes;
    std::function<qint32(ControllerLink &)> viaLink;
    // Returns what the libmodbus call returned: negative on failure.
    std::function<int(modbus_t *)> viaLibmodbus;
};

// The eight operations that are one transaction each, with arguments the
// simulator accepts; the clock is set to what the link reads from it first.
std::vector<Operation> operations(ControllerLink &link);

// How long both frames of a transaction take on the line at 11 bits a
// character, with the two 3.5-character silences around the reply.
double wireMicros(const Operation &operation, int baud);

// Creates the link from its plugin by class identity, reading settings from
// configFile, and opens port 1. Ends the program, saying why, when it cannot.
std::unique_ptr<ControllerLink> openLink(const QString &configFile);

// Runs one link operation; ends the program with the link's error when it fails.
void runChecked(const Operation &operation, ControllerLink &link);

struct ModbusContextFree
{
    void operator()(modbus_t *context) const;
};
using ModbusContext = std::unique_ptr<modbus_t, ModbusContextFree>;

// A plain libmodbus RTU context on the same device, connected. A pty carries
// no parity bit, and once the link has set one up glibc's tcsetattr() refuses
// PARENB on it (EINVAL), so a second opener of a pty asks for parity N.
ModbusContext openLibmodbus(const LinkConfig &config, char parity);

// The silence the protocol asks of every RTU master before each request,
// counted from the last byte received: 3.5 characters at the line's framing
// (start bit, data bits, a parity bit unless N, stop bits), and a fixed
// 1.75 ms above 19200 baud. Rounded up to the microsecond, as the link has it.
std::chrono::microseconds frameGap(int baud, char parity, int dataBits = 8, int stopBits = 1);

// Plain libmodbus as an RTU master: before each request it sleeps what is left
// of the frame gap since its last reply, as the protocol asks of every master
// and as the link does. The gap is that of the line as the link's settings give
// it (config's parity), whatever parity the context was opened with.
class PlainMaster
{
public:
    PlainMaster(const LinkConfig &config, char openParity);

    // Runs the operation's libmodbus twin; ends the program when it fails.
    void run(const Operation &operation);
    Clock::duration gap() const { return mGap; }

private:
    ModbusContext mContext;
    const Clock::duration mGap;
    Clock::time_point mLastReplyAt{};
};

// Times of each operation through the link and through plain libmodbus, both
// keeping the frame gap, the two taking turns in rows of callsInRow calls of
// one operation; warmup calls of each side and operation are not kept. With
// one call in a row, no timed call waits: the side that went last in one round
// goes first in the next, and first waits, untimed, for its gap to pass. With
// more, the first call of each row, whose gap passed during the other side's
// row, is not timed, so every timed call waits what is left of the gap, as a
// master's calls made back to back do.
struct SideBySide
{
    std::vector<Samples> viaLink;
    std::vector<Samples> viaLibmodbus;
};
SideBySide alternate(const std::vector<Operation> &ops, ControllerLink &link, PlainMaster &plain,
                     int rounds, int warmup, int callsInRow);

} // namespace Bench

#endif
