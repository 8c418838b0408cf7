#include "portkeys.h"

#include "serialline.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <vector>

namespace {

constexpr int kAutoRtsDelay = -1;
constexpr int kTcpDefaultPort = 502;

// One word of the file and the value it stands for. A table of them both reads a
// value and spells it again.
template <typename T> struct Word
{
    std::string_view word;
    T value;
};

enum class Letters { Exact, AnyCase };

constexpr Word<char> kParities[] = {{"N", 'N'}, {"E", 'E'}, {"O", 'O'}};
static_assert(std::all_of(std::begin(kParities), std::end(kParities),
                          [](const Word<char> &p) { return SerialLine::isParity(p.value); }));
constexpr Word<PortSettings::WordOrder> kWordOrders[] = {
    {"high_first", PortSettings::WordOrder::HighFirst},
    {"low_first", PortSettings::WordOrder::LowFirst},
};
constexpr Word<PortSettings::SerialMode> kSerialModes[] = {
    {"rs232", PortSettings::SerialMode::Rs232},
    {"rs485", PortSettings::SerialMode::Rs485},
};
constexpr Word<PortSettings::Rts> kRtsModes[] = {
    {"none", PortSettings::Rts::None},
    {"up", PortSettings::Rts::Up},
    {"down", PortSettings::Rts::Down},
};
constexpr Word<bool> kBooleans[] = {{"true", true}, {"false", false}};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename T, size_t N>
bool findWord(const Word<T> (&words)[N], std::string_view text, Letters letters, T *value)
{
    for (const Word<T> &word : words) {
        if (letters == Letters::AnyCase ? equalsIgnoringCase(text, word.word) : text == word.word) {
            *value = word.value;
            return true;
        }
    }
    return false;
}

template <typename T, size_t N> std::string wordOf(const Word<T> (&words)[N], T value)
{
    const auto word = std::find_if(std::begin(words), std::end(words),
                                   [value](const Word<T> &w) { return w.value == value; });
    return word == std::end(words) ? std::string() : std::string(word->word);
}

// "is not N, E or O", the table's words and then any others it may be.
template <typename T, size_t N>
std::string notOneOf(const Word<T> (&words)[N], std::string_view other = {})
{
    std::vector<std::string_view> items;
    for (const Word<T> &word : words)
        items.push_back(word.word);
    if (!other.empty())
        items.push_back(other);
    std::string text = "is not ";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

// A word of the table stored, or what else it should have been.
template <typename T, size_t N>
std::string parseWord(const Word<T> (&words)[N], const std::string &text, Letters letters, T *out)
{
    return findWord(words, text, letters, out) ? std::string() : notOneOf(words);
}

bool readInt(const std::string &text, int *value)
{
    const char *first = text.data();
    const char *last = first + text.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    const auto [end, error] = std::from_chars(first, last, *value, 10);
    return error == std::errc() && end == last;
}

bool isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::string parseDevice(const std::string &text, PortSettings *port)
{
    if (text.starts_with("tcp://")) {
        std::string host;
        int tcpPort = 0;
        if (!parseTcpDevice(text, &host, &tcpPort))
            return "is not of the form tcp://host[:port]";
    } else if (!text.starts_with('/')) {
        return "is not an absolute device path or tcp://host[:port]";
    }
    port->device = text;
    return {};
}

std::string parseBaud(const std::string &text, PortSettings *port)
{
    int baud = 0;
    if (!readInt(text, &baud))
        return "is not a number";
    if (!SerialLine::isBaudRate(baud))
        return "is not a baud rate the serial port supports";
    port->baud = baud;
    return {};
}

std::string parseParity(const std::string &text, PortSettings *port)
{
    return parseWord(kParities, text, Letters::AnyCase, &port->parity);
}

std::string parseRanged(const std::string &text, int low, int high, int *out)
{
    int value = 0;
    if (!readInt(text, &value))
        return "is not a number";
    if (value < low || value > high)
        return "is not " + std::to_string(low) + " to " + std::to_string(high);
    *out = value;
    return {};
}

std::string parseDataBits(const std::string &text, PortSettings *port)
{
    return parseRanged(text, SerialLine::kMinDataBits, SerialLine::kMaxDataBits, &port->dataBits);
}

std::string parseStopBits(const std::string &text, PortSettings *port)
{
    return parseRanged(text, SerialLine::kMinStopBits, SerialLine::kMaxStopBits, &port->stopBits);
}

std::string parseUnit(const std::string &text, PortSettings *port)
{
    return parseRanged(text, SerialLine::kMinUnit, SerialLine::kMaxUnit, &port->unit);
}

std::string parseTimeout(const std::string &text, PortSettings *port)
{
    return parseRanged(text, 1, LinkSettings::kMaxTimeoutMs, &port->timeoutMs);
}

std::string parseWordOrder(const std::string &text, PortSettings *port)
{
    return parseWord(kWordOrders, text, Letters::Exact, &port->wordOrder);
}

// true and false write to standard error; an absolute path appends to that file.
std::string parseTrace(const std::string &text, PortSettings *port)
{
    bool on = false;
    if (findWord(kBooleans, text, Letters::AnyCase, &on)) {
        port->trace = on;
        port->traceFile.clear();
    } else if (text.starts_with('/')) {
        port->trace = true;
        port->traceFile = text;
    } else {
        return notOneOf(kBooleans, "an absolute file path");
    }
    return {};
}

std::string parseSerialMode(const std::string &text, PortSettings *port)
{
    return parseWord(kSerialModes, text, Letters::Exact, &port->serialMode);
}

std::string parseRts(const std::string &text, PortSettings *port)
{
    return parseWord(kRtsModes, text, Letters::Exact, &port->rts);
}

std::string parseRtsDelay(const std::string &text, PortSettings *port)
{
    if (text == "auto") {
        port->rtsDelayUs = kAutoRtsDelay;
        return {};
    }
    const std::string wrong = parseRanged(text, 0, LinkSettings::kMaxRtsDelayUs, &port->rtsDelayUs);
    return wrong.empty() ? wrong : wrong + " or auto";
}

// Judged as trace's words are: true or false, in any case.
std::string parseLocalEcho(const std::string &text, PortSettings *port)
{
    return parseWord(kBooleans, text, Letters::AnyCase, &port->localEcho);
}

std::string printParity(const PortSettings &port)
{
    const std::string word = wordOf(kParities, port.parity);
    return word.empty() ? std::string(1, port.parity) : word;
}

std::string printTrace(const PortSettings &port)
{
    return port.traceFile.empty() ? wordOf(kBooleans, port.trace) : port.traceFile;
}

std::string printRtsDelay(const PortSettings &port)
{
    return port.rtsDelayUs < 0 ? std::string("auto") : std::to_string(port.rtsDelayUs);
}

constexpr PortKey kKeys[] = {
    {"device", parseDevice, [](const PortSettings &p) { return p.device; }},
    {"baud", parseBaud, [](const PortSettings &p) { return std::to_string(p.baud); }},
    {"parity", parseParity, printParity},
    {"data_bits", parseDataBits, [](const PortSettings &p) { return std::to_string(p.dataBits); }},
    {"stop_bits", parseStopBits, [](const PortSettings &p) { return std::to_string(p.stopBits); }},
    {"unit", parseUnit, [](const PortSettings &p) { return std::to_string(p.unit); }},
    {"timeout_ms", parseTimeout, [](const PortSettings &p) { return std::to_string(p.timeoutMs); }},
    {"word_order", parseWordOrder,
     [](const PortSettings &p) { return wordOf(kWordOrders, p.wordOrder); }},
    {"trace", parseTrace, printTrace},
    {"serial_mode", parseSerialMode,
     [](const PortSettings &p) { return wordOf(kSerialModes, p.serialMode); }},
    {"rts", parseRts, [](const PortSettings &p) { return wordOf(kRtsModes, p.rts); }},
    {"rts_delay_us", parseRtsDelay, printRtsDelay},
    {"local_echo", parseLocalEcho,
     [](const PortSettings &p) { return wordOf(kBooleans, p.localEcho); }},
};

// "device, baud, ...", for the message of an unknown key.
std::string keyList()
{
    std::string list;
    for (const PortKey &key : kKeys)
        list += (list.empty() ? "" : ", ") + std::string(key.name);
    return list;
}

} // namespace

std::span<const PortKey> portKeys()
{
    return kKeys;
}

const PortKey *findPortKey(std::string_view name)
{
    const auto key = std::find_if(std::begin(kKeys), std::end(kKeys),
                                  [name](const PortKey &k) { return k.name == name; });
    return key == std::end(kKeys) ? nullptr : key;
}

std::string applyPortValue(PortSettings *port, const std::string &key, const std::string &value,
                           bool quoted)
{
    const PortKey *portKey = findPortKey(key);
    if (!portKey)
        return ": unknown key (the keys are " + keyList() + ")";
    // Only what the file can hold: a value from the command line is judged as the file's.
    if (!Text::isUtf8(value))
        return " is not valid UTF-8";
    if (Text::hasControl(value))
        return " holds a control character";
    // An unquoted comma made a list of the value once; it still must be quoted.
    if (!quoted && value.find(',') != value.npos)
        return " is a list, not one value (quote a value that holds a comma)";
    const std::string wrong = portKey->parse(value, port);
    return wrong.empty() ? wrong : ' ' + wrong;
}

bool parseTcpDevice(std::string_view text, std::string *hostName, int *tcpPort)
{
    if (!text.starts_with("tcp://"))
        return false;
    text.remove_prefix(6);
    std::string_view host;
    std::string_view rest;
    if (text.starts_with('[')) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != host.npos)
            return false;
    } else {
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        rest = colon == text.npos ? std::string_view() : text.substr(colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), isHostCharacter))
            return false;
    }
    int port = kTcpDefaultPort;
    if (!rest.empty()) {
        if (rest.front() != ':' || rest.size() == 1)
            return false;
        rest.remove_prefix(1);
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
        if (error != std::errc() || end != rest.data() + rest.size() || port < 1 || port > 65535)
            return false;
    }
    *hostName = std::string(host);
    *tcpPort = port;
    return true;
}
