// The trace as a timeline: card by card, stage by stage, with every gap on
// the line longer than a character time marked and, where a reply was
// waited for, who took how long to answer what. The polls for a card are
// folded into one line each run, and so is each display the program
// compared: the whole text the card showed (or "(redacted)", never guessed)
// beside what was expected. Each card closes with its result in words and,
// for a failed one, the step that failed. With the summary, one line a card.

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "meanings.h"
#include "stages.h"
#include "text.h"
#include "trace.h"
#include "trace_file.h"

namespace {

// A trace line is under 256 bytes; a file with a longer line than this is
// not a trace (and is not read into memory whole).
constexpr size_t READ_LINE_MAX = 4096;

// Text as it may go to a terminal: printable ASCII as it is (a display
// character the trace wrote as "\x0c" stays so), every other byte escaped.
std::string Shown(const std::string &Text) {
    std::string Out;
    for (char Ch : Text) {
        unsigned char C = static_cast<unsigned char>(Ch);
        if (C >= 0x20 && C < 0x7F)
            Out += Ch;
        else
            Out += Printable(std::string(1, Ch));
    }
    return Out;
}

// "KEY_DIGITS key 1 of 2" -> the stage's number (STAGE_KEY_DIGITS) and
// the key's (1); -1 for a name no stage has.
int StageNumber(const std::string &Text, int &Key) {
    std::string Name = Text.substr(0, Text.find(' '));
    Key = 0;
    size_t At = Text.find(" key ");
    if (At != std::string::npos) Key = std::atoi(Text.c_str() + At + 5);
    for (const StageNames &N : STAGE_NAMES)
        if (Name == N.Trace) return N.Stage;
    return -1;
}

// A stage as a card's end names it: the stage of a secret's digits by the
// stage they belong to ("KEY_DIGITS key 1 of 2" -> "KEY key 1 of 2").
std::string BaseStageText(const std::string &Text) {
    int Key = 0;
    int Stage = StageNumber(Text, Key);
    if (Stage < 0) return Text;
    std::string Name = StageRow(BaseStage(Stage)).Trace;
    size_t Space = Text.find(' ');
    return Space == std::string::npos ? Name : Name + Text.substr(Space);
}

// The text between the first and the last double quote of a line ("" when
// there are not two).
std::string Quoted(const std::string &L) {
    size_t A = L.find('"'), B = L.rfind('"');
    return A == std::string::npos || B <= A ? "" : L.substr(A + 1, B - A - 1);
}

struct Reader {
    std::string Out;
    bool Summary = false;  // one line a card, nothing else
    double CharUs = 10.0 * 1e6 / 2400.0;  // until the trace says otherwise
    long Baud = 2400;
    int Bits = 10;
    bool HavePrev = false;
    int64_t PrevT = 0;
    std::string PrevKind, PrevPartner, PrevMeaning;
    int64_t StageT = 0;
    std::string Stage;
    // Polls of the fixture for a card, folded.
    long Polls = 0;
    int64_t PollsFrom = 0, PollsTo = 0;
    std::string LastPollAnswer = "none";

    // The card under way.
    long Cards = 0;  // cards begun
    bool InCard = false;
    long Card = 0;
    int64_t LastT = 0;               // the card's latest time
    int64_t SeatedT = -1;            // when its link began (a card found seated)
    std::string WorkStage;           // its last stage before the release
    std::string LastFailure;         // its last step that failed, as told
    // A display comparison under way: the reply's bytes as the trace shows them.
    bool Expecting = false;
    std::string Expected, Reply;
    long Got = 0;
    bool Redacted = false;

    void Print(const char *Format, ...) __attribute__((format(printf, 2, 3))) {
        char Line[512];  // a trace line is under 256 bytes, the rest fixed text
        va_list Args;
        va_start(Args, Format);
        int N = std::vsnprintf(Line, sizeof Line, Format, Args);
        va_end(Args);
        if (N >= static_cast<int>(sizeof Line)) Line[sizeof Line - 2] = '\n';  // cut, still a line
        Out += Line;
    }

    static double Seconds(int64_t Us) { return static_cast<double>(Us) / 1e6; }

