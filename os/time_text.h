/*
 * time_text.h - the calendar time and its one text form, ISO 8601 in UTC:
 * the record file's times (to the millisecond) and the trace's card headers
 * (to the microsecond). Monotonic time is the clock's (clock/real_time.h).
 *
 *   WallClockUs   the calendar time in microseconds since 1970 (UTC)
 *   UtcText       Us as 2026-12-23T15:50:01.123Z with Decimals (3 or 6)
 *                 digits of the second
 *   CalendarFrom  the program's calendar from now on: the system's calendar
 *                 read once, at ClockUs on the program's clock (real or
 *                 simulated), then carried on by that clock
 *   CalendarOff   back to the system's calendar (no program clock)
 *   CalendarUs    the calendar time at ClockUs on the program's clock; the
 *                 system's calendar now while none is set. The record file
 *                 and the trace both take their times from it, so theirs
 *                 agree, and follow a simulated clock in simulated time
 *
 * Per system (time_text_posix.cpp, time_text_windows.cpp): WallClockUs and
 * UtcFields, the calendar fields of a second; neither fails on a time the
 * system can show.
 */
#ifndef OS_TIME_TEXT_H
#define OS_TIME_TEXT_H

#include <cstdint>
#include <ctime>
#include <string>

int64_t WallClockUs();
std::string UtcText(int64_t Us, int Decimals);

void CalendarFrom(int64_t ClockUs);
void CalendarOff();
int64_t CalendarUs(int64_t ClockUs);

// The calendar fields of Seconds since 1970 in UTC.
struct tm UtcFields(time_t Seconds);

#endif
