#ifndef ZARVO_CTLCOMMAND_H
#define ZARVO_CTLCOMMAND_H

#include "linksettings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CtlClock;
class CtlWatchClock;
class LinkEngine;
class ModbusEngine;
struct ScanOptions;

// A link operation zarvo-ctl makes between opening and closing the port.
enum class CtlOperation {
    Open,
    GetPoint,
    SendPoint,
    SendIR,
    GetIR,
    GetVariable,
    GetTimer,
    GetTime,
    SetTime,
};

// One operation with its numbers in the order they were typed, as the user wrote
// them (module numbers from 1).
struct CtlCall
{
    CtlOperation operation = CtlOperation::Open;
    std::vector<int32_t> arguments;
    int line = 0; // its line on standard input, for a run of several
    // set-time now: the clock's values are this computer's local time when the call is made.
    bool now = false;

    friend bool operator==(const CtlCall &, const CtlCall &) = default;
};

// How results are written: as zarvo-ctl always has, or one record a line for scripts.
enum class CtlFormat {
    Text,
    Csv,
    Json,
};

// What a watch asks for besides its operations.
struct CtlWatchOptions
{
    std::chrono::milliseconds interval{1000}; // from the start of a round to the next
    int32_t count = 0;                        // rounds to make; 0: until stopped
    bool changes = false;                     // a value only when it differs from the last shown

    friend bool operator==(const CtlWatchOptions &, const CtlWatchOptions &) = default;
};

// What the command line asks for.
struct CtlCommand
{
    int32_t port = 1;
    // The line options, in the settings file's words, for the port's settings.
    SettingOverrides overrides;
    CtlCall call; // the operation of a single run, or of a watch of one
    CtlFormat format = CtlFormat::Text;
    CtlWatchOptions watch;

    friend bool operator==(const CtlCommand &, const CtlCommand &) = default;
};

// What `scan` asks for besides the line options: empty or 0 leaves the scan's own.
struct CtlScan
{
    std::vector<int> bauds;
    std::string parities; // of N, E and O, in the order to try
    int firstUnit = 0;
    int lastUnit = 0;
    bool all = false;      // go on after the first combination that answers
    int turnaroundMs = -1; // the allowance for each try's first byte; -1: the scan's own
};

struct CtlParseResult
{
    enum class Kind {
        Run,      // one operation
        Batch,    // operations read from standard input ("-"), all checked first
        Stream,   // operations from standard input, each made as it arrives ("--stream -")
        Watch,    // one read made at an interval ("watch OPERATION")
        WatchAll, // the reads of standard input, all of them each round ("watch -")
        Settings, // print the settings in effect for the port
        Scan,     // find the line settings and unit a controller answers on
        Help,
        Version,
        UsageError,
    };

    Kind kind = Kind::UsageError;
    CtlCommand command; // meaningful for all but Help, Version and UsageError
    CtlScan scan;       // meaningful for Scan
    // For UsageError: what was wrong, one line; empty when getopt has told it already.
    std::string usageError;
};

// What a run printed and how the program ends.
struct CtlRunResult
{
    int exitCode = 0;
    std::string output;      // for standard output, one line per value
    std::string errorOutput; // for standard error
};

inline constexpr int kCtlExitSuccess = 0;
inline constexpr int kCtlExitLinkFailure = 1;
inline constexpr int kCtlExitUsage = 2;
// The operation was made, but what it printed could not be written.
inline constexpr int kCtlExitOutputFailure = 3;

// Parses the arguments after the program name with getopt_long, which writes its
// own messages for an unknown option or a missing value to standard error.
CtlParseResult parseCtlArguments(const std::vector<std::string> &arguments);

// Parses the lines of a run of several operations, all of them before any is made:
// one operation a line in the command line's words; blank lines and lines starting
// with '#' are skipped. On failure *error names the line ("line 3: ...").
bool parseCtlBatch(std::string_view input, std::vector<CtlCall> *calls, std::string *error);

// Whether a --timeout-ms given leaves the port's line (the settings file's, under the
// line options) its least, so that a run refuses a shorter one before it opens the port,
// as it does any other bad option value: false and why, in one line, when not. A file
// that cannot be read is left to the open, which names it.
bool checkCtlTimeout(const CtlCommand &command, std::string *why);

// This computer's clocks, for what zarvo-ctl stamps and waits for.
const CtlClock &ctlSystemClock();

// Opens the port, makes the command's one call, closes the port again and
// reports what the engine filled in or why it failed, in the command's format, its
// record stamped by the clock.
CtlRunResult runCtlCommand(const CtlCommand &command, LinkEngine &engine,
                           const CtlClock &clock = ctlSystemClock());

// What one operation of a run of several printed, handed on as soon as it is made.
// false when standard output is lost, so that a stream or a watch, which may have
// no end, stops.
using CtlWriter = std::function<bool(const std::string &output, const std::string &errorOutput)>;

// Opens the port once, makes the calls in order and closes it. A failing call is
// told and the run goes on. Returns the exit status: 1 if anything failed.
int runCtlBatch(const CtlCommand &command, const std::vector<CtlCall> &calls, LinkEngine &engine,
                const CtlWriter &write, const CtlClock &clock = ctlSystemClock());

// The next line of standard input, without its line feed: false at its end, or when it
// cannot be read (*error then says why).
using CtlLineSource = std::function<bool(std::string *line, std::string *error)>;

// Reads the lines one by one and makes each as it comes, on a port opened once, at the
// first operation. A line that does not parse is told with its line and skipped; a
// failing call is told and the stream goes on, but one that cannot open the port ends
// it. Returns the exit status: 1 if a line was bad or anything failed.
int runCtlStream(const CtlCommand &command, const CtlLineSource &read, LinkEngine &engine,
                 const CtlWriter &write, const CtlClock &clock);

// Whether the call may be watched: a read; false and why, in one line, when not.
bool checkCtlWatchable(const CtlCall &call, std::string *why);

// Opens the port once and makes the reads at the command's interval, all of them each
// round, until its count of rounds is made, the clock is told to stop or the output is
// lost; each result, or failure, is written in its place, and one summary line on
// standard error at the end. Returns the exit status: 0 when every read succeeded.
int runCtlWatch(const CtlCommand &command, const std::vector<CtlCall> &calls, LinkEngine &engine,
                const CtlWriter &write, CtlWatchClock &clock);

// The settings in effect for the command's port, from the settings file and the
// line options, and where each came from; no port is opened.
CtlRunResult runCtlSettings(const CtlCommand &command);

// What runCtlScan tries: the port's device and data and stop bits from the settings
// file unless the line options give them, and the options' other keys (word order,
// the RS-485 keys, local_echo) for every try; the file's other keys come with each
// try's open of the port. false and the error when the file or an option is refused.
bool ctlScanOptions(const CtlCommand &command, const CtlScan &scan, ScanOptions *options,
                    LinkSettingsError *error);

// Tries the line settings and units on the command's device (by default the port's
// own) with one clock read each, and prints each combination that answered as a
// block for the settings file. Exit 0 when something answered, 1 when nothing did
// or the scan could not run. progress is told before each try.
CtlRunResult runCtlScan(
    const CtlCommand &command, const CtlScan &scan, ModbusEngine &engine,
    const std::function<void(size_t index, size_t total, const std::string &what)> &progress = {});

// The full usage text, for --help, ending in a newline.
std::string ctlUsage();

// Two lines for after a usage error: the synopsis and where to find the rest.
std::string ctlUsageHint();

// "zarvo-ctl 1.0.0\n".
std::string ctlVersion();

#endif
