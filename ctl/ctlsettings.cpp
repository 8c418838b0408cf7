#include "ctlcommand.h"

#include "ctltext.h"
#include "text.h"

CtlRunResult runCtlSettings(const CtlCommand &command)
{
    CtlRunResult result;
    const LinkSettingsSource source = linkSettingsSource();
    LinkSettings settings;
    LinkSettingsError error;
    bool read = readLinkSettings(source, &settings, &error);
    for (const auto &[key, value] : command.overrides) {
        if (!read)
            break;
        read = applySettingOverride(&settings, command.port, key, value, &error);
    }
    if (!read) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = CtlText::errorLine(error.number, error.text);
        return result;
    }

    // A comment and a section header around the lines: what is printed can go into a file.
    if (!settings.fileName.empty()) {
        result.output = "# settings file: " + Text::shown(settings.fileName) + "\n";
    } else {
        std::vector<std::string> searched;
        for (const std::string &name : source.searched)
            searched.push_back(Text::shown(name));
        result.output = "# no settings file (looked for " + CtlText::joined(searched, ", ") + ")\n";
    }
    result.output += "[port" + std::to_string(command.port) + "]\n";
    result.output += describePortSettings(settings, command.port);
    return result;
}
