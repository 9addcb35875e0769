/*
 * report.h - the record files read back: a report of yield, result codes,
 * cycle times and throughput, for each group and in total.
 *
 *   ParseTime        ISO 8601 text to milliseconds since 1970 (UTC); false
 *                    when the text is not one of the forms taken
 *   TimeText, DayText  milliseconds to "2026-12-25T14:03:07.120Z" / "2026-12-25"
 *   GroupingByName   "session", "day", ... to a Grouping; false when unknown
 *   CycleHistogram   cycle times in a fixed bucket layout (1 ms up to 60 s,
 *                    1 s up to 1 h, one bucket above): exact below 60 s,
 *                    bounded in size whatever the number of cards
 *   Report           takes the files line by line (Read: "" or why the file
 *                    cannot be read), then the figures (Summary)
 *                    (or, from a database, its rows: TakeSessionRow,
 *                    TakeCardRow, TakeAlarmRow, taken as the lines of those
 *                    fields are)
 *                    Where card records carry an identity, each group's
 *                    first-pass yield, final yield and retests (Ids);
 *                    FollowCard and CardHistory: one identity's attempts
 *   TextReport, HtmlReport   the report as text and as one HTML page
 *   WriteHtmlReport  the same page handed on in pieces, a group's table each
 *   CardHistoryText  one identity's attempts as text (--card)
 *   WriteTextReport  the text report onto a stream, group by group
 *   ParetoOrder      result codes in the report's order, those beyond Kept
 *                    gathered in one "other" line
 *   CycleBinLayout   the bins of the HTML cycle-time chart for cycles from
 *                    the shortest to the 99th percentile (counts all 0)
 *   WriteFileReplacing  writes a whole file through a temporary file renamed
 *                    into place, never through a symbolic link nor over
 *                    another user's file, in the mode the umask gives; "" or
 *                    why (WriteFileReplacingInPieces: the content in pieces)
 *   RemoveUnfinishedFile  the temporary file of a write under way removed
 *                    (a signal handler's way out)
 *   Printable        outside text made safe for a terminal
 *
 * Memory grows with the number of groups, sessions, hours covered and stops,
 * never with the number of cards: each group keeps counts, a histogram, the
 * span of each of its sessions and its runs of cards between stops; past
 * GroupsMost groups the report stops and says why. Cards with an identity
 * add a few bytes per identity (IdentitiesMost).
 *
 *   ParseShiftCalendar, ShiftCalendarText  --shifts read strictly, written
 *   CsvGroups, CsvCodes  the groups' figures and result codes as CSV
 */
#ifndef REPORT_REPORT_H
#define REPORT_REPORT_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chain_check.h"

namespace report {

bool ParseTime(const char *Text, size_t Length, int64_t &Ms);
inline bool ParseTime(const std::string &Text, int64_t &Ms) { return ParseTime(Text.data(), Text.size(), Ms); }
std::string TimeText(int64_t Ms);
std::string DayText(int64_t Ms);

enum class Grouping { None, Session, Day, Batch, Operator, Fixture, Station, Device, Shift };
bool GroupingByName(const std::string &Name, Grouping &G);
const char *GroupingName(Grouping G);

// The value of a group whose cards lack the field (batch, operator, fixture,
// station).
extern const char *const NoValue;

// The shifts of a day in local time (shifts.cpp): each from its start to the
// next one's, the last past midnight to the first. StartsMin: minutes after
// midnight, ascending, at least one.
struct ShiftCalendar {
    std::vector<int> StartsMin;
};
// "06:00,14:00,22:00" to a calendar; "" or why the text is refused.
std::string ParseShiftCalendar(const std::string &Text, ShiftCalendar &Out);
std::string ShiftCalendarText(const ShiftCalendar &C);  // "06:00,14:00,22:00"
// The calendar when none is given.
extern const char *const DefaultShifts;

// What a report is made with beyond its grouping and window.
struct ReportSettings {
    ShiftCalendar Shifts;             // --by shift (the default calendar when empty)
    int64_t IdleAfterMs = 300000;     // a gap longer than this between cards is a stop
    static constexpr int64_t IdleAfterMostMs = 86400000;
};

class CycleHistogram {
  public:
    static constexpr int64_t FineLimitMs = 60000;      // 1 ms buckets below
    static constexpr int64_t CoarseLimitMs = 3600000;  // 1 s buckets below, one above
    void Add(int64_t Ms);
    void Merge(const CycleHistogram &Other);
    uint64_t Count() const { return count_; }
    int64_t MaxMs() const { return max_; }
    int64_t MinMs() const { return min_; }
    // Nearest rank: the smallest bucket value with at least P per cent of the
    // cycles at or below it (P in 0..100]; -1 when empty. A bucket's value is
    // its lower edge (exact below 60 s, the second below up to 1 h); the top
    // bucket answers the maximum.
    int64_t Percentile(double P) const;
    // Counts of cycles in [From, To) ms (by their buckets' values).
    uint64_t CountBetween(int64_t FromMs, int64_t ToMs) const;
    // The value the report shows for a cycle of Ms as a percentile: its
    // bucket's value, or LongestMs for the top bucket. A percentile of the
    // cycles themselves (a database's) mapped through this equals the
    // histogram's.
    static int64_t ShownMs(int64_t Ms, int64_t LongestMs);

