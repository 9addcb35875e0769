// The quality charts of the HTML page, inline SVG like the others: the
// p-chart of the failed share per interval (centre line, each interval's
// limits, its points marked), and the groups side by side (yield with its
// Wilson interval against the target and the others' pooled yield, median
// cycle time). Numbers stand beside the marks where they fit.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "format.h"
#include "report.h"

namespace report {

namespace {

std::string N1(double V, int Decimals = 1) {
    char Out[48];
    std::snprintf(Out, sizeof Out, "%.*f", Decimals, V);
    return Out;
}

std::string SvgLine(double X1, double Y1, double X2, double Y2, const std::string &Class) {
    return "<line class=\"" + Class + "\" x1=\"" + N1(X1) + "\" y1=\"" + N1(Y1) + "\" x2=\"" + N1(X2) + "\" y2=\"" +
           N1(Y2) + "\"/>";
}

std::string SvgText(double X, double Y, const std::string &What, const char *Anchor = "middle",
                    const char *Class = nullptr) {
    return std::string("<text") + (Class ? std::string(" class=\"") + Class + "\"" : std::string()) + " x=\"" + N1(X) +
           "\" y=\"" + N1(Y) + "\" text-anchor=\"" + Anchor + "\">" + HtmlEscaped(What) + "</text>";
}

std::string Svg(int W, int H, const char *Id, const std::string &Title, const std::string &Body) {
    return "<svg id=\"" + std::string(Id) + "\" class=\"chart\" viewBox=\"0 0 " + std::to_string(W) + " " +
           std::to_string(H) + "\" role=\"img\" aria-label=\"" + HtmlEscaped(Title) + "\"><title>" +
           HtmlEscaped(Title) + "</title>" + Body + "</svg>";
}

// The axis top of shares up to Most (0..1), in per cent: a round figure.
double ShareTop(double Most) {
    double P = std::max(Most * 100 * 1.1, 1.0);
    for (double T : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0})
        if (T >= P) return T;
    return 100;
}

}  // namespace

// About 6 units a character at the charts' 11 px.
bool TextFits(const std::string &What, double Room) {
    return static_cast<double>(What.size()) * 6.2 + 2 <= Room;
}

std::string ControlChartHtml(const Summary &S) {
    const ControlChart &C = S.Quality.Control;
    if (!S.Quality.Made || C.Points.empty()) return "<p class=\"empty\">No cards.</p>";
    const int W = 1000, H = 240, Left = 44, Right = 12, Top = 14, Bottom = 36;
    const int64_t Step = (C.Days ? 24 : 1) * 3600000LL;
    const int64_t N = (C.LastMs - C.FirstMs) / Step + 1;
    double Most = 0;
    for (const ControlPoint &P : C.Points) Most = std::max({Most, P.Share, P.Upper});
    const double AxisTop = ShareTop(Most), PlotW = W - Left - Right, PlotH = H - Top - Bottom;
    const double Slot = PlotW / static_cast<double>(N);
    auto Y = [&](double Share) { return Top + PlotH - PlotH * Share * 100 / AxisTop; };
    auto X = [&](int64_t FromMs) { return Left + Slot * (static_cast<double>((FromMs - C.FirstMs) / Step) + 0.5); };
    std::string B;
    for (int I = 0; I <= 4; ++I) {
        double V = AxisTop * I / 4, Yv = Top + PlotH - PlotH * I / 4;
        B += SvgLine(Left, Yv, W - Right, Yv, I ? "grid" : "axis");
        B += SvgText(Left - 6, Yv + 4, (V == std::floor(V) ? N1(V, 0) : N1(V, 1)) + " %", "end", "tick");
    }
    B += SvgLine(Left, Y(C.Centre), W - Right, Y(C.Centre), "centre");
    B += SvgText(W - Right - 2, Y(C.Centre) - 4, "centre " + Percent(100 * C.Centre), "end", "centre-label");
    // Each interval's limits across its slot; the points joined where
    // intervals follow each other (a gap where one had no cards).
    std::string Path, Points;
    int64_t Before = INT64_MIN;
    for (const ControlPoint &P : C.Points) {
        const double Xp = X(P.FromMs), Half = std::max(0.5, Slot / 2 - 0.5);
        B += SvgLine(Xp - Half, Y(P.Upper), Xp + Half, Y(P.Upper), "limit upper");
        B += SvgLine(Xp - Half, Y(P.Lower), Xp + Half, Y(P.Lower), "limit lower");
        Path += std::string(P.FromMs == Before + Step ? " L" : " M") + N1(Xp) + " " + N1(Y(P.Share));
        Before = P.FromMs;
        std::string Why = P.Beyond ? (P.Share > P.Upper ? "above the upper limit" : "below the lower limit") : "";
        if (P.Run)
            Why += std::string(Why.empty() ? "" : "; ") + "a run of " + std::to_string(RunLength) + " or more " +
                   (P.Share > C.Centre ? "above" : "below") + " the centre line";
        std::string Class = std::string("point") + (P.Beyond ? " beyond" : "") + (P.Run ? " run" : "");
        Points += "<circle class=\"" + Class + "\" cx=\"" + N1(Xp) + "\" cy=\"" + N1(Y(P.Share)) + "\" r=\"" +
                  (P.Beyond || P.Run ? "4.5" : "3") + "\"><title>" +
                  HtmlEscaped(IntervalText(C, P.FromMs) + ": " + std::to_string(P.Cards) + " cards, failed " +
                              Percent(100 * P.Share) + ", limits " + Percent(100 * P.Lower) + " to " +
                              Percent(100 * P.Upper) + (Why.empty() ? "" : ": " + Why)) +
                  "</title></circle>";
        if (P.Beyond) Points += SvgText(Xp, Y(P.Share) - 8, N1(100 * P.Share) + " %", "middle", "value");
    }
    B += "<path class=\"share\" d=\"" + Path.substr(1) + "\"/>" + Points;
    int64_t Every = std::max<int64_t>(1, (N + 5) / 6);
    for (int64_t I = 0; I < N; I += Every) {
        std::string When = IntervalText(C, C.FirstMs + I * Step);
        B += SvgText(Left + Slot * (static_cast<double>(I) + 0.5), H - Bottom + 16,
                     C.Days ? When.substr(5) : When.substr(5, 5) + " " + When.substr(11, 2) + "h");
    }
    B += SvgText(Left + PlotW / 2, H - 4,
                 std::string("failed share per ") + (C.Days ? "day" : "hour") +
                     " (UTC), 3-sigma limits for each one's cards; marked: beyond the limits, a run of " +
                     std::to_string(RunLength) + " on one side");
    return Svg(W, H, "control-chart", "Control chart of the failed share (p-chart)", B);
}

