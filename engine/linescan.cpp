/*
 * Finds the line settings and unit at which a controller answers a read of its clock, and writes
 * them as a settings section. Options are built from a port's settings and keys, checked, and
 * expanded into a flat list of combinations. A TCP device goes through ModbusEngine, one open and
 * one call per combination. On a serial device SerialScan keeps the device open, takes each step
 * from ScanPace, runs it on RtuLine and tells ScanPace what was heard, with an index into the list
 * as their common name for a combination. The check must come before the scan, which counts on a
 * list that is not empty.
 */
#include "linescan.h"

#include "lineerrors.h"
#include "linertu.h"
#include "registermap.h"
#include "scanpace.h"
#include "serialline.h"
#include "settingsedit.h"
#include "text.h"
#include "trace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <modbus.h>

namespace {

std::string number(long long n)
{
    return std::to_string(n);
}

// Asks PortSettings itself, through a port that holds nothing but the device, so that the scan and
// the link agree on which devices are TCP.
bool isTcp(const ScanOptions &options)
{
    PortSettings port;
    port.device = options.device;
    return port.isTcp();
}

// Takes the four line values only; unit and device play no part. The callers turn a baud of 0
// (TCP) away before they get here.
int leastFor(const ScanCombination &combination)
{
    PortSettings line;
    line.baud = combination.baud;
    line.parity = combination.parity;
    line.dataBits = combination.dataBits;
    line.stopBits = combination.stopBits;
    return leastTimeoutMs(line);
}

// The line's least plus what the host and the controller add, within the link's largest.
int marginedTimeoutMs(int least, int turnaroundMs)
{
    // Added as long long, so that the sum cannot overflow an int before the cap is applied.
    return std::min<long long>(least + (long long)turnaroundMs, LinkSettings::kMaxTimeoutMs);
}

// The request's own time on the line: GetTime's read, 8 bytes with its CRC.
constexpr int kRequestBytes = 8;

// Rounded up to a whole microsecond. With 11 bits to a character, 8 bytes are 88 bits, which at
// 9600 baud take 9166.7 and so give 9167. The baud is a divisor and must not be 0.
long long requestUs(const ScanCombination &combination)
{
    const long long bits =
        kRequestBytes *
        SerialLine::characterBits(combination.parity, combination.dataBits, combination.stopBits);
    return (bits * 1000000 + combination.baud - 1) / combination.baud;
}

// The long wait is the timeout the port would be given for the line: the link's default,
// or the line's least plus the allowance where that is longer, or the one given; never
// shorter than the fast wait.
int timeoutFor(const ScanOptions &options, const ScanCombination &combination)
{
    // A baud of 0 marks a TCP combination: there is no line to work a least time out for.
    if (combination.baud == 0)
        return options.timeoutMs > 0 ? options.timeoutMs : kScanTcpTimeoutMs;
    const int least = leastFor(combination);
    // Rounded up, so 19167 us count as 20 ms. firstByteUs must be filled in before this function
    // is called.
    const int fast = int((combination.firstByteUs + 999) / 1000);
    // A given timeout is raised to the line's least but gets no turnaround added; only the derived
    // one does.
    const int full =
        options.timeoutMs > 0
            ? std::max(options.timeoutMs, least)
            : std::max(PortSettings().timeoutMs, marginedTimeoutMs(least, options.turnaroundMs));
    return std::min(std::max(full, fast), LinkSettings::kMaxTimeoutMs);
}

// Writes a combination as the key and value pairs that both the engine and scanPort take. The
// scan's own values follow the extra ones in the list.
SettingOverrides overridesFor(const ScanOptions &options, const ScanCombination &combination)
{
    SettingOverrides overrides = options.extra;
    overrides.insert(overrides.end(), {
                                          {"device", combination.device},
                                          {"unit", number(combination.unit)},
                                          {"timeout_ms", number(combination.timeoutMs)},
                                          {"trace", options.trace},
                                      });
    // Over TCP the line keys stay out, as a baud of 0 is no rate to set.
    if (combination.baud != 0) {
        overrides.insert(overrides.end(), {
                                              {"baud", number(combination.baud)},
                                              {"parity", std::string(1, combination.parity)},
                                              {"data_bits", number(combination.dataBits)},
                                              {"stop_bits", number(combination.stopBits)},
                                          });
    }
    return overrides;
}

// A Modbus exception comes from a controller that heard the request at this line and
// unit; a gateway's own exceptions say that nothing behind it answered.
bool isControllerException(int error)
{
    // libmodbus numbers a Modbus exception as MODBUS_ENOBASE plus its code. The gateway's two are
    // codes 10 and 11, so this range holds codes 1 to 9; bad CRC and the like lie above it.
    return error > MODBUS_ENOBASE && error < EMBXGPATH;
}

// No answer at this combination, but the device works: silence, or bytes that make no
// reply to the request (what a controller at another line setting sends).
bool isNoAnswer(int error)
{
    // The upper range takes in controller exceptions too, so isControllerException has to be asked
    // first.
    return error == ETIMEDOUT || error >= MODBUS_ENOBASE;
}

// Returns false in every case, so that a check can end with "return refuse(...)". The error may be
// null when the caller wants only the verdict.
bool refuse(LinkSettingsError *error, const std::string &text)
{
    if (error) {
        error->number = EINVAL;
        error->text = text;
    }
    return false;
}

bool hasPort(int port, LinkSettingsError *error)
{
    if (port >= LinkSettings::kFirstPort && port <= LinkSettings::kLastPort)
        return true;
    return refuse(error, "port " + number(port) + " has no device (ports " +
                             number(LinkSettings::kFirstPort) + " to " +
                             number(LinkSettings::kLastPort) + ")");
}

} // namespace

