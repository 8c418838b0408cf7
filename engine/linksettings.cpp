/*
 * Turns the INI file, the environment and the command line into the settings of the ports,
 * remembering where each set value came from. linkSettingsSource picks a file name;
 * readLinkSettings and parseLinkSettings hand the text to SettingsReader, which passes each pair
 * to applyPortValue. Overrides come afterwards through the same function and replace what the file
 * gave. checkPortTimeout belongs after both, as it judges the baud, framing and timeout that
 * finally hold. LinkSettings::origins ties the steps together: file and command line fill it, and
 * the timeout check and describePortSettings read it, taking a missing key as a default.
 */
#include "linksettings.h"

#include "portkeys.h"
#include "serialline.h"
#include "settingslexer.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kConfigName = "/zarvo/link.ini";

using SettingsLexer::fail;
using SettingsLexer::Line;

// The port of a section named port1 to port8, or 0.
int sectionPort(const std::string &name)
{
    // The size is tested first, so name[4] exists when it is read. "port3" gives 3, while "port",
    // "port9" and "port10" give 0.
    if (name.size() != 5 || !name.starts_with("port") || name[4] < '1' || name[4] > '8')
        return 0;
    return name[4] - '0';
}

// The reader for the INI form users write: [portN] headers, key = value pairs (a value
// may be quoted), comments from ';' or from '#' at the start of a line, blank lines.
// Anything else fails the whole file at its line; so does a section or key given twice.
class SettingsReader
{
public:
    // Keeps plain pointers, so both targets must outlive the reader. The settings change pair by
    // pair: after a failed read they hold what was accepted up to that line.
    SettingsReader(const std::string &fileName, LinkSettings *settings, LinkSettingsError *error)
        : mFileName(fileName), mSettings(settings), mError(error)
    {
    }

    bool read(std::string_view contents)
    {
        // A fault found by the lexer is reported before the line's kind is looked at. A line that
        // is neither section nor pair has no effect, and the first bad line ends the reading.
        for (const Line &line : SettingsLexer::lines(contents)) {
            const std::string_view text = contents.substr(line.begin, line.end - line.begin);
            if (!line.fault.empty())
                return lineFault(line.number, text, line.fault);
            if (line.kind == Line::Kind::Section && !startSection(line.number, text, line.name))
                return false;
            if (line.kind == Line::Kind::Pair && !readPair(text, line))
                return false;
        }
        return true;
    }

private:
    bool lineFault(int number, std::string_view line, const std::string &why)
    {
        return fail(mError, EINVAL,
                    mFileName + ": line " + std::to_string(number) + ": '" + Text::shown(line) +
                        "' " + why);
    }

    bool startSection(int number, std::string_view text, const std::string &name)
    {
        const int port = sectionPort(name);
        if (port == 0) {
            return lineFault(number, text,
                             "names an unknown section (the sections are [port1] to [port8])");
        }
        const auto seen = mLines.find(name);
        if (seen != mLines.end()) {
            return lineFault(number, text,
                             "repeats the section [" + name + "] of line " +
                                 std::to_string(seen->second));
        }
        // Recorded only once the header is accepted; mSection and mPort then hold for the pairs up
        // to the next header.
        mLines.emplace(name, number);
        mSection = name;
        mPort = port;
        return true;
    }

    bool readPair(std::string_view text, const Line &line)
    {
        // mPort is 0 until the first header is accepted, so a pair above it has no port to go to.
        if (mPort == 0)
            return lineFault(line.number, text, "stands outside the sections [port1] to [port8]");
        // With the section in the name, baud in [port1] and baud in [port2] are separate entries,
        // and the slash keeps keys apart from the sections' own entries.
        const std::string where = mSection + '/' + line.name;
        const auto seen = mLines.find(where);
        if (seen != mLines.end() && findPortKey(line.name)) {
            return lineFault(line.number, text,
                             "repeats the key " + line.name + " of line " +
                                 std::to_string(seen->second));
        }
        mLines.emplace(where, line.number);
        // Empty when the value was taken; otherwise the end of the message, with its own leading
        // space.
        const std::string wrong =
            applyPortValue(&mSettings->port(mPort), line.name, line.value, line.quoted);
        if (!wrong.empty()) {
            // Says what is wrong in the form "[port1] baud = 19k2 is not a number".
            return fail(mError, EINVAL,
                        mFileName + ": [" + mSection + "] " + Text::shown(line.name) + " = " +
                            Text::shown(line.value) + wrong);
        }
        // Reached only for an accepted value, so an origin never stands for a refused one. Port 1
        // is at index 0.
        mSettings->origins[size_t(mPort - LinkSettings::kFirstPort)][line.name] = {
            SettingOrigin::Kind::File, line.number};
        return true;
    }

