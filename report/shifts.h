/*
 * shifts.h - shifts in local time (internal to the report library).
 *
 *   ShiftClock::Start  reads the zone (TZ, else the system's) once
 *   ShiftClock::Find   the shift of the calendar a time (UTC ms) falls in:
 *                      its start and end (UTC ms), its name ("2027-01-04
 *                      22:00": the local date and time it starts) and its
 *                      zone at the start ("CET, UTC+01:00"); false when the
 *                      time is beyond what the system's clock functions take
 *   LocalZoneName      the zone's name as the system gives it (TZ, else
 *                      /etc/localtime's name under zoneinfo)
 *   LocalTimeText      UTC ms as "2027-01-04 10:02:11 CET"
 */
#ifndef REPORT_SHIFTS_H
#define REPORT_SHIFTS_H

#include <string>

#include "report.h"

namespace report {

struct Shift {
    int64_t FromMs = 0, ToMs = 0;
    std::string Name, Zone;
};

struct ShiftClock {
    static void Start();
    static bool Find(const ShiftCalendar &C, int64_t Ms, Shift &Out);
};

std::string LocalZoneName();
std::string LocalTimeText(int64_t Ms);

}  // namespace report

#endif
