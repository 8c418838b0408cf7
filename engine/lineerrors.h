#ifndef ZARVO_LINEERRORS_H
#define ZARVO_LINEERRORS_H

#include "linkfailure.h"
#include "linksettings.h"

#include <string>

// The link's words for what libmodbus or the system said of a port's device or a
// call on it, in the user's terms.
namespace LineErrors {

// A failed exchange: a timeout, the controller's exception, a reply libmodbus or the
// link refused, else the system's error.
LinkFailure call(const PortSettings &port, int error);
// A system error on the device or the connection.
LinkFailure io(const PortSettings &port, int error);
// Why the device could not be opened or connected; note says where a default
// device came from.
LinkFailure connect(const PortSettings &port, int error, const std::string &note = {});
// "timed out after N ms " and what was waited for.
LinkFailure timedOut(const PortSettings &port, const std::string &what);

// An exception a controller sent, with a code Modbus defines.
bool isException(int error);

} // namespace LineErrors

#endif