    const std::string mFileName;
    LinkSettings *const mSettings;
    LinkSettingsError *const mError;
    std::string mSection;
    int mPort = 0;
    // The line each section ("port1") and each key ("port1/unit") was given on.
    std::map<std::string, int> mLines;
};

std::string environment(const char *name)
{
    // An unset variable and one set to nothing look the same to the callers.
    const char *value = std::getenv(name);
    return value ? value : "";
}

bool exists(const std::string &name)
{
    struct stat info = {};
    // lstat looks at the link itself, so a dangling one counts as existing. So does a name that
    // fails with another error, such as EACCES; the search then stops there instead of quietly
    // taking a later folder's file.
    return ::lstat(name.c_str(), &info) == 0 || errno != ENOENT;
}

std::string absolute(const std::string &name)
{
    if (name.starts_with('/'))
        return name;
    char folder[4096];
    // Without a current folder to put in front, the name stays relative.
    if (!::getcwd(folder, sizeof folder))
        return name;
    return std::string(folder) + '/' + name;
}

} // namespace

bool PortSettings::isTcp() const
{
    return device.starts_with("tcp://");
}

std::string PortSettings::tcpHost() const
{
    std::string host;
    int port = 0;
    return parseTcpDevice(device, &host, &port) ? host : std::string();
}

std::string PortSettings::tcpService() const
{
    std::string host;
    int port = 0;
    return parseTcpDevice(device, &host, &port) ? std::to_string(port) : std::string();
}

LinkSettings::LinkSettings()
{
    for (size_t i = 0; i < ports.size(); ++i)
        ports[i].device = "/dev/ttyS" + std::to_string(i);
}

LinkSettingsSource linkSettingsSource()
{
    const std::string named = environment("ZARVO_LINK_CONFIG");
    // A named file is the whole search: the standard folders are not tried, and the file is marked
    // as required.
    if (!named.empty())
        return {absolute(named), true, {absolute(named)}};

    LinkSettingsSource source;
    // A relative folder would depend on where we were started, so the standard
    // ignores it; a relative HOME is ignored the same way.
    std::string home = environment("XDG_CONFIG_HOME");
    if (!home.starts_with('/')) {
        const std::string user = environment("HOME");
        home = user.starts_with('/') ? user + "/.config" : std::string();
    }
    // home is empty when neither variable gave an absolute folder; without this test the search
    // would include /zarvo/link.ini in the root folder.
    if (!home.empty())
        source.searched.push_back(home + kConfigName);
    std::string folders = environment("XDG_CONFIG_DIRS");
    if (folders.empty())
        folders = "/etc/xdg";
    // For "/a:/b" start is 0, then 3, and 6 ends the loop. Past the last colon find gives npos,
    // which min cuts to the length, so the last folder is taken too. An empty entry, as in
    // "/a::/b", fails the test for a leading slash.
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (folder.starts_with('/'))
            source.searched.push_back(folder + kConfigName);
        start = end + 1;
    }
    for (const std::string &name : source.searched) {
        if (exists(name)) {
            source.fileName = name;
            return source;
        }
    }
    // Nothing was found: fileName stays empty, and searched still lists the names for a later
    // message.
    return source;
}

bool readLinkSettings(const LinkSettingsSource &source, LinkSettings *settings,
                      LinkSettingsError *error)
{
    std::string contents;
    struct stat info = {};
    bool missing = false;
    if (!SettingsLexer::readFile(source, &contents, &info, &missing, error))
        return false;
    // Fresh settings have an empty fileName, by which ModbusEngine::open knows that no file was
    // read.
    if (missing) {
        *settings = LinkSettings();
        return true;
    }
    return parseLinkSettings(source.fileName, contents, settings, error);
}

