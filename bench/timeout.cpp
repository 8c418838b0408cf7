// The time a call takes to fail when the controller never answers, beside the
// reply timeout the link was given: once against a simulator that drops every
// reply, once against a pseudo-terminal nobody serves. Each call comes once
// the line has been quiet for a timeout since the last failure.
#include "linkbench.h"
#include "options.h"
#include "report.h"
#include "samples.h"
#include "silentline.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace Bench;

namespace {

void measure(const char *title, const QString &configFile, int timeoutMs, int rounds,
             const SilentLine *line)
{
    std::unique_ptr<ControllerLink> link = openLink(configFile);
    struct Probe
    {
        const char *name;
        std::function<qint32(ControllerLink &)> call;
    };
    const Probe probes[] = {
        {"GetVariable",
         [](ControllerLink &l) {
             qint32 v = 0;
             return l.GetVariable(0, &v);
         }},
        {"GetTime",
         [](ControllerLink &l) {
             qint32 v[6] = {};
             return l.GetTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         }},
        {"SendPoint", [](ControllerLink &l) { return l.SendPoint(1, 0, 1); }},
    };

    printTitle(title,
               std::to_string(rounds) + " calls each, timeout_ms=" + std::to_string(timeoutMs));
    printHeader("operation", "to error", "timeout");
    for (const Probe &probe : probes) {
        Samples times;
        qint32 errorNumber = 0;
        for (int round = 0; round < rounds; ++round) {
            // After a failed call the link sends the next request only once
            // the line has been quiet for one timeout; waiting that out
            // here, untimed, leaves the call's own time to its error.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs + 10));
            if (line)
                line->drain();
            const Clock::time_point start = Clock::now();
            const qint32 status = probe.call(*link);
            const double micros = microsecondsSince(start);
            if (status >= 0)
                fail(std::string(probe.name) + " succeeded though nobody should answer");
            errorNumber = link->lastErrorNumber();
            times.add(micros);
        }
        printRatio(std::string(probe.name) + " median", times.median() / 1000.0, timeoutMs, 1.02,
                   "ms");
        printRatio(std::string(probe.name) + " max", times.percentile(100) / 1000.0, timeoutMs,
                   1.02, "ms");
        std::printf("   %-24s error %d, \"%s\"\n",
                    (std::string(probe.name) + " fails with").c_str(), int(errorNumber),
                    link->lastErrorText().toLocal8Bit().constData());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    const Options options(QCoreApplication::arguments(), {"timeout-ms", "rounds"});
    const int timeoutMs = options.number("timeout-ms", 200);
    const int rounds = options.number("rounds", 10);

    {
        const Simulator dropping(Line::Instant,
                                 {QStringLiteral("--fault"), QStringLiteral("drop:1")}, timeoutMs);
        measure("Timeout bound: time to the error / timeout, simulator dropping every reply",
                dropping.settingsFile(), timeoutMs, rounds, nullptr);
    }

    const QTemporaryDir dir;
    if (!dir.isValid())
        fail("cannot make a temporary folder: " + dir.errorString().toStdString());
    const SilentLine line;
    LinkConfig config;
    config.device = QString::fromStdString(line.path());
    const QString file = dir.filePath(QStringLiteral("silent.ini"));
    writeSettings(file, config, timeoutMs);
    measure("Timeout bound: time to the error / timeout, a pty nobody answers", file, timeoutMs,
            rounds, &line);
    return 0;
}
