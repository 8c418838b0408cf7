#include "ctlclock.h"
#include "ctlcommand.h"
#include "modbusengine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A standard descriptor closed at start would be the next one opened, the serial
// device's perhaps, and what is meant for the stream would go there. /dev/null
// takes its place. Says whether standard output was closed, so that a result
// written to it still counts as lost.
bool holdStandardDescriptors()
{
    bool outputClosed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (fd == STDOUT_FILENO)
            outputClosed = true;
        // Opened in order, each takes the lowest free descriptor: this one.
        ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
    return outputClosed;
}

// Writes the text; 0 when all of it went out, else the errno of the failure.
int writeText(std::FILE *stream, const std::string &text)
{
    if (text.empty())
        return 0;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0)
        return errno ? errno : EIO;
    return 0;
}

// Writes what a run prints, as it comes. A result that could not be written is a
// failure of its own, told once on standard error at the end: a full disk, a closed
// output or a broken pipe shows only here, and a script reading the output would
// take nothing for an answer.
class Output
{
public:
    explicit Output(bool outputClosed) : mOutputClosed(outputClosed) {}

    // false once standard output is lost.
    bool write(const std::string &output, const std::string &errorOutput)
    {
        if (!output.empty() && mError == 0)
            mError = mOutputClosed ? EBADF : writeText(stdout, output);
        writeText(stderr, errorOutput);
        return mError == 0;
    }

    int finish(int exitCode) const
    {
        if (mError == 0)
            return exitCode;
        const std::string why = mOutputClosed ? "it is closed" : std::strerror(mError);
        writeText(stderr, "zarvo-ctl: cannot write to standard output: " + why + "\n");
        return exitCode == kCtlExitSuccess ? kCtlExitOutputFailure : exitCode;
    }

    int finish(const CtlRunResult &result)
    {
        write(result.output, result.errorOutput);
        return finish(result.exitCode);
    }

private:
    bool mOutputClosed;
    int mError = 0;
};

// All lines are read before the first is made, so an endless input (`yes get-time |`)
// would grow without end: past this it is refused.
constexpr size_t kMaxInputBytes = size_t(16) << 20;

// All of standard input; false and why when reading it fails.
bool readInput(std::string *input, std::string *why)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *why = std::strerror(errno);
            return false;
        }
        input->append(buffer, size_t(got));
        if (input->size() > kMaxInputBytes) {
            *why = "more than " + std::to_string(kMaxInputBytes >> 20) + " MiB of operations";
            return false;
        }
    }
}

// A line of --stream's input is held whole before it is parsed, so an endless one
// (`--stream - < /dev/zero`) would grow without end: past this it ends the stream.
constexpr size_t kMaxLineBytes = size_t(64) << 10;

// The next line of standard input as it arrives, without its line feed.
bool readLine(std::string *line, std::string *why, int number)
{
    line->clear();
    for (;;) {
        const int c = ::getc_unlocked(stdin);
        if (c == EOF) {
            if (std::ferror(stdin)) {
                *why = std::strerror(errno);
                return false;
            }
            return !line->empty();
        }
        if (c == '\n')
            return true;
        if (line->size() == kMaxLineBytes) {
            *why = "line " + std::to_string(number) + " is longer than " +
                   std::to_string(kMaxLineBytes >> 10) + " KiB";
            return false;
        }
        line->push_back(char(c));
    }
}

int usageFailure(Output &output, const std::string &message)
{
    std::string text = message.empty() ? std::string() : "zarvo-ctl: " + message + "\n";
    output.write({}, text + ctlUsageHint());
    return output.finish(kCtlExitUsage);
}

// Reads the whole of standard input and parses it as operations; false when it cannot
// be read or a line does not parse, which has been told then.
bool readCalls(Output &output, std::vector<CtlCall> *calls, int *exitCode)
{
    std::string input;
    std::string unread;
    if (!readInput(&input, &unread)) {
        output.write({}, "zarvo-ctl: cannot read standard input: " + unread + "\n");
        *exitCode = output.finish(kCtlExitUsage);
        return false;
    }
    std::string why;
    if (!parseCtlBatch(input, calls, &why)) {
        *exitCode = usageFailure(output, why);
        return false;
    }
    return true;
}