    void FlushPolls() {
        if (Polls == 0) return;
        if (Summary) {
            Polls = 0;
            return;
        }
        Print("    %12.6f s  FIX_CARD_STATUS polled %ld time%s over %.3f s, last answer %s\n", Seconds(PollsFrom),
              Polls, Polls == 1 ? "" : "s", Seconds(PollsTo - PollsFrom), LastPollAnswer.c_str());
        Polls = 0;
        LastPollAnswer = "none";
    }

    void EndStage(int64_t T) {
        FlushPolls();
        if (!Stage.empty() && !Summary) Print("  ... %s took %.6f s\n", Stage.c_str(), Seconds(T - StageT));
        Stage.clear();
    }

    // Marks the time since the previous event beyond the line's own time
    // for that event's character, when it is longer than a character.
    void MarkGap(int64_t T, const std::string &Kind, const std::string &Partner, bool Hidden) {
        if (!HavePrev) return;
        // A byte written leaves in one character time; a byte read took one
        // character time to arrive.
        double Own = (PrevKind == "send" ? CharUs : 0.0) + (Kind == "recv" ? CharUs : 0.0);
        double Idle = static_cast<double>(T - PrevT) - Own;
        if (Idle <= CharUs) return;
        double Ms = static_cast<double>(T - PrevT) / 1000.0;
        if (PrevKind == "send" && Kind == "recv" && Partner == PrevPartner && Hidden) {
            // Near a secret a byte may be an echo of a digit: not called an answer.
            Print("    %14s  ^ %.3f ms idle: a byte from the %s (redacted) %.3f ms after %s\n", "", Idle / 1000.0,
                  Partner.c_str(), Ms, PrevMeaning.c_str());
        } else if (PrevKind == "send" && Kind == "recv" && Partner == PrevPartner) {
            Print("    %14s  ^ %.3f ms idle: the %s took %.3f ms to answer %s\n", "", Idle / 1000.0, Partner.c_str(),
                  Ms, PrevMeaning.c_str());
        } else if (PrevKind == "send" && Kind == "timeout") {
            Print("    %14s  ^ %.3f ms idle: no answer to %s\n", "", Idle / 1000.0, PrevMeaning.c_str());
        } else {
            Print("    %14s  ^ %.3f ms idle\n", "", Idle / 1000.0);
        }
    }

    // "card showed (redacted), 8 of 8 bytes; expected "Key2?   "": what
    // the card showed of a display the program compared, and what it wanted.
    std::string DisplayText(bool Equal, long Of) const {
        std::string What = Got == 0 ? "nothing" : Redacted ? "(redacted)" : "\"" + Reply + "\"";
        if (Equal && Got > 0 && !Redacted) return "card showed " + What + " (as expected)";
        if (Equal) return "card showed " + What + ", as expected: \"" + Expected + "\"";
        return "card showed " + What + ", " + std::to_string(Got) + " of " + std::to_string(Of) +
               " bytes; expected \"" + Expected + "\": differs";
    }

    void Compared(int64_t T, const std::string &Rest) {
        bool Equal = Rest == "compared: equal";
        long Of = Got;
        size_t At = Rest.find(" of ");
        if (!Equal && At != std::string::npos) Of = std::atol(Rest.c_str() + At + 4);
        std::string Text = DisplayText(Equal, Of);
        if (!Summary) Print("    %12.6f s  %s\n", Seconds(T), Text.c_str());
        if (!Equal) LastFailure = "in " + BaseStageText(Stage) + " at " + std::to_string(Seconds(T)) + " s: " + Text;
        Expecting = false;
    }

