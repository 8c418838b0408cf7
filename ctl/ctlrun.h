#ifndef ZARVO_CTLRUN_H
#define ZARVO_CTLRUN_H

#include "ctlcommand.h"

#include <cstdint>
#include <string>
#include <vector>

class LinkEngine;

// What an operation's call returned and filled in.
struct CtlCallResult
{
    int32_t status = 0;
    const char *name = ""; // the link's name of the operation, "GetPoint"
    std::vector<int32_t> values;
    bool oneLine = false;
};

// Makes the call on the open port; module numbers typed from 1 become GetPoint's index.
CtlCallResult callCtlEngine(const CtlCall &call, LinkEngine &engine);

// The values one a line (get-time's six on one), or nothing for a call that returns none.
std::string ctlValuesText(const CtlCallResult &call);

// The engine's error for the failed call, read right after it, before closePort can
// replace it. `where` names the line of standard input the operation came from, if any.
std::string ctlFailureText(const LinkEngine &engine, const char *operation, int32_t status,
                           const std::string &where = {});

#endif
