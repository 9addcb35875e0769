// The bench in production: one session of cards, its records, the status
// line and the totals, the check values at the summary, the hands-free pause.
//
// Times in the record file are the program's calendar (time_text.h): the
// calendar time read once, when the seam's clock is put in place, moved on by
// that clock, as the trace's are: durations and times agree, and in
// simulated time the records follow the simulated clock.

#include "session.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_check.h"
#include "alarms.h"
#include "clock.h"
#include "console.h"
#include "events.h"
#include "intlzr_version.h"
#include "platform.h"
#include "process.h"
#include "record_chain.h"
#include "records.h"
#include "secrets.h"
#include "settings.h"
#include "stages.h"
#include "status_line.h"
#include "text.h"
#include "time_text.h"
#include "words.h"

namespace {

struct Session {
    bool Started = false;
    bool Terminal = false;
    bool Continuous = false;
    std::string Device, LogPath;
    const char *LogNamed = "ZEMBREL_LOG";  // --log or ZEMBREL_LOG, as the user gave the record file
    std::string Batch, Operator;  // as given, "" when not given
    std::string Fixture;          // its name in a station, "" when not given
    std::string Station;          // the station's name, "" when not given
    bool Colour = true;           // the PASS and FAIL markers in colour (NO_COLOR unset)
    CheckValueFn CheckValue = nullptr;
    bool LogFailed = false;  // a record could not be written: nothing more is written
    std::string Id;          // tells this session's lines from another program's

    // The profile, as main told it.
    bool HaveProfile = false, SummaryShown = false;
    std::string Options, UserID;
    int NumKeys = 0, Language = 0;
    std::vector<std::string> CheckValues;
    int64_t WallMs0 = 0, ClockUs0 = 0;

