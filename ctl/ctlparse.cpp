#include "ctlparse.h"

#include "ctltables.h"
#include "ctltext.h"
#include "ctlwatch.h"
#include "serialline.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

using namespace CtlTables;
using namespace CtlText;

namespace {

// A negative number is a value (set-time -7 ...), which getopt would read as options.
bool isNegativeNumber(const char *word)
{
    return word[0] == '-' && word[1] >= '0' && word[1] <= '9';
}

std::string expectedArguments(const std::vector<std::string> &names)
{
    if (names.empty())
        return "no arguments";
    if (names.size() == 1)
        return "1 argument (" + names.front() + ")";
    return std::to_string(names.size()) + " arguments (" + joined(names, " ") + ")";
}

CtlParseResult usageError(const std::string &message)
{
    CtlParseResult result;
    result.kind = CtlParseResult::Kind::UsageError;
    result.usageError = message;
    return result;
}

// "9600,19200": the rates a scan tries; false and why when one is not a rate.
bool parseBauds(const std::string &text, std::vector<int> *bauds, std::string *why)
{
    std::vector<int> parsed;
    for (const std::string &word : splitList(text)) {
        int32_t baud = 0;
        if (!readInt32(word, "baud rate", &baud, why))
            return false;
        if (!SerialLine::isBaudRate(baud)) {
            *why = "--bauds: " + quoted(word) + " is not a baud rate the serial port supports";
            return false;
        }
        parsed.push_back(baud);
    }
    if (parsed.empty()) {
        *why = "--bauds needs at least one rate";
        return false;
    }
    *bauds = std::move(parsed);
    return true;
}

bool parseParities(const std::string &text, std::string *parities, std::string *why)
{
    std::string parsed;
    for (const std::string &word : splitList(text)) {
        const char parity =
            word.size() == 1 ? char(std::toupper(static_cast<unsigned char>(word[0]))) : 0;
        if (!SerialLine::isParity(parity)) {
            *why = "--parities: " + quoted(word) + " is not N, E or O";
            return false;
        }
        parsed += parity;
    }
    if (parsed.empty()) {
        *why = "--parities needs at least one parity";
        return false;
    }
    *parities = std::move(parsed);
    return true;
}

// "17" or "1-247".
bool parseUnits(const std::string &text, int *first, int *last, std::string *why)
{
    const size_t dash = text.find('-', 1);
    int32_t low = 0;
    int32_t high = 0;
    if (!readInt32(text.substr(0, dash), "unit", &low, why) ||
        !readInt32(dash == text.npos ? text.substr(0, dash) : text.substr(dash + 1), "unit", &high,
                   why))
        return false;
    if (low < SerialLine::kMinUnit || high > SerialLine::kMaxUnit || low > high) {
        *why = "--units " + quoted(text) + " is not a range within " +
               std::to_string(SerialLine::kMinUnit) + " to " + std::to_string(SerialLine::kMaxUnit);
        return false;
    }
    *first = low;
    *last = high;
    return true;
}

// "500ms", "2s", "0.25s" or "0": a watch's interval, to the millisecond, at most a day.
bool parseInterval(const std::string &text, std::chrono::milliseconds *interval, std::string *why)
{
    const std::string wrong = "--interval " + quoted(text) +
                              " is not a duration: give a number with ms or s, as 500ms or 2s";
    const size_t unit = text.find_first_not_of("0123456789.");
    const std::string number = text.substr(0, unit);
    const std::string suffix = unit == text.npos ? std::string() : text.substr(unit);
    const size_t point = number.find('.');
    const std::string whole = number.substr(0, point);
    const std::string fraction = point == number.npos ? std::string() : number.substr(point + 1);
    const bool zero = number.find_first_not_of("0.") == number.npos;
    if (whole.empty() || fraction.find('.') != fraction.npos ||
        (point != number.npos && fraction.empty()) ||
        !(suffix == "ms" || suffix == "s" || (suffix.empty() && zero))) {
        *why = wrong;
        return false;
    }
    // A millisecond is as fine as a watch goes.
    if (fraction.size() > (suffix == "s" ? 3u : 0u)) {
        *why = "--interval " + quoted(text) + " is finer than a millisecond";
        return false;
    }
    const size_t digits = whole.find_first_not_of('0');
    int64_t milliseconds = 0;
    if (digits != whole.npos && whole.size() - digits > 9)
        milliseconds = INT64_MAX; // past any interval taken
    else
        milliseconds = std::stoll(whole) * (suffix == "s" ? 1000 : 1);
    if (suffix == "s" && milliseconds != INT64_MAX)
        milliseconds += std::stoll((fraction + "000").substr(0, 3));
    if (milliseconds > kLongestInterval.count()) {
        *why = "--interval " + quoted(text) + " is longer than a day (" +
               std::to_string(kLongestInterval.count() / 1000) + "s)";
        return false;
    }
    *interval = std::chrono::milliseconds(milliseconds);
    return true;
}

bool parseFormat(const std::string &text, CtlFormat *format, std::string *why)
{
    std::vector<std::string> names;
    for (const FormatInfo &info : kFormats) {
        if (text == info.name) {
            *format = info.format;
            return true;
        }
        names.emplace_back(info.name);
    }
    const std::string last = names.back();
    names.pop_back();
    *why = "--format " + quoted(text) + " is not " + joined(names, ", ") + " or " + last;
    return false;
}

// The options besides --help and --version, each given once; false and why when one
// is refused.
bool takeOption(int code, const char *value, CtlParseResult *result, LinkSettings *scratch,
                std::string *why)
{
    const OptionInfo &option = findOption(code);
    CtlCommand &command = result->command;
    if (code == kPortOption) {
        if (!readInt32(value, "port", &command.port, why))
            return false;
        if (command.port < LinkSettings::kFirstPort || command.port > LinkSettings::kLastPort) {
            *why = "port " + Text::shown(value) + " is out of range (" +
                   std::to_string(LinkSettings::kFirstPort) + " to " +
                   std::to_string(LinkSettings::kLastPort) + ")";
            return false;
        }
        return true;
    }
    if (code == kBaudsOption)
        return parseBauds(value, &result->scan.bauds, why);
    if (code == kParitiesOption)
        return parseParities(value, &result->scan.parities, why);
    if (code == kUnitsOption)
        return parseUnits(value, &result->scan.firstUnit, &result->scan.lastUnit, why);
    if (code == kAllOption) {
        result->scan.all = true;
        return true;
    }
    if (code == kTurnaroundOption) {
        if (!readInt32(value, "--turnaround-ms", &result->scan.turnaroundMs, why))
            return false;
        if (result->scan.turnaroundMs < 0 ||
            result->scan.turnaroundMs > LinkSettings::kMaxTimeoutMs) {
            *why = "--turnaround-ms " + Text::shown(value) + " is out of range (0 to " +
                   std::to_string(LinkSettings::kMaxTimeoutMs) + ")";
            return false;
        }
        return true;
    }
    if (code == kFormatOption)
        return parseFormat(value, &command.format, why);
    if (code == kIntervalOption)
        return parseInterval(value, &command.watch.interval, why);
    if (code == kCountOption) {
        if (!readInt32(value, "--count", &command.watch.count, why))
            return false;
        if (command.watch.count < 1) {
            *why = "--count " + Text::shown(value) + " is out of range (1 to " +
                   std::to_string(INT32_MAX) + ")";
            return false;
        }
        return true;
    }
    if (code == kChangesOption) {
        command.watch.changes = true;
        return true;
    }
    if (option.key) {
        const std::string text = option.hasArgument == no_argument ? "true" : value;
        LinkSettingsError error;
        if (!applySettingOverride(scratch, LinkSettings::kFirstPort, option.key, text, &error)) {
            *why = error.text;
            return false;
        }
        command.overrides.emplace_back(option.key, text);
    }
    return true;
}

// An option of the watch, the output or standard input given where it means nothing:
// why, or nothing.
std::string misplacedOption(const std::string &name, const std::set<int> &given)
{
    const bool watching = name == kWatchWord;
    const auto option = [](int code) { return std::string("--") + findOption(code).name; };
    for (const int code : {int(kIntervalOption), int(kCountOption), int(kChangesOption)}) {
        if (given.contains(code) && !watching)
            return option(code) + " is for watch only";
    }
    if (given.contains(kStreamOption) && name != kBatchWord)
        return watching ? "--stream is for - only: watch - reads all of standard input first"
                        : "--stream is for - only";
    if (given.contains(kFormatOption) && (name == kScanWord || name == kSettingsWord))
        return "--format is for operations, - and watch, not for " + name;
    return {};
}

// watch OPERATION ARGS, or watch -.
CtlParseResult parseWatch(const std::vector<std::string> &operands, CtlParseResult result)
{
    if (operands.size() == 1)
        return usageError("watch needs a read to watch, or - for those of standard input");
    if (operands[1] == kBatchWord) {
        if (operands.size() > 2)
            return usageError("watch - takes no arguments, " + std::to_string(operands.size() - 2) +
                              " given");
        result.kind = CtlParseResult::Kind::WatchAll;
        return result;
    }
    std::string why;
    const std::vector<std::string> words(operands.begin() + 1, operands.end());
    if (!parseCtlCall(words, &result.command.call, &why) ||
        !checkCtlWatchable(result.command.call, &why))
        return usageError(why);
    result.kind = CtlParseResult::Kind::Watch;
    return result;
}

// What the operands ask for once the options are taken.
CtlParseResult parseOperands(const std::vector<std::string> &operands, const std::set<int> &given,
                             CtlParseResult result)
{
    if (operands.empty())
        return usageError("no operation given");
    const std::string &name = operands.front();
    const bool scanning = name == kScanWord;
    for (const int code :
         {int(kBaudsOption), int(kParitiesOption), int(kUnitsOption), int(kAllOption),
          int(kTurnaroundOption), int(kBaudOption), int(kParityOption), int(kUnitOption)}) {
        const bool scanOnly = isScanOption(code);
        if (!given.contains(code) || scanOnly == scanning)
            continue;
        const std::string option = std::string("--") + findOption(code).name;
        return usageError(scanOnly
                              ? option + " is for scan only"
                              : "scan tries the rates, parities and units itself: give --bauds, "
                                "--parities or --units, not " +
                                    option);
    }
    if (const std::string misplaced = misplacedOption(name, given); !misplaced.empty())
        return usageError(misplaced);
    if (scanning) {
        if (operands.size() > 1)
            return usageError("scan takes no arguments, " + std::to_string(operands.size() - 1) +
                              " given");
        result.kind = CtlParseResult::Kind::Scan;
        return result;
    }
    if (name == kSettingsWord || name == kBatchWord) {
        if (operands.size() > 1) {
            const std::string what =
                name == kBatchWord ? "- (operations from standard input)" : name;
            return usageError(what + " takes no arguments, " + std::to_string(operands.size() - 1) +
                              " given");
        }
        result.kind = name != kBatchWord              ? CtlParseResult::Kind::Settings
                      : given.contains(kStreamOption) ? CtlParseResult::Kind::Stream
                                                      : CtlParseResult::Kind::Batch;
        return result;
    }
    if (name == kWatchWord)
        return parseWatch(operands, std::move(result));
    std::string why;
    if (!parseCtlCall(operands, &result.command.call, &why))
        return usageError(why);
    result.kind = CtlParseResult::Kind::Run;
    return result;
}

} // namespace

