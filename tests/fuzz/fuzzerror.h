#ifndef ZARVO_FUZZERROR_H
#define ZARVO_FUZZERROR_H

#include "error.h"
#include "fuzzcheck.h"

#include <QString>

#include <functional>

// The client's checks, whose details are Qt text.
inline void fuzzCheck(bool holds, const char *what, const QString &detail)
{
    if (!holds)
        fuzzFailure(what, detail.toStdString());
}

// Runs call and gives the Error number it threw, or 0 when it returned.
inline int errorNumberOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Error &e) {
        fuzzCheck(!e.text().isEmpty(), "an error carries a text");
        return e.number();
    }
    return 0;
}

#endif