    long Cards = 0, Passed = 0, Failed = 0;
    // For the closing summary: each card's cycle (seated to end of its run)
    // and the cards of each result code, 0 to -11 at index 0 to 11.
    std::vector<long long> CycleMs;
    long CodeCards[12] = {};
    // The card in progress.
    bool InCard = false;
    int64_t StartUs = 0, SeatedUs = -1;
    int Stage = -1, Number = 0, Of = 0;  // as last told
    int WorkStage = -1, WorkKey = 0;     // the last stage before the release
    // The result just told, until main has printed its lines.
    int ResultLinesLeft = 0, LastCode = 0, LastStage = -1, LastKey = 0;
    // Hands-free wait.
    bool Waiting = false, Paused = false;
    bool TakenOut = false;  // seen taken out during the pause: the next card waits for the resume
    bool Unseen = false;    // the fixture did not answer before the card was seen out
    int64_t WaitSinceUs = 0;
    long ShownSecond = -1;
    StatusLine Status;
    bool Closed = false;
    AlarmWatch Alarms;  // failures in a row, the last cards' yield, a stall
    // The card's identity: a source is set; the card's, once read; the
    // card seated waits for it (Prompt: typed at the terminal, the status
    // line left out under the prompt).
    bool HasIdentity = false;
    std::string Identity;
    bool IdentityWaiting = false, IdentityPrompt = false;
};

// The most of a refused line shown and sent in its event: an identity's
// length, so that the line is recognised.
constexpr size_t IDENTITY_SHOWN = 64;

Session S;
RecordFile Log;     // kept apart: a descriptor is not copied with the rest
EventStream Events;  // --events-fd, likewise
// The last stage the event stream was told, so that a stage's second part
// (LINK_CODE after LINK, KEY_DIGITS after KEY) is not told again.
int EventStage = -2, EventNumber = -1;
Clock *Time = nullptr;  // the seam's clock
// The records' chain (record_chain.h): keyed with the record key when one is
// given; its state stands for the key, so it is locked and wiped like a secret.
ChainMac Chain;
ChainState Chained;

void ChainUseRecordKey() {
    LockSecretBuffer(&Chain, sizeof Chain);
    unsigned char Key[RECORD_KEY_BYTES];
    LockSecretBuffer(Key, sizeof Key);
    Chain.Wipe();
    if (RecordKeyBytes(Key)) Chain.UseKey(Key, sizeof Key);
    WipeSecret(Key, sizeof Key);
    ChainBegin(Chain, S.Id, Chained);
}

int64_t NowUs() {
    return Time ? Time->Now() : 0;
}

std::string TimeText(int64_t ClockUs) {
    return UtcText(CalendarUs(ClockUs), 3);
}

void Write(const char *Text) {
    if (Console *Con = ConsoleInUse()) Con->Out(Text);
}

std::string PlainStatusText();

// The status line as it should read now, its alarms after it; "" when none is due.
std::string StatusText() {
    std::string Text = PlainStatusText();
    if (!Text.empty() && S.Alarms.Any()) Text += "; ALARM: " + S.Alarms.Causes();
    return Text;
}

std::string PlainStatusText() {
    if (S.Paused && S.TakenOut)
        return "Card " + std::to_string(S.Cards) + " done: paused, card taken out; press any key for the next card";
    if (S.Paused) return "Card " + std::to_string(S.Cards) + " done: paused, press any key to go on";
    if (S.Unseen)
        return "Card " + std::to_string(S.Cards) + " done: card out not seen (fixture silent); a key runs the card in";
    int64_t Now = NowUs();
    if (S.Waiting)
        return "Card " + std::to_string(S.Cards) + " done: take the card out (" +
               std::to_string((Now - S.WaitSinceUs) / 1000000) + " s)";
    if (!S.InCard || S.IdentityPrompt) return "";
    if (S.IdentityWaiting)
        return "Card " + std::to_string(S.Cards + 1) + ": seated, waiting for its identity (" +
               std::to_string((Now - S.StartUs) / 1000000) + " s)";
    return "Card " + std::to_string(S.Cards + 1) + ": " + StageWords(S.Stage, S.Number, S.Of) + " (" +
           std::to_string((Now - S.StartUs) / 1000000) + " s)";
}

// Force: drawn even when it reads as drawn last (the screen changed size).
void Redraw(bool Force = false) {
    Console *Con = ConsoleInUse();
    if (!S.Terminal || !Con) return;
    std::string Text = StatusText();
    if (Text.empty()) {
        S.Status.Erase(*Con);  // the program's own lines follow, and wait as they must
    } else if (Con->OutReady()) {
        S.Status.Show(*Con, Text, Force);  // else skipped: the next redraw catches up
    }
}

// True when the screen changed its size since this was last asked.
bool ResizeTaken() {
    Console *Con = ConsoleInUse();
    return S.Terminal && Con && Con->TakeResize();
}

// The summary's own prompt, as the profile's summary writes it.
const char SUMMARY_PROMPT[] = "\nPress any key to continue...\n\n";

// The device and the check values, on a terminal, once: before the summary's
// prompt, so that they are read before the key that starts the cards.
void ShowDeviceAndCheckValues() {
    if (!S.Started || !S.HaveProfile || S.SummaryShown) return;
    S.SummaryShown = true;
    if (!S.Terminal) return;
    std::string Lines = "COM1: " + DeviceWords(S.Device) + "\n";
    if (!S.Batch.empty()) Lines += "Batch: " + Printable(S.Batch) + "\n";
    if (!S.Operator.empty()) Lines += "Operator: " + Printable(S.Operator) + "\n";
    for (size_t I = 0; I < S.CheckValues.size(); ++I)
        Lines += "Key " + std::to_string(I + 1) + " check value: " + S.CheckValues[I] + "\n";
    Write(Lines.c_str());
}

// Writes Line; on failure says so once, and the program stops at its next
// step (the platform asks SessionMustStop) with nothing more written.
bool Record(const JsonLine &Line, const char *What) {
    if (!Log.IsOpen() || S.LogFailed) return false;
    std::string Why = Log.Append(ChainSeal(Chain, Chained, Line.Object()) + "\n");
    if (Why.empty()) return true;
    S.LogFailed = true;
    ConsoleError(
        "intlzr: the record file (%s) cannot be written (%s): %s is not recorded; "
        "stopping. Free the disk or fix the file, then start again.\n",
        S.LogNamed, Why.c_str(), What);
    return false;
}

// Now as the records write it; before the profile, the calendar time.
std::string EventTime() {
    return TimeText(NowUs());
}

// One line of the event stream; the stream never waits and holds no secret.
// Kept: a line a reader counts (events.h).
// Text "" sends nothing new: it writes what waits for a reader behind.
void SendEvent(const std::string &Text, bool Kept) {
    if (!Events.IsOpen()) return;
    if (!Events.Send(Text, Kept))
        ConsoleError("intlzr: the event stream (--events-fd) was closed by its reader: no more events are written.\n");
}

void Event(JsonLine &L, bool Kept = false) {
    SendEvent(L.Text(), Kept);
}

JsonLine BeginEvent(const char *Kind) {
    JsonLine L;
    L.Add("event", Kind).Add("time", EventTime());
    if (!S.Id.empty()) L.Add("session", S.Id);
    return L;
}

JsonLine Begin(const char *Kind) {
    JsonLine L;
    L.Add("record", Kind).Add("session", S.Id);
    return L;
}

// The closing figures: yield in per cent with one decimal, the median and
// the longest cycle in milliseconds (median of an even count: the mean of
// the middle two); -1 without cards.
struct Closing {
    std::string Yield;  // "66.7"; "" without cards
    long long MedianMs = -1, LongestMs = -1;
};

Closing ClosingFigures() {
    Closing C;
    if (S.Cards <= 0) return C;
    char Yield[16];  // "100.0" and its terminator
    std::snprintf(Yield, sizeof Yield, "%.1f", 100.0 * static_cast<double>(S.Passed) / static_cast<double>(S.Cards));
    C.Yield = Yield;
    std::vector<long long> Sorted = S.CycleMs;
    std::sort(Sorted.begin(), Sorted.end());
    size_t N = Sorted.size();
    if (N > 0) {
        C.MedianMs = N % 2 ? Sorted[N / 2] : (Sorted[N / 2 - 1] + Sorted[N / 2]) / 2;
        C.LongestMs = Sorted.back();
    }
    return C;
}

std::string Seconds(long long Ms) {
    char Text[32];  // "123456789.9 s"
    std::snprintf(Text, sizeof Text, "%.1f s", static_cast<double>(Ms) / 1000.0);
    return Text;
}

// The totals on the terminal at every way out, after the program's own lines.
void ShowClosingSummary(const std::string &Reason) {
    if (!S.Terminal || !S.HaveProfile) return;
    Closing C = ClosingFigures();
    std::string Lines = "Session ended (" + Printable(Reason) + "). Cards: " + std::to_string(S.Cards) + ", passed " +
                        std::to_string(S.Passed) + ", failed " + std::to_string(S.Failed);
    Lines += C.Yield.empty() ? ".\n" : ", yield " + C.Yield + " %.\n";
    if (!S.Batch.empty()) Lines += "Batch: " + Printable(S.Batch) + "\n";
    if (!S.Operator.empty()) Lines += "Operator: " + Printable(S.Operator) + "\n";
    if (S.Cards > 0) {
        std::string Codes;
        for (int I = 0; I < 12; ++I)
            if (S.CodeCards[I])
                Codes += (Codes.empty() ? "" : ", ") + std::to_string(-I) + ": " + std::to_string(S.CodeCards[I]);
        Lines += "Result codes (code: cards): " + Codes + ".\n";
        Lines += "Cycle: median " + Seconds(C.MedianMs) + ", longest " + Seconds(C.LongestMs) + ".\n";
    }
    Write(Lines.c_str());
}

}  // namespace

