// The report's quality figures worked by hand: the p-chart's centre line and
// limits for intervals of unequal sizes, points beyond them, a run of 8 on
// one side of the centre flagged and a run of 7 not; the intervals chosen
// from the data's span; the Wilson score intervals of three groups and the
// one wholly below the others' pooled yield; the cards over a cycle limit
// and the failed cards' part of the cycle chart; the text report whole; the
// quality charts' marks inside their boxes, their axes labelled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "format.h"
#include "report.h"

using report::ControlChart;
using report::ControlPoint;
using report::Interval;
using report::TimeBin;

namespace {

const int64_t Hour0 = 1798185600000LL / 3600000;  // 2026-12-25T08:00:00Z as an hour since 1970

// Hours of (cards, failed), from Hour0 + Offset.
std::map<int64_t, TimeBin> Hours(std::initializer_list<std::pair<int64_t, std::pair<uint64_t, uint64_t>>> Each) {
    std::map<int64_t, TimeBin> H;
    for (const auto &E : Each) H[Hour0 + E.first] = TimeBin{E.second.first, E.second.first - E.second.second};
    return H;
}

TEST(ReportQuality, ControlLimitsForIntervalsOfUnequalSizes) {
    // Five hours, one of them after a gap of two hours without cards:
    //   hour  cards  failed  share
    //   +0      50      4    0.08
    //   +1     100     13    0.13
    //   +2      20      8    0.40
    //   +5      30      3    0.10
    //   +6     400      8    0.02
    // p-bar = 36 / 600 = 0.06; p-bar (1 - p-bar) = 0.0564.
    //   n = 50:  sigma = sqrt(0.0564/50)  = 0.033586, 3 sigma = 0.100757:
    //            upper 0.160757, lower -0.040757 -> 0
    //   n = 100: sigma = 0.023749, 3 sigma = 0.071246: upper 0.131246 (0.13 inside), lower 0
    //   n = 20:  sigma = 0.053104, 3 sigma = 0.159311: upper 0.219311 (0.40 beyond), lower 0
    //   n = 30:  sigma = 0.043359, 3 sigma = 0.130077: upper 0.190077, lower 0
    //   n = 400: sigma = 0.011874, 3 sigma = 0.035623: upper 0.095623,
    //            lower 0.024377 (0.02 beyond, below)
    ControlChart C = report::PChart(Hours({{0, {50, 4}}, {1, {100, 13}}, {2, {20, 8}}, {5, {30, 3}}, {6, {400, 8}}}),
                                    Interval::Auto);
    EXPECT_FALSE(C.Days);
    EXPECT_EQ(C.Cards, 600u);
    EXPECT_EQ(C.Failed, 36u);
    EXPECT_DOUBLE_EQ(C.Centre, 0.06);
    ASSERT_EQ(C.Points.size(), 5u);  // the hours without cards are no points
    EXPECT_EQ(C.FirstMs, Hour0 * 3600000);
    EXPECT_EQ(C.LastMs, (Hour0 + 6) * 3600000);
    const struct {
        int64_t Offset;
        double Share, Upper, Lower;
        bool Beyond;
    } Want[] = {{0, 0.08, 0.160757, 0.0, false},
                {1, 0.13, 0.131246, 0.0, false},
                {2, 0.40, 0.219311, 0.0, true},
                {5, 0.10, 0.190077, 0.0, false},
                {6, 0.02, 0.095623, 0.024377, true}};
    for (size_t I = 0; I < 5; ++I) {
        SCOPED_TRACE(I);
        const ControlPoint &P = C.Points[I];
        EXPECT_EQ(P.FromMs, (Hour0 + Want[I].Offset) * 3600000);
        EXPECT_DOUBLE_EQ(P.Share, Want[I].Share);
        EXPECT_NEAR(P.Upper, Want[I].Upper, 1e-6);
        EXPECT_NEAR(P.Lower, Want[I].Lower, 1e-6);
        EXPECT_EQ(P.Beyond, Want[I].Beyond);
        EXPECT_FALSE(P.Run);
    }
}

TEST(ReportQuality, RunOfEightFlaggedRunOfSevenNot) {
    // 24 hours of 10 cards each, failed per hour:
    //   7 x 0   a run of 7 below the centre: not flagged
    //   1 x 5   above (and beyond: 0.5 > 0.384605)
    //   8 x 0   a run of 8 below, with a gap of an hour after its 4th
    //           point (a gap is no point: the run goes on): its 8th flagged
    //   1 x 1   on the centre line (0.1): ends the run, starts none
    //   1 x 0   below: a run of 1
    //   6 x 3   above: a run of 6
    // p-bar = (5 + 1 + 18) / 240 = 0.1; sigma = sqrt(0.09/10) = 0.094868,
    // upper 0.1 + 0.284605 = 0.384605, lower 0.
    std::map<int64_t, TimeBin> H;
    std::vector<uint64_t> Failed;
    for (int I = 0; I < 7; ++I) Failed.push_back(0);
    Failed.push_back(5);
    for (int I = 0; I < 8; ++I) Failed.push_back(0);
    Failed.push_back(1);
    Failed.push_back(0);
    for (int I = 0; I < 6; ++I) Failed.push_back(3);
    int64_t At = Hour0;
    for (size_t I = 0; I < Failed.size(); ++I) {
        if (I == 12) ++At;  // the gap
        H[At++] = TimeBin{10, 10 - Failed[I]};
    }
    ControlChart C = report::PChart(H, Interval::Auto);
    EXPECT_DOUBLE_EQ(C.Centre, 0.1);
    ASSERT_EQ(C.Points.size(), 24u);
    for (size_t I = 0; I < C.Points.size(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(C.Points[I].Run, I == 15) << "the 8th point of the run of 8 alone";
        EXPECT_EQ(C.Points[I].Beyond, I == 7);
        EXPECT_NEAR(C.Points[I].Upper, 0.384605, 1e-6);
        EXPECT_EQ(C.Points[I].Lower, 0.0);
    }
    // A run of 9 below: its 8th and 9th flagged (each point from the 8th
    // on). 9 hours of 0 failed, 3 of 3 failed: p-bar 9/120 = 0.075.
    H.clear();
    for (int I = 0; I < 12; ++I) H[Hour0 + I] = TimeBin{10, I < 9 ? 10u : 7u};
    C = report::PChart(H, Interval::Auto);
    ASSERT_EQ(C.Points.size(), 12u);
    for (size_t I = 0; I < 12; ++I) EXPECT_EQ(C.Points[I].Run, I == 7 || I == 8) << I;
    // Points on the centre line are on neither side: 8 of them make no
    // run, and one amid 8 below splits them into two runs of 4. 8 hours of
    // 1 failed in 10 (p-bar 0.1); then 4 x 0, 1 x 1, 4 x 0, 4 x 3 (13 of
    // 130: p-bar 0.1 again).
    H.clear();
    for (int I = 0; I < 8; ++I) H[Hour0 + I] = TimeBin{10, 9};
    C = report::PChart(H, Interval::Auto);
    EXPECT_DOUBLE_EQ(C.Centre, 0.1);
    for (const ControlPoint &P : C.Points) EXPECT_FALSE(P.Run || P.Beyond);
    H.clear();
    const uint64_t Split[] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 3, 3, 3, 3};
    for (int I = 0; I < 13; ++I) H[Hour0 + I] = TimeBin{10, 10 - Split[I]};
    C = report::PChart(H, Interval::Auto);
    EXPECT_DOUBLE_EQ(C.Centre, 0.1);
    for (const ControlPoint &P : C.Points) EXPECT_FALSE(P.Run);
}

TEST(ReportQuality, IntervalsFromTheSpanOrGiven) {
    // Less than 7 days between the first and the last hour: hours; 7 days:
    // days (UTC), the hours of a day summed; given: as given.
    auto Span = [](int64_t LastOffset) { return Hours({{0, {10, 1}}, {1, {10, 2}}, {LastOffset, {20, 3}}}); };
    EXPECT_FALSE(report::PChart(Span(24 * 7 - 1), Interval::Auto).Days);
    ControlChart D = report::PChart(Span(24 * 7), Interval::Auto);
    EXPECT_TRUE(D.Days);
    ASSERT_EQ(D.Points.size(), 2u);
    EXPECT_EQ(D.Points[0].Cards, 20u);
    EXPECT_EQ(D.Points[0].Failed, 3u);
    EXPECT_EQ(D.Points[0].FromMs, Hour0 / 24 * 24 * 3600000);  // the day's midnight
    EXPECT_TRUE(report::PChart(Span(5), Interval::Day).Days);
    ControlChart H = report::PChart(Span(24 * 30), Interval::Hour);
    EXPECT_FALSE(H.Days);
    EXPECT_EQ(H.Points.size(), 3u);
    Interval I = Interval::Auto;
    EXPECT_TRUE(report::IntervalByName("day", I));
    EXPECT_EQ(I, Interval::Day);
    EXPECT_TRUE(report::IntervalByName("hour", I));
    EXPECT_EQ(I, Interval::Hour);
    EXPECT_FALSE(report::IntervalByName("week", I));
    EXPECT_FALSE(report::IntervalByName("Hour", I));
}

// Three fixtures' cards: A 100 cards, 95 passed (hour 8); B 50, 40 passed
// (hour 9); C 200, 196 passed (hours 10 and 11). Cycles of 3.0 to 4.8 s by
// 0.2 s, card by card; the failed cards' cycles are those of their place.
std::string ThreeFixtures() {
    std::string F;
    struct Fx {
        const char *Name;
        int Cards, Passed, Hour;
    } All[] = {{"A", 100, 95, 8}, {"B", 50, 40, 9}, {"C", 200, 196, 10}};
    for (const Fx &X : All) {
        std::string S = std::string("s-") + X.Name;
        F += "{\"record\":\"session\",\"session\":\"" + S + "\",\"fixture\":\"" + X.Name +
             "\",\"check_values\":[\"FE006512\"]}\n";
        for (int I = 0; I < X.Cards; ++I) {
            int Hour = X.Hour + I / 100, Second = (I % 100) * 30;
            char At[64], End[64];
            int Duration = 3000 + (I % 10) * 200;
            std::snprintf(At, sizeof At, "2026-12-25T%02d:%02d:%02d.000Z", Hour, Second / 60, Second % 60);
            std::snprintf(End, sizeof End, "2026-12-25T%02d:%02d:%02d.%03dZ", Hour, (Second + Duration / 1000) / 60,
                          (Second + Duration / 1000) % 60, Duration % 1000);
            bool Passed = I >= X.Cards - X.Passed;  // the first ones fail
            F += "{\"record\":\"card\",\"session\":\"" + S + "\",\"card\":" + std::to_string(I + 1) + ",\"start\":\"" +
                 At + "\",\"end\":\"" + End + "\",\"duration_ms\":" + std::to_string(Duration) +
                 (Passed ? ",\"code\":0,\"passed\":true" : ",\"code\":-5,\"passed\":false,\"stage\":\"key\",\"key\":2") +
                 ",\"meaning\":\"" + (Passed ? "all stages passed" : "key 2 not shown") + "\"}\n";
        }
    }
    return F;
}

report::Summary ThreeFixturesSummary(const report::QualityOptions &O) {
    report::Report R(report::Grouping::Fixture);
    R.ReadText("three.jsonl", ThreeFixtures());
    report::Summary S = R.Sum();
    report::AddQuality(S, O);
    return S;
}

TEST(ReportQuality, WilsonIntervalsOfThreeGroups) {
    // z = 1.96, z^2 = 3.8416; Wilson: (p + z^2/2n) / (1 + z^2/n)
    // +- z / (1 + z^2/n) * sqrt(p (1 - p) / n + z^2 / 4n^2).
    //   A  95/100:  p 0.95, 1 + z^2/n = 1.038416, centre 0.969208 / 1.038416
    //               = 0.933352, root sqrt(0.00057104) = 0.023896, half
    //               1.96 / 1.038416 * 0.023896 = 0.045104: 0.888248 to 0.978457
    //   B  40/50:   p 0.8, 1.076832, centre 0.838416 / 1.076832 = 0.778595,
    //               root sqrt(0.00358416) = 0.059868, half 0.108969:
    //               0.669626 to 0.887564
    //   C  196/200: p 0.98, 1.019208, centre 0.989604 / 1.019208 = 0.970954,
    //               root sqrt(0.00012201) = 0.011046, half 0.021242:
    //               0.949712 to 0.992196
    // The others pooled: A against B+C 236/250 = 94.4 %, B against A+C
    // 291/300 = 97.0 %, C against A+B 135/150 = 90.0 %. B's interval ends at
    // 88.76 % < 97.0 %: B marked; A's (97.85 % > 94.4 %) and C's (94.97 % >
    // 90.0 %) reach the others'.
    const struct {
        uint64_t Passed, Cards;
        double Low, High;
    } Want[] = {{95, 100, 0.888248, 0.978457}, {40, 50, 0.669626, 0.887564}, {196, 200, 0.949712, 0.992196}};
    for (const auto &W : Want) {
        report::Interval95 I = report::WilsonInterval(W.Passed, W.Cards);
        EXPECT_NEAR(I.Low, W.Low, 1e-6) << W.Passed << "/" << W.Cards;
        EXPECT_NEAR(I.High, W.High, 1e-6) << W.Passed << "/" << W.Cards;
    }
    EXPECT_EQ(report::WilsonInterval(0, 0).High, 0.0);
    report::Interval95 All = report::WilsonInterval(10, 10);  // no share above 1
    EXPECT_EQ(All.High, 1.0);
    EXPECT_NEAR(All.Low, 0.722460, 1e-6);  // 10 / (10 + 3.8416)

    report::Summary S = ThreeFixturesSummary(report::QualityOptions());
    ASSERT_EQ(S.Groups.size(), 3u);
    const auto &Cm = S.Quality.Compared;
    ASSERT_EQ(Cm.size(), 3u);
    // Lowest yield first: B 80 %, A 95 %, C 98 %.
    const struct {
        const char *Name;
        double Yield, Low, High, Others;
        bool Below;
    } Rows[] = {{"B", 80.0, 66.9626, 88.7564, 97.0, true},
                {"A", 95.0, 88.8248, 97.8457, 94.4, false},
                {"C", 98.0, 94.9712, 99.2196, 90.0, false}};
    for (size_t I = 0; I < 3; ++I) {
        SCOPED_TRACE(Rows[I].Name);
        EXPECT_EQ(S.Groups[Cm[I].Group].Name, Rows[I].Name);
        EXPECT_DOUBLE_EQ(Cm[I].Yield, Rows[I].Yield);
        EXPECT_NEAR(Cm[I].Wilson.Low, Rows[I].Low, 1e-4);
        EXPECT_NEAR(Cm[I].Wilson.High, Rows[I].High, 1e-4);
        EXPECT_NEAR(Cm[I].OthersYield, Rows[I].Others, 1e-9);
        EXPECT_EQ(Cm[I].Below, Rows[I].Below);
    }
    // A yield below the others' whose interval still reaches theirs: not
    // marked. D 18/20: p 0.9, 1 + z^2/n = 1.19208, centre 0.99604 / 1.19208
    // = 0.835548, root sqrt(0.0045 + 0.002401) = 0.083072, half 0.136587:
    // 69.90 % to 97.21 %, against E's 95/100 = 95 %.
    report::Summary Two;
    Two.By = report::Grouping::Fixture;
    Two.Groups.resize(2);
    Two.Groups[0].Name = "D";
    Two.Groups[0].Cards = 20;
    Two.Groups[0].Passed = 18;
    Two.Groups[1].Name = "E";
    Two.Groups[1].Cards = 100;
    Two.Groups[1].Passed = 95;
    Two.Total.Cards = 120;
    Two.Total.Passed = 113;
    report::AddQuality(Two, report::QualityOptions());
    ASSERT_EQ(Two.Quality.Compared.size(), 2u);
    EXPECT_EQ(Two.Quality.Compared[0].Group, 0u);
    EXPECT_NEAR(Two.Quality.Compared[0].Wilson.Low, 69.8961, 1e-3);
    EXPECT_NEAR(Two.Quality.Compared[0].Wilson.High, 97.2135, 1e-3);
    EXPECT_DOUBLE_EQ(Two.Quality.Compared[0].OthersYield, 95.0);
    EXPECT_FALSE(Two.Quality.Compared[0].Below);
    EXPECT_FALSE(Two.Quality.Compared[1].Below);
    // Groupings of no such comparison: none.
    report::Report R(report::Grouping::Day);
    R.ReadText("three.jsonl", ThreeFixtures());
    report::Summary D = R.Sum();
    report::AddQuality(D, report::QualityOptions());
    EXPECT_TRUE(D.Quality.Compared.empty());
}

TEST(ReportQuality, CycleLimitAndTheFailedCardsOfTheCycleChart) {
    // Each fixture's cycles run 3.0, 3.2, ... 4.8 s card by card: over a
    // limit of 4.0 s are 4.2 to 4.8 s, 4 cards in 10. A: 40 of 100, B 20
    // of 50, C 80 of 200; the total 140 of 350. At 4.1 s the same; at
    // 4.2 s the 4.2 s cards are not over it (3 in 10).
    for (const auto &Case : {std::make_pair<int64_t, uint64_t>(4000, 140), {4100, 140}, {4200, 105}, {-1, 0}}) {
        report::QualityOptions O;
        O.CycleLimitMs = Case.first;
        report::Summary S = ThreeFixturesSummary(O);
        EXPECT_EQ(S.Total.OverCycleLimit, Case.second) << Case.first;
        EXPECT_EQ(S.Groups[1].OverCycleLimit, Case.second * 50 / 350) << Case.first;
    }
    // The failed cards: A's first 5 (3.0 to 3.8 s), B's first 10 (3.0 to
    // 4.8 s), C's first 4 (3.0 to 3.6 s); 19 in all, in the chart's bins
    // of their cycles.
    report::Summary S = ThreeFixturesSummary(report::QualityOptions());
    const report::CycleBins &B = S.TotalCycles;
    ASSERT_EQ(B.Failed.size(), B.Counts.size());
    std::map<int64_t, uint64_t> Failed;
    uint64_t All = 0;
    for (size_t I = 0; I < B.Failed.size(); ++I) {
        All += B.Failed[I];
        if (B.Failed[I]) Failed[B.FromMs + static_cast<int64_t>(I) * B.WidthMs] = B.Failed[I];
        EXPECT_LE(B.Failed[I], B.Counts[I]);
    }
    EXPECT_EQ(All, 19u);
    const std::map<int64_t, uint64_t> Want = {{3000, 3}, {3200, 3}, {3400, 3}, {3600, 3}, {3800, 2},
                                              {4000, 1}, {4200, 1}, {4400, 1}, {4600, 1}, {4800, 1}};
    EXPECT_EQ(Failed, Want) << "bins of " << B.WidthMs << " ms from " << B.FromMs;
}

TEST(ReportQuality, TextReportWhole) {
    report::QualityOptions O;
    O.TargetYield = 96;
    O.CycleLimitMs = 4000;
    report::Summary S = ThreeFixturesSummary(O);
    // The p-chart: hour 8 100 cards 5 failed, hour 9 50 cards 10 failed, hours
    // 10 and 11 100 cards 2 failed each: p-bar 19 / 350 = 0.054286; n = 50:
    // sigma = sqrt(0.054286 * 0.945714 / 50) = 0.032042, upper 0.150412: 0.2
    // beyond; n = 100: sigma 0.022657, upper 0.122257, lower 0.
    EXPECT_EQ(report::TextReport(S),
              "Record files: 1, 353 lines, 353 records; grouped by fixture\n"
              "\n"
              "Total\n"
              "  Cards 350: passed 331, failed 19, yield 94.6 %\n"
              "  Below the target yield of 96.0 %\n"
              "  Cycle time over the limit of 4.000 s: 140 cards (40.0 %)\n"
              "  Cycle time (seated to result): median 3.800 s, 95th percentile 4.800 s, longest 4.800 s (350 cards)\n"
              "  Cards per hour while running: 114.3 (350 cards in 3 h 03 min of sessions running)\n"
              "  Time on the bench: 3 h 49 min (first card seated to last card's end): working 2 h 53 min, idle 56 min 15 s in 3 stop(s) over 5 min 00 s\n"
              "  Cards per hour: 121.2 over the time working, 91.5 over wall time\n"
              "  Longest stops:\n"
              "    35 min 25 s from 2026-12-25T09:24:34.800Z to 2026-12-25T10:00:00.000Z, after session s-B (fixture B), before session s-C (fixture C)\n"
              "    10 min 25 s from 2026-12-25T08:49:34.800Z to 2026-12-25T09:00:00.000Z, after session s-A (fixture A), before session s-B (fixture B)\n"
              "    10 min 25 s from 2026-12-25T10:49:34.800Z to 2026-12-25T11:00:00.000Z, after session s-C (fixture C)\n"
              "  Key check values: FE006512 (350 cards)\n"
              "  Result codes, most frequent first (19 failed cards):\n"
              "     count  share   cum.   code  where       meaning\n"
              "        19 100.0% 100.0%     -5  key 2       key 2 not shown\n"
              "\n"
              "Control chart (p-chart) of the failed share per hour (UTC): centre line 5.4 % (19 failed of 350 cards in "
              "4 hours with cards), limits 3 sigma for each hour's cards\n"
              "  2026-12-25T09:00Z     50 cards, failed  20.0 %, limits 0.0 % to 15.0 %: above the upper limit\n"
              "\n"
              "Target yield 96.0 %: the total below it; below it 2 of 3 fixtures (A, B); 2 of 4 hours\n"
              "\n"
              "Cycle limit 4.000 s: 140 of 350 cards over it (40.0 %)\n"
              "\n"
              "Fixtures by yield, lowest first, with 95 % Wilson score intervals; marked: the interval wholly below "
              "the pooled yield of the others\n"
              "  name                  cards    yield  interval            others   median cycle\n"
              "  B                        50   80.0 %   67.0 % to  88.8 %   97.0 %    3.800 s  below the others\n"
              "  A                       100   95.0 %   88.8 % to  97.8 %   94.4 %    3.800 s\n"
              "  C                       200   98.0 %   95.0 % to  99.2 %   90.0 %    3.800 s\n"
              "\n"
              "Fixture A\n"
              "  Cards 100: passed 95, failed 5, yield 95.0 %\n"
              "  Below the target yield of 96.0 %\n"
              "  Cycle time over the limit of 4.000 s: 40 cards (40.0 %)\n"
              "  Cycle time (seated to result): median 3.800 s, 95th percentile 4.800 s, longest 4.800 s (100 cards)\n"
              "  Cards per hour while running: 121.0 (100 cards in 49 min 34 s of sessions running)\n"
              "  Time on the bench: 49 min 34 s (first card seated to last card's end): working 49 min 34 s, idle 0.0 s in 0 stop(s) over 5 min 00 s\n"
              "  Cards per hour: 121.0 over the time working, 121.0 over wall time\n"
              "  Key check values: FE006512 (100 cards)\n"
              "  Result codes, most frequent first (5 failed cards):\n"
              "     count  share   cum.   code  where       meaning\n"
              "         5 100.0% 100.0%     -5  key 2       key 2 not shown\n"
              "\n"
              "Fixture B\n"
              "  Cards 50: passed 40, failed 10, yield 80.0 %\n"
              "  Below the target yield of 96.0 %\n"
              "  Cycle time over the limit of 4.000 s: 20 cards (40.0 %)\n"
              "  Cycle time (seated to result): median 3.800 s, 95th percentile 4.800 s, longest 4.800 s (50 cards)\n"
              "  Cards per hour while running: 122.1 (50 cards in 24 min 34 s of sessions running)\n"
              "  Time on the bench: 24 min 34 s (first card seated to last card's end): working 24 min 34 s, idle 0.0 s in 0 stop(s) over 5 min 00 s\n"
              "  Cards per hour: 122.1 over the time working, 122.1 over wall time\n"
              "  Key check values: FE006512 (50 cards)\n"
              "  Result codes, most frequent first (10 failed cards):\n"
              "     count  share   cum.   code  where       meaning\n"
              "        10 100.0% 100.0%     -5  key 2       key 2 not shown\n"
              "\n"
              "Fixture C\n"
              "  Cards 200: passed 196, failed 4, yield 98.0 %\n"
              "  Cycle time over the limit of 4.000 s: 80 cards (40.0 %)\n"
              "  Cycle time (seated to result): median 3.800 s, 95th percentile 4.800 s, longest 4.800 s (200 cards)\n"
              "  Cards per hour while running: 109.5 (200 cards in 1 h 49 min of sessions running)\n"
              "  Time on the bench: 1 h 49 min (first card seated to last card's end): working 1 h 39 min, idle 10 min 25 s in 1 stop(s) over 5 min 00 s\n"
              "  Cards per hour: 121.0 over the time working, 109.5 over wall time\n"
              "  Longest stops:\n"
              "    10 min 25 s from 2026-12-25T10:49:34.800Z to 2026-12-25T11:00:00.000Z, after session s-C (fixture C)\n"
              "  Key check values: FE006512 (200 cards)\n"
              "  Result codes, most frequent first (4 failed cards):\n"
              "     count  share   cum.   code  where       meaning\n"
              "         4 100.0% 100.0%     -5  key 2       key 2 not shown\n");
}

// An SVG element: its attributes and, unless it closes itself, the text up
// to the next tag.
struct Element {
    std::map<std::string, std::string> Attributes;
    std::string Text;
    double Number(const char *Name) const {
        auto It = Attributes.find(Name);
        return It == Attributes.end() ? 0.0 : std::atof(It->second.c_str());
    }
    bool Has(const char *Name) const { return Attributes.count(Name) != 0; }
    std::string Class() const {
        auto It = Attributes.find("class");
        return It == Attributes.end() ? std::string() : It->second;
    }
};

// Every <Tag ...> of Svg, in order.
std::vector<Element> Tags(const std::string &Svg, const std::string &Tag) {
    std::vector<Element> Out;
    for (size_t P = Svg.find("<" + Tag + " "); P != std::string::npos; P = Svg.find("<" + Tag + " ", P + 1)) {
        Element E;
        size_t At = P + Tag.size() + 2;
        for (;;) {
            while (At < Svg.size() && Svg[At] == ' ') ++At;
            if (At >= Svg.size() || Svg[At] == '>' || Svg[At] == '/') break;
            size_t Eq = Svg.find("=\"", At), End = Svg.find('"', Eq + 2);
            E.Attributes[Svg.substr(At, Eq - At)] = Svg.substr(Eq + 2, End - Eq - 2);
            At = End + 1;
        }
        if (At < Svg.size() && Svg[At] == '>') E.Text = Svg.substr(At + 1, Svg.find('<', At) - At - 1);
        Out.push_back(E);
    }
    return Out;
}

// Every mark of a chart within its viewBox "0 0 W H": lines' ends, texts'
// anchors, circles' centres, rectangles' corners.
void ExpectInsideItsBox(const std::string &Svg) {
    const Element Box = Tags(Svg, "svg").at(0);
    const std::string View = Box.Attributes.at("viewBox");
    ASSERT_EQ(View.compare(0, 4, "0 0 "), 0) << View;
    const double W = std::atof(View.c_str() + 4), H = std::atof(View.c_str() + View.find(' ', 4) + 1);
    auto Inside = [&](double X, double Y, const std::string &What) {
        EXPECT_TRUE(X >= 0 && X <= W && Y >= 0 && Y <= H)
            << What << " at (" << X << ", " << Y << ") outside the chart's 0 0 " << W << " " << H;
    };
    for (const Element &L : Tags(Svg, "line")) {
        Inside(L.Number("x1"), L.Number("y1"), "line " + L.Class());
        Inside(L.Number("x2"), L.Number("y2"), "line " + L.Class());
    }
    for (const Element &T : Tags(Svg, "text")) Inside(T.Number("x"), T.Number("y"), "text '" + T.Text + "'");
    for (const Element &C : Tags(Svg, "circle")) Inside(C.Number("cx"), C.Number("cy"), "circle " + C.Class());
    for (const Element &R : Tags(Svg, "rect")) {
        Inside(R.Number("x"), R.Number("y"), "rect " + R.Class());
        Inside(R.Number("x") + R.Number("width"), R.Number("y") + R.Number("height"), "rect " + R.Class());
    }
}

TEST(ReportQuality, TheChartsMarksInsideTheirBoxesAndTheirAxesLabelled) {
    report::QualityOptions O;
    O.TargetYield = 96;
    O.CycleLimitMs = 4000;
    report::Summary S = ThreeFixturesSummary(O);
    const std::string Control = report::ControlChartHtml(S), Compared = report::ComparisonChartHtml(S);
    ASSERT_EQ(Control.rfind("<svg id=\"control-chart\"", 0), 0u) << Control;
    ASSERT_EQ(Compared.rfind("<svg id=\"comparison-chart\"", 0), 0u) << Compared;
    ExpectInsideItsBox(Control);
    ExpectInsideItsBox(Compared);
    // And every other chart of the page.
    const std::string Page = report::HtmlReport(S);
    size_t Charts = 0;
    for (size_t P = Page.find("<svg "); P != std::string::npos; P = Page.find("<svg ", P + 1), ++Charts) {
        SCOPED_TRACE(Page.substr(P, 40));
        ExpectInsideItsBox(Page.substr(P, Page.find("</svg>", P) + 6 - P));
    }
    EXPECT_EQ(Charts, 5u);  // yield, Pareto, cycle time, control, comparison
    // The Pareto chart's cumulative shares on the right, each at its line
    // as the counts on the left are.
    const size_t At = Page.find("<svg id=\"pareto-chart\"");
    ASSERT_NE(At, std::string::npos);
    const std::string Pareto = Page.substr(At, Page.find("</svg>", At) + 6 - At);
    std::vector<double> Lines;
    for (const Element &L : Tags(Pareto, "line")) Lines.push_back(L.Number("y1"));
    ASSERT_EQ(Lines.size(), 5u);
    size_t Shares = 0;
    for (const Element &T : Tags(Pareto, "text"))
        if (T.Attributes.at("text-anchor") == "start" && T.Text == std::to_string(25 * Shares) + "%") {
            EXPECT_NEAR(T.Number("y"), Lines[Shares] + 4, 0.05) << T.Text;
            ++Shares;
        }
    EXPECT_EQ(Shares, 5u);
    // The p-chart's share axis: five lines from 0 up to the axis top (the
    // highest limit 15.0 %, 20.0 % the point beyond: 22 % rounds to 25 %),
    // each labelled left of the axis at its height.
    std::vector<Element> Grid, Ticks;
    for (const Element &L : Tags(Control, "line"))
        if (L.Class() == "axis" || L.Class() == "grid") Grid.push_back(L);
    for (const Element &T : Tags(Control, "text"))
        if (T.Class() == "tick") Ticks.push_back(T);
    ASSERT_EQ(Grid.size(), 5u);
    ASSERT_EQ(Ticks.size(), 5u);
    const char *Want[] = {"0 %", "6.2 %", "12.5 %", "18.8 %", "25 %"};
    for (size_t I = 0; I < 5; ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(Ticks[I].Text, Want[I]);
        EXPECT_EQ(Ticks[I].Attributes.at("text-anchor"), "end");
        EXPECT_LT(Ticks[I].Number("x"), Grid[I].Number("x1")) << "the label ends left of the axis";
        EXPECT_NEAR(Ticks[I].Number("y"), Grid[I].Number("y1") + 4, 0.05) << "the label at its line";
        EXPECT_LT(Grid[I].Number("y1"), I ? Grid[I - 1].Number("y1") : 1e9) << "upwards";
    }
    // The time axis: each of the four hours named below its point.
    std::vector<std::string> Hours;
    for (const Element &T : Tags(Control, "text"))
        if (!T.Has("class") && T.Text.find("h") == T.Text.size() - 1) Hours.push_back(T.Text);
    EXPECT_EQ(Hours, (std::vector<std::string>{"12-25 08h", "12-25 09h", "12-25 10h", "12-25 11h"}));
    std::vector<double> Points;
    for (const Element &C : Tags(Control, "circle")) Points.push_back(C.Number("cx"));
    ASSERT_EQ(Points.size(), 4u);
    size_t K = 0;
    for (const Element &T : Tags(Control, "text"))
        if (!T.Has("class") && T.Text.find("h") == T.Text.size() - 1) {
            EXPECT_NEAR(T.Number("x"), Points[K++], 0.05) << T.Text;
        }

    // The groups side by side: the cycle axis of a median of 5 s runs to
    // 6 s (5 s and 15 % more), in fifths.
    report::Summary Two;
    Two.By = report::Grouping::Fixture;
    Two.Groups.resize(2);
    const char *Names[] = {"D", "E"};
    for (size_t I = 0; I < 2; ++I) {
        Two.Groups[I].Name = Names[I];
        Two.Groups[I].Cards = 100;
        Two.Groups[I].Passed = 90 + 5 * I;
        Two.Groups[I].Cycle.MedianMs = I ? 4000 : 5000;
    }
    Two.Total.Cards = 200;
    Two.Total.Passed = 185;
    report::AddQuality(Two, report::QualityOptions());
    const std::string Side = report::ComparisonChartHtml(Two);
    ExpectInsideItsBox(Side);
    std::vector<std::string> Seconds, Yields;
    for (const Element &T : Tags(Side, "text")) {
        if (!T.Has("class") && T.Text.size() > 2 && T.Text.compare(T.Text.size() - 2, 2, " s") == 0)
            Seconds.push_back(T.Text);
        if (T.Class() == "tick") Yields.push_back(T.Text);
    }
    EXPECT_EQ(Seconds, (std::vector<std::string>{"0 s", "1.2 s", "2.4 s", "3.6 s", "4.8 s", "6 s"}));
    EXPECT_EQ(Yields, (std::vector<std::string>{"80 %", "84 %", "88 %", "92 %", "96 %", "100 %"}));
    // The headings stand above their halves: the yield's over 170..600,
    // the median cycle's over 680..960.
    std::vector<Element> Heads;
    for (const Element &T : Tags(Side, "text"))
        if (T.Number("y") < 20) Heads.push_back(T);
    ASSERT_EQ(Heads.size(), 2u);
    EXPECT_NEAR(Heads[0].Number("x"), 385, 0.05) << Heads[0].Text;
    EXPECT_EQ(Heads[1].Text, "median cycle time");
    EXPECT_NEAR(Heads[1].Number("x"), 820, 0.05);

    // Each row's yield in numbers stands as far after the last of its marks
    // (the interval's end or the others' yield), however small the
    // others' yield: D 0 of 1000 (its interval to 0.38 %) against E's 0.9 %.
    report::Summary Low = Two;
    Low.Groups[0].Cards = Low.Groups[1].Cards = 1000;
    Low.Groups[0].Passed = 0;
    Low.Groups[1].Passed = 9;
    Low.Total.Cards = 2000;
    Low.Total.Passed = 9;
    report::AddQuality(Low, report::QualityOptions());
    for (const std::string &Chart : {Side, report::ComparisonChartHtml(Low)}) {
        size_t Rows = 0;
        for (size_t P = Chart.find("<g class=\"row"); P != std::string::npos; P = Chart.find("<g class=\"row", P + 1)) {
            const std::string Row = Chart.substr(P, Chart.find("</g>", P) - P);
            double Last = 0, Value = -1;
            for (const Element &L : Tags(Row, "line"))
                if (L.Class() == "wilson" || L.Class() == "others") Last = std::max({Last, L.Number("x1"), L.Number("x2")});
            for (const Element &T : Tags(Row, "text"))
                if (T.Class().rfind("value", 0) == 0 && T.Text.find('%') != std::string::npos) Value = T.Number("x");
            EXPECT_NEAR(Value, Last + 8, 0.051) << Row;
            ++Rows;
        }
        EXPECT_EQ(Rows, 2u);
    }
}

TEST(ReportQuality, TargetYieldAtItsEdges) {
    // One group of 10 cards: below the target only when its yield is less
    // than the target (a yield equal to it is not below), whatever the
    // target from 0 to 100 %.
    const struct {
        double Target;
        uint64_t Passed;
        bool Below;
    } Cases[] = {{0.5, 0, true}, {0, 0, false}, {50, 5, false}, {50.001, 5, true}, {100, 10, false}, {100, 9, true}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::to_string(C.Target) + " " + std::to_string(C.Passed));
        report::Summary S;
        S.By = report::Grouping::Fixture;
        S.Groups.resize(1);
        S.Groups[0].Name = "F";
        S.Groups[0].Cards = S.Total.Cards = 10;
        S.Groups[0].Passed = S.Total.Passed = C.Passed;
        report::QualityOptions O;
        O.TargetYield = C.Target;
        report::AddQuality(S, O);
        EXPECT_EQ(report::GroupQualityText(S, S.Groups[0]),
                  C.Below ? "  Below the target yield of " + report::Percent(C.Target) + "\n" : "");
        const std::string T = report::QualityText(S);
        EXPECT_NE(T.find(std::string("the total ") + (C.Below ? "below it" : "at or above it") + "; below it " +
                         (C.Below ? "1 of 1 fixtures (F)" : "0 of 1 fixtures") + "; 0 of 0 hours\n"),
                  std::string::npos)
            << T;
    }
}

