// The record files read as a stream: blocks of the file split into lines,
// each line read by events (no document is built): a plain record line by
// the one-pass scanner (scan.h), any other by nlohmann's SAX parser, both
// into the same handler; the fields the report needs picked out, each card
// added to the figures of its group and of the total.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "identities.h"
#include "idle.h"
#include "process.h"
#include "report.h"
#include "scan.h"
#include "shifts.h"

namespace report {

const char *const NoValue = "(none)";

const char *const AlarmKindNames[AlarmKindsKnown] = {"failures", "yield", "stalled", "ended"};

int AlarmKindIndex(const char *Name, size_t Length) {
    for (int I = 0; I < AlarmKindsKnown; ++I)
        if (std::strlen(AlarmKindNames[I]) == Length && std::memcmp(AlarmKindNames[I], Name, Length) == 0) return I;
    return AlarmKindsKnown;
}

bool GroupingByName(const std::string &Name, Grouping &G) {
    static const std::pair<const char *, Grouping> Names[] = {
        {"session", Grouping::Session}, {"day", Grouping::Day},          {"batch", Grouping::Batch},
        {"operator", Grouping::Operator}, {"fixture", Grouping::Fixture}, {"station", Grouping::Station},
        {"device", Grouping::Device},   {"shift", Grouping::Shift}};
    for (const auto &N : Names)
        if (Name == N.first) {
            G = N.second;
            return true;
        }
    return false;
}

const char *GroupingName(Grouping G) {
    switch (G) {
        case Grouping::Session:
            return "session";
        case Grouping::Day:
            return "day";
        case Grouping::Batch:
            return "batch";
        case Grouping::Operator:
            return "operator";
        case Grouping::Fixture:
            return "fixture";
        case Grouping::Station:
            return "station";
        case Grouping::Device:
            return "device";
        case Grouping::Shift:
            return "shift";
        default:
            return "";
    }
}

namespace {

constexpr size_t NotesKept = 100;
constexpr size_t OtherKindsKept = 16;
constexpr size_t FieldLimit = 256;      // longer texts of a record are cut (names, meanings)

// The fields of one record that the report reads; anything else is skipped.
enum Field {
    F_NONE, F_RECORD, F_SESSION, F_START, F_END, F_DURATION, F_CODE, F_PASSED, F_MEANING, F_STAGE, F_KEY,
    F_DEVICE, F_BATCH, F_OPERATOR, F_FIXTURE, F_STATION, F_CHECK_VALUES, F_CARD, F_CARDS, F_INTERRUPTED, F_TIME,
    F_ALARM, F_IDENTITY, F_COUNT
};

bool IsNumberField(Field F) {
    return F == F_DURATION || F == F_CODE || F == F_KEY || F == F_CARD || F == F_CARDS;
}

Field FieldByName(const char *Key, size_t Length) {
    struct Name {
        const char *Text;
        size_t Length;
        Field Is;
    };
    // Length and first two letters first: most keys of a line are told apart
    // without a call to compare.
#define FIELD(Text, Is) {Text, sizeof Text - 1, Is}
    static const Name Names[] = {
        FIELD("record", F_RECORD),     FIELD("session", F_SESSION),   FIELD("start", F_START),
        FIELD("end", F_END),           FIELD("duration_ms", F_DURATION), FIELD("code", F_CODE),
        FIELD("passed", F_PASSED),     FIELD("meaning", F_MEANING),   FIELD("stage", F_STAGE),
        FIELD("key", F_KEY),           FIELD("device", F_DEVICE),     FIELD("batch", F_BATCH),
        FIELD("operator", F_OPERATOR), FIELD("fixture", F_FIXTURE),   FIELD("station", F_STATION),
        FIELD("check_values", F_CHECK_VALUES), FIELD("card", F_CARD), FIELD("cards", F_CARDS),
        FIELD("interrupted", F_INTERRUPTED), FIELD("time", F_TIME), FIELD("alarm", F_ALARM),
        FIELD("identity", F_IDENTITY)};
#undef FIELD
    for (const Name &N : Names)
        if (Length == N.Length && Key[0] == N.Text[0] && Key[1] == N.Text[1] &&
            std::memcmp(Key, N.Text, N.Length) == 0)
            return N.Is;
    return F_NONE;
}

struct Fields {
    unsigned Have = 0;  // bit per Field
    unsigned Huge = 0;  // bit per number field whose value is no int64 (too large, a fraction)
    bool Object = false, Broken = false;
    std::string Text[F_COUNT];
    int64_t Number[F_COUNT] = {};
    bool Flag = false;  // passed
    void Clear() {
        Have = Huge = 0;
        Object = Broken = false;
        Text[F_CHECK_VALUES].clear();
    }
    bool Has(Field F) const { return (Have >> F) & 1u; }
    void Set(Field F) { Have |= 1u << F; }
};

// Events of one line's parse; fields at the top level of an object only.
struct LineEvents {
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    Fields &F;
    int Depth = 0;
    Field Current = F_NONE;
    Field Container = F_NONE;  // the field whose array or object is open at depth 2

    explicit LineEvents(Fields &Into) : F(Into) {}

