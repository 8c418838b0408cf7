#include "ctlcommand.h"

#include "ctltext.h"
#include "linescan.h"
#include "text.h"

#include <algorithm>
#include <cerrno>

namespace {

// The port's settings as the tries make them: the file's, under the line options.
bool triedSettings(const CtlCommand &command, LinkSettings *settings, LinkSettingsError *error)
{
    if (!readLinkSettings(linkSettingsSource(), settings, error))
        return false;
    for (const auto &[key, value] : command.overrides) {
        if (!applySettingOverride(settings, command.port, key, value, error))
            return false;
    }
    return true;
}

bool buildOptions(const CtlCommand &command, const CtlScan &scan, const LinkSettings &tried,
                  ScanOptions *options, LinkSettingsError *error)
{
    ScanOptions built;
    if (!portScanOptions(tried, command.port, command.overrides, &built, error))
        return false;
    // A timeout given is each try's, raised to its line's least where that is longer.
    if (std::any_of(command.overrides.begin(), command.overrides.end(),
                    [](const auto &pair) { return pair.first == "timeout_ms"; }))
        built.timeoutMs = tried.port(command.port).timeoutMs;
    if (!scan.bauds.empty())
        built.bauds = scan.bauds;
    if (!scan.parities.empty())
        built.parities = scan.parities;
    if (scan.firstUnit != 0) {
        built.firstUnit = scan.firstUnit;
        built.lastUnit = scan.lastUnit;
    }
    built.all = scan.all;
    if (scan.turnaroundMs >= 0)
        built.turnaroundMs = scan.turnaroundMs;
    if (!checkScanOptions(built, error))
        return false;
    *options = std::move(built);
    return true;
}

} // namespace

bool ctlScanOptions(const CtlCommand &command, const CtlScan &scan, ScanOptions *options,
                    LinkSettingsError *error)
{
    LinkSettings tried;
    return triedSettings(command, &tried, error) &&
           buildOptions(command, scan, tried, options, error);
}

CtlRunResult runCtlScan(const CtlCommand &command, const CtlScan &scan, ModbusEngine &engine,
                        const std::function<void(size_t, size_t, const std::string &)> &progress)
{
    CtlRunResult result;
    const auto failed = [&result](int number, const std::string &text) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = CtlText::errorLine(number, text);
        return result;
    };
    LinkSettings tried;
    ScanOptions options;
    LinkSettingsError error;
    if (!triedSettings(command, &tried, &error) ||
        !buildOptions(command, scan, tried, &options, &error))
        return failed(error.number, "scan: " + error.text);

    const ScanResult found = scanLine(engine, options, [&progress](const ScanStatus &status) {
        if (progress) {
            const ScanCombination &c = *status.combination;
            std::string what = "unit " + std::to_string(c.unit);
            if (c.baud != 0)
                what = std::to_string(c.baud) + " " + std::to_string(c.dataBits) + c.parity +
                       std::to_string(c.stopBits) + ", " + what;
            if (status.again)
                what += ", again with the long wait";
            const long long minutes = (status.leftMs + 59999) / 60000;
            what += " (at most " + std::to_string(minutes) + " min left)";
            progress(status.index, status.total, what);
        }
        return true;
    });
    // Each block carries the port's other keys the tries were made with, from the file or
    // the options, so that it works pasted in place of the port's section.
    const SettingOverrides keys = settingWords(tried.port(command.port));
    for (size_t i = 0; i < found.answers.size(); ++i)
        result.output += (i ? "\n" : "") + scanSettingsBlock(found.answers[i], command.port, keys);
    if (!found.answers.empty())
        return result;
    if (found.errorNumber != 0)
        return failed(found.errorNumber, found.errorText);
    return failed(ETIMEDOUT, "scan: nothing answered on " + Text::shown(options.device) + ": " +
                                 std::to_string(found.tried) + " combinations tried");
}