bool SessionStart(const Settings &Set, CheckValueFn CheckValue) {
    bool Terminal = S.Terminal;  // chosen with the console, not here
    SessionReset();
    S.Terminal = Terminal;
    S.Started = true;
    S.Continuous = Set.Continuous;
    S.Device = Set.Device;
    S.LogPath = Set.Log;
    S.LogNamed = Set.LogNamed;
    S.Batch = Set.Batch;
    S.Operator = Set.Operator;
    S.Fixture = Set.Fixture;
    S.Station = Set.Station;
    S.Colour = !Set.NoColour;
    S.CheckValue = CheckValue;
    S.HasIdentity = !Set.Identity.empty() || Set.CardsFd >= 0;
    AlarmSettings Thresholds;
    Thresholds.StallMinutes = Set.AlarmStallMinutes;
    S.Alarms = AlarmWatch(Thresholds);
    if (Set.EventsFd >= 0) {
        std::string Why = Events.Open(Set.EventsFd);
        if (!Why.empty()) {
            ConsoleError("intlzr: --events-fd %lld: %s; pass a descriptor the program inherits open for writing.\n",
                         Set.EventsFd, Why.c_str());
            return false;
        }
    }
    if (!Set.Log.empty()) {
        std::string Why = Log.Open(Set.Log);
        if (!Why.empty()) {
            ConsoleError("intlzr: %s: the record file %s cannot be opened for appending (%s).\n", Set.LogNamed,
                         Printable(Set.Log).c_str(), Why.c_str());
            return false;
        }
    }
    return true;
}