    bool null() { return true; }
    bool boolean(bool V) {
        if (Depth == 1 && Current == F_PASSED) {
            F.Flag = V;
            F.Set(F_PASSED);
        }
        return true;
    }
    bool Integer(int64_t V, bool Beyond = false) {
        if (Depth == 1 && IsNumberField(Current)) {
            F.Number[Current] = V;
            F.Set(Current);
            if (Beyond) F.Huge |= 1u << Current;
        }
        return true;
    }
    bool number_integer(number_integer_t V) { return Integer(V); }
    // A number beyond 64 bits signed is marked, never taken as some other
    // value.
    bool number_unsigned(number_unsigned_t V) {
        return V > static_cast<number_unsigned_t>(INT64_MAX) ? Integer(INT64_MAX, true) : Integer(static_cast<int64_t>(V));
    }
    // A number field with a fraction, or beyond 2^64 (the parser's float),
    // holds no value a record can have.
    bool number_float(number_float_t, const string_t &) { return Integer(0, true); }
    bool string(string_t &V) { return String(V.data(), V.size()); }
    bool String(const char *V, size_t N) {
        if (Depth == 1 && Current != F_NONE && Current != F_CHECK_VALUES && Current != F_INTERRUPTED &&
            !IsNumberField(Current) && Current != F_PASSED) {
            // An identity is kept whole: two that differ past the limit are two.
            F.Text[Current].assign(V, Current == F_IDENTITY ? N : std::min(N, FieldLimit));
            F.Set(Current);
        } else if (Depth == 2 && Container == F_CHECK_VALUES) {
            std::string &All = F.Text[F_CHECK_VALUES];
            if (All.size() < FieldLimit) {
                if (!All.empty()) All += ' ';
                All.append(V, std::min(N, FieldLimit));
            }
        }
        return true;
    }
    bool binary(binary_t &) { return true; }
    bool start_object(std::size_t) {
        if (Depth == 0) F.Object = true;
        if (Depth == 1) Container = Current;
        if (Depth == 1 && Current == F_INTERRUPTED) F.Set(F_INTERRUPTED);
        ++Depth;
        return true;
    }
    bool key(string_t &K) { return Key(K.data(), K.size()); }
    bool Key(const char *K, size_t N) {
        if (Depth == 1) Current = FieldByName(K, N);
        return true;
    }
    bool end_object() {
        --Depth;
        return true;
    }
    bool start_array(std::size_t) {
        if (Depth == 1) {
            Container = Current;
            if (Current == F_CHECK_VALUES) F.Set(F_CHECK_VALUES);
        }
        ++Depth;
        return true;
    }
    bool end_array() {
        --Depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
        F.Broken = true;
        return false;
    }
};

// The same events from the one-pass scanner (scan.h), which tracks no depth
// of its own for them.
struct ScanEvents {
    LineEvents &E;
    bool Key(int, const char *K, size_t N) { return E.Key(K, N); }
    bool String(int, const char *V, size_t N) { return E.String(V, N); }
    bool Unsigned(int, uint64_t V) { return E.number_unsigned(V); }
    bool Integer(int, int64_t V) { return E.number_integer(V); }
    bool Boolean(int, bool V) { return E.boolean(V); }
    bool Null(int) { return E.null(); }
    bool StartObject(int) { return E.start_object(0); }
    bool EndObject() { return E.end_object(); }
    bool StartArray(int) { return E.start_array(0); }
    bool EndArray() { return E.end_array(); }
};

// The numbers of the cards of a session read so far, as runs of numbers: a
// session's cards come in order, so they make one run, kept in place; the
// numbers outside it (cards out of order) as runs in a map made when first
// needed. A card seen again (the same file named twice, a copy, rotated
// files that overlap) is known.
class CardNumbers {
  public:
    // False when Number was there already.
    bool Add(int64_t Number) {
        if (First <= Number && Number <= Last) return false;
        if (Others && InOthers(Number)) return false;
        if (Last < First) {
            First = Last = Number;
        } else if (Last < INT64_MAX && Number == Last + 1) {
            Last = Number;
        } else if (First > INT64_MIN && Number == First - 1) {
            First = Number;
        } else {
            AddToOthers(Number);
        }
        return true;
    }

  private:
    bool InOthers(int64_t Number) const {
        auto After = Others->upper_bound(Number);
        return After != Others->begin() && Number <= std::prev(After)->second;
    }
    void AddToOthers(int64_t Number) {
        if (!Others) Others.reset(new std::map<int64_t, int64_t>);
        std::map<int64_t, int64_t> &R = *Others;
        auto After = R.upper_bound(Number);
        if (After != R.begin()) {
            auto Before = std::prev(After);
            if (Number == Before->second + 1) {
                Before->second = Number;
                if (After != R.end() && After->first == Number + 1) {
                    Before->second = After->second;
                    R.erase(After);
                }
                return;
            }
        }
        if (After != R.end() && After->first == Number + 1) {
            int64_t End = After->second;
            R.erase(After);
            R[Number] = End;
            return;
        }
        R[Number] = Number;
    }
    int64_t First = 1, Last = 0;  // the run in place (empty while Last < First)
    std::unique_ptr<std::map<int64_t, int64_t>> Others;  // first -> last
};

// The texts sessions share (a batch's name, the check values), each kept
// once and named by its number.
class Texts {
  public:
    uint32_t Id(const std::string &Text) {
        auto It = Ids.find(Text);
        if (It != Ids.end()) return It->second;
        uint32_t N = static_cast<uint32_t>(All.size());
        All.push_back(Text);
        Ids.emplace(Text, N);
        return N;
    }
    const std::string &operator[](uint32_t N) const { return All[N]; }

  private:
    std::vector<std::string> All;
    std::unordered_map<std::string, uint32_t> Ids;
};

struct SessionInfo {
    bool HaveRecord = false, HaveEnd = false;
    uint32_t Batch = 0, Operator = 0, Fixture = 0, Station = 0, Device = 0, Checks = 0;  // in Report::State::Shared
    uint64_t CardsRead = 0;
    int64_t EndCards = 0;
    CardNumbers Seen;
};

struct SessionPart {
    Span Times;
    uint64_t Cards = 0;
};

// What a group counts as its cards come, as GroupFigures names it; the rest
// of its figures (its name, time on the bench, cycle figures, check values,
// identities) is made at the end (Finish).
struct GroupCounts {
    int64_t ShiftFromMs = 0, ShiftToMs = 0;
    std::string ShiftZone;
    uint64_t Alarms[AlarmKindsKnown + 1] = {};
    uint64_t Cards = 0, Passed = 0, Failed = 0, WithoutCycle = 0;
    CycleHistogram Cycles;
    std::vector<CodeCount> Codes;
};

struct Group {
    GroupCounts Figures;
    IdentityTally Ids;  // its cards' identities (identities.cpp)
    std::vector<uint64_t> CodeOrders;  // beside Figures.Codes (AddCode)
    // Each session's part, by the session's key as Report::State::Sessions
    // keeps it (which stays put): the first in place, the others in a map
    // made when a second session comes (a group of one session, --by
    // session, needs none).
    const std::string *FirstSession = nullptr;
    SessionPart First;
    std::unique_ptr<std::unordered_map<const std::string *, SessionPart>> Others;
    Timeline Runs;
    // The part of the card before (elements of an unordered_map stay put).
    const std::string *LastSession = nullptr;
    SessionPart *Last = nullptr;
    SessionPart &Part(const std::string *Session) {
        if (Last && Session == LastSession) return *Last;
        LastSession = Session;
        if (!FirstSession || Session == FirstSession) {
            FirstSession = Session;
            Last = &First;
        } else {
            if (!Others) Others.reset(new std::unordered_map<const std::string *, SessionPart>);
            Last = &(*Others)[Session];
        }
        return *Last;
    }
    size_t PartCount() const { return (FirstSession ? 1 : 0) + (Others ? Others->size() : 0); }
    template <class Visit> void EachPart(Visit V) const {
        if (FirstSession) V(*FirstSession, First);
        if (Others)
            for (const auto &P : *Others) V(*P.first, P.second);
    }
};

// Counts a failed card's result code in Codes; Orders[i] is the order of
// the card that gave Codes[i] its meaning: an earlier card's meaning stands.
void AddCode(std::vector<CodeCount> &Codes, std::vector<uint64_t> &Orders, int Code, const std::string &Stage,
             int Key, const std::string &Meaning, uint64_t Order) {
    for (size_t I = 0; I < Codes.size(); ++I) {
        CodeCount &C = Codes[I];
        if (!C.Other && C.Code == Code && C.Key == Key && C.Stage == Stage) {
            C.Count++;
            if (Order < Orders[I]) {
                Orders[I] = Order;
                C.Meaning = Meaning;
            }
            return;
        }
    }
    if (Codes.size() >= CodesKept) {
        for (CodeCount &C : Codes)
            if (C.Other) {
                C.Count++;
                return;
            }
        CodeCount Other;
        Other.Other = true;
        Other.Meaning = "other result codes";
        Other.Count = 1;
        Codes.push_back(Other);
        Orders.push_back(0);
        return;
    }
    CodeCount C;
    C.Code = Code;
    C.Stage = Stage;
    C.Key = Key;
    C.Meaning = Meaning;
    C.Count = 1;
    Codes.push_back(C);
    Orders.push_back(Order);
}

}  // namespace

struct Report::State {
    Grouping By;
    int64_t Since, Until;
    ReportSettings Settings;
    Shift LastShift;  // --by shift: the shift of the card before
    Summary Out;  // counts and problems as they come; the figures at Sum
    Fields F;
    bool FullParser = false;  // every line through nlohmann's parser (tests)
    bool Full = false;        // a card of one group more than GroupsMost came
    std::unordered_map<std::string, SessionInfo> Sessions;
    Texts Shared;
    std::map<std::string, Group> Groups;
    Group Total;
    std::string Carry;  // a line that goes on in the next block
    bool SkippingLongLine = false;
    std::map<std::string, uint64_t> OtherKinds;
    uint64_t SeenAgain = 0;  // records counted once that came again
    void (*OnProblem)(const Problem &) = nullptr;
    // The card before, to skip look-ups while cards of one session follow.
    std::string LastSession;
    SessionInfo *LastInfo = nullptr;
    std::string LastGroupName;
    Group *LastGroup = nullptr;

