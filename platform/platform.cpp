#include "platform.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "adapter_check.h"
#include "clock.h"
#include "console.h"
#include "device_name.h"
#include "identity.h"
#include "options.h"
#include "process.h"
#include "protocol.h"
#include "secrets.h"
#include "rfc2217_line.h"
#include "serial_line.h"
#include "session.h"
#include "settings.h"
#include "sim_line.h"
#include "terminal.h"
#include "test_hooks.h"
#include "text.h"
#include "time_text.h"
#include "trace.h"
#include "uart8250.h"

// A line quiet this long while the operator has not pressed the key shows
// its far end that it is still there (a network serial server may close a
// quiet connection after a minute).
constexpr int64_t KEEPALIVE_QUIET_US = 20 * 1000000LL;

using protocol::COM1_BASE;
using protocol::UART_REGISTERS;

static Clock *TheClock = nullptr;
static Uart8250 *Com1 = nullptr;
static void (*ExitHook)(int) = nullptr;
static std::function<void(bool, int, unsigned char)> PortLog;
static StageNow CurrentStage;
static volatile sig_atomic_t StopSignal = 0;
static bool Exiting = false;
static bool PortOpened = false;  // the program has reached COM1
// The card's identity source (nullptr: none), its pattern, and the
// hands-free bound on the wait for it.
static IdentitySource *Identities = nullptr;
static std::string IdentityPattern;
static int IdentityWaitSeconds = 30;


// What the program did last, to tell a polling wait from single looks at
// the status register: a wait that finds the register not ready reads the
// clock, the same status again, the clock again.
//
// The contract with the driver (src/portfns.cpp, WaitOnSentByte and
// WaitForByte): a timed wait reads the clock once to begin, then, round
// after round, the line status register once and the clock once, nothing
// else in between. A clock reading that follows two such rounds with the
// same status (LSR, clock, the same LSR, clock, then this reading) belongs to
// a wait that has found nothing: it blocks on the line (Uart8250::Idle) until
// something happens there or the clock reaches its next whole second. A loop
// of another shape is not recognised and spins; the driver's tests
// (driverTimedWaits, ...NeverSpins) fail then.
enum CallKind { CALL_OTHER, CALL_CLOCK, CALL_LSR };
struct Call {
    CallKind Kind;
    unsigned char Lsr;
};
static Call Recent[4];  // Recent[0] is the latest

static void Note(CallKind Kind, unsigned char Lsr = 0) {
    for (int I = 3; I > 0; --I)
        Recent[I] = Recent[I - 1];
    Recent[0] = Call{Kind, Lsr};
}

// The seconds the last clock reading returned, and whether they were new
// then. A wait gives up at the first reading of a new second, and what the
// program does next (a drain: one status read) looks like one more round of
// the wait; the reading after it begins the next wait and must not block.
static long LastSeconds = -1;
static bool LastWasNewSecond = false;

static bool PollingWait() {
    return Recent[0].Kind == CALL_LSR && Recent[1].Kind == CALL_CLOCK && Recent[2].Kind == CALL_LSR &&
           Recent[3].Kind == CALL_CLOCK && Recent[0].Lsr == Recent[2].Lsr && !LastWasNewSecond;
}

static void OnStopSignal(int Signal) {
    StopSignal = Signal;
}

void PlatformRequestStop(int Signal) {
    StopSignal = Signal;
}

static int PendingStopSignal() {
    return StopSignal;
}

static void TakePendingStop() {
    if (StopSignal && !Exiting) {
        int Signal = StopSignal;
        ConsoleError("\nintlzr: stopped (%s)%s\n", ProcessStopName(Signal),
                     PortOpened ? "; RTS dropped, port released." : ".");
        PlatformExit(128 + Signal);
    }
    if (!Exiting && SessionMustStop()) PlatformExit(1);  // a record could not be written: said so then
}

// The serial device as named (a path; "" for the simulated bench or a
// network port).
static std::string SerialDevice;