void SessionUseClock(Clock *Clk) {
    Time = Clk;
}

void SessionUseTerminal(bool On) {
    S.Terminal = On;
}

void SessionReset() {
    Log.Close();
    Events.Close();
    EventStage = -2;
    EventNumber = -1;
    Chain.Wipe();
    S = Session();
}

int SessionRecordDescriptor() {
    return Log.Descriptor();
}

bool SessionProfile(const char *Options, int NumKeys, const char *Keys, const char *UserID, int Language) {
    if (!S.Started || S.HaveProfile) return true;
    S.HaveProfile = true;
    S.Alarms.Started(NowUs() / 1000);
    S.Options.assign(Options, 9);
    S.UserID.assign(UserID, 24);
    S.NumKeys = NumKeys;
    S.Language = Language;
    for (int I = 0; I < NumKeys && S.CheckValue; ++I) {
        char Value[9];  // eight hexadecimal characters and a zero byte
        S.CheckValue(Keys + 24 * I, Value);
        S.CheckValues.push_back(Value);
    }
    S.ClockUs0 = NowUs();
    S.WallMs0 = CalendarUs(S.ClockUs0) / 1000;
    S.Id = UtcText(S.WallMs0 * 1000, 3) + "/" + std::to_string(ProcessId());
    ChainUseRecordKey();
    JsonLine L = Begin("session");
    L.Add("version", INTLZR_VERSION_TEXT)
        .Add("host", HostName())
        .Add("pid", ProcessId())
        .Add("device", S.Device)
        .Add("device_words", DeviceWords(S.Device))
        .Add("options", S.Options)
        .Add("keys", S.NumKeys)
        .AddStrings("check_values", S.CheckValues)
        .Add("user_id", S.UserID)
        .Add("language", S.Language)
        .AddBool("continuous", S.Continuous)
        .Add("start", TimeText(S.ClockUs0));
    if (!S.Batch.empty()) L.Add("batch", S.Batch);
    if (!S.Operator.empty()) L.Add("operator", S.Operator);
    if (!S.Station.empty()) L.Add("station", S.Station);
    if (!S.Fixture.empty()) L.Add("fixture", S.Fixture);
    const AdapterInfo &Adapter = AdapterInUse();
    if (!Adapter.Chip.empty())
        L.Add("adapter_driver", Adapter.Driver).Add("adapter_chip", Adapter.Chip).Add("adapter_latency_ms", Adapter.LatencyMs);
    L.AddBool("chain_keyed", Chain.Keyed());
    JsonLine E = BeginEvent("session");
    E.Add("version", INTLZR_VERSION_TEXT)
        .Add("pid", ProcessId())
        .Add("device", S.Device)
        .Add("device_words", DeviceWords(S.Device))
        .Add("keys", S.NumKeys)
        .AddStrings("check_values", S.CheckValues)
        .AddBool("continuous", S.Continuous);
    if (!S.Station.empty()) E.Add("station", S.Station);
    if (!S.Fixture.empty()) E.Add("fixture", S.Fixture);
    Event(E, true);
    return Record(L, "the session") || !S.LogFailed;
}

