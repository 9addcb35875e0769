// Shifts in local time: the calendar read strictly, and the shift a time
// falls in. A shift starts at the first instant the local clock shows its
// start on its date (of a time the clock shows twice, when clocks go back,
// the first; of a time it never shows, when clocks go forward, the instant
// it jumps past it), and lasts to the next shift's start: a shift across a
// change of the clocks is an hour shorter or longer.

#include "shifts.h"

#include <cstdlib>
#include <ctime>
#include <cstdio>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace report {

const char *const DefaultShifts = "06:00,14:00,22:00";

std::string ParseShiftCalendar(const std::string &Text, ShiftCalendar &Out) {
    constexpr size_t Most = 24;
    Out.StartsMin.clear();
    if (Text.empty()) return "no start time given";
    size_t P = 0;
    for (;;) {
        size_t Comma = Text.find(',', P);
        std::string T = Text.substr(P, Comma == std::string::npos ? std::string::npos : Comma - P);
        auto Digit = [&](size_t I) { return T[I] >= '0' && T[I] <= '9'; };
        if (T.size() != 5 || !Digit(0) || !Digit(1) || T[2] != ':' || !Digit(3) || !Digit(4))
            return "'" + T + "' is not a start time HH:MM (two digits each, such as 06:00)";
        int H = (T[0] - '0') * 10 + (T[1] - '0'), M = (T[3] - '0') * 10 + (T[4] - '0');
        if (H > 23 || M > 59) return "'" + T + "' is not a time of day (00:00 to 23:59)";
        int Min = H * 60 + M;
        if (!Out.StartsMin.empty() && Min <= Out.StartsMin.back())
            return "'" + T + "' does not come after the start before it (the starts go in the order of the day, each once)";
        if (Out.StartsMin.size() == Most) return "more than " + std::to_string(Most) + " shifts a day";
        Out.StartsMin.push_back(Min);
        if (Comma == std::string::npos) break;
        P = Comma + 1;
    }
    return "";
}

std::string ShiftCalendarText(const ShiftCalendar &C) {
    std::string T;
    for (int Min : C.StartsMin) {
        char Out[16];
        std::snprintf(Out, sizeof Out, "%02d:%02d", Min / 60 % 100, Min % 60);
        T += (T.empty() ? "" : ",") + std::string(Out);
    }
    return T;
}

namespace {

int64_t FloorDiv(int64_t A, int64_t B) {
    return A / B - (A % B != 0 && (A < 0) != (B < 0));
}

// The local zone at T (seconds since 1970): its offset from UTC in
// seconds, and its abbreviation when With.
bool LocalAt(int64_t T, long &Offset, std::string *Abbreviation = nullptr) {
    time_t Tt = static_cast<time_t>(T);
    struct tm L;
#ifdef _WIN32
    if (localtime_s(&L, &Tt) != 0) return false;
    time_t AsUtc = _mkgmtime(&L);
    if (AsUtc == static_cast<time_t>(-1)) return false;
    Offset = static_cast<long>(AsUtc - Tt);
    if (Abbreviation) *Abbreviation = _tzname[L.tm_isdst > 0 ? 1 : 0];
#else
    if (!localtime_r(&Tt, &L)) return false;
    Offset = L.tm_gmtoff;
    if (Abbreviation) *Abbreviation = L.tm_zone ? L.tm_zone : "";
#endif
    return true;
}

long OffsetAt(int64_t T) {
    long O = 0;
    return LocalAt(T, O) ? O : 0;
}

// The first instant (seconds) at which the local clock shows Local
// (seconds of local time since 1970) or a later time.
int64_t FirstInstant(int64_t Local) {
    // Offsets lie within -14 h .. +14 h; around a time at most one change of
    // the clocks.
    constexpr int64_t Reach = 15 * 3600;
    const long Around[3] = {OffsetAt(Local - Reach), OffsetAt(Local), OffsetAt(Local + Reach)};
    bool Found = false;
    int64_t Best = 0;
    for (long O : Around) {
        int64_t T = Local - O;
        if (OffsetAt(T) == O && (!Found || T < Best)) {
            Best = T;
            Found = true;
        }
    }
    if (Found) return Best;
    // A time the clock jumps over: the first instant after the jump.
    int64_t Lo = Local - Reach, Hi = Local + Reach;
    while (Lo < Hi) {
        int64_t Mid = Lo + (Hi - Lo) / 2;
        if (Mid + OffsetAt(Mid) >= Local) {
            Hi = Mid;
        } else {
            Lo = Mid + 1;
        }
    }
    return Lo;
}

std::string OffsetText(long Offset) {
    char Out[48];
    long A = Offset < 0 ? -Offset : Offset;
    if (A % 60) {
        std::snprintf(Out, sizeof Out, "UTC%c%02ld:%02ld:%02ld", Offset < 0 ? '-' : '+', A / 3600, A / 60 % 60, A % 60);
    } else {
        std::snprintf(Out, sizeof Out, "UTC%c%02ld:%02ld", Offset < 0 ? '-' : '+', A / 3600, A / 60 % 60);
    }
    return Out;
}

}  // namespace

