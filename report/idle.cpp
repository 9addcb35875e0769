// A group's cards as runs and stops (idle.h).

#include "idle.h"

#include <algorithm>
#include <cstdio>

#include "format.h"
#include "shifts.h"

namespace report {

void Timeline::AddOther(int64_t Seated, int64_t End, const std::string *Session, int64_t BoundMs) {
    if (Seated > End) Seated = End;
    // After the last run: it goes on, or a new one starts.
    if (!runs_.empty() && Seated >= runs_.back().From) {
        Run &L = runs_.back();
        if (Seated - L.To <= BoundMs) {
            if (End > L.To) {
                L.To = End;
                L.Last = Session;
            }
        } else {
            runs_.push_back(Run{Seated, End, Session, Session});
        }
        return;
    }
    // Before the last run: into the run before it, or a run of its own,
    // then joined with the runs it now comes within the bound of.
    auto After = std::upper_bound(runs_.begin(), runs_.end(), Seated,
                                  [](int64_t S, const Run &R) { return S < R.From; });
    size_t At = static_cast<size_t>(After - runs_.begin());
    if (At > 0 && Seated - runs_[At - 1].To <= BoundMs) {
        --At;
        if (End > runs_[At].To) {
            runs_[At].To = End;
            runs_[At].Last = Session;
        }
    } else {
        runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(At), Run{Seated, End, Session, Session});
    }
    while (At + 1 < runs_.size() && runs_[At + 1].From - runs_[At].To <= BoundMs) {
        if (runs_[At + 1].To > runs_[At].To) {
            runs_[At].To = runs_[At + 1].To;
            runs_[At].Last = runs_[At + 1].Last;
        }
        runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(At + 1));
    }
}

std::vector<Timeline::Gap> Timeline::Longest() const {
    std::vector<Gap> All;
    for (size_t I = 1; I < runs_.size(); ++I) All.push_back(Gap{runs_[I].From - runs_[I - 1].To, I - 1});
    // Longest first; of two as long, the earlier.
    auto Before = [](const Gap &A, const Gap &B) { return A.Ms != B.Ms ? A.Ms > B.Ms : A.After < B.After; };
    size_t N = std::min(All.size(), StopsListed);
    std::partial_sort(All.begin(), All.begin() + static_cast<std::ptrdiff_t>(N), All.end(), Before);
    All.resize(N);
    return All;
}

namespace {

std::string PerHour(double V) {
    char Out[32];
    std::snprintf(Out, sizeof Out, "%.1f", V);
    return Out;
}

}  // namespace

std::string StopTimeText(const Summary &S, int64_t Ms) {
    return S.By == Grouping::Shift ? LocalTimeText(Ms) : TimeText(Ms);
}

std::string ShiftWords(const GroupFigures &G) {
    return Duration(G.ShiftToMs - G.ShiftFromMs) + ", " + G.ShiftZone;
}

std::vector<std::string> BenchTimeLines(const Summary &S, const GroupFigures &G) {
    std::vector<std::string> L;
    if (!G.Cards) return L;
    L.push_back("Time on the bench: " + Duration(G.WallMs) + " (first card seated to last card's end): working " +
                Duration(G.WorkingMs()) + ", idle " + Duration(G.IdleMs) + " in " + std::to_string(G.Stops) +
                " stop(s) over " + Duration(S.Settings.IdleAfterMs));
    L.push_back("Cards per hour: " + (G.WorkingMs() > 0 ? PerHour(G.CardsPerWorkingHour()) : std::string("-")) +
                " over the time working, " + (G.WallMs > 0 ? PerHour(G.CardsPerWallHour()) : std::string("-")) +
                " over wall time");
    if (!G.LongestStops.empty()) L.push_back("Longest stops:");
    for (const Stop &St : G.LongestStops) {
        std::string T = "  " + Duration(St.ToMs - St.FromMs) + " from " + StopTimeText(S, St.FromMs) + " to " +
                        StopTimeText(S, St.ToMs) + ", after " + St.Before;
        if (St.After != St.Before) T += ", before " + St.After;
        L.push_back(T);
    }
    return L;
}

std::string BenchTimeText(const Summary &S, const GroupFigures &G) {
    std::string T;
    for (const std::string &Line : BenchTimeLines(S, G)) T += "  " + Printable(Line) + "\n";
    return T;
}

}  // namespace report
