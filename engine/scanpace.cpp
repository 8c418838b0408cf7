#include "scanpace.h"

#include <algorithm>

namespace {

// Bytes no try's answer can be: the first is waited out, the second ends the scan.
constexpr int kUnexplainedAllowed = 1;

} // namespace

ScanPace::ScanPace(std::vector<Waits> waits, bool all) : mWaits(std::move(waits)), mAll(all) {}

ScanPace::Step ScanPace::next() const
{
    Step step;
    if (mDone)
        return step;
    if (mQuiet) {
        step.kind = Step::Kind::Quiet;
        step.wait = mQuietFor;
        step.giveUp = 2 * mQuietFor;
    } else if (!mAgain.empty()) {
        step.kind = Step::Kind::Try;
        step.index = mAgain.front();
        step.again = true;
        step.wait = mWaits[step.index].full;
    } else if (mNext < mWaits.size()) {
        step.kind = Step::Kind::Try;
        step.index = mNext;
        step.wait = mWaits[step.index].fast;
    } else if (!mOpen.empty()) {
        // An answer to the last tries may still come.
        step.kind = Step::Kind::Listen;
        for (const Window &open : mOpen)
            step.until = std::max(step.until, open.end);
    }
    return step;
}

bool ScanPace::tried(const Tried &seen)
{
    const Step step = next();
    if (step.kind != Step::Kind::Try)
        return false;
    return step.again ? triedAgain(step.index, seen) : triedFast(step.index, seen);
}

bool ScanPace::triedFast(std::size_t index, const Tried &seen)
{
    if (!seen.sent) {
        goBack(seen.since);
        return false;
    }
    const Duration full = mWaits[index].full;
    ++mNext;
    // An answer counts by itself only where nothing else can have caused it: the line
    // silent one full timeout before the request, and no other try's answer still to come.
    const bool alone = mSilentSince && *mSilentSince + full <= seen.sentAt &&
                       std::none_of(mOpen.begin(), mOpen.end(), [&seen](const Window &open) {
                           return open.end >= seen.firstByteAt;
                       });
    mOpen.push_back({index, seen.sentAt, seen.sentAt + full});
    if (seen.heard == Tried::Heard::Nothing)
        return false;
    if (seen.heard == Tried::Heard::Answer && alone) {
        mOpen.clear();
        mSilentSince.reset();
        answer(index);
        return true;
    }
    goBack(seen.firstByteAt);
    return false;
}

bool ScanPace::triedAgain(std::size_t index, const Tried &seen)
{
    if (!seen.sent) {
        // Right after a try made again that heard bytes, the rest of them; otherwise
        // nothing the scan sent can have caused them.
        if (!mLastAgainHeard)
            unexplained(mWaits[index].full);
        mQuiet = true;
        mQuietFor = mWaits[index].full;
        mSilentSince.reset();
        mLastAgainHeard = false;
        return false;
    }
    mAgain.pop_front();
    ++mAgainMade;
    mLastAgainHeard = seen.heard != Tried::Heard::Nothing;
    if (seen.heard == Tried::Heard::Answer) {
        mSilentSince.reset();
        answer(index);
        return true;
    }
    if (seen.heard == Tried::Heard::Nothing)
        mSilentSince = seen.sentAt;
    else
        mSilentSince.reset();
    return false;
}

// The tries whose answer may be what came from `from` on are made again, the latest
// first, once the line has been silent the longest of their long waits.
void ScanPace::goBack(Time from)
{
    mSilentSince.reset();
    std::vector<Window> candidates;
    for (const Window &open : mOpen) {
        if (open.end >= from)
            candidates.push_back(open);
    }
    mOpen.clear();
    if (candidates.empty()) {
        unexplained(mWaits[std::min(mNext, mWaits.size() - 1)].full);
        return;
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Window &a, const Window &b) { return a.sentAt > b.sentAt; });
    mQuietFor = Duration::zero();
    for (const Window &candidate : candidates) {
        mAgain.push_back(candidate.index);
        mQuietFor = std::max(mQuietFor, mWaits[candidate.index].full);
    }
    mQuiet = true;
}

void ScanPace::unexplained(Duration quiet)
{
    if (++mUnexplained > kUnexplainedAllowed) {
        mTraffic = Traffic::Unexplained;
        mDone = true;
        return;
    }
    mQuiet = true;
    mQuietFor = quiet;
}

void ScanPace::quieted(bool quiet, Time endedAt)
{
    if (!mQuiet)
        return;
    mQuiet = false;
    mLastAgainHeard = false;
    if (!quiet) {
        mTraffic = Traffic::NeverQuiet;
        mDone = true;
        return;
    }
    mSilentSince = endedAt - mQuietFor;
}

void ScanPace::listened(std::optional<Time> firstByteAt)
{
    if (firstByteAt)
        goBack(*firstByteAt);
    else
        mOpen.clear();
}

void ScanPace::answer(std::size_t index)
{
    mAnswers.push_back(index);
    if (!mAll)
        mDone = true;
}

ScanPace::Duration ScanPace::left() const
{
    if (mDone)
        return Duration::zero();
    Duration left = mQuiet ? mQuietFor : Duration::zero();
    for (const std::size_t index : mAgain)
        left += mWaits[index].full;
    for (std::size_t index = mNext; index < mWaits.size(); ++index)
        left += mWaits[index].fast;
    if (mNext < mWaits.size() || !mOpen.empty())
        left += mWaits.back().full;
    return left;
}

ScanPace::Duration ScanPace::silentBound(const std::vector<Waits> &waits)
{
    Duration sum{};
    Duration longest{};
    for (const Waits &wait : waits) {
        sum += wait.fast;
        longest = std::max(longest, wait.full);
    }
    return sum + longest;
}

// Each going back makes at least one try again and waits at most twice the longest long
// wait among those it makes again: counted against that try, three long waits a try at
// most; one quiet wait for bytes nothing explains, whose second ends the scan; and the
// listening after the last try.
ScanPace::Duration ScanPace::worstBound(const std::vector<Waits> &waits)
{
    Duration sum{};
    Duration longest{};
    for (const Waits &wait : waits) {
        sum += wait.fast + 3 * wait.full;
        longest = std::max(longest, wait.full);
    }
    return sum + 3 * longest;
}
