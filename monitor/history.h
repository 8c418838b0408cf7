#ifndef ZARVO_HISTORY_H
#define ZARVO_HISTORY_H

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

struct Reading;

// What was read of one item, oldest first: a fixed number of readings, the oldest
// dropped to make room for a new one once it is full, so that a watch of any length
// takes a bounded amount of memory.
class History
{
public:
    // Each reading holds `width` values (one, or the clock's six).
    History(size_t capacity, int width);

    // startsWatch marks the first reading after a Start: the value before it does
    // not hold until it.
    void append(const Reading &reading, bool startsWatch);

    size_t size() const { return mSize; }
    size_t capacity() const { return mCapacity; }
    int width() const { return mWidth; }
    // How many of the oldest readings were dropped.
    uint64_t dropped() const { return mDropped; }

    // Reading i, from 0 for the oldest kept.
    int64_t timeMs(size_t i) const { return mTimes[slot(i)]; }
    bool ok(size_t i) const { return (mFlags[slot(i)] & kErrorMask) == 0; }
    bool startsWatch(size_t i) const { return (mFlags[slot(i)] & kStartsWatch) != 0; }
    // Its values; all 0 for a failed read.
    const int32_t *values(size_t i) const { return &mValues[slot(i) * size_t(mWidth)]; }
    int errorNumber(size_t i) const;
    QString errorText(size_t i) const;

    // The first reading at or after the time (size() when none), the readings being
    // in the order they were made.
    size_t lowerBound(int64_t timeMs) const;

    // What one reading takes, besides the texts of the distinct errors.
    static size_t bytesPerReading(int width);

private:
    static constexpr uint32_t kStartsWatch = 0x80000000u;
    static constexpr uint32_t kErrorMask = 0x7fffffffu;

    struct Error
    {
        int number;
        QString text;
    };

    size_t slot(size_t i) const { return (mFirst + i) % mCapacity; }
    uint32_t errorIndex(int number, const QString &text);

    const size_t mCapacity;
    const int mWidth;
    size_t mFirst = 0;
    size_t mSize = 0;
    uint64_t mDropped = 0;
    std::vector<int64_t> mTimes;
    std::vector<int32_t> mValues;
    // 0 for a value, else the error's place in mErrors plus 1; kStartsWatch besides.
    std::vector<uint32_t> mFlags;
    // A failing item fails the same way over and over: each distinct error is kept once.
    std::vector<Error> mErrors;
    QHash<QString, uint32_t> mErrorIndex;
};

#endif
