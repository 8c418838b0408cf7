#ifndef ZARVO_SIM_CALENDAR_H
#define ZARVO_SIM_CALENDAR_H

#include <cstdint>

namespace Sim {

// The six values the controller's clock shows, plus the seconds it keeps to
// itself. Day of week runs 1 (Monday) to 7 (Sunday) and is set by the user,
// not derived from the date.
struct CalendarTime
{
    int hour = 0;
    int minute = 0;
    int month = 1;
    int date = 1;
    int year = 2000;
    int dayOfWeek = 6;
    int second = 0;

    friend bool operator==(const CalendarTime &, const CalendarTime &) = default;
};

namespace Calendar {

inline constexpr int kFirstYear = 2000;
inline constexpr int kLastYear = 2099;
// 2000-01-01 to 2100-01-01: the clock wraps back to 2000 after 2099.
inline constexpr std::int64_t kDaysInRange = 36525;
inline constexpr std::int64_t kSecondsPerDay = 86400;

bool isLeapYear(int year);
int daysInMonth(int month, int year);
// Every field in range, the date valid for its month and year.
bool isValid(const CalendarTime &t);

// Seconds since 2000-01-01 00:00:00 and back; t must be valid.
std::int64_t toSeconds(const CalendarTime &t);
// The fields for a seconds count in [0, kDaysInRange * kSecondsPerDay); the
// day of week is left as given.
CalendarTime fromSeconds(std::int64_t seconds, int dayOfWeek);

} // namespace Calendar
} // namespace Sim

#endif