void ShiftClock::Start() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

bool ShiftClock::Find(const ShiftCalendar &C, int64_t Ms, Shift &Out) {
    if (C.StartsMin.empty()) return false;
    const int64_t T = FloorDiv(Ms, 1000);
    const int64_t Day = FloorDiv(T + OffsetAt(T), 86400);
    // The starts of the day before, the day and the day after, in order.
    std::vector<std::pair<int64_t, int64_t>> Starts;  // instant, local day
    for (int64_t D = Day - 1; D <= Day + 1; ++D)
        for (int Min : C.StartsMin) Starts.emplace_back(FirstInstant(D * 86400 + Min * 60), D);
    size_t I = 0;
    for (size_t J = 0; J < Starts.size(); ++J)
        if (Starts[J].first <= T) I = J;
    if (Starts[I].first > T || I + 1 >= Starts.size()) return false;
    Out.FromMs = Starts[I].first * 1000;
    Out.ToMs = Starts[I + 1].first * 1000;
    const int Min = C.StartsMin[I % C.StartsMin.size()];
    char Clock[16];
    std::snprintf(Clock, sizeof Clock, "%02d:%02d", Min / 60 % 100, Min % 60);
    Out.Name = DayText(Starts[I].second * 86400000) + " " + Clock;
    long Offset = 0;
    std::string Abbreviation;
    LocalAt(Starts[I].first, Offset, &Abbreviation);
    Out.Zone = (Abbreviation.empty() ? std::string() : Abbreviation + ", ") + OffsetText(Offset);
    return true;
}

std::string LocalZoneName() {
    const char *Tz = std::getenv("TZ");
    if (Tz && *Tz) return Tz[0] == ':' ? std::string(Tz + 1) : std::string(Tz);
#ifndef _WIN32
    char Target[512];
    ssize_t N = readlink("/etc/localtime", Target, sizeof Target - 1);
    if (N > 0) {
        std::string Path(Target, static_cast<size_t>(N));
        size_t At = Path.find("zoneinfo/");
        if (At != std::string::npos) return Path.substr(At + 9);
    }
    return "the system's local time (/etc/localtime)";
#else
    return "the system's local time";
#endif
}

std::string LocalTimeText(int64_t Ms) {
    const int64_t T = FloorDiv(Ms, 1000);
    long Offset = 0;
    std::string Abbreviation;
    if (!LocalAt(T, Offset, &Abbreviation)) return TimeText(Ms);
    std::string L = TimeText((T + Offset) * 1000);  // the local clock written as if UTC
    return L.substr(0, 10) + " " + L.substr(11, 8) + " " + (Abbreviation.empty() ? OffsetText(Offset) : Abbreviation);
}

}  // namespace report