    void Event(int64_t T, const std::string &Rest) {
        std::istringstream Words(Rest);
        std::string Kind, Partner;
        Words >> Kind >> Partner;
        LastT = T;
        if (Kind == "stage") {
            EndStage(T);
            Stage = Rest.size() > 6 ? Rest.substr(6) : "";
            StageT = T;
            if (Rest.rfind("stage LINK", 0) == 0 && SeatedT < 0) SeatedT = T;
            if (Stage.rfind("RELEASE", 0) != 0 && Stage.rfind("CARD_OUT", 0) != 0) WorkStage = Stage;
            if (!Summary) Print("  %s at %.6f s\n", Stage.c_str(), Seconds(T));
            HavePrev = false;
            Expecting = false;
            return;
        }
        if (Kind == "expect") {
            FlushPolls();
            Expecting = true;
            Expected = Quoted(Rest);
            Reply.clear();
            Got = 0;
            Redacted = false;
            return;
        }
        if (Kind == "compared:") {
            if (Expecting) Compared(T, Rest);
            return;
        }
        if (Expecting && Kind == "recv" && Partner == "card") {
            // A byte of the reply: folded into the display's line.
            if (!Summary) MarkGap(T, Kind, Partner, Rest.find("(redacted)") != std::string::npos);
            Got++;
            if (Rest.find("(redacted)") != std::string::npos || Rest.find('"') == std::string::npos)
                Redacted = true;
            else
                Reply += Quoted(Rest);
            Remember(T, Kind, Partner, Rest);
            return;
        }
        if (Kind == "timeout" && Rest.find("transmitter busy") != std::string::npos)
            LastFailure = "in " + BaseStageText(Stage) + " at " + std::to_string(Seconds(T)) + " s: " + Rest;
        if (Summary) return;
        if (Kind == "line") {
            long B = 0;
            char F[8] = {};
            if (std::sscanf(Rest.c_str(), "line %ld baud", &B) == 1 && B > 0) Baud = B;
            if (std::sscanf(Rest.c_str(), "line format %7s", F) == 1 && F[0] >= '5' && F[0] <= '8')
                Bits = 1 + (F[0] - '0') + (F[1] != 'N') + (F[2] == '2' ? 2 : 1);
            CharUs = static_cast<double>(Bits) * 1e6 / static_cast<double>(Baud);
        }
        if (Kind == "drain" && Rest.rfind("drain 0 ", 0) == 0) return;  // nothing discarded
        if (Stage.rfind("WAIT_CARD", 0) == 0 && Kind != "timeout" && Kind != "drain") {
            // Each poll: RTS up, the command, its answer, RTS down.
            if (Kind == "send" && Rest.find("FIX_CARD_STATUS") != std::string::npos) {
                if (Polls == 0) PollsFrom = T;
                Polls++;
                PollsTo = T;
            }
            if (Kind == "recv" && Partner == "fixture") {
                std::istringstream W(Rest);
                std::string K, P, Hex;
                W >> K >> P >> Hex;
                LastPollAnswer = Hex == "reply" ? "(redacted)" : Hex;
            }
            if (Kind == "send" || Kind == "recv" || Kind == "modem") {
                Remember(T, Kind, Partner, Rest);
                return;
            }
        }
        FlushPolls();
        MarkGap(T, Kind, Partner, Rest.find("(redacted)") != std::string::npos);
        Print("    %12.6f s  %s\n", Seconds(T), Rest.c_str());
        Remember(T, Kind, Partner, Rest);
    }

    void Remember(int64_t T, const std::string &Kind, const std::string &Partner, const std::string &Rest) {
        HavePrev = true;
        PrevT = T;
        PrevKind = Kind;
        PrevPartner = Partner;
        // "send fixture 0x61 FIX_PULSE_ON": what was sent, after the hex.
        size_t At = Rest.find(" 0x");
        size_t From = At == std::string::npos ? Rest.find(Partner) : Rest.find(' ', At + 1);
        if (At == std::string::npos && From != std::string::npos) From += Partner.size();
        PrevMeaning = From == std::string::npos || From >= Rest.size() ? Rest : Rest.substr(From + 1);
    }