// A line that cannot go on has said why: that line, then the way out.
static void TakeLineFailure() {
    if (!Com1 || Exiting) return;
    const std::string &Why = Com1->GetLine().Failure();
    if (Why.empty()) return;
    ConsoleError("intlzr: %s\n", Printable(Why).c_str());
    // Pulled out: plugged in again it may come back under another name.
    const std::string ById = "/dev/serial/by-id/";
    if (!SerialDevice.empty() && SerialDevice.compare(0, ById.size(), ById) != 0 && AdapterNodeGone(SerialDevice))
        ConsoleError("intlzr: %s is no longer there; an adapter plugged in again may come back under another name "
                     "(/dev/ttyUSB1): name it by its %s name, which stays (ls -l %s).\n",
                     Printable(SerialDevice).c_str(), ById.c_str(), ById.c_str());
    PlatformExit(1);
}

// The program turns from the line to a pause, the console or the records:
// what the line holds back goes out first (a change of RTS before a pause
// must reach the fixture before the pause does).
static void TurnFromLine() {
    if (!Com1 || Exiting) return;
    Com1->Flush();
    TakeLineFailure();
}

// What the jobs behind the seam take from it: its clock, its console, the
// watch on the console's output, the keys of typed entry.
static void Connect(Clock *Clk, Console *Con) {
    UseConsole(Con);
    // One calendar for the records and the trace, carried on by this clock.
    if (Clk)
        CalendarFrom(Clk->Now());
    else
        CalendarOff();
    TraceUseClock(Clk);
    SessionUseClock(Clk);
    ConsoleOutputWatch Watch;
    Watch.Before = SessionBeforeOutput;
    Watch.After = SessionAfterOutput;
    WatchConsoleOutput(Watch);
    SecretsUseKeys(PlatformWaitKey, PlatformRequestStop);
    SecretsUseStopCheck(PendingStopSignal);
}

void PlatformInstall(Clock *Clk, Console *Con, Uart8250 *Port) {
    TheClock = Clk;
    Connect(Clk, Con);
    Com1 = Port;
    if (Com1) Com1->GetLine().SetStopCheck([] { return StopSignal != 0; });
    CurrentStage = StageNow();
    StopSignal = 0;
    Exiting = false;
    for (Call &C : Recent)
        C = Call{CALL_OTHER, 0};
    LastSeconds = -1;
    LastWasNewSecond = false;
    PortOpened = false;
}

void PlatformUninstall() {
    delete Identities;
    Identities = nullptr;
    PlatformInstall(nullptr, nullptr, nullptr);
    SessionReset();
}
Clock *PlatformClock() {
    return TheClock;
}
Console *PlatformConsole() {
    return ConsoleInUse();
}
Uart8250 *PlatformCom1() {
    return Com1;
}
void PlatformSetExitHook(void (*Hook)(int)) {
    ExitHook = Hook;
}
void PlatformSetPortLog(std::function<void(bool, int, unsigned char)> Log) {
    PortLog = std::move(Log);
}
StageNow PlatformCurrentStage() {
    return CurrentStage;
}

static void StartIdentities(const Settings &Set) {
    delete Identities;
    Identities = nullptr;
    IdentityPattern = Set.IdentityPattern;
    IdentityWaitSeconds = Set.IdentityWaitSeconds;
    if (Set.CardsFd >= 0) {
        Identities = MakeDescriptorIdentities(*TheClock, Set.CardsFd);
    } else if (Set.Identity == "terminal") {
        Console *Con = ConsoleInUse();
        if (!Con || !Con->InputIsTerminal()) {
            ConsoleError("intlzr: ZEMBREL_IDENTITY=terminal needs a terminal on standard input; for identities from "
                         "a program, use --cards-fd N.\n");
            PlatformExit(2);
        }
        Identities = MakeTerminalIdentities(*TheClock, *Con, PlatformRequestStop);
    } else if (Set.Identity == "sim") {
        SimBench *Bench = Com1 ? SimLineBench(&Com1->GetLine()) : nullptr;
        if (Bench) Identities = MakeSimIdentities(*TheClock, *Bench, Set.SimScans, Set.Fixture);
    } else if (!Set.IdentityDevice.empty()) {
        DeviceName Name = ParseDeviceName(Set.IdentityDevice);
        Line *Ln = Name.Kind == DeviceName::NETWORK ? MakeRfc2217Line(*TheClock, Name.Host, Name.Port)
                                                    : MakeSerialLine(*TheClock, Set.IdentityDevice);
        Ln->SetStopCheck([] { return StopSignal != 0; });
        Identities = MakeScannerIdentities(*TheClock, Ln, Set.IdentityDevice);
    }
}

