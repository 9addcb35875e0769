// The station's run: one intlzr per fixture, started with its own pipes
// (events, secrets, keys), followed by its events until the stop.

#include "station.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_events.h"
#include "clock.h"
#include "console.h"
#include "events.h"
#include "floor_server.h"
#include "handout.h"
#include "intlzr_version.h"
#include "process.h"
#include "records.h"
#include "screen.h"
#include "terminal.h"
#include "terminal_size.h"
#include "text.h"
#include "time_text.h"

namespace {

// The descriptor numbers each child is given for its two pipes.
constexpr int EVENTS_NUMBER = 3, SECRETS_NUMBER = 4;
// The least time between two looks at the children's pipes.
constexpr int64_t LOOK_EVERY_MS = 50;
// A line of a child's standard error longer than this is cut.
constexpr size_t ERROR_LINE_MAX = 1024;
// How long a stopped child is given to take the way out (RTS dropped, the
// card under way recorded) before it is killed: far beyond the 3 s of the
// longest wait on the line.
constexpr int64_t STOP_BOUND_MS = 20000;
// The key written to a child's input to pause or resume its wait for the
// card to be taken out, and the one that, where it could not see the card
// taken out, goes on with the card in (any key does; this one reads in a log).
constexpr char PAUSE_KEY = 'p';
// The wall page's last hour, and the most cards of it a fixture keeps (far
// beyond a real fixture's 1000 an hour; simulated ones run faster).
constexpr int64_t HOUR_MS = 3600000;
constexpr size_t HOUR_CARDS_MAX = 100000;
constexpr char GO_ON_KEY = 'g';

volatile sig_atomic_t StopSignal = 0;

// A stop that lands just before the wait's poll would be seen only at its
// timeout: the wait is woken.
void OnStop(int Signal) {
    StopSignal = Signal;
    WakeWaitForActivity();
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Run {
    const Station *St = nullptr;
    std::string Intlzr;
    const char *Secrets = nullptr;
    size_t SecretsLength = 0;
    std::vector<FixtureRun> Fixtures;
    Console *Con = nullptr;
    bool Screen = false;  // a terminal: the lines redrawn in place
    bool Keys = false;    // keys come from a terminal
    bool Help = false;
    bool RestartNext = false;  // r typed: the next fixture key restarts that fixture
    bool Stopping = false;
    bool StopAsked = false;  // by a key or a signal, not because every fixture ended
    int64_t StartMs = 0;
    int64_t LastLookMs = 0;  // the last look at the children's pipes
    size_t Drawn = 0;     // lines of the screen drawn below the cursor's line
    std::string LastScreen;
    LineLayout Layout;  // the fixtures' lines: columns, colour

    // The alarms' clock, for the times of the alarms' lines and the wall
    // page's last hour: real, or in simulated time the latest time the
    // fixtures' events carry (each child's simulated calendar). A stall is
    // each child's own, seen on its clock.
    Clock *AlarmClock = nullptr;
    int64_t CalendarOriginMs = 0;  // the calendar at the alarms' clock's 0
    EventStream Events;            // --events-fd: the station's own events
    RecordFile Records;            // the record file, for the alarms' lines
    std::string Id;                // the station's run in those lines
    ChainState Chained;            // their chain (keyed by the handout's record key)
    bool Serving = false;          // the floor's server runs
    int64_t LastPublishMs = -1000000;
};

// Now on the alarms' clock, in milliseconds.
int64_t AlarmNow(Run &R) {
    return R.AlarmClock->Now() / 1000;
}

// A fixture's time running: its children's spans from the first card's
// start to the last card's end, each on the child's own clock.
int64_t RunningMs(const FixtureRun &F) {
    return F.RunMs + (F.ChildFirstMs >= 0 ? F.ChildLastMs - F.ChildFirstMs : 0);
}

void Out(const std::string &Text) {
    std::fputs(Text.c_str(), stdout);
    std::fflush(stdout);
}

// A line for the log (standard output not a terminal), the fixture first.
void Log(Run &R, const FixtureRun &F, const std::string &Text) {
    if (!R.Screen) Out(Printable(F.Conf.Name) + ": " + Text + "\n");
}

// A line of the station's own, above the screen's lines.
void Say(Run &R, const std::string &Text) {
    if (R.Screen && R.Drawn) {
        Out("\033[" + std::to_string(R.Drawn) + "A\r\033[J");
        R.Drawn = 0;
        R.LastScreen.clear();
    }
    Out(Text + "\n");
}

void Draw(Run &R, bool Force) {
    if (!R.Screen) return;
    if (Force) {
        Out("\033[H\033[2J");
        R.Drawn = 0;
        R.LastScreen.clear();
    }
    size_t Columns = TerminalColumns();
    size_t Width = Columns > 1 ? Columns - 1 : 1;  // the last column left free: no wrap
    // What fits below the cursor's line: more lines than the terminal has
    // would scroll at every redraw. The fixtures that do not fit are counted.
    size_t Rows = TerminalRows();
    size_t Shown = R.Fixtures.size();
    if (Shown + 3 > Rows) Shown = Rows > 4 ? Rows - 4 : 0;
    int64_t Now = NowMs();
    R.Layout.Width = Width;
    R.Layout.RunningMs = Now - R.StartMs;
    std::string Text;
    for (size_t I = 0; I < Shown; ++I)
        Text += "\r" + FixtureLine(I, R.Fixtures[I], Now, R.Layout) + "\033[K\n";
    if (Shown < R.Fixtures.size())
        Text += "\r" +
                CutToWidth("(" + std::to_string(R.Fixtures.size() - Shown) +
                               " more fixtures not shown: a taller terminal shows them)",
                           Width) +
                "\033[K\n";
    Text += "\r" + TotalLine(TotalsOf(R.Fixtures), Now - R.StartMs, Width) + "\033[K\n";
    Text += "\r" +
            (R.Help ? HelpLine(Width)
                    : CutToWidth(R.Stopping      ? "Stopping every fixture..."
                                 : R.RestartNext ? "Restart: press the key of the fixture to restart (any other "
                                                   "key: none)."
                                                 : "Press ? for the keys.",
                                 Width)) +
            "\033[K\n";
    if (Text == R.LastScreen) return;
    R.LastScreen = Text;
    std::string Up = R.Drawn ? "\033[" + std::to_string(R.Drawn) + "A" : "";
    Out(Up + Text);
    R.Drawn = static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n'));
}

std::vector<std::string> ChildEnvironment(const Station &St, const StationFixture &Fx) {
    std::vector<std::string> Env;
    for (const char *Name : {"PATH", "HOME", "LANG", "TZ"}) {
        const char *Value = std::getenv(Name);
        if (Value) Env.push_back(std::string(Name) + "=" + Value);
    }
    Env.push_back("ZEMBREL_DEVICE=" + Fx.Device);
    bool Sim = Fx.Device == "sim";
    if (Sim && !Fx.SimCards.empty()) Env.push_back("ZEMBREL_SIM_CARDS=" + Fx.SimCards);
    if (Sim && !Fx.SimAdapter.empty()) Env.push_back("ZEMBREL_SIM_ADAPTER=" + Fx.SimAdapter);
    if (Sim && St.SimTime) Env.push_back("ZEMBREL_SIM_TIME=1");
    if (Sim && !Fx.SimScans.empty()) Env.push_back("ZEMBREL_SIM_SCANS=" + Fx.SimScans);
    const char *Weak = std::getenv("ZEMBREL_ALLOW_WEAK_KEYS");
    if (St.AllowWeakKeys || (Weak && std::strcmp(Weak, "1") == 0)) Env.push_back("ZEMBREL_ALLOW_WEAK_KEYS=1");
    return Env;
}

}  // namespace

bool PauseKeyAtStage(FixtureRun &F, const std::string &Stage) {
    if (Stage != "card_out" && F.PauseGiven) {
        // The card was taken out as the key went: the wait it was meant for
        // is over, and what came next took it as a key of no meaning. It is
        // given again in the next card's wait.
        F.PauseGiven = false;
        if (F.ResumeWanted) F.ResumeWanted = false;
        else F.PauseWanted = true;
    }
    if (Stage != "card_out" || !F.PauseWanted) return false;
    F.PauseWanted = false;
    F.PauseGiven = true;
    return true;
}

std::string StationRecordFile(const Station &St) {
    if (!St.Record.empty()) return St.Record;
    const char *Log = std::getenv("ZEMBREL_LOG");
    return Log ? Log : "";
}

namespace {

std::vector<std::string> ChildArguments(const Station &St, const StationFixture &Fx, int64_t Events, int64_t Secrets) {
    std::vector<std::string> A = {"intlzr", "--continuous", "--events-fd", ChildNumberText(Events),
                                  "--secrets-fd", ChildNumberText(Secrets), "--fixture", Fx.Name};
    if (!St.Name.empty()) A.insert(A.end(), {"--station", St.Name});
    std::string Record = StationRecordFile(St);
    if (!Record.empty()) A.insert(A.end(), {"--log", Record});
    if (!Fx.Trace.empty()) A.insert(A.end(), {"--trace", Fx.Trace});
    if (!Fx.Identity.empty()) A.insert(A.end(), {"--identity", Fx.Identity});
    if (!Fx.IdentityPattern.empty()) A.insert(A.end(), {"--identity-pattern", Fx.IdentityPattern});
    if (!St.Batch.empty()) A.insert(A.end(), {"--batch", St.Batch});
    if (!St.Operator.empty()) A.insert(A.end(), {"--operator", St.Operator});
    // The stall is seen by the child, on its own clock (real or simulated).
    A.insert(A.end(), {"--alarm-stall", std::to_string(St.Alarms.StallMinutes)});
    return A;
}

void StartFixture(Run &R, FixtureRun &F) {
    std::vector<ChildPipe> Pipes(3);
    Pipes[0].ChildWrites = true;
    Pipes[0].ChildNumber = EVENTS_NUMBER;
    Pipes[1].ChildWrites = false;
    Pipes[1].ChildNumber = SECRETS_NUMBER;
    Pipes[2].ChildWrites = true;
    Pipes[2].StandardError = true;
    std::string Why;
    // The pipes first: on Windows the numbers the child is told are the
    // values of the handles it inherits, known once they are made.
    if (!MakeChildPipes(Pipes, Why)) {
        F.Stage = "not started";
        F.Problem = "intlzr could not be started: " + Printable(Why);
        F.DeviceUnusable = true;
        F.Alarms.Ended(F.Problem);
        Log(R, F, F.Problem);
        return;
    }
    F.Problem.clear();
    F.Paused = F.PauseWanted = F.PauseGiven = F.ResumeWanted = false;
    F.OutWhilePaused = F.Unseen = F.RestartWanted = false;
    F.EndSeen = false;
    F.ChildCards = F.ChildPassed = F.ChildFailed = 0;
    F.RunMs = RunningMs(F);
    F.ChildFirstMs = F.ChildLastMs = -1;
    F.Partial.clear();
    F.ErrorPartial.clear();
    F.LastError.clear();
    F.StageSinceMs = NowMs();
    if (!SpawnChild(R.Intlzr, ChildArguments(*R.St, F.Conf, Pipes[0].Number, Pipes[1].Number),
                    ChildEnvironment(*R.St, F.Conf), Pipes, false, F.Process, Why)) {
        F.Stage = "not started";
        F.Problem = "intlzr could not be started: " + Printable(Why);
        F.DeviceUnusable = true;
        F.Alarms.Ended(F.Problem);
        Log(R, F, F.Problem);
        return;
    }
    ++F.Starts;
    F.Running = true;
    F.Alarms.Started(AlarmNow(R));
    F.DeviceUnusable = F.Refused = false;
    F.ExitStatus = -1;
    F.Stage = "starting";
    F.Events = Pipes[0].ParentEnd;
    F.Errors = Pipes[2].ParentEnd;
    // The secrets, then the end of them; then the key that the summary
    // waits for. The keys' pipe stays open: its end would end the child.
    PipeEnd SecretsEnd = Pipes[1].ParentEnd;
    bool Given = WritePipe(SecretsEnd, R.Secrets, R.SecretsLength);
    ClosePipe(SecretsEnd);
    const char Go = '\n';
    if (!Given || !WritePipe(F.Process.StdinEnd, &Go, 1)) F.Problem = "intlzr took no secrets";
    Log(R, F,
        "intlzr started (pid " + std::to_string(F.Process.Pid) + ") on " + Printable(F.Conf.Device) +
            (F.Starts > 1 ? ", restart " + std::to_string(F.Starts - 1) : ""));
}

void GiveKey(FixtureRun &F, char Key = PAUSE_KEY) {
    if (F.Running) WritePipe(F.Process.StdinEnd, &Key, 1);
}

std::string KeyOf(const Run &R, const FixtureRun &F) {
    char Key = FixtureKey(static_cast<size_t>(&F - &R.Fixtures[0]));
    return Key ? std::string(1, Key) : std::string("its key");
}

std::string UnseenWords(const Run &R, const FixtureRun &F) {
    return "card out not seen: " + KeyOf(R, F) + " goes on";
}

// A card's figures for the metrics and the wall page.
void CountCard(Run &R, FixtureRun &F, const ChildEvent &E, bool Counted) {
    int64_t Now = AlarmNow(R);
    F.Alarms.Card(E.Passed, Now);
    // The last hour holds the card by its end. In simulated time that is
    // its child's clock, which may be behind the station's (another child's
    // is ahead); in real time the card has just ended.
    int64_t End = Now;
    if (R.St->SimTime && E.TimeMs >= 0) End = std::min<int64_t>(Now, E.TimeMs - R.CalendarOriginMs);
    F.Hour.emplace_back(End, E.Passed);
    if (E.TimeMs >= 0) {
        int64_t Took = std::max<long long>(0, E.WaitMs) + std::max<long long>(0, E.DurationMs);
        int64_t Start = E.TimeMs - std::min<int64_t>(Took, E.TimeMs);
        if (F.ChildFirstMs < 0) F.ChildFirstMs = Start, F.ChildLastMs = Start;
        F.ChildLastMs = std::max<int64_t>(F.ChildLastMs, E.TimeMs);
    }
    while (!F.Hour.empty() && (Now - F.Hour.front().first > HOUR_MS || F.Hour.size() > HOUR_CARDS_MAX))
        F.Hour.pop_front();
    if (!Counted) return;
    if (E.Code <= 0 && E.Code > -RESULT_CODES) ++F.CodeCards[-E.Code];
    double Seconds = static_cast<double>(E.DurationMs < 0 ? 0 : E.DurationMs) / 1000.0;
    int B = 0;
    while (B < CYCLE_BOUNDS && Seconds > CYCLE_BOUNDS_S[B])
        ++B;
    if (B < CYCLE_BOUNDS) ++F.CycleBuckets[B];
    ++F.CycleCount;
    F.CycleSumS += Seconds;
}

// "card 3", with its identity where the child has a source: "card 3 (ZB000001)".
std::string CardAndIdentity(const ChildEvent &E) {
    std::string Text = "card " + std::to_string(E.Card);
    return E.Identity.empty() ? Text : Text + " (" + Printable(E.Identity) + ")";
}

void TakeEvent(Run &R, FixtureRun &F, const ChildEvent &E) {
    if (R.St->SimTime && E.TimeMs > R.CalendarOriginMs)
        R.AlarmClock->AdvanceTo((E.TimeMs - R.CalendarOriginMs) * 1000);
    if (E.Kind == "paused" || E.Kind == "resumed") F.Alarms.Paused(E.Kind == "paused", AlarmNow(R));
    else if (E.Kind != "card" && E.Kind != "dropped" && E.Kind != "alarm" && E.Kind != "cleared")
        F.Alarms.Change(AlarmNow(R));
    if ((E.Kind == "alarm" || E.Kind == "cleared") && E.Alarm == AlarmName(ALARM_STALLED))
        F.Alarms.Mirror(ALARM_STALLED, E.Kind == "alarm", Printable(E.Cause));
    if (E.Kind == "session") {
        std::string Values;
        for (const std::string &V : E.CheckValues)
            Values += " " + Printable(V);
        if (E.CheckValues != CheckValues()) F.Problem = "its keys' check values differ from the station's";
        Log(R, F, "session of pid " + std::to_string(E.Pid) + ", check values" + Values);
    } else if (E.Kind == "stage") {
        F.Stage = StageInWords(E.Stage, E.Key, E.Keys);
        F.StageSinceMs = NowMs();
        F.Card = E.Card;
        F.OutWhilePaused = F.Unseen = false;
        Log(R, F, CardAndIdentity(E) + ": " + F.Stage);
        if (PauseKeyAtStage(F, E.Stage)) GiveKey(F);
    } else if (E.Kind == "card") {
        ++F.ChildCards;
        ++(E.Passed ? F.ChildPassed : F.ChildFailed);
        // The totals are what the record file holds: a card whose record
        // could not be written (a full disk) is counted apart.
        bool Counted = E.Recorded || StationRecordFile(*R.St).empty();
        if (Counted) {
            ++F.Cards;
            ++(E.Passed ? F.Passed : F.Failed);
        } else {
            ++F.NotRecorded;
        }
        F.Last = CardWords(E.Code, E.Meaning);
        F.LastPassed = E.Passed;
        CountCard(R, F, E, Counted);
        char Seconds[32];
        std::snprintf(Seconds, sizeof Seconds, "%.1f s", static_cast<double>(E.DurationMs) / 1000.0);
        Log(R, F,
            CardAndIdentity(E) + (E.Passed ? " passed" : " failed, " + F.Last) + " (" + Seconds +
                ")" + (Counted ? "" : "; not recorded: the record file could not be written, not counted"));
    } else if (E.Kind == "paused" || E.Kind == "resumed") {
        F.Paused = E.Kind == "paused";
        F.PauseGiven = false;
        F.StageSinceMs = NowMs();
        if (!F.Paused) F.Stage = F.Unseen ? UnseenWords(R, F) : StageInWords("card_out", 0, 0);
        Log(R, F, E.Kind + " after card " + std::to_string(E.Card));
        if (F.Paused && F.ResumeWanted) {
            F.ResumeWanted = false;
            GiveKey(F);
        }
    } else if (E.Kind == "taken_out") {
        F.OutWhilePaused = true;
        Log(R, F, "card " + std::to_string(E.Card) + " taken out during the pause; the next card runs once resumed");
    } else if (E.Kind == "card_out_unseen") {
        F.Unseen = true;
        F.Stage = UnseenWords(R, F);
        F.StageSinceMs = NowMs();
        Log(R, F,
            "card " + std::to_string(E.Card) + " not seen taken out (" + Printable(E.Reason) +
                "): take it out, or press " + KeyOf(R, F) + " to go on with the card in");
    } else if (E.Kind == "go_on") {
        F.Unseen = false;
        Log(R, F, "going on with the card in after card " + std::to_string(E.Card));
    } else if (E.Kind == "device_failed") {
        F.Problem = "device failed: " + Printable(E.Reason);
        Log(R, F, F.Problem);
    } else if (E.Kind == "end") {
        F.EndSeen = true;
        // Its totals are the child's own count: cards whose events a
        // station left behind did not read (dropped) are counted from them.
        if (E.Cards > F.ChildCards && E.PassedCards >= F.ChildPassed && E.FailedCards >= F.ChildFailed) {
            Log(R, F, std::to_string(E.Cards - F.ChildCards) + " cards counted from its end event (their events were dropped)");
            F.Cards += E.Cards - F.ChildCards;
            F.Passed += E.PassedCards - F.ChildPassed;
            F.Failed += E.FailedCards - F.ChildFailed;
            F.ChildCards = E.Cards;
            F.ChildPassed = E.PassedCards;
            F.ChildFailed = E.FailedCards;
        }
        std::string Reason = Printable(E.Reason);
        if (!R.Stopping && !F.RestartWanted && F.Problem.empty()) F.Problem = "ended: " + Reason;
        std::string Interrupted;
        if (E.InterruptedCard)
            Interrupted = "; card " + std::to_string(E.InterruptedCard) + " interrupted at " +
                          Printable(E.InterruptedStage);
        Log(R, F,
            "ended (" + Reason + "), status " + std::to_string(E.Status) + "; cards " + std::to_string(E.Cards) +
                ", passed " + std::to_string(E.PassedCards) + ", failed " + std::to_string(E.FailedCards) +
                Interrupted);
    } else if (E.Kind == "identity_refused") {
        Log(R, F, "card " + std::to_string(E.Card) + ": the identity \"" + Printable(E.Identity) +
                      "\" is refused: " + Printable(E.Reason) + "; waiting for the next one");
    } else if (E.Kind == "identity_missing") {
        F.Stage = "no identity yet";
        Log(R, F, "card " + std::to_string(E.Card) + ": no identity has come in " + std::to_string(E.Seconds) +
                      " s; the card waits, seated, for one");
    } else if (E.Kind == "dropped") {
        Log(R, F, std::to_string(E.Count) + " events were dropped");
    }
}

// Reads what a child's event pipe holds; at its end the pipe is closed.
void ReadEvents(Run &R, FixtureRun &F) {
    char Buffer[4096];
    while (F.Events != NO_PIPE) {
        long N = ReadPipe(F.Events, Buffer, sizeof Buffer);
        if (N < 0) return;
        if (N == 0) {
            ClosePipe(F.Events);
            return;
        }
        F.Partial.append(Buffer, static_cast<size_t>(N));
        size_t Newline;
        while ((Newline = F.Partial.find('\n')) != std::string::npos) {
            ChildEvent E;
            if (ParseChildEvent(F.Partial.substr(0, Newline), E)) TakeEvent(R, F, E);
            F.Partial.erase(0, Newline + 1);
        }
        if (F.Partial.size() > 65536) F.Partial.clear();  // no line is that long
    }
}

// A line of the child's standard error: kept as what it said last, and in
// the log.
void TakeErrorLine(Run &R, FixtureRun &F, std::string Line) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    std::string Text = Printable(Line.substr(0, ERROR_LINE_MAX));
    if (Text.empty()) return;
    F.LastError = Text;
    Log(R, F, Text);
}

// Reads what the child's standard error holds (it would block the child
// once its pipe is full); at its end the pipe is closed.
void ReadErrors(Run &R, FixtureRun &F) {
    char Buffer[4096];
    while (F.Errors != NO_PIPE) {
        long N = ReadPipe(F.Errors, Buffer, sizeof Buffer);
        if (N < 0) return;
        if (N == 0) {
            if (!F.ErrorPartial.empty()) TakeErrorLine(R, F, F.ErrorPartial);
            F.ErrorPartial.clear();
            ClosePipe(F.Errors);
            return;
        }
        F.ErrorPartial.append(Buffer, static_cast<size_t>(N));
        size_t Newline;
        while ((Newline = F.ErrorPartial.find('\n')) != std::string::npos) {
            TakeErrorLine(R, F, F.ErrorPartial.substr(0, Newline));
            F.ErrorPartial.erase(0, Newline + 1);
        }
        if (F.ErrorPartial.size() > ERROR_LINE_MAX) {
            TakeErrorLine(R, F, F.ErrorPartial);
            F.ErrorPartial.clear();
        }
    }
}

// A line of a child's standard error as a reason: its name and the full
// stop left out.
std::string ChildSaid(std::string Line) {
    if (Line.rfind("intlzr: ", 0) == 0) Line.erase(0, 8);
    if (!Line.empty() && Line.back() == '.') Line.pop_back();
    return Line;
}

void LookAtChild(Run &R, FixtureRun &F) {
    if (!F.Running) return;
    ReadEvents(R, F);
    ReadErrors(R, F);
    if (!ChildEnded(F.Process)) return;
    ReadEvents(R, F);  // what it wrote before it ended
    ReadErrors(R, F);
    ClosePipe(F.Events);
    ClosePipe(F.Errors);
    ClosePipe(F.Process.StdinEnd);
    F.Running = false;
    F.ExitStatus = F.Process.Status;
    F.Paused = F.PauseWanted = F.PauseGiven = F.ResumeWanted = false;
    F.OutWhilePaused = F.Unseen = false;
    bool StoppedByUs = (R.Stopping || F.RestartWanted) && (F.ExitStatus == 130 || F.ExitStatus == 137);
    F.Stage = StoppedByUs ? "stopped" : "ended";
    F.Refused = !StoppedByUs && F.ExitStatus == 2;
    if (F.Refused) {
        // Its settings refused (a record or trace file it may not write):
        // what it said is the reason.
        F.Problem = "refused";
        std::string Said = ChildSaid(F.LastError);
        if (!Said.empty()) F.Problem += ": " + Said;
        F.Problem += " (status 2)";
    } else if (!StoppedByUs) {
        F.DeviceUnusable = true;
        // Ended before its events could say why: by a signal from outside,
        // or by itself at the start (a device missing), what it said last
        // the reason.
        if (F.Problem.empty() && !F.EndSeen)
            F.Problem = F.ExitStatus > 128 ? std::string("intlzr was ended by a signal (") +
                                                 ProcessStopName(F.ExitStatus - 128) + ")"
                                           : ChildSaid(F.LastError);
        if (F.Problem.empty()) F.Problem = "ended";
        F.Problem += " (status " + std::to_string(F.ExitStatus) + ")";
    }
    if (StoppedByUs) F.Alarms.Stopped();
    else F.Alarms.Ended(ShownReason(F.Problem, F.Conf.Device));
    if (!F.EndSeen) Log(R, F, "intlzr ended with status " + std::to_string(F.ExitStatus) + ", without its end event");
    if (F.RestartWanted && !R.Stopping) StartFixture(R, F);
    F.RestartWanted = false;
}

// A running fixture restarted: its intlzr stopped as Ctrl-C stops one (the
// card under way recorded, its record closed), then started again once it
// has ended; killed if it outlasts the bound.
void Restart(Run &R, FixtureRun &F) {
    if (!F.Running) return StartFixture(R, F);
    if (F.RestartWanted) return;
    F.RestartWanted = true;
    F.RestartAskedMs = NowMs();
    F.Stage = "restarting";
    F.StageSinceMs = NowMs();
    Log(R, F, "restart asked for");
    ChildStop(F.Process);
}

void RestartsOutlasting(Run &R) {
    for (FixtureRun &F : R.Fixtures) {
        if (!F.Running || !F.RestartWanted || NowMs() - F.RestartAskedMs < STOP_BOUND_MS) continue;
        std::fprintf(stderr,
                     "intlzr-station: %s: intlzr (pid %ld) did not stop within %d s of being asked to: killed.\n",
                     Printable(F.Conf.Name).c_str(), F.Process.Pid, static_cast<int>(STOP_BOUND_MS / 1000));
        ChildKill(F.Process);
    }
}

void PauseOrResume(Run &R, FixtureRun &F, bool Pause) {
    if (!F.Running) return;
    if (!ChildTakesKeys()) {
        Say(R, "Pausing a fixture is not available on Windows; q stops the station.");
        return;
    }
    if (Pause) {
        if (F.Paused || F.PauseWanted || F.PauseGiven || F.Unseen) return;  // its key would go on
        F.ResumeWanted = false;
        // Only the wait for the card to be taken out takes a key as a pause;
        // during a card it would break a fixture exchange off.
        if (F.Stage == StageInWords("card_out", 0, 0)) {
            F.PauseGiven = true;
            GiveKey(F);
        } else {
            F.PauseWanted = true;
        }
        Log(R, F, "pause asked for");
    } else {
        if (F.PauseWanted) {
            F.PauseWanted = false;
        } else if (F.Paused) {
            GiveKey(F);
        } else if (F.PauseGiven) {
            F.ResumeWanted = true;  // the pause key is on its way
        }
        Log(R, F, "resume asked for");
    }
}

void TakeKey(Run &R, int Key) {
    int I = FixtureOfKey(Key, R.Fixtures.size());
    bool RestartKey = R.RestartNext;
    R.RestartNext = false;
    if (I >= 0) {
        FixtureRun &F = R.Fixtures[static_cast<size_t>(I)];
        if (RestartKey) {
            Restart(R, F);
        } else if (!F.Running) {
            StartFixture(R, F);
        } else if (F.Unseen && !F.Paused && !F.PauseGiven && ChildTakesKeys()) {  // paused: the key resumes
            F.Unseen = false;
            GiveKey(F, GO_ON_KEY);
            Log(R, F, "go on with the card in asked for");
        } else {
            PauseOrResume(R, F, !(F.Paused || F.PauseWanted || F.PauseGiven));
        }
    } else if (Key == 'r' || Key == 'R') {
        R.RestartNext = !RestartKey;
    } else if ((Key == 'p' || Key == 'P') && !ChildTakesKeys()) {
        Say(R, "Pausing a fixture is not available on Windows; q stops the station.");
    } else if (Key == 'p' || Key == 'P') {
        bool AnyGoing = false;
        for (FixtureRun &F : R.Fixtures)
            if (F.Running && !F.Paused && !F.PauseWanted && !F.PauseGiven) AnyGoing = true;
        for (FixtureRun &F : R.Fixtures)
            PauseOrResume(R, F, AnyGoing);
    } else if (Key == 'q' || Key == 'Q') {
        R.Stopping = R.StopAsked = true;
    } else if (Key == '?' || Key == 'h') {
        R.Help = !R.Help;
    }
}

void TakeKeys(Run &R) {
    if (!R.Keys) return;
    while (R.Con->KeyWaiting()) {
        int Key = R.Con->GetKey();
        if (Key < 0) {
            if (Key == -1) R.Keys = false;  // the terminal is gone
            return;
        }
        TakeKey(R, Key);
    }
}

// The time of an alarm's line: the calendar on the alarms' clock.
std::string AlarmTime(Run &R) {
    return UtcText((R.CalendarOriginMs + AlarmNow(R)) * 1000, 3);
}

// Each alarm raised or cleared: on the line (red, its cause; the bell once
// when raised), in the log, the station's events and the record file; with
// on_alarm = "pause" its fixture paused until the operator resumes it.
void TakeAlarms(Run &R, FixtureRun &F) {
    F.Alarms.Tick(AlarmNow(R));
    for (const AlarmChange &C : F.Alarms.Take()) {
        const char *Name = AlarmName(C.Kind);
        std::string Cause = Printable(C.Cause);
        Log(R, F, std::string(C.Raised ? "alarm: " : "alarm cleared: ") + Cause);
        if (C.Raised && R.Screen) Out("\a");
        JsonLine E;
        E.Add("event", C.Raised ? "alarm" : "cleared").Add("time", AlarmTime(R));
        if (!R.St->Name.empty()) E.Add("station", R.St->Name);
        E.Add("fixture", F.Conf.Name).Add("alarm", Name).Add("cause", C.Cause);
        if (R.Events.IsOpen() && !R.Events.Send(E.Text(), true))
            std::fprintf(stderr, "intlzr-station: the event stream (--events-fd) was closed by its reader: no more "
                                 "events are written.\n");
        if (R.Records.IsOpen()) {
            JsonLine L;
            L.Add("record", C.Raised ? "alarm" : "cleared").Add("session", R.Id).Add("time", AlarmTime(R));
            if (!R.St->Name.empty()) L.Add("station", R.St->Name);
            L.Add("fixture", F.Conf.Name).Add("alarm", Name).Add("cause", C.Cause);
            L.AddBool("chain_keyed", StationChain().Keyed());
            std::string Why = R.Records.Append(ChainSeal(StationChain(), R.Chained, L.Object()) + "\n");
            if (!Why.empty()) {
                std::fprintf(stderr,
                             "intlzr-station: the record file cannot be written (%s): alarms are no longer "
                             "recorded there. Free the disk or fix the file.\n",
                             Why.c_str());
                R.Records.Close();
            }
        }
        if (C.Raised && R.St->PauseOnAlarm && C.Kind != ALARM_ENDED && F.Running && !R.Stopping)
            PauseOrResume(R, F, true);
    }
}

// The snapshot the floor's server answers from.
FloorView ViewOf(Run &R) {
    FloorView V;
    V.Station = R.St->Name;
    V.Version = INTLZR_VERSION_TEXT;
    int64_t Running = NowMs() - R.StartMs;
    V.UpSeconds = static_cast<double>(Running) / 1000.0;
    int64_t Now = AlarmNow(R);
    for (FixtureRun &F : R.Fixtures) {
        while (!F.Hour.empty() && Now - F.Hour.front().first > HOUR_MS)
            F.Hour.pop_front();
        int64_t FixtureRunning = RunningMs(F);
        FixtureView X;
        X.Name = F.Conf.Name;
        X.Device = ShortDevice(F.Conf.Device);
        X.State = F.Running ? (F.Paused ? "paused" : "running") : F.Stage == "stopped" ? "stopped" : "ended";
        X.Stage = F.Running ? (F.Paused ? std::string("paused") : F.Stage)
                            : F.Stage + (F.Problem.empty() ? "" : ": " + ShownReason(F.Problem, F.Conf.Device));
        X.Last = F.Last.empty() ? "" : F.LastPassed ? "PASS" : "FAIL " + F.Last;
        X.Cards = F.Cards;
        X.Passed = F.Passed;
        X.Failed = F.Failed;
        for (int I = 0; I < RESULT_CODES; ++I)
            X.CodeCards[I] = F.CodeCards[I];
        for (int I = 0; I < CYCLE_BOUNDS; ++I)
            X.CycleBuckets[I] = F.CycleBuckets[I];
        X.CycleCount = F.CycleCount;
        X.CycleSumS = F.CycleSumS;
        // Cards per hour while running, as the report has them: on the
        // fixture's own clock, not the station's (in simulated time each
        // child's runs apart from the real one).
        X.PerHour = FixtureRunning >= 1000
                        ? static_cast<double>(F.Cards) * 3600000.0 / static_cast<double>(FixtureRunning)
                        : 0;
        for (int K = 0; K < ALARM_KINDS; ++K)
            X.Alarm[K] = F.Alarms.Active(K);
        X.Alarms = F.Alarms.Causes();
        for (const auto &C : F.Hour) {
            if (Now - C.first > HOUR_MS) continue;  // a child's clock behind: not in order
            ++V.HourCards;
            if (C.second) ++V.HourPassed;
        }
        V.Cards += F.Cards;
        V.Passed += F.Passed;
        V.Failed += F.Failed;
        V.Fixtures.push_back(X);
    }
    return V;
}

void Publish(Run &R, bool Now) {
    if (!R.Serving) return;
    int64_t T = NowMs();
    if (!Now && T - R.LastPublishMs < 200) return;
    R.LastPublishMs = T;
    PublishFloor(ViewOf(R));
}

bool AnyRunning(const Run &R) {
    for (const FixtureRun &F : R.Fixtures)
        if (F.Running) return true;
    return false;
}

void Follow(Run &R, int Ms) {
    // Taken in batches, at most every LOOK_EVERY_MS: each look reads every
    // fixture's pipes, and a look for each event of 32 fixtures would cost
    // the station more than its screen needs. A pipe holds far more than a
    // batch, and a child never waits on it.
    int64_t Since = NowMs() - R.LastLookMs;
    if (Since >= 0 && Since < LOOK_EVERY_MS) WaitForActivity({}, static_cast<int>(LOOK_EVERY_MS - Since));
    R.LastLookMs = NowMs();
    std::vector<PipeEnd> Ends;
    for (FixtureRun &F : R.Fixtures)
        for (PipeEnd End : {F.Events, F.Errors})
            if (End != NO_PIPE) Ends.push_back(End);
    WaitForActivity(Ends, Ms);
    for (FixtureRun &F : R.Fixtures)
        LookAtChild(R, F);
}

// Every child stopped as Ctrl-C stops one intlzr, then waited for; killed
// only when it outlasts the bound.
void StopEvery(Run &R) {
    R.Stopping = true;
    for (FixtureRun &F : R.Fixtures)
        if (F.Running) ChildStop(F.Process);
    int64_t Until = NowMs() + STOP_BOUND_MS;
    while (AnyRunning(R) && NowMs() < Until) {
        Follow(R, 100);
        Draw(R, TakeResize());
    }
    for (FixtureRun &F : R.Fixtures) {
        if (!F.Running) continue;
        std::fprintf(stderr,
                     "intlzr-station: %s: intlzr (pid %ld) did not stop within %d s of being asked to: killed.\n",
                     Printable(F.Conf.Name).c_str(), F.Process.Pid, static_cast<int>(STOP_BOUND_MS / 1000));
        ChildKill(F.Process);
    }
    while (AnyRunning(R))
        Follow(R, 100);
}

int ExitStatus(const Run &R) {
    if (StopSignal) return 128 + StopSignal;
    bool Refused = false, Unusable = false, Failed = false;
    for (const FixtureRun &F : R.Fixtures) {
        if (F.Refused) Refused = true;
        if (F.DeviceUnusable) Unusable = true;
        if (F.Failed) Failed = true;
    }
    return Refused ? 2 : Unusable ? 1 : Failed ? 3 : 0;
}

// Cards that ran but are not in the record file, after the counts.
std::string NotRecordedWords(int Cards) {
    if (Cards == 0) return "";
    return "; " + std::to_string(Cards) + (Cards == 1 ? " card" : " cards") +
           " not recorded (the record file could not be written) and not counted";
}

void Totals(Run &R, int Status) {
    StationTotals T = TotalsOf(R.Fixtures);
    std::string How = StopSignal ? std::string("stopped (") + ProcessStopName(StopSignal) + ")"
                                 : R.StopAsked ? "stopped" : "every fixture ended";
    Say(R, "Station " + Printable(R.St->Name) + " " + How + ". Cards: " + std::to_string(T.Cards) + ", passed " +
               std::to_string(T.Passed) + ", failed " + std::to_string(T.Failed) + ", yield " + Yield(T) + ", " +
               PerHour(T.Cards, NowMs() - R.StartMs) + " cards per hour" + NotRecordedWords(T.NotRecorded) +
               ". Status " + std::to_string(Status) + ".");
    for (const FixtureRun &F : R.Fixtures)
        Say(R, Printable(F.Conf.Name) + ": cards " + std::to_string(F.Cards) + ", passed " +
                   std::to_string(F.Passed) + ", failed " + std::to_string(F.Failed) +
                   NotRecordedWords(F.NotRecorded) + "; intlzr status " +
                   (F.ExitStatus < 0 ? std::string("none") : std::to_string(F.ExitStatus)) +
                   (F.Problem.empty() ? "" : "; " + F.Problem));
}

}  // namespace

