// What a watch costs beside the engine's own call in a loop, in the same run on the
// same instant simulator: a whole `zarvo-ctl watch --interval 0 --count N get-variable 0`
// process, and the watch's loop in this process, each against the engine opening the
// port, calling getVariable N times and closing it. Both sides keep the link's frame gap,
// which the engine waits for itself, so what is left between them is the watch's own
// work: its clock, its records and their writing.
#include "ctlclock.h"
#include "ctlcommand.h"
#include "modbusengine.h"
#include "options.h"
#include "process.h"
#include "report.h"
#include "samples.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace Bench;

namespace {

// The steady and the wall clock, and no stop: the count ends the watch.
class PlainClock final : public CtlWatchClock
{
public:
    std::chrono::system_clock::time_point wallNow() const override
    {
        return std::chrono::system_clock::now();
    }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        return std::chrono::steady_clock::now();
    }
    bool waitUntil(std::chrono::steady_clock::time_point when) override
    {
        std::this_thread::sleep_until(when);
        return true;
    }
    bool stopAsked() override { return false; }
};

// The engine on port 1: open, `reads` getVariable(0), close; milliseconds for all of it.
double engineLoop(ModbusEngine &engine, int reads)
{
    const Clock::time_point start = Clock::now();
    if (engine.openPort(1) < 0)
        fail("OpenPort: " + engine.errorText());
    int32_t value = 0;
    for (int i = 0; i < reads; ++i) {
        if (engine.getVariable(0, &value) < 0)
            fail("GetVariable: " + engine.errorText());
    }
    engine.closePort();
    return microsecondsSince(start) / 1000;
}

// The watch's loop here, writing its lines where a terminal's would go, as zarvo-ctl
// writes them: each flushed as it comes.
double watchLoop(ModbusEngine &engine, int reads, std::FILE *sink)
{
    CtlCommand command;
    command.call.operation = CtlOperation::GetVariable;
    command.call.arguments = {0};
    command.watch.interval = std::chrono::milliseconds(0);
    command.watch.count = reads;
    PlainClock clock;
    int lines = 0;
    const Clock::time_point start = Clock::now();
    const int exitCode = runCtlWatch(
        command, {command.call}, engine,
        [sink, &lines](const std::string &out, const std::string &) {
            if (!out.empty()) {
                ++lines;
                std::fwrite(out.data(), 1, out.size(), sink);
                std::fflush(sink);
            }
            return true;
        },
        clock);
    const double ms = microsecondsSince(start) / 1000;
    if (exitCode != 0 || lines != reads)
        fail("the watch made " + std::to_string(lines) + " of " + std::to_string(reads) +
             " reads, exit " + std::to_string(exitCode));
    return ms;
}

// Standard error while a watch process runs, so that its summary lines stay out of the
// figures; put back at exit too, with what it held, should the run end the benchmark.
class ErrorCapture
{
public:
    ErrorCapture()
    {
        std::fflush(stderr);
        sSaved = ::dup(STDERR_FILENO);
        sFile = ::memfd_create("zarvo-bench-watch-stderr", MFD_CLOEXEC);
        if (sSaved < 0 || sFile < 0 || ::dup2(sFile, STDERR_FILENO) < 0)
            fail("cannot hold standard error for the watch");
        static const bool registered = std::atexit([] { putBack(true); }) == 0;
        (void)registered;
    }
    ~ErrorCapture() { putBack(false); }
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;

    // What was written; standard error is put back.
    std::string text()
    {
        const std::string held = contents();
        putBack(false);
        return held;
    }

private:
    static std::string contents()
    {
        std::string held;
        char buffer[512];
        ssize_t n = 0;
        if (sFile >= 0 && ::lseek(sFile, 0, SEEK_SET) == 0) {
            while ((n = ::read(sFile, buffer, sizeof buffer)) > 0)
                held.append(buffer, size_t(n));
        }
        return held;
    }

    static void putBack(bool echo)
    {
        if (sSaved < 0)
            return;
        const std::string held = echo ? contents() : std::string();
        ::dup2(sSaved, STDERR_FILENO);
        ::close(sSaved);
        ::close(sFile);
        sSaved = sFile = -1;
        std::fputs(held.c_str(), stderr);
    }

    static inline int sSaved = -1;
    static inline int sFile = -1;
};

// The whole program, its output read through a pipe as a script would.
double watchProcess(const std::string &ctl, int reads)
{
    ErrorCapture capture;
    const ProcessRun run = runProcess(
        {ctl, "watch", "--interval", "0", "--count", std::to_string(reads), "get-variable", "0"});
    const std::string said = capture.text();
    if (said.rfind("zarvo-ctl: watch: " + std::to_string(reads) + " rounds", 0) != 0)
        fail("zarvo-ctl watch said: " + said);
    size_t lines = 0;
    for (const char c : run.output)
        lines += c == '\n';
    if (lines != size_t(reads) || run.output.find(" get-variable 0: 0\n") == std::string::npos)
        fail("zarvo-ctl watch wrote " + std::to_string(lines) + " lines for " +
             std::to_string(reads) + " reads");
    return run.wholeMs();
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    const Options options(QCoreApplication::arguments(), {"ctl", "rounds", "reads"});
    const QString bin = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const std::string ctl =
        QFile::encodeName(options.text("ctl", bin + QStringLiteral("zarvo-ctl"))).toStdString();
    const int rounds = options.number("rounds", 20);
    const int reads = options.number("reads", 500);

    const Simulator instant(Bench::Line::Instant);
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(instant.settingsFile()));
    std::FILE *sink = std::fopen("/dev/null", "w");
    if (!sink)
        fail("cannot open /dev/null");

    // One engine for the loops here, as one zarvo-ctl has one; the first round of each side
    // only warms the caches. Who goes first changes every round.
    ModbusEngine engine;
    Samples process;
    Samples processLoop;
    Samples inProcess;
    Samples inProcessLoop;
    for (int round = 0; round <= rounds; ++round) {
        const bool keep = round > 0;
        const auto perRead = [reads](double ms) { return ms * 1000 / reads; };
        for (int turn = 0; turn < 4; ++turn) {
            switch ((turn + round) % 4) {
            case 0: {
                const double us = perRead(watchProcess(ctl, reads));
                if (keep)
                    process.add(us);
                break;
            }
            case 1: {
                const double us = perRead(engineLoop(engine, reads));
                if (keep)
                    processLoop.add(us);
                break;
            }
            case 2: {
                const double us = perRead(watchLoop(engine, reads, sink));
                if (keep)
                    inProcess.add(us);
                break;
            }
            case 3: {
                const double us = perRead(engineLoop(engine, reads));
                if (keep)
                    inProcessLoop.add(us);
                break;
            }
            }
        }
    }
    std::fclose(sink);

    printTitle("A watch of one variable / the engine's call in a loop, instant simulator",
               std::to_string(rounds) + " runs each of " + std::to_string(reads) +
                   " reads at interval 0, taking turns; time per read, the whole run (open "
                   "and close, and for the process its start) over its reads; device " +
                   instant.config().device.toStdString());
    printHeader("figure", "watch", "engine loop");
    printRatio("zarvo-ctl watch median", process.median(), processLoop.median(), 1.1, "us");
    printRatio("zarvo-ctl watch slowest", process.percentile(100), processLoop.percentile(100), 0,
               "us");
    printRatio("watch loop median", inProcess.median(), inProcessLoop.median(), 1.1, "us");
    printRatio("watch loop slowest", inProcess.percentile(100), inProcessLoop.percentile(100), 0,
               "us");
    return 0;
}
