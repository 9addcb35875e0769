// The station's lines: what each fixture does, the totals, the keys.

#include "screen.h"

#include <cstdio>
#include <cstring>
#include <vector>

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

// The longest device name the screen shows whole.
constexpr size_t DEVICE_MAX = 24;
// The state's column: "take the card out 12 s" fits.
constexpr size_t STATE_WIDTH = 22;
// The fewest characters of a failed card's meaning worth showing.
constexpr size_t MEANING_MIN = 22;
// intlzr's colours of its result lines (ECMA-48 SGR).
const char *const GREEN = "\033[1;32m", *const RED = "\033[1;31m", *const PLAIN = "\033[0m";

std::string Padded(const std::string &Text, size_t Width) {
    return Text.size() >= Width ? Text : Text + std::string(Width - Text.size(), ' ');
}

bool AllDigits(const std::string &Text) {
    return !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
}

// Takes "-ifNN" or "-portN" off the end of Name into Number.
void TakeSuffix(std::string &Name, const char *Suffix, std::string &Number) {
    size_t At = Name.rfind(Suffix);
    if (At == std::string::npos || At == 0 || !AllDigits(Name.substr(At + std::strlen(Suffix)))) return;
    Number = Name.substr(At + std::strlen(Suffix));
    Name.erase(At);
}

bool StartsWith(const std::string &Text, const std::string &Start) {
    return Text.compare(0, Start.size(), Start) == 0;
}

void EraseAll(std::string &Text, const std::string &What) {
    if (What.empty()) return;
    for (size_t At; (At = Text.find(What)) != std::string::npos;)
        Text.erase(At, What.size());
}

// A piece of the line, in colour or not.
struct Piece {
    std::string Text;
    const char *Colour = nullptr;
};

size_t PlainSize(const std::vector<Piece> &Line) {
    size_t N = 0;
    for (const Piece &P : Line)
        N += P.Text.size();
    return N;
}

std::string Render(const std::vector<Piece> &Line, size_t Width, bool Colour) {
    std::string Out;
    size_t Left = Width;
    for (const Piece &P : Line) {
        if (Left == 0) break;
        std::string Text = P.Text.substr(0, Left);
        Left -= Text.size();
        Out += Colour && P.Colour && !Text.empty() ? P.Colour + Text + PLAIN : Text;
    }
    return Out;
}

}  // namespace

std::string ShortDevice(const std::string &Device) {
    std::string D = Printable(Device);
    const std::string ById = "/dev/serial/by-id/";
    if (StartsWith(D, ById) && D.size() > ById.size()) {
        // usb-VENDOR_PRODUCT_SERIAL-ifNN-portN: the serial, and the
        // interface and port of an adapter of several ports
        std::string Name = D.substr(ById.size()), Interface, Port;
        TakeSuffix(Name, "-port", Port);
        TakeSuffix(Name, "-if", Interface);
        size_t Underscore = Name.rfind('_');
        std::string Serial = Underscore == std::string::npos || Underscore + 1 == Name.size()
                                 ? Name
                                 : Name.substr(Underscore + 1);
        if (!Interface.empty() && Interface != "00") Serial += " if" + Interface;
        if (!Port.empty() && Port != "0") Serial += " port" + Port;
        D = Serial;
    }
    const std::string Network = "rfc2217://";  // HOST:PORT says it
    if (StartsWith(D, Network) && D.size() > Network.size()) D.erase(0, Network.size());
    return D.size() <= DEVICE_MAX ? D : "..." + D.substr(D.size() - (DEVICE_MAX - 3));
}

std::string ShownReason(const std::string &Problem, const std::string &Device) {
    std::string R = Problem;
    for (const char *Start : {"ended: ", "device failed: "})
        if (StartsWith(R, Start)) R.erase(0, std::strlen(Start));
    // The device is on the line already.
    std::string D = Printable(Device);
    EraseAll(R, "ZEMBREL_DEVICE=" + D + ": ");
    EraseAll(R, D + ": ");
    EraseAll(R, "intlzr: ");
    // The status is the log's and the totals'.
    size_t Status = R.rfind(" (status ");
    if (Status != std::string::npos && R.back() == ')' && AllDigits(R.substr(Status + 9, R.size() - Status - 10)))
        R.erase(Status);
    if (R == "ended") R.clear();
    const std::string Stopping = "; stopping";  // the line says it ended
    if (R.size() > Stopping.size() && R.compare(R.size() - Stopping.size(), Stopping.size(), Stopping) == 0)
        R.erase(R.size() - Stopping.size());
    while (!R.empty() && (R.back() == '.' || R.back() == ' '))
        R.pop_back();
    return R;
}

std::string CutAtWord(const std::string &Text, size_t Width) {
    if (Text.size() <= Width) return Text;
    if (Width < 4) return std::string(Width, '.');
    size_t End = Width - 3;
    // The last space within End that ends a word, the punctuation before
    // it dropped.
    size_t Space = Text.rfind(' ', End);
    if (Space == std::string::npos || Space == 0) return Text.substr(0, End) + "...";
    std::string Cut = Text.substr(0, Space);
    while (!Cut.empty() && std::strchr(" ,;:", Cut.back()))
        Cut.pop_back();
    return Cut + "...";
}

