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
    E.Key = Small(J, "key");
    E.Keys = Small(J, "keys");
    E.Code = Small(J, "code");
    auto P = J.find("passed");
    if (P != J.end() && P->is_boolean()) E.Passed = P->get<bool>();
    auto Rec = J.find("recorded");
    if (Rec != J.end() && Rec->is_boolean()) E.Recorded = Rec->get<bool>();
    E.Meaning = Text(J, "meaning");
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
    return true;
}
