#ifndef ZARVO_CONTROLLERLINK_H
#define ZARVO_CONTROLLERLINK_H

#include <QString>
#include <QtGlobal>

// The component that speaks to the controller. Callers rely on the order of the
// virtual functions below, so new operations go after lastErrorText(), never between.
//
// Every operation returns a status: negative is a failure, whose number and text
// lastErrorNumber() and lastErrorText() then give; zero and positive are success.
// By-reference values are the caller's own 32-bit integers, read back after the call.
class ControllerLink
{
public:
    virtual ~ControllerLink() = default;

    virtual qint32 OpenPort(qint32 port) = 0;
    virtual qint32 SendIR(qint32 number, qint32 module, qint32 zone) = 0;
    virtual qint32 ClosePort() = 0;
    virtual qint32 GetIR(qint32 *number, qint32 *module, qint32 *zone) = 0;
    virtual qint32 SendPoint(qint32 module, qint32 point, qint32 value) = 0;
    virtual qint32 GetPoint(qint32 module, qint32 point, qint32 *status) = 0;
    virtual qint32 GetTimer(qint32 timer, qint32 *value) = 0;
    virtual qint32 GetVariable(qint32 variable, qint32 *value) = 0;
    virtual qint32 GetTime(qint32 *hour, qint32 *minute, qint32 *month, qint32 *date, qint32 *year,
                           qint32 *day) = 0;
    virtual qint32 SetTime(qint32 hour, qint32 minute, qint32 month, qint32 date, qint32 year,
                           qint32 day) = 0;

    // The error of the last failing call; unspecified after a success.
    virtual qint32 lastErrorNumber() const = 0;
    virtual QString lastErrorText() const = 0;

protected:
    ControllerLink() = default;
    ControllerLink(const ControllerLink &) = default;
    ControllerLink &operator=(const ControllerLink &) = default;
};

#endif
