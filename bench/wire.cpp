// Each operation through our link against a simulator that answers no sooner
// than a real line would, beside the wire time of its two frames. The same
// transaction by plain libmodbus, alternated with ours, shows how much of the
// rest is the simulator's and the pty's.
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
    const int rounds = options.number("rounds", 60);
    const int warmup = options.number("warmup", 3);

    const LinkConfig config = readLinkConfig(configFile);
    std::unique_ptr<ControllerLink> link = openLink(configFile);
    const ModbusContext context = openLibmodbus(config, 'N');
    const std::vector<Operation> ops = operations(*link);

    const auto [viaLink, viaLibmodbus] = alternate(ops, *link, context.get(), rounds, warmup);

    printTitle("Against the wire: ControllerLink call / wire time of its two frames",
               std::to_string(rounds) + " calls each, simulator paced at " +
                   std::to_string(config.baud) + " baud 8" + config.parity +
                   "1, 11 bits a character plus two 3.5-character silences");
    printHeader("operation", "link", "wire");
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const double wire = wireMicros(ops[i], config.baud);
        printRatio(std::string(ops[i].name) + " median", viaLink[i].median(), wire, 1.05, "us");
        printRatio(std::string(ops[i].name) + " p99", viaLink[i].percentile(99), wire, 1.05, "us");
    }
    std::printf("   plain libmodbus on the same port, alternated with the link:\n");
    printHeader("operation", "libmodbus", "wire");
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const double wire = wireMicros(ops[i], config.baud);
        printRatio(std::string(ops[i].name) + " median", viaLibmodbus[i].median(), wire, 0, "us");
        printRatio(std::string(ops[i].name) + " p99", viaLibmodbus[i].percentile(99), wire, 0,
                   "us");
    }
    return 0;
}
