/*
 * Runs a fixed list of read calls round after round on one open port, writes their records, and
 * ends with a line of totals. runCtlWatch drives the rest: the schedule says when the next round
 * starts, the change filter whether a record is written, and the tally takes in each read, written
 * or not. Time, waiting and stop requests come through the clock passed in, and text leaves
 * through the writer, whose false return for a header or record ends the watch.
 */
#include "ctlwatch.h"

#include "ctlclock.h"
#include "ctlcommand.h"
#include "ctlformat.h"
#include "ctlrun.h"
#include "ctltables.h"
#include "ctltext.h"
#include "linkengine.h"

#include <cstdio>

CtlWatchSchedule::CtlWatchSchedule(Clock::duration interval, Clock::time_point start)
    : mInterval(interval), mStart(start)
{
}

CtlWatchSchedule::Clock::time_point CtlWatchSchedule::next(Clock::time_point ended)
{
    // Without a positive interval the rounds follow each other at once and none counts as overrun;
    // this also keeps zero out of the division below.
    if (mInterval <= Clock::duration::zero())
        return ended;
    const Clock::time_point due = mStart + (mSlot + 1) * mInterval;
    // Ending exactly on the due time is still on time.
    if (ended <= due) {
        ++mSlot;
        return due;
    }
    // With a 10 s interval, a round in slot 1 that ends at 37 s has missed 20 s: one overrun is
    // counted however many slots went by, mSlot becomes 37 / 10 = 3, and the next due time is 40
    // s.
    ++mOverruns;
    // The round that starts now takes the slot it falls in; the next keeps to the pace.
    mSlot = (ended - mStart) / mInterval;
    return ended;
}

void CtlWatchTally::read(const std::string &what, std::chrono::steady_clock::duration took,
                         bool failed)
{
    ++mReads;
    if (failed)
        ++mFailures;
    // The first read is taken whatever its time, so that a slowest read has a name even at zero
    // duration; a tie keeps the earlier one.
    if (mReads == 1 || took > mSlowest) {
        mSlowest = took;
        mSlowestWhat = what;
    }
}

std::string CtlWatchTally::summary(int64_t overruns) const
{
    const auto count = [](int64_t n, const char *one, const char *many) {
        return std::to_string(n) + ' ' + (n == 1 ? one : many);
    };
    std::string text =
        std::string(CtlTables::kProgram) + ": watch: " + count(mRounds, "round", "rounds") + ", " +
        count(mReads, "read", "reads") + ", " + std::to_string(mFailures) + " failed";
    if (mReads > 0) {
        char slowest[32];
        std::snprintf(slowest, sizeof slowest, "%.3f",
                      std::chrono::duration<double, std::milli>(mSlowest).count());
        text += std::string(", the slowest ") + slowest + " ms (" + mSlowestWhat + ")";
    }
    return text + ", " + count(overruns, "round", "rounds") + " overran the interval\n";
}

CtlWatchChanges::CtlWatchChanges(size_t reads) : mShown(reads) {}

bool CtlWatchChanges::shows(size_t index, const CtlRecord &record)
{
    // The index is not checked: it must be below the count given to the constructor.
    std::optional<std::vector<int32_t>> &shown = mShown[index];
    if (record.failed) {
        // Forgetting the values lets the next success show even when it equals the one before the
        // failure.
        shown.reset();
        return true;
    }
    if (shown && *shown == record.values)
        return false;
    shown = record.values;
    return true;
}

bool checkCtlWatchable(const CtlCall &call, std::string *why)
{
    for (const CtlTables::OperationInfo &info : CtlTables::kOperations) {
        if (info.operation != call.operation || info.reads())
            continue;
        std::vector<std::string> reads;
        for (const CtlTables::OperationInfo &read : CtlTables::kOperations) {
            if (read.reads())
                reads.emplace_back(read.name);
        }
        *why = std::string("watch: ") + info.name + " is not a read; a watch makes only reads (" +
               CtlText::joined(reads, ", ") + ")";
        return false;
    }
    return true;
}

int runCtlWatch(const CtlCommand &command, const std::vector<CtlCall> &calls, LinkEngine &engine,
                const CtlWriter &write, CtlWatchClock &clock)
{
    // A failed open returns before anything is printed on the output side, and there is no
    // summary.
    const int32_t openStatus = engine.openPort(command.port);
    if (openStatus < 0) {
        write({}, ctlFailureText(engine, "OpenPort", openStatus));
        return kCtlExitLinkFailure;
    }
    const CtlFormatter formatter(command.format, true);
    CtlWatchChanges changes(calls.size());
    CtlWatchTally tally;
    bool going = write(formatter.header(), {});
    CtlWatchSchedule schedule(command.watch.interval, clock.steadyNow());
    for (int32_t round = 0; going && !clock.stopAsked(); ++round) {
        tally.round();
        for (size_t i = 0; going && i < calls.size(); ++i) {
            // A stop asked for during a read is taken once it has ended.
            if (i > 0 && clock.stopAsked()) {
                going = false;
                break;
            }
            const CtlCall &call = calls[i];
            const auto started = clock.steadyNow();
            const CtlCallResult result = callCtlEngine(call, engine, clock);
            // Taken before the record is built and written, so a slow output does not count as a
            // slow read.
            const auto took = clock.steadyNow() - started;
            const CtlRecord record = ctlCallRecord(call, result, engine, clock.wallNow());
            std::string what = record.operation;
            for (const int32_t argument : record.arguments)
                what += ' ' + std::to_string(argument);
            tally.read(what, took, record.failed);
            if (!command.watch.changes || changes.shows(i, record))
                going = write(formatter.record(record), {});
        }
        // A count of 3 ends here after round 2, without waiting for a slot that would not be used.
        if (!going || round + 1 == command.watch.count)
            break;
        going = clock.waitUntil(schedule.next(clock.steadyNow()));
    }
    // Failed reads do not stop the watch; they only change its exit code.
    int exitCode = tally.failures() > 0 ? kCtlExitLinkFailure : kCtlExitSuccess;
    const int32_t closeStatus = engine.closePort();
    if (closeStatus < 0) {
        exitCode = kCtlExitLinkFailure;
        write({}, ctlFailureText(engine, "ClosePort", closeStatus));
    }
    // Passed as error text, so it stays apart from the records, and it is written however the loop
    // ended.
    write({}, tally.summary(schedule.overruns()));
    return exitCode;
}