// These are the keys that overridesFor writes itself. The two lists must stay equal: a key missing
// here would be carried in extra as well, and scanSettingsBlock would repeat it among the other
// keys.
bool isScanOwnKey(std::string_view key)
{
    constexpr std::string_view kOwn[] = {"device",    "baud", "parity",     "data_bits",
                                         "stop_bits", "unit", "timeout_ms", "trace"};
    return std::find(std::begin(kOwn), std::end(kOwn), key) != std::end(kOwn);
}

// Each key is judged by applying it, own keys included. Of the own keys, device, data_bits,
// stop_bits and trace reach the options; a baud, parity, unit or timeout_ms is checked but not
// taken over. On failure *options is left as it was.
bool portScanOptions(const LinkSettings &settings, int port, const SettingOverrides &keys,
                     ScanOptions *options, LinkSettingsError *error)
{
    if (!hasPort(port, error))
        return false;
    // The keys go onto a copy, so the caller's settings do not change.
    LinkSettings judged = settings;
    ScanOptions built;
    built.port = port;
    for (const auto &[key, value] : keys) {
        if (!applySettingOverride(&judged, port, key, value, error))
            return false;
        if (key == "trace")
            built.trace = value;
        else if (!isScanOwnKey(key))
            built.extra.emplace_back(key, value);
    }
    // Read only after the last key, so that a device or framing among the keys wins over the one
    // in the settings.
    const PortSettings &line = judged.port(port);
    built.device = line.device;
    built.dataBits = line.dataBits;
    built.stopBits = line.stopBits;
    *options = std::move(built);
    return true;
}

