// Each operation through our link against a simulator that answers no sooner
// than a real line would, beside the wire time of its two frames.
#include "linkbench.h"
#include "options.h"
#include "report.h"
#include "samples.h"

#include <QCoreApplication>

using namespace Bench;

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    const Options options(QCoreApplication::arguments(), {"config", "rounds", "warmup"});
    const QString configFile = options.required("config");
    const int rounds = options.number("rounds", 100);
    const int warmup = options.number("warmup", 3);

    const LinkConfig config = readLinkConfig(configFile);
    std::unique_ptr<ControllerLink> link = openLink(configFile);
    const std::vector<Operation> ops = operations(*link);

    std::vector<Samples> times(ops.size());
    for (int round = 0; round < warmup + rounds; ++round) {
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const Clock::time_point start = Clock::now();
            runChecked(ops[i], *link);
            const double micros = microsecondsSince(start);
            if (round >= warmup)
                times[i].add(micros);
        }
    }

    printTitle("Against the wire: ControllerLink call / wire time of its two frames",
               std::to_string(rounds) + " calls each, simulator paced at " +
                   std::to_string(config.baud) + " baud 8" + config.parity +
                   "1, 11 bits a character plus two 3.5-character silences");
    printHeader("operation", "link", "wire");
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const double wire = wireMicros(ops[i], config.baud);
        printRatio(std::string(ops[i].name) + " median", times[i].median(), wire, 1.05, "us");
        printRatio(std::string(ops[i].name) + " p99", times[i].percentile(99), wire, 1.05, "us");
    }
    return 0;
}