bool parseLinkSettings(const std::string &fileName, std::string_view contents,
                       LinkSettings *settings, LinkSettingsError *error)
{
    // Filled apart from the caller's settings, which a file that fails half way therefore leaves
    // as they were.
    LinkSettings parsed;
    if (!SettingsReader(fileName, &parsed, error).read(contents))
        return false;
    parsed.fileName = fileName;
    *settings = std::move(parsed);
    return true;
}

bool applySettingOverride(LinkSettings *settings, int port, const std::string &key,
                          const std::string &value, LinkSettingsError *error)
{
    // The port must be 1 to 8, since port() does not check its index; ModbusEngine::open tests the
    // number before coming here.
    const std::string wrong = applyPortValue(&settings->port(port), key, value, true);
    if (!wrong.empty()) {
        return fail(error, EINVAL,
                    "command line: " + Text::shown(key) + " = " + Text::shown(value) + wrong);
    }
    // Replaces any entry the file left for the key, so a later message about the value names the
    // command line and not a line of the file.
    settings->origins[size_t(port - LinkSettings::kFirstPort)][key] = {
        SettingOrigin::Kind::CommandLine, 0};
    return true;
}

int leastTimeoutMs(const PortSettings &port)
{
    if (port.isTcp())
        return 0;
    return SerialLine::exchangeTimeMs(port.baud, port.parity, port.dataBits, port.stopBits);
}

// A timeout shorter than the exchange's own time on the line would fail every call,
// or worse, let the reply to one request pass for the answer to the next.
bool checkPortTimeout(const LinkSettings &settings, int port, LinkSettingsError *error)
{
    const PortSettings &line = settings.port(port);
    const int least = leastTimeoutMs(line);
    // Over TCP least is 0, so a timeout of 0 or more passes.
    if (line.timeoutMs >= least)
        return true;
    const auto &origins = settings.origins[size_t(port - LinkSettings::kFirstPort)];
    const auto origin = origins.find("timeout_ms");
    const std::string n = std::to_string(port);
    const std::string value = std::to_string(line.timeoutMs);
    std::string where;
    if (origin == origins.end())
        where = "[port" + n + "] timeout_ms = " + value + " (the default)";
    else if (origin->second.kind == SettingOrigin::Kind::CommandLine)
        where = "command line: timeout_ms = " + value;
    else
        where = settings.fileName + ": [port" + n + "] timeout_ms = " + value;
    // 8 data bits, parity E and 1 stop bit give "8E1".
    const std::string framing =
        std::to_string(line.dataBits) + line.parity + std::to_string(line.stopBits);
    error->number = EINVAL;
    error->text = where + " is too short for the line: the longest request and reply take " +
                  std::to_string(least) + " ms at " + std::to_string(line.baud) + " baud " +
                  framing + " (set timeout_ms to at least " + std::to_string(least) + ")";
    return false;
}

SettingOverrides settingWords(const PortSettings &port)
{
    SettingOverrides words;
    for (const PortKey &key : portKeys())
        words.emplace_back(key.name, key.print(port));
    return words;
}

std::string describePortSettings(const LinkSettings &settings, int port)
{
    const auto &origins = settings.origins[size_t(port - LinkSettings::kFirstPort)];
    const SettingOverrides values = settingWords(settings.port(port));
    std::string text;
    // A line comes out like "baud = 9600  ; link.ini:4", the origin behind the semicolon that
    // starts a comment in the file.
    for (const auto &[key, value] : values) {
        text += key;
        text += " = ";
        text += settingsValueText(value);
        // Works because settingWords and origins use the same key names; a key printed under a
        // different name from the one it is set by would show as a default.
        const auto origin = origins.find(key);
        if (origin == origins.end())
            text += "  ; default";
        else if (origin->second.kind == SettingOrigin::Kind::CommandLine)
            text += "  ; command line";
        else
            text +=
                "  ; " + Text::shown(settings.fileName) + ":" + std::to_string(origin->second.line);
        text += '\n';
    }
    return text;
}