// Judges the options without touching a device. What passes here gives scanCombinations at least
// one combination.
bool checkScanOptions(const ScanOptions &options, LinkSettingsError *error)
{
    if (!hasPort(options.port, error))
        return false;
    // Each value judged by the link as it will be given to it.
    LinkSettings settings;
    // The values pile up in one settings object, so each is judged on top of those accepted before
    // it.
    const auto check = [&](const char *key, const std::string &value) {
        return applySettingOverride(&settings, options.port, key, value, error);
    };
    // Only the two ends of the unit range are judged, not the units between them.
    if (!check("device", options.device) || !check("unit", number(options.firstUnit)) ||
        !check("unit", number(options.lastUnit)) || !check("trace", options.trace))
        return false;
    for (const auto &[key, value] : options.extra) {
        if (!check(key.c_str(), value))
            return false;
    }
    // Equal ends are fine and mean one unit. A reversed range would give an empty list.
    if (options.firstUnit > options.lastUnit) {
        return refuse(error, "units " + number(options.firstUnit) + "-" + number(options.lastUnit) +
                                 ": the first is above the last");
    }
    // 0 means that no timeout was given, and timeoutFor then works one out.
    if (options.timeoutMs != 0 && !check("timeout_ms", number(options.timeoutMs)))
        return false;
    // overridesFor hands no turnaround to the link, so no key check covers it and its range is
    // tested here.
    if (options.turnaroundMs < 0 || options.turnaroundMs > LinkSettings::kMaxTimeoutMs) {
        return refuse(error, "a turnaround of " + number(options.turnaroundMs) +
                                 " ms is out of range (0 to " +
                                 number(LinkSettings::kMaxTimeoutMs) + ")");
    }
    // A TCP scan uses neither rates nor framing, so these may be empty or unset from here on.
    if (isTcp(options))
        return true;
    // Without a rate or a parity the list would be empty, and SerialScan opens the port with its
    // first entry.
    if (options.bauds.empty())
        return refuse(error, "no baud rate to try");
    if (options.parities.empty())
        return refuse(error, "no parity to try");
    for (const int baud : options.bauds) {
        if (!check("baud", number(baud)))
            return false;
    }
    for (const char parity : options.parities) {
        if (!check("parity", std::string(1, parity)))
            return false;
    }
    return check("data_bits", number(options.dataBits)) &&
           check("stop_bits", number(options.stopBits));
}

// The order is the order of trying: every rate and parity at one unit before the next unit, parity
// changing fastest. Units 1-2, bauds 9600 and 19200, parities N and E give 8 entries, and index 5
// is unit 2 at 9600 E. Indexes in ScanPace and in the results mean places in this list.
std::vector<ScanCombination> scanCombinations(const ScanOptions &options)
{
    std::vector<ScanCombination> combinations;
    const bool tcp = isTcp(options);
    for (int unit = options.firstUnit; unit <= options.lastUnit; ++unit) {
        ScanCombination combination;
        combination.device = options.device;
        combination.unit = unit;
        // One combination per unit, since a gateway has no rate to search for.
        if (tcp) {
            combination.timeoutMs = timeoutFor(options, combination);
            combinations.push_back(combination);
            continue;
        }
        for (const int baud : options.bauds) {
            for (const char parity : options.parities) {
                combination.baud = baud;
                // A lower-case parity becomes the upper-case letter. The cast is needed because
                // toupper is undefined for a negative char.
                combination.parity = char(std::toupper(static_cast<unsigned char>(parity)));
                combination.dataBits = options.dataBits;
                combination.stopBits = options.stopBits;
                // The fast wait counts from the start of the request, so the request's own time is
                // part of it: 9167 us plus a turnaround of 10 ms give 19167. It must be set before
                // timeoutFor, which reads it.
                combination.firstByteUs =
                    int(requestUs(combination) + 1000LL * options.turnaroundMs);
                combination.timeoutMs = timeoutFor(options, combination);
                combinations.push_back(combination);
            }
        }
    }
    return combinations;
}

namespace {

using Clock = ScanPace::Clock;

// One entry per combination in the same order, because the indexes ScanPace hands back are used on
// the combinations.
std::vector<ScanPace::Waits> paceWaits(const std::vector<ScanCombination> &combinations)
{
    std::vector<ScanPace::Waits> waits;
    waits.reserve(combinations.size());
    for (const ScanCombination &c : combinations)
        waits.push_back(
            {std::chrono::microseconds(c.firstByteUs), std::chrono::milliseconds(c.timeoutMs)});
    return waits;
}

// Rounds up, so that 0.2 ms shows as 1 and only a time of zero or less shows as none.
long long milliseconds(Clock::duration time)
{
    return std::chrono::ceil<std::chrono::milliseconds>(time).count();
}

// Shows at most 16 bytes, as in "01 03 ...", with the dots only when there are more.
std::string hexBytes(const std::vector<uint8_t> &bytes)
{
    constexpr size_t kShown = 16;
    std::string text;
    // Room for a space, two digits and the closing null.
    char hex[4];
    for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
        std::snprintf(hex, sizeof hex, "%s%02x", i ? " " : "", bytes[i]);
        text += hex;
    }
    if (bytes.size() > kShown)
        text += " ...";
    return text;
}