// The source has ended: no card can start without an identity. A
// descriptor at its end is the end of input; a terminal gone a hang-up.
[[noreturn]] static void IdentitiesEnded() {
    Console *Con = ConsoleInUse();
    if (Con && Con->InputIsTerminal() && !StopSignal) PlatformRequestStop(STOP_HANGUP);
    TakePendingStop();
    ConsoleError("intlzr: %s has ended: no more identities can come, and no card starts without one; stopping.\n",
                 Identities->Words().c_str());
    PlatformExit(SessionEndStatus());
}

// The card is seated and nothing has been sent to it: its identity first.
// Lines refused are said and the next awaited; in hands-free mode a wait
// past the bound is said once, and the wait goes on. A stop ends it at once
// (every look takes it; every wait is at most a second and wakes on a signal).
static void TakeIdentity() {
    Identities->Seated();
    SessionIdentityWait(Identities->Typed());
    int64_t Since = TheClock->Now();
    bool Said = false;
    for (;;) {
        TakePendingStop();
        IdentityLine Got;
        IdentityNext What = Identities->Next(Got);
        TakePendingStop();
        if (What == IDENTITY_LINE) {
            std::string Why = IdentityProblem(Got, IdentityPattern);
            if (Why.empty()) return SessionIdentity(Got.Text);
            SessionIdentityRefused(Got.Text, Got.Length, Why, Identities->Words());
            continue;
        }
        if (What == IDENTITY_ENDED) IdentitiesEnded();
        if (What == IDENTITY_FAILED) {
            ConsoleError("intlzr: the card identity source: %s\n", Printable(Identities->Failure()).c_str());
            PlatformExit(1);
        }
        int64_t Now = TheClock->Now();
        int64_t Bound = Since + static_cast<int64_t>(IdentityWaitSeconds) * 1000000;
        if (!Said && SessionHandsFree() && Now >= Bound) {
            Said = true;
            SessionIdentityMissing(IdentityWaitSeconds, Identities->Words());
        }
        int64_t MaxUs = 1000000 - Now % 1000000;
        if (!Said && SessionHandsFree() && Bound - Now < MaxUs) MaxUs = Bound - Now;
        if (MaxUs < 1) MaxUs = 1;
        Identities->Wait(MaxUs);
        if (Com1) {
            Com1->KeepAlive(KEEPALIVE_QUIET_US);
            TakeLineFailure();
        }
        SessionClockReading();
    }
}

void PlatformStage(int Stage, int Number, int Of) {
    TurnFromLine();
    if (Identities && Stage == STAGE_LINK && CurrentStage.Stage == STAGE_WAIT_CARD) TakeIdentity();
    CurrentStage.Stage = Stage;
    CurrentStage.Number = Number;
    CurrentStage.Of = Of;
    if (TraceActive()) TraceStage(Stage, Number, Of);
    SessionStage(Stage, Number, Of);
}

void PlatformExpectText(const char *Text) {
    if (TraceActive()) TraceExpect(Text);
}

void PlatformTextCompared(int Equal) {
    if (TraceActive()) TraceCompared(Equal != 0);
}

static CheckValueFn CheckValueOf = nullptr;

static bool StartTrace(const std::string &Path) {
    std::string Why;
    if (TraceOpen(Path, Why)) return true;
    ConsoleError("intlzr: the trace file cannot be opened (%s): give a writable path in ZEMBREL_TRACE or --trace.\n",
                 Why.c_str());
    return false;
}

void PlatformCardResult(int Error) {
    TurnFromLine();
    if (TraceActive()) TraceCardResult(Error);
    SessionCardResult(Error);
}

