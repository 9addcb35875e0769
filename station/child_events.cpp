// A child's event line read with nlohmann's JSON parser; a field that is
// missing or of another type is left at its default.

#include "child_events.h"

#include <climits>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string Text(const json &J, const char *Name) {
    auto I = J.find(Name);
    return I != J.end() && I->is_string() ? I->get<std::string>() : std::string();
}

// A whole number that fits a long long; 0 for any other (an unsigned one
// past it would wrap: 2^64-1 read as -1, a result code).
long long Number(const json &J, const char *Name) {
    auto I = J.find(Name);
    if (I == J.end() || !I->is_number_integer()) return 0;
    if (I->is_number_unsigned() && I->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) return 0;
    return I->get<long long>();
}

// The pid as the platform's long holds it (32 bits on Windows); 0 for one
// it does not.
long Pid(const json &J) {
    long long N = Number(J, "pid");
    return N < LONG_MIN || N > LONG_MAX ? 0 : static_cast<long>(N);
}

int Small(const json &J, const char *Name) {
    long long N = Number(J, Name);
    return N < -1000000 || N > 1000000 ? 0 : static_cast<int>(N);
}

}  // namespace

long long UtcTextMs(const std::string &T) {
    // YYYY-MM-DDTHH:MM:SS.mmmZ, as the events write it
    if (T.size() != 24 || T[4] != '-' || T[7] != '-' || T[10] != 'T' || T[13] != ':' || T[16] != ':' ||
        T[19] != '.' || T[23] != 'Z')
        return -1;
    auto Digits = [&](size_t At, size_t N, long long &Out) {
        Out = 0;
        for (size_t I = At; I < At + N; ++I) {
            if (T[I] < '0' || T[I] > '9') return false;
            Out = Out * 10 + (T[I] - '0');
        }
        return true;
    };
    long long Y, Mo, D, H, Mi, S, Ms;
    if (!Digits(0, 4, Y) || !Digits(5, 2, Mo) || !Digits(8, 2, D) || !Digits(11, 2, H) || !Digits(14, 2, Mi) ||
        !Digits(17, 2, S) || !Digits(20, 3, Ms) || Mo < 1 || Mo > 12 || D < 1 || H > 23 || Mi > 59 || S > 59)
        return -1;
    static const int MonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool Leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
    if (D > MonthDays[Mo - 1] || (Mo == 2 && D == 29 && !Leap)) return -1;
    // Days since 1970 of the civil date (the proleptic Gregorian calendar).
    long long Yr = Mo <= 2 ? Y - 1 : Y;
    long long Era = Yr / 400;
    long long YoE = Yr - Era * 400;
    long long DoY = (153 * (Mo + (Mo > 2 ? -3 : 9)) + 2) / 5 + D - 1;
    long long DoE = YoE * 365 + YoE / 4 - YoE / 100 + DoY;
    long long Days = Era * 146097 + DoE - 719468;
    return ((Days * 24 + H) * 60 + Mi) * 60000 + S * 1000 + Ms;
}

bool ParseChildEvent(const std::string &Line, ChildEvent &E) {
    // The parser ends its input at a zero byte: what follows one would go
    // unread, and the line taken for the object before it.
    if (Line.find('\0') != std::string::npos) return false;
    json J = json::parse(Line, nullptr, false);
    if (J.is_discarded() || !J.is_object()) return false;
    E = ChildEvent();
    E.Kind = Text(J, "event");
    if (E.Kind.empty()) return false;
    E.Card = Small(J, "card");
    E.Stage = Text(J, "stage");
    E.Identity = Text(J, "identity");
    E.Seconds = Small(J, "seconds");
    E.Key = Small(J, "key");
    E.Keys = Small(J, "keys");
    E.Code = Small(J, "code");
    auto P = J.find("passed");
    if (P != J.end() && P->is_boolean()) E.Passed = P->get<bool>();
    auto Rec = J.find("recorded");
    if (Rec != J.end() && Rec->is_boolean()) E.Recorded = Rec->get<bool>();
    E.Meaning = Text(J, "meaning");
    E.WaitMs = Number(J, "wait_ms");
    E.DurationMs = Number(J, "duration_ms");
    E.Reason = Text(J, "reason");
    E.Status = Small(J, "status");
    if (E.Kind == "end") {
        E.Cards = Small(J, "cards");
        E.PassedCards = P != J.end() && P->is_number_integer() ? Small(J, "passed") : 0;
        E.FailedCards = Small(J, "failed");
        auto I = J.find("interrupted");
        if (I != J.end() && I->is_object()) {
            E.InterruptedCard = Small(*I, "card");
            E.InterruptedStage = Text(*I, "stage");
        }
    }
    auto C = J.find("check_values");
    if (C != J.end() && C->is_array())
        for (const json &V : *C)
            if (V.is_string()) E.CheckValues.push_back(V.get<std::string>());
    E.Pid = Pid(J);
    E.Count = Number(J, "count");
    E.TimeMs = UtcTextMs(Text(J, "time"));
    E.Alarm = Text(J, "alarm");
    E.Cause = Text(J, "cause");
    return true;
}
