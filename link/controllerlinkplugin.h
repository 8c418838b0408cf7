#ifndef ZARVO_CONTROLLERLINKPLUGIN_H
#define ZARVO_CONTROLLERLINKPLUGIN_H

#include "controllerlink.h"

#include <QtPlugin>
#include <memory>

// What a link plugin's root object offers: new, independent link instances.
// The plugin's metadata names the class it creates under the key "ClassId".
class ControllerLinkPlugin
{
public:
    virtual ~ControllerLinkPlugin() = default;
    virtual std::unique_ptr<ControllerLink> createLink() = 0;
};

#define ControllerLinkPlugin_iid "org.zarvo.Lumo.ControllerLinkPlugin/1.0"
Q_DECLARE_INTERFACE(ControllerLinkPlugin, ControllerLinkPlugin_iid)

#endif