int PlatformStart(int argc, char **argv, CheckValueFn CheckValue) {
    CheckValueOf = CheckValue;
    AskForUnsetSecrets(false);  // --ask (in the table of options) turns it on
    SecretsFromDescriptor(nullptr);  // and --secrets-fd this
    int Status = ReadOptions(argc, argv);  // before any setting is read: an unknown argument ends it here
    if (Status != OPTIONS_GO_ON) PlatformExit(Status);
    // No core file may carry a key or the PIN.
    ProcessProtect();

    // Backends installed beforehand (tests) stay. Otherwise the console and
    // the stop handlers come first: secrets may be typed on the console, and
    // a Ctrl-C while they are gives the terminal back.
    bool Installed = TheClock != nullptr;
    if (!Installed) {
        ProcessCatchStops(OnStopSignal);
        CatchEndingSignals(OnStopSignal);
        ProcessPreciseTimers();
        Connect(nullptr, MakeSystemConsole());
        SessionUseTerminal(TerminalWanted());
    }

    Settings S;
    if (!ReadSettings(S)) {
        TakePendingStop();  // a stop while the secrets were read ends as a stop
        PlatformExit(S.FailStatus);
    }
    // Once, at the start: the adapter's latency timer set to 1 ms, or named
    // with its fix; given back at the way out.
    if (!Installed && ParseDeviceName(S.Device).Kind == DeviceName::SERIAL) AdapterCheckAtStart("/", S.Device);
    if (!S.Trace.empty() && !StartTrace(S.Trace)) PlatformExit(2);
    const AdapterInfo &Adapter = AdapterInUse();
    if (TraceActive() && !Adapter.Chip.empty())
        TraceHeader("adapter: driver " + Adapter.Driver + ", chip " + Adapter.Chip + ", latency timer " +
                    (Adapter.LatencyMs < 0 ? std::string("none") : std::to_string(Adapter.LatencyMs) + " ms"));
    if (!SessionStart(S, CheckValueOf)) PlatformExit(2);
    if (!TypeSecrets(CheckValueOf)) PlatformExit(2);  // before the summary, once every check has passed
    if (Installed) {
        StartIdentities(S);
        return 1;
    }

    Console *Con = ConsoleInUse();
    Clock *Clk = new Clock(ParseDeviceName(S.Device).Kind == DeviceName::SIMULATED && S.SimTime, SIM_STEP_US);
    Line *Ln = nullptr;
    DeviceName Name = ParseDeviceName(S.Device);
    if (Name.Kind == DeviceName::SIMULATED) {
        char BackDoor[6];
        CopySecret(SECRET_BACKDOOR, BackDoor);
        Ln = MakeSimLine(*Clk, S.SimCards, BackDoor, S.SimAdapter);
        WipeSecret(BackDoor, sizeof BackDoor);
    } else if (Name.Kind == DeviceName::NETWORK) {
        Ln = MakeRfc2217Line(*Clk, Name.Host, Name.Port);
    } else {
        SerialDevice = S.Device;
        Ln = MakeSerialLine(*Clk, S.Device);
    }
    PlatformInstall(Clk, Con, new Uart8250(*Clk, *Ln));
    StartIdentities(S);
    return 1;
}

void PlatformExit(int Status) {
    if (!Exiting) {
        Exiting = true;
        if (TraceActive()) TraceExit(Status);
        SessionClose(Status, Com1 ? Com1->GetLine().Failure() : "");
        if (Console *Con = ConsoleInUse()) Con->Restore();
        if (Com1) Com1->Close();
        if (Identities) Identities->Close();
        AdapterGiveBack();
        WipeSecretsOnExit();
        std::fflush(stdout);
    }
    if (ExitHook) ExitHook(Status);
    std::exit(Status);
}

unsigned char PortIn(int Address) {
    TakePendingStop();
    if (TheClock) TheClock->Tick();
    if (Com1 && Address >= COM1_BASE && Address < COM1_BASE + UART_REGISTERS) {
        PortOpened = true;
        int Offset = Address - COM1_BASE;
        unsigned char Value = Com1->Read(Offset);
        TakeLineFailure();
        Note(Offset == protocol::UART_LSR ? CALL_LSR : CALL_OTHER, Value);
        if (TraceActive()) TracePortIn(Offset, Value);
        if (PortLog) PortLog(false, Address, Value);
        return Value;
    }
    Note(CALL_OTHER);
    if (PortLog) PortLog(false, Address, 0xFF);
    return 0xFF;  // no UART behind this address
}

void PortOut(int Address, unsigned char Value) {
    TakePendingStop();
    if (TheClock) TheClock->Tick();
    Note(CALL_OTHER);
    if (PortLog) PortLog(true, Address, Value);
    if (Com1 && Address >= COM1_BASE && Address < COM1_BASE + UART_REGISTERS) {
        if (TraceActive()) TracePortOut(Address - COM1_BASE, Value);
        PortOpened = true;
        Com1->Write(Address - COM1_BASE, Value);
        TakeLineFailure();
    }
}