// watch and watch -: the reads at their interval, until SIGINT or SIGTERM.
int watch(Output &output, const CtlParseResult &parsed)
{
    // Before the engine, which may start a thread that must not take the signals either.
    CtlStopSignals signals;
    if (!signals.error().empty()) {
        output.write({}, "zarvo-ctl: " + signals.error() + "\n");
        return output.finish(kCtlExitLinkFailure);
    }
    std::vector<CtlCall> calls{parsed.command.call};
    if (parsed.kind == CtlParseResult::Kind::WatchAll) {
        int exitCode = 0;
        if (!readCalls(output, &calls, &exitCode))
            return exitCode;
        for (const CtlCall &call : calls) {
            std::string why;
            if (!checkCtlWatchable(call, &why))
                return usageFailure(output, "line " + std::to_string(call.line) + ": " + why);
        }
        if (calls.empty())
            return usageFailure(output, "watch -: standard input holds no reads to watch");
    }
    ModbusEngine engine;
    engine.setOverrides(parsed.command.overrides);
    const int exitCode = runCtlWatch(
        parsed.command, calls, engine,
        [&output](const std::string &out, const std::string &err) {
            return output.write(out, err);
        },
        signals);
    return output.finish(exitCode);
}

} // namespace

int main(int argc, char *argv[])
{
    Output output(holdStandardDescriptors());
    const CtlParseResult parsed =
        parseCtlArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.kind) {
    case CtlParseResult::Kind::Help:
        return output.finish({kCtlExitSuccess, ctlUsage(), {}});
    case CtlParseResult::Kind::Version:
        return output.finish({kCtlExitSuccess, ctlVersion(), {}});
    case CtlParseResult::Kind::UsageError:
        return usageFailure(output, parsed.usageError);
    case CtlParseResult::Kind::Settings:
        return output.finish(runCtlSettings(parsed.command));
    case CtlParseResult::Kind::Run:
    case CtlParseResult::Kind::Batch:
    case CtlParseResult::Kind::Stream:
    case CtlParseResult::Kind::Watch:
    case CtlParseResult::Kind::WatchAll:
    case CtlParseResult::Kind::Scan:
        break;
    }

    if (parsed.kind == CtlParseResult::Kind::Scan) {
        ModbusEngine engine;
        // Progress only for a person watching: a script's log gets the result alone.
        const bool watched = ::isatty(STDERR_FILENO) == 1;
        const CtlRunResult result =
            runCtlScan(parsed.command, parsed.scan, engine,
                       [watched](size_t index, size_t total, const std::string &what) {
                           if (watched)
                               std::fprintf(stderr, "\rzarvo-ctl: scan: %zu of %zu: %s\033[K",
                                            index + 1, total, what.c_str());
                       });
        if (watched)
            std::fputs("\r\033[K", stderr);
        return output.finish(result);
    }
    // Judged against the port's line, which the settings file may give, but as an option:
    // refused before anything is opened or read.
    std::string tooShort;
    if (!checkCtlTimeout(parsed.command, &tooShort))
        return usageFailure(output, tooShort);
    if (parsed.kind == CtlParseResult::Kind::Watch || parsed.kind == CtlParseResult::Kind::WatchAll)
        return watch(output, parsed);

    ModbusEngine engine;
    engine.setOverrides(parsed.command.overrides);
    if (parsed.kind == CtlParseResult::Kind::Run)
        return output.finish(runCtlCommand(parsed.command, engine));
    const CtlWriter write = [&output](const std::string &out, const std::string &err) {
        return output.write(out, err);
    };
    if (parsed.kind == CtlParseResult::Kind::Stream) {
        int number = 0;
        const int exitCode = runCtlStream(
            parsed.command,
            [&number](std::string *line, std::string *why) {
                return readLine(line, why, ++number);
            },
            engine, write, ctlSystemClock());
        return output.finish(exitCode);
    }

    std::vector<CtlCall> calls;
    int exitCode = 0;
    if (!readCalls(output, &calls, &exitCode))
        return exitCode;
    return output.finish(runCtlBatch(parsed.command, calls, engine, write));
}
