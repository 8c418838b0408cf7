#ifndef ZARVO_FAULTPLAN_H
#define ZARVO_FAULTPLAN_H

#include <QString>
#include <QStringList>
#include <cstdint>

// A simulator that plays one fault of a kind on exactly the nth request it is
// sent and answers everything else normally. OpenPort sends nothing, so
// request 1 is the first operation's own request.
struct OneFault
{
    QStringList arguments;          // for zarvo-sim
    std::uint8_t exceptionCode = 0; // which exception an "exception" fault answers
};

// Works the starting value out with the simulator's own fault generator.
OneFault oneFaultOnRequest(const QString &kind, int request);

// What the link says of an exception reply, libmodbus's name of it included.
QString exceptionCause(std::uint8_t code);

#endif