  private:
    static constexpr int PageSize = 1024;
    static constexpr size_t FewMost = 32;  // buckets kept as pairs before pages are made
    static int64_t Bucket(int64_t Ms);
    static int64_t BucketValue(int64_t Bucket);
    void AddToBucket(int64_t B, uint64_t N);
    // Each counted bucket and its count, visited in the order of buckets.
    template <class Visit> void EachBucket(Visit V) const;
    // A group of few cards keeps its buckets as (bucket, count) pairs, in
    // order; past FewMost of them, as pages made when first touched.
    std::vector<std::pair<uint32_t, uint64_t>> few_;
    std::vector<std::vector<uint64_t>> pages_;  // by page number
    uint64_t count_ = 0;
    int64_t max_ = -1, min_ = -1;
};

// One line of the Pareto list: a result code where it happened (the fields
// the program's words depend on), with the words the record gives.
struct CodeCount {
    int Code = 0;
    std::string Stage;
    int Key = -1;
    std::string Meaning;
    uint64_t Count = 0;
    bool Other = false;  // stands for entries beyond the list's bound
};

// What the report shows of a group's cycle times (-1: no cycle time).
struct CycleFigures {
    uint64_t Count = 0;
    int64_t MedianMs = -1, P95Ms = -1, P99Ms = -1, ShortestMs = -1, LongestMs = -1;
};

// Cards per bin of the HTML cycle-time chart: Counts.size() bins of WidthMs
// from FromMs (at or below the shortest cycle's bucket), the last one
// open-ended; never more than CycleBinsMost bins,
// whatever the cycles.
constexpr size_t CycleBinsMost = 32;
struct CycleBins {
    int64_t FromMs = 0, WidthMs = 1;
    std::vector<uint64_t> Counts;
    std::vector<uint64_t> Failed;  // of Counts, the failed cards' (same bins)
};
CycleBins CycleBinLayout(int64_t ShortestMs, int64_t P99Ms);

constexpr size_t CodesKept = 64;  // Pareto entries per group; the rest in one "other"
void ParetoOrder(std::vector<CodeCount> &Codes, size_t Kept = CodesKept);

struct Span {
    int64_t From = 0, To = 0;
};

// The alarms a station raises, by their names in its alarm records; one of
// another name (a later version's) is counted as "other".
constexpr int AlarmKindsKnown = 4;
extern const char *const AlarmKindNames[AlarmKindsKnown];  // failures, yield, stalled, ended
int AlarmKindIndex(const char *Name, size_t Length);     // AlarmKindsKnown for another name

// What the cards' identities (the card record's "identity") give a group:
// each identity's attempts ordered by end time, ties by the order read
// (docs/report.md, "First-pass yield"). Cards without an identity are
// counted apart and in none of the other figures.
struct IdentityFigures {
    uint64_t Attempts = 0;                   // cards with an identity
    uint64_t WithoutIdentity = 0;            // cards without one
    uint64_t FirstTried = 0, FirstPassed = 0;  // identities whose first attempt is here; of them passed
    uint64_t LastTried = 0, LastPassed = 0;    // identities whose last attempt is here; of them passed
    uint64_t Retests = 0;                    // attempts here that another attempt of their identity followed
    std::vector<CodeCount> RetestCauses;     // those attempts by result code (Pareto order)
    bool Shown = false;                      // the report met identities: these figures are shown
    double FirstPassPercent() const { return FirstTried ? 100.0 * static_cast<double>(FirstPassed) / static_cast<double>(FirstTried) : 0.0; }
    double FinalPercent() const { return LastTried ? 100.0 * static_cast<double>(LastPassed) / static_cast<double>(LastTried) : 0.0; }
};

// A stop: a gap longer than the idle bound between one card's end and the
// next card's seating (idle.cpp), with the sessions of those two cards.
struct Stop {
    int64_t FromMs = 0, ToMs = 0;
    std::string Before, After;  // "session S (fixture F)"
};
constexpr size_t StopsListed = 5;

struct GroupFigures {
    std::string Name;
    IdentityFigures Ids;
    // --by shift: the shift's start and end (UTC ms) and its zone words at
    // its start ("CET, UTC+01:00").
    int64_t ShiftFromMs = 0, ShiftToMs = 0;
    std::string ShiftZone;
    // Time on the bench (idle.cpp): from the first card's seating to the
    // last card's end (Wall), the part of it in stops (Idle) and the rest
    // (Running); the longest stops, longest first.
    int64_t WallMs = 0, IdleMs = 0;
    uint64_t Stops = 0;
    std::vector<Stop> LongestStops;
    int64_t WorkingMs() const { return WallMs - IdleMs; }
    uint64_t Alarms[AlarmKindsKnown + 1] = {};  // raised, by AlarmKindIndex
    uint64_t AlarmsRaised() const {
        uint64_t N = 0;
        for (uint64_t A : Alarms) N += A;
        return N;
    }
    uint64_t Cards = 0, Passed = 0, Failed = 0;
    uint64_t WithoutCycle = 0;  // cards whose record gives no duration
    CycleHistogram Cycles;      // the files' (the database's figures come without it)
    CycleFigures Cycle;         // what the report shows, from Cycles or the database
    std::vector<CodeCount> Codes;                  // Pareto order once summed up
    std::map<std::string, uint64_t> CheckValues;   // "FE006512 225696EB" -> cards
    int64_t RunningMs = 0;                         // union of the sessions' spans (each from its
                                                   // first card's start to its last card's end)
    double YieldPercent() const { return Cards ? 100.0 * static_cast<double>(Passed) / static_cast<double>(Cards) : 0.0; }
    uint64_t OverCycleLimit = 0;  // cards whose cycle is longer than the --cycle-limit (Quality)
    double CardsPerHour() const {
        return RunningMs > 0 ? static_cast<double>(Cards) * 3600000.0 / static_cast<double>(RunningMs) : 0.0;
    }
    double CardsPerWorkingHour() const {
        return WorkingMs() > 0 ? static_cast<double>(Cards) * 3600000.0 / static_cast<double>(WorkingMs()) : 0.0;
    }
    double CardsPerWallHour() const {
        return WallMs > 0 ? static_cast<double>(Cards) * 3600000.0 / static_cast<double>(WallMs) : 0.0;
    }
};

// A line that was not taken, by file and line.
struct Problem {
    std::string File;
    uint64_t Line = 0;
    std::string What;
};


struct TimeBin {
    uint64_t Cards = 0, Passed = 0;
};

// The quality figures (control.cpp), made from a Summary's figures by
// AddQuality: a control chart of the failed share per interval, the targets,
// and the groups compared. From the files or a database alike.
enum class Interval { Auto, Hour, Day };
bool IntervalByName(const std::string &Name, Interval &I);  // "hour", "day"

struct QualityOptions {
    Interval Per = Interval::Auto;
    double TargetYield = -1;    // per cent, 0..100; below 0: none
    int64_t CycleLimitMs = -1;  // below 0: none
};

// One interval of the p-chart that had cards (an interval without cards has
// no point: a gap).
struct ControlPoint {
    int64_t FromMs = 0;
    uint64_t Cards = 0, Failed = 0;
    double Share = 0, Lower = 0, Upper = 0;  // failed share and its 3-sigma limits, 0..1
    bool Beyond = false;  // outside the limits
    bool Run = false;     // the 8th or a later point of a run on one side of the centre
};

struct ControlChart {
    bool Days = false;   // intervals of a day (UTC), else of an hour
    int64_t FirstMs = 0, LastMs = 0;  // the first and the last interval's start
    uint64_t Cards = 0, Failed = 0;
    double Centre = 0;   // Failed / Cards over every interval
    std::vector<ControlPoint> Points;
};

// The p-chart of the hours' cards in intervals Per (Auto: hours when the
// cards span less than 7 days, days otherwise).
constexpr int RunLength = 8;
ControlChart PChart(const std::map<int64_t, TimeBin> &Hours, Interval Per);

// The 95 % Wilson score interval of a share Passed / Cards, 0..1 (0, 0
// without cards).
constexpr double WilsonZ = 1.96;
struct Interval95 {
    double Low = 0, High = 0;
};
Interval95 WilsonInterval(uint64_t Passed, uint64_t Cards);

// A group beside the others (--by fixture, operator, batch, station, device).
struct GroupComparison {
    size_t Group = 0;              // in Summary.Groups
    double Yield = 0;              // per cent, as the others below
    Interval95 Wilson;             // per cent
    double OthersYield = -1;       // the pooled yield of every other group; -1: no other group
    bool Below = false;            // Wilson.High below OthersYield
};

struct QualityFigures {
    QualityOptions Options;
    bool Made = false;
    ControlChart Control;
    std::vector<GroupComparison> Compared;  // lowest yield first; empty for other groupings
};

struct Summary {
    Grouping By = Grouping::None;
    int64_t Since = INT64_MIN, Until = INT64_MAX;
    std::vector<std::string> Files;
    uint64_t Lines = 0, Bytes = 0, Records = 0;
    uint64_t NotJson = 0, CutOff = 0, NotRecords = 0, TooLong = 0;
    uint64_t OutOfRange = 0;  // records with a number no card or session can have
    uint64_t OutsideWindow = 0;
    uint64_t CardsWithoutSession = 0, InterruptedCards = 0;
    std::vector<Problem> Problems;  // the first ProblemsKept of them
    uint64_t ProblemsTotal() const { return NotJson + CutOff + NotRecords + TooLong + OutOfRange; }
    std::vector<std::string> Notes;  // sessions whose end record disagrees, ...
    GroupFigures Total;
    std::vector<GroupFigures> Groups;  // by name; "(none)" last
    std::map<int64_t, TimeBin> Hours;  // hour since 1970 -> cards ended in it
    CycleBins TotalCycles;             // the total's cycle-time chart (HTML)
    QualityFigures Quality;            // AddQuality's
    ReportSettings Settings;
    std::string Zone;                  // --by shift: the local zone's name ("Europe/Berlin")
    ChainTally Chain;                  // the records' chain, session by session
};

// The quality figures of S (its Quality) made from its figures, with the
// options O: after Sum, or a database's summary.
void AddQuality(Summary &S, const QualityOptions &O);
// One attempt of a card identity, for its history (--card).
struct CardAttempt {
    std::string Session;
    int64_t Card = 0;  // its number in its session (0: none)
    int64_t EndMs = 0, StartMs = 0;
    bool HaveStart = false, HaveDuration = false;
    int64_t DurationMs = 0;
    int Code = 0;
    bool Passed = false;
    std::string Stage, Meaning;  // Meaning "" when the record has none
    int Key = -1;
    std::string Fixture, Station, Operator, Batch;  // the card's own, else its session's; NoValue for none
    uint64_t Order = 0;  // ties of end time: the order read (the database's: the order stored)
};
// Attempts in their order: by end time, ties by Order.
void OrderAttempts(std::vector<CardAttempt> &Attempts);
// One identity's history as text; Source is the report's first line.
std::string CardHistoryText(const std::string &Identity, const std::vector<CardAttempt> &Attempts,
                            const std::string &Source);

// A part of a row a database sent: absent (P null), or N bytes at P.
struct RowText {
    const char *P = nullptr;
    size_t N = 0;
    bool Has() const { return P != nullptr; }
};

// A session record's fields, as a database row gives them.
struct SessionRow {
    RowText Session, Batch, Operator, Fixture, Station, Device;
    RowText CheckValues;  // the keys' check values joined by blanks ("": no keys)
};

// A card record's fields, as a database row gives them: one the file report
// takes (a code, an end time). Order: the order the records came in (the
// first meaning of a result code stands, whatever order the rows come in).
struct CardRow {
    RowText Session;
    int64_t EndMs = 0, StartMs = 0;
    bool HaveStart = false;
    bool HaveDuration = false;
    int64_t DurationMs = 0;
    int Code = 0;
    bool HavePassed = false, Passed = false;
    RowText Stage, Meaning;
    bool HaveKey = false;
    int Key = -1;
    // The card's own value of the field grouped by (batch, operator,
    // fixture, station, device), when it has one.
    RowText Group;
    uint64_t Order = 0;
    // The card's identity, if it has one, and its place among the attempts
    // (the order the records came in).
    RowText Identity;
    uint64_t IdentityOrder = 0;
};

// An alarm record's fields, as a database row gives them (one raised, not
// its clearing).
struct AlarmRow {
    RowText Session, Station, Fixture, Alarm;
    int64_t TimeMs = 0;
};

class Report {
  public:
    static constexpr size_t ProblemsKept = 100;
    static constexpr size_t LineLimit = 65536;  // a longer line is not a record
    // The longest cycle a card record may give: a longer or a negative
    // duration_ms is a line not taken.
    static constexpr int64_t DurationMostMs = 7 * 24 * 3600000LL;
    // The most groups a report keeps (each some 1.5 KB at the end, the
    // summary's figures included; TakeSum never holds them twice): a card
    // of one more group stops the reading (Read says why, Full is true), so
    // that the report stays within 1 GB of memory.
    static constexpr size_t GroupsMost = 400000;
    // The most card identities followed (each some 75 bytes until the end):
    // a card of one more stops the reading as GroupsMost does.
    static constexpr size_t IdentitiesMost = 4000000;
    explicit Report(Grouping By = Grouping::None, int64_t Since = INT64_MIN, int64_t Until = INT64_MAX,
                    const ReportSettings &Settings = ReportSettings());
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;
    // Reads one file; "" or why it cannot be read (nothing of it is then
    // taken back: the caller stops). OnProblem, when set, hears each line not
    // taken as it is met.
    std::string Read(const std::string &Path, void (*OnProblem)(const Problem &) = nullptr);
    // Takes text as if it were a file's whole content (tests).
    void ReadText(const std::string &Name, const std::string &Text);
    // A session record and a card record from a database's rows: taken as
    // a file's line with those fields (texts cut as a line's are); the
    // sessions before their cards. No line, file or record is counted.
    void TakeSessionRow(const SessionRow &Row);
    void TakeCardRow(const CardRow &Row);
    void TakeAlarmRow(const AlarmRow &Row);
    // An attempt of an identity outside the window (a database's row): it
    // counts in no figure, but may be an identity's first or last.
    void TakeOutsideAttempt(const RowText &Identity, int64_t EndMs, uint64_t Order);
    // Collects the attempts of one identity instead of the figures
    // (CardHistory, in their order).
    void FollowCard(const std::string &Identity);
    // A bound below IdentitiesMost (tests).
    void LimitIdentities(size_t Most);
    std::vector<CardAttempt> CardHistory() const;
    // Every line through the full JSON parser, as before the one-pass
    // scanner took the plain ones (tests compare the two; same figures).
    void UseFullParser(bool Full);
    // True once a card of one group more than GroupsMost came: the figures
    // are then incomplete (Read stopped; ReadText leaves that card out).
    bool Full() const;
    // Why the reading stopped once Full (TooManyGroups or TooManyIdentities).
    std::string FullWhy() const;
    Summary Sum() const;
    // The same figures, the report's state given up as they are made (never
    // twice in memory): the last call on this Report.
    Summary TakeSum();

