/*
 * Carries out the link's operations as Modbus requests on one open line. Apart from closePort,
 * they run their bodies inside run(), which turns a LinkFailure thrown at any depth below it into
 * -1 and a stored error. A body checks that the port is open, then the arguments it has limits
 * for, and reaches transact() directly or through readValues and writeValues; there the line is
 * used and the result traced. openPort must succeed first: it fills mPort, whose unit, word order
 * and trace setting the requests use, and creates mLine, whose presence means that the port is
 * open.
 */
#include "modbusengine.h"

#include "argumentranges.h"
#include "linetcp.h"
#include "registermap.h"
#include "text.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

constexpr const char *kOpenPort = "OpenPort";

double milliseconds(Line::Clock::duration time)
{
    // Counting in double keeps the fraction: 1500 microseconds give 1.5.
    return std::chrono::duration<double, std::milli>(time).count();
}

std::string numberText(int n)
{
    return std::to_string(n);
}

void requireInRange(const char *what, int32_t value, ArgumentRanges::Range range)
{
    // Thrown before a request is built, so a refused argument causes no traffic. For a range of 1
    // to 32, module 40 gives "module 40 is out of range (1 to 32)".
    if (!range.contains(value)) {
        throw LinkFailure{EINVAL, std::string(what) + ' ' + numberText(value) +
                                      " is out of range (" + numberText(range.low) + " to " +
                                      numberText(range.high) + ")"};
    }
}

void requirePlaces(std::initializer_list<const int32_t *> places)
{
    // The callers test every pointer before the request, so a null one can't make an operation
    // fail after the exchange or with half its results stored.
    for (const int32_t *place : places) {
        if (!place)
            throw LinkFailure{EINVAL, "no place for a result (null pointer)"};
    }
}

} // namespace

ModbusEngine::ModbusEngine() = default;

ModbusEngine::~ModbusEngine()
{
    // In a destructor this runs the class's own closePort, not an override in a derived class.
    closePort();
}

std::string ModbusEngine::device() const
{
    // mPort keeps its settings after closing and after some failed openings, so mLine decides
    // whether there is a device to name.
    return mLine ? mPort.device : std::string();
}

void ModbusEngine::setOverrides(SettingOverrides overrides)
{
    // Takes effect at the next openPort, for whichever port that opens; a line already open keeps
    // its settings.
    mOverrides = std::move(overrides);
}

int ModbusEngine::errorNumber() const
{
    return mErrorNumber;
}

std::string ModbusEngine::errorText() const
{
    return mErrorText;
}

std::string ModbusEngine::errorCause() const
{
    // Gives "port not open" where errorText() gives "GetIR: port not open".
    return mErrorCause;
}

int32_t ModbusEngine::run(const char *operation, const std::function<void()> &body)
{
    // Only LinkFailure is caught; another exception, such as std::bad_alloc, goes on to the
    // caller. Success leaves the stored error of an earlier call in place, so the status alone
    // tells whether the call failed.
    try {
        body();
        return 0;
    } catch (const LinkFailure &failure) {
        mErrorNumber = failure.number;
        mErrorText = std::string(operation) + ": " + failure.cause;
        mErrorCause = failure.cause;
        return -1;
    }
}

Line &ModbusEngine::line() const
{
    if (!mLine)
        throw LinkFailure{ENOTCONN, "port not open"};
    return *mLine;
}

int32_t ModbusEngine::openPort(int32_t port)
{
    // The old line goes first, which frees its device in case the same port is opened again. A
    // failed openPort therefore leaves no port open, even when the number was out of range.
    closePort();
    return run(kOpenPort, [&] { open(port); });
}

