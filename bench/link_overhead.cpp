// Each operation through our link beside the same transaction made with plain
// libmodbus calls, on the same simulator port, alternating call by call.
#include "linkbench.h"
#include "options.h"
#include "report.h"
#include "samples.h"

#include <QCoreApplication>
#include <cstdio>

using namespace Bench;

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    const Options options(QCoreApplication::arguments(), {"config", "rounds", "warmup"});
    const QString configFile = options.required("config");
    const int rounds = options.number("rounds", 2000);
    const int warmup = options.number("warmup", 50);

    const LinkConfig config = readLinkConfig(configFile);
    std::unique_ptr<ControllerLink> link = openLink(configFile);
    const ModbusContext context = openLibmodbus(config, 'N');
    const std::vector<Operation> ops = operations(*link);

    std::vector<Samples> viaLink(ops.size());
    std::vector<Samples> viaLibmodbus(ops.size());
    for (int round = 0; round < warmup + rounds; ++round) {
        for (std::size_t i = 0; i < ops.size(); ++i) {
            // Who goes first changes every round, so neither side always
            // finds the other's cache and scheduler state.
            for (int turn = 0; turn < 2; ++turn) {
                const bool linkTurn = (turn == 0) == (round % 2 == 0);
                const Clock::time_point start = Clock::now();
                if (linkTurn)
                    runChecked(ops[i], *link);
                else
                    runChecked(ops[i], context.get());
                const double micros = microsecondsSince(start);
                if (round >= warmup)
                    (linkTurn ? viaLink : viaLibmodbus)[i].add(micros);
            }
        }
    }

    printTitle("Link overhead: ControllerLink call / plain libmodbus, same pty",
               std::to_string(rounds) + " calls each, alternated, device " +
                   config.device.toStdString() +
                   ", no pacing (libmodbus side opened 8N1: a pty has no parity)");
    printHeader("operation", "link", "libmodbus");
    for (std::size_t i = 0; i < ops.size(); ++i) {
        printRatio(std::string(ops[i].name) + " median", viaLink[i].median(),
                   viaLibmodbus[i].median(), 1.05, "us");
        printRatio(std::string(ops[i].name) + " p99", viaLink[i].percentile(99),
                   viaLibmodbus[i].percentile(99), 1.05, "us");
    }
    return 0;
}