// Gives "9600 8N1 unit 1", for the trace.
std::string lineName(const ScanCombination &c)
{
    return number(c.baud) + " " + number(c.dataBits) + c.parity + number(c.stopBits) + " unit " +
           number(c.unit);
}

// Function 3 only reads registers, so asking a unit changes nothing in it. The frame is unit,
// function, two bytes of address, two of count and two of CRC: the 8 bytes that requestUs counts
// on.
ModbusFrame::Request clockRequest(int unit)
{
    return {unit, MODBUS_FC_READ_HOLDING_REGISTERS, RegisterMap::kClockBase,
            RegisterMap::kClockRegisters};
}

// One try through the engine: over TCP the gateway is the line, and the engine's own
// timeout and quiet time after a failure are each try's.
ScanResult scanThroughEngine(ModbusEngine &engine, const ScanOptions &options,
                             const std::vector<ScanCombination> &combinations,
                             const ScanProgress &progress)
{
    ScanResult result;
    result.total = combinations.size();
    for (size_t i = 0; i < combinations.size(); ++i) {
        const ScanCombination &combination = combinations[i];
        if (progress) {
            // The time left if the rest stays silent, the present try included: with three tries
            // of 1000 ms, the second starts with 2000 left.
            long long left = 0;
            for (size_t k = i; k < combinations.size(); ++k)
                left += combinations[k].timeoutMs;
            // Asked before the try, so a cancelled combination is not counted as tried.
            if (!progress({i, combinations.size(), &combination, false, left})) {
                result.cancelled = true;
                break;
            }
        }
        // Set before openPort, so that the port is opened with this combination's values.
        engine.setOverrides(overridesFor(options, combination));
        // A port that does not open ends the scan, but the answers found so far stay in the
        // result.
        if (engine.openPort(options.port) < 0) {
            result.errorNumber = engine.errorNumber();
            result.errorText = engine.errorText();
            break;
        }
        ScanAnswer answer;
        answer.combination = combination;
        int32_t *clock = answer.clock;
        const Clock::time_point start = Clock::now();
        const bool answered =
            engine.getTime(&clock[0], &clock[1], &clock[2], &clock[3], &clock[4], &clock[5]) == 0;
        ++result.tried;
        const int error = answered ? 0 : engine.errorNumber();
        // An exception still proves that a controller is at this unit, so it becomes an answer
        // with an error number. The clock is zeroed, as no time was read.
        if (!answered && isControllerException(error)) {
            answer.errorNumber = error;
            answer.errorText = engine.errorText();
            std::fill(std::begin(answer.clock), std::end(answer.clock), 0);
        } else if (!answered && isNoAnswer(error)) {
            // Nobody at this unit; the next one may still answer.
            continue;
        } else if (!answered) {
            // Any other error is one of the device or the connection, which would meet the next
            // unit as well.
            result.errorNumber = error;
            result.errorText = engine.errorText();
            break;
        }
        // The time of the whole getTime call, as the engine does not tell when the first byte
        // came.
        answer.firstByteMs = int(milliseconds(Clock::now() - start));
        // For a TCP combination this is the link's default timeout, not the one the try was made
        // with.
        answer.timeoutMs = scanFoundTimeoutMs(combination);
        result.answers.push_back(answer);
        if (!options.all)
            break;
    }
    // Reached from every way out of the loop, so the engine is left with no port open and no
    // overrides of the scan's.
    engine.closePort();
    engine.setOverrides({});
    return result;
}

