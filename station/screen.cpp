// The station's lines: what each fixture does, the totals, the keys.

#include "screen.h"

#include <cstdio>

#include "text.h"

char FixtureKey(size_t I) {
    if (I < 9) return static_cast<char>('1' + I);
    if (I < 9 + 26) return static_cast<char>('A' + (I - 9));
    return 0;
}

int FixtureOfKey(int Key, size_t Fixtures) {
    int I = -1;
    if (Key >= '1' && Key <= '9') I = Key - '1';
    if (Key >= 'A' && Key <= 'Z') I = 9 + Key - 'A';
    return I >= 0 && static_cast<size_t>(I) < Fixtures ? I : -1;
}

std::string CutToWidth(const std::string &Text, size_t Width) {
    return Text.size() <= Width ? Text : Text.substr(0, Width);
}

std::string StageInWords(const std::string &Stage, int Key, int Keys) {
    if (Stage == "wait_card") return "waiting for a card";
    if (Stage == "link") return "linking";
    if (Stage == "options") return "options";
    if (Stage == "key") return "key " + std::to_string(Key) + " of " + std::to_string(Keys);
    if (Stage == "user_id") return "user ID";
    if (Stage == "pin") return "PIN";
    if (Stage == "release") return "releasing";
    if (Stage == "card_out") return "take the card out";
    return Printable(Stage);
}

std::string CardWords(int Code, const std::string &Meaning) {
    if (Code == 0) return "passed";
    return "code " + std::to_string(Code) + (Meaning.empty() ? "" : ": " + Printable(Meaning));
}

std::string Yield(const StationTotals &T) {
    if (T.Cards == 0) return "-";
    char Text[16];
    std::snprintf(Text, sizeof Text, "%.1f %%", 100.0 * T.Passed / T.Cards);
    return Text;
}

std::string PerHour(int Cards, int64_t RunningMs) {
    if (RunningMs < 1000 || Cards == 0) return "-";
    return std::to_string(static_cast<long long>(Cards * 3600000.0 / static_cast<double>(RunningMs) + 0.5));
}

namespace {

std::string Padded(const std::string &Text, size_t Width) {
    return Text.size() >= Width ? Text : Text + std::string(Width - Text.size(), ' ');
}

}  // namespace

std::string FixtureLine(size_t I, const FixtureRun &F, int64_t NowMs, size_t NameWidth, size_t DeviceWidth,
                        size_t Width) {
    char Key = FixtureKey(I);
    std::string Line = std::string(1, Key ? Key : ' ') + " " + Padded(Printable(F.Conf.Name), NameWidth) + "  " +
                       Padded(Printable(F.Conf.Device), DeviceWidth) + "  ";
    std::string Stage = F.Stage;
    if (F.Paused) Stage = F.OutWhilePaused ? "paused, card taken out" : "paused";
    else if (F.PauseWanted) Stage += " (pause after this card)";
    if (F.Running) {
        int64_t Seconds = (NowMs - F.StageSinceMs) / 1000;
        Stage += " " + std::to_string(Seconds < 0 ? 0 : Seconds) + " s";
    }
    Line += Padded(Stage, 24) + "  cards " + std::to_string(F.Cards) + ", passed " + std::to_string(F.Passed) +
            ", failed " + std::to_string(F.Failed);
    if (!F.Last.empty()) Line += "; last: " + F.Last;
    if (!F.Problem.empty()) Line += "; " + F.Problem;
    return CutToWidth(Line, Width);
}

std::string TotalLine(const StationTotals &T, int64_t RunningMs, size_t Width) {
    return CutToWidth("Total: cards " + std::to_string(T.Cards) + ", passed " + std::to_string(T.Passed) +
                          ", failed " + std::to_string(T.Failed) + ", yield " + Yield(T) + ", " +
                          PerHour(T.Cards, RunningMs) + " cards per hour",
                      Width);
}

std::string HelpLine(size_t Width) {
    return CutToWidth(
        "Keys: 1-9, A-Z a fixture: pause/resume it, go on with the card in where its card out was not seen, or "
        "start it again once ended; r then a fixture's key restart it; p pause/resume all; q stop; ? these keys",
        Width);
}
