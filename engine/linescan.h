#ifndef ZARVO_LINESCAN_H
#define ZARVO_LINESCAN_H

#include "modbusengine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Finding the line settings and unit a controller answers on: one GetTime per
// combination, one at a time, through the link engine, so every try gets the
// link's own line set-up, timeout and quiet time after a failure.

// One combination tried. Over TCP only the unit varies, and the line's fields are 0.
struct ScanCombination
{
    std::string device;
    int baud = 0;
    char parity = 0;
    int dataBits = 0;
    int stopBits = 0;
    int unit = 0;
    int timeoutMs = 0;
};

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
    // Each try's timeout: 0 for the least its line takes plus kScanMarginMs (over TCP
    // kScanTcpTimeoutMs); a timeout given is raised to the line's least where that is longer.
    int timeoutMs = 0;
    bool all = false;            // go on after the first combination that answers
    int port = 1;                // the port number the tries open, whose other keys the file gives
    std::string trace = "false"; // the link's trace key for the tries
    // Other keys for the tries in the file's words (word_order, the RS-485 keys,
    // local_echo); the line's, the unit's and the timeout's are the scan's own.
    SettingOverrides extra;
};

// What a controller's host and adapter may add to the line's own time: a USB adapter
// holds received bytes back for up to 16 ms, and a controller takes a while to answer.
inline constexpr int kScanMarginMs = 50;
// A gateway answers for its serial line, whose speed is not ours to know.
inline constexpr int kScanTcpTimeoutMs = 1000;

struct ScanAnswer
{
    ScanCombination combination;
    // 0 when GetTime was answered (the clock in hour, minute, month, date, year, day
    // of week); otherwise the Modbus exception the controller answered with, which
    // shows as well that it is there.
    int errorNumber = 0;
    std::string errorText;
    int32_t clock[6] = {};
};

struct ScanResult
{
    std::vector<ScanAnswer> answers;
    size_t tried = 0;
    size_t total = 0;
    bool cancelled = false;
    // A fault that ends the scan: options the link refuses, a device that cannot be
    // opened or went away. 0 when the scan ran to its end, was cancelled or answered.
    int errorNumber = 0;
    std::string errorText;
};

// Called before each try with its index from 0, the number of tries and the try's
// settings; returning false cancels the scan before that try.
using ScanProgress =
    std::function<bool(size_t index, size_t total, const ScanCombination &combination)>;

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

// The longest a scan of every combination takes, in milliseconds, besides opening the
// device for each try: a failed try makes the next wait for the line to be quiet for
// that try's timeout, up to twice that while noise keeps coming, then the try's own
// timeout; so three times the sum of the timeouts, and about two thirds of it when
// the line is silent.
long long scanBoundMs(const ScanOptions &options);

// Tries the combinations with the engine, stopping at the first that answers unless
// options.all is set. It sends GetTime's read and nothing else, one request at a
// time, and leaves the engine's port closed and its overrides cleared.
ScanResult scanLine(ModbusEngine &engine, const ScanOptions &options,
                    const ScanProgress &progress = {});

// The timeout_ms for a port set to what a scan found: the link's default where that is
// as long as the line's least plus kScanMarginMs, else that, as each try waited (within
// the link's largest); over TCP the default. What the scan's block and the settings
// window's Find both keep.
int scanFoundTimeoutMs(const ScanCombination &combination);

// A combination as a settings file's section for the port, ready to paste: the line and
// the unit found, timeout_ms where the link's default is shorter than the line needs
// (scanFoundTimeoutMs), and each of `keys` (the port's keys the tries were made with, in
// the file's words) that the scan does not set itself and that is not its default, so
// that the section alone reaches the controller as the scan did.
std::string scanSettingsBlock(const ScanCombination &combination, int port,
                              const SettingOverrides &keys = {});

#endif