    // Every piece of a line is echoed, and the file is outside input: bytes
    // outside printable ASCII are escaped before anything is read from it.
    void Line(const std::string &Raw) {
        if (Raw.empty()) return;
        const std::string L = Shown(Raw);
        if (L[0] == '#') {
            // In the summary, a trace appended to by a later run says where
            // that run's cards begin.
            if (!Summary || (Cards > 0 && L.rfind("# intlzr trace", 0) == 0)) Print("%s\n", L.c_str());
            return;
        }
        long Number = 0;
        if (std::sscanf(L.c_str(), "card %ld", &Number) == 1) {
            if (L.find(" start ") != std::string::npos) {
                CutOff();
                if (!Summary) Print("\nCard %ld, started %s (UTC)\n", Number, L.substr(L.find(" start ") + 7).c_str());
                Stage.clear();
                HavePrev = false;
                BeginCard(Number);
            } else if (L.find(" end ") != std::string::npos) {
                int64_t T = 0;
                size_t After = L.rfind(" after ");
                if (After != std::string::npos) T = std::strtoll(L.c_str() + After + 7, nullptr, 10);
                if (!Summary) EndStage(T);
                Polls = 0;
                std::string How = L.substr(L.find(" end ") + 5);
                if (After != std::string::npos) How = How.substr(0, How.rfind(" after "));
                if (!Summary)
                    Print("  Card %ld ended: %s\n", Number,
                          After == std::string::npos ? How.c_str()
                                                     : (How + ", " + std::to_string(Seconds(T)) + " s").c_str());
                EndCard(Number, How, After == std::string::npos ? LastT : T);
            } else if (!Summary) {
                Print("    (not a trace line: %s)\n", L.c_str());
            }
            return;
        }
        char *End = nullptr;
        long long T = std::strtoll(L.c_str(), &End, 10);
        if (End == L.c_str() || *End != ' ') {
            if (!Summary) Print("    (not a trace line: %s)\n", L.c_str());
            return;
        }
        Event(static_cast<int64_t>(T), End + 1);
    }

    // From the card found seated (its link's start) to T, in whole
    // milliseconds as the record file's duration_ms counts them.
    std::string Duration(int64_t T) const {
        long long Ms = static_cast<long long>(T - (SeatedT >= 0 ? SeatedT : 0)) / 1000;
        char Text[32];  // "123456789.123 s"
        std::snprintf(Text, sizeof Text, "%lld.%03lld s", Ms / 1000, Ms % 1000);
        return Text;
    }

    void BeginCard(long Number) {
        Cards++;
        InCard = true;
        Card = Number;
        LastT = 0;
        SeatedT = -1;
        WorkStage.clear();
        LastFailure.clear();
        Expecting = false;
    }

    // "result -5": the card's end in words, its stage and how long it took
    // from the card found seated (as the record file counts it).
    void EndCard(long Number, const std::string &How, int64_t T) {
        if (!InCard || Number != Card) BeginCard(Number);
        InCard = false;
        int Code = 0;
        bool Result = std::sscanf(How.c_str(), "result %d", &Code) == 1;
        std::string Where = Result && Code == 0 ? "RELEASE" : BaseStageText(WorkStage.empty() ? Stage : WorkStage);
        int Key = 0;
        int StageNo = StageNumber(Where, Key);
        std::string Meaning = Result ? CodeMeaning(Code, StageNo, Key) : "";
        if (!Result) Meaning = How == "unfinished" ? "the program ended during the card" : How;
        if (Meaning.empty()) Meaning = "a code the program does not have";
        if (Summary) {
            std::string Head = Result ? "result " + std::to_string(Code) : How;
            Print("Card %ld: %s, ended in %s, %s: %s\n", Number, Head.c_str(), Where.empty() ? "no stage" : Where.c_str(),
                  Duration(T).c_str(), Meaning.c_str());
            return;
        }
        if (Result && Code == 0) return;
        Print("  Failed: %s\n", Meaning.c_str());
        if (!LastFailure.empty()) Print("    %s\n", LastFailure.c_str());
    }

    // A card whose end is not in the trace: said, in either view.
    void CutOff() {
        if (!InCard) return;
        InCard = false;
        std::string Where = BaseStageText(Stage);
        if (Summary) {
            Print("Card %ld: no end in the trace (cut off), last in %s, %s so far\n", Card,
                  Where.empty() ? "no stage" : Where.c_str(), Duration(LastT).c_str());
        } else {
            FlushPolls();
            Print("  Card %ld: no end in the trace (cut off) after %.6f s, in %s\n", Card, Seconds(LastT),
                  Where.empty() ? "no stage" : Where.c_str());
        }
    }

