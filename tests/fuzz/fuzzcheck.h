#ifndef ZARVO_FUZZCHECK_H
#define ZARVO_FUZZCHECK_H

#include "error.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <functional>

// A broken invariant is a finding: say which and abort so libFuzzer keeps the input.
[[noreturn]] inline void fuzzFailure(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "invariant broken: %s %s\n", what, qPrintable(detail));
    std::abort();
}

inline void fuzzCheck(bool holds, const char *what, const QString &detail = QString())
{
    if (!holds)
        fuzzFailure(what, detail);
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
