#ifndef ZARVO_CTLWATCH_H
#define ZARVO_CTLWATCH_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CtlRecord;

// When a watch's rounds start: each at its slot, a whole number of intervals after the
// first round began, so that the pace holds however long each round takes. A round that
// ends past the next slot has overrun: it is counted, the next round starts at once, and
// the slots it missed are dropped, not made up in a burst.
class CtlWatchSchedule
{
public:
    using Clock = std::chrono::steady_clock;

    CtlWatchSchedule(Clock::duration interval, Clock::time_point start);

    // When the next round starts, the last one having ended at `ended`.
    Clock::time_point next(Clock::time_point ended);
    int64_t overruns() const { return mOverruns; }

private:
    const Clock::duration mInterval;
    const Clock::time_point mStart;
    int64_t mSlot = 0; // of the round that ran last
    int64_t mOverruns = 0;
};

// What a watch counts, for the line that ends it.
class CtlWatchTally
{
public:
    void read(const std::string &what, std::chrono::steady_clock::duration took, bool failed);
    void round() { ++mRounds; }

    int64_t failures() const { return mFailures; }
    // "zarvo-ctl: watch: 12 rounds, 24 reads, 1 failed, the slowest 3.216 ms (get-time),
    // 0 rounds overran the interval\n".
    std::string summary(int64_t overruns) const;

private:
    int64_t mRounds = 0;
    int64_t mReads = 0;
    int64_t mFailures = 0;
    std::chrono::steady_clock::duration mSlowest{};
    std::string mSlowestWhat;
};

// Whether --changes shows each read: the first, every failure, the first value after a
// failure, and a value that differs from the last one shown for the same read.
class CtlWatchChanges
{
public:
    explicit CtlWatchChanges(size_t reads);
    // Whether to show the record of read `index`, remembering it if so.
    bool shows(size_t index, const CtlRecord &record);

private:
    // The values last shown for each read; empty after a failure or before any.
    std::vector<std::optional<std::vector<int32_t>>> mShown;
};

#endif
