#ifndef ZARVO_FONTCONFIGURATION_H
#define ZARVO_FONTCONFIGURATION_H

#include <QStringView>
#include <fontconfig/fontconfig.h>
#include <memory>

// The font configuration the client runs with. Fontconfig reads the system's
// whole configuration when first used: on Debian 12 33 files and 80 KB of
// rules, 3 to 4 ms of every start, nearly all of them about particular families: substitutes
// for missing or generic names, generic names for families, rendering and
// synthesis for particular faces. The window asks for its one face by name
// and draws it unhinted, so the client reads the system's configuration
// itself with only what concerns that face: fonts.conf less its include of
// conf.d, and of conf.d, by fontconfig's own numbering, the font folders and
// the system's rendering defaults (00 to 19), the files that read the user's
// and the machine's own settings (50-user.conf, 51-local.conf) and the choice
// of fonts there are (70 to 79). The same fonts are listed and the window's
// face is drawn the same way, in under 1 ms. A configuration named in the
// environment (FONTCONFIG_FILE, FONTCONFIG_PATH, FONTCONFIG_SYSROOT) is left to
// fontconfig as it is.
namespace FontConfiguration {

// A fontconfig configuration of one's own, released when it goes.
struct ConfigRelease
{
    void operator()(FcConfig *config) const { FcConfigDestroy(config); }
};
using Config = std::unique_ptr<FcConfig, ConfigRelease>;

// Whether a file of conf.d is read: one fontconfig reads at all (two digits
// first, ".conf" last) of those named above.
bool readsRuleFile(QStringView fileName);

// The configuration above, its fonts listed; nothing when any part of the
// system's configuration cannot be read as fontconfig reads it.
Config loadWithoutFamilyRules();

// Makes that configuration fontconfig's current one, before the toolkit first
// asks for a font; false, and nothing changed, when the environment names a
// configuration or the system's cannot be read, and fontconfig then loads its
// standard one on first use.
bool install();

} // namespace FontConfiguration

#endif