// The alarms raised and cleared since the last look: each an event, the
// status line redrawn with them.
static void TellAlarms() {
    std::vector<AlarmChange> Changes = S.Alarms.Take();
    for (const AlarmChange &C : Changes) {
        JsonLine E = BeginEvent(C.Raised ? "alarm" : "cleared");
        E.Add("alarm", AlarmName(C.Kind)).Add("cause", C.Cause);
        Event(E, true);
    }
    if (!Changes.empty()) Redraw();
}

bool SessionHandsFree() {
    return S.Started && S.Continuous;
}

void SessionStage(int Stage, int Number, int Of) {
    if (Stage == STAGE_WAIT_CARD) {
        S.InCard = true;
        S.Waiting = S.Paused = S.TakenOut = S.Unseen = false;
        S.StartUs = NowUs();
        S.SeatedUs = -1;
        S.WorkStage = -1;
        S.WorkKey = 0;
        S.Identity.clear();
        S.IdentityWaiting = S.IdentityPrompt = false;
    }
    if (Stage == STAGE_CARD_OUT) {
        S.Waiting = true;
        S.Paused = S.TakenOut = S.Unseen = false;
        S.WaitSinceUs = NowUs();
    }
    if (Stage == STAGE_LINK && S.SeatedUs < 0) S.SeatedUs = NowUs();
    if (Stage != STAGE_RELEASE && Stage != STAGE_CARD_OUT) {
        S.WorkStage = BaseStage(Stage);
        S.WorkKey = Number;
    }
    S.Stage = Stage;
    S.Number = Number;
    S.Of = Of;
    S.Alarms.Change(NowUs() / 1000);
    int Base = BaseStage(Stage);
    if (Events.IsOpen() && (Base != EventStage || Number != EventNumber || Stage == STAGE_WAIT_CARD)) {
        EventStage = Base;
        EventNumber = Number;
        JsonLine E = BeginEvent("stage");
        E.Add("card", Stage == STAGE_CARD_OUT ? S.Cards : S.Cards + 1).Add("stage", StageName(Stage));
        if (S.HasIdentity && Base == STAGE_LINK) E.Add("identity", S.Identity);
        if (Base == STAGE_KEY) E.Add("key", Number).Add("keys", Of);
        Event(E);
    }
    Redraw();
}

static void RecordCard(int Error, int64_t End, int64_t Seated, const std::string &What);

