// The HTML page's parts taken apart: the summary line, the tiles, each
// chart's bars (place, size, colour and words) against the figures of the
// records, the axes' labels, the tables of figures and result codes, the
// lines not taken and the notes, the escaping of outside text. The charts'
// geometry is the page's design: a viewBox of 1000 x 220 (yield) or 480 x 260
// (Pareto, cycle times), the plot 44 units from the left, 12 from the right,
// 14 from the top and 36 from the bottom; the Pareto keeps 30 more on the
// right for its cumulative axis.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "report.h"

using report::Grouping;
using report::Report;
using report::Summary;

namespace {

std::string SessionRecord(const std::string &Id, const std::string &Extra = "") {
    return "{\"record\":\"session\",\"session\":\"" + Id + "\",\"device\":\"sim\",\"check_values\":[\"FE006512\"]," +
           "\"start\":\"2027-03-01T00:00:00.000Z\"" + Extra + "}\n";
}

// A card that ended at End, Duration ms after it was seated.
std::string CardRecord(const std::string &Id, int Number, const std::string &End, long Duration, int Code = 0,
                       const std::string &Extra = "") {
    return "{\"record\":\"card\",\"session\":\"" + Id + "\",\"card\":" + std::to_string(Number) + ",\"end\":\"" +
           End + "\",\"duration_ms\":" + std::to_string(Duration) + ",\"code\":" + std::to_string(Code) +
           ",\"passed\":" + (Code == 0 ? "true" : "false") + ",\"meaning\":\"m" + std::to_string(Code) +
           "\",\"stage\":\"release\"" + Extra + "}\n";
}

struct Bar {
    std::string Class, Tip;
    double X, Y, W, H;
};

struct Label {
    double X, Y;
    std::string Anchor, Text;
};

// The SVG of the chart Id, "" when the page has none.
std::string Chart(const std::string &Page, const std::string &Id) {
    size_t From = Page.find("<svg id=\"" + Id + "\"");
    if (From == std::string::npos) return "";
    return Page.substr(From, Page.find("</svg>", From) + 6 - From);
}

// Reads Svg from At as the pattern Parts: literal texts, with each "%" a
// field (maybe empty) up to the next literal's first character; true with the fields
// when every part is there in turn. (No <regex>: g++ 12 warns in it in
// the Release build with the sanitizers.)
bool Take(const std::string &Svg, size_t At, const std::vector<std::string> &Parts, std::vector<std::string> &Fields) {
    Fields.clear();
    for (size_t K = 0; K < Parts.size(); ++K) {
        if (Parts[K] != "%") {
            if (Svg.compare(At, Parts[K].size(), Parts[K]) != 0) return false;
            At += Parts[K].size();
            continue;
        }
        const char Stop = K + 1 < Parts.size() ? Parts[K + 1][0] : '<';
        size_t End = Svg.find(Stop, At);
        if (End == std::string::npos) return false;
        Fields.push_back(Svg.substr(At, End - At));
        At = End;
    }
    return true;
}

bool IsNumber(const std::string &T) {
    return !T.empty() && T.find_first_not_of("-0123456789.") == std::string::npos;
}

std::vector<Bar> Bars(const std::string &Svg) {
    const std::vector<std::string> Parts = {"<rect class=\"bar ", "%", "\" x=\"", "%", "\" y=\"", "%", "\" width=\"", "%",
                                            "\" height=\"", "%", "\"><title>", "%", "</title></rect>"};
    std::vector<Bar> Out;
    std::vector<std::string> F;
    for (size_t P = Svg.find(Parts[0]); P != std::string::npos; P = Svg.find(Parts[0], P + 1)) {
        if (!Take(Svg, P, Parts, F) || F[0].empty() ||
            F[0].find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos ||
            !IsNumber(F[1]) || !IsNumber(F[2]) || !IsNumber(F[3]) || !IsNumber(F[4]))
            continue;
        Out.push_back({F[0], F[5], std::atof(F[1].c_str()), std::atof(F[2].c_str()), std::atof(F[3].c_str()),
                       std::atof(F[4].c_str())});
    }
    return Out;
}

std::vector<Label> Labels(const std::string &Svg) {
    const std::vector<std::string> Parts = {"<text x=\"", "%", "\" y=\"", "%", "\" text-anchor=\"", "%", "\">", "%",
                                            "</text>"};
    std::vector<Label> Out;
    std::vector<std::string> F;
    for (size_t P = Svg.find(Parts[0]); P != std::string::npos; P = Svg.find(Parts[0], P + 1)) {
        if (!Take(Svg, P, Parts, F)) continue;
        if (!IsNumber(F[0]) || !IsNumber(F[1]) || F[2].empty() ||
            F[2].find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos)
            continue;
        Out.push_back({std::atof(F[0].c_str()), std::atof(F[1].c_str()), F[2], F[3]});
    }
    return Out;
}

// The labels at height Y (one axis), left to right as written.
std::vector<std::string> LabelsAt(const std::string &Svg, double Y) {
    std::vector<std::string> Out;
    for (const Label &L : Labels(Svg))
        if (std::abs(L.Y - Y) < 0.05) Out.push_back(L.Text);
    return Out;
}

// Numbers in the page have one decimal.
constexpr double Near = 0.051;

// The texts of the elements <Tag ...>TEXT</Tag> of Html, in order.
std::vector<std::string> Elements(const std::string &Html, const std::string &Open, const std::string &Close) {
    std::vector<std::string> Out;
    for (size_t P = Html.find(Open); P != std::string::npos; P = Html.find(Open, P)) {
        P += Open.size();
        size_t E = Html.find(Close, P);
        Out.push_back(Html.substr(P, E - P));
    }
    return Out;
}

const std::string Id = "2027-03-01T00:00:00.000Z/7";

std::string Hour(int H, int Minute = 30) {
    char T[40];
    std::snprintf(T, sizeof T, "2027-03-01T%02d:%02d:00.000Z", H, Minute);
    return T;
}

TEST(ReportHtml, YieldChartOneBarAnHour) {
    // 08h: 19 of 20 passed (95 %: green), 09h: 4 of 5 (80 %: amber), 10h:
    // none, 11h: 3 of 4 (75 %: red), 12h: 0 of 1 (red, the least height).
    struct {
        int Hour, Cards, Passed;
        const char *Class;
    } Hours[] = {{8, 20, 19, "high"}, {9, 5, 4, "mid"}, {11, 4, 3, "low"}, {12, 1, 0, "low"}};
    std::string F = SessionRecord(Id);
    int N = 0;
    for (const auto &H : Hours)
        for (int I = 0; I < H.Cards; ++I) F += CardRecord(Id, ++N, Hour(H.Hour, I), 3000, I < H.Passed ? 0 : -5);
    Report R;
    R.ReadText("f", F);
    std::string Svg = Chart(report::HtmlReport(R.Sum()), "yield-chart");
    ASSERT_NE(Svg, "");
    EXPECT_EQ(Svg.find("<svg id=\"yield-chart\" class=\"chart\" viewBox=\"0 0 1000 220\""), 0u);
    std::vector<Bar> B = Bars(Svg);
    ASSERT_EQ(B.size(), 4u) << Svg;
    const double Slot = 944.0 / 5;  // five hours, 08h to 12h
    int Slots[] = {0, 1, 3, 4};
    for (size_t I = 0; I < B.size(); ++I) {
        const auto &H = Hours[I];
        SCOPED_TRACE(H.Hour);
        double Yield = 100.0 * H.Passed / H.Cards, Height = std::max(1.0, 170 * Yield / 100);
        EXPECT_EQ(B[I].Class, H.Class);
        EXPECT_NEAR(B[I].H, Height, Near);
        EXPECT_NEAR(B[I].Y, 184 - Height, Near);
        EXPECT_NEAR(B[I].W, 48, Near);
        EXPECT_NEAR(B[I].X + B[I].W / 2, 44 + Slot * (Slots[I] + 0.5), Near);
        char Tip[128];
        std::snprintf(Tip, sizeof Tip, "hour from 2027-03-01T%02d:00Z: yield %.1f %%, %d cards, %d passed", H.Hour,
                      Yield, H.Cards, H.Passed);
        EXPECT_EQ(B[I].Tip, Tip);
    }
    // Every hour labelled below the plot, the value axis 0 to 100 %.
    EXPECT_EQ(LabelsAt(Svg, 200), (std::vector<std::string>{"03-01 08h", "03-01 09h", "03-01 10h", "03-01 11h",
                                                             "03-01 12h"}));
    EXPECT_EQ(LabelsAt(Svg, 216), (std::vector<std::string>{"yield per hour (UTC)"}));
    std::vector<std::string> Axis;
    for (const Label &L : Labels(Svg))
        if (std::abs(L.X - 38) < Near && L.Anchor == "end") Axis.push_back(L.Text);
    EXPECT_EQ(Axis, (std::vector<std::string>{"0 %", "25 %", "50 %", "75 %", "100 %"}));
}

TEST(ReportHtml, YieldChartByDayAndByWeek) {
    struct {
        std::vector<std::string> Ends;
        std::vector<std::string> Tips;  // of the bars, in order
        size_t Slots;
        double Centre2;                 // the second bar's slot
        std::vector<std::string> AxisLabels;
    } Cases[] = {
        // Eight days and more: a bar a day, from the first card's day.
        {{"2027-03-01T20:00:00.000Z", "2027-03-09T05:00:00.000Z"},
         {"day from 2027-03-01: yield 100.0 %, 1 cards, 1 passed",
          "day from 2027-03-09: yield 100.0 %, 1 cards, 1 passed"},
         9, 8,
         {"03-01", "03-03", "03-05", "03-07", "03-09"}},
        // 120 days and more: a bar a week, from the first card's day.
        {{"2027-01-01T20:00:00.000Z", "2027-01-03T10:00:00.000Z", "2027-06-01T05:00:00.000Z"},
         {"week from 2027-01-01: yield 100.0 %, 2 cards, 2 passed",
          "week from 2027-05-28: yield 100.0 %, 1 cards, 1 passed"},
         22, 21,
         {"01-01", "01-29", "02-26", "03-26", "04-23", "05-21"}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Tips[0]);
        std::string F = SessionRecord(Id);
        for (size_t I = 0; I < C.Ends.size(); ++I) F += CardRecord(Id, static_cast<int>(I) + 1, C.Ends[I], 3000);
        Report R;
        R.ReadText("f", F);
        std::string Svg = Chart(report::HtmlReport(R.Sum()), "yield-chart");
        std::vector<Bar> B = Bars(Svg);
        ASSERT_EQ(B.size(), C.Tips.size()) << Svg;
        double Slot = 944.0 / static_cast<double>(C.Slots);
        for (size_t I = 0; I < B.size(); ++I) {
            EXPECT_EQ(B[I].Tip, C.Tips[I]);
            EXPECT_EQ(B[I].Class, "high");
            EXPECT_NEAR(B[I].H, 170, Near);
            EXPECT_NEAR(B[I].W, std::min(48.0, Slot * 0.8), Near);
        }
        EXPECT_NEAR(B[1].X + B[1].W / 2, 44 + Slot * (C.Centre2 + 0.5), Near);
        EXPECT_EQ(LabelsAt(Svg, 200), C.AxisLabels);
        std::string Per = C.Slots == 9 ? "day" : "week";
        EXPECT_EQ(LabelsAt(Svg, 216), (std::vector<std::string>{"yield per " + Per + " (UTC)"}));
    }
}

TEST(ReportHtml, ParetoChartBarsAndCumulativeLine) {
    // Failed cards: 5 of -5 at key 2, 3 of -7, 1 of -1, 1 of -3: ten.
    struct {
        int Code, Count;
        const char *Extra, *Where;
    } Codes[] = {{-5, 5, ",\"key\":2", "release 2"}, {-7, 3, "", "release"}, {-1, 1, "", "release"},
                 {-3, 1, "", "release"}};
    std::string F = SessionRecord(Id);
    int N = 0;
    for (const auto &C : Codes)
        for (int I = 0; I < C.Count; ++I, ++N) F += CardRecord(Id, N + 1, Hour(8, N), 3000, C.Code, C.Extra);
    F += CardRecord(Id, N + 1, Hour(8, N), 3000);
    Report R;
    R.ReadText("f", F);
    std::string Svg = Chart(report::HtmlReport(R.Sum()), "pareto-chart");
    ASSERT_NE(Svg, "");
    EXPECT_EQ(Svg.find("<svg id=\"pareto-chart\" class=\"chart\" viewBox=\"0 0 480 260\""), 0u);
    std::vector<Bar> B = Bars(Svg);
    ASSERT_EQ(B.size(), 4u) << Svg;
    // The count axis: four steps of 2 cards (the most, 5, below its top 8).
    const double Slot = 394.0 / 4, Top = 8;
    int Cum = 0;
    std::vector<std::string> Dots;
    for (size_t I = 0; I < B.size(); ++I) {
        SCOPED_TRACE(Codes[I].Code);
        double Height = 210.0 * Codes[I].Count / Top;
        EXPECT_EQ(B[I].Class, "fail");
        EXPECT_NEAR(B[I].H, Height, Near);
        EXPECT_NEAR(B[I].Y, 224 - Height, Near);
        EXPECT_NEAR(B[I].X, 44 + Slot * static_cast<double>(I) + Slot * 0.15, Near);
        EXPECT_NEAR(B[I].W, Slot * 0.7, Near);
        EXPECT_EQ(B[I].Tip, std::to_string(Codes[I].Code) + " " + Codes[I].Where + ": " +
                                std::to_string(Codes[I].Count) + " cards, m" + std::to_string(Codes[I].Code));
        Cum += Codes[I].Count;
        char Dot[64];
        std::snprintf(Dot, sizeof Dot, "%.1f,%.1f", 44 + Slot * (static_cast<double>(I) + 0.5), 224 - 210.0 * Cum / 10);
        Dots.push_back(Dot);
    }
    EXPECT_EQ(LabelsAt(Svg, 238), (std::vector<std::string>{"-5", "-7", "-1", "-3"}));
    // Each bar's code and place centred below it.
    for (const Label &L : Labels(Svg)) {
        if (std::abs(L.Y - 238) > Near && std::abs(L.Y - 250) > Near) continue;
        double Centre = std::round((L.X - 44) / Slot - 0.5);
        EXPECT_NEAR(L.X, 44 + Slot * (Centre + 0.5), Near) << L.Text;
        EXPECT_EQ(L.Anchor, "middle");
    }
    EXPECT_EQ(LabelsAt(Svg, 250), (std::vector<std::string>{"release 2", "release", "release", "release"}));
    std::string Points;
    for (const std::string &D : Dots) Points += (Points.empty() ? "" : " ") + D;
    EXPECT_NE(Svg.find("<polyline class=\"cum\" points=\"" + Points + "\"/>"), std::string::npos) << Svg;
    // The counts on the left, the cumulative share on the right.
    std::vector<std::string> Left, Right;
    for (const Label &L : Labels(Svg)) {
        if (std::abs(L.X - 38) < Near && L.Anchor == "end") Left.push_back(L.Text);
        if (std::abs(L.X - 442) < Near && L.Anchor == "start") Right.push_back(L.Text);
    }
    EXPECT_EQ(Left, (std::vector<std::string>{"0", "2", "4", "6", "8"}));
    EXPECT_EQ(Right, (std::vector<std::string>{"0%", "25%", "50%", "75%", "100%"}));
}

TEST(ReportHtml, ParetoChartKeepsTwelveBarsAndNamesTheRestOther) {
    // 70 codes of one card each: the list keeps 64 and "other" (6 cards);
    // the chart its first twelve.
    std::string F = SessionRecord(Id);
    for (int I = 1; I <= 70; ++I) F += CardRecord(Id, I, Hour(8, I % 60), 3000, -I);
    Report R;
    R.ReadText("f", F);
    Summary S = R.Sum();
    ASSERT_EQ(S.Total.Codes.size(), 65u);
    std::string Page = report::HtmlReport(S);
    std::vector<Bar> B = Bars(Chart(Page, "pareto-chart"));
    ASSERT_EQ(B.size(), 12u);
    EXPECT_EQ(B[0].Tip, "-1 release: 1 cards, m-1");
    EXPECT_EQ(B[11].Tip, "-12 release: 1 cards, m-12");
    // The table lists all 65, "other" last with its count.
    EXPECT_NE(Page.find("<tr><td class=\"n\">6</td><td class=\"n\">8.6 %</td><td class=\"n\">100.0 %</td>"
                        "<td class=\"n\">&hellip;</td><td></td><td>other result codes</td></tr></table>"),
              std::string::npos);
    // Where "other" is among the chart's twelve, so labelled.
    Report Few;
    std::string G = SessionRecord(Id);
    for (int I = 1; I <= 66; ++I) G += CardRecord(Id, I, Hour(8, I % 60), 3000, I <= 60 ? -1 - (I % 5) : -100 - I);
    Few.ReadText("f", G);
    Summary S2 = Few.Sum();
    S2.Total.Codes.resize(3);
    S2.Total.Codes[2].Other = true;
    std::vector<Bar> B2 = Bars(Chart(report::HtmlReport(S2), "pareto-chart"));
    ASSERT_EQ(B2.size(), 3u);
    EXPECT_EQ(B2[2].Tip.rfind("other : ", 0), 0u) << B2[2].Tip;
}

TEST(ReportHtml, CycleChartBinsAgainstTheCycles) {
    struct {
        std::vector<long> Cycles;
        size_t Bins;
        double WidthS;
        std::vector<std::pair<size_t, std::string>> Tips;  // bar's bin -> its words
        std::vector<std::string> AxisLabels;
        std::string Per;
    } Cases[] = {
        // 3.000 to 3.990 s: bins of 50 ms from 3.000 s, the last open.
        {{3000, 3000, 3050, 3100, 3990},
         20, 0.05,
         {{0, "3.000 s to 3.050 s: 2 passed cards"}, {1, "3.050 s to 3.100 s: 1 passed cards"}, {2, "3.100 s to 3.150 s: 1 passed cards"},
          {19, "3.950 s and longer: 1 passed cards"}},
         {"3.000 s", "3.200 s", "3.400 s", "3.600 s", "3.800 s"},
         "0.050 s"},
        // 3 to 6 s: bins of 100 ms.
        {{3000, 6000},
         31, 0.1,
         {{0, "3.000 s to 3.100 s: 1 passed cards"}, {30, "6.000 s and longer: 1 passed cards"}},
         {"3.0 s", "3.6 s", "4.2 s", "4.8 s", "5.4 s", "6.0 s"},
         "0.100 s"},
        // 3 to 60 s: bins of 2 s from 2 s.
        {{3000, 60000},
         30, 2,
         {{0, "2.000 s to 4.000 s: 1 passed cards"}, {29, "60.000 s and longer: 1 passed cards"}},
         {"2 s", "12 s", "22 s", "32 s", "42 s", "52 s"},
         "2.000 s"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Per);
        std::string F = SessionRecord(Id);
        for (size_t I = 0; I < C.Cycles.size(); ++I)
            F += CardRecord(Id, static_cast<int>(I) + 1, Hour(8, static_cast<int>(I)), C.Cycles[I]);
        Report R;
        R.ReadText("f", F);
        std::string Svg = Chart(report::HtmlReport(R.Sum()), "cycle-chart");
        ASSERT_NE(Svg, "");
        std::vector<Bar> B = Bars(Svg);
        ASSERT_EQ(B.size(), C.Tips.size()) << Svg;
        double Slot = 424.0 / static_cast<double>(C.Bins);
        unsigned Most = 0, Sum = 0;
        for (size_t I = 0; I < B.size(); ++I) {
            unsigned Count = static_cast<unsigned>(std::atoi(B[I].Tip.substr(B[I].Tip.rfind(": ") + 2).c_str()));
            Most = std::max(Most, Count);
            Sum += Count;
        }
        EXPECT_EQ(Sum, C.Cycles.size());
        // The count axis: four steps of whole cards above the most.
        double Top = Most <= 4 ? 4 : 8;
        for (size_t I = 0; I < B.size(); ++I) {
            SCOPED_TRACE(C.Tips[I].second);
            EXPECT_EQ(B[I].Tip, C.Tips[I].second);
            EXPECT_EQ(B[I].Class, "pass");  // every card passed: no failed part
            unsigned Count = static_cast<unsigned>(std::atoi(B[I].Tip.substr(B[I].Tip.rfind(": ") + 2).c_str()));
            EXPECT_NEAR(B[I].H, 210.0 * Count / Top, Near);
            EXPECT_NEAR(B[I].Y, 224 - 210.0 * Count / Top, Near);
            EXPECT_NEAR(B[I].X, 44 + Slot * static_cast<double>(C.Tips[I].first) + 0.5, Near);
            EXPECT_NEAR(B[I].W, Slot - 1, Near);
        }
        EXPECT_EQ(LabelsAt(Svg, 240), C.AxisLabels);
        EXPECT_EQ(LabelsAt(Svg, 256),
                  (std::vector<std::string>{"cycle time (seated to result), cards per " + C.Per}));
    }
}

TEST(ReportHtml, SummaryTilesAndTables) {
    // Two batches; 4 cards, 3 passed; cycles 3, 4, 5 and 6 s; one card from
    // 08:00:00 to 08:00:10 and the others within: 10 s running.
    const std::string A = "2027-03-01T08:00:00.000Z/1", B = "2027-03-01T08:00:00.000Z/2";
    std::string F = SessionRecord(A, ",\"batch\":\"b<1>\"") + SessionRecord(B, ",\"batch\":\"b2\"");
    F += CardRecord(A, 1, "2027-03-01T08:00:05.000Z", 3000, 0, ",\"start\":\"2027-03-01T08:00:00.000Z\"");
    F += CardRecord(A, 2, "2027-03-01T08:00:10.000Z", 4000, -7, ",\"start\":\"2027-03-01T08:00:06.000Z\"");
    F += CardRecord(B, 1, "2027-03-01T08:00:05.000Z", 5000, 0, ",\"start\":\"2027-03-01T08:00:00.000Z\"");
    F += CardRecord(B, 2, "2027-03-01T08:00:09.000Z", 6000, 0, ",\"start\":\"2027-03-01T08:00:06.000Z\"");
    Report R(Grouping::Batch, INT64_MIN, INT64_MAX);
    R.ReadText("f", F);
    std::string Page = report::HtmlReport(R.Sum());
    std::vector<std::string> Sub = Elements(Page, "<p class=\"sub\">", "</p>");
    ASSERT_EQ(Sub.size(), 1u);
    EXPECT_EQ(Sub[0].rfind("1 record file(s), 6 lines, 6 records; grouped by batch; intlzr-report ", 0), 0u) << Sub[0];
    EXPECT_EQ(Elements(Page, "<div class=\"tile\"><b>", "</div>"),
              (std::vector<std::string>{"4</b><span>cards (3 passed, 1 failed)</span>", "75.0 %</b><span>yield</span>",
                                        "4.000 s</b><span>median cycle time</span>",
                                        "1440.0</b><span>cards per hour while running</span>"}));
    EXPECT_EQ(Elements(Page, "<h3>", "</h3>"),
              (std::vector<std::string>{"Yield over time", "Result codes (Pareto)", "Cycle time", "Total",
                                        "Batch b2", "Batch b&lt;1&gt;"}));
    // Each group's figures, the total first.
    std::vector<std::string> Rows = Elements(Page, "<table class=\"figures\">", "</table>");
    ASSERT_EQ(Rows.size(), 3u);
    auto Cells = [](const std::string &Table) {
        std::vector<std::string> Out;
        std::string Row = Table.substr(Table.rfind("<tr>"));
        for (size_t P = Row.find("<td"); P != std::string::npos; P = Row.find("<td", P)) {
            P = Row.find('>', P) + 1;
            Out.push_back(Row.substr(P, Row.find("</td>", P) - P));
        }
        return Out;
    };
    EXPECT_EQ(Cells(Rows[0]), (std::vector<std::string>{"4", "3", "1", "75.0 %", "4.000 s", "6.000 s", "6.000 s",
                                                        "1440.0", "FE006512 (4)"}));
    EXPECT_EQ(Cells(Rows[1]), (std::vector<std::string>{"2", "2", "0", "100.0 %", "5.000 s", "6.000 s", "6.000 s",
                                                        "800.0", "FE006512 (2)"}));
    EXPECT_EQ(Cells(Rows[2]), (std::vector<std::string>{"2", "1", "1", "50.0 %", "3.000 s", "4.000 s", "4.000 s",
                                                        "720.0", "FE006512 (2)"}));
    // The codes of the total and of b<1>; b2 failed none.
    EXPECT_EQ(Elements(Page, "<table class=\"codes\">", "</table>").size(), 2u);
    EXPECT_NE(Page.find("<tr><td class=\"n\">1</td><td class=\"n\">100.0 %</td><td class=\"n\">100.0 %</td>"
                        "<td class=\"n\">-7</td><td>release</td><td>m-7</td></tr>"),
              std::string::npos);
    // Nothing not taken: neither warning nor list nor notes.
    EXPECT_EQ(Page.find("class=\"warning\""), std::string::npos);
    EXPECT_EQ(Page.find("<h2>Lines not taken"), std::string::npos);
    EXPECT_EQ(Page.find("<h2>Notes"), std::string::npos);
}

TEST(ReportHtml, EmptyChartsWindowWordsAndAGroupWithoutFigures) {
    // Only a card that failed without a duration, outside the window: no
    // card in the figures, each chart says it has nothing.
    Report R(Grouping::Day, 1000, 2000);
    R.ReadText("f", SessionRecord(Id) + CardRecord(Id, 1, "2027-03-01T08:00:00.000Z", 3000, -7));
    std::string Page = report::HtmlReport(R.Sum());
    EXPECT_NE(Page.find("; grouped by day (UTC); only cards that ended at or after 1970-01-01T00:00:01.000Z and "
                        "before 1970-01-01T00:00:02.000Z; intlzr-report "),
              std::string::npos);
    EXPECT_EQ(Page.find("<svg"), std::string::npos);
    for (const char *Empty : {"No cards.", "No failed cards.", "No cycle times."})
        EXPECT_NE(Page.find(std::string("<p class=\"empty\">") + Empty + "</p>"), std::string::npos) << Empty;
    EXPECT_EQ(Elements(Page, "<div class=\"tile\"><b>", "</b>"), (std::vector<std::string>{"0", "-", "-", "-"}));
    std::vector<std::string> Total = Elements(Page, "<table class=\"figures\">", "</table>");
    ASSERT_EQ(Total.size(), 1u);
    EXPECT_NE(Total[0].find("<td class=\"n\">0</td><td class=\"n\">0</td><td class=\"n\">0</td><td class=\"n\">-</td>"
                            "<td class=\"n\">-</td><td class=\"n\">-</td><td class=\"n\">-</td><td class=\"n\">-</td>"
                            "<td></td></tr>"),
              std::string::npos)
        << Total[0];
}

TEST(ReportHtml, LinesNotTakenAndNotes) {
    // 101 lines not taken: 100 listed and one more; a card before its
    // session, a session stopped with a card in the fixture, a session whose
    // end disagrees.
    const std::string Late = "2027-03-01T00:00:00.000Z/8";
    std::string F = CardRecord(Late, 1, Hour(8), 3000) + SessionRecord(Late) + SessionRecord(Id) +
                    CardRecord(Id, 1, Hour(8), 3000) + "{\"record\":\"end\",\"session\":\"" + Id +
                    "\",\"cards\":2,\"interrupted\":{\"card\":2}}\n";
    for (int I = 0; I < 101; ++I) F += "junk <" + std::to_string(I) + ">\n";
    Report R;
    R.ReadText("a&b.jsonl", F);
    std::string Page = report::HtmlReport(R.Sum());
    std::vector<std::string> Listed = Elements(Page, "<ul class=\"problems\" id=\"not-taken\">", "</ul>");
    ASSERT_EQ(Listed.size(), 1u);
    std::vector<std::string> Items = Elements(Listed[0], "<li>", "</li>");
    ASSERT_EQ(Items.size(), 101u);
    EXPECT_EQ(Items[0], "a&amp;b.jsonl:6: not JSON");
    EXPECT_EQ(Items[99], "a&amp;b.jsonl:105: not JSON");
    EXPECT_EQ(Items[100], "&hellip; and 1 more");
    EXPECT_NE(Page.find("<h2>Lines not taken: 101</h2>"), std::string::npos);
    EXPECT_NE(Page.find("<p><b>Not taken: 101 line(s)</b> (101 not JSON)"), std::string::npos);
    std::vector<std::string> Notes = Elements(Page, "<ul id=\"notes\">", "</ul>");
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Elements(Notes[0], "<li>", "</li>"),
              (std::vector<std::string>{
                  "1 card(s) came before their session record: their batch, operator, fixture and station are (none)",
                  "1 card(s) were in the fixture when their session stopped (not counted as cards)",
                  "session " + Id + ": its end record counts 2 card(s), 1 card record(s) were read"}));
    EXPECT_NE(Page.find("<p><b>Notes: 3</b>, under <a href=\"#notes\">Notes</a>.</p>"), std::string::npos);
}

TEST(ReportHtml, OutsideTextEscaped) {
    // Markup, quotes, control bytes and DEL shown as text; '~' and UTF-8 kept.
    const std::string Meaning = "a<b>&\\\"c'\\u0001\\u007f~\xc3\xa9";
    Report R;
    R.ReadText("f", SessionRecord(Id) + "{\"record\":\"card\",\"session\":\"" + Id +
                        "\",\"card\":1,\"end\":\"2027-03-01T08:00:00.000Z\",\"code\":-7,\"passed\":false,"
                        "\"meaning\":\"" + Meaning + "\"}\n");
    std::string Page = report::HtmlReport(R.Sum());
    const std::string Shown = "a&lt;b&gt;&amp;&quot;c&#39;\\x01\\x7F~\xc3\xa9";
    EXPECT_NE(Page.find("<td>" + Shown + "</td></tr></table>"), std::string::npos) << Page;
    EXPECT_NE(Page.find("<title>-7 ?: 1 cards, " + Shown + "</title>"), std::string::npos);
}

}  // namespace
