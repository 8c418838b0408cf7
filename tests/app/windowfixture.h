/*
 * Builds a window whose link factory hands out recording links and whose error reporter fills a
 * list, so a test can drive the window and then check calls and errors. Both callbacks capture
 * this, so a fixture must stay at the address where it was built.
 */
#ifndef ZARVO_WINDOWFIXTURE_H
#define ZARVO_WINDOWFIXTURE_H

#include "error.h"
#include "frmmain.h"
#include "recordinglink.h"

#include <QList>
#include <memory>

// A window on a recording link, with its errors recorded instead of shown.
struct WindowFixture
{
    explicit WindowFixture(bool startIt = true)
    {
        window = std::make_unique<frmMain>([this]() -> std::unique_ptr<ControllerLink> {
            // Counted before the throw, so a refused attempt counts too.
            ++linksCreated;
            if (failCreation)
                throw Error(Error::LinkUnavailable, QStringLiteral("no link here"));
            auto made = std::make_unique<RecordingLink>();
            link = made.get();
            return made;
        });
        window->setErrorReporter([this](const Error &error) { errors.append(error); });
        if (startIt)
            started = window->start();
    }

    // The calls made since start-up's ClosePort.
    QList<RecordingLink::Call> callsAfterStart() const { return link->calls.mid(1); }

    std::unique_ptr<frmMain> window;
    RecordingLink *link = nullptr;
    int linksCreated = 0;
    bool failCreation = false;
    bool started = false;
    QList<Error> errors;
};

#endif
