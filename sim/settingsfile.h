#ifndef ZARVO_SIM_SETTINGSFILE_H
#define ZARVO_SIM_SETTINGSFILE_H

#include <optional>
#include <string>
#include <string_view>

namespace Sim {

struct LineSettings;

// Writes through a temporary file beside the target and a rename, so a reader
// finds the old file or the whole new one, never a part.
bool writeFileAtomically(const std::string &path, std::string_view content, std::string *error);

// The link's settings file mapping port 1 to the line we serve, or to the
// gateway at a tcp:// device. Refuses a device path the settings format would
// not carry as it is.
std::optional<std::string> linkSettingsText(const LineSettings &line, std::string *error);

// The timeout_ms written for the line: its longest exchange's time on the
// line with room for the host, and never below the link's default.
int linkTimeoutMs(const LineSettings &line);

} // namespace Sim

#endif
