#ifndef ZARVO_LINKCALL_H
#define ZARVO_LINKCALL_H

#include "busycursor.h"
#include "clientstate.h"

#include <QLatin1StringView>

// The error a failing link operation becomes: the link's number, and a text
// that names the operation and gives the link's own words.
Error linkFailure(QLatin1StringView operation, const ControllerLink &link);

// Runs the ensure-link step, then one link operation under the busy cursor; a
// negative status becomes an Error right after the call.
template <typename Call> void callLink(ClientState &state, QLatin1StringView operation, Call &&call)
{
    ControllerLink &link = state.ensureLink();
    qint32 status;
    {
        const BusyCursor busy;
        status = call(link);
    }
    if (status < 0)
        throw linkFailure(operation, link);
}

#endif
