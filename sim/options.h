#ifndef ZARVO_SIM_OPTIONS_H
#define ZARVO_SIM_OPTIONS_H

#include "faults.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Sim {

struct Options
{
    std::string device; // empty: serve a new pseudo-terminal
    int baud = 19200;
    char parity = 'E';
    int dataBits = 8;
    int stopBits = 1;
    int unit = 1;
    bool pace = false;
    // How long after a request has arrived its reply starts, on top of the pace.
    std::chrono::milliseconds turnaround{0};
    bool strictLine = false;
    // Hand back every byte received at once, as an echoing RS-485 adapter does.
    bool echo = false;
    // Serve Modbus TCP on 127.0.0.1 at this port instead (0: one the system picks).
    std::optional<int> tcpPort;
    std::string configFile;
    std::string pidFile;
    FaultPlan faults; // from --fault or --fault-at, never both
    std::string faultLog;
    std::optional<std::uint32_t> faultStart;
    std::optional<std::uint64_t> faultCount; // none: no limit
    std::chrono::milliseconds slow{750};
    std::chrono::milliseconds duplicateGap{0};
    std::optional<std::chrono::milliseconds> late; // none: the default
    static constexpr std::chrono::milliseconds kDefaultLate{20};
    bool help = false;
    bool version = false;
};

// Reads the command line (without the program name) with getopt_long; on a
// mistake returns nothing and says which option and value were wrong, or
// leaves error empty when getopt has written its own message to standard error.
std::optional<Options> parseOptions(std::span<const std::string_view> args, std::string *error);

const char *usageText();
const char *versionText();

} // namespace Sim

#endif
