#include "ctlcommand.h"

#include "ctlparse.h"
#include "ctlrun.h"
#include "ctltext.h"
#include "linkengine.h"

bool parseCtlBatch(std::string_view input, std::vector<CtlCall> *calls, std::string *error)
{
    std::vector<CtlCall> parsed;
    int line = 0;
    while (!input.empty()) {
        const size_t end = input.find('\n');
        const std::string_view text = input.substr(0, end);
        input = end == input.npos ? std::string_view() : input.substr(end + 1);
        ++line;
        const std::vector<std::string> words = CtlText::splitWords(text);
        if (words.empty() || words.front().starts_with('#'))
            continue;
        CtlCall call;
        std::string why;
        if (!parseCtlCall(words, &call, &why)) {
            *error = CtlText::lineText(line) + why;
            return false;
        }
        call.line = line;
        parsed.push_back(std::move(call));
    }
    *calls = std::move(parsed);
    return true;
}

int runCtlBatch(const CtlCommand &command, const std::vector<CtlCall> &calls, LinkEngine &engine,
                const CtlWriter &write)
{
    if (calls.empty())
        return kCtlExitSuccess;
    const int32_t openStatus = engine.openPort(command.port);
    if (openStatus < 0) {
        write({}, ctlFailureText(engine, "OpenPort", openStatus));
        return kCtlExitLinkFailure;
    }
    int exitCode = kCtlExitSuccess;
    for (const CtlCall &call : calls) {
        // The port is open already: an "open" line asks for nothing more.
        if (call.operation == CtlOperation::Open)
            continue;
        const CtlCallResult result = callCtlEngine(call, engine);
        if (result.status < 0) {
            exitCode = kCtlExitLinkFailure;
            write({},
                  ctlFailureText(engine, result.name, result.status, CtlText::lineText(call.line)));
        } else {
            write(ctlValuesText(result), {});
        }
    }
    const int32_t closeStatus = engine.closePort();
    if (closeStatus < 0) {
        exitCode = kCtlExitLinkFailure;
        write({}, ctlFailureText(engine, "ClosePort", closeStatus));
    }
    return exitCode;
}
