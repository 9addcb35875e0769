// The quality figures as text: the control chart's marked points, the
// targets, and the groups compared; and each group's lines of them.

#include <cstdio>

#include "format.h"
#include "report.h"

namespace report {

namespace {

std::string Share(double P) {
    return Percent(100 * P);
}

}  // namespace

std::string IntervalText(const ControlChart &C, int64_t FromMs) {
    return C.Days ? DayText(FromMs) : TimeText(FromMs).substr(0, 13) + ":00Z";
}

const char *GroupsWord(Grouping By) {
    switch (By) {
        case Grouping::Batch: return "batches";
        case Grouping::Operator: return "operators";
        case Grouping::Fixture: return "fixtures";
        case Grouping::Station: return "stations";
        case Grouping::Device: return "devices";
        default: return "groups";
    }
}

std::string QualityText(const Summary &S) {
    const QualityFigures &Q = S.Quality;
    if (!Q.Made) return "";
    char B[512];
    std::string T;
    const ControlChart &C = Q.Control;
    const char *Per = C.Days ? "day" : "hour";
    if (!C.Points.empty()) {
        std::snprintf(B, sizeof B,
                      "\nControl chart (p-chart) of the failed share per %s (UTC): centre line %s (%llu failed of %llu "
                      "cards in %llu %ss with cards), limits 3 sigma for each %s's cards\n",
                      Per, Share(C.Centre).c_str(), U(C.Failed), U(C.Cards), U(C.Points.size()), Per, Per);
        T += B;
        size_t Marked = 0;
        for (const ControlPoint &P : C.Points) {
            if (!P.Beyond && !P.Run) continue;
            ++Marked;
            bool Above = P.Share > P.Upper;
            std::string Why;
            if (P.Beyond) Why = Above ? "above the upper limit" : "below the lower limit";
            if (P.Run)
                Why += std::string(Why.empty() ? "" : "; ") + "a run of " + std::to_string(RunLength) +
                       " or more " + (P.Share > C.Centre ? "above" : "below") + " the centre line";
            std::snprintf(B, sizeof B, "  %-17s %6llu cards, failed %7s, limits %s to %s: %s\n",
                          IntervalText(C, P.FromMs).c_str(), U(P.Cards), Share(P.Share).c_str(),
                          Share(P.Lower).c_str(), Share(P.Upper).c_str(), Why.c_str());
            T += B;
        }
        if (!Marked)
            T += "  No point marked: none beyond the limits, no run of " + std::to_string(RunLength) +
                 " on one side of the centre line\n";
    }
    if (Q.Options.TargetYield >= 0) {
        std::string Names;
        size_t Groups = 0, Below = 0;
        for (const GroupFigures &G : S.Groups) {
            if (!G.Cards) continue;
            ++Groups;
            if (G.YieldPercent() < Q.Options.TargetYield) {
                ++Below;
                Names += (Names.empty() ? "" : ", ") + Printable(G.Name);
            }
        }
        size_t Intervals = 0;
        for (const ControlPoint &P : C.Points) Intervals += 100.0 * (1 - P.Share) < Q.Options.TargetYield;
        T += "\nTarget yield " + Percent(Q.Options.TargetYield) + ": the total " +
             (S.Total.Cards && S.Total.YieldPercent() < Q.Options.TargetYield ? "below it" : "at or above it");
        if (S.By != Grouping::None) {
            std::snprintf(B, sizeof B, "; below it %llu of %llu %s", U(Below), U(Groups), GroupsWord(S.By));
            T += B + (Names.empty() ? std::string() : " (" + Names + ")");
        }
        std::snprintf(B, sizeof B, "; %llu of %llu %ss\n", U(Intervals), U(C.Points.size()), Per);
        T += B;
    }
    if (Q.Options.CycleLimitMs >= 0) {
        const GroupFigures &G = S.Total;
        std::snprintf(B, sizeof B, "\nCycle limit %s: %llu of %llu cards over it (%s)\n",
                      Seconds(Q.Options.CycleLimitMs).c_str(), U(G.OverCycleLimit), U(G.Cycle.Count),
                      G.Cycle.Count ? Percent(100.0 * static_cast<double>(G.OverCycleLimit) /
                                              static_cast<double>(G.Cycle.Count)).c_str()
                                    : "-");
        T += B;
    }
    if (!Q.Compared.empty()) {
        std::snprintf(B, sizeof B,
                      "\n%c%s by yield, lowest first, with 95 %% Wilson score intervals; marked: the interval wholly "
                      "below the pooled yield of the others\n",
                      GroupsWord(S.By)[0] - 'a' + 'A', GroupsWord(S.By) + 1);
        T += B;
        T += "  name                  cards    yield  interval            others   median cycle\n";
        for (const GroupComparison &Cm : Q.Compared) {
            const GroupFigures &G = S.Groups[Cm.Group];
            std::snprintf(B, sizeof B, "  %-20s %6llu  %7s  %7s to %7s  %7s  %9s%s\n", Printable(G.Name).c_str(),
                          U(G.Cards), Percent(Cm.Yield).c_str(), Percent(Cm.Wilson.Low).c_str(),
                          Percent(Cm.Wilson.High).c_str(),
                          Cm.OthersYield < 0 ? "-" : Percent(Cm.OthersYield).c_str(), Seconds(G.Cycle.MedianMs).c_str(),
                          Cm.Below ? "  below the others" : "");
            T += B;
        }
    }
    return T;
}

std::string GroupQualityText(const Summary &S, const GroupFigures &G) {
    const QualityOptions &O = S.Quality.Options;
    if (!S.Quality.Made) return "";
    std::string T;
    if (O.TargetYield >= 0 && G.Cards && G.YieldPercent() < O.TargetYield)
        T += "  Below the target yield of " + Percent(O.TargetYield) + "\n";
    if (O.CycleLimitMs >= 0 && G.Cycle.Count) {
        char B[160];
        std::snprintf(B, sizeof B, "  Cycle time over the limit of %s: %llu cards (%s)\n", Seconds(O.CycleLimitMs).c_str(),
                      U(G.OverCycleLimit),
                      Percent(100.0 * static_cast<double>(G.OverCycleLimit) / static_cast<double>(G.Cycle.Count)).c_str());
        T += B;
    }
    return T;
}

}  // namespace report
