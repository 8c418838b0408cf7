#include "options.h"

#include "serialline.h"

#include <algorithm>
#include <charconv>

namespace Sim {

namespace {

bool fail(std::string *error, const std::string &text)
{
    *error = text;
    return false;
}

template <typename T> bool parseNumber(std::string_view text, T *value)
{
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, *value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

bool parseInRange(std::string_view option, std::string_view text, long long low, long long high,
                  long long *value, std::string *error)
{
    if (!parseNumber(text, value))
        return fail(error, std::string(option) + ": '" + std::string(text) + "' is not a number");
    if (*value < low || *value > high) {
        return fail(error, std::string(option) + ": " + std::string(text) + " is out of range (" +
                               std::to_string(low) + " to " + std::to_string(high) + ")");
    }
    return true;
}

class Reader
{
public:
    Reader(std::span<const std::string_view> args, std::string *error) : mArgs(args), mError(error)
    {
    }

    bool next() { return mAt < mArgs.size(); }

    // Splits "--name=value" or "--name value"; a flag takes no value.
    void take(std::string_view *name, std::string_view *value, bool *hasValue)
    {
        const std::string_view arg = mArgs[mAt++];
        const std::size_t eq = arg.find('=');
        *name = arg.substr(0, eq);
        *hasValue = eq != std::string_view::npos;
        if (*hasValue)
            *value = arg.substr(eq + 1);
    }

    bool value(std::string_view name, std::string_view *value, bool inlineGiven)
    {
        if (inlineGiven)
            return true;
        if (mAt >= mArgs.size())
            return fail(mError, std::string(name) + " needs a value");
        *value = mArgs[mAt++];
        return true;
    }

private:
    std::span<const std::string_view> mArgs;
    std::string *mError;
    std::size_t mAt = 0;
};

bool applyOption(std::string_view name, std::string_view value, Options *o, std::string *error)
{
    long long n = 0;
    if (name == "--device") {
        if (value.empty())
            return fail(error, "--device: the path is empty");
        o->device = value;
    } else if (name == "--baud") {
        if (!parseInRange(name, value, 1, 4000000, &n, error))
            return false;
        // The link refuses any other rate, so a settings file written for it must not hold one.
        if (!SerialLine::isBaudRate(n))
            return fail(error, "--baud: " + std::string(value) +
                                   " is not a baud rate the link can set on a serial port");
        o->baud = int(n);
    } else if (name == "--parity") {
        if (value.size() != 1 || !SerialLine::isParity(value[0]))
            return fail(error, "--parity: '" + std::string(value) + "' is not N, E or O");
        o->parity = value[0];
    } else if (name == "--data-bits") {
        if (!parseInRange(name, value, SerialLine::kMinDataBits, SerialLine::kMaxDataBits, &n,
                          error))
            return false;
        o->dataBits = int(n);
    } else if (name == "--stop-bits") {
        if (!parseInRange(name, value, SerialLine::kMinStopBits, SerialLine::kMaxStopBits, &n,
                          error))
            return false;
        o->stopBits = int(n);
    } else if (name == "--unit") {
        if (!parseInRange(name, value, SerialLine::kMinUnit, SerialLine::kMaxUnit, &n, error))
            return false;
        o->unit = int(n);
    } else if (name == "--write-config") {
        if (value.empty())
            return fail(error, "--write-config: the file name is empty");
        o->configFile = value;
    } else if (name == "--pid-file") {
        if (value.empty())
            return fail(error, "--pid-file: the file name is empty");
        o->pidFile = value;
    } else if (name == "--fault" || name == "--fault-at") {
        const bool atRequests = name == "--fault-at";
        if (atRequests ? !o->faults.rates().empty() : !o->faults.schedule().empty())
            return fail(error, "--fault and --fault-at cannot be given together");
        std::string why;
        std::optional<FaultPlan> plan =
            atRequests ? FaultPlan::parseSchedule(value, &why) : FaultPlan::parse(value, &why);
        if (!plan)
            return fail(error, std::string(name) + ": " + why);
        o->faults = std::move(*plan);
    } else if (name == "--fault-log") {
        if (value.empty())
            return fail(error, "--fault-log: the file name is empty");
        o->faultLog = value;
    } else if (name == "--fault-rng") {
        if (!parseInRange(name, value, 0, 4294967295LL, &n, error))
            return false;
        o->faultStart = std::uint32_t(n);
    } else if (name == "--fault-count") {
        if (!parseInRange(name, value, 0, 4294967295LL, &n, error))
            return false;
        o->faultCount = std::uint64_t(n);
    } else if (name == "--slow-ms") {
        if (!parseInRange(name, value, 1, 60000, &n, error))
            return false;
        o->slow = std::chrono::milliseconds(n);
    } else {
        return fail(error, "unknown option '" + std::string(name) + "'");
    }
    return true;
}

} // namespace

std::optional<Options> parseOptions(std::span<const std::string_view> args, std::string *error)
{
    Options options;
    Reader reader(args, error);
    while (reader.next()) {
        std::string_view name;
        std::string_view value;
        bool hasValue = false;
        reader.take(&name, &value, &hasValue);
        if (name == "--help" || name == "-h" || name == "--pace") {
            if (hasValue) {
                fail(error, std::string(name) + " takes no value");
                return std::nullopt;
            }
            (name == "--pace" ? options.pace : options.help) = true;
            continue;
        }
        if (!name.starts_with("--")) {
            fail(error, "unexpected argument '" + std::string(name) + "'");
            return std::nullopt;
        }
        if (!reader.value(name, &value, hasValue) || !applyOption(name, value, &options, error))
            return std::nullopt;
    }
    return options;
}

const char *usageText()
{
    return "Usage: zarvo-sim [OPTION]...\n"
           "Serve the controller's register map as a Modbus RTU server, on a new\n"
           "pseudo-terminal unless --device is given.\n"
           "\n"
           "  --device PATH          serve this serial port instead of a pseudo-terminal\n"
           "  --baud N               baud rate (default 19200)\n"
           "  --parity N|E|O         parity (default E)\n"
           "  --data-bits N          data bits, 5 to 8 (default 8)\n"
           "  --stop-bits N          stop bits, 1 or 2 (default 1)\n"
           "  --unit N               unit id to answer, 1 to 247 (default 1)\n"
           "  --pace                 answer no sooner than a real line at that baud would\n"
           "  --write-config FILE    once serving, write a link settings file for port 1\n"
           "  --pid-file FILE        write the process id to FILE (removed at exit)\n"
           "  --fault KIND:RATE,...  play faults: drop, crc, exception, slow, garbage,\n"
           "                         wrong-unit, each with a probability from 0 to 1\n"
           "  --fault-at N:KIND,...  play KIND on the Nth request received, counting from 1\n"
           "  --fault-log FILE       write one line per request received: its number, unit,\n"
           "                         function, address, count and the fault played\n"
           "  --fault-rng N          starting value of the fault generator (repeatable runs)\n"
           "  --fault-count N        play at most N faults, then answer normally\n"
           "  --slow-ms N            how late a slow reply comes, in ms (default 750)\n"
           "  --help                 show this help and exit\n"
           "\n"
           "Stops on SIGINT or SIGTERM.\n";
}

} // namespace Sim
