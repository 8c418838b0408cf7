#ifndef ZARVO_LINKENGINE_H
#define ZARVO_LINKENGINE_H

#include <cstdint>
#include <string>

// The controller link's operations in plain C++, for programs that use the link
// without Qt (zarvo-ctl) and for the Qt plugin that wraps it. The operations,
// their order, statuses, error numbers and texts are those of ControllerLink:
// a negative status is a failure, whose number (an errno value, or one of
// libmodbus's) and text errorNumber() and errorText() then give.
class LinkEngine
{
public:
    virtual ~LinkEngine() = default;

    virtual int32_t openPort(int32_t port) = 0;
    virtual int32_t sendIR(int32_t number, int32_t module, int32_t zone) = 0;
    virtual int32_t closePort() = 0;
    virtual int32_t getIR(int32_t *number, int32_t *module, int32_t *zone) = 0;
    virtual int32_t sendPoint(int32_t module, int32_t point, int32_t value) = 0;
    virtual int32_t getPoint(int32_t module, int32_t point, int32_t *status) = 0;
    virtual int32_t getTimer(int32_t timer, int32_t *value) = 0;
    virtual int32_t getVariable(int32_t variable, int32_t *value) = 0;
    virtual int32_t getTime(int32_t *hour, int32_t *minute, int32_t *month, int32_t *date,
                            int32_t *year, int32_t *day) = 0;
    virtual int32_t setTime(int32_t hour, int32_t minute, int32_t month, int32_t date, int32_t year,
                            int32_t day) = 0;

    // The error of the last failing call; unspecified after a success.
    virtual int errorNumber() const = 0;
    virtual std::string errorText() const = 0;

protected:
    LinkEngine() = default;
    LinkEngine(const LinkEngine &) = default;
    LinkEngine &operator=(const LinkEngine &) = default;
};

#endif