std::string FixtureLine(size_t I, const FixtureRun &F, int64_t NowMs, const LineLayout &L) {
    char Key = FixtureKey(I);
    std::string Head = std::string(1, Key ? Key : ' ') + " " + Padded(Printable(F.Conf.Name), L.NameWidth) + "  " +
                       Padded(ShortDevice(F.Conf.Device), L.DeviceWidth) + "  ";
    // The state: the stage and its seconds; ended and why.
    std::string Word, Rest;
    std::string Reason = ShownReason(F.Problem, F.Conf.Device);
    if (!F.Running && F.Stage == "ended") {
        Word = "ended";
        if (!Reason.empty()) Rest = ": " + Reason;
    } else {
        Word = F.Paused ? (F.OutWhilePaused ? "paused, card taken out" : "paused") : F.Stage;
        if (!F.Paused && F.PauseWanted) Rest = " (pause after this card)";
        if (F.Running) {
            int64_t Seconds = (NowMs - F.StageSinceMs) / 1000;
            Rest += " " + std::to_string(Seconds < 0 ? 0 : Seconds) + " s";
        }
        if (!Reason.empty()) Rest += "; " + Reason;
    }
    // Its alarms' causes (why it ended is said already).
    std::string Causes;
    for (int K = 0; K < ALARM_KINDS; ++K)
        if (K != ALARM_ENDED && F.Alarms.Active(K)) Causes += (Causes.empty() ? "" : "; ") + F.Alarms.Cause(K);
    if (!Causes.empty()) Rest += "; ALARM: " + Causes;
    // The state's words after the stage, with the alarm, in red (an ended
    // line's red word says it already).
    const char *AlarmColour = Causes.empty() ? nullptr : RED;
    // The last result: PASS, or FAIL with its code and what it means.
    std::string Mark, Code, Meaning;
    if (!F.Last.empty()) {
        Mark = F.LastPassed ? "PASS" : "FAIL";
        if (!F.LastPassed) {
            size_t Colon = F.Last.find(": ");
            Code = " " + F.Last.substr(0, Colon);
            if (Colon != std::string::npos) Meaning = F.Last.substr(Colon + 2);
        }
    }
    StationTotals T;
    T.Cards = F.Cards;
    T.Passed = F.Passed;
    std::string Rate = PerHour(F.Cards, L.RunningMs);
    std::string NotRecorded = F.NotRecorded ? ", " + std::to_string(F.NotRecorded) + " not recorded" : "";
    // What gives way, in turn, until the line fits: the failed card's words
    // (they fill what is left, cut at a word), the state's padding, cards
    // per hour, the yield, the words altogether, the code, the last result;
    // last of all the state's words, cut at a word.
    enum { PADDED, UNPADDED, NO_RATE, NO_YIELD, NO_MEANING, NO_CODE, NO_LAST, CUT };
    for (int Level = PADDED;; ++Level) {
        std::string State = Word + Rest;
        if (Level == PADDED) State = Padded(State, STATE_WIDTH);
        std::string Counts = "  cards " + std::to_string(F.Cards);
        if (F.Cards && Level < NO_YIELD) Counts += ", yield " + Yield(T);
        if (Rate != "-" && Level < NO_RATE) Counts += ", " + Rate + "/h";
        Counts += NotRecorded;
        std::vector<Piece> Line = {{Head}, {Word, Word == "ended" ? RED : nullptr}, {State.substr(Word.size()), AlarmColour},
                                   {Counts}};
        if (!Mark.empty() && Level < NO_LAST) {
            Line.push_back({"  last: "});
            Line.push_back({Mark, F.LastPassed ? GREEN : RED});
            if (Level < NO_CODE) Line.push_back({Code});
        }
        size_t Fixed = PlainSize(Line);
        size_t Room = L.Width > Fixed ? L.Width - Fixed : 0;
        if (Level < NO_MEANING && !Meaning.empty()) {
            if (Fixed > L.Width || Room < std::min(Meaning.size() + 2, MEANING_MIN)) continue;
            Line.push_back({": " + CutAtWord(Meaning, Room - 2)});
            return Render(Line, L.Width, L.Colour);
        }
        if (Fixed <= L.Width) return Render(Line, L.Width, L.Colour);
        if (Level == CUT) {
            size_t Others = Fixed - Head.size() - Word.size() - Line[2].Text.size();
            size_t Left = L.Width > Head.size() + Word.size() + Others ? L.Width - Head.size() - Word.size() - Others : 0;
            Line[2].Text = CutAtWord(Line[2].Text, std::max<size_t>(Left, 4));
            return Render(Line, L.Width, L.Colour);
        }
    }
}

std::string TotalLine(const StationTotals &T, int64_t RunningMs, size_t Width) {
    return CutToWidth("Total: cards " + std::to_string(T.Cards) + ", passed " + std::to_string(T.Passed) +
                          ", failed " + std::to_string(T.Failed) + ", yield " + Yield(T) + ", " +
                          PerHour(T.Cards, RunningMs) + " cards per hour" +
                          (T.NotRecorded ? ", " + std::to_string(T.NotRecorded) + " not recorded" : ""),
                      Width);
}

std::string HelpLine(size_t Width) {
    return CutToWidth(
        "Keys: 1-9, A-Z a fixture: pause/resume it, go on with the card in where its card out was not seen, or "
        "start it again once ended; r then a fixture's key restart it; p pause/resume all; q stop; ? these keys",
        Width);
}
