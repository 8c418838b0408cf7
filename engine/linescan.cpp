#include "linescan.h"

#include "settingsedit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <modbus.h>

namespace {

std::string number(long long n)
{
    return std::to_string(n);
}

bool isTcp(const ScanOptions &options)
{
    PortSettings port;
    port.device = options.device;
    return port.isTcp();
}

int leastFor(const ScanCombination &combination)
{
    PortSettings line;
    line.baud = combination.baud;
    line.parity = combination.parity;
    line.dataBits = combination.dataBits;
    line.stopBits = combination.stopBits;
    return leastTimeoutMs(line);
}

// The line's least plus what the host and the controller add, within the link's largest.
int marginedTimeoutMs(int least)
{
    return std::min(least + kScanMarginMs, LinkSettings::kMaxTimeoutMs);
}

int timeoutFor(const ScanOptions &options, const ScanCombination &combination)
{
    if (combination.baud == 0)
        return options.timeoutMs > 0 ? options.timeoutMs : kScanTcpTimeoutMs;
    const int least = leastFor(combination);
    if (options.timeoutMs <= 0)
        return marginedTimeoutMs(least);
    return std::min(std::max(options.timeoutMs, least), LinkSettings::kMaxTimeoutMs);
}

SettingOverrides overridesFor(const ScanOptions &options, const ScanCombination &combination)
{
    SettingOverrides overrides = options.extra;
    overrides.insert(overrides.end(), {
                                          {"device", combination.device},
                                          {"unit", number(combination.unit)},
                                          {"timeout_ms", number(combination.timeoutMs)},
                                          {"trace", options.trace},
                                      });
    if (combination.baud != 0) {
        overrides.insert(overrides.end(), {
                                              {"baud", number(combination.baud)},
                                              {"parity", std::string(1, combination.parity)},
                                              {"data_bits", number(combination.dataBits)},
                                              {"stop_bits", number(combination.stopBits)},
                                          });
    }
    return overrides;
}

// A Modbus exception comes from a controller that heard the request at this line and
// unit; a gateway's own exceptions say that nothing behind it answered.
bool isControllerException(int error)
{
    return error > MODBUS_ENOBASE && error < EMBXGPATH;
}

// No answer at this combination, but the device works: silence, or bytes that make no
// reply to the request (what a controller at another line setting sends).
bool isNoAnswer(int error)
{
    return error == ETIMEDOUT || error >= MODBUS_ENOBASE;
}

bool refuse(LinkSettingsError *error, const std::string &text)
{
    if (error) {
        error->number = EINVAL;
        error->text = text;
    }
    return false;
}

bool hasPort(int port, LinkSettingsError *error)
{
    if (port >= LinkSettings::kFirstPort && port <= LinkSettings::kLastPort)
        return true;
    return refuse(error, "port " + number(port) + " has no device (ports " +
                             number(LinkSettings::kFirstPort) + " to " +
                             number(LinkSettings::kLastPort) + ")");
}

} // namespace

bool isScanOwnKey(std::string_view key)
{
    constexpr std::string_view kOwn[] = {"device",    "baud", "parity",     "data_bits",
                                         "stop_bits", "unit", "timeout_ms", "trace"};
    return std::find(std::begin(kOwn), std::end(kOwn), key) != std::end(kOwn);
}

bool portScanOptions(const LinkSettings &settings, int port, const SettingOverrides &keys,
                     ScanOptions *options, LinkSettingsError *error)
{
    if (!hasPort(port, error))
        return false;
    LinkSettings judged = settings;
    ScanOptions built;
    built.port = port;
    for (const auto &[key, value] : keys) {
        if (!applySettingOverride(&judged, port, key, value, error))
            return false;
        if (key == "trace")
            built.trace = value;
        else if (!isScanOwnKey(key))
            built.extra.emplace_back(key, value);
    }
    const PortSettings &line = judged.port(port);
    built.device = line.device;
    built.dataBits = line.dataBits;
    built.stopBits = line.stopBits;
    *options = std::move(built);
    return true;
}

bool checkScanOptions(const ScanOptions &options, LinkSettingsError *error)
{
    if (!hasPort(options.port, error))
        return false;
    // Each value judged by the link as it will be given to it.
    LinkSettings settings;
    const auto check = [&](const char *key, const std::string &value) {
        return applySettingOverride(&settings, options.port, key, value, error);
    };
    if (!check("device", options.device) || !check("unit", number(options.firstUnit)) ||
        !check("unit", number(options.lastUnit)) || !check("trace", options.trace))
        return false;
    for (const auto &[key, value] : options.extra) {
        if (!check(key.c_str(), value))
            return false;
    }
    if (options.firstUnit > options.lastUnit) {
        return refuse(error, "units " + number(options.firstUnit) + "-" + number(options.lastUnit) +
                                 ": the first is above the last");
    }
    if (options.timeoutMs != 0 && !check("timeout_ms", number(options.timeoutMs)))
        return false;
    if (isTcp(options))
        return true;
    if (options.bauds.empty())
        return refuse(error, "no baud rate to try");
    if (options.parities.empty())
        return refuse(error, "no parity to try");
    for (const int baud : options.bauds) {
        if (!check("baud", number(baud)))
            return false;
    }
    for (const char parity : options.parities) {
        if (!check("parity", std::string(1, parity)))
            return false;
    }
    return check("data_bits", number(options.dataBits)) &&
           check("stop_bits", number(options.stopBits));
}

