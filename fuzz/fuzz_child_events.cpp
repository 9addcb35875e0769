/*
 * fuzz_child_events.cpp - libFuzzer target: the station's reading of a
 * child's event stream (ParseChildEvent), over any bytes.
 *
 * Input: the stream, cut into lines at each newline as the station cuts it.
 *
 * Beyond the sanitizers it checks each line against the JSON parser read
 * on its own: a line is taken exactly when it is one JSON object, without a
 * zero byte, whose "event" is a non-empty string, and then as that kind; a
 * number read is the number the line holds, digit for digit, and the small
 * ones (card, key, code, status, the totals) within a million, or 0: never a
 * number out of range wrapped into another one. A text read is the line's.
 * A time read is the line's "time" to the millisecond: written again, it is
 * that very text.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "child_events.h"
#include "time_text.h"

namespace {

using nlohmann::json;

// A number read from Name: 0, or the very number of the line's field.
void CheckNumber(const json &J, const char *Name, long long Read, bool Small) {
    if (Read == 0) return;
    auto I = J.find(Name);
    if (I == J.end() || !I->is_number_integer()) std::abort();
    if (I->dump() != std::to_string(Read)) std::abort();
    if (Small && (Read < -1000000 || Read > 1000000)) std::abort();
}

void CheckText(const json &J, const char *Name, const std::string &Read) {
    auto I = J.find(Name);
    if (Read != (I != J.end() && I->is_string() ? I->get<std::string>() : std::string())) std::abort();
}

void CheckLine(const std::string &Line) {
    ChildEvent E;
    bool Taken = ParseChildEvent(Line, E);
    json J = json::parse(Line, nullptr, false);
    bool Event = Line.find('\0') == std::string::npos && !J.is_discarded() && J.is_object() && J.contains("event") &&
                 J["event"].is_string() && !J["event"].get<std::string>().empty();
    if (Taken != Event) std::abort();
    if (!Taken) return;
    if (E.Kind != J["event"].get<std::string>()) std::abort();
    CheckNumber(J, "card", E.Card, true);
    CheckNumber(J, "key", E.Key, true);
    CheckNumber(J, "keys", E.Keys, true);
    CheckNumber(J, "code", E.Code, true);
    CheckNumber(J, "status", E.Status, true);
    CheckNumber(J, "duration_ms", E.DurationMs, false);
    CheckNumber(J, "count", E.Count, false);
    CheckNumber(J, "pid", E.Pid, false);
    CheckNumber(J, "cards", E.Cards, true);
    CheckNumber(J, "passed", E.PassedCards, true);
    CheckNumber(J, "failed", E.FailedCards, true);
    if (E.Kind != "end" && (E.Cards || E.PassedCards || E.FailedCards || E.InterruptedCard)) std::abort();
    CheckText(J, "alarm", E.Alarm);
    CheckText(J, "cause", E.Cause);
    if (E.TimeMs >= 0) {
        auto T = J.find("time");
        if (T == J.end() || !T->is_string()) std::abort();
        if (E.TimeMs < 253402300800000LL && UtcText(E.TimeMs * 1000, 3) != T->get<std::string>()) std::abort();
    }
    if (E.InterruptedCard) {
        if (!J["interrupted"].is_object()) std::abort();
        CheckNumber(J["interrupted"], "card", E.InterruptedCard, true);
    }
    CheckText(J, "stage", E.Stage);
    CheckText(J, "meaning", E.Meaning);
    CheckText(J, "reason", E.Reason);
    auto P = J.find("passed");
    if (E.Passed != (P != J.end() && P->is_boolean() && P->get<bool>())) std::abort();
    size_t Values = 0;
    if (J.contains("check_values") && J["check_values"].is_array())
        for (const json &V : J["check_values"])
            if (V.is_string()) ++Values;
    if (E.CheckValues.size() != Values) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    std::string Stream(reinterpret_cast<const char *>(Data), Size);
    for (size_t Begin = 0; Begin <= Stream.size();) {
        size_t End = Stream.find('\n', Begin);
        if (End == std::string::npos) End = Stream.size();
        CheckLine(Stream.substr(Begin, End - Begin));
        Begin = End + 1;
    }
    return 0;
}