long ClockSeconds(void) {
    TakePendingStop();
    if (!TheClock) return 0;
    int64_t Now = TheClock->Now();
    if (PollingWait() && Com1) {
        // A timed wait keeps finding the status register unchanged: block
        // until something happens on the line or the clock reaches its next
        // whole second, instead of spinning, and read the clock then (the
        // blocking stands for the reading's own step), so that the reading
        // which ends a wait is made on the whole second, not a step after it.
        Com1->Idle((1000000 - Now % 1000000) % 1000000);
        TakeLineFailure();
        Now = TheClock->Now();
    } else {
        // The reading is of the moment it is made, its step comes after: a
        // wait begun in the last microsecond of a second begins in that one.
        TheClock->Tick();
    }
    long Seconds = static_cast<long>(Now / 1000000);
    LastWasNewSecond = Seconds != LastSeconds;
    LastSeconds = Seconds;
    Note(CALL_CLOCK);
    if (TraceActive()) TraceClock(Seconds);
    SessionClockReading();
    TakePendingStop();
    return Seconds;
}

void PauseSeconds(int Seconds) {
    TakePendingStop();
    TurnFromLine();
    Note(CALL_OTHER);
    if (TheClock) {
        // A signal that is no stop (a resize of the terminal, Ctrl-Z and fg)
        // wakes the sleep early: the rest is slept, the pause keeps its length.
        int64_t End = TheClock->Now() + static_cast<int64_t>(Seconds) * 1000000;
        for (int64_t Left = End - TheClock->Now(); Left > 0; Left = End - TheClock->Now()) {
            TheClock->Sleep(Left);
            TakePendingStop();
        }
    }
    TakePendingStop();
}

void ConsoleClear(void) {
    TakePendingStop();
    TurnFromLine();
    if (Console *Con = ConsoleInUse()) Con->Clear();
}

int ConsoleKeyWaiting(void) {
    TakePendingStop();
    TurnFromLine();
    Note(CALL_OTHER);
    Console *Con = ConsoleInUse();
    return Con && Con->KeyWaiting() ? 1 : 0;
}

int PlatformWaitKey() {
    TakePendingStop();
    TurnFromLine();
    Note(CALL_OTHER);
    Console *Con = ConsoleInUse();
    int Key = Con ? Con->GetKey() : -1;
    while (Key == -2) {  // a signal woke the wait, or it looks again
        TakePendingStop();
        SessionKeyWaitWoken();
        // In simulated time the bench goes on while the program waits at the
        // console, as a real one would: each look that finds no key lets its
        // next happening come (an operator swapping the card in a pause).
        if (TheClock && TheClock->Simulated() && TheClock->NextEvent() >= 0) TheClock->AdvanceTo(TheClock->NextEvent());
        if (Com1) {
            Com1->KeepAlive(KEEPALIVE_QUIET_US);
            TakeLineFailure();
        }
        Key = Con->GetKey();
    }
    return Key;
}

void PlatformProfile(const char *Options, int NumKeys, const char *Keys, const char *UserID, int Language) {
    if (!SessionProfile(Options, NumKeys, Keys, UserID, Language)) PlatformExit(1);  // said why
}

int PlatformHandsFree(void) {
    return SessionHandsFree() ? 1 : 0;
}

void PlatformPausedLook(void) {
    // A paused fixture is only watched: in simulated time it is looked at
    // every 100 ms (quick enough for any hand on a card), not one command
    // after another, so that a long pause does not crawl by in 10 ms steps.
    if (TheClock && TheClock->Simulated()) TheClock->Sleep(100000);
}

void PlatformCardOutWait(int What) {
    TakePendingStop();
    TurnFromLine();
    SessionCardOutWait(What);
}

int ConsoleGetKey(void) {
    TakePendingStop();
    SessionBeforeKeyWait();
    int Key = PlatformWaitKey();
    Console *Con = ConsoleInUse();
    if (Key < 0 && Con && Con->InputIsTerminal()) {
        // No key can come from a terminal that is gone: a hang-up, whether
        // or not SIGHUP has reached the program yet (the end of input comes
        // first) or at all (it does not where the terminal is not its
        // controlling one). A stop that did come keeps its own name.
        if (!StopSignal) PlatformRequestStop(STOP_HANGUP);
        TakePendingStop();
    }
    if (Key < 0) {
        ConsoleError("intlzr: end of input, no more keys: stopping.\n");
        PlatformExit(SessionEndStatus());
    }
    return Key;
}