// Nothing goes on the line here: the first operation's request is the first frame.
void ModbusEngine::open(int32_t port)
{
    // Has to come before settings.port(port), which indexes an array without a check.
    if (port < LinkSettings::kFirstPort || port > LinkSettings::kLastPort) {
        throw LinkFailure{ENODEV, "port " + numberText(port) + " has no device (ports " +
                                      numberText(LinkSettings::kFirstPort) + " to " +
                                      numberText(LinkSettings::kLastPort) + ")"};
    }
    // Read anew at each opening, so an edited file counts from the next openPort. A bad line in
    // another port's section fails this opening too.
    const LinkSettingsSource source = linkSettingsSource();
    LinkSettings settings;
    LinkSettingsError settingsError;
    if (!readLinkSettings(source, &settings, &settingsError))
        throw LinkFailure{settingsError.number, settingsError.text};
    // Applied after the file, so they win over it; the first refused pair ends the opening.
    for (const auto &[key, value] : mOverrides) {
        if (!applySettingOverride(&settings, port, key, value, &settingsError))
            throw LinkFailure{settingsError.number, settingsError.text};
    }
    mPort = settings.port(port);
    const auto &origins = settings.origins[size_t(port - LinkSettings::kFirstPort)];
    // A user who never set the port's device should learn where it came from.
    std::string note;
    if (!origins.contains("device")) {
        std::string why;
        if (settings.fileName.empty()) {
            why = "no settings file was found";
            // Two names searched give "no settings file was found at A or B".
            for (size_t i = 0; i < source.searched.size(); ++i)
                why += (i ? " or " : " at ") + source.searched[i];
        } else {
            why = settings.fileName + " sets no device for it";
        }
        note = " (the default device of port " + numberText(port) + ": " + why + ")";
    }
    // Comes after the overrides, so a timeout or baud given there can make up for a timeout in the
    // file that is too short. The other ports' timeouts are not checked.
    if (!checkPortTimeout(settings, port, &settingsError))
        throw LinkFailure{settingsError.number, settingsError.text};
    mTrace.open(mPort.traceFile);
    // If a constructor throws, mLine stays empty and the port counts as closed. mUnsettledLines is
    // the engine's own member, and closePort leaves it alone, so it lasts from one line to the
    // next.
    if (mPort.isTcp())
        mLine = std::make_unique<TcpLine>(mPort);
    else
        mLine = std::make_unique<RtuLine>(mPort, note, mUnsettledLines);
}

int32_t ModbusEngine::closePort()
{
    // Does nothing when no port is open, which openPort and the destructor rely on.
    mLine.reset();
    mTrace.close();
    return 0;
}

int32_t ModbusEngine::sendIR(int32_t number, int32_t module, int32_t zone)
{
    constexpr const char *op = "SendIR";
    return run(op, [&] {
        // Called only for its check: on a closed port ENOTCONN comes before any complaint about
        // the arguments. The other operations begin the same way.
        line();
        requireInRange("IR number", number, ArgumentRanges::kIrNumber);
        requireInRange("module", module, ArgumentRanges::kIrModule);
        requireInRange("zone", zone, ArgumentRanges::kIrZone);
        // Three values make six registers from kIrSendBase on, in this order.
        const int32_t values[] = {number, module, zone};
        writeValues(op, RegisterMap::kIrSendBase, values, 3);
    });
}

int32_t ModbusEngine::getIR(int32_t *number, int32_t *module, int32_t *zone)
{
    constexpr const char *op = "GetIR";
    return run(op, [&] {
        line();
        requirePlaces({number, module, zone});
        // Results arrive here and are copied out only after the request has succeeded, so a
        // failure leaves the caller's values untouched. The other reading operations do the same.
        int32_t values[3] = {};
        readValues(op, MODBUS_FC_READ_INPUT_REGISTERS, RegisterMap::kIrReceiveBase, values, 3);
        *number = values[0];
        *module = values[1];
        *zone = values[2];
    });
}

int32_t ModbusEngine::sendPoint(int32_t module, int32_t point, int32_t value)
{
    constexpr const char *op = "SendPoint";
    return run(op, [&] {
        line();
        requireInRange("module", module, ArgumentRanges::kSendPointModule);
        requireInRange("point", point, ArgumentRanges::kPoint);
        if (!ArgumentRanges::kPointValue.contains(value))
            throw LinkFailure{EINVAL, "value " + numberText(value) + " is not 0 or 1"};
        // The module is counted one higher here than in getPoint, hence the subtraction: module 3
        // here and module index 2 there give the same address for a point.
        ModbusFrame::Request request = {mPort.unit, MODBUS_FC_WRITE_SINGLE_COIL,
                                        RegisterMap::pointAddress(module - 1, point), 1};
        request.coil = value == 1;
        // Holds the same state as request.coil, in the form that trace() prints.
        uint8_t bit = uint8_t(value);
        transact(op, request, nullptr, &bit);
    });
}

