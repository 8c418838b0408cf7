#include "ctlcommand.h"

#include "ctlclock.h"
#include "ctlformat.h"
#include "ctlparse.h"
#include "ctlrun.h"
#include "ctltext.h"
#include "linkengine.h"

#include <cerrno>

namespace {

// Whether the line holds an operation: blank lines and comments are skipped.
bool isOperationLine(const std::vector<std::string> &words)
{
    return !words.empty() && !words.front().starts_with('#');
}

// What a run of several writes: each record in the command's format, the csv header
// before the first, and each error on standard error as a single run tells it.
class RecordWriter
{
public:
    RecordWriter(const CtlCommand &command, const CtlWriter &write)
        : mFormatter(command.format, false), mWrite(write)
    {
    }

    bool record(const CtlRecord &record, const std::string &errorOutput = {})
    {
        std::string output = mFormatter.record(record);
        if (!mStarted) {
            output = mFormatter.header() + output;
            mStarted = true;
        }
        return mWrite(output, errorOutput);
    }

    bool error(const std::string &errorOutput) { return mWrite({}, errorOutput); }

private:
    const CtlFormatter mFormatter;
    const CtlWriter &mWrite;
    bool mStarted = false;
};

// Makes the call on the open port and writes its record; false when the output is lost.
// An "open" line asks for nothing more of a port that is open already.
bool makeCall(const CtlCall &call, LinkEngine &engine, const CtlClock &clock, RecordWriter &writer,
              int *exitCode)
{
    if (call.operation == CtlOperation::Open) {
        CtlRecord record;
        record.time = clock.wallNow();
        record.line = call.line;
        record.operation = ctlOperationWord(call.operation);
        return writer.record(record);
    }
    const CtlCallResult result = callCtlEngine(call, engine, clock);
    const CtlRecord record = ctlCallRecord(call, result, engine, clock.wallNow());
    if (result.status >= 0)
        return writer.record(record);
    *exitCode = kCtlExitLinkFailure;
    return writer.record(record, CtlText::errorLine(record.errorNumber, record.errorText,
                                                    CtlText::lineText(call.line)));
}

} // namespace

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
        if (!isOperationLine(words))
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
                const CtlWriter &write, const CtlClock &clock)
{
    if (calls.empty())
        return kCtlExitSuccess;
    RecordWriter writer(command, write);
    const int32_t openStatus = engine.openPort(command.port);
    if (openStatus < 0) {
        // Every line fails with the open, so that a script's records still line up.
        const int number = engine.errorNumber();
        const std::string text = ctlErrorText(engine, "OpenPort", openStatus);
        writer.error(CtlText::errorLine(number, text));
        if (command.format != CtlFormat::Text) {
            for (const CtlCall &call : calls)
                writer.record(ctlFailedRecord(call, ctlOperationWord(call.operation), number, text,
                                              clock.wallNow()));
        }
        return kCtlExitLinkFailure;
    }
    int exitCode = kCtlExitSuccess;
    // A batch is finite and may hold writes, which lose nothing with the output: it goes on.
    for (const CtlCall &call : calls)
        makeCall(call, engine, clock, writer, &exitCode);
    const int32_t closeStatus = engine.closePort();
    if (closeStatus < 0) {
        exitCode = kCtlExitLinkFailure;
        writer.error(ctlFailureText(engine, "ClosePort", closeStatus));
    }
    return exitCode;
}

int runCtlStream(const CtlCommand &command, const CtlLineSource &read, LinkEngine &engine,
                 const CtlWriter &write, const CtlClock &clock)
{
    RecordWriter writer(command, write);
    int exitCode = kCtlExitSuccess;
    bool open = false;
    bool going = true;
    std::string text;
    std::string unread;
    for (int line = 1; going && read(&text, &unread); ++line) {
        const std::vector<std::string> words = CtlText::splitWords(text);
        if (!isOperationLine(words))
            continue;
        CtlCall call;
        std::string why;
        if (!parseCtlCall(words, &call, &why)) {
            // Told and skipped: the lines before it have been made already, and the
            // ones after it may be fine.
            exitCode = kCtlExitLinkFailure;
            call.line = line;
            call.arguments.clear();
            const std::string told = CtlText::lineText(line) + why;
            going =
                writer.record(ctlFailedRecord(call, words.front(), EINVAL, why, clock.wallNow()),
                              std::string("zarvo-ctl: ") + told + "\n");
            continue;
        }
        call.line = line;
        if (!open) {
            const int32_t openStatus = engine.openPort(command.port);
            if (openStatus < 0) {
                // No line after it could be made either.
                const int number = engine.errorNumber();
                const std::string error = ctlErrorText(engine, "OpenPort", openStatus);
                writer.record(ctlFailedRecord(call, words.front(), number, error, clock.wallNow()),
                              CtlText::errorLine(number, error, CtlText::lineText(line)));
                return kCtlExitLinkFailure;
            }
            open = true;
        }
        going = makeCall(call, engine, clock, writer, &exitCode);
    }
    if (!unread.empty()) {
        writer.error("zarvo-ctl: cannot read standard input: " + unread + "\n");
        // Nothing made yet is a run that never started, as with a bad command line.
        if (!open)
            return kCtlExitUsage;
        exitCode = kCtlExitLinkFailure;
    }
    if (open) {
        const int32_t closeStatus = engine.closePort();
        if (closeStatus < 0) {
            exitCode = kCtlExitLinkFailure;
            writer.error(ctlFailureText(engine, "ClosePort", closeStatus));
        }
    }
    return exitCode;
}
