// The report over tables of record files: totals, yield, groups, the Pareto
// order and shares, percentiles and throughput against figures worked out
// here by hand; files with interleaved sessions, a cut-off last line, junk
// lines and the fields of an older version; the files on disk (blocks, long
// lines, what cannot be read); the HTML page's escaping and the safe write.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"
#include "support/folder_test.h"

using report::Grouping;
using report::Report;
using report::Summary;
using folder_test::Slurp;

namespace {

// Records as intlzr writes them (platform/session.cpp), written out here
// field by field so that the test does not share the report's reading.
std::string SessionLine(const std::string &Id, const std::string &Extra = "",
                        const std::string &Checks = "\"FE006512\",\"225696EB\"") {
    return "{\"record\":\"session\",\"session\":\"" + Id +
           "\",\"version\":\"1.0.0 (cb6e384)\",\"host\":\"vm\",\"pid\":21903,\"device\":\"sim\","
           "\"device_words\":\"simulated bench\",\"options\":\"110134002\",\"keys\":2,\"check_values\":[" +
           Checks + "],\"user_id\":\"111112113114115116117120\",\"language\":0,\"continuous\":false," +
           "\"start\":\"2026-12-25T08:00:00.000Z\"" + Extra + "}\n";
}

// The time S seconds after 08:00:00 UTC on 2026-12-25 (within December).
std::string At(double S) {
    long Ms = static_cast<long>(S * 1000 + 0.5) + 8 * 3600000L;
    char T[64];
    std::snprintf(T, sizeof T, "2026-12-%02ldT%02ld:%02ld:%02ld.%03ldZ", 25 + Ms / 86400000, Ms / 3600000 % 24,
                  Ms / 60000 % 60, Ms / 1000 % 60, Ms % 1000);
    return T;
}

struct Card {
    int Code;
    long DurationMs;
    double Start, End;  // seconds after 08:00
    std::string Stage = "";
    int Key = -1;
};

std::string Meaning(int Code, int Key) {
    switch (Code) {
        case 0:
            return "all stages passed";
        case -1:
            return "the card was not linked in two attempts (no blank display, or the back-door code not taken)";
        case -4:
            return "the card did not show the prompt for key " + std::to_string(Key);
        case -5:
            return "the card did not show the check value of key " + std::to_string(Key) + " after it was keyed in";
        case -7:
            return "the card did not show the user ID back after it was keyed in";
        default:
            return "";
    }
}

std::string CardLine(const std::string &Id, int Number, const Card &C, const std::string &Extra = "") {
    std::string Stage = !C.Stage.empty() ? C.Stage : C.Code == 0 ? "release" : C.Code == -7 ? "user_id"
                                                 : C.Code == -1 ? "link" : "key";
    std::string L = "{\"record\":\"card\",\"session\":\"" + Id + "\",\"card\":" + std::to_string(Number) +
                    ",\"start\":\"" + At(C.Start) + "\",\"seated\":\"" + At(C.Start + 1) + "\",\"end\":\"" +
                    At(C.End) + "\",\"wait_ms\":1004,\"duration_ms\":" + std::to_string(C.DurationMs) +
                    ",\"code\":" + std::to_string(C.Code) + ",\"passed\":" + (C.Code == 0 ? "true" : "false") +
                    ",\"meaning\":\"" + Meaning(C.Code, C.Key) + "\",\"stage\":\"" + Stage + "\"";
    if (C.Key >= 0) L += ",\"key\":" + std::to_string(C.Key);
    return L + ",\"device\":\"sim\"" + Extra + "}\n";
}

std::string EndLine(const std::string &Id, int Cards, int Passed, int Failed) {
    return "{\"record\":\"end\",\"session\":\"" + Id + "\",\"end\":\"2026-12-25T09:00:00.000Z\",\"reason\":\"end "
           "of input\",\"status\":3,\"cards\":" +
           std::to_string(Cards) + ",\"passed\":" + std::to_string(Passed) + ",\"failed\":" +
           std::to_string(Failed) + "}\n";
}

// One session's file: its session record, its cards one after another
// (each starting where the one before ended), its end record.
std::string SessionFile(const std::string &Id, const std::vector<std::pair<int, int>> &CodesAndKeys,
                        const std::vector<long> &Durations, bool WithEnd = true) {
    std::string F = SessionLine(Id);
    double T = 0;
    int Passed = 0;
    for (size_t I = 0; I < CodesAndKeys.size(); ++I) {
        Card C{CodesAndKeys[I].first, Durations[I], T, T + 1 + static_cast<double>(Durations[I]) / 1000};
        C.Key = CodesAndKeys[I].second;
        T = C.End;
        Passed += C.Code == 0;
        F += CardLine(Id, static_cast<int>(I + 1), C);
    }
    if (WithEnd) {
        int N = static_cast<int>(CodesAndKeys.size());
        F += EndLine(Id, N, Passed, N - Passed);
    }
    return F;
}

// Lines of the helpers above on Device in place of "sim"; "" leaves the
// field out (card records without it).
std::string OnDevice(const std::string &Lines, const std::string &Device) {
    const std::string Sim = ",\"device\":\"sim\"", On = Device.empty() ? "" : ",\"device\":\"" + Device + "\"";
    std::string Out = Lines;
    for (size_t P = Out.find(Sim); P != std::string::npos; P = Out.find(Sim, P + On.size()))
        Out.replace(P, Sim.size(), On);
    return Out;
}

const char *const A = "2026-12-25T08:00:00.000Z/100";
const char *const B = "2026-12-25T08:00:05.000Z/200";
const char *const C3 = "2026-12-25T08:01:00.000Z/300";

struct Pareto {
    int Code;
    int Key;
    uint64_t Count;
};

struct GroupRow {
    const char *Name;
    uint64_t Cards, Passed, Failed;
    double Yield;
    std::vector<Pareto> Codes;
};

struct Case {
    const char *What;
    std::string Text;
    Grouping By;
    // Expected, worked out by hand from the lines above.
    uint64_t Cards, Passed, Failed;
    double Yield;
    int64_t Median, P95, Max;  // ms
    std::vector<Pareto> Codes;
    uint64_t NotJson, CutOff, NotRecords;
    std::vector<uint64_t> ProblemLines;
    std::vector<GroupRow> Groups = {};  // in the report's order
};

std::vector<Case> Cases() {
    std::vector<Case> C;
    // Four good cards of 3.0, 3.1, 3.2 and 3.3 s. Nearest rank: the median is
    // the ceil(0.5 * 4) = 2nd smallest, the 95th percentile the
    // ceil(0.95 * 4) = 4th.
    C.push_back({"good", SessionFile(A, {{0, -1}, {0, -1}, {0, -1}, {0, -1}}, {3300, 3000, 3200, 3100}),
                 Grouping::None, 4, 4, 0, 100.0, 3100, 3300, 3300, {}, 0, 0, 0, {}});
    // Ten cards of 1 to 10 s, in a jumbled order; three passed. Failures:
    // -5 at key 2 three times, -7 twice, -1 once (a tie with -4 at key 1:
    // the earlier stage, -1, first). Median: the 5th smallest (5 s); 95th
    // percentile: the ceil(9.5) = 10th (10 s).
    C.push_back({"mixed",
                 SessionFile(A,
                             {{0, -1}, {-5, 2}, {0, -1}, {-7, -1}, {-5, 2}, {-4, 1}, {0, -1}, {-1, -1}, {-5, 2},
                              {-7, -1}},
                             {4000, 10000, 1000, 7000, 2000, 9000, 3000, 6000, 8000, 5000}),
                 Grouping::None, 10, 3, 7, 30.0, 5000, 10000, 10000,
                 {{-5, 2, 3}, {-7, -1, 2}, {-1, -1, 1}, {-4, 1, 1}}, 0, 0, 0, {}});
    // Two sessions writing to one file at once, their lines interleaved.
    {
        std::string F = SessionLine(A);
        F += CardLine(A, 1, {0, 3000, 0, 10});
        F += SessionLine(B);
        F += CardLine(B, 1, {-7, 4000, 5, 15});
        F += CardLine(A, 2, {0, 5000, 10, 20});
        F += CardLine(B, 2, {-5, 6000, 15, 25, "key", 1});
        F += CardLine(A, 3, {-5, 7000, 20, 30, "key", 1});
        F += EndLine(B, 2, 0, 2);
        F += EndLine(A, 3, 2, 1);
        // 5 cards: 3, 4, 5, 6, 7 s; median the 3rd (5 s), 95th the 5th.
        C.push_back({"interleaved sessions", F, Grouping::Session, 5, 2, 3, 40.0, 5000, 7000, 7000,
                     {{-5, 1, 2}, {-7, -1, 1}}, 0, 0, 0, {},
                     {{A, 3, 2, 1, 200.0 / 3, {{-5, 1, 1}}}, {B, 2, 0, 2, 0.0, {{-5, 1, 1}, {-7, -1, 1}}}}});
    }
    // The program stopped while writing its last line: no newline, cut.
    {
        std::string F = SessionFile(A, {{0, -1}, {-7, -1}}, {3000, 4000}, false);
        std::string Cut = CardLine(A, 3, {0, 9000, 20, 30});
        F += Cut.substr(0, Cut.size() / 2);
        C.push_back({"cut-off last line", F, Grouping::None, 2, 1, 1, 50.0, 3000, 4000, 4000, {{-7, -1, 1}}, 0, 1,
                     0, {4}});
    }
    // Junk among the records: text, half a record within the file, JSON
    // that is no record; each named by its line, the cards around it counted.
    {
        std::string F = SessionLine(A);                 // 1
        F += CardLine(A, 1, {0, 3000, 0, 4});           // 2
        F += "Dec 25 08:00:05 bench kernel: usb 1-1: reset\n";  // 3
        F += "{\"record\":\"card\",\"session\":\"x\n";  // 4
        F += "[1,2,3]\n";                               // 5
        F += "{\"record\":\"card\"}\n";                 // 6: no session
        F += "\n";                                      // 7: blank, nothing
        F += CardLine(A, 2, {-1, 11000, 4, 16});        // 8
        F += "{\"record\":\"card\",\"session\":\"x\",\"card\":3}\n";  // 9: no code, no end
        F += CardLine(A, 3, {0, 3500, 16, 20});         // 10
        C.push_back({"junk lines", F, Grouping::None, 3, 2, 1, 200.0 / 3, 3500, 11000, 11000, {{-1, -1, 1}}, 2, 0,
                     3, {3, 4, 5, 6, 9}});
    }
    // Records of this version (no batch, operator or fixture) beside those
    // of a later one that adds them, and a kind this report does not know.
    {
        std::string F = SessionLine(A);
        F += CardLine(A, 1, {0, 3000, 0, 4});
        F += CardLine(A, 2, {-7, 4000, 4, 9});
        F += SessionLine(B, ",\"batch\":\"B-7\",\"operator\":\"anna\",\"fixture\":\"F2\"");
        F += "{\"record\":\"pause\",\"session\":\"" + std::string(B) + "\",\"at\":\"" + At(9) + "\"}\n";
        F += CardLine(B, 1, {0, 5000, 10, 16}, ",\"new_field\":[1,{\"x\":2}]");
        F += CardLine(B, 2, {0, 6000, 16, 23});
        F += CardLine(B, 3, {-5, 7000, 23, 31, "key", 2});
        // Batch B-7: 3 cards (5, 6, 7 s); (none): 2 cards. Total median: the
        // 3rd of 3, 4, 5, 6, 7 s.
        C.push_back({"older and newer versions", F, Grouping::Batch, 5, 3, 2, 60.0, 5000, 7000, 7000,
                     {{-5, 2, 1}, {-7, -1, 1}}, 0, 0, 0, {},
                     {{"B-7", 3, 2, 1, 200.0 / 3, {{-5, 2, 1}}}, {"(none)", 2, 1, 1, 50.0, {{-7, -1, 1}}}}});
    }
    // Three sessions on two devices, grouped by the device: A and, later, C
    // on ttyUSB1, B on ttyUSB0 with its lines among A's. C's card records
    // lack the field (older ones), so its cards go by its session record.
    {
        std::string F = OnDevice(SessionLine(A), "/dev/ttyUSB1");
        F += OnDevice(SessionLine(B), "/dev/ttyUSB0");
        F += OnDevice(CardLine(A, 1, {0, 3000, 0, 4}), "/dev/ttyUSB1");
        F += OnDevice(CardLine(B, 1, {0, 4000, 5, 10}), "/dev/ttyUSB0");
        F += OnDevice(CardLine(A, 2, {-5, 3100, 4, 8, "key", 2}), "/dev/ttyUSB1");
        F += OnDevice(CardLine(B, 2, {0, 4100, 10, 15}), "/dev/ttyUSB0");
        F += OnDevice(CardLine(A, 3, {0, 3200, 8, 12}), "/dev/ttyUSB1");
        F += OnDevice(CardLine(B, 3, {-5, 4200, 15, 20, "key", 2}), "/dev/ttyUSB0");
        F += OnDevice(CardLine(A, 4, {-7, 3300, 12, 16}), "/dev/ttyUSB1");
        F += OnDevice(CardLine(B, 4, {0, 4300, 20, 25}), "/dev/ttyUSB0");
        F += EndLine(A, 4, 2, 2) + EndLine(B, 4, 3, 1);
        F += OnDevice(SessionLine(C3), "/dev/ttyUSB1");
        F += OnDevice(CardLine(C3, 1, {-5, 5000, 60, 66, "key", 2}), "");
        F += OnDevice(CardLine(C3, 2, {-1, 5100, 66, 72}), "");
        F += OnDevice(CardLine(C3, 3, {0, 5200, 72, 78}), "");
        // ttyUSB0: B's 4 cards, 3 passed, one -5 at key 2. ttyUSB1: A's 4 and
        // C's 3, 2 + 1 passed; -5 at key 2 twice (A 2, C 1), then -1 and -7
        // once each (tied: -1, the earlier stage, first). Total: 11 cards, 6
        // passed; 3.0 to 3.3, 4.0 to 4.3, 5.0 to 5.2 s: the median the 6th
        // (4.1 s), the 95th percentile the ceil(10.45) = 11th.
        C.push_back({"by device", F, Grouping::Device, 11, 6, 5, 600.0 / 11, 4100, 5200, 5200,
                     {{-5, 2, 3}, {-1, -1, 1}, {-7, -1, 1}}, 0, 0, 0, {},
                     {{"/dev/ttyUSB0", 4, 3, 1, 75.0, {{-5, 2, 1}}},
                      {"/dev/ttyUSB1", 7, 3, 4, 300.0 / 7, {{-5, 2, 2}, {-1, -1, 1}, {-7, -1, 1}}}}});
    }
    return C;
}

Summary Sum(const Case &C) {
    Report R(C.By);
    R.ReadText("f.jsonl", C.Text);
    return R.Sum();
}

void ExpectCodes(const report::GroupFigures &G, const std::vector<Pareto> &Codes) {
    ASSERT_EQ(G.Codes.size(), Codes.size());
    for (size_t I = 0; I < Codes.size(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(G.Codes[I].Code, Codes[I].Code);
        EXPECT_EQ(G.Codes[I].Key, Codes[I].Key);
        EXPECT_EQ(G.Codes[I].Count, Codes[I].Count);
        EXPECT_EQ(G.Codes[I].Meaning, Meaning(Codes[I].Code, Codes[I].Key));
    }
}

TEST(Report, TableOfRecordFiles) {
    for (const Case &C : Cases()) {
        SCOPED_TRACE(C.What);
        Summary S = Sum(C);
        const report::GroupFigures &T = S.Total;
        EXPECT_EQ(T.Cards, C.Cards);
        EXPECT_EQ(T.Passed, C.Passed);
        EXPECT_EQ(T.Failed, C.Failed);
        EXPECT_NEAR(T.YieldPercent(), C.Yield, 1e-9);
        EXPECT_EQ(T.Cycles.Percentile(50), C.Median);
        EXPECT_EQ(T.Cycles.Percentile(95), C.P95);
        EXPECT_EQ(T.Cycles.MaxMs(), C.Max);
        ExpectCodes(T, C.Codes);
        ASSERT_EQ(S.Groups.size(), C.Groups.size());
        for (size_t I = 0; I < C.Groups.size(); ++I) {
            const GroupRow &E = C.Groups[I];
            const report::GroupFigures &G = S.Groups[I];
            SCOPED_TRACE(E.Name);
            EXPECT_EQ(G.Name, E.Name);
            EXPECT_EQ(G.Cards, E.Cards);
            EXPECT_EQ(G.Passed, E.Passed);
            EXPECT_EQ(G.Failed, E.Failed);
            EXPECT_NEAR(G.YieldPercent(), E.Yield, 1e-9);
            ExpectCodes(G, E.Codes);
        }
        EXPECT_EQ(S.NotJson, C.NotJson);
        EXPECT_EQ(S.CutOff, C.CutOff);
        EXPECT_EQ(S.NotRecords, C.NotRecords);
        std::vector<uint64_t> Lines;
        for (const report::Problem &P : S.Problems) {
            EXPECT_EQ(P.File, "f.jsonl");
            Lines.push_back(P.Line);
        }
        EXPECT_EQ(Lines, C.ProblemLines);
        // The text names each line not taken by file and line.
        std::string Text = report::TextReport(S);
        for (uint64_t L : C.ProblemLines) EXPECT_NE(Text.find("f.jsonl:" + std::to_string(L) + ": "), std::string::npos);
        char Yield[32];
        std::snprintf(Yield, sizeof Yield, "yield %.1f %%", C.Yield);
        EXPECT_NE(Text.find(Yield), std::string::npos) << Text;
    }
}

TEST(Report, Groups) {
    std::vector<Case> All = Cases();
    {
        SCOPED_TRACE("by session, interleaved");
        Summary S = Sum(All[2]);
        ASSERT_EQ(S.Groups.size(), 2u);
        EXPECT_EQ(S.Groups[0].Name, A);
        EXPECT_EQ(S.Groups[0].Cards, 3u);
        EXPECT_EQ(S.Groups[0].Passed, 2u);
        EXPECT_EQ(S.Groups[1].Name, B);
        EXPECT_EQ(S.Groups[1].Cards, 2u);
        EXPECT_EQ(S.Groups[1].Passed, 0u);
        // Session A ran from 0 s to 30 s (3 cards), B from 5 s to 25 s (2
        // cards): 360 cards an hour each; together 5 cards in the 30 s during
        // which one of them ran: 600.
        EXPECT_EQ(S.Groups[0].RunningMs, 30000);
        EXPECT_NEAR(S.Groups[0].CardsPerHour(), 360.0, 1e-9);
        EXPECT_NEAR(S.Groups[1].CardsPerHour(), 360.0, 1e-9);
        EXPECT_EQ(S.Total.RunningMs, 30000);
        EXPECT_NEAR(S.Total.CardsPerHour(), 600.0, 1e-9);
        EXPECT_TRUE(S.Notes.empty());  // both end records agree with the cards read
    }
    {
        SCOPED_TRACE("by batch, older records in (none), last");
        Summary S = Sum(All[5]);
        ASSERT_EQ(S.Groups.size(), 2u);
        EXPECT_EQ(S.Groups[0].Name, "B-7");
        EXPECT_EQ(S.Groups[0].Cards, 3u);
        EXPECT_EQ(S.Groups[0].Passed, 2u);
        EXPECT_EQ(S.Groups[0].Cycles.Percentile(50), 6000);
        EXPECT_EQ(S.Groups[1].Name, "(none)");
        EXPECT_EQ(S.Groups[1].Cards, 2u);
        // Key check values in use, with their cards.
        ASSERT_EQ(S.Total.CheckValues.size(), 1u);
        EXPECT_EQ(S.Total.CheckValues.begin()->first, "FE006512 225696EB");
        EXPECT_EQ(S.Total.CheckValues.begin()->second, 5u);
        // The unknown kind is counted, not taken for a fault.
        EXPECT_EQ(S.ProblemsTotal(), 0u);
        ASSERT_EQ(S.Notes.size(), 1u);
        EXPECT_NE(S.Notes[0].find("kind \"pause\""), std::string::npos);
    }
    for (auto By : {std::make_pair(Grouping::Operator, "anna"), std::make_pair(Grouping::Fixture, "F2")}) {
        Report R(By.first);
        R.ReadText("f", All[5].Text);
        Summary S = R.Sum();
        ASSERT_EQ(S.Groups.size(), 2u);
        EXPECT_EQ(S.Groups[0].Name, By.second);
        EXPECT_EQ(S.Groups[1].Name, "(none)");
    }
    {
        SCOPED_TRACE("by day, a session across midnight");
        std::string F = SessionLine(A);
        F += CardLine(A, 1, {0, 3000, 15 * 3600.0 + 59 * 60, 15 * 3600.0 + 59 * 60 + 4});  // 23:59
        F += CardLine(A, 2, {-7, 4000, 16 * 3600.0 + 60, 16 * 3600.0 + 65});             // 00:01 next day
        Report R(Grouping::Day);
        R.ReadText("f", F);
        Summary S = R.Sum();
        ASSERT_EQ(S.Groups.size(), 2u);
        EXPECT_EQ(S.Groups[0].Name, "2026-12-25");
        EXPECT_EQ(S.Groups[1].Name, "2026-12-26");
        EXPECT_EQ(S.Groups[1].Failed, 1u);
        EXPECT_EQ(S.Groups[0].RunningMs, 4000);  // within a day, the card's own span
    }
}

// A row of a group's result-code list as the report shows it.
struct ShownCode {
    uint64_t Count;
    double Share, Cum;  // per cent
    int Code;
};

// The rows under the text report's group Title (its section runs to the
// next blank line).
std::vector<ShownCode> TextCodes(const std::string &Text, const std::string &Title) {
    std::vector<ShownCode> Out;
    size_t P = Text.find("\n\n" + Title + "\n");
    if (P == std::string::npos) return Out;
    size_t End = Text.find("\n\n", P + 2);
    P = Text.find("     count  share   cum.   code", P);
    if (P == std::string::npos || P > End) return Out;
    for (P = Text.find('\n', P) + 1; P < End; P = Text.find('\n', P) + 1) {
        unsigned long long N;
        double Share, Cum;
        int Code;
        if (std::sscanf(Text.c_str() + P, "%llu %lf%% %lf%% %d", &N, &Share, &Cum, &Code) != 4) break;
        Out.push_back({N, Share, Cum, Code});
    }
    return Out;
}

// The rows of the HTML page's code table in the section of group Title.
std::vector<ShownCode> HtmlCodes(const std::string &Html, const std::string &Title) {
    std::vector<ShownCode> Out;
    size_t P = Html.find("<section class=\"group card\"><h3>" + Title + "</h3>");
    if (P == std::string::npos) return Out;
    size_t End = Html.find("</section>", P);
    P = Html.find("<table class=\"codes\">", P);
    if (P == std::string::npos || P > End) return Out;
    const std::string Table = Html.substr(P, End - P);
    // Each row: <tr><td class="n">N</td><td class="n">S %</td><td class="n">C %</td><td class="n">CODE</td>
    const char *const Row = "<tr><td class=\"n\">";
    for (size_t At = Table.find(Row); At != std::string::npos; At = Table.find(Row, At + 1)) {
        unsigned long long N;
        double Share, Cum;
        int Code;
        if (std::sscanf(Table.c_str() + At,
                        "<tr><td class=\"n\">%llu</td><td class=\"n\">%lf %%</td><td class=\"n\">%lf %%</td>"
                        "<td class=\"n\">%d</td>",
                        &N, &Share, &Cum, &Code) == 4)
            Out.push_back({N, Share, Cum, Code});
    }
    return Out;
}

TEST(Report, ParetoShares) {
    // Failed cards only, each code's share of them and the running total, in
    // the list's order: more cards first, then the higher code (the earlier
    // stage), then the lower key. Here the ties go against the order the
    // codes were first met: -7 before -5 at key 1 (twice each), -4 at key 2
    // before key 1 (once each); 6 of 8 cards failed.
    std::string Ties = SessionFile(A, {{-4, 2}, {0, -1}, {-7, -1}, {-4, 1}, {-5, 1}, {-7, -1}, {0, -1}, {-5, 1}},
                                   {3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000});
    std::vector<Case> All = Cases();
    struct Row {
        int Code, Key;
        uint64_t Count;
        double Share, Cum;  // as shown, to 0.1 %
    };
    struct {
        const char *What;
        std::string Text;
        Grouping By;
        std::string Group;  // "" for the total
        std::vector<Row> Rows;
    } Tables[] = {
        {"ties", Ties, Grouping::None, "",
         {{-5, 1, 2, 33.3, 33.3}, {-7, -1, 2, 33.3, 66.7}, {-4, 1, 1, 16.7, 83.3}, {-4, 2, 1, 16.7, 100.0}}},
        // 7 of 10 failed: 3/7, 2/7 (5/7 so far), 1/7 (6/7), 1/7.
        {"mixed", All[1].Text, Grouping::None, "",
         {{-5, 2, 3, 42.9, 42.9}, {-7, -1, 2, 28.6, 71.4}, {-1, -1, 1, 14.3, 85.7}, {-4, 1, 1, 14.3, 100.0}}},
        // By device: of the total's 5 failed cards, and of each device's own.
        {"by device, total", All[6].Text, Grouping::Device, "",
         {{-5, 2, 3, 60.0, 60.0}, {-1, -1, 1, 20.0, 80.0}, {-7, -1, 1, 20.0, 100.0}}},
        {"by device, ttyUSB1", All[6].Text, Grouping::Device, "/dev/ttyUSB1",
         {{-5, 2, 2, 50.0, 50.0}, {-1, -1, 1, 25.0, 75.0}, {-7, -1, 1, 25.0, 100.0}}},
        {"by device, ttyUSB0", All[6].Text, Grouping::Device, "/dev/ttyUSB0", {{-5, 2, 1, 100.0, 100.0}}},
    };
    for (const auto &T : Tables) {
        SCOPED_TRACE(T.What);
        Report R(T.By);
        R.ReadText("f", T.Text);
        Summary S = R.Sum();
        const report::GroupFigures *G = &S.Total;
        for (const report::GroupFigures &Gr : S.Groups)
            if (Gr.Name == T.Group) G = &Gr;
        ASSERT_EQ(G->Name, T.Group.empty() ? "Total" : T.Group);
        const std::string Title = T.Group.empty() ? "Total" : "Device " + T.Group;
        std::vector<ShownCode> Text = TextCodes(report::TextReport(S), Title);
        std::vector<ShownCode> Html = HtmlCodes(report::HtmlReport(S), Title);
        ASSERT_EQ(G->Codes.size(), T.Rows.size());
        ASSERT_EQ(Text.size(), T.Rows.size());
        ASSERT_EQ(Html.size(), T.Rows.size());
        for (size_t I = 0; I < T.Rows.size(); ++I) {
            SCOPED_TRACE(I);
            const Row &E = T.Rows[I];
            EXPECT_EQ(G->Codes[I].Code, E.Code);
            EXPECT_EQ(G->Codes[I].Key, E.Key);
            for (const ShownCode &Shown : {Text[I], Html[I]}) {
                EXPECT_EQ(Shown.Code, E.Code);
                EXPECT_EQ(Shown.Count, E.Count);
                EXPECT_NEAR(Shown.Share, E.Share, 1e-9);
                EXPECT_NEAR(Shown.Cum, E.Cum, 1e-9);
            }
        }
    }
}

TEST(Report, Window) {
    // Cards ending at 08:00:04, 08:00:09, 08:00:16, 08:00:23, 08:00:31 of the
    // older-and-newer file: since 08:00:09 until 08:00:23 takes two.
    std::string Text = Cases()[5].Text;
    int64_t Since, Until;
    ASSERT_TRUE(report::ParseTime("2026-12-25T08:00:09Z", Since));
    ASSERT_TRUE(report::ParseTime("2026-12-25 09:00:23+01:00", Until));
    Report R(Grouping::None, Since, Until);
    R.ReadText("f", Text);
    Summary S = R.Sum();
    EXPECT_EQ(S.Total.Cards, 2u);
    EXPECT_EQ(S.Total.Failed, 1u);  // the -7 at 08:00:09
    EXPECT_EQ(S.OutsideWindow, 3u);
}

std::string AlarmLine(const char *Kind, const char *Alarm, double S, const char *Fixture, const char *Cause) {
    return std::string("{\"record\":\"") + Kind + "\",\"session\":\"station 2026-12-25T07:59:00.000Z/77\",\"time\":\"" +
           At(S) + "\",\"station\":\"line 3\",\"fixture\":\"" + Fixture + "\",\"alarm\":\"" + Alarm +
           "\",\"cause\":\"" + Cause + "\"}\n";
}

// A station's alarm records: counted per group they belong to, their clearing
// taken without a note; read twice they count once; one without its time is
// a line not taken.
TEST(Report, StationAlarms) {
    std::string F = SessionLine(A, ",\"fixture\":\"F1\",\"station\":\"line 3\"");
    F += CardLine(A, 1, {-5, 3000, 0, 4, "key", 2});
    F += CardLine(A, 2, {-5, 3000, 4, 8, "key", 2});
    F += CardLine(A, 3, {-5, 3000, 8, 12, "key", 2});
    F += AlarmLine("alarm", "failures", 12, "F1", "3 failures in a row");
    F += AlarmLine("alarm", "yield", 12, "F1", "yield 0.0 % of the last 3 cards");
    F += AlarmLine("alarm", "stalled", 90000, "F2", "no card and no change for 5 min");
    F += AlarmLine("cleared", "stalled", 90060, "F2", "no card and no change for 5 min");
    F += AlarmLine("alarm", "louder", 90100, "F2", "a later version's alarm");
    std::string Bad = "{\"record\":\"alarm\",\"session\":\"s\",\"alarm\":\"failures\",\"cause\":7}\n";
    {
        Report R(Grouping::Fixture);
        R.ReadText("alarms.jsonl", F + Bad);
        R.ReadText("again.jsonl", F);
        EXPECT_EQ(report::TextReport(R.Sum()),
                  "Record files: 2, 19 lines, 18 records; grouped by fixture\n"
                  "Not taken: 1 line(s) (1 not records), left out of every figure below; each is listed at the end\n"
                  "Notes: 1, at the end\n"
                  "\n"
                  "Total\n"
                  "  Cards 3: passed 0, failed 3, yield 0.0 %\n"
                  "  Cycle time (seated to result): median 3.000 s, 95th percentile 3.000 s, longest 3.000 s (3 cards)\n"
                  "  Cards per hour while running: 900.0 (3 cards in 12.0 s of sessions running)\n"
        "  Time on the bench: 11.0 s (first card seated to last card's end): working 11.0 s, idle 0.0 s in 0 stop(s) "
        "over 5 min 00 s\n"
        "  Cards per hour: 981.8 over the time working, 981.8 over wall time\n"
                  "  Alarms raised: 4 (failures 1, yield 1, stalled 1, ended 0, other 1)\n"
                  "  Key check values: FE006512 225696EB (3 cards)\n"
                  "  Result codes, most frequent first (3 failed cards):\n"
                  "     count  share   cum.   code  where       meaning\n"
                  "         3 100.0% 100.0%     -5  key 2       the card did not show the check value of key 2 after "
                  "it was keyed in\n"
                  "\n"
                  "Fixture F1\n"
                  "  Cards 3: passed 0, failed 3, yield 0.0 %\n"
                  "  Cycle time (seated to result): median 3.000 s, 95th percentile 3.000 s, longest 3.000 s (3 cards)\n"
                  "  Cards per hour while running: 900.0 (3 cards in 12.0 s of sessions running)\n"
        "  Time on the bench: 11.0 s (first card seated to last card's end): working 11.0 s, idle 0.0 s in 0 stop(s) "
        "over 5 min 00 s\n"
        "  Cards per hour: 981.8 over the time working, 981.8 over wall time\n"
                  "  Alarms raised: 2 (failures 1, yield 1, stalled 0, ended 0)\n"
                  "  Key check values: FE006512 225696EB (3 cards)\n"
                  "  Result codes, most frequent first (3 failed cards):\n"
                  "     count  share   cum.   code  where       meaning\n"
                  "         3 100.0% 100.0%     -5  key 2       the card did not show the check value of key 2 after "
                  "it was keyed in\n"
                  "\n"
                  "Fixture F2\n"
                  "  Cards 0: passed 0, failed 0, yield -\n"
                  "  Alarms raised: 2 (failures 0, yield 0, stalled 1, ended 0, other 1)\n"
                  "\n"
                  "Lines not taken: 1 (1 not records)\n"
                  "  alarms.jsonl:10: an alarm record without its time, fixture or alarm name\n"
                  "\n"
                  "Notes:\n"
                  "  8 record(s) were read again (a file named twice, a copy, or rotated files that overlap): each "
                  "record is counted once\n");
        EXPECT_NE(report::HtmlReport(R.Sum()).find("Alarms raised: 2 (failures 0, yield 0, stalled 1, ended 0, other 1)"),
                  std::string::npos);
    }
    // Each grouping that an alarm has a key of; the others count it in the
    // total alone. Names: the groups with alarms, and their count.
    struct AlarmCase {
        Grouping By;
        std::vector<std::pair<std::string, uint64_t>> Groups;
        int64_t Since;
    } AlarmCases[] = {
        {Grouping::Station, {{"line 3", 4}}, INT64_MIN},
        {Grouping::Day, {{"2026-12-25", 2}, {"2026-12-26", 2}}, INT64_MIN},
        {Grouping::Session, {{"station 2026-12-25T07:59:00.000Z/77", 4}}, INT64_MIN},
        {Grouping::Batch, {}, INT64_MIN},
        {Grouping::Device, {}, INT64_MIN},
        {Grouping::Day, {{"2026-12-26", 2}}, 1798243200000},  // from 2026-12-26: the day before left out
    };
    for (const AlarmCase &C : AlarmCases) {
        Report R(C.By, C.Since);
        R.ReadText("alarms.jsonl", F);
        Summary S = R.Sum();
        std::vector<std::pair<std::string, uint64_t>> Got;
        for (const report::GroupFigures &G : S.Groups)
            if (G.AlarmsRaised()) Got.emplace_back(G.Name, G.AlarmsRaised());
        EXPECT_EQ(Got, C.Groups) << report::GroupingName(C.By);
        uint64_t Total = 0;
        for (const auto &G : C.Groups) Total += G.second;
        EXPECT_EQ(S.Total.AlarmsRaised(), C.Since == INT64_MIN ? 4u : Total) << report::GroupingName(C.By);
        for (const std::string &N : S.Notes) EXPECT_EQ(N.find("does not know"), std::string::npos) << N;
    }
}

TEST(Report, EndRecordThatDisagrees) {
    std::string F = SessionLine(A) + CardLine(A, 1, {0, 3000, 0, 4}) + EndLine(A, 2, 2, 0);
    Report R;
    R.ReadText("f", F);
    Summary S = R.Sum();
    ASSERT_EQ(S.Notes.size(), 1u);
    EXPECT_NE(S.Notes[0].find("counts 2 card(s), 1 card record(s) were read"), std::string::npos) << S.Notes[0];
}

TEST(Report, Times) {
    struct {
        const char *Text;
        bool Ok;
        const char *Utc;
    } Cases[] = {
        {"2026-12-24", true, "2026-12-24T00:00:00.000Z"},
        {"2026-12-24T08:00", true, "2026-12-24T08:00:00.000Z"},
        {"2026-12-24T08:00:30", true, "2026-12-24T08:00:30.000Z"},
        {"2026-12-24T08:00:30.25", true, "2026-12-24T08:00:30.250Z"},
        {"2026-12-24T08:00:30.123456789Z", true, "2026-12-24T08:00:30.123Z"},
        {"2026-12-24 08:00+01:00", true, "2026-12-24T07:00:00.000Z"},
        {"2026-12-24T08:00-0530", true, "2026-12-24T13:30:00.000Z"},
        {"2026-12-24T00:30+01", true, "2026-12-23T23:30:00.000Z"},
        {"2024-02-29", true, "2024-02-29T00:00:00.000Z"},
        {"1969-12-31T23:59:59.999Z", true, "1969-12-31T23:59:59.999Z"},
        {"2026-02-29", false, ""},
        {"2026-12-24T24:00", false, ""},
        {"2026-12-24T08", false, ""},
        {"2026-12-24T08:00:30.", false, ""},
        {"26-12-24", false, ""},
        {"2026-12-24T08:00Q", false, ""},
        {"yesterday", false, ""},
        {"", false, ""},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Text);
        int64_t Ms = 0;
        EXPECT_EQ(report::ParseTime(C.Text, Ms), C.Ok);
        if (C.Ok) {
            EXPECT_EQ(report::TimeText(Ms), C.Utc);
        }
    }
    int64_t Ms;
    ASSERT_TRUE(report::ParseTime("1970-01-02T00:00:00Z", Ms));
    EXPECT_EQ(Ms, 86400000);
}

TEST(Report, HistogramResolution) {
    // 1 ms buckets below 60 s, 1 s up to 1 h, one above: values the hand
    // rounds down to their bucket's lower edge, the maximum exact.
    report::CycleHistogram H;
    for (int64_t V : {59999, 61234, 61999, 7200000}) H.Add(V);
    EXPECT_EQ(H.Percentile(25), 59999);  // 1st of 4
    EXPECT_EQ(H.Percentile(50), 61000);  // 2nd: 61.234 s in the bucket of 61 s
    EXPECT_EQ(H.Percentile(75), 61000);  // 3rd: 61.999 s too
    EXPECT_EQ(H.Percentile(100), 7200000);
    EXPECT_EQ(H.MaxMs(), 7200000);
    EXPECT_EQ(H.Percentile(0.1), 59999);
    report::CycleHistogram Empty;
    EXPECT_EQ(Empty.Percentile(50), -1);
    // Merging is adding.
    report::CycleHistogram M;
    M.Add(10);
    M.Merge(H);
    EXPECT_EQ(M.Count(), 5u);
    EXPECT_EQ(M.Percentile(20), 10);
    EXPECT_EQ(M.Percentile(60), 61000);
}

#ifndef _WIN32
using Files = folder_test::FolderTest;

TEST_F(Files, BlocksLongLinesAndWhatCannotBeRead) {
    // More than one read block (1 MiB): every record counted, whatever line
    // a block ends in; a line longer than 64 KiB in the middle is named.
    std::string F = SessionLine(A);
    int Cards = 0;
    while (F.size() < 2600000) {
        ++Cards;
        F += CardLine(A, Cards, {Cards % 4 ? 0 : -7, 3000, 0, 4});  // every 4th fails
    }
    F += "{\"record\":\"card\",\"session\":\"" + std::string(70000, 'x') + "\"}\n";
    F += CardLine(A, ++Cards, {0, 3000, 0, 4});
    std::string Path = Write("big.jsonl", F);
    Report R;
    EXPECT_EQ(R.Read(Path), "");
    Summary S = R.Sum();
    EXPECT_EQ(S.Total.Cards, static_cast<uint64_t>(Cards));
    EXPECT_EQ(S.Total.Failed, static_cast<uint64_t>((Cards - 1) / 4));  // the last one passed
    EXPECT_EQ(S.TooLong, 1u);
    ASSERT_EQ(S.Problems.size(), 1u);
    EXPECT_EQ(S.Problems[0].Line, static_cast<uint64_t>(Cards + 1));  // session line, then cards
    EXPECT_EQ(S.Bytes, F.size());

    EXPECT_NE(R.Read(dir_ + "/missing.jsonl"), "");
    EXPECT_NE(R.Read(dir_).find("folder"), std::string::npos);
    EXPECT_NE(R.Read("/dev/null").find("device"), std::string::npos);
}

TEST_F(Files, HtmlEscapedAndWrittenSafely) {
    // Texts from the file, markup among them, come out as text.
    std::string Hostile = "<script>alert(1)</script>&\\u0007";
    std::string F = SessionLine(A, ",\"batch\":\"" + Hostile + "\"") +
                    "{\"record\":\"card\",\"session\":\"" + A +
                    "\",\"end\":\"2026-12-25T08:00:04.000Z\",\"duration_ms\":3000,\"code\":-7,\"passed\":false,"
                    "\"meaning\":\"<img src=x onerror=alert(2)>\",\"stage\":\"user_id\"}\n";
    Report R(Grouping::Batch);
    R.ReadText("f", F);
    Summary S = R.Sum();
    std::string Html = report::HtmlReport(S);
    EXPECT_EQ(Html.find("<script"), std::string::npos);
    EXPECT_EQ(Html.find("<img"), std::string::npos);
    EXPECT_NE(Html.find("&lt;script&gt;alert(1)&lt;/script&gt;&amp;\\x07"), std::string::npos);
    EXPECT_NE(Html.find("&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    for (const char *Outside : {"http:", "https:", "@import", "url(", "<link", "<script"})
        EXPECT_EQ(Html.find(Outside), std::string::npos) << Outside;
    // The text report shows the control byte, not the byte itself.
    std::string Text = report::TextReport(S);
    EXPECT_EQ(Text.find('\a'), std::string::npos);
    EXPECT_NE(Text.find("\\x07"), std::string::npos);

    // Written through a temporary file renamed into place; a symbolic link
    // is refused and its target left as it was.
    std::string Out = dir_ + "/report.html";
    EXPECT_EQ(report::WriteFileReplacing(Out, Html), "");
    EXPECT_EQ(Slurp(Out), Html);
    EXPECT_EQ(report::WriteFileReplacing(Out, "again"), "");
    EXPECT_EQ(Slurp(Out), "again");
    std::string Target = Write("target.txt", "keep");
    std::string Link = dir_ + "/link.html";
    ASSERT_EQ(symlink(Target.c_str(), Link.c_str()), 0);
    EXPECT_NE(report::WriteFileReplacing(Link, Html).find("symbolic link"), std::string::npos);
    EXPECT_EQ(Slurp(Target), "keep");
    EXPECT_NE(report::WriteFileReplacing(dir_ + "/no/such/dir/r.html", Html), "");
    // No temporary file is left behind.
    EXPECT_EQ(Listing(dir_), "link.html\nreport.html\ntarget.txt\n");
}
#else
TEST(WindowsFiles, ReadAndWrite) {
    char Temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof Temp, Temp), 0u);
    std::string Dir = std::string(Temp) + "report-test-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(Dir.c_str(), nullptr));
    std::string Log = Dir + "\\bench.jsonl";
    std::ofstream(Log, std::ios::binary) << SessionFile(A, {{0, -1}, {-7, -1}}, {3000, 4000});
    Report R;
    EXPECT_EQ(R.Read(Log), "");
    EXPECT_EQ(R.Sum().Total.Cards, 2u);
    // A COM name is refused before it is opened; a missing file is named.
    EXPECT_NE(R.Read("COM1").find("device"), std::string::npos);
    EXPECT_NE(R.Read(Dir + "\\missing.jsonl"), "");
    EXPECT_NE(R.Read(Dir).find("folder"), std::string::npos);
    std::string Out = Dir + "\\report.html";
    EXPECT_EQ(report::WriteFileReplacing(Out, "first"), "");
    EXPECT_EQ(report::WriteFileReplacing(Out, "second"), "");
    EXPECT_EQ(Slurp(Out), "second");
    EXPECT_NE(report::WriteFileReplacing(Dir, "x"), "");
    DeleteFileA(Out.c_str());
    DeleteFileA(Log.c_str());
    EXPECT_TRUE(RemoveDirectoryA(Dir.c_str())) << "a temporary file was left behind";
}
#endif

}  // namespace
