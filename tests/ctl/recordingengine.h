/*
 * Forwards each link engine call to one recording link, with the arguments, the out-pointers and
 * the returned status passed on unchanged. A test sets answers and failures on the link, hands the
 * engine to the code under test and then reads the recorded calls back from the same link. Nothing
 * is checked or converted on the way, so module numbers arrive exactly as the caller gave them.
 */
#ifndef ZARVO_RECORDINGENGINE_H
#define ZARVO_RECORDINGENGINE_H

#include "linkengine.h"
#include "recordinglink.h"

// The tests' recording link seen as a link engine, so that zarvo-ctl's runs are
// recorded, answered and failed as the client's are.
class RecordingEngine : public LinkEngine
{
public:
    // Public because tests work on it directly, before a run to script it and after the run to
    // compare its calls. It lives and dies with the engine.
    RecordingLink link;

    int32_t openPort(int32_t port) override { return link.OpenPort(port); }
    int32_t sendIR(int32_t number, int32_t module, int32_t zone) override
    {
        return link.SendIR(number, module, zone);
    }
    int32_t closePort() override { return link.ClosePort(); }
    int32_t getIR(int32_t *number, int32_t *module, int32_t *zone) override
    {
        return link.GetIR(number, module, zone);
    }
    int32_t sendPoint(int32_t module, int32_t point, int32_t value) override
    {
        return link.SendPoint(module, point, value);
    }
    int32_t getPoint(int32_t module, int32_t point, int32_t *status) override
    {
        return link.GetPoint(module, point, status);
    }
    int32_t getTimer(int32_t timer, int32_t *value) override { return link.GetTimer(timer, value); }
    int32_t getVariable(int32_t variable, int32_t *value) override
    {
        return link.GetVariable(variable, value);
    }
    int32_t getTime(int32_t *hour, int32_t *minute, int32_t *month, int32_t *date, int32_t *year,
                    int32_t *day) override
    {
        return link.GetTime(hour, minute, month, date, year, day);
    }
    int32_t setTime(int32_t hour, int32_t minute, int32_t month, int32_t date, int32_t year,
                    int32_t day) override
    {
        return link.SetTime(hour, minute, month, date, year, day);
    }

    int errorNumber() const override { return link.lastErrorNumber(); }
    std::string errorText() const override { return link.lastErrorText().toStdString(); }
};

#endif
