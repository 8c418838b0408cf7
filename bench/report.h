#ifndef ZARVO_BENCH_REPORT_H
#define ZARVO_BENCH_REPORT_H

#include <cstdio>
#include <string>

// What every benchmark prints: a title, then one line per figure with ours, the
// reference, their ratio and whether the ratio meets its goal.
namespace Bench {

void printTitle(const std::string &title, const std::string &detail);
void printHeader(const char *what, const char *ours, const char *reference);
// Prints ours / reference against the goal "ratio <= goal"; goal <= 0 means none.
void printRatio(const std::string &what, double ours, double reference, double goal,
                const char *unit);
// For figures where the reference is the larger side (a peer's time over ours).
void printAdvantage(const std::string &what, double ours, double peer, const char *unit);

[[noreturn]] void fail(const std::string &text);

} // namespace Bench

#endif