TEST(ReportQuality, NothingMarkedAndAGroupWithoutOthers) {
    // One fixture, two hours of 10 cards with 1 failed each: p-bar 0.1, no
    // point beyond its limits, no run; its yield 18/20 = 90 % (Wilson 69.9 %
    // to 97.2 %, as D's above) and no others to compare with.
    std::string F = "{\"record\":\"session\",\"session\":\"s\",\"fixture\":\"F\"}\n";
    for (int I = 0; I < 20; ++I) {
        char End[64];
        std::snprintf(End, sizeof End, "2026-12-25T%02d:%02d:00.000Z", 8 + I / 10, I % 10);
        F += "{\"record\":\"card\",\"session\":\"s\",\"card\":" + std::to_string(I + 1) + ",\"end\":\"" + End +
             "\",\"duration_ms\":3000,\"code\":" + (I % 10 ? "0" : "-1") + "}\n";
    }
    report::Report R(report::Grouping::Fixture);
    R.ReadText("f", F);
    report::Summary S = R.Sum();
    report::AddQuality(S, report::QualityOptions());
    EXPECT_EQ(report::QualityText(S),
              "\nControl chart (p-chart) of the failed share per hour (UTC): centre line 10.0 % (2 failed of 20 cards "
              "in 2 hours with cards), limits 3 sigma for each hour's cards\n"
              "  No point marked: none beyond the limits, no run of 8 on one side of the centre line\n"
              "\nFixtures by yield, lowest first, with 95 % Wilson score intervals; marked: the interval wholly below "
              "the pooled yield of the others\n"
              "  name                  cards    yield  interval            others   median cycle\n"
              "  F                        20   90.0 %   69.9 % to  97.2 %        -    3.000 s\n");
}

}  // namespace
