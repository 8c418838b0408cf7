// The line scan at the line's own pace. Three figures, each side by side in one run:
// the scan of two units on a silent pseudo-terminal (48 tries) beside its floor, the sum
// over the tries of the request's time on the line and the turnaround allowance; a whole
// zarvo-ctl scan against a strict, paced simulator at 38400 8O1 as unit 3 (found at the
// 57th try) beside a plain C scanner making the same tries with the same waits; and a
// full default scan on a silent line, computed from the silent figure's cost per try.
#include "options.h"
#include "process.h"
#include "report.h"
#include "samples.h"
#include "silentline.h"
#include "simulatorprocess.h"

#include "linescan.h"
#include "modbusengine.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Bench;

namespace {

double floorMs(const ScanOptions &options)
{
    double us = 0;
    for (const ScanCombination &c : scanCombinations(options))
        us += c.firstByteUs;
    return us / 1000.0;
}

// Two silent units, every rate and parity: the scan's own time beside the floor, and
// beside the plain C scanner on the same line.
double silentScan(const QString &plain, int rounds)
{
    SilentLine line;
    ScanOptions options;
    options.device = line.path();
    options.firstUnit = 1;
    options.lastUnit = 2;
    const std::vector<ScanCombination> combinations = scanCombinations(options);
    const double floor = floorMs(options);
    // After the last try the scan listens for its answer until its full timeout.
    const double listen = combinations.back().timeoutMs - combinations.back().firstByteUs / 1000.0;
    Samples scan;
    Samples reference;
    for (int round = 0; round < rounds; ++round) {
        ModbusEngine engine;
        const Clock::time_point start = Clock::now();
        const ScanResult result = scanLine(engine, options);
        scan.add(microsecondsSince(start));
        if (result.errorNumber != 0 || !result.answers.empty() ||
            result.tried != combinations.size())
            fail("the silent scan did not make its " + std::to_string(combinations.size()) +
                 " tries: " + result.errorText);
        line.drain();
        const ProcessRun run =
            runProcess({QFile::encodeName(plain).toStdString(), line.path(), "1", "2", "50"});
        if (run.output != "nothing\n")
            fail("the plain C scanner found '" + run.output + "' on a silent line");
        reference.add(run.wholeMs() * 1000);
        line.drain();
    }
    printTitle("Scan of 2 silent units, 8 rates, 3 parities (48 tries)",
               "engine's scanLine on a silent pty; floor: the sum of each try's request time on "
               "the line and the 50 ms turnaround (" +
                   std::to_string(int(floor)) + " ms), plus the listening after the last try (" +
                   std::to_string(int(listen)) + " ms); median of " + std::to_string(rounds) +
                   " rounds");
    printHeader("figure", "scan", "reference");
    printRatio("scan / floor", scan.median() / 1000, floor, 1.25, "ms");
    printRatio("scan / floor + listening", scan.median() / 1000, floor + listen, 0, "ms");
    printRatio("scan / plain C scanner", scan.median() / 1000, reference.median() / 1000, 0, "ms");
    // What each try costs beyond its waits, for the full scan's estimate.
    return (scan.median() / 1000 - floor - listen) / double(combinations.size());
}

// A whole zarvo-ctl scan and the plain C scanner, started in turns, against one strict,
// paced simulator; both print what they found.
void pacedScan(const QString &ctl, const QString &plain, int rounds)
{
    SimulatorProcess sim;
    if (!sim.start({"--strict-line", "--pace", "--baud", "38400", "--parity", "O", "--unit", "3"}))
        fail(sim.errorText().toStdString());
    const std::string device = QFile::encodeName(sim.device()).toStdString();
    const std::vector<std::string> programs[] = {
        {QFile::encodeName(ctl).toStdString(), "scan", "--device", device, "--units", "1-3"},
        {QFile::encodeName(plain).toStdString(), device, "1", "3", "50"},
    };
    const char *const expected[] = {"baud = 38400\nparity = O\n", "38400 O 3\n"};
    Samples times[2];
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const ProcessRun run = runProcess(programs[side]);
            if (run.output.find(expected[side]) == std::string::npos)
                fail(programs[side][0] + " found '" + run.output + "'");
            times[side].add(run.wholeMs() * 1000);
        }
    }
    printTitle("zarvo-ctl scan / plain C scanner, strict paced simulator",
               "38400 8O1 unit 3, found at the 57th try; whole processes in turns, the same "
               "waits; median of " +
                   std::to_string(rounds) + " rounds");
    printHeader("figure", "zarvo-ctl", "C scanner");
    printRatio("scan to the answer", times[0].median() / 1000, times[1].median() / 1000, 1.05,
               "ms");
}

void fullScan(double perTryMs)
{
    ScanOptions options;
    options.device = "/dev/ttyUSB0";
    const ScanBound bound = scanBound(options);
    const size_t tries = scanCombinations(options).size();
    const double ms = double(bound.silentMs) + perTryMs * double(tries);
    printTitle("Full default scan on a silent line (5928 tries), computed",
               "the silent bound (" + std::to_string(bound.silentMs / 1000) +
                   " s) and the measured cost per try beyond its waits (" +
                   std::to_string(perTryMs) + " ms) for each try");
    printHeader("figure", "estimate", "goal");
    printRatio("full scan / 8 minutes", ms / 1000, 480, 1.0, "s");
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    const Options options(QCoreApplication::arguments(), {"ctl", "plain-scan", "rounds"});
    const QString bin = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString ctl = options.text("ctl", bin + QStringLiteral("zarvo-ctl"));
    const QString plain =
        options.text("plain-scan", bin + QStringLiteral("zarvo-bench-scan-plain"));
    const int rounds = options.number("rounds", 5);
    // The tries read the settings file as any open does: an empty one keeps the user's out.
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("link.ini"));
    QFile file(settings);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        fail("cannot write a settings file in a temporary folder");
    file.close();
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(settings));

    const double perTry = silentScan(plain, rounds);
    pacedScan(ctl, plain, rounds);
    fullScan(perTry);
    return 0;
}
