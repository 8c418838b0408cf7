#include "pluginlink.h"

#include "classid.h"
#include "linkloader.h"

LinkFactory pluginLinkFactory()
{
    return [] {
        QString why;
        std::unique_ptr<ControllerLink> link = createLinkByClassId(kControllerLinkClassId, &why);
        if (!link) {
            // The plugin loader's own reasons end with a full stop already.
            if (!why.endsWith(u'.'))
                why += u'.';
            throw Error(Error::LinkUnavailable,
                        QStringLiteral("The controller link could not be created: %1").arg(why));
        }
        return link;
    };
}
