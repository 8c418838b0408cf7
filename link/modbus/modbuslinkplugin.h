#ifndef ZARVO_MODBUSLINKPLUGIN_H
#define ZARVO_MODBUSLINKPLUGIN_H

#include "controllerlinkplugin.h"

#include <QObject>

// The plugin's root object: it hands out Modbus links. Its metadata file names
// the class identity clients ask for.
class ModbusLinkPlugin : public QObject, public ControllerLinkPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ControllerLinkPlugin_iid FILE "modbuslink.json")
    Q_INTERFACES(ControllerLinkPlugin)

public:
    using QObject::QObject;

    std::unique_ptr<ControllerLink> createLink() override;
};

#endif