std::vector<ScanCombination> scanCombinations(const ScanOptions &options)
{
    std::vector<ScanCombination> combinations;
    const bool tcp = isTcp(options);
    for (int unit = options.firstUnit; unit <= options.lastUnit; ++unit) {
        ScanCombination combination;
        combination.device = options.device;
        combination.unit = unit;
        if (tcp) {
            combination.timeoutMs = timeoutFor(options, combination);
            combinations.push_back(combination);
            continue;
        }
        for (const int baud : options.bauds) {
            for (const char parity : options.parities) {
                combination.baud = baud;
                combination.parity = char(std::toupper(static_cast<unsigned char>(parity)));
                combination.dataBits = options.dataBits;
                combination.stopBits = options.stopBits;
                combination.timeoutMs = timeoutFor(options, combination);
                combinations.push_back(combination);
            }
        }
    }
    return combinations;
}

long long scanBoundMs(const ScanOptions &options)
{
    long long sum = 0;
    for (const ScanCombination &combination : scanCombinations(options))
        sum += combination.timeoutMs;
    return 3 * sum;
}

ScanResult scanLine(ModbusEngine &engine, const ScanOptions &options, const ScanProgress &progress)
{
    ScanResult result;
    LinkSettingsError refused;
    if (!checkScanOptions(options, &refused)) {
        result.errorNumber = refused.number;
        result.errorText = "Scan: " + refused.text;
        return result;
    }
    const std::vector<ScanCombination> combinations = scanCombinations(options);
    result.total = combinations.size();
    for (size_t i = 0; i < combinations.size(); ++i) {
        const ScanCombination &combination = combinations[i];
        if (progress && !progress(i, combinations.size(), combination)) {
            result.cancelled = true;
            break;
        }
        engine.setOverrides(overridesFor(options, combination));
        if (engine.openPort(options.port) < 0) {
            result.errorNumber = engine.errorNumber();
            result.errorText = engine.errorText();
            break;
        }
        ScanAnswer answer;
        answer.combination = combination;
        int32_t *clock = answer.clock;
        const bool answered =
            engine.getTime(&clock[0], &clock[1], &clock[2], &clock[3], &clock[4], &clock[5]) == 0;
        ++result.tried;
        const int error = answered ? 0 : engine.errorNumber();
        if (!answered && isControllerException(error)) {
            answer.errorNumber = error;
            answer.errorText = engine.errorText();
            std::fill(std::begin(answer.clock), std::end(answer.clock), 0);
        } else if (!answered && isNoAnswer(error)) {
            continue;
        } else if (!answered) {
            result.errorNumber = error;
            result.errorText = engine.errorText();
            break;
        }
        result.answers.push_back(answer);
        if (!options.all)
            break;
    }
    engine.closePort();
    engine.setOverrides({});
    return result;
}

int scanFoundTimeoutMs(const ScanCombination &combination)
{
    const int fallback = PortSettings().timeoutMs;
    if (combination.baud == 0)
        return fallback;
    return std::max(fallback, marginedTimeoutMs(leastFor(combination)));
}

std::string scanSettingsBlock(const ScanCombination &combination, int port,
                              const SettingOverrides &keys)
{
    std::string block = "[port" + number(port) + "]\n";
    block += "device = " + settingsValueText(combination.device) + "\n";
    if (combination.baud != 0) {
        block += "baud = " + number(combination.baud) + "\n";
        block += "parity = " + std::string(1, combination.parity) + "\n";
        block += "data_bits = " + number(combination.dataBits) + "\n";
        block += "stop_bits = " + number(combination.stopBits) + "\n";
    }
    block += "unit = " + number(combination.unit) + "\n";
    const int timeout = scanFoundTimeoutMs(combination);
    if (timeout != PortSettings().timeoutMs)
        block += "timeout_ms = " + number(timeout) + "\n";
    // A key at its default says nothing a pasted section needs.
    const SettingOverrides defaults = settingWords(PortSettings());
    for (const auto &[key, value] : keys) {
        if (isScanOwnKey(key))
            continue;
        const auto fallback = std::find_if(defaults.begin(), defaults.end(),
                                           [&key](const auto &pair) { return pair.first == key; });
        if (fallback == defaults.end() || fallback->second != value)
            block += key + " = " + settingsValueText(value) + "\n";
    }
    return block;
}