    // The end of the trace; Last: its last line, when it had no newline
    // (read as it stands, since it may be whole; said, since it may not).
    void Finish(const std::string &Last) {
        if (!Last.empty()) Line(Last);
        if (!Summary) FlushPolls();
        CutOff();
        if (Summary && Cards == 0) Print("(no card in the trace)\n");
        if (!Last.empty())
            Print("(the trace's last line has no end of line: the trace is cut off there: \"%s\")\n",
                  Shown(Last.substr(0, 200)).c_str());
    }
};

}  // namespace

std::string ExplainTraceText(const std::string &Text, bool Summary) {
    Reader R;
    R.Summary = Summary;
    std::istringstream In(Text);
    std::string L;
    bool Whole = Text.empty() || Text.back() == '\n';
    while (std::getline(In, L))
        if (Whole || !In.eof()) R.Line(L);
    R.Finish(Whole ? "" : L);
    return R.Out;
}

namespace {

// What every trace begins with (TraceOpen's first line).
const char TRACE_HEAD[] = "# intlzr trace";

// Path is no trace (First: its first line, as far as read): one line saying
// what it is and what to give instead; status 2.
int NotATrace(const std::string &Path, const std::string &First, bool Empty) {
    std::string P = Printable(Path);
    if (Empty) {
        std::fprintf(stderr,
                     "intlzr: %s is empty, no trace in it: give --explain-trace the file that ZEMBREL_TRACE or "
                     "--trace named, once the program has run with it.\n",
                     P.c_str());
    } else if (First.rfind("{", 0) == 0) {
        std::fprintf(stderr,
                     "intlzr: %s is a record file (JSON Lines of card records), not a protocol trace: give "
                     "--explain-trace the file that ZEMBREL_TRACE or --trace named; intlzr-report reads records.\n",
                     P.c_str());
    } else {
        std::fprintf(stderr,
                     "intlzr: %s is not a protocol trace (a trace begins with \"%s\"): give --explain-trace the "
                     "file that ZEMBREL_TRACE or --trace named.\n",
                     P.c_str(), TRACE_HEAD);
    }
    return 2;
}

}  // namespace

int ExplainTrace(const std::string &Path, FILE *Out, bool Summary) {
    auto Fail = [&Path](const char *Why) {
        std::fprintf(stderr, "intlzr: the trace %s cannot be read (%s): give the path of a trace file.\n",
                     Printable(Path).c_str(), Why);
        return 1;
    };
    std::string Why;
    int Fd = TraceFileOpenToRead(Path, Why);
    if (Fd < 0) return Fail(Why.c_str());
    Reader R;
    R.Summary = Summary;
    std::string L;
    bool First = true;  // the first line is not checked yet
    char Chunk[8192];   // one read's worth; lines are cut out of it
    for (;;) {
        long N = TraceFileRead(Fd, Chunk, sizeof Chunk, Why);
        if (N < 0) {
            TraceFileClose(Fd);
            std::fwrite(R.Out.data(), 1, R.Out.size(), Out);
            return Fail(Why.c_str());
        }
        if (N == 0) break;
        for (long I = 0; I < N; ++I) {
            if (Chunk[I] != '\n') {
                L += Chunk[I];
                // Told apart as soon as its first bytes differ from a trace's.
                if (First && L.size() <= sizeof TRACE_HEAD - 1 && L != std::string(TRACE_HEAD, L.size())) {
                    TraceFileClose(Fd);
                    return NotATrace(Path, L, false);
                }
                if (L.size() > READ_LINE_MAX) {
                    TraceFileClose(Fd);
                    std::fwrite(R.Out.data(), 1, R.Out.size(), Out);
                    return Fail("a line longer than any trace line");
                }
                continue;
            }
            if (First && L.rfind(TRACE_HEAD, 0) != 0) {
                TraceFileClose(Fd);
                return NotATrace(Path, L, false);
            }
            First = false;
            R.Line(L);
            L.clear();
            // Printed as it is read, so a long trace is never held whole.
            std::fwrite(R.Out.data(), 1, R.Out.size(), Out);
            R.Out.clear();
        }
    }
    TraceFileClose(Fd);
    if (First && L.rfind(TRACE_HEAD, 0) != 0) return NotATrace(Path, L, L.empty());
    R.Finish(L);
    std::fwrite(R.Out.data(), 1, R.Out.size(), Out);
    return 0;
}
