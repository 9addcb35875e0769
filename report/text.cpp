// The report as plain text: the total, each group, then the lines not taken
// and the notes.

#include <cstdarg>
#include <cstdio>

#include "format.h"
#include "identities.h"
#include "report.h"

namespace report {

std::string Seconds(int64_t Ms) {
    if (Ms < 0) return "-";
    char Out[32];
    std::snprintf(Out, sizeof Out, "%lld.%03lld s", static_cast<long long>(Ms / 1000),
                  static_cast<long long>(Ms % 1000));
    return Out;
}

std::string Percent(double P) {
    char Out[32];
    std::snprintf(Out, sizeof Out, "%.1f %%", P);
    return Out;
}

std::string Duration(int64_t Ms) {
    char Out[48];
    long long S = static_cast<long long>(Ms / 1000);
    if (S >= 3600) {
        std::snprintf(Out, sizeof Out, "%lld h %02lld min", S / 3600, S / 60 % 60);
    } else if (S >= 60) {
        std::snprintf(Out, sizeof Out, "%lld min %02lld s", S / 60, S % 60);
    } else {
        std::snprintf(Out, sizeof Out, "%.1f s", static_cast<double>(Ms) / 1000.0);
    }
    return Out;
}

std::string Where(const CodeCount &C) {
    if (C.Other) return "";
    std::string W = C.Stage.empty() ? "?" : C.Stage;
    if (C.Key >= 0) W += " " + std::to_string(C.Key);
    return W;
}

std::string Printable(const std::string &Text) {
    std::string Out;
    for (char Ch : Text) {
        unsigned char C = static_cast<unsigned char>(Ch);
        if (C >= 0x20 && C < 0x7F) {
            Out += Ch;
        } else {
            char Hex[8];
            std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
            Out += Hex;
        }
    }
    return Out;
}

std::string WindowWords(const Summary &S) {
    if (S.Since == INT64_MIN && S.Until == INT64_MAX) return "";
    std::string W = "cards that ended";
    if (S.Since != INT64_MIN) W += " at or after " + TimeText(S.Since);
    if (S.Since != INT64_MIN && S.Until != INT64_MAX) W += " and";
    if (S.Until != INT64_MAX) W += " before " + TimeText(S.Until);
    return W;
}

std::string GroupTitle(const Summary &S, const GroupFigures &G) {
    switch (S.By) {
        case Grouping::Session:
            return "Session " + G.Name;
        case Grouping::Day:
            return "Day " + G.Name + " (UTC)";
        case Grouping::Batch:
            return "Batch " + G.Name;
        case Grouping::Operator:
            return "Operator " + G.Name;
        case Grouping::Fixture:
            return "Fixture " + G.Name;
        case Grouping::Station:
            return "Station " + G.Name;
        case Grouping::Device:
            return "Device " + G.Name;
        case Grouping::Shift:
            return "Shift " + G.Name + " (" + ShiftWords(G) + ")";
        default:
            return G.Name;
    }
}

std::string ProblemKinds(const Summary &S) {
    std::string Kinds;
    auto Kind = [&](uint64_t N, const char *What) {
        if (!N) return;
        Kinds += (Kinds.empty() ? "" : ", ") + std::to_string(N) + " " + What;
    };
    Kind(S.NotJson, "not JSON");
    Kind(S.CutOff, "cut off");
    Kind(S.NotRecords, "not records");
    Kind(S.TooLong, "too long");
    Kind(S.OutOfRange, "out of range");
    return Kinds;
}

std::string AlarmWords(const GroupFigures &G) {
    std::string W = std::to_string(G.AlarmsRaised()) + " (";
    for (int I = 0; I < AlarmKindsKnown; ++I)
        W += std::string(I ? ", " : "") + AlarmKindNames[I] + " " + std::to_string(G.Alarms[I]);
    if (G.Alarms[AlarmKindsKnown]) W += ", other " + std::to_string(G.Alarms[AlarmKindsKnown]);
    return W + ")";
}

size_t NoteCount(const Summary &S) {
    return S.Notes.size() + (S.CardsWithoutSession ? 1 : 0) + (S.InterruptedCards ? 1 : 0);
}

std::string Format(const char *Pattern, ...) {
    char Out[1024];
    va_list Args;
    va_start(Args, Pattern);
    std::vsnprintf(Out, sizeof Out, Pattern, Args);
    va_end(Args);
    return Out;
}

unsigned long long U(uint64_t V) {
    return static_cast<unsigned long long>(V);
}

namespace {

std::string Group(const GroupFigures &G, const std::string &Title, const Summary &S) {
    std::string T = Printable(Title) + "\n";
    T += Format("  Cards %llu: passed %llu, failed %llu, yield %s\n", U(G.Cards), U(G.Passed), U(G.Failed),
                G.Cards ? Percent(G.YieldPercent()).c_str() : "-");
    T += IdentityText(G.Ids);
    T += GroupQualityText(S, G);
    if (G.Cycle.Count) {
        T += "  Cycle time (seated to result): median " + Seconds(G.Cycle.MedianMs) + ", 95th percentile " +
             Seconds(G.Cycle.P95Ms) + ", longest " + Seconds(G.Cycle.LongestMs);
        T += Format(" (%llu cards)\n", U(G.Cycle.Count));
    }
    if (G.WithoutCycle) T += Format("  Cards without a cycle time in their record: %llu\n", U(G.WithoutCycle));
    if (G.RunningMs > 0) {
        T += Format("  Cards per hour while running: %.1f (%llu cards in %s of sessions running)\n", G.CardsPerHour(),
                    U(G.Cards), Duration(G.RunningMs).c_str());
    } else if (G.Cards) {
        T += "  Cards per hour while running: - (no time between the first card's start and the last card's end)\n";
    }
    T += BenchTimeText(S, G);
    if (G.AlarmsRaised()) T += "  Alarms raised: " + AlarmWords(G) + "\n";
    for (const auto &C : G.CheckValues)
        T += "  Key check values: " + Printable(C.first) + Format(" (%llu cards)\n", U(C.second));
    if (!G.Codes.empty()) {
        T += Format("  Result codes, most frequent first (%llu failed cards):\n", U(G.Failed));
        T += "     count  share   cum.   code  where       meaning\n";
        uint64_t Cum = 0;
        for (const CodeCount &C : G.Codes) {
            Cum += C.Count;
            double Share = 100.0 * static_cast<double>(C.Count) / static_cast<double>(G.Failed);
            double CumShare = 100.0 * static_cast<double>(Cum) / static_cast<double>(G.Failed);
            std::string Code = C.Other ? "..." : std::to_string(C.Code);
            T += Format("  %8llu %5.1f%% %5.1f%%  %5s  %-10s  ", U(C.Count), Share, CumShare, Code.c_str(),
                        Printable(Where(C)).c_str()) +
                 Printable(C.Meaning) + "\n";
        }
    }
    return T;
}

}  // namespace

namespace {

// The report before its groups (through the total), and after them.
std::string Head(const Summary &S) {
    std::string T = Format("Record files: %llu, %llu lines, %llu records; ", U(S.Files.size()), U(S.Lines), U(S.Records));
    T += S.By == Grouping::None ? std::string("no grouping") : std::string("grouped by ") + GroupingName(S.By);
    T += S.By == Grouping::Day ? " (UTC)\n"
         : S.By == Grouping::Shift
             ? " (" + ShiftCalendarText(S.Settings.Shifts) + ", local time of " + Printable(S.Zone) + ")\n"
             : "\n";
    std::string Window = WindowWords(S);
    if (!Window.empty()) {
        T += "Only " + Window + Format(" (%llu cards outside left out)\n", U(S.OutsideWindow));
    }
    for (const std::string &Line : ChainTallyLines(S.Chain)) T += Line + "\n";
    // Figures from damaged files say so before any figure.
    if (S.ProblemsTotal())
        T += Format("Not taken: %llu line(s) (", U(S.ProblemsTotal())) + ProblemKinds(S) +
             "), left out of every figure below; each is listed at the end\n";
    if (NoteCount(S)) T += Format("Notes: %llu, at the end\n", U(NoteCount(S)));
    T += "\n" + Group(S.Total, "Total", S) + QualityText(S);
    return T;
}

std::string Tail(const Summary &S) {
    std::string T;
    if (S.ProblemsTotal()) {
        T += Format("\nLines not taken: %llu", U(S.ProblemsTotal())) + " (" + ProblemKinds(S) + ")\n";
        for (const Problem &P : S.Problems)
            T += "  " + Printable(P.File) + Format(":%llu: ", U(P.Line)) + P.What + "\n";
        if (S.ProblemsTotal() > S.Problems.size())
            T += Format("  ... and %llu more\n", U(S.ProblemsTotal() - S.Problems.size()));
    }
    if (S.CardsWithoutSession || S.InterruptedCards || !S.Notes.empty()) T += "\nNotes:\n";
    if (S.CardsWithoutSession)
        T += Format("  %llu card(s) came before their session record (a file that starts within a session, or a "
                    "damaged session line): their batch, operator, fixture and station are %s\n",
                    U(S.CardsWithoutSession), NoValue);
    if (S.InterruptedCards)
        T += Format("  %llu card(s) were in the fixture when their session stopped (not counted as cards)\n",
                    U(S.InterruptedCards));
    for (const std::string &N : S.Notes) T += "  " + Printable(N) + "\n";
    return T;
}

}  // namespace

std::string TextReport(const Summary &S) {
    std::string T = Head(S);
    for (const GroupFigures &G : S.Groups) T += "\n" + Group(G, GroupTitle(S, G), S);
    return T + Tail(S);
}

bool WriteTextReport(const Summary &S, std::FILE *To) {
    auto Put = [To](const std::string &Text) { std::fwrite(Text.data(), 1, Text.size(), To); };
    Put(Head(S));
    for (const GroupFigures &G : S.Groups) Put("\n" + Group(G, GroupTitle(S, G), S));
    Put(Tail(S));
    return !std::ferror(To);
}

}  // namespace report
