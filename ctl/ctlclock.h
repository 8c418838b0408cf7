#ifndef ZARVO_CTLCLOCK_H
#define ZARVO_CTLCLOCK_H

#include <chrono>
#include <csignal>
#include <string>

// The clocks a run reads: the wall clock for the time each result is stamped with and
// for set-time now, the steady clock for a watch's pace and how long each read took.
// Tests give their own, which time moves on only when they say.
class CtlClock
{
public:
    virtual ~CtlClock() = default;

    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;

protected:
    CtlClock() = default;
    CtlClock(const CtlClock &) = default;
    CtlClock &operator=(const CtlClock &) = default;
};

// A watch's clock also waits, and says when the watch is to stop.
class CtlWatchClock : public CtlClock
{
public:
    // Waits until `when`, or less when the watch is asked to stop: false then.
    virtual bool waitUntil(std::chrono::steady_clock::time_point when) = 0;
    // Whether the watch is asked to stop, without waiting.
    virtual bool stopAsked() = 0;
};

// This computer's clocks, with SIGINT and SIGTERM as the watch's stop. The two are
// blocked in the thread that makes it, and so in every thread started after, and taken
// from a signalfd instead of by a handler: a signal never cuts a link call short, and
// waiting for the next round is a poll on that descriptor, not a loop. Make it before
// anything starts a thread, and keep it for as long as the watch runs.
class CtlStopSignals final : public CtlWatchClock
{
public:
    CtlStopSignals();
    ~CtlStopSignals() override;
    CtlStopSignals(const CtlStopSignals &) = delete;
    CtlStopSignals &operator=(const CtlStopSignals &) = delete;

    // Empty when the signals are taken; else why not, and nothing stops the watch.
    const std::string &error() const { return mError; }

    std::chrono::system_clock::time_point wallNow() const override;
    std::chrono::steady_clock::time_point steadyNow() const override;
    bool waitUntil(std::chrono::steady_clock::time_point when) override;
    bool stopAsked() override;

private:
    // Waits at most `timeout` for a signal; true when one came.
    bool signalled(const timespec *timeout);

    int mFd = -1;
    bool mStopped = false;
    bool mRestoreMask = false;
    sigset_t mOldMask{};
    std::string mError;
};

#endif
