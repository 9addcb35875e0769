// The quality figures made from a summary's figures: the p-chart of the
// failed share per interval (centre line, 3-sigma limits for each interval's
// own number of cards, points beyond them, runs on one side of the centre),
// the cards over the cycle limit, and each group beside the others with its
// Wilson score interval.

#include <algorithm>
#include <cmath>

#include "report.h"

namespace report {

bool IntervalByName(const std::string &Name, Interval &I) {
    if (Name == "hour") {
        I = Interval::Hour;
    } else if (Name == "day") {
        I = Interval::Day;
    } else {
        return false;
    }
    return true;
}

namespace {

int64_t FloorDiv(int64_t A, int64_t B) {
    return A / B - (A % B != 0 && (A < 0) != (B < 0));
}

// -1, 0 or 1: the share Failed / Cards below, on or above Of / All,
// compared without rounding (the products are exact in a double below
// 2^53, far beyond any bench's cards).
int Side(uint64_t Failed, uint64_t Cards, uint64_t Of, uint64_t All) {
    double A = static_cast<double>(Failed) * static_cast<double>(All);
    double B = static_cast<double>(Of) * static_cast<double>(Cards);
    return A < B ? -1 : A > B ? 1 : 0;
}

}  // namespace

ControlChart PChart(const std::map<int64_t, TimeBin> &Hours, Interval Per) {
    ControlChart C;
    if (Hours.empty()) return C;
    int64_t First = Hours.begin()->first, Last = Hours.rbegin()->first;
    C.Days = Per == Interval::Day || (Per == Interval::Auto && Last - First >= 24 * 7);
    const int64_t Hours1 = C.Days ? 24 : 1;
    // The intervals with cards, in order.
    std::map<int64_t, TimeBin> Bins;
    for (const auto &H : Hours) {
        TimeBin &B = Bins[FloorDiv(H.first, Hours1)];
        B.Cards += H.second.Cards;
        B.Passed += H.second.Passed;
    }
    for (const auto &B : Bins) {
        if (!B.second.Cards) continue;
        ControlPoint P;
        P.FromMs = B.first * Hours1 * 3600000;
        P.Cards = B.second.Cards;
        P.Failed = B.second.Cards - B.second.Passed;
        C.Cards += P.Cards;
        C.Failed += P.Failed;
        C.Points.push_back(P);
    }
    if (C.Points.empty()) return C;
    C.FirstMs = C.Points.front().FromMs;
    C.LastMs = C.Points.back().FromMs;
    const double Pbar = static_cast<double>(C.Failed) / static_cast<double>(C.Cards);
    C.Centre = Pbar;
    int RunSide = 0, Run = 0;
    for (ControlPoint &P : C.Points) {
        const double N = static_cast<double>(P.Cards);
        P.Share = static_cast<double>(P.Failed) / N;
        const double Sigma = std::sqrt(Pbar * (1 - Pbar) / N);
        P.Upper = std::min(1.0, Pbar + 3 * Sigma);
        P.Lower = std::max(0.0, Pbar - 3 * Sigma);
        P.Beyond = P.Share > P.Upper || P.Share < P.Lower;
        // A point on the centre line ends a run and starts none.
        int S = Side(P.Failed, P.Cards, C.Failed, C.Cards);
        Run = S != 0 && S == RunSide ? Run + 1 : S != 0 ? 1 : 0;
        RunSide = S;
        P.Run = Run >= RunLength;
    }
    return C;
}

Interval95 WilsonInterval(uint64_t Passed, uint64_t Cards) {
    Interval95 W;
    if (!Cards) return W;
    const double N = static_cast<double>(Cards), P = static_cast<double>(Passed) / N, Z2 = WilsonZ * WilsonZ;
    const double Mid = (P + Z2 / (2 * N)) / (1 + Z2 / N);
    const double Half = WilsonZ / (1 + Z2 / N) * std::sqrt(P * (1 - P) / N + Z2 / (4 * N * N));
    W.Low = std::max(0.0, Mid - Half);
    W.High = std::min(1.0, Mid + Half);
    return W;
}

void AddQuality(Summary &S, const QualityOptions &O) {
    QualityFigures &Q = S.Quality;
    Q = QualityFigures();
    Q.Options = O;
    Q.Made = true;
    Q.Control = PChart(S.Hours, O.Per);
    auto OverLimit = [&](GroupFigures &G) {
        G.OverCycleLimit = O.CycleLimitMs >= 0 ? G.Cycles.CountBetween(O.CycleLimitMs + 1, INT64_MAX) : 0;
    };
    OverLimit(S.Total);
    for (GroupFigures &G : S.Groups) OverLimit(G);
    switch (S.By) {
        case Grouping::Fixture: case Grouping::Operator: case Grouping::Batch: case Grouping::Station:
        case Grouping::Device: break;
        default: return;
    }
    for (size_t I = 0; I < S.Groups.size(); ++I) {
        const GroupFigures &G = S.Groups[I];
        if (!G.Cards) continue;  // a group of alarms alone
        GroupComparison C;
        C.Group = I;
        C.Yield = G.YieldPercent();
        Interval95 W = WilsonInterval(G.Passed, G.Cards);
        C.Wilson.Low = 100 * W.Low;
        C.Wilson.High = 100 * W.High;
        const uint64_t Cards = S.Total.Cards - G.Cards, Passed = S.Total.Passed - G.Passed;
        if (Cards) {
            C.OthersYield = 100.0 * static_cast<double>(Passed) / static_cast<double>(Cards);
            C.Below = C.Wilson.High < C.OthersYield;
        }
        Q.Compared.push_back(C);
    }
    std::stable_sort(Q.Compared.begin(), Q.Compared.end(), [&](const GroupComparison &A, const GroupComparison &B) {
        return Side(S.Groups[A.Group].Passed, S.Groups[A.Group].Cards, S.Groups[B.Group].Passed,
                    S.Groups[B.Group].Cards) < 0;
    });
}

}  // namespace report