void CatchStationStops() {
    ProcessCatchStops(OnStop);
    CatchEndingSignals(OnStop);
}

int PendingStop() {
    return StopSignal;
}

StationTotals TotalsOf(const std::vector<FixtureRun> &Fixtures) {
    StationTotals T;
    for (const FixtureRun &F : Fixtures) {
        T.Cards += F.Cards;
        T.Passed += F.Passed;
        T.Failed += F.Failed;
        T.NotRecorded += F.NotRecorded;
    }
    return T;
}

int RunStation(const Station &St, const std::string &Intlzr, const char *Secrets, size_t SecretsLength,
               const StationOptions &Options) {
    Run R;
    R.St = &St;
    R.Intlzr = Intlzr;
    R.Secrets = Secrets;
    R.SecretsLength = SecretsLength;
    R.Con = ConsoleInUse();
    R.Screen = TerminalWanted();
    R.Keys = R.Con && R.Con->InputIsTerminal();
    const char *NoColour = std::getenv("NO_COLOR");  // any value but empty, as its convention has it
    R.Layout.Colour = !(NoColour && *NoColour);
    CatchResize();
    for (const StationFixture &Fx : St.Fixtures) {
        FixtureRun F;
        F.Conf = Fx;
        R.Layout.NameWidth = std::max(R.Layout.NameWidth, Printable(Fx.Name).size());
        R.Layout.DeviceWidth = std::max(R.Layout.DeviceWidth, ShortDevice(Fx.Device).size());
        R.Fixtures.push_back(F);
    }
    Clock AlarmClock(St.SimTime);
    R.AlarmClock = &AlarmClock;
    R.CalendarOriginMs = WallClockUs() / 1000;
    R.Id = "station " + UtcText(R.CalendarOriginMs * 1000, 3) + "/" + std::to_string(ProcessId());
    ChainBegin(StationChain(), R.Id, R.Chained);
    AlarmSettings Own = St.Alarms;
    Own.StallMinutes = 0;  // each child's own, in its events
    for (FixtureRun &F : R.Fixtures)
        F.Alarms = AlarmWatch(Own);
    if (Options.EventsFd >= 0) {
        std::string Why = R.Events.Open(Options.EventsFd);
        if (!Why.empty()) {
            std::fprintf(stderr, "intlzr-station: --events-fd %lld cannot be used (%s): give a descriptor open for "
                                 "writing, 3 or above.\n", Options.EventsFd, Why.c_str());
            return 2;
        }
    }
    std::string Record = StationRecordFile(St);
    if (!Record.empty()) {
        std::string Why = R.Records.Open(Record);
        if (!Why.empty())
            std::fprintf(stderr, "intlzr-station: the record file cannot be opened for the alarms (%s): they are not "
                                 "recorded there.\n", Why.c_str());
    }
    std::string Listen = !Options.Listen.empty() ? Options.Listen : St.Listen;
    if (!Listen.empty()) {
        std::string Host, Why;
        int Port = 0;
        if (!ParseListen(Listen, Host, Port, Why) || !StartFloorServer(Host, Port, Why)) {
            std::fprintf(stderr, "intlzr-station: %s\n", Why.c_str());
            return 2;
        }
        R.Serving = true;
        Say(R, "Metrics at http://" + Printable(Listen.find(':') == std::string::npos ? Host + ":" + Listen : Listen) +
                   "/metrics, the wall page at /");
    }
    R.StartMs = NowMs();
    for (FixtureRun &F : R.Fixtures)
        if (!StopSignal) StartFixture(R, F);
    while (!StopSignal && !R.Stopping) {
        Follow(R, 250);
        for (FixtureRun &F : R.Fixtures)
            TakeAlarms(R, F);
        Publish(R, false);
        TakeKeys(R);
        RestartsOutlasting(R);
        Draw(R, TakeResize());
        // Without keys nothing can restart a fixture: the station is done
        // once every fixture has ended.
        if (!R.Keys && !AnyRunning(R)) break;
    }
    if (StopSignal) R.StopAsked = true;
    StopEvery(R);
    for (FixtureRun &F : R.Fixtures)
        TakeAlarms(R, F);
    Publish(R, true);
    Draw(R, false);
    int Status = ExitStatus(R);
    Totals(R, Status);
    if (R.Serving) StopFloorServer();
    return Status;
}
