// The report as one HTML page that needs nothing else: no script, no
// network, no font but the machine's own; the charts are inline SVG (yield
// over time, the Pareto of result codes, the cycle-time histogram) and each
// group has a table. Every text that comes from the files is escaped.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "format.h"
#include "identities.h"
#include "intlzr_version.h"
#include "report.h"

namespace report {

namespace {

// Outside text for HTML: markup characters as entities, control bytes as
// \xNN; UTF-8 (the parser gives nothing else) kept.
std::string Html(const std::string &Text) {
    std::string Out;
    for (char Ch : Text) {
        unsigned char C = static_cast<unsigned char>(Ch);
        switch (Ch) {
            case '&':
                Out += "&amp;";
                break;
            case '<':
                Out += "&lt;";
                break;
            case '>':
                Out += "&gt;";
                break;
            case '"':
                Out += "&quot;";
                break;
            case '\'':
                Out += "&#39;";
                break;
            default:
                if (C < 0x20 || C == 0x7F) {
                    char Hex[8];
                    std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
                    Out += Hex;
                } else {
                    Out += Ch;
                }
        }
    }
    return Out;
}

}  // namespace

std::string HtmlEscaped(const std::string &Text) {
    return Html(Text);
}

namespace {

std::string Num(double V, int Decimals = 1) {
    char Out[48];
    std::snprintf(Out, sizeof Out, "%.*f", Decimals, V);
    return Out;
}

std::string Count(uint64_t V) {
    return std::to_string(V);
}

const char *const Style = R"(
body{font-family:system-ui,"Segoe UI",Roboto,"DejaVu Sans","Liberation Sans",Arial,sans-serif;margin:0;
 background:#f4f5f7;color:#1d2330;font-size:14px;line-height:1.4}
main{max-width:1080px;margin:0 auto;padding:20px 24px 40px}
h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 10px}h3{font-size:15px;margin:0 0 8px}
.sub{color:#5b6475;margin:0 0 18px}
.tiles{display:flex;gap:12px;flex-wrap:wrap;margin-bottom:8px}
.tile{background:#fff;border-radius:8px;padding:12px 16px;min-width:150px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
.tile b{display:block;font-size:24px}.tile span{color:#5b6475}
.charts{display:grid;grid-template-columns:1fr 1fr;gap:16px}
.card{background:#fff;border-radius:8px;padding:14px 16px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
.wide{grid-column:1 / span 2}
svg{display:block;width:100%;height:auto}
svg text{font-size:11px;fill:#5b6475}
svg .bar.pass{fill:#2f9e5b}svg .bar.fail{fill:#d0453a}svg .bar.cycle{fill:#3b6fd1}
svg .bar.low{fill:#d0453a}svg .bar.mid{fill:#e3a21a}svg .bar.high{fill:#2f9e5b}
svg .axis{stroke:#9aa3b2;stroke-width:1}svg .grid{stroke:#e4e7ec;stroke-width:1}
svg .cum{fill:none;stroke:#1d2330;stroke-width:1.5}svg .dot{fill:#1d2330}
svg text.value{font-size:10px;fill:#1d2330}svg text.value.inside{fill:#fff}svg text.value.below{fill:#b3261e}
svg .target,svg .limit-line{stroke:#7a3fd1;stroke-width:1.5;stroke-dasharray:6 3}svg .target-label{fill:#7a3fd1}
svg .bar.under{stroke:#7a3fd1;stroke-width:2}svg .row.under text.name{fill:#7a3fd1;font-weight:600}
svg .centre{stroke:#1d2330;stroke-width:1.2}svg .limit{stroke:#d0453a;stroke-width:1.2}
svg .share{fill:none;stroke:#3b6fd1;stroke-width:1.5}svg .point{fill:#3b6fd1}
svg .point.run{fill:#e3a21a;stroke:#1d2330;stroke-width:1}svg .point.beyond{fill:#d0453a;stroke:#1d2330;stroke-width:1}
svg .median-line{stroke:#1d2330;stroke-width:1.5}svg .p95-line{stroke:#1d2330;stroke-width:1.5;stroke-dasharray:3 2}
svg .wilson,svg .wilson-end{stroke:#1d2330;stroke-width:1.5}svg .others{stroke:#e3a21a;stroke-width:3}
svg circle.yield{fill:#2f9e5b}svg circle.yield.below{fill:#d0453a}svg .bar.median{fill:#3b6fd1}
.legend{color:#5b6475;font-size:12px;margin:4px 0 0}.legend i{display:inline-block;width:10px;height:10px;margin:0 4px 0 10px}
table{border-collapse:collapse;width:100%;margin:6px 0 4px}
th,td{text-align:left;padding:4px 8px;border-bottom:1px solid #e4e7ec;vertical-align:top}
th{color:#5b6475;font-weight:600}td.n,th.n{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
.group{margin-top:16px}.problems li{font-family:ui-monospace,"DejaVu Sans Mono",monospace;font-size:12px}
.empty{color:#5b6475;font-style:italic}
.warning{background:#fdf1dc;border-left:4px solid #e3a21a;border-radius:4px;padding:8px 14px;margin:0 0 14px}
.warning p{margin:4px 0}
@media print{body{background:#fff}.card,.tile{box-shadow:none;border:1px solid #ddd}}
)";

// Chart sizes in the SVG's own units; the wide chart is wider, not taller,
// so that its text keeps the size of the others'.
const int Left = 44, Right = 12, Top = 14, Bottom = 36;
struct Size {
    int W, H;
};
const Size Wide{1000, 220}, Half{480, 260};

std::string Svg(const Size &Z, const char *Id, const std::string &Title, const std::string &Body) {
    return "<svg id=\"" + std::string(Id) + "\" class=\"chart\" viewBox=\"0 0 " + std::to_string(Z.W) + " " +
           std::to_string(Z.H) + "\" role=\"img\" aria-label=\"" + Html(Title) + "\"><title>" + Html(Title) +
           "</title>" + Body + "</svg>";
}

std::string Line(double X1, double Y1, double X2, double Y2, const char *Class) {
    return "<line class=\"" + std::string(Class) + "\" x1=\"" + Num(X1) + "\" y1=\"" + Num(Y1) + "\" x2=\"" + Num(X2) +
           "\" y2=\"" + Num(Y2) + "\"/>";
}

std::string Text(double X, double Y, const std::string &What, const char *Anchor = "middle") {
    return "<text x=\"" + Num(X) + "\" y=\"" + Num(Y) + "\" text-anchor=\"" + Anchor + "\">" + Html(What) + "</text>";
}

std::string Rect(double X, double Y, double Wd, double Ht, const std::string &Class, const std::string &Tip) {
    return "<rect class=\"bar " + Class + "\" x=\"" + Num(X) + "\" y=\"" + Num(Y) + "\" width=\"" + Num(Wd) +
           "\" height=\"" + Num(Ht) + "\"><title>" + Html(Tip) + "</title></rect>";
}

// A bar's number above it, or inside its top where there is no room above.
std::string ValueText(double X, double BarTop, const std::string &What, double PlotH) {
    bool Inside = BarTop < Top + 12 && BarTop + 14 < Top + PlotH;
    return "<text class=\"value" + std::string(Inside ? " inside" : "") + "\" x=\"" + Num(X) + "\" y=\"" +
           Num(Inside ? BarTop + 11 : BarTop - 3) + "\" text-anchor=\"middle\">" + Html(What) + "</text>";
}

// A narrow bar's number upright: inside the bar's top where the bar is tall
// enough, else above it.
std::string UprightValueText(double X, double BarTop, double BarBottom, const std::string &What) {
    bool Inside = TextFits(What, BarBottom - BarTop - 4);
    return "<text class=\"value" + std::string(Inside ? " inside" : "") + "\" transform=\"translate(" + Num(X + 3.5) +
           " " + Num(Inside ? BarTop + 3 : BarTop - 3) + ") rotate(-90)\" text-anchor=\"" + (Inside ? "end" : "start") +
           "\">" + Html(What) + "</text>";
}

// Horizontal grid lines and labels of a value axis from 0 to Max.
std::string ValueAxis(const Size &Z, double Max, int Steps, const std::string &Unit) {
    std::string B;
    double PlotH = Z.H - Top - Bottom;
    for (int I = 0; I <= Steps; ++I) {
        double V = Max * I / Steps, Y = Top + PlotH - PlotH * I / Steps;
        B += Line(Left, Y, Z.W - Right, Y, I ? "grid" : "axis");
        B += Text(Left - 6, Y + 4, (V == std::floor(V) ? Num(V, 0) : Num(V, 1)) + Unit, "end");
    }
    return B;
}

double NiceCeiling(double V) {
    if (V <= 0) return 1;
    double P = std::pow(10.0, std::floor(std::log10(V)));
    for (double M : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (M * P >= V) return M * P;
    return 10 * P;
}

// The top of a count axis of four steps: whole cards at each step.
double CountAxisTop(uint64_t Most) {
    double Step = std::ceil(NiceCeiling(static_cast<double>(Most) / 4.0));
    return std::max(1.0, Step) * 4;
}

std::string YieldChart(const Size &Z, const Summary &S) {
    if (S.Hours.empty()) return "<p class=\"empty\">No cards.</p>";
    int64_t First = S.Hours.begin()->first, Last = S.Hours.rbegin()->first;
    int64_t Width = 1;  // hours per bar
    const char *Per = "hour";
    const QualityOptions &O = S.Quality.Options;
    if (O.Per != Interval::Auto) {
        Width = O.Per == Interval::Day ? 24 : 1;
        Per = O.Per == Interval::Day ? "day" : "hour";
    } else if (Last - First >= 24 * 120) {
        Width = 24 * 7;
        Per = "week";
    } else if (Last - First >= 24 * 7) {
        Width = 24;
        Per = "day";
    }
    if (Width > 1) First = First / 24 * 24;
    std::map<int64_t, TimeBin> Bins;
    for (const auto &H0 : S.Hours) {
        TimeBin &B = Bins[(H0.first - First) / Width];
        B.Cards += H0.second.Cards;
        B.Passed += H0.second.Passed;
    }
    int64_t N = (Last - First) / Width + 1;
    double PlotW = Z.W - Left - Right, PlotH = Z.H - Top - Bottom, Slot = PlotW / static_cast<double>(N);
    std::string B = ValueAxis(Z, 100, 4, " %");
    for (const auto &Bin : Bins) {
        double Y = 100.0 * static_cast<double>(Bin.second.Passed) / static_cast<double>(Bin.second.Cards);
        double Ht = std::max(1.0, PlotH * Y / 100.0);
        const char *Class = Y >= 95 ? "high" : Y >= 80 ? "mid" : "low";
        int64_t From = (First + Bin.first * Width) * 3600000;
        std::string When = Width == 1 ? TimeText(From).substr(0, 13) + ":00Z" : DayText(From);
        double BarW = std::min(48.0, std::max(1.0, Slot * 0.8));
        const bool Under = O.TargetYield >= 0 && Y < O.TargetYield;
        const double Xc = Left + Slot * (static_cast<double>(Bin.first) + 0.5);
        B += Rect(Xc - BarW / 2, Top + PlotH - Ht, BarW, Ht, std::string(Class) + (Under ? " under" : ""),
                  std::string(Per) + " from " + When + ": yield " + Num(Y) + " %, " + Count(Bin.second.Cards) +
                      " cards, " + Count(Bin.second.Passed) + " passed" +
                      (Under ? " (below the target " + Percent(O.TargetYield) + ")" : ""));
        if (TextFits(Num(Y), BarW)) {
            B += ValueText(Xc, Top + PlotH - Ht, Num(Y), PlotH);
        } else if (BarW >= 8) {
            B += UprightValueText(Xc, Top + PlotH - Ht, Top + PlotH, Num(Y));
        }
    }
    if (O.TargetYield >= 0) {
        double Yt = Top + PlotH - PlotH * O.TargetYield / 100;
        B += Line(Left, Yt, Z.W - Right, Yt, "target");
        B += "<text class=\"target-label\" x=\"" + Num(Z.W - Right - 2) + "\" y=\"" + Num(Yt - 4) +
             "\" text-anchor=\"end\">target " + Html(Percent(O.TargetYield)) + "</text>";
    }
    // Up to six labels along the time axis.
    int64_t Every = std::max<int64_t>(1, (N + 5) / 6);
    for (int64_t I = 0; I < N; I += Every) {
        int64_t From = (First + I * Width) * 3600000;
        std::string Label = Width == 1 ? TimeText(From).substr(5, 5) + " " + TimeText(From).substr(11, 2) + "h"
                                       : DayText(From).substr(5);
        B += Text(Left + Slot * (static_cast<double>(I) + 0.5), Z.H - Bottom + 16, Label);
    }
    B += Text(Left + PlotW / 2, Z.H - 4, std::string("yield per ") + Per + " (UTC)");
    return Svg(Z, "yield-chart", "Yield over time", B);
}

std::string ParetoChart(const Size &Z, const GroupFigures &G) {
    if (G.Codes.empty()) return "<p class=\"empty\">No failed cards.</p>";
    size_t N = std::min<size_t>(G.Codes.size(), 12);
    double Max = CountAxisTop(G.Codes[0].Count);
    double PlotW = Z.W - Left - Right - 30, PlotH = Z.H - Top - Bottom, Slot = PlotW / static_cast<double>(N);
    std::string B = ValueAxis(Z, Max, 4, "");
    std::string Points;
    uint64_t Cum = 0;
    for (size_t I = 0; I < N; ++I) {
        const CodeCount &C = G.Codes[I];
        Cum += C.Count;
        double Ht = PlotH * static_cast<double>(C.Count) / Max, X = Left + Slot * static_cast<double>(I);
        std::string Label = C.Other ? "other" : std::to_string(C.Code);
        B += Rect(X + Slot * 0.15, Top + PlotH - Ht, Slot * 0.7, Ht, "fail",
                  Label + " " + Where(C) + ": " + Count(C.Count) + " cards, " + C.Meaning);
        if (TextFits(Count(C.Count), Slot * 0.7)) B += ValueText(X + Slot / 2, Top + PlotH - Ht, Count(C.Count), PlotH);
        B += Text(X + Slot / 2, Z.H - Bottom + 14, Label);
        B += Text(X + Slot / 2, Z.H - Bottom + 26, Where(C));
        double CumY = Top + PlotH - PlotH * static_cast<double>(Cum) / static_cast<double>(G.Failed);
        Points += (Points.empty() ? "" : " ") + Num(X + Slot / 2) + "," + Num(CumY);
        B += "<circle class=\"dot\" cx=\"" + Num(X + Slot / 2) + "\" cy=\"" + Num(CumY) + "\" r=\"2.5\"/>";
    }
    B += "<polyline class=\"cum\" points=\"" + Points + "\"/>";
    // Cumulative share on the right.
    for (int I = 0; I <= 4; ++I)
        B += Text(Z.W - Right - 26, Top + PlotH - PlotH * I / 4 + 4, std::to_string(25 * I) + "%", "start");
    return Svg(Z, "pareto-chart", "Pareto of result codes", B);
}

std::string CycleChart(const Size &Z, const CycleFigures &G, const CycleBins &Bins, int64_t LimitMs) {
    if (!G.Count || Bins.Counts.empty()) return "<p class=\"empty\">No cycle times.</p>";
    // From the shortest to the 99th percentile (CycleBinLayout); each bin's
    // passed cards below its failed ones.
    const int64_t Bw = Bins.WidthMs, From = Bins.FromMs, N = static_cast<int64_t>(Bins.Counts.size());
    const std::vector<uint64_t> &Counts = Bins.Counts;
    uint64_t Most = *std::max_element(Counts.begin(), Counts.end());
    double Max = CountAxisTop(Most);
    double PlotW = Z.W - Left - Right, PlotH = Z.H - Top - Bottom, Slot = PlotW / static_cast<double>(N);
    std::string B = ValueAxis(Z, Max, 4, "");
    for (int64_t I = 0; I < N; ++I) {
        uint64_t C = Counts[static_cast<size_t>(I)];
        if (!C) continue;
        uint64_t Failed = static_cast<size_t>(I) < Bins.Failed.size() ? std::min(C, Bins.Failed[static_cast<size_t>(I)]) : 0;
        std::string Range = Seconds(From + I * Bw) + (I == N - 1 ? " and longer" : " to " + Seconds(From + (I + 1) * Bw));
        double X = Left + Slot * static_cast<double>(I) + 0.5, Wd = std::max(1.0, Slot - 1), Base = Top + PlotH;
        if (C > Failed) {
            double Ht = std::max(1.0, PlotH * static_cast<double>(C - Failed) / Max);
            B += Rect(X, Base - Ht, Wd, Ht, "pass", Range + ": " + Count(C - Failed) + " passed cards");
            Base -= Ht;
        }
        if (Failed) {
            double Ht = std::max(1.0, PlotH * static_cast<double>(Failed) / Max);
            B += Rect(X, Base - Ht, Wd, Ht, "fail", Range + ": " + Count(Failed) + " failed cards");
            Base -= Ht;
        }
        if (TextFits(Count(C), Wd)) {
            B += ValueText(X + Wd / 2, Base, Count(C), PlotH);
        } else if (Wd >= 8) {
            B += UprightValueText(X + Wd / 2, Base, Top + PlotH, Count(C));
        }
    }
    // The median, the 95th percentile and the limit where they fall in the
    // chart's range (a cycle at X ms is drawn at its place in its bin).
    auto Mark = [&](int64_t Ms, const char *Class, const std::string &Label, double LabelY) {
        if (Ms < From || Ms > From + N * Bw) return;
        double X = Left + Slot * static_cast<double>(Ms - From) / static_cast<double>(Bw);
        B += Line(X, Top, X, Top + PlotH, Class);
        B += "<text class=\"mark-label\" x=\"" + Num(X + 3) + "\" y=\"" + Num(LabelY) + "\" text-anchor=\"start\">" +
             Html(Label) + "</text>";
    };
    Mark(G.MedianMs, "median-line", "median " + Seconds(G.MedianMs), Top + 10);
    Mark(G.P95Ms, "p95-line", "95th " + Seconds(G.P95Ms), Top + 22);
    if (LimitMs >= 0) Mark(LimitMs, "limit-line", "limit " + Seconds(LimitMs), Top + 34);
    int64_t Every = std::max<int64_t>(1, (N + 5) / 6);
    for (int64_t I = 0; I < N; I += Every)
        B += Text(Left + Slot * static_cast<double>(I), Z.H - Bottom + 16, Num(static_cast<double>(From + I * Bw) / 1000.0, Bw < 100 ? 3 : Bw < 1000 ? 1 : 0) + " s");
    B += Text(Left + PlotW / 2, Z.H - 4, "cycle time (seated to result), cards per " + Seconds(Bw));
    return Svg(Z, "cycle-chart", "Cycle-time histogram", B);
}

std::string GroupTable(const Summary &S, const GroupFigures &G, const std::string &Title) {
    std::string T = "<section class=\"group card\"><h3>" + Html(Title) + "</h3><table class=\"figures\"><tr>" +
                    "<th class=\"n\">cards</th><th class=\"n\">passed</th><th class=\"n\">failed</th>"
                    "<th class=\"n\">yield</th><th class=\"n\">median</th><th class=\"n\">95th pct.</th>"
                    "<th class=\"n\">longest</th><th class=\"n\">cards/h running</th><th>key check values</th></tr><tr>";
    T += "<td class=\"n\">" + Count(G.Cards) + "</td><td class=\"n\">" + Count(G.Passed) + "</td><td class=\"n\">" +
         Count(G.Failed) + "</td><td class=\"n\">" + (G.Cards ? Html(Percent(G.YieldPercent())) : "-") + "</td>";
    T += "<td class=\"n\">" + Seconds(G.Cycle.MedianMs) + "</td><td class=\"n\">" + Seconds(G.Cycle.P95Ms) +
         "</td><td class=\"n\">" + Seconds(G.Cycle.LongestMs) + "</td>";
    T += "<td class=\"n\">" + (G.RunningMs > 0 ? Num(G.CardsPerHour()) : std::string("-")) + "</td><td>";
    bool First = true;
    for (const auto &C : G.CheckValues) {
        T += (First ? "" : "<br>") + Html(C.first) + " (" + Count(C.second) + ")";
        First = false;
    }
    T += "</td></tr></table>";
    T += IdentityHtml(G.Ids, Html);
    if (G.AlarmsRaised()) T += "<p class=\"alarms\">Alarms raised: " + Html(AlarmWords(G)) + "</p>";
    std::string Marks = GroupQualityText(S, G);
    if (!Marks.empty()) {
        T += "<p class=\"marks\">";
        for (size_t At = 0, Nl; (Nl = Marks.find('\n', At)) != std::string::npos; At = Nl + 1)
            T += (At ? "<br>" : "") + Html(Marks.substr(At + 2, Nl - At - 2));  // each line without its indent
        T += "</p>";
    }
    for (const std::string &Line : BenchTimeLines(S, G)) T += "<p class=\"bench\">" + Html(Line) + "</p>";
    if (!G.Codes.empty()) {
        T += "<table class=\"codes\"><tr><th class=\"n\">count</th><th class=\"n\">share</th><th class=\"n\">cum.</th>"
             "<th class=\"n\">code</th><th>where</th><th>meaning</th></tr>";
        uint64_t Cum = 0;
        for (const CodeCount &C : G.Codes) {
            Cum += C.Count;
            T += "<tr><td class=\"n\">" + Count(C.Count) + "</td><td class=\"n\">" +
                 Html(Percent(100.0 * static_cast<double>(C.Count) / static_cast<double>(G.Failed))) +
                 "</td><td class=\"n\">" +
                 Html(Percent(100.0 * static_cast<double>(Cum) / static_cast<double>(G.Failed))) +
                 "</td><td class=\"n\">" + (C.Other ? std::string("&hellip;") : std::to_string(C.Code)) + "</td><td>" +
                 Html(Where(C)) + "</td><td>" + Html(C.Meaning) + "</td></tr>";
        }
        T += "</table>";
    }
    return T + "</section>";
}

}  // namespace

std::string HtmlReport(const Summary &S) {
    std::string Page;
    WriteHtmlReport(S, [&](const std::string &Piece) { Page += Piece; });
    return Page;
}

void WriteHtmlReport(const Summary &S, const PieceSink &Put) {
    const GroupFigures &G = S.Total;
    std::string Out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                      "<title>intlzr report</title><style>";
    Out += Style;
    Out += "</style></head><body><main>\n<h1>Card initialization report</h1>\n<p class=\"sub\">";
    Out += Count(S.Files.size()) + " record file(s), " + Count(S.Lines) + " lines, " + Count(S.Records) + " records";
    if (S.By != Grouping::None) Out += "; grouped by " + std::string(GroupingName(S.By)) + (S.By == Grouping::Day ? " (UTC)" : "");
    std::string Window = WindowWords(S);
    if (!Window.empty()) Out += "; only " + Html(Window);
    Out += "; intlzr-report " + Html(INTLZR_VERSION_TEXT) + "</p>\n";
    for (const std::string &Line : ChainTallyLines(S.Chain))
        Out += std::string(S.Chain.Broken ? "<p class=\"warning\" id=\"chain\">" : "<p class=\"sub\" id=\"chain\">") +
               Html(Line) + "</p>\n";
    // Figures from damaged files say so before any figure.
    if (S.ProblemsTotal() || NoteCount(S)) {
        Out += "<div class=\"warning\" id=\"warning\">";
        if (S.ProblemsTotal())
            Out += "<p><b>Not taken: " + Count(S.ProblemsTotal()) + " line(s)</b> (" + Html(ProblemKinds(S)) +
                   "), left out of every figure below; each is listed under <a href=\"#not-taken\">Lines not "
                   "taken</a>.</p>";
        if (NoteCount(S))
            Out += "<p><b>Notes: " + Count(NoteCount(S)) + "</b>, under <a href=\"#notes\">Notes</a>.</p>";
        Out += "</div>\n";
    }
    Out += "<div class=\"tiles\">";
    auto Tile = [&](const std::string &Value, const std::string &What) {
        Out += "<div class=\"tile\"><b>" + Html(Value) + "</b><span>" + Html(What) + "</span></div>";
    };
    Tile(Count(G.Cards), "cards (" + Count(G.Passed) + " passed, " + Count(G.Failed) + " failed)");
    Tile(G.Cards ? Percent(G.YieldPercent()) : "-", "yield");
    if (G.Ids.Shown) Tile(G.Ids.FirstTried ? Percent(G.Ids.FirstPassPercent()) : "-", "first-pass yield");
    Tile(Seconds(G.Cycle.MedianMs), "median cycle time");
    Tile(G.RunningMs > 0 ? Num(G.CardsPerHour()) : "-", "cards per hour while running");
    Out += "</div>\n<div class=\"charts\">";
    Out += "<div class=\"card wide\"><h3>Yield over time</h3>" + YieldChart(Wide, S) + "</div>";
    Out += "<div class=\"card\"><h3>Result codes (Pareto)</h3>" + ParetoChart(Half, G) + "</div>";
    Out += "<div class=\"card\"><h3>Cycle time</h3>" +
           CycleChart(Half, G.Cycle, S.TotalCycles, S.Quality.Options.CycleLimitMs) +
           "<p class=\"legend\"><i style=\"background:#2f9e5b\"></i>passed<i style=\"background:#d0453a\"></i>failed"
           "; lines: median, 95th percentile" +
           (S.Quality.Options.CycleLimitMs >= 0 ? ", the limit: " + Count(G.OverCycleLimit) + " cards over " +
                                                      Html(Seconds(S.Quality.Options.CycleLimitMs))
                                                : std::string()) +
           "</p></div>";
    if (S.Quality.Made)
        Out += "<div class=\"card wide\"><h3>Control chart of the failed share (p-chart)</h3>" + ControlChartHtml(S) +
               "</div>";
    std::string Compared = ComparisonChartHtml(S);
    if (!Compared.empty())
    {
        std::string Word = GroupsWord(S.By);
        Word[0] = static_cast<char>(Word[0] - 'a' + 'A');
        Out += "<div class=\"card wide\"><h3>" + Word + " side by side</h3>" + Compared + "</div>";
    }
    Out += "</div>\n<h2>Figures</h2>\n" + GroupTable(S, G, "Total");
    Put(Out);
    Out.clear();
    for (const GroupFigures &Gr : S.Groups) Put(GroupTable(S, Gr, GroupTitle(S, Gr)));
    if (S.ProblemsTotal()) {
        Out += "\n<h2>Lines not taken: " + Count(S.ProblemsTotal()) + "</h2><ul class=\"problems\" id=\"not-taken\">";
        for (const Problem &P : S.Problems)
            Out += "<li>" + Html(P.File) + ":" + Count(P.Line) + ": " + Html(P.What) + "</li>";
        if (S.ProblemsTotal() > S.Problems.size())
            Out += "<li>&hellip; and " + Count(S.ProblemsTotal() - S.Problems.size()) + " more</li>";
        Out += "</ul>";
    }
    if (!S.Notes.empty() || S.CardsWithoutSession || S.InterruptedCards) {
        Out += "\n<h2>Notes</h2><ul id=\"notes\">";
        if (S.CardsWithoutSession)
            Out += "<li>" + Count(S.CardsWithoutSession) +
                   " card(s) came before their session record: their batch, operator, fixture and station are (none)</li>";
        if (S.InterruptedCards)
            Out += "<li>" + Count(S.InterruptedCards) +
                   " card(s) were in the fixture when their session stopped (not counted as cards)</li>";
        for (const std::string &N : S.Notes) Out += "<li>" + Html(N) + "</li>";
        Out += "</ul>";
    }
    Out += "\n</main></body></html>\n";
    Put(Out);
}

}  // namespace report