  private:
    Summary Summing(bool Give) const;
    struct State;
    State *s_;
};

// Why a report stopped once Full: too many groups By, and what to do.
std::string TooManyGroups(Grouping By);
std::string TooManyIdentities();

std::string TextReport(const Summary &S);
// The text report written group by group (never the whole text in memory);
// false when writing failed.
bool WriteTextReport(const Summary &S, std::FILE *To);
std::string HtmlReport(const Summary &S);
// A text handed on piece by piece, in order (the whole never in memory).
using PieceSink = std::function<void(const std::string &)>;
// The same page in pieces, a group's table each (HtmlReport's bytes).
void WriteHtmlReport(const Summary &S, const PieceSink &Put);
// The table of groups (every figure of the text report, a row a group and
// one for the total) and the result codes of each group, as CSV (csv.cpp).
std::string CsvGroups(const Summary &S);
std::string CsvCodes(const Summary &S);

std::string WriteFileReplacing(const std::string &Path, const std::string &Content);
// The same, the content made by Make piece by piece into its Put.
std::string WriteFileReplacingInPieces(const std::string &Path, const std::function<void(const PieceSink &)> &Make);
// Removes the temporary file of a WriteFileReplacing under way, if any: for a
// signal handler (POSIX: only calls that are safe there).
void RemoveUnfinishedFile();

// Outside text for a terminal: every control byte and byte above 0x7E as
// \xNN.
std::string Printable(const std::string &Text);

}  // namespace report

#endif