int32_t ModbusEngine::getPoint(int32_t module, int32_t point, int32_t *status)
{
    constexpr const char *op = "GetPoint";
    return run(op, [&] {
        line();
        requireInRange("module index", module, ArgumentRanges::kGetPointModule);
        requireInRange("point", point, ArgumentRanges::kPoint);
        requirePlaces({status});
        // The module index goes in unchanged, unlike sendPoint's module.
        const ModbusFrame::Request request = {mPort.unit, MODBUS_FC_READ_COILS,
                                              RegisterMap::pointAddress(module, point), 1};
        uint8_t bit = 0;
        transact(op, request, nullptr, &bit);
        *status = bit ? 1 : 0;
    });
}

int32_t ModbusEngine::getTimer(int32_t timer, int32_t *value)
{
    constexpr const char *op = "GetTimer";
    return run(op, [&] {
        line();
        requireInRange("timer", timer, ArgumentRanges::kTimer);
        requirePlaces({value});
        int32_t read = 0;
        readValues(op, MODBUS_FC_READ_HOLDING_REGISTERS, RegisterMap::timerAddress(timer), &read,
                   1);
        *value = read;
    });
}

int32_t ModbusEngine::getVariable(int32_t variable, int32_t *value)
{
    constexpr const char *op = "GetVariable";
    return run(op, [&] {
        line();
        requireInRange("variable", variable, ArgumentRanges::kVariable);
        requirePlaces({value});
        int32_t read = 0;
        readValues(op, MODBUS_FC_READ_HOLDING_REGISTERS, RegisterMap::variableAddress(variable),
                   &read, 1);
        *value = read;
    });
}

int32_t ModbusEngine::getTime(int32_t *hour, int32_t *minute, int32_t *month, int32_t *date,
                              int32_t *year, int32_t *day)
{
    constexpr const char *op = "GetTime";
    return run(op, [&] {
        line();
        requirePlaces({hour, minute, month, date, year, day});
        // The registers hold the values in the order of the parameters, the month before the date;
        // setTime writes them in the same order.
        int32_t values[RegisterMap::kClockValues] = {};
        readValues(op, MODBUS_FC_READ_HOLDING_REGISTERS, RegisterMap::kClockBase, values,
                   RegisterMap::kClockValues);
        *hour = values[0];
        *minute = values[1];
        *month = values[2];
        *date = values[3];
        *year = values[4];
        *day = values[5];
    });
}

int32_t ModbusEngine::setTime(int32_t hour, int32_t minute, int32_t month, int32_t date,
                              int32_t year, int32_t day)
{
    // The controller judges the values itself and answers bad ones with an exception.
    constexpr const char *op = "SetTime";
    return run(op, [&] {
        // The open port is all that is checked before sending.
        line();
        const int32_t values[RegisterMap::kClockValues] = {hour, minute, month, date, year, day};
        writeValues(op, RegisterMap::kClockBase, values, RegisterMap::kClockValues);
    });
}

void ModbusEngine::readValues(const char *operation, int function, int address, int32_t *values,
                              int count)
{
    // Sized for the clock, the longest transfer here. count is in values of two registers each and
    // must not exceed kClockValues, or the array would overrun.
    uint16_t words[2 * RegisterMap::kClockValues] = {};
    // If this throws, the conversion below is skipped and values keeps its contents.
    transact(operation, {mPort.unit, function, address, 2 * count}, words, nullptr);
    fromRegisters(words, count, values);
}

void ModbusEngine::writeValues(const char *operation, int address, const int32_t *values, int count)
{
    uint16_t words[2 * RegisterMap::kClockValues] = {};
    toRegisters(values, count, words);
    ModbusFrame::Request request = {mPort.unit, MODBUS_FC_WRITE_MULTIPLE_REGISTERS, address,
                                    2 * count};
    // The request only points at the array, which lives until transact() has returned. The array
    // is also passed on its own, for the trace.
    request.words = words;
    transact(operation, request, words, nullptr);
}

