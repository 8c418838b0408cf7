#ifndef ZARVO_CTLTABLES_H
#define ZARVO_CTLTABLES_H

#include "argumentranges.h"
#include "ctlcommand.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <getopt.h>
#include <string>
#include <vector>

// What zarvo-ctl takes, in one place for the parser and the usage text: its
// operations, the ranges of their arguments and its options.
namespace CtlTables {

inline constexpr const char *kProgram = "zarvo-ctl";

struct OperationInfo
{
    CtlOperation operation;
    const char *name;
    const char *arguments; // argument names as the usage text shows them
    const char *summary;
    // The names of what it reads, in the engine's order, as csv and json give them;
    // empty for an operation that only sends. Only a read may be watched.
    const char *values = "";
    // A word that may stand for all the arguments, with what it means.
    const char *alternative = nullptr;
    const char *alternativeSummary = nullptr;

    bool reads() const { return *values != '\0'; }
};

inline constexpr std::array kOperations{
    OperationInfo{CtlOperation::Open, "open", "", "open the port and close it again"},
    OperationInfo{CtlOperation::GetPoint, "get-point", "MODULE POINT",
                  "print a point's status (modules from 1)", "status"},
    OperationInfo{CtlOperation::SendPoint, "send-point", "MODULE POINT 0|1",
                  "switch a point off (0) or on (1)"},
    OperationInfo{CtlOperation::SendIR, "send-ir", "N M Z",
                  "send IR code number N of module M, zone Z"},
    OperationInfo{CtlOperation::GetIR, "get-ir", "", "print the last IR code: number, module, zone",
                  "number module zone"},
    OperationInfo{CtlOperation::GetVariable, "get-variable", "N", "print the value of variable N",
                  "value"},
    OperationInfo{CtlOperation::GetTimer, "get-timer", "N", "print the value of timer N (seconds)",
                  "value"},
    OperationInfo{CtlOperation::GetTime, "get-time", "", "print HOUR MINUTE MONTH DATE YEAR DAY",
                  "hour minute month date year day"},
    OperationInfo{CtlOperation::SetTime, "set-time", "H MIN MON DATE YEAR DAY", "set the clock", "",
                  "now", "set the clock to this computer's local time"},
};

inline constexpr const char *kSettingsWord = "settings";
inline constexpr const char *kBatchWord = "-";
inline constexpr const char *kScanWord = "scan";
inline constexpr const char *kWatchWord = "watch";

// The range of each argument the controller gives a meaning to, as the user types it,
// so that a run out of range stops before it opens the port: the engine's limits,
// named in zarvo-ctl's words. The clock's values are the controller's to judge.
struct ArgumentRange
{
    CtlOperation operation;
    size_t position;
    const char *what;
    ArgumentRanges::Range limits;
};

// clang-format off
inline constexpr ArgumentRange kRanges[] = {
    // Modules are typed from 1, as in the window, for GetPoint's index too.
    {CtlOperation::GetPoint,    0, "module",   ArgumentRanges::kGetPointModule.shifted(1)},
    {CtlOperation::GetPoint,    1, "point",    ArgumentRanges::kPoint},
    {CtlOperation::SendPoint,   0, "module",   ArgumentRanges::kSendPointModule},
    {CtlOperation::SendPoint,   1, "point",    ArgumentRanges::kPoint},
    {CtlOperation::SendIR,      0, "number",   ArgumentRanges::kIrNumber},
    {CtlOperation::SendIR,      1, "module",   ArgumentRanges::kIrModule},
    {CtlOperation::SendIR,      2, "zone",     ArgumentRanges::kIrZone},
    {CtlOperation::GetVariable, 0, "variable", ArgumentRanges::kVariable},
    {CtlOperation::GetTimer,    0, "timer",    ArgumentRanges::kTimer},
};
// clang-format on

// getopt_long's codes for the long options; above every character.
enum OptionCode {
    kPortOption = 256,
    kDeviceOption,
    kBaudOption,
    kParityOption,
    kDataBitsOption,
    kStopBitsOption,
    kUnitOption,
    kTimeoutOption,
    kTraceOption,
    kSerialModeOption,
    kRtsOption,
    kRtsDelayOption,
    kLocalEchoOption,
    kBaudsOption,
    kParitiesOption,
    kUnitsOption,
    kAllOption,
    kTurnaroundOption,
    kVersionOption,
    // The watch's, the output's and standard input's.
    kIntervalOption,
    kCountOption,
    kChangesOption,
    kFormatOption,
    kStreamOption,
    kHelpOption = 'h',
};

struct OptionInfo
{
    const char *name;
    int hasArgument;
    int code;
    const char *key;   // the settings key the option sets, if any
    const char *value; // the value's name in the usage text
    const char *summary;
};

inline constexpr OptionInfo kOptions[] = {
    {"port", required_argument, kPortOption, nullptr, "N", "the port to open, 1 to 8 (default 1)"},
    {"device", required_argument, kDeviceOption, "device", "PATH|tcp://HOST[:PORT]",
     "a serial device or a Modbus TCP gateway"},
    {"baud", required_argument, kBaudOption, "baud", "RATE", "the line's speed"},
    {"parity", required_argument, kParityOption, "parity", "N|E|O", "the line's parity"},
    {"data-bits", required_argument, kDataBitsOption, "data_bits", "5..8", "data bits"},
    {"stop-bits", required_argument, kStopBitsOption, "stop_bits", "1|2", "stop bits"},
    {"unit", required_argument, kUnitOption, "unit", "ID", "the controller's Modbus unit id"},
    {"timeout-ms", required_argument, kTimeoutOption, "timeout_ms", "MS",
     "how long to wait for a reply"},
    {"serial-mode", required_argument, kSerialModeOption, "serial_mode", "rs232|rs485",
     "the kernel's RS-485 mode, for adapters that need it"},
    {"rts", required_argument, kRtsOption, "rts", "none|up|down",
     "RTS switched around each request"},
    {"rts-delay-us", required_argument, kRtsDelayOption, "rts_delay_us", "US|auto",
     "the wait after switching RTS"},
    {"local-echo", no_argument, kLocalEchoOption, "local_echo", nullptr,
     "read the adapter's echo of each request first"},
    {"bauds", required_argument, kBaudsOption, nullptr, "LIST",
     "scan: the rates to try, as 9600,19200"},
    {"parities", required_argument, kParitiesOption, nullptr, "LIST",
     "scan: the parities to try, as E,N,O"},
    {"units", required_argument, kUnitsOption, nullptr, "FIRST-LAST", "scan: the units to try"},
    {"all", no_argument, kAllOption, nullptr, nullptr, "scan: go on after the first that answers"},
    {"turnaround-ms", required_argument, kTurnaroundOption, nullptr, "MS",
     "scan: the wait for an answer to start (default 50)"},
    {"trace", no_argument, kTraceOption, "trace", nullptr,
     "one line per transaction on standard error"},
    {"format", required_argument, kFormatOption, nullptr, "text|csv|json",
     "how results are written (default text)"},
    {"stream", no_argument, kStreamOption, nullptr, nullptr,
     "-: make each line as it arrives (below)"},
    {"interval", required_argument, kIntervalOption, nullptr, "DURATION",
     "watch: from round to round (default 1s)"},
    {"count", required_argument, kCountOption, nullptr, "N", "watch: stop after N rounds"},
    {"changes", no_argument, kChangesOption, nullptr, nullptr,
     "watch: write a value only when it changed"},
    {"help", no_argument, kHelpOption, nullptr, nullptr, "show this text and exit"},
    {"version", no_argument, kVersionOption, nullptr, nullptr, "show the version and exit"},
};

// Options only a scan takes.
inline constexpr bool isScanOption(int code)
{
    return code == kBaudsOption || code == kParitiesOption || code == kUnitsOption ||
           code == kAllOption || code == kTurnaroundOption;
}

// Options only a watch takes.
inline constexpr bool isWatchOption(int code)
{
    return code == kIntervalOption || code == kCountOption || code == kChangesOption;
}

// What --format takes, in the order the usage names them.
struct FormatInfo
{
    CtlFormat format;
    const char *name;
};
inline constexpr FormatInfo kFormats[] = {
    {CtlFormat::Text, "text"},
    {CtlFormat::Csv, "csv"},
    {CtlFormat::Json, "json"},
};

// The longest interval a watch takes.
inline constexpr std::chrono::milliseconds kLongestInterval{86'400'000};

const OptionInfo &findOption(int code);
const ArgumentRange *findRange(CtlOperation operation, size_t position);
const OperationInfo *findOperation(const std::string &name);
// The names of the operation's arguments, as its usage line shows them.
std::vector<std::string> argumentNames(const OperationInfo &info);

} // namespace CtlTables

#endif
