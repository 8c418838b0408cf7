#ifndef ZARVO_BENCH_SAMPLES_H
#define ZARVO_BENCH_SAMPLES_H

#include <chrono>
#include <cstddef>
#include <vector>

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The times of one measured thing, in microseconds.
class Samples
{
public:
    void add(double micros) { mValues.push_back(micros); }
    std::size_t size() const { return mValues.size(); }
    bool empty() const { return mValues.empty(); }

    double median() const { return percentile(50.0); }
    // Nearest rank: the smallest value with at least p percent of the samples at or below it.
    double percentile(double p) const;

private:
    std::vector<double> mValues;
};

} // namespace Bench

#endif
