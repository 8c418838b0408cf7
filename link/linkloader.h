#ifndef ZARVO_LINKLOADER_H
#define ZARVO_LINKLOADER_H

#include "controllerlink.h"

#include <QAnyStringView>
#include <QString>
#include <QStringList>
#include <memory>

// Where link plugins are looked for, in order: the plugins folder beside the
// running program (the build tree) and the one under the install prefix.
QStringList linkPluginFolders();

// Creates a new link of the given class from the first plugin in the plugin
// folders whose metadata carries that class identifier. On failure returns
// nothing and, when errorText is given, says what failed there.
std::unique_ptr<ControllerLink> createLinkByClassId(QAnyStringView classId,
                                                    QString *errorText = nullptr);

#endif
