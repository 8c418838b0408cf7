#ifndef ZARVO_LINKFAILURE_H
#define ZARVO_LINKFAILURE_H

#include <string>

// Why a link operation failed: thrown where the failure arises, caught once per
// operation, which then reports "Operation: cause" with the number.
struct LinkFailure
{
    int number;        // an errno value, or one of libmodbus's
    std::string cause; // what failed, naming the device or the file, without the operation
};

#endif