// The port as the tries have it: the file's, under the options and the first line.
PortSettings scanPort(const ScanOptions &options, const ScanCombination &first)
{
    // Failures are thrown as LinkFailure, which run() turns into the result of a failed open.
    LinkSettings settings;
    LinkSettingsError error;
    if (!readLinkSettings(linkSettingsSource(), &settings, &error))
        throw LinkFailure{error.number, error.text};
    for (const auto &[key, value] : overridesFor(options, first)) {
        if (!applySettingOverride(&settings, options.port, key, value, &error))
            throw LinkFailure{error.number, error.text};
    }
    return settings.port(options.port);
}

// The serial scan: one device, set to each combination in turn, paced by ScanPace.
class SerialScan
{
public:
    // The three arguments are kept as references and must outlive the scan. The list must hold at
    // least one combination, since run() takes its front.
    SerialScan(const ScanOptions &options, const std::vector<ScanCombination> &combinations,
               const ScanProgress &progress)
        : mOptions(options), mCombinations(combinations), mProgress(progress),
          mPace(paceWaits(combinations), options.all)
    {
        mResult.total = combinations.size();
    }

    // Opens the device once, steps until there is nothing left to do, then closes it and puts the
    // result together.
    ScanResult run()
    {
        try {
            mPort = scanPort(mOptions, mCombinations.front());
            if (mPort.trace)
                mTrace.open(mPort.traceFile);
            mLine = std::make_unique<RtuLine>(mPort, std::string(), mUnsettled);
        } catch (const LinkFailure &failure) {
            // Nothing has been tried yet, so the result holds only the failure.
            return failed(failure.number, "OpenPort: " + failure.cause);
        }
        try {
            while (step()) {
            }
        } catch (const LinkFailure &failure) {
            // No return here: the answers found before the device failed are still sorted and
            // handed back with the error.
            failed(failure.number, "Scan: " + failure.cause);
        }
        // Closes the device and gives up its lock before the result is put together.
        mLine.reset();
        // In the order tried, wherever the going back found them.
        std::vector<size_t> order(mResult.answers.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Entry i is the index of the combination behind mResult.answers[i]. This holds because
        // step() adds an answer just when tried() reports one.
        const std::vector<size_t> &found = mPace.answers();
        // Sorts places rather than answers. If the answers came for combinations 5 and 2, order
        // becomes {1, 0} and combination 2 is listed first.
        std::sort(order.begin(), order.end(),
                  [&found](size_t a, size_t b) { return found[a] < found[b]; });
        std::vector<ScanAnswer> sorted;
        for (const size_t i : order)
            sorted.push_back(mResult.answers[i]);
        mResult.answers = std::move(sorted);
        mResult.tried = mPace.triedFast();
        mResult.again = mPace.triedAgain();
        // Traffic is reported only when there is no error yet, so it does not hide a failed device
        // or an echo.
        if (mResult.errorNumber == 0 && mPace.traffic() != ScanPace::Traffic::None)
            failed(EMBBADDATA, "Scan: " + trafficText());
        return mResult;
    }

private:
    // Carries out one step of the pace. False ends the scan: nothing left, cancelled, or an
    // adapter that echoes. Each kind of step must report back to mPace, which chooses the next
    // step from that.
    bool step()
    {
        const ScanPace::Step step = mPace.next();
        if (step.kind == ScanPace::Step::Kind::Done)
            return false;
        const bool quiet = step.kind == ScanPace::Step::Kind::Quiet;
        const bool listen = step.kind == ScanPace::Step::Kind::Listen;
        // Listening and waiting for silence belong to no combination of their own, so progress is
        // shown at the last one tried.
        const size_t index = quiet || listen ? mLastIndex : step.index;
        const ScanCombination &combination = mCombinations[index];
        if (mProgress && !mProgress({index, mCombinations.size(), &combination, quiet || step.again,
                                     milliseconds(mPace.left())})) {
            mResult.cancelled = true;
            return false;
        }
        if (listen) {
            const Clock::time_point start = Clock::now();
            const std::optional<Clock::time_point> heard = mLine->firstByteBy(step.until);
            // Every look at the line ends by setting mLastLook, so that the next try can say since
            // when waiting bytes may have come.
            mLastLook = Clock::now();
            mPace.listened(heard);
            trace(std::string("listening for a late answer: ") + (heard ? "a byte came" : "silent"),
                  mLastLook - start);
            return true;
        }
        if (quiet) {
            const Clock::time_point start = Clock::now();
            // What arrives meanwhile goes to mSeen, from which trafficText quotes.
            const bool went = mLine->quietFor(step.wait, step.giveUp, &mSeen);
            mLastLook = Clock::now();
            mPace.quieted(went, mLastLook);
            trace("waiting for " + number(milliseconds(step.wait)) +
                      " ms of silence: " + (went ? "silent" : "not silent"),
                  mLastLook - start);
            return true;
        }
        mLastIndex = index;
        // The line must have this combination's rate, framing and unit before the request goes
        // out.
        mLine->reframe(combination.baud, combination.parity, combination.dataBits,
                       combination.stopBits, combination.unit);
        uint16_t words[RegisterMap::kClockRegisters] = {};
        const ModbusFrame::Request request = clockRequest(combination.unit);
        const LineProbe probe = mLine->probe(request, step.wait, words);
        // Saved before mLastLook moves on: the pace needs the look before this try, not the one
        // that ends it.
        const Clock::time_point looked = mLastLook;
        mLastLook = Clock::now();
        // Bytes that held the request back came before it, so they are kept for the traffic
        // report.
        if (!probe.sent)
            mSeen.insert(mSeen.end(), probe.bytes.begin(), probe.bytes.end());
        ScanPace::Tried tried;
        tried.sent = probe.sent;
        tried.since = looked;
        tried.sentAt = probe.sentAt;
        tried.firstByteAt = probe.firstByteAt;
        // An echo goes to the pace as Nothing, having no value of its own there; the scan ends on
        // it a few lines below.
        tried.heard = probe.heard == LineProbe::Heard::Answer  ? ScanPace::Tried::Heard::Answer
                      : probe.heard == LineProbe::Heard::Other ? ScanPace::Tried::Heard::Other
                                                               : ScanPace::Tried::Heard::Nothing;
        // True when this try is to be listed as an answer. It is called for requests that were
        // kept back too, so that the pace learns of the waiting bytes.
        const bool reported = mPace.tried(tried);
        traceTry(combination, step, probe);
        // The adapter would echo at every other setting too, so going on would find nothing more.
        if (probe.heard == LineProbe::Heard::Echo) {
            failed(EMBBADDATA, "Scan: the adapter on " + Text::shown(mPort.device) +
                                   " echoes what it sends (set local_echo = true)");
            return false;
        }
        if (reported)
            mResult.answers.push_back(answerOf(combination, probe, words));
        return true;
    }

    // Builds the answer from a probe that heard one; words count only when the probe has no error.
    ScanAnswer answerOf(const ScanCombination &combination, const LineProbe &probe,
                        const uint16_t *words) const
    {
        ScanAnswer answer;
        answer.combination = combination;
        answer.errorNumber = probe.error;
        if (probe.error != 0) {
            // A copy with the unit that was asked, since mPort still has the first combination's.
            PortSettings line = mPort;
            line.unit = combination.unit;
            answer.errorText = "GetTime: " + LineErrors::call(line, probe.error).cause;
        } else {
            // Each value takes two registers, value 3 being words 6 and 7. Which of the two is the
            // high word depends on the port's word order.
            const bool highFirst = mPort.wordOrder == PortSettings::WordOrder::HighFirst;
            for (int i = 0; i < RegisterMap::kClockValues; ++i) {
                const uint16_t first = words[2 * i];
                const uint16_t second = words[2 * i + 1];
                answer.clock[i] = highFirst ? RegisterMap::fromWords(first, second)
                                            : RegisterMap::fromWords(second, first);
            }
        }
        const Clock::duration took = probe.firstByteAt - probe.sentAt;
        answer.firstByteMs = int(milliseconds(took));
        // What the controller took beyond the request's own time on the line: a first byte after
        // 25000 us, with a request of 9167, is 15833 late. It can come out negative, which
        // scanFoundTimeoutMs counts as 0.
        const long long lateUs =
            std::chrono::duration_cast<std::chrono::microseconds>(took).count() -
            requestUs(combination);
        answer.timeoutMs = scanFoundTimeoutMs(combination, mOptions.turnaroundMs, lateUs);
        return answer;
    }

    // Used only when the pace has found traffic, so what is not NeverQuiet is the case of bytes
    // that came twice.
    std::string trafficText() const
    {
        const std::string what = mSeen.empty() ? std::string("bytes") : hexBytes(mSeen);
        const std::string head =
            "the line on " + Text::shown(mPort.device) + " carries traffic of its own: " + what;
        if (mPace.traffic() == ScanPace::Traffic::NeverQuiet)
            return head + " (it would not stay silent for a timeout; another master on the "
                          "line, or a device that sends by itself?)";
        return head + " (came twice while no request of the scan's was waiting for an answer; "
                      "another master on the line, or a device that sends by itself?)";
    }

    void traceTry(const ScanCombination &combination, const ScanPace::Step &step,
                  const LineProbe &probe)
    {
        if (!mPort.trace)
            return;
        std::string what;
        // A request kept back has no time of sending, so the empty duration leaves the time out of
        // the trace line.
        if (!probe.sent) {
            trace(lineName(combination) + ": kept back, bytes waiting: " + hexBytes(probe.bytes),
                  {});
            return;
        }
        switch (probe.heard) {
        case LineProbe::Heard::Nothing:
            what = "nothing";
            break;
        case LineProbe::Heard::Answer:
            what = probe.error == 0 ? "answered" : "answered with an exception";
            break;
        case LineProbe::Heard::Other:
            what = "bytes that answer nothing (error " + number(probe.error) + ")";
            break;
        case LineProbe::Heard::Echo:
            what = "its own echo";
            break;
        }
        // With nothing heard there is no first byte to measure to, so the wait stands in for it.
        const Clock::duration took =
            probe.heard == LineProbe::Heard::Nothing ? step.wait : probe.firstByteAt - probe.sentAt;
        trace(lineName(combination) + (step.again ? ", again" : "") + ": " + what, took);
    }

    // A duration of zero means no time to show; others are added as " (12.500 ms)".
    void trace(const std::string &what, Clock::duration took)
    {
        if (!mPort.trace)
            return;
        char time[32] = "";
        if (took != Clock::duration::zero())
            std::snprintf(time, sizeof time, " (%.3f ms)",
                          std::chrono::duration<double, std::milli>(took).count());
        mTrace.write(Trace::localTime(std::chrono::system_clock::now()) + " zarvo-link " +
                     Text::shown(mPort.device) + " Scan " + what + time + "\n");
    }

    // Records the failure in mResult and returns a copy. Inside the loop the copy is dropped and
    // run() returns mResult later.
    ScanResult failed(int number, const std::string &text)
    {
        mResult.errorNumber = number;
        mResult.errorText = text;
        return mResult;
    }

    const ScanOptions &mOptions;
    const std::vector<ScanCombination> &mCombinations;
    const ScanProgress &mProgress;
    ScanPace mPace;
    ScanResult mResult;
    PortSettings mPort;
    Trace mTrace;
    // RtuLine keeps a reference to this map, so it must stay declared before mLine and thus be
    // destroyed after it.
    RtuLine::UnsettledLines mUnsettled;
    std::unique_ptr<RtuLine> mLine;
    // Starts at construction, which gives the first try a time to count from.
    Clock::time_point mLastLook = Clock::now();
    size_t mLastIndex = 0;
    std::vector<uint8_t> mSeen; // bytes of the line's own, for the report
};

} // namespace

