/*
 * Keeps readings in a ring of three parallel vectors. They grow up to the capacity, then each new
 * reading overwrites the oldest, and slot() turns a place counted from the oldest into one in the
 * vectors. The flags refer to errors by number, so errorIndex() never removes one, even when its
 * readings are gone.
 */
#include "history.h"

#include "watchitem.h"

// A capacity of 0 becomes 1, as slot() and append() divide by it.
History::History(size_t capacity, int width) : mCapacity(capacity > 0 ? capacity : 1), mWidth(width)
{
    // Reserved, not filled: the pages are the system's until readings are written to them.
    mTimes.reserve(mCapacity);
    mValues.reserve(mCapacity * size_t(mWidth));
    mFlags.reserve(mCapacity);
}

size_t History::bytesPerReading(int width)
{
    return sizeof(int64_t) + size_t(width) * sizeof(int32_t) + sizeof(uint32_t);
}

void History::append(const Reading &reading, bool startsWatch)
{
    uint32_t flags = reading.ok() ? 0 : errorIndex(reading.errorNumber, reading.errorText);
    if (startsWatch)
        flags |= kStartsWatch;
    if (mSize < mCapacity) {
        // Filling up: the slots after the last are the vectors' ends.
        mTimes.push_back(reading.timeMs);
        mFlags.push_back(flags);
        for (int k = 0; k < mWidth; ++k)
            mValues.push_back(reading.ok() ? reading.values[size_t(k)] : 0);
        ++mSize;
        return;
    }
    // With capacity 3 the fourth reading goes into slot 0 and mFirst becomes 1, so reading 2, the
    // newest, is found at (1 + 2) % 3 = 0.
    const size_t at = mFirst;
    mFirst = (mFirst + 1) % mCapacity;
    ++mDropped;
    mTimes[at] = reading.timeMs;
    mFlags[at] = flags;
    for (int k = 0; k < mWidth; ++k)
        mValues[at * size_t(mWidth) + size_t(k)] = reading.ok() ? reading.values[size_t(k)] : 0;
}

uint32_t History::errorIndex(int number, const QString &text)
{
    const QString key = QString::number(number) + QLatin1Char(' ') + text;
    const auto found = mErrorIndex.constFind(key);
    if (found != mErrorIndex.constEnd())
        return found.value();
    mErrors.push_back({number, text});
    const auto index = uint32_t(mErrors.size());
    mErrorIndex.insert(key, index);
    return index;
}

int History::errorNumber(size_t i) const
{
    const uint32_t index = mFlags[slot(i)] & kErrorMask;
    return index == 0 ? 0 : mErrors[index - 1].number;
}

QString History::errorText(size_t i) const
{
    const uint32_t index = mFlags[slot(i)] & kErrorMask;
    return index == 0 ? QString() : mErrors[index - 1].text;
}

size_t History::lowerBound(int64_t timeMs) const
{
    // Readings before low are earlier than the time, those from high on are not; the two meet at
    // the answer, or at mSize when all are earlier.
    size_t low = 0;
    size_t high = mSize;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (this->timeMs(middle) < timeMs)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
