#ifndef ZARVO_PORTKEYS_H
#define ZARVO_PORTKEYS_H

#include "linksettings.h"

#include <span>
#include <string>
#include <string_view>

// The keys of a port's section: how each value is judged and stored, and how a
// stored value is spelt again, side by side so that the two cannot drift apart.
struct PortKey
{
    std::string_view name;
    // Stores a good value and returns an empty string, or says what is wrong.
    std::string (*parse)(const std::string &text, PortSettings *port);
    // The port's value in the file's words.
    std::string (*print)(const PortSettings &port);
};

// The keys in the order they are listed and printed.
std::span<const PortKey> portKeys();

// The key of that name, or nullptr.
const PortKey *findPortKey(std::string_view name);

// Judges one key's value and stores it; an empty string when it is good, else the
// text that follows the key and value in a message (" is not a number").
std::string applyPortValue(PortSettings *port, const std::string &key, const std::string &value,
                           bool quoted);

// The host (without brackets) and port of a tcp:// device; false when it has another form.
bool parseTcpDevice(std::string_view device, std::string *host, int *port);

#endif
