// What the link costs, each figure beside its reference in the same run:
// every operation through the link beside plain libmodbus on an instant
// simulator, both keeping the frame gap the protocol asks of every master;
// the same on a simulator paced like a real line, beside the wire time of the
// two frames; the first call after OpenPort beside its wire time; and a whole
// zarvo-ctl get-variable process beside a small C program making the same
// libmodbus read.
#include "linkbench.h"
#include "options.h"
#include "process.h"
#include "report.h"
#include "samples.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>

using namespace Bench;

namespace {

struct SideBySideRun
{
    LinkConfig config;
    std::vector<Operation> ops;
    SideBySide times;
};

// Every operation through the link and through plain libmodbus on the same
// port, both keeping the frame gap, taking turns in rows of callsInRow calls.
SideBySideRun runSideBySide(const Simulator &simulator, int rounds, int warmup, int callsInRow)
{
    SideBySideRun run;
    run.config = simulator.config();
    std::unique_ptr<ControllerLink> link = openLink(simulator.settingsFile());
    PlainMaster plain(run.config, 'N');
    run.ops = operations(*link);
    run.times = alternate(run.ops, *link, plain, rounds, warmup, callsInRow);
    return run;
}

// Two lines per operation: the median against its goal, and the tail
// (p99, or the slowest call for short runs) without one. reference(i, p)
// is the reference's p-th percentile for operation i.
void printRows(const std::vector<Operation> &ops, const std::vector<Samples> &ours,
               const std::function<double(std::size_t, double)> &reference, double goal,
               double tail)
{
    const std::string tailName = tail >= 100 ? " slowest" : " p99";
    for (std::size_t i = 0; i < ops.size(); ++i) {
        printRatio(std::string(ops[i].name) + " median", ours[i].median(), reference(i, 50), goal,
                   "us");
        printRatio(ops[i].name + tailName, ours[i].percentile(tail), reference(i, tail), 0, "us");
    }
}

void linkAgainstLibmodbus(const Simulator &simulator, int rounds, int warmup)
{
    // On an instant line each call would find its own gap long past after the
    // other side's; in rows, every timed call is one made back to back.
    constexpr int kCallsInRow = 10;
    const SideBySideRun run = runSideBySide(simulator, rounds, warmup, kCallsInRow);
    printTitle("Link call / plain libmodbus, same pty, instant simulator",
               std::to_string(rounds) + " calls each, in alternate rows of " +
                   std::to_string(kCallsInRow) +
                   " back to back (the first of each row untimed), both waiting the " +
                   std::to_string(frameGap(run.config.baud, run.config.parity).count()) +
                   " us frame gap since their last reply, device " +
                   run.config.device.toStdString() +
                   " (libmodbus side opened 8N1: a pty has no parity)");
    printHeader("operation", "link", "libmodbus");
    printRows(
        run.ops, run.times.viaLink,
        [&run](std::size_t i, double p) { return run.times.viaLibmodbus[i].percentile(p); }, 1.05,
        99);
}

void againstTheWire(const Simulator &simulator, int rounds, int warmup)
{
    // One call at a time, each starting with its gap passed: the call's own
    // time against its frames'.
    const SideBySideRun run = runSideBySide(simulator, rounds, warmup, 1);
    const auto wire = [&run](std::size_t i, double) {
        return wireMicros(run.ops[i], run.config.baud);
    };
    printTitle("Against the wire: link call / wire time of its two frames, paced simulator",
               std::to_string(rounds) +
                   " calls each, alternated call by call with plain libmodbus (each side's "
                   "frame gap passed before its turn, waited for untimed where it had not), " +
                   std::to_string(run.config.baud) + " baud 8" + run.config.parity +
                   "1, 11 bits a character plus two 3.5-character silences");
    printHeader("operation", "link", "wire");
    printRows(run.ops, run.times.viaLink, wire, 1.05, 100);
    std::printf("   plain libmodbus on the same port, alternated with the link:\n");
    printHeader("operation", "libmodbus", "wire");
    printRows(run.ops, run.times.viaLibmodbus, wire, 0, 100);
}

// OpenPort, one GetVariable timed, ClosePort; beside it a fresh libmodbus
// context connected and its first read timed, the two taking turns.
void firstCallAfterOpen(const Simulator &simulator, int rounds)
{
    const LinkConfig &config = simulator.config();
    std::unique_ptr<ControllerLink> link = openLink(simulator.settingsFile());
    const std::vector<Operation> ops = operations(*link);
    link->ClosePort();
    const auto getVariable = std::find_if(ops.begin(), ops.end(), [](const Operation &op) {
        return std::string(op.name) == "GetVariable";
    });
    if (getVariable == ops.end())
        fail("no GetVariable among the operations");

    Samples viaLink;
    Samples viaLibmodbus;
    for (int round = 0; round < rounds + 1; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool linkTurn = (turn == 0) == (round % 2 == 0);
            double micros = 0;
            if (linkTurn) {
                if (link->OpenPort(1) < 0)
                    fail("OpenPort(1) failed: " + link->lastErrorText().toStdString());
                const Clock::time_point start = Clock::now();
                runChecked(*getVariable, *link);
                micros = microsecondsSince(start);
                link->ClosePort();
            } else {
                PlainMaster plain(config, 'N');
                const Clock::time_point start = Clock::now();
                plain.run(*getVariable);
                micros = microsecondsSince(start);
            }
            // The first round only warms the caches.
            if (round > 0)
                (linkTurn ? viaLink : viaLibmodbus).add(micros);
        }
    }

