#ifndef ZARVO_LINKCALL_H
#define ZARVO_LINKCALL_H

#include "clientstate.h"

#include <QLatin1StringView>
#include <optional>

// The error a failing link operation becomes: the link's number, and a text
// that names the operation and gives the link's own words.
Error linkFailure(QLatin1StringView operation, const ControllerLink &link);

// Runs the ensure-link step, then one link operation on the link thread; the
// handler waits for it, and a negative status becomes an Error right after.
template <typename Call> void callLink(ClientState &state, QLatin1StringView operation, Call &&call)
{
    ControllerLink &link = state.ensureLink();
    // The link's error is read on the thread that made the call.
    std::optional<Error> failure;
    state.mLinkThread.run([&] {
        if (call(link) < 0)
            failure = linkFailure(operation, link);
    });
    if (failure)
        throw *failure;
}

#endif