std::string ComparisonChartHtml(const Summary &S) {
    const QualityFigures &Q = S.Quality;
    if (!Q.Made || Q.Compared.empty()) return "";
    constexpr size_t RowsMost = 40;  // the lowest yields; the text report has every group
    const size_t Rows = std::min(Q.Compared.size(), RowsMost);
    const int W = 1000, Row = 22, Top = 24, Bottom = 34;
    const int H = Top + Row * static_cast<int>(Rows) + Bottom;
    const double YL = 170, YR = 600, CL = 680, CR = 960;
    double Lo = 100;
    int64_t Longest = 0;
    for (size_t I = 0; I < Rows; ++I) {
        const GroupComparison &Cm = Q.Compared[I];
        Lo = std::min({Lo, Cm.Wilson.Low, Cm.OthersYield < 0 ? 100 : Cm.OthersYield});
        Longest = std::max(Longest, S.Groups[Cm.Group].Cycle.MedianMs);
    }
    if (Q.Options.TargetYield >= 0) Lo = std::min(Lo, Q.Options.TargetYield);
    Lo = std::min(90.0, std::floor(Lo / 10) * 10);
    const double CycleTop = std::max(1.0, std::ceil(static_cast<double>(Longest) / 1000.0 * 1.15));
    auto Xy = [&](double Yield) { return YL + (YR - YL) * (Yield - Lo) / (100 - Lo); };
    auto Xc = [&](int64_t Ms) { return CL + (CR - CL) * static_cast<double>(Ms) / 1000.0 / CycleTop; };
    std::string B;
    const double Bottom0 = Top + Row * static_cast<double>(Rows);
    for (int I = 0; I <= 5; ++I) {
        double V = Lo + (100 - Lo) * I / 5;
        B += SvgLine(Xy(V), Top - 6, Xy(V), Bottom0, I ? "grid yield-tick" : "axis yield-tick");
        B += SvgText(Xy(V), Bottom0 + 14, N1(V, V == std::floor(V) ? 0 : 1) + " %", "middle", "tick");
        double Cv = CycleTop * I / 5;
        B += SvgLine(Xc(static_cast<int64_t>(Cv * 1000)), Top - 6, Xc(static_cast<int64_t>(Cv * 1000)), Bottom0,
                     I ? "grid" : "axis");
        B += SvgText(Xc(static_cast<int64_t>(Cv * 1000)), Bottom0 + 14, N1(Cv, Cv == std::floor(Cv) ? 0 : 1) + " s");
    }
    B += SvgText((YL + YR) / 2, 12, "yield, 95 % Wilson interval; | the others' pooled yield");
    B += SvgText((CL + CR) / 2, 12, "median cycle time");
    for (size_t I = 0; I < Rows; ++I) {
        const GroupComparison &Cm = Q.Compared[I];
        const GroupFigures &G = S.Groups[Cm.Group];
        const double Yc = Top + Row * (static_cast<double>(I) + 0.5);
        const bool Under = Q.Options.TargetYield >= 0 && Cm.Yield < Q.Options.TargetYield;
        std::string Name = G.Name.size() > 24 ? G.Name.substr(0, 23) + "\u2026" : G.Name;
        B += "<g class=\"row" + std::string(Cm.Below ? " below" : "") + (Under ? " under" : "") + "\">";
        B += SvgText(YL - 8, Yc + 4, Name, "end", "name");
        B += SvgLine(Xy(Cm.Wilson.Low), Yc, Xy(Cm.Wilson.High), Yc, "wilson");
        B += SvgLine(Xy(Cm.Wilson.Low), Yc - 4, Xy(Cm.Wilson.Low), Yc + 4, "wilson-end");
        B += SvgLine(Xy(Cm.Wilson.High), Yc - 4, Xy(Cm.Wilson.High), Yc + 4, "wilson-end");
        if (Cm.OthersYield >= 0) B += SvgLine(Xy(Cm.OthersYield), Yc - 7, Xy(Cm.OthersYield), Yc + 7, "others");
        B += "<circle class=\"yield" + std::string(Cm.Below ? " below" : "") + "\" cx=\"" + N1(Xy(Cm.Yield)) +
             "\" cy=\"" + N1(Yc) + "\" r=\"4\"><title>" +
             HtmlEscaped(G.Name + ": yield " + Percent(Cm.Yield) + " of " + std::to_string(G.Cards) +
                         " cards, 95 % interval " + Percent(Cm.Wilson.Low) + " to " + Percent(Cm.Wilson.High) +
                         (Cm.OthersYield >= 0 ? ", the others " + Percent(Cm.OthersYield) : "") +
                         (Cm.Below ? ": below the others" : "")) +
             "</title></circle>";
        std::string Value = Percent(Cm.Yield) + (Cm.Below ? " below the others" : "");
        const double After = std::max(Xy(Cm.Wilson.High), Cm.OthersYield >= 0 ? Xy(Cm.OthersYield) : 0.0) + 8;
        if (TextFits(Value, CL - 12 - After))
            B += SvgText(After, Yc + 4, Value, "start", Cm.Below ? "value below" : "value");
        if (G.Cycle.MedianMs >= 0) {
            double Wd = std::max(1.0, Xc(G.Cycle.MedianMs) - CL);
            B += "<rect class=\"bar median\" x=\"" + N1(CL) + "\" y=\"" + N1(Yc - 7) + "\" width=\"" + N1(Wd) +
                 "\" height=\"14\"><title>" + HtmlEscaped(G.Name + ": median cycle time " + Seconds(G.Cycle.MedianMs)) +
                 "</title></rect>";
            std::string Sec = N1(static_cast<double>(G.Cycle.MedianMs) / 1000.0, 2) + " s";
            if (TextFits(Sec, Wd)) {
                B += SvgText(CL + Wd - 4, Yc + 4, Sec, "end", "value inside");
            } else {
                B += SvgText(CL + Wd + 4, Yc + 4, Sec, "start", "value");
            }
        }
        B += "</g>";
    }
    if (Q.Options.TargetYield >= 0) {
        B += SvgLine(Xy(Q.Options.TargetYield), Top - 6, Xy(Q.Options.TargetYield), Bottom0, "target");
        B += SvgText(Xy(Q.Options.TargetYield), Bottom0 + 28, "target " + Percent(Q.Options.TargetYield), "middle",
                     "target-label");
    }
    return Svg(W, H, "comparison-chart", std::string("Yield and median cycle time of the ") + GroupsWord(S.By), B) +
           (Q.Compared.size() > Rows ? "<p class=\"empty\">The " + std::to_string(Rows) + " lowest yields of " +
                                           std::to_string(Q.Compared.size()) + ": the text report lists every one.</p>"
                                     : "");
}

}  // namespace report
