#ifndef ZARVO_LINESCAN_H
#define ZARVO_LINESCAN_H

#include "modbusengine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Finding the line settings and unit a controller answers on: one harmless read of the
// clock per combination, one request at a time. On a serial line the scan keeps the
// device open and sets it to each combination in turn, tries each fast (a wait for the
// first byte of an answer as long as the request takes on the line plus a turnaround
// allowance, and no quiet wait after silence), and goes back with the long wait
// wherever bytes came (ScanPace). Over TCP each try is one call through the link engine.

// One combination tried. Over TCP only the unit varies, and the line's fields are 0.
struct ScanCombination
{
    std::string device;
    int baud = 0;
    char parity = 0;
    int dataBits = 0;
    int stopBits = 0;
    int unit = 0;
    // The long wait of a try made again (over TCP each try's timeout), and the fast try's
    // wait for the first byte: the request's time on the line plus the turnaround allowance.
    int timeoutMs = 0;
    int firstByteUs = 0;
};

// What a controller's host and adapter may add to the request's own time before an
// answer's first byte: a USB adapter holds bytes back for up to 16 ms, and a controller
// takes a while to answer.
inline constexpr int kScanTurnaroundMs = 50;
// A gateway answers for its serial line, whose speed is not ours to know.
inline constexpr int kScanTcpTimeoutMs = 1000;

struct ScanOptions
{
    std::string device; // a serial device or tcp://host[:port]
    // Most likely first: the rates most controllers are set to, then the faster and
    // the slower ones; even parity, the Modbus default, before none and odd.
    std::vector<int> bauds = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
    std::string parities = "ENO";
    int dataBits = 8;
    int stopBits = 1;
    int firstUnit = 1;
    int lastUnit = 247;
    // The long wait: 0 for the link's default timeout, or the line's least plus the
    // turnaround allowance where that is longer (over TCP kScanTcpTimeoutMs); a timeout
    // given is raised to the line's least where that is longer.
    int timeoutMs = 0;
    int turnaroundMs = kScanTurnaroundMs; // 0 to LinkSettings::kMaxTimeoutMs
    bool all = false;                     // go on after the first combination that answers
    int port = 1;                         // the port number whose other keys the file gives
    std::string trace = "false";          // the link's trace key for the tries
    // Other keys for the tries in the file's words (word_order, the RS-485 keys,
    // local_echo); the line's, the unit's and the timeout's are the scan's own.
    SettingOverrides extra;
};

struct ScanAnswer
{
    ScanCombination combination;
    // 0 when GetTime was answered (the clock in hour, minute, month, date, year, day
    // of week); otherwise the Modbus exception the controller answered with, which
    // shows as well that it is there.
    int errorNumber = 0;
    std::string errorText;
    int32_t clock[6] = {};
    // How long after the request the answer began, and the timeout_ms the port needs
    // for it (scanFoundTimeoutMs).
    int firstByteMs = 0;
    int timeoutMs = 0;
};

struct ScanResult
{
    std::vector<ScanAnswer> answers;
    size_t tried = 0; // combinations tried
    size_t again = 0; // tries made again with the long wait
    size_t total = 0;
    bool cancelled = false;
    // A fault that ends the scan: options the link refuses, a device that cannot be
    // opened or went away, an adapter's echo, a line that carries traffic of its own.
    // 0 when the scan ran to its end, was cancelled or answered.
    int errorNumber = 0;
    std::string errorText;
};

// Where a scan is, before each try and each wait for a quiet line.
struct ScanStatus
{
    size_t index = 0; // the combination tried, or tried last before a quiet wait
    size_t total = 0;
    const ScanCombination *combination = nullptr;
    bool again = false;   // made again with the long wait, or waiting to
    long long leftMs = 0; // what the rest takes at most if no byte comes any more
};

// Called before each try and each quiet wait; returning false cancels the scan there.
using ScanProgress = std::function<bool(const ScanStatus &status)>;

// Whether the scan sets the key itself for each try: the device, the line's framing,
// the unit, the timeout and the trace. Any other key of the port (word_order, the
// RS-485 keys, local_echo) is for ScanOptions::extra, and goes with every try.
bool isScanOwnKey(std::string_view key);

// What a scan of the port tries, from the port's keys in the file's words (the settings
// window's values, or zarvo-ctl's line options) over its settings (the file's, or the
// defaults), each key judged as the file's: the device and the data and stop bits where
// the keys leave them, the trace the keys give, and with every try each key the scan does
// not set itself (word_order, the RS-485 keys, local_echo). The rates, parities, units
// and each try's timeout stay the scan's own. false and the link's text when a key is refused.
bool portScanOptions(const LinkSettings &settings, int port, const SettingOverrides &keys,
                     ScanOptions *options, LinkSettingsError *error);

// Whether the options are ones the link takes: false and the link's text when not.
bool checkScanOptions(const ScanOptions &options, LinkSettingsError *error);

// The combinations in the order tried: unit by unit, as most controllers keep the
// unit they came with while the line differs from site to site; within a unit each
// rate in the order given, each with the parities in the order given.
std::vector<ScanCombination> scanCombinations(const ScanOptions &options);

// The most a scan of every combination takes, in milliseconds, besides setting the line
// up for each try. On a silent line each combination is tried once with its fast wait.
// Bytes make the scan go back (ScanPace): at worst every combination is made again with
// its long wait, each going back waits up to twice its longest long wait for a quiet line
// first, and bytes nothing explains are waited out once; over TCP each try waits its
// timeout, and up to twice that for a quiet line after a failure.
struct ScanBound
{
    long long silentMs = 0;
    long long worstMs = 0;
};
ScanBound scanBound(const ScanOptions &options);

// Tries the combinations, stopping at the first that answers unless options.all is set:
// GetTime's read and nothing else, one request at a time. Over TCP it goes through the
// engine, and leaves its port closed and its overrides cleared; on a serial line the
// engine's port is closed first, and the scan opens the device itself.
ScanResult scanLine(ModbusEngine &engine, const ScanOptions &options,
                    const ScanProgress &progress = {});

// The timeout_ms for a port set to what answered: the link's default where that is as
// long as the line's least plus the turnaround allowance plus how much later than the
// request's own time on the line its answer began (lateUs), else that, within the link's
// largest; over TCP the default. What the scan's block and the settings window's Find
// both keep.
int scanFoundTimeoutMs(const ScanCombination &combination, int turnaroundMs = kScanTurnaroundMs,
                       long long lateUs = 0);

// What answered as a settings file's section for the port, ready to paste: the line and
// the unit found, timeout_ms where the link's default is shorter than the answer needs
// (answer.timeoutMs, or scanFoundTimeoutMs when that is 0), and each of `keys` (the port's
// keys the tries were made with, in the file's words) that the scan does not set itself
// and that is not its default, so that the section alone reaches the controller.
std::string scanSettingsBlock(const ScanAnswer &answer, int port,
                              const SettingOverrides &keys = {});

#endif
