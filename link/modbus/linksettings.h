#ifndef ZARVO_LINKSETTINGS_H
#define ZARVO_LINKSETTINGS_H

#include <QString>
#include <array>

// How the link reaches the controller behind one port number.
struct PortSettings
{
    enum class WordOrder { HighFirst, LowFirst };

    QString device; // an absolute device path, or tcp://host:port for a Modbus TCP gateway
    int baud = 19200;
    char parity = 'E';
    int dataBits = 8;
    int stopBits = 1;
    int unit = 1;
    int timeoutMs = 500;
    WordOrder wordOrder = WordOrder::HighFirst;
    bool trace = false;

    bool isTcp() const;
    // The host and port of a tcp:// device; empty when the device is a path.
    QString tcpHost() const;
    QString tcpService() const;
};

// The settings of all ports; port n starts out as /dev/ttyS{n-1} with the defaults above.
struct LinkSettings
{
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 8;
    static constexpr int kMaxTimeoutMs = 60000;

    LinkSettings();
    const PortSettings &port(int n) const { return ports[size_t(n - kFirstPort)]; }

    std::array<PortSettings, kLastPort - kFirstPort + 1> ports;
};

// Where the settings come from. A file named by ZARVO_LINK_CONFIG must exist;
// the one in the user's configuration folder may be missing (all defaults then).
struct LinkSettingsSource
{
    QString fileName;
    bool required = false;
};

struct LinkSettingsError
{
    int number = 0; // an errno value: EINVAL for bad contents, else what reading the file gave
    QString text;   // names the file, and the section, key and value at fault
};

LinkSettingsSource linkSettingsSource();

// Reads the settings strictly: an unknown section or key, or a value out of its
// range, fails the whole file. Fills settings only on success.
bool readLinkSettings(const LinkSettingsSource &source, LinkSettings *settings,
                      LinkSettingsError *error);

#endif