    const double wire = wireMicros(*getVariable, config.baud);
    printTitle("First call after OpenPort / its wire time, paced simulator",
               std::to_string(rounds) +
                   " times each: OpenPort, GetVariable timed, ClosePort; taking turns with a "
                   "fresh libmodbus context's first read");
    printHeader("figure", "first call", "wire");
    printRatio("link median", viaLink.median(), wire, 1.05, "us");
    printRatio("link slowest", viaLink.percentile(100), wire, 0, "us");
    printRatio("libmodbus median", viaLibmodbus.median(), wire, 0, "us");
    printRatio("libmodbus slowest", viaLibmodbus.percentile(100), wire, 0, "us");
}

// Whole processes, started in turns until each is reaped: zarvo-ctl's programs
// and the C program making the same libmodbus reads. The first round only warms
// the caches; each round checks that both printed the same.
void inTurns(const char *title, const std::string &what, const std::vector<std::string> &ctl,
             const std::vector<std::string> &plain, int rounds, double goal, const char *stdinText)
{
    const std::vector<std::string> programs[] = {ctl, plain};
    Samples ms[2];
    for (int round = 0; round < rounds + 1; ++round) {
        std::string said[2];
        for (std::size_t turn = 0; turn < 2; ++turn) {
            const std::size_t which = (turn + std::size_t(round)) % 2;
            const ProcessRun run = runProcess(programs[which], which == 0 ? stdinText : nullptr);
            said[which] = run.output;
            if (round > 0)
                ms[which].add(run.wholeMs());
        }
        if (said[0] != said[1])
            fail("zarvo-ctl printed '" + said[0] + "' but the C program '" + said[1] + "'");
    }
    printTitle(title, std::to_string(rounds) + " runs each, taking turns, " + what);
    printHeader("figure", "zarvo-ctl", "C program");
    printRatio("process median", ms[0].median(), ms[1].median(), goal, "ms");
    printRatio("process p90", ms[0].percentile(90), ms[1].percentile(90), 0, "ms");
}

std::vector<std::string> plainRead(const QString &plain, const Simulator &simulator, int count)
{
    const LinkConfig &config = simulator.config();
    std::vector<std::string> program = {QFile::encodeName(plain).toStdString(),
                                        QFile::encodeName(config.device).toStdString(),
                                        std::to_string(config.baud),
                                        std::string(1, config.parity),
                                        "1",
                                        "0"};
    if (count > 1)
        program.push_back(std::to_string(count));
    return program;
}

// A whole zarvo-ctl get-variable run beside a C program making the same read, on the
// paced line (a real line's time) and on the instant one (the programs' own cost).
void wholeProcess(const Simulator &simulator, const QString &ctl, const QString &plain, int rounds,
                  bool paced)
{
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(simulator.settingsFile()));
    const std::string ctlPath = QFile::encodeName(ctl).toStdString();
    inTurns("A whole zarvo-ctl get-variable process / a C program making the same read",
            paced ? "paced simulator" : "instant simulator", {ctlPath, "get-variable", "0"},
            plainRead(plain, simulator, 1), rounds, paced ? 1.1 : 1.25, nullptr);
}

// 200 reads on one open port: zarvo-ctl reading them from standard input beside one C
// process making them in a loop, on the instant line; both keep the frame gap
// between reads.
void batch(const Simulator &simulator, const QString &ctl, const QString &plain, int rounds)
{
    constexpr int kReads = 200;
    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(simulator.settingsFile()));
    static std::string lines;
    lines.clear();
    for (int i = 0; i < kReads; ++i)
        lines += "get-variable 0\n";
    inTurns("200 reads through zarvo-ctl - / one C process making 200 reads", "instant simulator",
            {QFile::encodeName(ctl).toStdString(), "-"}, plainRead(plain, simulator, kReads),
            rounds, 1.5, lines.c_str());
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    const Options options(
        QCoreApplication::arguments(),
        {"ctl", "plain-get-variable", "rounds", "wire-rounds", "open-rounds", "process-rounds"});
    // Both programs sit beside this one in the build.
    const QString bin = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString ctl = options.text("ctl", bin + QStringLiteral("zarvo-ctl"));
    const QString plainGetVariable =
        options.text("plain-get-variable", bin + QStringLiteral("zarvo-bench-plain-get-variable"));

    {
        const Simulator instant(Line::Instant);
        linkAgainstLibmodbus(instant, options.number("rounds", 2000), 50);
    }
    {
        const Simulator instant(Line::Instant);
        wholeProcess(instant, ctl, plainGetVariable, options.number("process-rounds", 40), false);
        batch(instant, ctl, plainGetVariable,
              std::max(3, options.number("process-rounds", 40) / 4));
    }
    const Simulator paced(Line::Paced);
    againstTheWire(paced, options.number("wire-rounds", 60), 3);
    firstCallAfterOpen(paced, options.number("open-rounds", 40));
    wholeProcess(paced, ctl, plainGetVariable, options.number("process-rounds", 40), true);
    return 0;
}