    void AddProblem(const std::string &File, uint64_t Line, const std::string &What) {
        Problem P{File, Line, What};
        if (OnProblem) OnProblem(P);
        if (Out.Problems.size() < ProblemsKept) Out.Problems.push_back(P);
    }
    // The cards' identities (identities.cpp): each identity's first and
    // last attempt; AttemptOrder the card's place among them (the order
    // read, a database's order stored).
    IdentityBook Ids;
    uint64_t AttemptsRead = 0, AttemptOrder = 0;
    bool FullOfIdentities = false;
    bool HasIdentity() const { return F.Has(F_IDENTITY) && !F.Text[F_IDENTITY].empty(); }
    // --card: the attempts of one identity, their session's fields resolved
    // at the end (Own: the card's own fixture, station, operator, batch).
    bool Following = false;
    std::string Followed;
    struct Attempt {
        CardAttempt A;
        unsigned Own = 0;
    };
    std::vector<Attempt> History;
    void Follow(int64_t End, int64_t Start);
    std::string FullWhy() const { return FullOfIdentities ? TooManyIdentities() : TooManyGroups(By); }
    void Note(const std::string &Text) {
        if (Out.Notes.size() < NotesKept) Out.Notes.push_back(Text);
    }

    void Line(const std::string &File, uint64_t Number, const char *P, size_t N, bool Last);
    void TakeSession(const std::string &File, uint64_t Number);
    void TakeCard(const std::string &File, uint64_t Number);
    void TakeEnd(const std::string &File, uint64_t Number);
    void TakeAlarm(const std::string &File, uint64_t Number, bool Cleared);
    // An alarm taken (F its fields) counted in its groups, if in the window
    // and not read before.
    void CountAlarm(int64_t Time);
    std::unordered_set<std::string> AlarmsSeen;  // session, time, fixture, alarm
    // A card taken (F its fields) counted in the figures, if in the window.
    void CountCard(SessionInfo &S, int64_t End, int64_t Start, int64_t Seated, uint64_t Order);
    uint64_t CardsTaken = 0;  // the order of a file's cards
    // A number field that is there but outside what a record can hold
    // (Least..Most): counted as a line not taken and named.
    bool OutOfRange(Field Fl, int64_t Least, int64_t Most, const std::string &File, uint64_t Number,
                    const char *What);
    SessionInfo &Info(const std::string &Id) {
        if (LastInfo && Id == LastSession) return *LastInfo;
        LastSession = Id;
        auto It = Sessions.try_emplace(Id).first;
        LastInfo = &It->second;
        LastKey = &It->first;
        return *LastInfo;
    }
    const std::string *LastKey = nullptr;  // the session of Info's last answer, as Sessions keeps it
    // The card's group by anything but the day (whose name is made from End).
    const std::string &GroupName(const SessionInfo &S) const;
    Group *CardGroup(const SessionInfo &S, int64_t End);
    int64_t LastDay = 0;
    int64_t LastHour = 0;
    TimeBin *LastBin = nullptr;
    CycleHistogram FailedCycles;  // the total's failed cards' (the cycle-time chart split)
    mutable ChainCheck Chain;  // the files' bytes verified on a thread of its own
};

Report::Report(Grouping By, int64_t Since, int64_t Until, const ReportSettings &Settings) : s_(new State) {
    s_->By = By;
    s_->Settings = Settings;
    if (s_->Settings.Shifts.StartsMin.empty()) ParseShiftCalendar(DefaultShifts, s_->Settings.Shifts);
    if (By == Grouping::Shift) {
        ShiftClock::Start();
        s_->Out.Zone = LocalZoneName();
    }
    s_->Out.Settings = s_->Settings;
    s_->Since = Since;
    s_->Until = Until;
    s_->Out.By = By;
    s_->Out.Since = Since;
    s_->Out.Until = Until;
}

void Report::UseFullParser(bool Full) {
    s_->FullParser = Full;
}

bool Report::Full() const {
    return s_->Full;
}

std::string Report::FullWhy() const {
    return s_->FullWhy();
}

std::string TooManyGroups(Grouping By) {
    return "more than " + std::to_string(Report::GroupsMost) + " groups --by " + GroupingName(By) +
           ": the report keeps each group's figures until its end (about 1 KB a group) and would need more than "
           "1 GB of memory; group by something coarser (day, batch, fixture, station, device) or take a "
           "--since/--until window";
}

Report::~Report() {
    delete s_;
}

void Report::State::Line(const std::string &File, uint64_t Number, const char *P, size_t N, bool Last) {
    Out.Lines++;
    if (N && P[N - 1] == '\r') --N;  // a file that went through a Windows editor
    size_t Blank = 0;
    while (Blank < N && (P[Blank] == ' ' || P[Blank] == '\t')) ++Blank;
    if (Blank == N) return;  // an empty line carries nothing
    F.Clear();
    bool Parsed = false;
    if (!FullParser) {
        LineEvents Events(F);
        ScanEvents Scan{Events};
        Parsed = scan::ScanFlatLine(P, N, Scan);
    }
    if (!Parsed) {
        // Not a plain record line: the full parser decides, from the start.
        F.Clear();
        LineEvents Events(F);
        try {
            Parsed = nlohmann::json::sax_parse(P, P + N, &Events);
        } catch (const std::bad_alloc &) {
            throw;  // short of memory is no fault of the line
        } catch (const std::exception &) {
            Parsed = false;
        }
    }
    if (!Parsed || F.Broken) {
        if (Last) {
            Out.CutOff++;
            AddProblem(File, Number, "the last line is cut off (no end of line: the program stopped while writing it)");
        } else {
            Out.NotJson++;
            AddProblem(File, Number, "not JSON");
        }
        return;
    }
    if (!F.Object || !F.Has(F_RECORD) || !F.Has(F_SESSION)) {
        Out.NotRecords++;
        AddProblem(File, Number, "JSON, but not a record (an object with \"record\" and \"session\")");
        return;
    }
    const std::string &Kind = F.Text[F_RECORD];
    if (Kind == "card") {
        TakeCard(File, Number);
    } else if (Kind == "session") {
        TakeSession(File, Number);
    } else if (Kind == "end") {
        TakeEnd(File, Number);
    } else if (Kind == "alarm" || Kind == "cleared") {
        TakeAlarm(File, Number, Kind == "cleared");
    } else {
        // A kind of a later version: counted, not a fault of the file.
        Out.Records++;
        auto K = OtherKinds.find(Kind);
        if (K != OtherKinds.end()) {
            K->second++;
        } else if (OtherKinds.size() < OtherKindsKept) {
            OtherKinds[Kind] = 1;
        } else {
            OtherKinds["(more kinds)"]++;
        }
    }
}

bool Report::State::OutOfRange(Field Fl, int64_t Least, int64_t Most, const std::string &File, uint64_t Number,
                               const char *What) {
    if (!F.Has(Fl)) return false;
    if (!((F.Huge >> Fl) & 1u) && F.Number[Fl] >= Least && F.Number[Fl] <= Most) return false;
    Out.OutOfRange++;
    AddProblem(File, Number, What);
    return true;
}

void Report::State::TakeSession(const std::string &, uint64_t) {
    Out.Records++;
    SessionInfo &S = Info(F.Text[F_SESSION]);
    if (S.HaveRecord) {
        // The first one stands (the same file named twice, a copy).
        SeenAgain++;
        return;
    }
    S.HaveRecord = true;
    auto Text = [&](Field Fl) { return Shared.Id(F.Has(Fl) ? F.Text[Fl] : std::string(NoValue)); };
    S.Batch = Text(F_BATCH);
    S.Operator = Text(F_OPERATOR);
    S.Fixture = Text(F_FIXTURE);
    S.Station = Text(F_STATION);
    S.Device = Text(F_DEVICE);
    S.Checks = Shared.Id(!F.Has(F_CHECK_VALUES)               ? std::string("(not recorded)")
                         : F.Text[F_CHECK_VALUES].empty() ? std::string("(no keys)")
                                                          : F.Text[F_CHECK_VALUES]);
}

void Report::State::TakeEnd(const std::string &File, uint64_t Number) {
    if (OutOfRange(F_CARDS, 0, INT64_MAX, File, Number, "an end record whose \"cards\" is out of range")) return;
    Out.Records++;
    SessionInfo &S = Info(F.Text[F_SESSION]);
    if (S.HaveEnd) {
        SeenAgain++;
        return;
    }
    S.HaveEnd = true;
    S.EndCards = F.Has(F_CARDS) ? F.Number[F_CARDS] : -1;
    if (F.Has(F_INTERRUPTED)) Out.InterruptedCards++;
}

void Report::State::TakeAlarm(const std::string &File, uint64_t Number, bool Cleared) {
    int64_t Time = 0;
    if (!F.Has(F_TIME) || !ParseTime(F.Text[F_TIME], Time) || !F.Has(F_FIXTURE) || !F.Has(F_ALARM)) {
        Out.NotRecords++;
        AddProblem(File, Number, "an alarm record without its time, fixture or alarm name");
        return;
    }
    Out.Records++;
    if (!Cleared) CountAlarm(Time);  // the figures count alarms raised
}

void Report::State::CountAlarm(int64_t Time) {
    if (Time < Since || Time >= Until) return;
    auto Text = [&](Field Fl) { return F.Has(Fl) ? F.Text[Fl] : std::string(); };
    std::string Seen = Text(F_SESSION) + '\n' + std::to_string(Time) + '\n' + Text(F_FIXTURE) + '\n' + Text(F_ALARM);
    if (!AlarmsSeen.insert(Seen).second) {
        SeenAgain++;
        return;
    }
    int Kind = AlarmKindIndex(F.Text[F_ALARM].data(), F.Text[F_ALARM].size());
    Total.Figures.Alarms[Kind]++;
    // An alarm belongs to its station's session, fixture, station and day; a
    // station's session has no batch, operator or device.
    std::string Name;
    switch (By) {
        case Grouping::Session: Name = F.Text[F_SESSION]; break;
        case Grouping::Day: Name = DayText(Time); break;
        case Grouping::Fixture: Name = F.Has(F_FIXTURE) ? F.Text[F_FIXTURE] : NoValue; break;
        case Grouping::Station: Name = F.Has(F_STATION) ? F.Text[F_STATION] : NoValue; break;
        case Grouping::Shift: {
            Shift Sh;
            if (!ShiftClock::Find(Settings.Shifts, Time, Sh)) return;
            Name = Sh.Name;
            auto Made = Groups.find(Name);
            if (Made == Groups.end() && Groups.size() < Report::GroupsMost) {
                GroupCounts &G = Groups[Name].Figures;
                G.ShiftFromMs = Sh.FromMs;
                G.ShiftToMs = Sh.ToMs;
                G.ShiftZone = Sh.Zone;
            }
            break;
        }
        default: return;
    }
    auto It = Groups.find(Name);
    if (It == Groups.end()) {
        if (Groups.size() >= Report::GroupsMost) {
            Full = true;
            return;
        }
        It = Groups.emplace(Name, Group()).first;
    }
    It->second.Figures.Alarms[Kind]++;
}

const std::string &Report::State::GroupName(const SessionInfo &S) const {
    static const std::string None = NoValue, Nothing;
    auto Pick = [&](Field Fl, uint32_t FromSession) -> const std::string & {
        if (F.Has(Fl)) return F.Text[Fl];
        return S.HaveRecord ? Shared[FromSession] : None;
    };
    switch (By) {
        case Grouping::Session:
            return F.Text[F_SESSION];
        case Grouping::Batch:
            return Pick(F_BATCH, S.Batch);
        case Grouping::Operator:
            return Pick(F_OPERATOR, S.Operator);
        case Grouping::Fixture:
            return Pick(F_FIXTURE, S.Fixture);
        case Grouping::Station:
            return Pick(F_STATION, S.Station);
        case Grouping::Device:
            return Pick(F_DEVICE, S.Device);
        default:
            return Nothing;
    }
}

Group *Report::State::CardGroup(const SessionInfo &S, int64_t End) {
    if (By == Grouping::Shift) {
        // Cards of one shift follow each other: its span picks the group.
        if (LastGroup && LastShift.FromMs <= End && End < LastShift.ToMs) return LastGroup;
        if (!ShiftClock::Find(Settings.Shifts, End, LastShift)) LastShift = Shift{End, End, TimeText(End), "UTC"};
        LastGroupName = LastShift.Name;
    } else if (By == Grouping::Day) {
        // Cards of one day follow each other: the day's number picks the
        // group, its name is made once a day.
        int64_t Day = End / 86400000 - (End % 86400000 < 0);
        if (LastGroup && Day == LastDay) return LastGroup;
        LastDay = Day;
        LastGroupName = DayText(End);
    } else {
        const std::string &Name = GroupName(S);
        if (LastGroup && Name == LastGroupName) return LastGroup;
        LastGroupName = Name;
    }
    if (Groups.size() >= Report::GroupsMost && Groups.find(LastGroupName) == Groups.end()) {
        Full = true;
        LastGroup = nullptr;
        return nullptr;
    }
    LastGroup = &Groups[LastGroupName];
    if (By == Grouping::Shift) {
        LastGroup->Figures.ShiftFromMs = LastShift.FromMs;
        LastGroup->Figures.ShiftToMs = LastShift.ToMs;
        LastGroup->Figures.ShiftZone = LastShift.Zone;
    }
    return LastGroup;
}

void Report::State::TakeCard(const std::string &File, uint64_t Number) {
    int64_t End = 0, Start = 0;
    if (!F.Has(F_CODE) || !F.Has(F_END) || !ParseTime(F.Text[F_END], End)) {
        Out.NotRecords++;
        AddProblem(File, Number, "a card record without its result code or end time");
        return;
    }
    if (OutOfRange(F_CODE, INT32_MIN, INT32_MAX, File, Number, "a card record whose \"code\" is out of range") ||
        OutOfRange(F_KEY, INT32_MIN, INT32_MAX, File, Number, "a card record whose \"key\" is out of range") ||
        OutOfRange(F_CARD, 1, INT64_MAX, File, Number, "a card record whose \"card\" number is out of range") ||
        OutOfRange(F_DURATION, 0, DurationMostMs, File, Number,
                   "a card record whose \"duration_ms\" is out of range (negative or more than a week)"))
        return;
    Out.Records++;
    const std::string &Id = F.Text[F_SESSION];
    SessionInfo &S = Info(Id);
    // A card of a session is known by its number: one read again is
    // counted once.
    if (F.Has(F_CARD) && !S.Seen.Add(F.Number[F_CARD])) {
        SeenAgain++;
        return;
    }
    S.CardsRead++;
    AttemptOrder = AttemptsRead++;
    if (Following) {
        if (HasIdentity() && F.Text[F_IDENTITY] == Followed) Follow(End, Start);
        return;
    }
    if (End < Since || End >= Until) {
        Out.OutsideWindow++;
        // Outside the window it counts in no figure, but may be its card's first or last attempt.
        if (HasIdentity() && !Ids.Outside(F.Text[F_IDENTITY].data(), F.Text[F_IDENTITY].size(), End, AttemptOrder))
            FullOfIdentities = Full = true;
        return;
    }
    if (!F.Has(F_START) || !ParseTime(F.Text[F_START], Start) || Start > End) Start = End;
    // Seated: its end less its cycle (from the seating to the result).
    CountCard(S, End, Start, F.Has(F_DURATION) ? End - F.Number[F_DURATION] : End, CardsTaken++);
}

void Report::State::CountCard(SessionInfo &S, int64_t End, int64_t Start, int64_t Seated, uint64_t Order) {
    if (End < Since || End >= Until) {
        Out.OutsideWindow++;
        return;
    }
    const std::string *SessionKey = LastKey;  // the card's session as Sessions keeps it (S is Info's last answer)
    if (!S.HaveRecord) Out.CardsWithoutSession++;
    int Code = static_cast<int>(F.Number[F_CODE]);
    bool Passed = F.Has(F_PASSED) ? F.Flag : Code == 0;
    int Key = F.Has(F_KEY) ? static_cast<int>(F.Number[F_KEY]) : -1;
    static const std::string NoStage, NoMeaning = "(no meaning recorded)";
    const std::string &Stage = F.Has(F_STAGE) ? F.Text[F_STAGE] : NoStage;
    const std::string &Meaning = F.Has(F_MEANING) && !F.Text[F_MEANING].empty() ? F.Text[F_MEANING] : NoMeaning;

    int64_t Hour = End / 3600000 - (End % 3600000 < 0);
    if (!LastBin || Hour != LastHour) {
        LastBin = &Out.Hours[Hour];  // map elements stay put
        LastHour = Hour;
    }
    LastBin->Cards++;
    LastBin->Passed += Passed;

    Group *Targets[2] = {&Total, nullptr};
    if (By != Grouping::None && !(Targets[1] = CardGroup(S, End))) return;  // Full: the reading stops
    if (!Passed && F.Has(F_DURATION)) FailedCycles.Add(F.Number[F_DURATION]);
    IdentityTally *GroupIds = Targets[1] ? &Targets[1]->Ids : nullptr;
    if (!HasIdentity()) {
        Total.Ids.Without++;
        if (GroupIds) GroupIds->Without++;
    } else if (!Ids.Inside(F.Text[F_IDENTITY].data(), F.Text[F_IDENTITY].size(), End, AttemptOrder, Code, Passed,
                           Stage, Key, Meaning, Total.Ids, GroupIds)) {
        FullOfIdentities = Full = true;
        return;
    }
    for (Group *G : Targets) {
        if (!G) continue;
        GroupCounts &Fg = G->Figures;
        Fg.Cards++;
        if (Passed) {
            Fg.Passed++;
        } else {
            Fg.Failed++;
            AddCode(Fg.Codes, G->CodeOrders, Code, Stage, Key, Meaning, Order);
        }
        if (F.Has(F_DURATION)) {
            Fg.Cycles.Add(F.Number[F_DURATION]);
        } else {
            Fg.WithoutCycle++;
        }
        SessionPart &Part = G->Part(SessionKey);
        if (Part.Cards == 0) {
            Part.Times.From = Start;
            Part.Times.To = End;
        } else {
            Part.Times.From = std::min(Part.Times.From, Start);
            Part.Times.To = std::max(Part.Times.To, End);
        }
        Part.Cards++;
        G->Runs.Add(Seated, End, SessionKey, Settings.IdleAfterMs);
    }
}

namespace {

void SetText(Fields &F, Field Fl, const RowText &T) {
    if (!T.Has()) return;
    F.Text[Fl].assign(T.P, std::min(T.N, FieldLimit));
    F.Set(Fl);
}

}  // namespace

void Report::TakeSessionRow(const SessionRow &Row) {
    State &St = *s_;
    St.F.Clear();
    SetText(St.F, F_SESSION, Row.Session);
    SetText(St.F, F_BATCH, Row.Batch);
    SetText(St.F, F_OPERATOR, Row.Operator);
    SetText(St.F, F_FIXTURE, Row.Fixture);
    SetText(St.F, F_STATION, Row.Station);
    SetText(St.F, F_DEVICE, Row.Device);
    SetText(St.F, F_CHECK_VALUES, Row.CheckValues);
    St.TakeSession("", 0);
}

void Report::TakeCardRow(const CardRow &Row) {
    State &St = *s_;
    Fields &F = St.F;
    F.Clear();
    SetText(F, F_SESSION, Row.Session);
    F.Set(F_CODE);
    F.Number[F_CODE] = Row.Code;
    if (Row.HavePassed) {
        F.Set(F_PASSED);
        F.Flag = Row.Passed;
    }
    if (Row.HaveKey) {
        F.Set(F_KEY);
        F.Number[F_KEY] = Row.Key;
    }
    if (Row.HaveDuration) {
        F.Set(F_DURATION);
        F.Number[F_DURATION] = Row.DurationMs;
    }
    SetText(F, F_STAGE, Row.Stage);
    SetText(F, F_MEANING, Row.Meaning);
    if (Row.Identity.Has()) {
        F.Text[F_IDENTITY].assign(Row.Identity.P, Row.Identity.N);
        F.Set(F_IDENTITY);
    }
    St.AttemptOrder = Row.IdentityOrder;
    switch (St.By) {
        case Grouping::Batch: SetText(F, F_BATCH, Row.Group); break;
        case Grouping::Operator: SetText(F, F_OPERATOR, Row.Group); break;
        case Grouping::Fixture: SetText(F, F_FIXTURE, Row.Group); break;
        case Grouping::Station: SetText(F, F_STATION, Row.Group); break;
        case Grouping::Device: SetText(F, F_DEVICE, Row.Group); break;
        default: break;
    }
    SessionInfo &S = St.Info(F.Text[F_SESSION]);
    S.CardsRead++;
    St.CountCard(S, Row.EndMs, Row.HaveStart && Row.StartMs <= Row.EndMs ? Row.StartMs : Row.EndMs,
                 Row.HaveDuration ? Row.EndMs - Row.DurationMs : Row.EndMs, Row.Order);
}

void Report::TakeOutsideAttempt(const RowText &Identity, int64_t EndMs, uint64_t Order) {
    State &St = *s_;
    if (Identity.Has() && Identity.N > 0 && !St.Ids.Outside(Identity.P, Identity.N, EndMs, Order))
        St.FullOfIdentities = St.Full = true;
}

void Report::LimitIdentities(size_t Most) {
    s_->Ids.Most = Most;
}

void Report::FollowCard(const std::string &Identity) {
    s_->Following = true;
    s_->Followed = Identity;
}

void Report::State::Follow(int64_t End, int64_t Start) {
    Attempt S;
    CardAttempt &A = S.A;
    A.Session = F.Text[F_SESSION];
    A.Card = F.Has(F_CARD) ? F.Number[F_CARD] : 0;
    A.EndMs = End;
    A.HaveStart = F.Has(F_START) && ParseTime(F.Text[F_START], Start);
    A.StartMs = A.HaveStart ? Start : 0;
    A.HaveDuration = F.Has(F_DURATION);
    A.DurationMs = A.HaveDuration ? F.Number[F_DURATION] : 0;
    A.Code = static_cast<int>(F.Number[F_CODE]);
    A.Passed = F.Has(F_PASSED) ? F.Flag : A.Code == 0;
    A.Stage = F.Has(F_STAGE) ? F.Text[F_STAGE] : std::string();
    A.Key = F.Has(F_KEY) ? static_cast<int>(F.Number[F_KEY]) : -1;
    A.Meaning = F.Has(F_MEANING) ? F.Text[F_MEANING] : std::string();
    A.Order = AttemptOrder;
    const Field Own[] = {F_FIXTURE, F_STATION, F_OPERATOR, F_BATCH};
    std::string *To[] = {&A.Fixture, &A.Station, &A.Operator, &A.Batch};
    for (unsigned I = 0; I < 4; ++I)
        if (F.Has(Own[I])) {
            *To[I] = F.Text[Own[I]];
            S.Own |= 1u << I;
        }
    History.push_back(std::move(S));
}

std::vector<CardAttempt> Report::CardHistory() const {
    const State &St = *s_;
    std::vector<CardAttempt> Out;
    for (const State::Attempt &S : St.History) {
        Out.push_back(S.A);
        CardAttempt &A = Out.back();
        auto Session = St.Sessions.find(A.Session);
        const bool Have = Session != St.Sessions.end() && Session->second.HaveRecord;
        const uint32_t From[] = {Have ? Session->second.Fixture : 0, Have ? Session->second.Station : 0,
                                 Have ? Session->second.Operator : 0, Have ? Session->second.Batch : 0};
        std::string *To[] = {&A.Fixture, &A.Station, &A.Operator, &A.Batch};
        for (unsigned I = 0; I < 4; ++I)
            if (!(S.Own >> I & 1u)) *To[I] = Have ? St.Shared[From[I]] : std::string(NoValue);
    }
    OrderAttempts(Out);
    return Out;
}

void Report::TakeAlarmRow(const AlarmRow &Row) {
    State &St = *s_;
    Fields &F = St.F;
    F.Clear();
    SetText(F, F_SESSION, Row.Session);
    SetText(F, F_STATION, Row.Station);
    SetText(F, F_FIXTURE, Row.Fixture);
    SetText(F, F_ALARM, Row.Alarm);
    F.Text[F_TIME] = TimeText(Row.TimeMs);
    F.Set(F_TIME);
    St.CountAlarm(Row.TimeMs);
}

namespace {

struct FileCloser {
    void operator()(std::FILE *F) const { std::fclose(F); }
};

// "" when Path names a regular file that can be opened, else why not.
std::string OpenRecordFile(const std::string &Path, std::unique_ptr<std::FILE, FileCloser> &File) {
    // Never opened when it names a device: opening a serial port alone
    // changes its modem lines.
    if (ProcessPathIsDevice(Path.c_str())) return "it is a device or a pipe, not a record file";
    struct stat St;
    if (stat(Path.c_str(), &St) != 0) return ProcessErrorText(static_cast<unsigned long>(errno));
    if (S_ISDIR(St.st_mode)) return "it is a folder, not a record file";
    if (!S_ISREG(St.st_mode)) return "it is not a regular file";
    File.reset(std::fopen(Path.c_str(), "rb"));
    if (!File) return ProcessErrorText(static_cast<unsigned long>(errno));
    return "";
}

}  // namespace

std::string Report::Read(const std::string &Path, void (*OnProblem)(const Problem &)) {
    std::unique_ptr<std::FILE, FileCloser> File;
    std::string Why = OpenRecordFile(Path, File);
    if (!Why.empty()) return Why;
    State &St = *s_;
    St.OnProblem = OnProblem;
    St.Out.Files.push_back(Path);
    St.Carry.clear();
    St.SkippingLongLine = false;
    std::vector<char> Block(1 << 20);
    uint64_t Number = 0;
    for (;;) {
        size_t Got = std::fread(Block.data(), 1, Block.size(), File.get());
        if (Got == 0) {
            if (std::ferror(File.get())) return ProcessErrorText(static_cast<unsigned long>(errno));
            break;
        }
        St.Out.Bytes += Got;
        St.Chain.Block(Path, Block.data(), Got);
        const char *P = Block.data(), *End = P + Got;
        while (P < End) {
            const char *Nl = static_cast<const char *>(std::memchr(P, '\n', static_cast<size_t>(End - P)));
            const char *LineEnd = Nl ? Nl : End;
            size_t N = static_cast<size_t>(LineEnd - P);
            if (St.SkippingLongLine) {
                // the rest of a line found too long: dropped up to its end
            } else if (St.Carry.size() + N > LineLimit) {
                St.SkippingLongLine = true;
                St.Carry.clear();
            } else if (!Nl || !St.Carry.empty()) {
                St.Carry.append(P, N);
            }
            if (!Nl) break;
            ++Number;
            if (St.SkippingLongLine) {
                St.Out.Lines++;
                St.Out.TooLong++;
                St.AddProblem(Path, Number, "a line longer than 64 KiB (not a record)");
                St.SkippingLongLine = false;
            } else if (!St.Carry.empty()) {
                St.Line(Path, Number, St.Carry.data(), St.Carry.size(), false);
                St.Carry.clear();
            } else {
                St.Line(Path, Number, P, N, false);
            }
            if (St.Full) return St.FullWhy();
            P = Nl + 1;
        }
    }
    if (St.SkippingLongLine) {
        St.Out.Lines++;
        St.Out.TooLong++;
        St.AddProblem(Path, Number + 1, "a line longer than 64 KiB (not a record)");
    } else if (!St.Carry.empty()) {
        St.Line(Path, Number + 1, St.Carry.data(), St.Carry.size(), true);
        if (St.Full) return St.FullWhy();
    }
    St.Carry.clear();
    St.Carry.shrink_to_fit();
    St.Chain.EndFile();
    return "";
}

void Report::ReadText(const std::string &Name, const std::string &Text) {
    State &St = *s_;
    St.Out.Files.push_back(Name);
    St.Out.Bytes += Text.size();
    St.Chain.Block(Name, Text.data(), Text.size());
    St.Chain.EndFile();
    uint64_t Number = 0;
    size_t P = 0;
    while (P < Text.size()) {
        size_t Nl = Text.find('\n', P);
        ++Number;
        bool Last = Nl == std::string::npos;
        size_t N = (Last ? Text.size() : Nl) - P;
        if (N > LineLimit) {
            St.Out.Lines++;
            St.Out.TooLong++;
            St.AddProblem(Name, Number, "a line longer than 64 KiB (not a record)");
        } else {
            St.Line(Name, Number, Text.data() + P, N, Last);
        }
        if (Last) break;
        P = Nl + 1;
    }
}

namespace {

int64_t UnionMs(std::vector<Span> Spans) {
    std::sort(Spans.begin(), Spans.end(), [](const Span &A, const Span &B) { return A.From < B.From; });
    int64_t Sum = 0, From = 0, To = 0;
    bool Open = false;
    for (const Span &S : Spans) {
        if (Open && S.From <= To) {
            To = std::max(To, S.To);
            continue;
        }
        if (Open) Sum += To - From;
        From = S.From;
        To = S.To;
        Open = true;
    }
    if (Open) Sum += To - From;
    return Sum;
}

// Give: G's figures are moved out, not copied (G is given up after).
void Finish(Group &G, const std::unordered_map<std::string, SessionInfo> &Sessions, const Texts &Shared,
            GroupFigures &Out, bool Give) {
    Out = GroupFigures();
    GroupCounts &C = G.Figures;
    Out.ShiftFromMs = C.ShiftFromMs;
    Out.ShiftToMs = C.ShiftToMs;
    std::copy(std::begin(C.Alarms), std::end(C.Alarms), std::begin(Out.Alarms));
    Out.Cards = C.Cards;
    Out.Passed = C.Passed;
    Out.Failed = C.Failed;
    Out.WithoutCycle = C.WithoutCycle;
    if (Give) {
        Out.ShiftZone = std::move(C.ShiftZone);
        Out.Cycles = std::move(C.Cycles);
        Out.Codes = std::move(C.Codes);
    } else {
        Out.ShiftZone = C.ShiftZone;
        Out.Cycles = C.Cycles;
        Out.Codes = C.Codes;
    }
    std::vector<Span> Spans;
    Spans.reserve(G.PartCount());
    G.EachPart([&](const std::string &Session, const SessionPart &P) {
        Spans.push_back(P.Times);
        auto S = Sessions.find(Session);
        const std::string Checks = S != Sessions.end() && S->second.HaveRecord ? Shared[S->second.Checks] : "(no session record)";
        Out.CheckValues[Checks] += P.Cards;
    });
    Out.RunningMs = UnionMs(Spans);
    G.Runs.Figures(Out, [&](const std::string *Id) {
        if (!Id) return std::string();
        auto S = Sessions.find(*Id);
        std::string W = "session " + *Id;
        if (S != Sessions.end() && S->second.HaveRecord && Shared[S->second.Fixture] != NoValue)
            W += " (fixture " + Shared[S->second.Fixture] + ")";
        return W;
    });
    ParetoOrder(Out.Codes);
    const CycleHistogram &H = Out.Cycles;
    Out.Cycle.Count = H.Count();
    Out.Cycle.MedianMs = H.Percentile(50);
    Out.Cycle.P95Ms = H.Percentile(95);
    Out.Cycle.P99Ms = H.Percentile(99);
    Out.Cycle.ShortestMs = H.MinMs();
    Out.Cycle.LongestMs = H.MaxMs();
}

}  // namespace

void ParetoOrder(std::vector<CodeCount> &Codes, size_t Kept) {
    std::stable_sort(Codes.begin(), Codes.end(), [](const CodeCount &A, const CodeCount &B) {
        if (A.Other != B.Other) return B.Other;  // "other" last
        if (A.Count != B.Count) return A.Count > B.Count;
        if (A.Code != B.Code) return A.Code > B.Code;  // -1 before -2: the earlier stage first
        if (A.Stage != B.Stage) return A.Stage < B.Stage;
        return A.Key < B.Key;
    });
    size_t Listed = 0;
    while (Listed < Codes.size() && !Codes[Listed].Other) ++Listed;
    if (Listed <= Kept) return;
    uint64_t Rest = 0;
    for (size_t I = Kept; I < Codes.size(); ++I) Rest += Codes[I].Count;
    Codes.resize(Kept);
    CodeCount Other;
    Other.Other = true;
    Other.Meaning = "other result codes";
    Other.Count = Rest;
    Codes.push_back(Other);
}

CycleBins CycleBinLayout(int64_t ShortestMs, int64_t P99Ms) {
    // About 30 bins of a round width (rare long cycles gather in the last);
    // figures outside any card's (a database's, say) are bounded first. The
    // first bin starts at the shortest cycle's bucket: a cycle is counted by
    // its bucket's value (61.234 s by 61 s).
    int64_t Lo = CycleHistogram::ShownMs(std::max<int64_t>(0, std::min<int64_t>(ShortestMs, INT64_MAX / 4)),
                                         CycleHistogram::CoarseLimitMs);
    int64_t Hi = std::max(std::min<int64_t>(P99Ms, INT64_MAX / 4), Lo + 1);
    static const int64_t Widths[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 30000, 60000};
    CycleBins B;
    B.WidthMs = 0;
    for (int64_t Wd : Widths)
        if ((Hi - Lo) / Wd <= 30) {
            B.WidthMs = Wd;
            break;
        }
    // Beyond 30 minutes a bin: whole minutes, enough of them for 30 bins.
    if (B.WidthMs == 0) B.WidthMs = ((Hi - Lo) / 30 / 60000 + 1) * 60000;
    B.FromMs = Lo / B.WidthMs * B.WidthMs;
    B.Counts.assign(std::min<size_t>(CycleBinsMost, static_cast<size_t>((Hi - B.FromMs) / B.WidthMs + 1)), 0);
    return B;
}

Summary Report::Sum() const {
    return Summing(false);
}

Summary Report::TakeSum() {
    return Summing(true);
}

// Give: each group's state is given up once its figures are made, so that a
// report of many groups never holds them twice.
Summary Report::Summing(bool Give) const {
    State &St = *s_;
    Summary Out = Give ? std::move(St.Out) : St.Out;
    Out.Chain = St.Chain.Tally();
    Finish(St.Total, St.Sessions, St.Shared, Out.Total, Give);
    Out.Total.Name = "Total";
    // The identities' figures where their attempts are (identities.cpp);
    // shown once any card of the window has an identity.
    const IdentityBook::Closing Closed = St.Ids.Close();
    const bool Shown = St.Total.Ids.Attempts > 0;
    Out.Total.Ids = IdentityBook::FiguresOf(Closed, St.Total.Ids);
    Out.Total.Ids.Shown = Shown;
    Out.Groups.reserve(St.Groups.size());
    for (auto G = St.Groups.begin(); G != St.Groups.end();) {
        Out.Groups.emplace_back();
        Finish(G->second, St.Sessions, St.Shared, Out.Groups.back(), Give);
        Out.Groups.back().Name = G->first;
        Out.Groups.back().Ids = IdentityBook::FiguresOf(Closed, G->second.Ids);
        Out.Groups.back().Ids.Shown = Shown;
        G = Give ? St.Groups.erase(G) : std::next(G);
    }
    std::stable_partition(Out.Groups.begin(), Out.Groups.end(),
                          [](const GroupFigures &G) { return G.Name != NoValue; });
    if (St.SeenAgain)
        Out.Notes.push_back(std::to_string(St.SeenAgain) +
                            " record(s) were read again (a file named twice, a copy, or rotated files that overlap): "
                            "each record is counted once");
    for (const auto &K : St.OtherKinds)
        Out.Notes.push_back(std::to_string(K.second) + " record(s) of kind \"" + K.first +
                            "\", which this report does not know, were skipped");
    for (const auto &S : St.Sessions) {
        if (Out.Notes.size() >= NotesKept) break;
        if (S.second.HaveEnd && S.second.EndCards >= 0 &&
            static_cast<uint64_t>(S.second.EndCards) != S.second.CardsRead)
            Out.Notes.push_back("session " + S.first + ": its end record counts " +
                                std::to_string(S.second.EndCards) + " card(s), " +
                                std::to_string(S.second.CardsRead) + " card record(s) were read");
    }
    std::sort(Out.Notes.begin(), Out.Notes.end());
    if (Out.Total.Cycle.Count) {
        CycleBins &B = Out.TotalCycles;
        B = CycleBinLayout(Out.Total.Cycle.ShortestMs, Out.Total.Cycle.P99Ms);
        int64_t N = static_cast<int64_t>(B.Counts.size());
        B.Failed.assign(B.Counts.size(), 0);
        for (int64_t I = 0; I < N; ++I) {
            const int64_t From = B.FromMs + I * B.WidthMs, To = I == N - 1 ? INT64_MAX : From + B.WidthMs;
            B.Counts[static_cast<size_t>(I)] = Out.Total.Cycles.CountBetween(From, To);
            B.Failed[static_cast<size_t>(I)] = St.FailedCycles.CountBetween(From, To);
        }
    }
    if (Give) {
        // What the pages and the text are then made beside.
        std::unordered_map<std::string, SessionInfo>().swap(St.Sessions);
        St.Ids = IdentityBook();
        St.AlarmsSeen = std::unordered_set<std::string>();
        St.LastInfo = nullptr;
        St.LastKey = nullptr;
        St.LastGroup = nullptr;
    }
    return Out;
}

}  // namespace report
