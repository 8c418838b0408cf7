#ifndef ZARVO_SETTINGSEDIT_H
#define ZARVO_SETTINGSEDIT_H

#include "linksettings.h"

#include <string>
#include <string_view>
#include <vector>

// New values for some of one port's keys, in the file's words ("baud", "9600").
struct PortEdit
{
    int port = 0;
    SettingOverrides values;
};

// The settings text with the ports' keys set, everything else left byte for byte:
// a key's line is rewritten in place (its indentation, spacing and trailing comment
// kept), a key its port lacks goes after the port's last key, and a port the text
// lacks gets a section of its own at the end. New lines end as the text's first
// line does (CR LF or LF); a byte order mark stays. The text is not judged here.
std::string editSettingsText(std::string_view text, const std::vector<PortEdit> &edits);

// Sets the ports' keys in the settings file, atomically: the result goes to a
// temporary file beside it, is judged by the link's own reader, and replaces the
// file by a rename, with the file's owner, group and mode kept (a symbolic link is
// followed and the file it names replaced). Refused, with the link's error and
// nothing written: a file that exists but cannot be read, a value or a result the
// link would refuse, a file whose owner or group the new file cannot be given
// (EPERM), a file with more than one hard link (EMLINK), which a rename would part,
// and a file that changed while it was edited. A file that does not exist is made,
// with its folder.
bool writeSettingsEdits(const std::string &fileName, const std::vector<PortEdit> &edits,
                        LinkSettingsError *error);

#endif
