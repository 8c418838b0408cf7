#ifndef ZARVO_CLIENTSTATE_H
#define ZARVO_CLIENTSTATE_H

#include "controllerlink.h"
#include "error.h"
#include "linkthread.h"

#include <QtGlobal>
#include <functional>
#include <memory>

// Makes a new link instance; may throw Error when none can be made.
using LinkFactory = std::function<std::unique_ptr<ControllerLink>()>;

// The window's state record. Everything starts zeroed; the frames' handlers and
// Form_Load are the only writers.
struct ClientState
{
    explicit ClientState(LinkFactory linkFactory) : mLinkFactory(std::move(linkFactory)) {}

    // The ensure-link step: creates the one link instance on first need.
    ControllerLink &ensureLink()
    {
        if (!mLink) {
            std::unique_ptr<ControllerLink> link = mLinkFactory ? mLinkFactory() : nullptr;
            if (!link)
                throw Error(Error::LinkUnavailable,
                            QStringLiteral("The controller link could not be created."));
            mLink = std::move(link);
        }
        return *mLink;
    }

    LinkFactory mLinkFactory;
    std::unique_ptr<ControllerLink> mLink;
    // Declared after the link so that it ends before the link goes.
    LinkThread mLinkThread;
    qint16 mPort = 0;
    qint32 mHour = 0;
    qint32 mMinute = 0;
    qint32 mMonth = 0;
    qint32 mDate = 0;
    qint32 mYear = 0;
    qint32 mDay = 0;
    qint32 mArg1 = 0;
    qint32 mArg2 = 0;
    qint32 mArg3 = 0;
};

#endif
