#include "ctlparse.h"

#include "ctltables.h"
#include "ctltext.h"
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
          int(kBaudOption), int(kParityOption), int(kUnitOption)}) {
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
        result.kind =
            name == kBatchWord ? CtlParseResult::Kind::Batch : CtlParseResult::Kind::Settings;
        return result;
    }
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

    const std::vector<std::string> names = argumentNames(*info);
    const size_t given = words.size() - 1;
    if (given != names.size()) {
        *why =
            name + " takes " + expectedArguments(names) + ", " + std::to_string(given) + " given";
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