void SessionCardResult(int Error) {
    int64_t End = NowUs();
    S.InCard = false;
    S.Cards++;
    (Error == 0 ? S.Passed : S.Failed)++;
    if (Error <= 0 && Error >= -11) S.CodeCards[-Error]++;
    S.CycleMs.push_back((End - (S.SeatedUs < 0 ? End : S.SeatedUs)) / 1000);
    S.LastCode = Error;
    S.LastStage = Error == 0 ? STAGE_RELEASE : S.WorkStage;
    S.LastKey = S.WorkKey;
    S.ResultLinesLeft = Error == 0 ? 1 : 2;
    EventStage = -2;
    int64_t Seated = S.SeatedUs < 0 ? End : S.SeatedUs;
    std::string What = "card " + std::to_string(S.Cards) + " (result " + std::to_string(Error) + ")";
    // The record first: a reader of the events may take the card as done.
    if (Log.IsOpen()) RecordCard(Error, End, Seated, What);
    JsonLine E = BeginEvent("card");
    E.Add("card", S.Cards);
    if (S.HasIdentity) E.Add("identity", S.Identity);
    E.Add("code", Error)
        .AddBool("passed", Error == 0)
        .Add("meaning", CodeMeaning(Error, S.LastStage, S.LastKey))
        .Add("stage", StageName(S.LastStage));
    if (Error == -4 || Error == -5) E.Add("key", S.LastKey);
    E.Add("wait_ms", static_cast<long long>((Seated - S.StartUs) / 1000))
        .Add("duration_ms", static_cast<long long>((End - Seated) / 1000))
        .AddBool("recorded", Log.IsOpen() && !S.LogFailed);
    Event(E, true);
    S.Alarms.Card(Error == 0, End / 1000);
    TellAlarms();
}

static void RecordCard(int Error, int64_t End, int64_t Seated, const std::string &What) {
    JsonLine L = Begin("card");
    L.Add("card", S.Cards);
    if (S.HasIdentity) L.Add("identity", S.Identity);
    L.Add("start", TimeText(S.StartUs))
        .Add("seated", TimeText(Seated))
        .Add("end", TimeText(End))
        .Add("wait_ms", static_cast<long long>((Seated - S.StartUs) / 1000))
        .Add("duration_ms", static_cast<long long>((End - Seated) / 1000))
        .Add("code", Error)
        .AddBool("passed", Error == 0)
        .Add("meaning", CodeMeaning(Error, S.LastStage, S.LastKey))
        .Add("stage", StageName(S.LastStage));
    if (Error == -4 || Error == -5) L.Add("key", S.LastKey);
    L.Add("device", S.Device);
    if (!S.Fixture.empty()) L.Add("fixture", S.Fixture);
    Record(L, What.c_str());
}

void SessionBeforeOutput(const char *Text, bool ToStdout) {
    if (Console *Con = ConsoleInUse()) S.Status.Erase(*Con);
    if (ToStdout && std::strcmp(Text, SUMMARY_PROMPT) == 0) ShowDeviceAndCheckValues();
}

void SessionAfterOutput(const char *Text, bool ToStdout) {
    if (!ToStdout || S.ResultLinesLeft <= 0) return;
    for (const char *P = Text; *P; ++P)
        if (*P == '\n') S.ResultLinesLeft--;
    if (S.ResultLinesLeft > 0 || !S.Terminal) return;
    S.ResultLinesLeft = 0;
    // The marker: bold green or red where colour is wanted (ECMA-48 SGR).
    bool Pass = S.LastCode == 0;
    std::string Marker = Pass ? "PASS" : "FAIL";
    if (S.Colour) Marker = (Pass ? "\033[1;32m" : "\033[1;31m") + Marker + "\033[0m";
    std::string Lines = Marker + " card " + std::to_string(S.Cards);
    if (!Pass) Lines += ", code " + std::to_string(S.LastCode);
    Lines += ", cycle " + Seconds(S.CycleMs.empty() ? 0 : S.CycleMs.back()) + "\n";
    if (S.LastCode != 0) Lines += "What failed: " + CodeMeaning(S.LastCode, S.LastStage, S.LastKey) + ".\n";
    Lines += "Cards so far: " + std::to_string(S.Cards) + ", passed " + std::to_string(S.Passed) + ", failed " +
             std::to_string(S.Failed) + ".\n";
    Write(Lines.c_str());
}