void ModbusEngine::toRegisters(const int32_t *values, int count, uint16_t *words) const
{
    const bool highFirst = mPort.wordOrder == PortSettings::WordOrder::HighFirst;
    for (int i = 0; i < count; ++i) {
        // Value i takes registers 2i and 2i + 1, so the second value is in words[2] and words[3].
        // The word order setting swaps the two words within a value, never the order of the
        // values.
        words[2 * i] =
            highFirst ? RegisterMap::highWord(values[i]) : RegisterMap::lowWord(values[i]);
        words[2 * i + 1] =
            highFirst ? RegisterMap::lowWord(values[i]) : RegisterMap::highWord(values[i]);
    }
}

void ModbusEngine::fromRegisters(const uint16_t *words, int count, int32_t *values) const
{
    const bool highFirst = mPort.wordOrder == PortSettings::WordOrder::HighFirst;
    for (int i = 0; i < count; ++i) {
        // The mirror of toRegisters: the arguments are swapped for LowFirst, so fromWords gets the
        // high word first in both cases.
        values[i] = highFirst ? RegisterMap::fromWords(words[2 * i], words[2 * i + 1])
                              : RegisterMap::fromWords(words[2 * i + 1], words[2 * i]);
    }
}

// One request and its reply. For the trace, words or bits hold what was written, or
// receive what is read; a failure is traced on its way to run().
void ModbusEngine::transact(const char *operation, const ModbusFrame::Request &request,
                            uint16_t *words, uint8_t *bits)
{
    // Stands outside the try, so a port that is not open fails without a trace line.
    Line &on = line();
    const Line::Clock::time_point start = Line::Clock::now();
    // Stays equal to start when settle() itself fails; the trace then gives the total time alone.
    Line::Clock::time_point settled = start;
    try {
        // Comes before the exchange and is timed apart from it, so the trace can tell waiting for
        // the line from the request and its reply.
        on.settle();
        settled = Line::Clock::now();
        on.exchange(request, words, bits);
    } catch (const LinkFailure &failure) {
        if (mPort.trace)
            trace(operation, request, &failure, words, bits, Line::Clock::now() - start,
                  settled - start);
        // Passes on the same failure, so run() stores the number and cause that were traced.
        throw;
    }
    if (mPort.trace)
        trace(operation, request, nullptr, words, bits, Line::Clock::now() - start,
              settled - start);
}

void ModbusEngine::trace(const char *operation, const ModbusFrame::Request &request,
                         const LinkFailure *failure, const uint16_t *words, const uint8_t *bits,
                         Line::Clock::duration took, Line::Clock::duration settling)
{
    std::string text = Trace::localTime(std::chrono::system_clock::now()) + " zarvo-link " +
                       Text::shown(mPort.device) + ' ' + operation + " function " +
                       numberText(request.function) + " address " + numberText(request.address) +
                       " count " + numberText(request.count) + ": ";
    // Tested first, because after a failure words or bits need not hold a reply.
    if (failure) {
        text += "error " + numberText(failure->number) + ", " + failure->cause;
    } else if (words) {
        text += "registers";
        char word[8];
        // count is in registers here, so one value of an operation shows as two groups of four hex
        // digits, in the order they have on the line.
        for (int i = 0; i < request.count; ++i) {
            // A space, four digits and the terminator take 6 of the 8 bytes, as a 16-bit word
            // never needs a fifth digit.
            std::snprintf(word, sizeof word, " %04x", words[i]);
            text += word;
        }
    } else if (bits) {
        text += "bits";
        for (int i = 0; i < request.count; ++i)
            text += bits[i] ? " 1" : " 0";
    }
    char timing[96];
    // took includes the settling. 12.5 ms in all with 4 ms of settling gives " (12.500 ms, 4.000
    // ms of it waiting for a quiet line)"; a wait under 1 ms is left out and only the total is
    // shown.
    if (settling >= std::chrono::milliseconds(1)) {
        std::snprintf(timing, sizeof timing, " (%.3f ms, %.3f ms of it waiting for a quiet line)",
                      milliseconds(took), milliseconds(settling));
    } else {
        std::snprintf(timing, sizeof timing, " (%.3f ms)", milliseconds(took));
    }
    text += timing;
    text += '\n';
    // The line goes out in one call, its newline included.
    mTrace.write(text);
}
