#ifndef ZARVO_FAKECLOCK_H
#define ZARVO_FAKECLOCK_H

#include "ctlclock.h"

#include <QList>
#include <chrono>

// A watch's clock whose time moves only when told: by a wait, which ends at once at the
// time waited for, or by advance(), as a read that takes long would move it. The wall
// clock moves with it from a start the test gives.
class FakeClock : public CtlWatchClock
{
public:
    using Steady = std::chrono::steady_clock;
    using Wall = std::chrono::system_clock;

    explicit FakeClock(Wall::time_point wallStart = Wall::time_point(std::chrono::seconds(0)))
        : mWallStart(wallStart)
    {
    }

    Wall::time_point wallNow() const override
    {
        return mWallStart + std::chrono::duration_cast<Wall::duration>(mNow - Steady::time_point());
    }
    Steady::time_point steadyNow() const override { return mNow; }

    bool waitUntil(Steady::time_point when) override
    {
        waitedFor << elapsedMs(when);
        if (stopAtWait > 0 && waitedFor.size() >= stopAtWait)
            stopped = true;
        if (stopped)
            return false;
        if (when > mNow)
            mNow = when;
        return true;
    }
    bool stopAsked() override { return stopped; }

    void advance(std::chrono::milliseconds by) { mNow += by; }
    // Milliseconds since the clock's start.
    static qint64 elapsedMs(Steady::time_point when)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(when - Steady::time_point())
            .count();
    }

    QList<qint64> waitedFor;  // each wait's end, in ms since the start
    qsizetype stopAtWait = 0; // the wait that a stop ends, counting from 1; 0: none
    bool stopped = false;

private:
    Wall::time_point mWallStart;
    Steady::time_point mNow{};
};

#endif