bool parseCtlCall(const std::vector<std::string> &words, CtlCall *call, std::string *why)
{
    const std::string &name = words.front();
    const OperationInfo *info = findOperation(name);
    if (!info) {
        *why = "unknown operation " + quoted(name);
        return false;
    }
    call->operation = info->operation;
    call->arguments.clear();
    call->now = false;

    const std::vector<std::string> names = argumentNames(*info);
    const size_t given = words.size() - 1;
    if (info->alternative && given == 1 && words[1] == info->alternative) {
        call->now = true;
        return true;
    }
    if (given != names.size()) {
        const std::string alternative =
            info->alternative ? std::string(" or ") + info->alternative : std::string();
        *why = name + " takes " + expectedArguments(names) + alternative + ", " +
               std::to_string(given) + " given";
        return false;
    }
    for (size_t k = 0; k < given; ++k) {
        const std::string &text = words[k + 1];
        int32_t value = 0;
        std::string wrong;
        if (!readInt32(text, names[k], &value, &wrong)) {
            *why = name + ": " + wrong;
            return false;
        }
        const ArgumentRange *range = findRange(call->operation, k);
        if (range && !range->limits.contains(value)) {
            *why = name + ": " + range->what + " " + Text::shown(text) + " is out of range (" +
                   std::to_string(range->limits.low) + " to " + std::to_string(range->limits.high) +
                   ")";
            return false;
        }
        call->arguments.push_back(value);
    }

    if (call->operation == CtlOperation::SendPoint &&
        !ArgumentRanges::kPointValue.contains(call->arguments[2])) {
        *why = "send-point: the value must be 0 (off) or 1 (on), not " + quoted(words[3]);
        return false;
    }
    return true;
}

