#ifndef ZARVO_CLASSID_H
#define ZARVO_CLASSID_H

#include <QLatin1StringView>

// The class identity of the controller link. Clients find the link by this
// identifier alone, whatever the plugin file is called; the plugin's metadata
// file carries the same value.
inline constexpr QLatin1StringView kControllerLinkClassId{"{6d3f2a1e-8c47-4b9e-a512-3e0c9b7d4f68}"};

#endif
