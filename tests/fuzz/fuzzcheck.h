#ifndef ZARVO_FUZZCHECK_H
#define ZARVO_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>

// A broken invariant is a finding: say which and abort so libFuzzer keeps the input.
[[noreturn]] inline void fuzzFailure(const char *what, const std::string &detail = {})
{
    std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
    std::abort();
}

inline void fuzzCheck(bool holds, const char *what, const std::string &detail = {})
{
    if (!holds)
        fuzzFailure(what, detail);
}

#endif
