#ifndef ZARVO_BENCH_LINKBENCH_H
#define ZARVO_BENCH_LINKBENCH_H

#include "controllerlink.h"
#include "samples.h"
#include "simulator.h"

#include <QString>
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
void runChecked(const Operation &operation, modbus_t *context);

struct ModbusContextFree
{
    void operator()(modbus_t *context) const;
};
using ModbusContext = std::unique_ptr<modbus_t, ModbusContextFree>;

// A plain libmodbus RTU context on the same device, connected. A pty carries
// no parity bit, and once the link has set one up glibc's tcsetattr() refuses
// PARENB on it (EINVAL), so a second opener of a pty asks for parity N.
ModbusContext openLibmodbus(const LinkConfig &config, char parity);

// Times of each operation through the link and through plain libmodbus, the
// two taking turns call by call; the warm-up rounds are not kept.
struct SideBySide
{
    std::vector<Samples> viaLink;
    std::vector<Samples> viaLibmodbus;
};
SideBySide alternate(const std::vector<Operation> &ops, ControllerLink &link, modbus_t *context,
                     int rounds, int warmup);

} // namespace Bench

#endif
