#include "ctlrun.h"

#include "ctltext.h"
#include "linkengine.h"
#include "text.h"

#include <algorithm>

CtlCallResult callCtlEngine(const CtlCall &call, LinkEngine &engine)
{
    const std::vector<int32_t> &a = call.arguments;
    CtlCallResult result;
    switch (call.operation) {
    case CtlOperation::Open:
        result.name = "OpenPort";
        break;
    case CtlOperation::GetPoint: {
        // getPoint takes the module's index, so the module number typed is one above it.
        int32_t status = 0;
        result.name = "GetPoint";
        result.status = engine.getPoint(a[0] - 1, a[1], &status);
        result.values = {status};
        break;
    }
    case CtlOperation::SendPoint:
        result.name = "SendPoint";
        result.status = engine.sendPoint(a[0], a[1], a[2]);
        break;
    case CtlOperation::SendIR:
        result.name = "SendIR";
        result.status = engine.sendIR(a[0], a[1], a[2]);
        break;
    case CtlOperation::GetIR: {
        int32_t number = 0;
        int32_t module = 0;
        int32_t zone = 0;
        result.name = "GetIR";
        result.status = engine.getIR(&number, &module, &zone);
        result.values = {number, module, zone};
        break;
    }
    case CtlOperation::GetVariable: {
        int32_t value = 0;
        result.name = "GetVariable";
        result.status = engine.getVariable(a[0], &value);
        result.values = {value};
        break;
    }
    case CtlOperation::GetTimer: {
        int32_t value = 0;
        result.name = "GetTimer";
        result.status = engine.getTimer(a[0], &value);
        result.values = {value};
        break;
    }
    case CtlOperation::GetTime: {
        int32_t hour = 0;
        int32_t minute = 0;
        int32_t month = 0;
        int32_t date = 0;
        int32_t year = 0;
        int32_t day = 0;
        result.name = "GetTime";
        result.status = engine.getTime(&hour, &minute, &month, &date, &year, &day);
        result.values = {hour, minute, month, date, year, day};
        result.oneLine = true;
        break;
    }
    case CtlOperation::SetTime:
        result.name = "SetTime";
        result.status = engine.setTime(a[0], a[1], a[2], a[3], a[4], a[5]);
        break;
    }
    return result;
}

std::string ctlValuesText(const CtlCallResult &call)
{
    if (call.values.empty())
        return {};
    std::string text;
    for (size_t i = 0; i < call.values.size(); ++i) {
        if (i)
            text += call.oneLine ? ' ' : '\n';
        text += std::to_string(call.values[i]);
    }
    return text + '\n';
}

std::string ctlFailureText(const LinkEngine &engine, const char *operation, int32_t status,
                           const std::string &where)
{
    std::string text = engine.errorText();
    if (text.empty())
        text = std::string(operation) + " failed with status " + std::to_string(status);
    return CtlText::errorLine(engine.errorNumber(), text, where);
}

bool checkCtlTimeout(const CtlCommand &command, std::string *why)
{
    const auto given = std::find_if(command.overrides.begin(), command.overrides.end(),
                                    [](const auto &pair) { return pair.first == "timeout_ms"; });
    if (given == command.overrides.end())
        return true;
    LinkSettings settings;
    LinkSettingsError error;
    if (!readLinkSettings(linkSettingsSource(), &settings, &error))
        return true;
    for (const auto &[key, value] : command.overrides) {
        if (!applySettingOverride(&settings, command.port, key, value, &error))
            return true;
    }
    const PortSettings &port = settings.port(command.port);
    const int least = leastTimeoutMs(port);
    if (port.timeoutMs >= least)
        return true;
    *why = "--timeout-ms " + Text::shown(given->second) +
           " is too short for the line: the longest request and reply take " +
           std::to_string(least) + " ms at " + std::to_string(port.baud) + " baud " +
           std::to_string(port.dataBits) + port.parity + std::to_string(port.stopBits) +
           " (give at least " + std::to_string(least) + ")";
    return false;
}

CtlRunResult runCtlCommand(const CtlCommand &command, LinkEngine &engine)
{
    CtlRunResult result;
    const int32_t openStatus = engine.openPort(command.port);
    if (openStatus < 0) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = ctlFailureText(engine, "OpenPort", openStatus);
        return result;
    }

    const CtlCallResult call = callCtlEngine(command.call, engine);
    if (call.status < 0) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = ctlFailureText(engine, call.name, call.status);
        // The port is still closed so the next run finds it free; the first error is the one told.
        engine.closePort();
        return result;
    }
    result.output = ctlValuesText(call);

    const int32_t closeStatus = engine.closePort();
    if (closeStatus < 0) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = ctlFailureText(engine, "ClosePort", closeStatus);
    }
    return result;
}
