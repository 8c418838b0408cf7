#ifndef ZARVO_CTLRUN_H
#define ZARVO_CTLRUN_H

#include "ctlcommand.h"
#include "ctlformat.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CtlClock;
class LinkEngine;

// What an operation's call returned and filled in.
struct CtlCallResult
{
    int32_t status = 0;
    const char *name = "";          // the link's name of the operation, "GetPoint"
    std::vector<int32_t> arguments; // as sent: set-time now's are the clock's it read
    std::vector<int32_t> values;
};

// The controller clock's six values for this computer's local time at `when`: hour,
// minute, month, date, year (four digits) and the day of the week, 1 (Monday) to 7
// (Sunday) as the controller counts it.
std::vector<int32_t> ctlLocalClock(std::chrono::system_clock::time_point when);

// Makes the call on the open port; module numbers typed from 1 become GetPoint's index,
// and set-time now takes its values from the clock right before it is sent.
CtlCallResult callCtlEngine(const CtlCall &call, LinkEngine &engine, const CtlClock &clock);

// The engine's error for the failed call, read right after it, before closePort can
// replace it.
std::string ctlErrorText(const LinkEngine &engine, const char *operation, int32_t status);

// The same as a line for standard error. `where` names the line of standard input the
// operation came from, if any.
std::string ctlFailureText(const LinkEngine &engine, const char *operation, int32_t status,
                           const std::string &where = {});

// The record of a call made, stamped `when`; its error read from the engine.
CtlRecord ctlCallRecord(const CtlCall &call, const CtlCallResult &result, const LinkEngine &engine,
                        std::chrono::system_clock::time_point when);

// The record of a call that could not be made: its line does not parse, or the port
// did not open. word is its operation as typed.
CtlRecord ctlFailedRecord(const CtlCall &call, const std::string &word, int number,
                          const std::string &text, std::chrono::system_clock::time_point when);

// zarvo-ctl's word for the operation, "get-variable".
const char *ctlOperationWord(CtlOperation operation);

#endif
