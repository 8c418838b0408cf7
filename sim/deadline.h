#ifndef ZARVO_SIM_DEADLINE_H
#define ZARVO_SIM_DEADLINE_H

#include <chrono>
#include <ctime>

namespace Sim::Deadline {

// Replies are due to the nanosecond on the monotonic clock, which ppoll takes.
inline timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

inline timespec later(timespec t, std::chrono::nanoseconds by)
{
    const long long ns = t.tv_nsec + by.count();
    t.tv_sec += time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    return t;
}

inline bool reached(const timespec &deadline)
{
    const timespec t = now();
    return t.tv_sec > deadline.tv_sec ||
           (t.tv_sec == deadline.tv_sec && t.tv_nsec >= deadline.tv_nsec);
}

// What is left until the deadline, for ppoll; only while it is not reached.
inline timespec left(const timespec &deadline)
{
    const timespec t = now();
    timespec rest = {deadline.tv_sec - t.tv_sec, deadline.tv_nsec - t.tv_nsec};
    if (rest.tv_nsec < 0) {
        --rest.tv_sec;
        rest.tv_nsec += 1000000000;
    }
    return rest;
}

} // namespace Sim::Deadline

#endif
