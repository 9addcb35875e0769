#include "time_text.h"

#include <cstdio>

std::string UtcText(int64_t Us, int Decimals) {
    struct tm Utc = UtcFields(static_cast<time_t>(Us / 1000000));
    char Text[48];  // "2026-12-23T15:50:01.123456Z" is 27 characters; years beyond 9999 fit too
    size_t N = std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%S", &Utc);
    if (Decimals == 6)
        std::snprintf(Text + N, sizeof Text - N, ".%06dZ", static_cast<int>(Us % 1000000));
    else
        std::snprintf(Text + N, sizeof Text - N, ".%03dZ", static_cast<int>(Us / 1000 % 1000));
    return Text;
}

namespace {
bool CalendarSet = false;
int64_t CalendarWallUs0 = 0, CalendarClockUs0 = 0;
}  // namespace

void CalendarFrom(int64_t ClockUs) {
    CalendarWallUs0 = WallClockUs();
    CalendarClockUs0 = ClockUs;
    CalendarSet = true;
}

void CalendarOff() {
    CalendarSet = false;
}

int64_t CalendarUs(int64_t ClockUs) {
    return CalendarSet ? CalendarWallUs0 + (ClockUs - CalendarClockUs0) : WallClockUs();
}