CtlParseResult parseCtlArguments(const std::vector<std::string> &arguments)
{
    // getopt_long wants argv as main gets it; its messages start with argv[0].
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.emplace_back(kProgram);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = int(words.size());

    std::vector<option> longOptions;
    for (const OptionInfo &info : kOptions)
        longOptions.push_back({info.name, info.hasArgument, nullptr, info.code});
    longOptions.push_back({nullptr, 0, nullptr, 0});

    CtlParseResult result;
    std::vector<std::string> operands;
    std::set<int> given;
    // The line options are judged as the settings file's values, here so that a bad one
    // stops the run before any port is opened.
    LinkSettings scratch;

    // "+": getopt stops at each word that is not an option, which is taken here, so that
    // options may come anywhere and a negative number is a value. optind 0 starts afresh.
    optind = 0;
    opterr = 1;
    for (;;) {
        if (optind > 0 && optind < argc && isNegativeNumber(argv[optind])) {
            operands.emplace_back(argv[optind++]);
            continue;
        }
        const int before = std::max(optind, 1);
        const int code = getopt_long(argc, argv.data(), "+h", longOptions.data(), nullptr);
        if (code == -1) {
            if (optind == before + 1 && std::strcmp(argv[before], "--") == 0) {
                operands.insert(operands.end(), argv.begin() + optind, argv.begin() + argc);
                break;
            }
            if (optind >= argc)
                break;
            operands.emplace_back(argv[optind++]);
            continue;
        }
        if (code == '?')
            return usageError({}); // getopt has said what was wrong
        if (!given.insert(code).second)
            return usageError(std::string("--") + findOption(code).name +
                              " is given more than once");
        std::string why;
        if (!takeOption(code, optarg, &result, &scratch, &why))
            return usageError(why);
    }

    for (const int code : {int(kHelpOption), int(kVersionOption)}) {
        if (!given.contains(code))
            continue;
        if (given.size() > 1 || !operands.empty())
            return usageError(std::string("--") + findOption(code).name +
                              " takes no other arguments");
        result.kind =
            code == kHelpOption ? CtlParseResult::Kind::Help : CtlParseResult::Kind::Version;
        return result;
    }
    return parseOperands(operands, given, std::move(result));
}
