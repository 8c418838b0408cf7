#include "ctlcommand.h"

#include "ctltables.h"
#include "ctltext.h"
#include "linescan.h"

#include <algorithm>
#include <cstring>

using namespace CtlTables;
using namespace CtlText;

namespace {

constexpr size_t kWidth = 80;

std::string optionHead(const OptionInfo &option)
{
    std::string head = option.code == kHelpOption ? "-h, --" : "--";
    head += option.name;
    if (option.value)
        head += std::string(" ") + option.value;
    return head;
}

// The words as lines of at most `width` characters, as many words a line as fit.
std::vector<std::string> wrapped(const std::string &text, size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    for (const std::string &word : splitWords(text)) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

void append(std::vector<std::string> *lines, const std::vector<std::string> &more)
{
    lines->insert(lines->end(), more.begin(), more.end());
}

// Each operation with its arguments, then the words that are not operations.
std::vector<std::string> operationLines()
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OperationInfo &info : kOperations) {
        std::string head = info.name;
        if (*info.arguments)
            head += std::string(" ") + info.arguments;
        rows.emplace_back(head, info.summary);
        if (info.alternative)
            rows.emplace_back(std::string(info.name) + " " + info.alternative,
                              info.alternativeSummary);
    }
    rows.emplace_back(kSettingsWord, "print the port's settings and their sources");
    rows.emplace_back(kBatchWord, "operations from standard input (below)");
    rows.emplace_back(std::string(kWatchWord) + " OPERATION [ARGS]",
                      "make a read again and again (below)");
    rows.emplace_back(std::string(kWatchWord) + " -", "the reads of standard input, each round");
    rows.emplace_back(kScanWord, "find the line settings and unit a controller answers on");
    size_t width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());
    std::vector<std::string> lines;
    for (const auto &[head, summary] : rows)
        lines.push_back("  " + padded(head, width) + "  " + summary);
    return lines;
}

// The ranges the parser checks, operation by operation.
std::vector<std::string> rangeLines()
{
    size_t nameWidth = 0;
    for (const OperationInfo &info : kOperations)
        nameWidth = std::max(nameWidth, std::strlen(info.name));
    std::vector<std::string> lines;
    for (const OperationInfo &info : kOperations) {
        const std::vector<std::string> names = argumentNames(info);
        std::vector<std::string> ranges;
        for (size_t position = 0; position < names.size(); ++position) {
            if (const ArgumentRange *range = findRange(info.operation, position))
                ranges.push_back(names[position] + " " + std::to_string(range->limits.low) +
                                 " to " + std::to_string(range->limits.high));
        }
        if (!ranges.empty())
            lines.push_back("  " + padded(info.name, nameWidth) + "  " + joined(ranges, ", "));
    }
    return lines;
}

std::vector<std::string> optionLines()
{
    size_t width = 0;
    for (const OptionInfo &option : kOptions)
        width = std::max(width, optionHead(option).size());
    std::vector<std::string> lines;
    for (const OptionInfo &option : kOptions)
        lines.push_back("  " + padded(optionHead(option), width) + "  " + option.summary);
    return lines;
}

// What a scan tries by default, from the scan's own defaults.
std::vector<std::string> scanLines()
{
    const ScanOptions defaults;
    std::vector<std::string> rates;
    for (const int baud : defaults.bauds)
        rates.push_back(std::to_string(baud));
    std::vector<std::string> parities;
    for (const char parity : defaults.parities)
        parities.emplace_back(1, parity);
    std::vector<std::string> lines = wrapped(
        "scan: one clock read at each unit (" + std::to_string(defaults.firstUnit) + " to " +
            std::to_string(defaults.lastUnit) + "), rate (" + joined(rates, ", ") +
            ") and parity (" + joined(parities, ", ") + ") on the port's device or --device,",
        kWidth);
    append(&lines,
           {"one at a time, until one answers (--all: every one); prints what answered as",
            "a section for the settings file. Exit 0 when something answered, else 1.",
            "Each try waits for an answer to start for the request's time on the line plus",
            "--turnaround-ms; wherever bytes come, the tries they may answer are made again",
            "with the full timeout (--timeout-ms), and only those answers count."});
    return lines;
}