// Works out the times from the options alone, without opening a device or checking the options.
ScanBound scanBound(const ScanOptions &options)
{
    const std::vector<ScanCombination> combinations = scanCombinations(options);
    ScanBound bound;
    if (isTcp(options)) {
        // Each silent unit costs its full timeout: ten units at 1000 ms give 10 s silent and 30 s
        // at worst.
        for (const ScanCombination &combination : combinations)
            bound.silentMs += combination.timeoutMs;
        bound.worstMs = 3 * bound.silentMs;
        return bound;
    }
    const std::vector<ScanPace::Waits> waits = paceWaits(combinations);
    bound.silentMs = milliseconds(ScanPace::silentBound(waits));
    bound.worstMs = milliseconds(ScanPace::worstBound(waits));
    return bound;
}

// Refused options come back as an error in the result, before any port is closed or opened.
ScanResult scanLine(ModbusEngine &engine, const ScanOptions &options, const ScanProgress &progress)
{
    ScanResult result;
    LinkSettingsError refused;
    if (!checkScanOptions(options, &refused)) {
        result.errorNumber = refused.number;
        result.errorText = "Scan: " + refused.text;
        return result;
    }
    const std::vector<ScanCombination> combinations = scanCombinations(options);
    if (isTcp(options))
        return scanThroughEngine(engine, options, combinations, progress);
    // The engine's port may hold the device the scan opens.
    engine.closePort();
    // The SerialScan lives until the end of this statement, and what it refers to lives longer.
    return SerialScan(options, combinations, progress).run();
}