void SessionBeforeKeyWait() {
    ShowDeviceAndCheckValues();  // where the summary's prompt did not come first
}

void SessionCardOutWait(int What) {
    const char *Kind = What == CARD_OUT_PAUSED      ? "paused"
                       : What == CARD_OUT_RESUMED   ? "resumed"
                       : What == CARD_OUT_TAKEN_OUT ? "taken_out"
                       : What == CARD_OUT_UNSEEN    ? "card_out_unseen"
                                                    : "go_on";
    JsonLine E = BeginEvent(Kind);
    E.Add("card", S.Cards);
    if (What == CARD_OUT_UNSEEN) E.Add("reason", "the fixture did not answer");
    Event(E, true);
    if (What == CARD_OUT_PAUSED) S.Paused = true;
    if (What == CARD_OUT_RESUMED) S.Paused = false;
    if (What == CARD_OUT_TAKEN_OUT) S.TakenOut = true, S.Unseen = false;
    if (What == CARD_OUT_UNSEEN) {
        S.Unseen = true;
        if (Console *Con = ConsoleInUse()) S.Status.Erase(*Con);
        std::string Line = "Card " + std::to_string(S.Cards) +
                           " done: the fixture did not answer, so the card may have been taken out unseen. Take it "
                           "out to go on, or, if the next card is in, press any key to initialize it.\n";
        Write(Line.c_str());
    }
    if (What == CARD_OUT_GO_ON) S.Unseen = false;
    if (What == CARD_OUT_PAUSED || What == CARD_OUT_RESUMED) S.Alarms.Paused(What == CARD_OUT_PAUSED, NowUs() / 1000);
    else S.Alarms.Change(NowUs() / 1000);
    TellAlarms();
    Redraw();
}

void SessionClockReading() {
    // Lines a slow reader left queued go out while the program waits, not
    // only with its next event (a station's screen would lag behind).
    SendEvent("", true);
    if (S.HaveProfile && !S.Closed) {
        S.Alarms.Tick(NowUs() / 1000);
        TellAlarms();
    }
    if (ResizeTaken()) return Redraw(true);
    if (!S.Terminal || (!S.InCard && !S.Waiting) || S.Paused) return;
    long Second = static_cast<long>(NowUs() / 1000000);
    if (Second == S.ShownSecond) return;
    S.ShownSecond = Second;
    Redraw();
}

void SessionKeyWaitWoken() {
    if (ResizeTaken()) Redraw(true);
}

void SessionIdentityWait(bool Prompt) {
    S.IdentityWaiting = true;
    S.IdentityPrompt = Prompt;
    if (Prompt) {
        if (Console *Con = ConsoleInUse()) S.Status.Erase(*Con);
        ConsoleError("Card %ld: type or scan its identity, then Enter: ", S.Cards + 1);
    }
    Redraw();
}

void SessionIdentityRefused(const std::string &Text, size_t Length, const std::string &Why, const std::string &From) {
    std::string Shown = Text.substr(0, IDENTITY_SHOWN);
    if (Length > Shown.size()) Shown += "...";
    if (Console *Con = ConsoleInUse()) S.Status.Erase(*Con);
    ConsoleError("intlzr: card %ld: the identity \"%s\" is refused: %s; the card waits for the next one from %s.\n",
                 S.Cards + 1, Printable(Shown).c_str(), Why.c_str(), From.c_str());
    JsonLine E = BeginEvent("identity_refused");
    E.Add("card", S.Cards + 1)
        .Add("identity", Text.substr(0, IDENTITY_SHOWN))
        .Add("length", static_cast<long long>(Length))
        .Add("reason", Why);
    Event(E, true);
    if (S.IdentityPrompt) ConsoleError("Card %ld: type or scan its identity, then Enter: ", S.Cards + 1);
    Redraw();
}