std::vector<std::string> watchLines()
{
    std::vector<std::string> reads;
    for (const OperationInfo &info : kOperations) {
        if (info.reads())
            reads.emplace_back(info.name);
    }
    std::vector<std::string> lines =
        wrapped("watch: the port is opened once and the read made at each --interval (default 1s), "
                "counted from the first round, until --count rounds are made or SIGINT or SIGTERM "
                "comes; each result, or failure, is written in its place with its time and "
                "operation, and one summary line on standard error at the end. watch - reads "
                "standard input to its end first and makes all its reads each round. A round "
                "that takes longer than the interval is counted, and the next starts at once. "
                "--changes writes a value only when it differs from the last one written (a "
                "failure always). Only "
                "reads are watched (" +
                    joined(reads, ", ") +
                    "). Exit 0 when every read succeeded, "
                    "else 1.",
                kWidth);
    return lines;
}

std::vector<std::string> formatLines()
{
    return wrapped(
        "Formats: text writes results as above; csv writes a header row, then one record "
        "a line; json writes one object a line (JSON Lines). In csv and json each "
        "operation gives one record, a failure or a line of --stream that does not parse "
        "too, so records never shift. The columns and names are in zarvo-ctl(1).",
        kWidth);
}

} // namespace

std::string ctlUsageHint()
{
    return "Usage: zarvo-ctl [OPTIONS] OPERATION [ARGS]\n"
           "Run 'zarvo-ctl --help' for the operations, the options and the settings.\n";
}

std::string ctlUsage()
{
    std::vector<std::string> lines{
        "Usage: zarvo-ctl [OPTIONS] OPERATION [ARGS]",
        "       zarvo-ctl [OPTIONS] settings",
        "       zarvo-ctl [OPTIONS] [--stream] -",
        "       zarvo-ctl [OPTIONS] watch [--interval DURATION] [--count N] [--changes]",
        "                 OPERATION [ARGS] | -",
        "       zarvo-ctl [OPTIONS] scan",
        "",
        "Opens controller port N (default 1) through the controller link, makes one",
        "call, prints what the controller returned, one value per line (get-time:",
        "all six on one line), and closes the port again.",
        "",
        "Operations:",
    };
    append(&lines, operationLines());
    append(&lines, {"", "Ranges, checked before the port is opened:"});
    append(&lines, rangeLines());
    append(&lines, {"", "Every argument is a decimal integer that fits in 32 bits; a negative one",
                    "is written as it is (set-time -7 ...), or after '--'.", "",
                    "Options, anywhere before '--' (--port=N works too):"});
    append(&lines, optionLines());
    append(&lines,
           {"The line options stand in for the settings file's values for the port; with",
            "--device no settings file is needed. A gateway's port is 502 unless given.",
            "",
            "Settings: the first of these files that exists gives each port its line:",
            "  $ZARVO_LINK_CONFIG (when set, the file must exist)",
            "  $XDG_CONFIG_HOME/zarvo/link.ini (~/.config/zarvo/link.ini)",
            "  zarvo/link.ini in each folder of $XDG_CONFIG_DIRS (/etc/xdg)",
            "Without one, port N is /dev/ttyS{N-1} at 19200 baud 8E1, unit 1. A commented",
            std::string("example: ") + ZARVO_EXAMPLE_SETTINGS,
            "",
            "Operations from standard input (-): one a line, in the words of the command",
            "line without options; blank lines and lines starting with '#' are skipped.",
            "All lines are read and checked first: a line that does not parse stops the",
            "run before the port is opened. The port is then opened once and the",
            "operations made in order, each result printed as a single run prints it; a",
            "failing operation is told on standard error with its line and the run goes on.",
            "With --stream each line is parsed and made as it arrives, on a port opened at",
            "the first operation; a line that does not parse is told with its line and",
            "skipped, and the exit status is then 1.",
            ""});
    append(&lines, watchLines());
    append(&lines, {""});
    append(&lines, formatLines());
    append(&lines, {""});
    append(&lines, scanLines());
    append(&lines, {"", "Exit status:", "  0  success",
                    "  1  the link failed (with - or watch, an operation failed; with --stream,",
                    "     a line did not parse); its error number and text are on standard error",
                    "  2  bad arguments, arguments out of range, or a line of standard input that",
                    "     does not parse; no port was opened",
                    "  3  the operation was made, but its result could not be written to",
                    "     standard output (a full disk, a closed output, a broken pipe)"});
    return joined(lines, "\n") + "\n";
}

std::string ctlVersion()
{
    return std::string(kProgram) + " " + ZARVO_VERSION + "\n";
}