// The timeout to recommend for a found line: its least, the turnaround and the lateness seen, held
// between the link's default and its largest. A least of 40, a turnaround of 10 and 15833 us late
// make 40 + 10 + 16 = 66 ms, which is raised to the default where that is longer.
int scanFoundTimeoutMs(const ScanCombination &combination, int turnaroundMs, long long lateUs)
{
    const int fallback = PortSettings().timeoutMs;
    if (combination.baud == 0)
        return fallback;
    const long long late = (std::max(0LL, lateUs) + 999) / 1000;
    const long long needed = (long long)leastFor(combination) + turnaroundMs + late;
    return int(std::clamp<long long>(needed, fallback, LinkSettings::kMaxTimeoutMs));
}

// Writes the section to paste for one answer. The keys are those the scan was given beside its
// own.
std::string scanSettingsBlock(const ScanAnswer &answer, int port, const SettingOverrides &keys)
{
    const ScanCombination &combination = answer.combination;
    std::string block = "[port" + number(port) + "]\n";
    block += "device = " + settingsValueText(combination.device) + "\n";
    if (combination.baud != 0) {
        block += "baud = " + number(combination.baud) + "\n";
        block += "parity = " + std::string(1, combination.parity) + "\n";
        block += "data_bits = " + number(combination.dataBits) + "\n";
        block += "stop_bits = " + number(combination.stopBits) + "\n";
    }
    block += "unit = " + number(combination.unit) + "\n";
    // An answer without a timeout of its own gets one worked out from the combination alone.
    const int timeout = answer.timeoutMs > 0 ? answer.timeoutMs : scanFoundTimeoutMs(combination);
    if (timeout != PortSettings().timeoutMs)
        block += "timeout_ms = " + number(timeout) + "\n";
    // A key at its default says nothing a pasted section needs.
    const SettingOverrides defaults = settingWords(PortSettings());
    for (const auto &[key, value] : keys) {
        // The line's values are already written above from the answer, so a key that says
        // otherwise must not follow them; trace is left out as well.
        if (isScanOwnKey(key))
            continue;
        // The key is captured under a new name because C++17 lambdas cannot capture a structured
        // binding directly.
        const auto fallback =
            std::find_if(defaults.begin(), defaults.end(),
                         [&name = key](const auto &pair) { return pair.first == name; });
        // The comparison is of text, so a default spelled in another way is still written. So is a
        // key that has no default in the list.
        if (fallback == defaults.end() || fallback->second != value)
            block += key + " = " + settingsValueText(value) + "\n";
    }
    return block;
}