void SessionIdentityMissing(int Seconds, const std::string &From) {
    if (Console *Con = ConsoleInUse()) S.Status.Erase(*Con);
    ConsoleError("intlzr: card %ld: no identity has come from %s in %d s; the card waits, seated, for one "
                 "(Ctrl-C stops).\n",
                 S.Cards + 1, From.c_str(), Seconds);
    JsonLine E = BeginEvent("identity_missing");
    E.Add("card", S.Cards + 1).Add("seconds", Seconds).Add("source", From);
    Event(E, true);
    if (S.IdentityPrompt) ConsoleError("Card %ld: type or scan its identity, then Enter: ", S.Cards + 1);
    Redraw();
}

void SessionIdentity(const std::string &Text) {
    S.Identity = Text;
    S.IdentityWaiting = S.IdentityPrompt = false;
}

bool SessionMustStop() {
    return S.LogFailed;
}

int SessionEndStatus() {
    return S.Failed > 0 ? 3 : 0;
}

// The card under way when the session closes, for its end record and event.
static void AddInterrupted(JsonLine &L) {
    if (!S.InCard) return;
    JsonLine Card;
    Card.Add("card", S.Cards + 1).Add("stage", StageName(S.Stage));
    L.AddJson("interrupted", Card.Object());
}

// The stream's last lines: a device failure in words, then the way out.
static void CloseEvents(int Status, const std::string &DeviceFailure) {
    if (!Events.IsOpen()) return;
    if (Status == 1) {
        JsonLine F = BeginEvent("device_failed");
        F.Add("reason", S.LogFailed            ? "the record file could not be written"
                        : DeviceFailure.empty() ? "the device cannot be used"
                                                : DeviceFailure);
        Event(F, true);
    }
    std::string Reason = Status == 0 || Status == 3 ? "end of input"
                         : Status > 128           ? std::string("stopped (") + ProcessStopName(Status - 128) + ")"
                         : Status == 1            ? "device failed"
                                                  : "refused";
    JsonLine E = BeginEvent("end");
    E.Add("reason", Reason)
        .Add("status", Status)
        .Add("cards", S.Cards)
        .Add("passed", S.Passed)
        .Add("failed", S.Failed);
    AddInterrupted(E);
    Event(E, true);
    Events.Close();
}

void SessionClose(int Status, const std::string &DeviceFailure) {
    if (S.Closed) return;
    S.Closed = true;
    if (Console *Con = ConsoleInUse()) S.Status.Erase(*Con);
    CloseEvents(Status, DeviceFailure);
    std::string Reason;
    if (Status == 0 || Status == 3) {
        Reason = "end of input";
    } else if (Status > 128) {
        Reason = std::string("stopped (") + ProcessStopName(Status - 128) + ")";
    } else if (Status == 1) {
        Reason = DeviceFailure.empty() ? "the device cannot be used" : "device lost: " + DeviceFailure;
    } else {
        Reason = "refused";
    }
    ShowClosingSummary(Reason);
    if (!S.HaveProfile || !Log.IsOpen() || S.LogFailed) return;
    Closing C = ClosingFigures();
    JsonLine L = Begin("end");
    L.Add("end", TimeText(NowUs()))
        .Add("reason", Reason)
        .Add("status", Status)
        .Add("cards", S.Cards)
        .Add("passed", S.Passed)
        .Add("failed", S.Failed);
    if (!C.Yield.empty()) {
        JsonLine Codes;
        for (int I = 0; I < 12; ++I)
            if (S.CodeCards[I]) Codes.Add(std::to_string(-I).c_str(), S.CodeCards[I]);
        L.AddJson("yield_percent", C.Yield)
            .AddJson("codes", Codes.Object())
            .Add("cycle_median_ms", C.MedianMs)
            .Add("cycle_max_ms", C.LongestMs);
    }
    AddInterrupted(L);
    if (!S.Fixture.empty()) L.Add("fixture", S.Fixture);
    Record(L, "the closing record");
    Chain.Wipe();
}
