#ifndef ZARVO_PLUGINLINK_H
#define ZARVO_PLUGINLINK_H

#include "clientstate.h"

// Creates the controller link by its class identity from the installed link plugin.
LinkFactory pluginLinkFactory();

#endif
