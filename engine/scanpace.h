#ifndef ZARVO_SCANPACE_H
#define ZARVO_SCANPACE_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

// The order of the line scan's tries and waits, from what each of them saw: logic over a
// timeline alone, which the caller makes on the line and tells back with its times.
//
// Each combination is first tried fast: its request, then a wait for the first byte of an
// answer as long as the request takes on the line plus the turnaround allowance. Nothing
// at all back means nothing there, and the next try follows at once. A byte, in a try's
// wait or between tries, may be a late answer to any try made within one full timeout
// before it, at whatever settings that try had, so it does not count by itself unless
// the line had been silent one full timeout before its request and no other try's answer
// could still come. Otherwise the scan goes back: it waits for the line to be silent one
// full timeout, then makes those tries again, once each and the latest first, each with
// the long wait (the line's full timeout) on a silent line; only an answer inside its own
// long wait is reported. After the last try the scan listens until every try's answer
// would have come. A line that will not go quiet, or bytes that came when no try's answer
// could, twice, are traffic of the line's own.
class ScanPace
{
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    using Time = Clock::time_point;

    // A combination's waits for the first byte of an answer: the fast try's, and the
    // long wait of a try made again (never shorter than the fast one).
    struct Waits
    {
        Duration fast{};
        Duration full{};
    };

    struct Step
    {
        enum class Kind { Try, Quiet, Listen, Done };
        Kind kind = Kind::Done;
        std::size_t index = 0; // Try: the combination
        bool again = false;    // Try: made again, with the long wait
        Duration wait{};       // Try: for the first byte; Quiet: the silence it needs
        Duration giveUp{};     // Quiet: the longest it may take
        Time until{};          // Listen: for a byte until then
    };

    // What the try next() gave saw.
    struct Tried
    {
        enum class Heard { Nothing, Answer, Other };
        // false: bytes were waiting on the line, and the request was kept back; they came
        // after `since`, the end of the last look at the line.
        bool sent = true;
        Time since{};
        Time sentAt{};
        Heard heard = Heard::Nothing; // in its wait: an answer to it, or bytes that are none
        Time firstByteAt{};
    };

    enum class Traffic {
        None,
        NeverQuiet,  // the line was not silent for the time asked within twice that
        Unexplained, // bytes came, twice, when no try's answer could
    };

    ScanPace(std::vector<Waits> waits, bool all);

    Step next() const;
    // Returns whether the try's answer is reported.
    bool tried(const Tried &seen);
    // The quiet wait next() gave: whether the line went quiet, and when the wait ended.
    void quieted(bool quiet, Time endedAt);
    // What listening heard: the first byte's time, if one came.
    void listened(std::optional<Time> firstByteAt);

    const std::vector<std::size_t> &answers() const { return mAnswers; }
    Traffic traffic() const { return mTraffic; }
    // Tries made fast so far (each combination once), and made again.
    std::size_t triedFast() const { return mNext; }
    std::size_t triedAgain() const { return mAgainMade; }
    // What the rest takes at most if no byte comes any more.
    Duration left() const;

    // The most a scan of these combinations takes, besides the line's set-up for each try:
    // on a silent line every fast wait once and the last long wait listening; with noise
    // besides, every combination made again with its long wait after a quiet wait of up
    // to twice that, and one quiet wait for bytes no try can have caused.
    static Duration silentBound(const std::vector<Waits> &waits);
    static Duration worstBound(const std::vector<Waits> &waits);

private:
    struct Window
    {
        std::size_t index;
        Time sentAt;
        Time end; // after its long wait no answer of its counts
    };

    bool triedFast(std::size_t index, const Tried &seen);
    bool triedAgain(std::size_t index, const Tried &seen);
    void goBack(Time from);
    void unexplained(Duration quiet);
    void answer(std::size_t index);

    const std::vector<Waits> mWaits;
    const bool mAll;
    std::size_t mNext = 0;          // the next combination to try fast
    std::vector<Window> mOpen;      // fast tries whose answer may still come
    std::deque<std::size_t> mAgain; // to make again, in this order
    std::size_t mAgainMade = 0;
    std::optional<Time> mSilentSince; // the line known silent since, no answer to come
    bool mLastAgainHeard = false;     // the last try made again heard bytes
    bool mQuiet = false;              // a quiet wait is due
    Duration mQuietFor{};
    int mUnexplained = 0;
    std::vector<std::size_t> mAnswers;
    Traffic mTraffic = Traffic::None;
    bool mDone = false;
};

#endif
