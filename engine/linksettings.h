#ifndef ZARVO_LINKSETTINGS_H
#define ZARVO_LINKSETTINGS_H

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How the link reaches the controller behind one port number.
struct PortSettings
{
    enum class WordOrder { HighFirst, LowFirst };
    enum class SerialMode { Rs232, Rs485 };
    enum class Rts { None, Up, Down };

    std::string device; // an absolute device path, or tcp://host[:port] for a Modbus TCP gateway
    int baud = 19200;
    char parity = 'E';
    int dataBits = 8;
    int stopBits = 1;
    int unit = 1;
    int timeoutMs = 500;
    WordOrder wordOrder = WordOrder::HighFirst;
    bool trace = false;    // one line per transaction on standard error
    std::string traceFile; // or appended to this file, when set
    // For RS-485 adapters that need the kernel or libmodbus to switch the driver.
    SerialMode serialMode = SerialMode::Rs232;
    Rts rts = Rts::None;
    int rtsDelayUs = -1; // -1: libmodbus's own, one character's time
    // A half-duplex adapter that hands back every byte it sends: each request's own
    // bytes come before the reply.
    bool localEcho = false;

    bool isTcp() const;
    // The host and port of a tcp:// device (port 502 when none is given); empty for a path.
    std::string tcpHost() const;
    std::string tcpService() const;
};

// Where one port's value came from, for `zarvo-ctl settings`.
struct SettingOrigin
{
    enum class Kind { Default, File, CommandLine };

    Kind kind = Kind::Default;
    int line = 0; // the file's line, for Kind::File
};

// The settings of all ports; port n starts out as /dev/ttyS{n-1} with the defaults above.
struct LinkSettings
{
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 8;
    static constexpr int kPortCount = kLastPort - kFirstPort + 1;
    static constexpr int kMaxTimeoutMs = 60000;
    static constexpr int kMaxRtsDelayUs = 1000000;

    LinkSettings();
    const PortSettings &port(int n) const { return ports[size_t(n - kFirstPort)]; }
    PortSettings &port(int n) { return ports[size_t(n - kFirstPort)]; }

    std::array<PortSettings, kPortCount> ports;
    // Per port, the keys that were set and where; a key not here has its default.
    std::array<std::map<std::string, SettingOrigin>, kPortCount> origins;
    std::string fileName; // the file read; empty when none was
};

// Where the settings come from. A file named by ZARVO_LINK_CONFIG must exist;
// otherwise the first of the XDG configuration folders that holds one is read,
// and none at all means every port keeps its defaults.
struct LinkSettingsSource
{
    std::string fileName;
    bool required = false;
    std::vector<std::string> searched; // every file looked for, for the message of a default
};

struct LinkSettingsError
{
    int number = 0;   // an errno value: EINVAL for bad contents, else what reading the file gave
    std::string text; // names the file, and the section, key and value at fault
};

// What the command line sets for a port, on top of the file: key and value pairs
// in the file's words ("baud", "19200"), judged as the file's are.
using SettingOverrides = std::vector<std::pair<std::string, std::string>>;

// ZARVO_LINK_CONFIG, else $XDG_CONFIG_HOME/zarvo/link.ini (~/.config), else
// zarvo/link.ini in each of $XDG_CONFIG_DIRS (/etc/xdg): the first name that
// exists. A name that exists but cannot be read (a dangling link, a folder, no
// permission) is chosen too, so that reading it reports why.
LinkSettingsSource linkSettingsSource();

// Reads the settings strictly: an unknown section or key, or a value out of its
// range, fails the whole file. Fills settings only on success.
bool readLinkSettings(const LinkSettingsSource &source, LinkSettings *settings,
                      LinkSettingsError *error);

// Reads settings from the text of the named file as readLinkSettings reads the file.
bool parseLinkSettings(const std::string &fileName, std::string_view contents,
                       LinkSettings *settings, LinkSettingsError *error);

// Sets the port's key from the command line, judged as in the file; false and
// the error when the key or value is refused.
bool applySettingOverride(LinkSettings *settings, int port, const std::string &key,
                          const std::string &value, LinkSettingsError *error);

// The least timeout_ms that lets the link's longest request and longest reply pass
// on the port's line, as the simulator reckons it too; 0 over TCP, where the line's
// speed is not ours to know.
int leastTimeoutMs(const PortSettings &port);

// Whether the port's timeout_ms is at least leastTimeoutMs; when not, false and OpenPort's
// reason, naming where the value came from and the least that works.
bool checkPortTimeout(const LinkSettings &settings, int port, LinkSettingsError *error);

// The port's values in the file's words, keyed as the file keys them, in the order
// the keys are listed.
SettingOverrides settingWords(const PortSettings &port);

// The port's settings as `key = value` lines in the file's words, each value
// written as settingsValueText writes it, in the order the keys are listed, each
// followed by where it came from in a comment.
std::string describePortSettings(const LinkSettings &settings, int port);

// The one way a value is written, wherever the settings are printed or saved: as
// it stands when the link reads it back so, else in double quotes with \\ and \"
// for a backslash and a quote, and \uXXXX (\UXXXXXXXX) for a character a terminal
// would not show (a control, one that shows as nothing or turns the text around).
// Quoted are a value that is empty, holds a comma, ';', a quote or a backslash,
// has blanks at either end or starts with '#'. Bytes that are not UTF-8, which no
// value of the link holds, are written as \xNN, which the link refuses.
std::string settingsValueText(std::string_view value);

#endif
