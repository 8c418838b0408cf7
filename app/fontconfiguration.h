#ifndef ZARVO_FONTCONFIGURATION_H
#define ZARVO_FONTCONFIGURATION_H

#include <QStringView>
#include <fontconfig/fontconfig.h>

// The font configuration the client runs with. Fontconfig reads the system's
// whole configuration when first used: here 80 KB of rules, 3.3 ms of every
// start, most of them choosing families for generic or unknown names (family
// substitution, generic identification and generic aliases, files 30 to 49 and
// 60 to 69 of conf.d by fontconfig's own numbering). The window asks for its
// one face by name, so the client reads the system's configuration itself,
// those rules left out: the same font directories and caches, rendering
// defaults, the machine's and the user's own settings, font selection and
// synthesis. A configuration named in the environment (FONTCONFIG_FILE,
// FONTCONFIG_PATH, FONTCONFIG_SYSROOT) is left to fontconfig as it is.
namespace FontConfiguration {

// Whether a file of conf.d is read: one fontconfig reads at all (two digits
// first, ".conf" last) whose number is outside the family rules' ranges.
bool readsRuleFile(QStringView fileName);

// The configuration above, its fonts listed; nothing when any part of the
// system's configuration cannot be read as fontconfig reads it. Owned by the
// caller (FcConfigDestroy).
FcConfig *loadWithoutFamilyRules();

// Makes that configuration fontconfig's current one, before the toolkit first
// asks for a font; false, and nothing changed, when the environment names a
// configuration or the system's cannot be read, and fontconfig then loads its
// standard one on first use.
bool install();

} // namespace FontConfiguration

#endif
