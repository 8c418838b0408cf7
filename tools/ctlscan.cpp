#include "ctlcommand.h"

#include "ctltext.h"
#include "linescan.h"

#include <algorithm>
#include <cerrno>

bool ctlScanOptions(const CtlCommand &command, const CtlScan &scan, ScanOptions *options,
                    LinkSettingsError *error)
{
    // The port's own settings give the device and the framing the options leave.
    LinkSettings settings;
    if (!readLinkSettings(linkSettingsSource(), &settings, error))
        return false;
    ScanOptions built;
    if (!portScanOptions(settings, command.port, command.overrides, &built, error))
        return false;
    // A timeout given is each try's, raised to its line's least where that is longer.
    const auto timeout = std::find_if(command.overrides.begin(), command.overrides.end(),
                                      [](const auto &pair) { return pair.first == "timeout_ms"; });
    if (timeout != command.overrides.end()) {
        if (!applySettingOverride(&settings, command.port, timeout->first, timeout->second, error))
            return false;
        built.timeoutMs = settings.port(command.port).timeoutMs;
    }
    if (!scan.bauds.empty())
        built.bauds = scan.bauds;
    if (!scan.parities.empty())
        built.parities = scan.parities;
    if (scan.firstUnit != 0) {
        built.firstUnit = scan.firstUnit;
        built.lastUnit = scan.lastUnit;
    }
    built.all = scan.all;
    if (!checkScanOptions(built, error))
        return false;
    *options = std::move(built);
    return true;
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
    ScanOptions options;
    LinkSettingsError error;
    if (!ctlScanOptions(command, scan, &options, &error))
        return failed(error.number, "scan: " + error.text);

    const ScanResult found = scanLine(
        engine, options, [&progress](size_t index, size_t total, const ScanCombination &c) {
            if (progress) {
                std::string what = "unit " + std::to_string(c.unit);
                if (c.baud != 0)
                    what = std::to_string(c.baud) + " " + std::to_string(c.dataBits) + c.parity +
                           std::to_string(c.stopBits) + ", " + what;
                progress(index, total, what);
            }
            return true;
        });
    for (size_t i = 0; i < found.answers.size(); ++i)
        result.output +=
            (i ? "\n" : "") + scanSettingsBlock(found.answers[i].combination, command.port);
    if (!found.answers.empty())
        return result;
    if (found.errorNumber != 0)
        return failed(found.errorNumber, found.errorText);
    return failed(ETIMEDOUT, "scan: nothing answered on " + shownText(options.device) + ": " +
                                 std::to_string(found.tried) + " combinations tried");
}
