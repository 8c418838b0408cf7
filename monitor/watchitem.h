#ifndef ZARVO_WATCHITEM_H
#define ZARVO_WATCHITEM_H

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class LinkEngine;

// One thing the monitor reads each round: a variable, a timer, an I/O point or the clock.
struct WatchItem
{
    enum class Kind { Variable, Timer, Point, Clock };
    static constexpr int kClockValues = 6; // hour, minute, month, date, year, day of week

    Kind kind = Kind::Variable;
    int number = 0; // the variable's or timer's number; a point's module number, from 1
    int point = 0;  // a point's point

    // The clock has six values and no place on one axis with the others.
    bool isNumeric() const { return kind != Kind::Clock; }
    int valueCount() const { return isNumeric() ? 1 : kClockValues; }

    // "variable 7", "timer 3", "module 2 point 5", "clock": what the table, the
    // monitor's settings and the export call it.
    QString name() const;
    // The item a name stands for, its numbers within the controller's ranges.
    static std::optional<WatchItem> fromName(const QString &name);

    bool operator==(const WatchItem &other) const = default;
};

// One read: its values, or the link's error.
struct Reading
{
    int64_t timeMs = 0; // when the call returned, in ms since the epoch
    int errorNumber = 0;
    QString errorText;
    std::array<int32_t, WatchItem::kClockValues> values = {};

    bool ok() const { return errorNumber == 0; }
};

// Reads the item once through the engine, on the engine's thread.
Reading readItem(LinkEngine &engine, const WatchItem &item);

// The values as the table and the export show them: a number, or the clock as
// "2026-12-24T14:05 day 4" (the day of the week as the controller counts it).
QString valueText(const WatchItem &item, const int32_t *values);

#endif
