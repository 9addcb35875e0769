// The report as CSV (RFC 4180): a header row, rows ended by CR LF, a field
// holding a comma, a double quote, CR or LF quoted with its quotes doubled.
// Numbers are written with '.' and no thousands separator, whatever the
// locale, so that a spreadsheet of any locale reads them as numbers on
// import. A text from the records (a name, a meaning) that starts with =, +,
// -, @, a tab or CR gets a single quote before it, so that a spreadsheet
// shows it as text and never runs it as a formula.

#include <cstdio>

#include "format.h"
#include "report.h"

namespace report {

namespace {

std::string Quoted(const std::string &Field) {
    if (Field.find_first_of(",\"\r\n") == std::string::npos) return Field;
    std::string Q = "\"";
    for (char C : Field) {
        if (C == '"') Q += '"';
        Q += C;
    }
    return Q + "\"";
}

// A text from outside: never a formula.
std::string Text(const std::string &Field) {
    if (!Field.empty() && (Field[0] == '=' || Field[0] == '+' || Field[0] == '-' || Field[0] == '@' ||
                           Field[0] == '\t' || Field[0] == '\r'))
        return Quoted("'" + Field);
    return Quoted(Field);
}

// A number of the program's own, with '.' for the decimal point.
std::string Fixed(double V, int Decimals) {
    char Out[64];
    std::snprintf(Out, sizeof Out, "%.*f", Decimals, V);
    for (char *P = Out; *P; ++P)
        if (*P == ',') *P = '.';
    return Out;
}

std::string Count(uint64_t N) {
    return std::to_string(N);
}

// Milliseconds as seconds, exactly ("" when none).
std::string SecondsOf(int64_t Ms) {
    if (Ms < 0) return "";
    char Out[32];
    std::snprintf(Out, sizeof Out, "%lld.%03lld", static_cast<long long>(Ms / 1000), static_cast<long long>(Ms % 1000));
    return Out;
}

void Row(std::string &Out, const std::vector<std::string> &Fields) {
    for (size_t I = 0; I < Fields.size(); ++I) Out += (I ? "," : "") + Fields[I];
    Out += "\r\n";
}

std::vector<std::string> GroupHeader() {
    std::vector<std::string> H = {"row", "group", "shift_start", "shift_end", "shift_zone", "cards", "passed", "failed",
                                  "yield_percent", "cycle_cards", "cycle_median_s", "cycle_p95_s", "cycle_longest_s",
                                  "cards_without_cycle", "sessions_running_s", "cards_per_hour_sessions_running",
                                  "wall_s", "working_s", "idle_s", "stops", "cards_per_hour_working",
                                  "cards_per_hour_wall"};
    for (size_t I = 1; I <= StopsListed; ++I)
        for (const char *F : {"_from", "_to", "_s", "_after", "_before"}) H.push_back("stop" + std::to_string(I) + F);
    for (const char *F : {"alarms_raised", "alarms_failures", "alarms_yield", "alarms_stalled", "alarms_ended",
                          "alarms_other", "key_check_values"})
        H.push_back(F);
    return H;
}

std::vector<std::string> GroupFields(const Summary &S, const GroupFigures &G, bool IsTotal) {
    const bool Shifts = S.By == Grouping::Shift && !IsTotal;
    std::vector<std::string> F = {IsTotal ? "total" : "group",
                                  Text(IsTotal ? std::string("Total") : G.Name),
                                  Shifts ? TimeText(G.ShiftFromMs) : "",
                                  Shifts ? TimeText(G.ShiftToMs) : "",
                                  Shifts ? Text(G.ShiftZone) : "",
                                  Count(G.Cards),
                                  Count(G.Passed),
                                  Count(G.Failed),
                                  G.Cards ? Fixed(G.YieldPercent(), 1) : "",
                                  Count(G.Cycle.Count),
                                  G.Cycle.Count ? SecondsOf(G.Cycle.MedianMs) : "",
                                  G.Cycle.Count ? SecondsOf(G.Cycle.P95Ms) : "",
                                  G.Cycle.Count ? SecondsOf(G.Cycle.LongestMs) : "",
                                  Count(G.WithoutCycle),
                                  SecondsOf(G.RunningMs),
                                  G.RunningMs > 0 ? Fixed(G.CardsPerHour(), 1) : "",
                                  SecondsOf(G.WallMs),
                                  SecondsOf(G.WorkingMs()),
                                  SecondsOf(G.IdleMs),
                                  Count(G.Stops),
                                  G.WorkingMs() > 0 ? Fixed(G.CardsPerWorkingHour(), 1) : "",
                                  G.WallMs > 0 ? Fixed(G.CardsPerWallHour(), 1) : ""};
    for (size_t I = 0; I < StopsListed; ++I) {
        if (I < G.LongestStops.size()) {
            const Stop &St = G.LongestStops[I];
            for (const std::string &V : {TimeText(St.FromMs), TimeText(St.ToMs), SecondsOf(St.ToMs - St.FromMs),
                                          Text(St.Before), Text(St.After)})
                F.push_back(V);
        } else {
            for (int K = 0; K < 5; ++K) F.push_back("");
        }
    }
    F.push_back(Count(G.AlarmsRaised()));
    for (int I = 0; I <= AlarmKindsKnown; ++I) F.push_back(Count(G.Alarms[I]));
    std::string Checks;
    for (const auto &C : G.CheckValues) Checks += (Checks.empty() ? "" : "; ") + C.first + ": " + Count(C.second);
    F.push_back(Text(Checks));
    return F;
}

void CodeRows(std::string &Out, const GroupFigures &G, bool IsTotal) {
    for (const CodeCount &C : G.Codes)
        Row(Out, {IsTotal ? "total" : "group", Text(IsTotal ? std::string("Total") : G.Name),
                  C.Other ? "" : std::to_string(C.Code), C.Other ? "" : Text(C.Stage),
                  C.Other || C.Key < 0 ? "" : std::to_string(C.Key), Text(C.Meaning), Count(C.Count),
                  G.Failed ? Fixed(100.0 * static_cast<double>(C.Count) / static_cast<double>(G.Failed), 1) : ""});
}

}  // namespace

std::string CsvGroups(const Summary &S) {
    std::string Out;
    Row(Out, GroupHeader());
    for (const GroupFigures &G : S.Groups) Row(Out, GroupFields(S, G, false));
    Row(Out, GroupFields(S, S.Total, true));
    return Out;
}

std::string CsvCodes(const Summary &S) {
    std::string Out;
    Row(Out, {"row", "group", "code", "stage", "key", "meaning", "count", "share_percent"});
    for (const GroupFigures &G : S.Groups) CodeRows(Out, G, false);
    CodeRows(Out, S.Total, true);
    return Out;
}

}  // namespace report
