#include "ctlrun.h"

#include "ctlclock.h"
#include "ctltables.h"
#include "ctltext.h"
#include "linkengine.h"
#include "text.h"

#include <algorithm>
#include <ctime>

std::vector<int32_t> ctlLocalClock(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // tm_wday counts from Sunday as 0; the controller's week starts on Monday as 1.
    const int32_t day = local.tm_wday == 0 ? 7 : local.tm_wday;
    return {local.tm_hour, local.tm_min,         local.tm_mon + 1,
            local.tm_mday, local.tm_year + 1900, day};
}

CtlCallResult callCtlEngine(const CtlCall &call, LinkEngine &engine, const CtlClock &clock)
{
    CtlCallResult result;
    result.arguments = call.now ? ctlLocalClock(clock.wallNow()) : call.arguments;
    const std::vector<int32_t> &a = result.arguments;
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
        break;
    }
    case CtlOperation::SetTime:
        result.name = "SetTime";
        result.status = engine.setTime(a[0], a[1], a[2], a[3], a[4], a[5]);
        break;
    }
    return result;
}

std::string ctlErrorText(const LinkEngine &engine, const char *operation, int32_t status)
{
    std::string text = engine.errorText();
    if (text.empty())
        text = std::string(operation) + " failed with status " + std::to_string(status);
    return text;
}

std::string ctlFailureText(const LinkEngine &engine, const char *operation, int32_t status,
                           const std::string &where)
{
    return CtlText::errorLine(engine.errorNumber(), ctlErrorText(engine, operation, status), where);
}

const char *ctlOperationWord(CtlOperation operation)
{
    for (const CtlTables::OperationInfo &info : CtlTables::kOperations) {
        if (info.operation == operation)
            return info.name;
    }
    return "";
}

CtlRecord ctlCallRecord(const CtlCall &call, const CtlCallResult &result, const LinkEngine &engine,
                        std::chrono::system_clock::time_point when)
{
    if (result.status < 0)
        return ctlFailedRecord(call, ctlOperationWord(call.operation), engine.errorNumber(),
                               ctlErrorText(engine, result.name, result.status), when);
    CtlRecord record;
    record.time = when;
    record.line = call.line;
    record.operation = ctlOperationWord(call.operation);
    record.arguments = result.arguments;
    record.values = result.values;
    return record;
}

CtlRecord ctlFailedRecord(const CtlCall &call, const std::string &word, int number,
                          const std::string &text, std::chrono::system_clock::time_point when)
{
    CtlRecord record;
    record.time = when;
    record.line = call.line;
    record.operation = word;
    record.arguments = call.arguments;
    record.failed = true;
    record.errorNumber = number;
    record.errorText = text;
    return record;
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

CtlRunResult runCtlCommand(const CtlCommand &command, LinkEngine &engine, const CtlClock &clock)
{
    CtlRunResult result;
    const CtlFormatter formatter(command.format, false);
    const auto tell = [&](const CtlRecord &record) {
        result.output = formatter.header() + formatter.record(record);
    };
    const int32_t openStatus = engine.openPort(command.port);
    if (openStatus < 0) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = ctlFailureText(engine, "OpenPort", openStatus);
        tell(ctlFailedRecord(command.call, ctlOperationWord(command.call.operation),
                             engine.errorNumber(), ctlErrorText(engine, "OpenPort", openStatus),
                             clock.wallNow()));
        return result;
    }

    const CtlCallResult call = callCtlEngine(command.call, engine, clock);
    tell(ctlCallRecord(command.call, call, engine, clock.wallNow()));
    if (call.status < 0) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = ctlFailureText(engine, call.name, call.status);
        // The port is still closed so the next run finds it free; the first error is the one told.
        engine.closePort();
        return result;
    }

    const int32_t closeStatus = engine.closePort();
    if (closeStatus < 0) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = ctlFailureText(engine, "ClosePort", closeStatus);
    }
    return result;
}
