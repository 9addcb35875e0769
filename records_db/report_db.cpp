// The report over the database. The window's cards (through cards_end_at
// when there is a window) come in one binary COPY, only the fields the
// figures need, into the file report's own accumulation (report::Report's
// TakeCardRow), after the sessions of those cards: the figures are made by
// the file report's code. A handful of small statements answer the rest
// (files, record counts, problems, notes) from what the schema keeps as the
// records come in (totals, session_counts, the partial index
// cards_untaken), so that a window reads only its window.

#include "report_db.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "copy_binary.h"
#include "schema.h"

namespace {

using report::Grouping;

// The card's own value of the field grouped by, as the file report reads
// it (a text field of the record); nothing for the others.
std::string OwnGroupExpression(Grouping By) {
    auto CardText = [](const char *Field) {
        return std::string("CASE WHEN jsonb_typeof(c.extra->'") + Field + "') = 'string' THEN c.extra->>'" + Field +
               "' END";
    };
    switch (By) {
        case Grouping::Batch:
            return CardText("batch");
        case Grouping::Operator:
            return CardText("operator");
        case Grouping::Station:
            return CardText("station");
        case Grouping::Fixture:
            return "c.fixture";
        case Grouping::Device:
            return "c.device";
        default:
            return "";
    }
}

// A card the file report takes: one with a result code and an end time;
// the others are the schema's partial index cards_untaken, in its words.
const char *const Taken = "c.code IS NOT NULL AND c.end_at IS NOT NULL";
const char *const NotTaken = "c.code IS NULL OR c.end_at IS NULL";

// A line the shipper stored that the file report skips: blank (blanks,
// tabs, a carriage return at its end; the text as PrintableText writes it).
const char *const NotBlank = "text !~ '^[ \\t]*(\\\\x0d)?$'";

// The window as SQL over c.end_at, with its values ($1, $2 as needed), or
// with them written in (COPY takes no parameters; the texts are TimeText's).
std::string Window(int64_t Since, int64_t Until, std::vector<std::string> &Values, bool Inline = false) {
    std::string W;
    auto Bound = [&](const char *Op, int64_t Ms) {
        if (Inline) {
            W += std::string(" AND c.end_at ") + Op + " '" + report::TimeText(Ms) + "'::timestamptz";
        } else {
            Values.push_back(report::TimeText(Ms));
            W += std::string(" AND c.end_at ") + Op + " $" + std::to_string(Values.size()) + "::timestamptz";
        }
    };
    if (Since != INT64_MIN) Bound(">=", Since);
    if (Until != INT64_MAX) Bound("<", Until);
    return W;
}

// The window's cards, the fields the figures need (what only a failed
// card's result code needs left out of the others), as COPY sends them. The
// cards not taken (no code or no end) are left out here, not by the
// database (a filter of its own costs it more than the rows).
enum CardColumn { K_SESSION, K_END, K_START, K_DURATION, K_CODE, K_PASSED, K_STAGE, K_KEY, K_MEANING, K_STORED,
                  K_GROUP, K_IDENTITY, K_IDENTITY_ORDER, K_COLUMNS };
static_assert(K_COLUMNS == ReportCardColumns, "the columns of CardsQuery");

std::string CardsQuery(Grouping By, const std::string &Where) {
    const char *const Failed = "CASE WHEN NOT coalesce(c.passed, c.code = 0) THEN ";
    const std::string Own = OwnGroupExpression(By);
    return std::string("SELECT c.session, c.end_at, c.start_at, c.duration_ms, c.code, c.passed, ") + Failed +
           "c.stage END, " + Failed + "c.key END, " + Failed + "c.meaning END, " + Failed + "c.stored END, " +
           (Own.empty() ? "NULL::text" : Own) +
           // the card's identity, and its place among the attempts
           ", c.identity, CASE WHEN c.identity IS NOT NULL THEN c.stored END" +
           " FROM intlzr.cards c" + (Where.empty() ? "" : " WHERE" + Where.substr(4));
}


// The rows of a COPY read on another thread, a batch of its messages at a
// time (about BatchBytes each), handed to the thread that counts them; at
// most QueueMost batches wait, so that memory stays flat.
struct Batch {
    size_t Part = 0;
    std::string Bytes;
    std::vector<size_t> Ends;  // where each message ends in Bytes
};

class Handover {
  public:
    static constexpr size_t BatchBytes = 1 << 20, QueueMost = 8;
    explicit Handover(size_t Readers) : running_(Readers) {}
    // False once Halt was called: the reader stops.
    bool Put(Batch &&B) {
        std::unique_lock<std::mutex> L(m_);
        room_.wait(L, [&] { return halted_ || queue_.size() < QueueMost; });
        if (halted_) return false;
        queue_.push_back(std::move(B));
        ready_.notify_one();
        return true;
    }
    void ReaderDone() {
        std::lock_guard<std::mutex> L(m_);
        --running_;
        ready_.notify_all();
    }
    // The next batch; false once every reader is done and nothing waits.
    bool Get(Batch &B) {
        std::unique_lock<std::mutex> L(m_);
        ready_.wait(L, [&] { return !queue_.empty() || running_ == 0; });
        if (queue_.empty()) return false;
        B = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return true;
    }
    void Halt() {
        std::lock_guard<std::mutex> L(m_);
        halted_ = true;
        queue_.clear();
        room_.notify_all();
    }
    bool Halted() {
        std::lock_guard<std::mutex> L(m_);
        return halted_;
    }

  private:
    std::mutex m_;
    std::condition_variable room_, ready_;
    std::deque<Batch> queue_;
    size_t running_;
    bool halted_ = false;
};

// A part of the whole table's cards read on a connection of its own, in the
// report's snapshot; "" or the database's reason.
std::string ReadPart(Database &Part, size_t Number, const std::string &Sql, Handover &To) {
    Batch B;
    B.Part = Number;
    bool Ok = Part.CopyOut(Sql, "binary", [&](const char *Data, size_t N) {
        B.Bytes.append(Data, N);
        B.Ends.push_back(B.Bytes.size());
        if (B.Bytes.size() < Handover::BatchBytes) return true;
        if (!To.Put(std::move(B))) return false;
        B = Batch();
        B.Part = Number;
        return true;
    });
    if (Ok && !B.Ends.empty()) To.Put(std::move(B));
    std::string Why = Ok || To.Halted() ? "" : Part.Error();
    Part.Exec("COMMIT");
    return Why;
}

// Connections in the snapshot Snapshot of the report's transaction, one
// for each of Parts (opened at once); false when one cannot be had.
bool OpenParts(const std::string &Conninfo, const std::string &Snapshot, std::vector<Database> &Parts) {
    std::vector<char> Open(Parts.size(), 0);
    std::vector<std::thread> Threads;
    for (size_t I = 0; I < Parts.size(); ++I)
        Threads.emplace_back([&, I] {
            Database &D = Parts[I];
            Open[I] = D.Connect(Conninfo).empty() && D.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") &&
                      D.Exec("SET TRANSACTION SNAPSHOT '" + Snapshot + "'") && D.Exec("SET LOCAL jit = off");
        });
    for (std::thread &T : Threads) T.join();
    return std::all_of(Open.begin(), Open.end(), [](char O) { return O != 0; });
}

// How many connections read the whole table's cards at once, from how many
// pages of the table on (a smaller table is read on one).
constexpr size_t PartsMost = 4;
constexpr long long PagesForParts = 4096;

uint64_t U(long long V) {
    return V < 0 ? 0 : static_cast<uint64_t>(V);
}

std::string Failed(Database &Db, const std::string &What) {
    std::string Why = What + ": " + Db.Error();
    Db.Exec("ROLLBACK");
    return Why;
}

}  // namespace

CardRowIs ReportCardRow(const report::RowText *F, report::CardRow &Row) {
    int32_t Code = 0, Key = 0;
    int64_t Stored = 0;
    Row = report::CardRow();
    if (!F[K_END].Has() || !F[K_CODE].Has()) return CardRowIs::Untaken;
    if (!F[K_SESSION].Has() || !CopyTimeMs(F[K_END], Row.EndMs) || !CopyInt32(F[K_CODE], Code)) return CardRowIs::Bad;
    Row.Session = F[K_SESSION];
    Row.Code = Code;
    if ((Row.HaveStart = F[K_START].Has()) && !CopyTimeMs(F[K_START], Row.StartMs)) return CardRowIs::Bad;
    if ((Row.HaveDuration = F[K_DURATION].Has())) {
        if (!CopyInt64(F[K_DURATION], Row.DurationMs)) return CardRowIs::Bad;
        if (Row.DurationMs < 0) Row.DurationMs = 0;
    }
    if ((Row.HavePassed = F[K_PASSED].Has()) && !CopyBool(F[K_PASSED], Row.Passed)) return CardRowIs::Bad;
    if ((Row.HaveKey = F[K_KEY].Has())) {
        if (!CopyInt32(F[K_KEY], Key)) return CardRowIs::Bad;
        Row.Key = Key;
    }
    if (F[K_STORED].Has()) {
        if (!CopyInt64(F[K_STORED], Stored) || Stored < 0) return CardRowIs::Bad;
        Row.Order = static_cast<uint64_t>(Stored);
    }
    Row.Stage = F[K_STAGE];
    Row.Meaning = F[K_MEANING];
    Row.Group = F[K_GROUP];
    Row.Identity = F[K_IDENTITY];
    if (F[K_IDENTITY_ORDER].Has()) {
        if (!CopyInt64(F[K_IDENTITY_ORDER], Stored) || Stored < 0) return CardRowIs::Bad;
        Row.IdentityOrder = static_cast<uint64_t>(Stored);
    }
    return CardRowIs::Taken;
}

std::string ReportFromDatabase(Database &Db, Grouping By, int64_t Since, int64_t Until, bool Charts,
                               report::Summary &Out) {
    return ReportFromDatabase(Db, By, Since, Until, Charts, Out, ReportStatementSeen());
}

std::string ReportFromDatabase(Database &Db, Grouping By, int64_t Since, int64_t Until, bool Charts,
                               report::Summary &Out, const report::ReportSettings &Settings) {
    return ReportFromDatabase(Db, By, Since, Until, Charts, Out, ReportStatementSeen(), Settings);
}

std::string ReportFromDatabase(Database &Db, Grouping By, int64_t Since, int64_t Until, bool Charts,
                               report::Summary &Out, const ReportStatementSeen &Seen,
                               const report::ReportSettings &Settings) {
    auto Query = [&](const std::string &Sql, const std::vector<std::string> &Values = {}) {
        if (Seen) Seen(Sql, Values);
        return Values.empty() ? Db.Exec(Sql) : Db.Params(Sql, Values);
    };
    Out = report::Summary();
    Out.By = By;
    Out.Since = Since;
    Out.Until = Until;
    std::string Why = CheckSchema(Db);
    if (!Why.empty()) return Why;
    if (!Db.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") || !Db.Exec("SET LOCAL jit = off") ||
        !Db.Exec("SET LOCAL work_mem = '64MB'"))
        return Failed(Db, "the report cannot be read");
    std::vector<std::string> Values, None;
    const std::string Where = Window(Since, Until, Values), Written = Window(Since, Until, None, true);

    // The figures of each group and of the total, as the file report makes
    // them: the sessions of the window's cards, then its cards, one stream.
    report::Report Figures(By, Since, Until, Settings);
    // A window's sessions from its cards through the time index (a
    // semi-join would be planned through each session's cards instead).
    Result R = Query((Where.empty() ? std::string()
                                    : "WITH w AS MATERIALIZED (SELECT DISTINCT c.session FROM intlzr.cards c WHERE " +
                                          std::string(Taken) + Where + ") ") +
                         "SELECT s.session, s.batch, s.operator, s.fixture, s.station, s.device,"
                         " CASE WHEN s.check_values IS NOT NULL THEN array_to_string(s.check_values, ' ') END"
                         " FROM intlzr.sessions s" +
                         (Where.empty() ? "" : " JOIN w ON w.session = s.session"),
                     Values);
    if (!R) return Failed(Db, "the sessions cannot be read");
    for (int I = 0; I < R.Rows(); ++I) {
        std::string T[7];
        report::RowText F[7];
        for (int C = 0; C < 7; ++C)
            if (!R.IsNull(I, C)) {
                T[C] = R.Text(I, C);
                F[C] = report::RowText{T[C].data(), T[C].size()};
            }
        Figures.TakeSessionRow(report::SessionRow{F[0], F[1], F[2], F[3], F[4], F[5], F[6]});
    }
    // The whole table in parts by its pages (TID ranges), each on a
    // connection of its own in this snapshot, when it is large; else (a
    // window, a small table, no more connections to be had) in one.
    std::vector<std::string> Parts;
    std::vector<Database> Connections;
    if (Where.empty()) {
        R = Query("SELECT pg_export_snapshot(), pg_relation_size('intlzr.cards') /"
                  " current_setting('block_size')::bigint");
        if (!R) return Failed(Db, "the report's figures cannot be read");
        const std::string Snapshot = R.Text(0, 0);
        const long long Pages = R.Number(0, 1);
        const bool Plain = !Snapshot.empty() && Snapshot.find_first_not_of("0123456789ABCDEFabcdef-") == std::string::npos;
        if (Plain && Pages >= PagesForParts && !Db.Conninfo().empty()) {
            Connections = std::vector<Database>(PartsMost);
            if (!OpenParts(Db.Conninfo(), Snapshot, Connections)) Connections.clear();
        }
        for (size_t I = 0; I < Connections.size(); ++I) {
            const long long From = Pages * static_cast<long long>(I) / static_cast<long long>(PartsMost),
                            To = Pages * static_cast<long long>(I + 1) / static_cast<long long>(PartsMost);
            std::string Range;
            if (I > 0) Range += " AND c.ctid >= '(" + std::to_string(From) + ",0)'::tid";
            if (I + 1 < Connections.size()) Range += " AND c.ctid < '(" + std::to_string(To) + ",0)'::tid";
            Parts.push_back(CardsQuery(By, Range));
        }
    }
    if (Parts.empty()) Parts.push_back(CardsQuery(By, Written));
    for (const std::string &Sql : Parts)
        if (Seen) Seen(Sql, None);
    std::vector<CopyBinaryReader> Readers(Parts.size());
    std::vector<char> Ends(Parts.size(), 0);
    report::RowText Fields[K_COLUMNS];
    report::CardRow Row;
    // A message of part P: false when it is not one the report takes.
    auto Take = [&](size_t P, const char *Data, size_t N) {
        switch (Readers[P].Next(Data, N, Fields, K_COLUMNS)) {
            case CopyBinaryReader::Header:
                return true;
            case CopyBinaryReader::Trailer:
                Ends[P] = 1;
                return true;
            case CopyBinaryReader::Row:
                switch (ReportCardRow(Fields, Row)) {
                    case CardRowIs::Untaken:
                        return true;
                    case CardRowIs::Taken:
                        Figures.TakeCardRow(Row);
                        return !Figures.Full();
                    default:
                        return false;
                }
            default:
                return false;
        }
    };
    bool Read = true;
    std::string Refusal;
    if (Connections.empty()) {
        Read = Db.CopyOut(Parts[0], "binary", [&](const char *Data, size_t N) { return Take(0, Data, N); });
        if (!Read) Refusal = Db.Error();
    } else {
        Handover Hand(Connections.size());
        std::vector<std::string> Whys(Connections.size());
        std::vector<std::thread> Threads;
        for (size_t I = 0; I < Connections.size(); ++I)
            Threads.emplace_back([&, I] {
                Whys[I] = ReadPart(Connections[I], I, Parts[I], Hand);
                if (!Whys[I].empty()) Hand.Halt();
                Hand.ReaderDone();
            });
        Batch B;
        while (Hand.Get(B)) {
            if (!Read) continue;
            size_t From = 0;
            for (size_t End : B.Ends) {
                if (!Take(B.Part, B.Bytes.data() + From, End - From)) {
                    Read = false;
                    Refusal = "the database sent a row that cannot be read";
                    Hand.Halt();
                    break;
                }
                From = End;
            }
        }
        for (std::thread &T : Threads) T.join();
        for (const std::string &W : Whys)
            if (Read && !W.empty()) {
                Read = false;
                Refusal = W;
            }
    }
    if (!Read) {
        Db.Exec("ROLLBACK");
        if (Figures.Full()) return Figures.FullWhy();
        return "the report's figures cannot be read: " + Refusal;
    }
    const bool Ended = std::all_of(Ends.begin(), Ends.end(), [](char E) { return E != 0; });
    if (!Ended) {
        Db.Exec("ROLLBACK");
        return "the report's figures cannot be read: the database's rows ended early";
    }
    // The attempts outside the window of the identities the window's cards
    // have: in no figure, but an identity's first or last attempt may be one.
    if (!Where.empty()) {
        std::string Inside = Where.substr(4);
        R = Query("SELECT c.identity, floor(extract(epoch FROM c.end_at) * 1000)::bigint, c.stored FROM intlzr.cards c"
                  " WHERE c.identity IN (SELECT c.identity FROM intlzr.cards c WHERE c.identity <> '' AND " +
                      std::string(Taken) + Where + ") AND " + Taken + " AND NOT (" + Inside + ")",
                  Values);
        if (!R) return Failed(Db, "the cards' other attempts cannot be read");
        for (int I = 0; I < R.Rows(); ++I) {
            const std::string Id = R.Text(I, 0);
            Figures.TakeOutsideAttempt(report::RowText{Id.data(), Id.size()}, R.Number(I, 1),
                                       static_cast<uint64_t>(R.Number(I, 2)));
            if (Figures.Full()) {
                Db.Exec("ROLLBACK");
                return Figures.FullWhy();
            }
        }
    }
    // The alarms raised, as the station's record files have them (few: a
    // station raises one now and then), counted by the file report's own
    // accumulation; its window is the file report's.
    R = Query("SELECT session, station, fixture, alarm, (extract(epoch FROM time_at) * 1000)::bigint"
              " FROM intlzr.alarms WHERE NOT cleared ORDER BY file_key, line");
    if (!R) return Failed(Db, "the alarms cannot be read");
    for (int I = 0; I < R.Rows(); ++I) {
        std::string T[4];
        report::RowText F[4];
        for (int C = 0; C < 4; ++C)
            if (!R.IsNull(I, C)) {
                T[C] = R.Text(I, C);
                F[C] = report::RowText{T[C].data(), T[C].size()};
            }
        report::AlarmRow A;
        A.Session = F[0];
        A.Station = F[1];
        A.Fixture = F[2];
        A.Alarm = F[3];
        A.TimeMs = R.Number(I, 4);
        Figures.TakeAlarmRow(A);
        if (Figures.Full()) {
            Db.Exec("ROLLBACK");
            return Figures.FullWhy();
        }
    }
    const report::Summary Sum = Figures.Sum();
    Out.Total = Sum.Total;
    Out.Groups = Sum.Groups;
    Out.Hours = Sum.Hours;
    Out.CardsWithoutSession = Sum.CardsWithoutSession;
    Out.Settings = Sum.Settings;
    Out.Zone = Sum.Zone;
    if (Charts) Out.TotalCycles = Sum.TotalCycles;

    // The files the records came from, and their lines.
    std::map<std::string, std::string> Paths;  // file_key -> path
    R = Query("SELECT file_key, min(path), max(line), max(byte_at) FROM intlzr.files GROUP BY file_key"
                " ORDER BY min(path), file_key");
    if (!R) return Failed(Db, "the files cannot be read");
    for (int I = 0; I < R.Rows(); ++I) {
        Paths[R.Text(I, 0)] = R.Text(I, 1);
        Out.Files.push_back(R.Text(I, 1));
        Out.Lines += U(R.Number(I, 2));
        Out.Bytes += U(R.Number(I, 3));
    }
    // Records: sessions, ends and the cards taken (inside the window or not),
    // as the triggers keep them.
    R = Query("SELECT sessions, session_ends, interrupted, cards, cards_untaken FROM intlzr.totals");
    if (!R) return Failed(Db, "the records cannot be counted");
    Out.Records = U(R.Number(0, 0)) + U(R.Number(0, 1)) + U(R.Number(0, 3));
    Out.InterruptedCards = U(R.Number(0, 2));
    Out.OutsideWindow = U(R.Number(0, 3)) > Out.Total.Cards ? U(R.Number(0, 3)) - Out.Total.Cards : 0;
    const uint64_t Untaken = U(R.Number(0, 4));
    // and the alarm records (raised and cleared).
    R = Query("SELECT count(*) FROM intlzr.alarms");
    if (!R) return Failed(Db, "the alarms cannot be counted");
    Out.Records += U(R.Number(0, 0));
    // Problems: the lines stored as not records, and card records without a
    // code or an end, by file and line (the first ProblemsKept).
    R = Query("SELECT count(*) FILTER (WHERE reason LIKE 'not JSON%'), count(*) FILTER (WHERE reason LIKE 'cut off%'),"
                " count(*) FILTER (WHERE reason LIKE 'longer than%'), count(*) FROM intlzr.unparsed WHERE " +
                std::string(NotBlank));
    if (!R) return Failed(Db, "the lines that are not records cannot be read");
    Out.NotJson = U(R.Number(0, 0));
    Out.CutOff = U(R.Number(0, 1));
    Out.TooLong = U(R.Number(0, 2));
    Out.NotRecords = U(R.Number(0, 3)) - Out.NotJson - Out.CutOff - Out.TooLong + Untaken;
    const std::string Kept = std::to_string(report::Report::ProblemsKept);
    R = Query("SELECT p, line, reason FROM (SELECT path AS p, line, reason FROM intlzr.unparsed WHERE " +
                std::string(NotBlank) +
                " UNION ALL SELECT (SELECT min(path) FROM intlzr.files f WHERE f.file_key = c.file_key), line,"
                " 'a card record without its result code or end time' FROM intlzr.cards c WHERE " +
                NotTaken + ") x ORDER BY p, line LIMIT " + Kept);
    if (!R) return Failed(Db, "the lines that are not records cannot be read");
    for (int I = 0; I < R.Rows(); ++I)
        // The reason may quote the line (the database's words on a value it
        // refused): outside text, made printable as the text report needs.
        Out.Problems.push_back(report::Problem{R.Text(I, 0), U(R.Number(I, 1)), report::Printable(R.Text(I, 2))});
    // Notes: sessions whose end record counts other cards than there are.
    R = Query("SELECT session, ended, cards FROM intlzr.session_counts WHERE ended <> cards"
                " ORDER BY session LIMIT 100");
    if (!R) return Failed(Db, "the sessions' ends cannot be read");
    for (int I = 0; I < R.Rows(); ++I)
        Out.Notes.push_back("session " + R.Text(I, 0) + ": its end record counts " + R.Text(I, 1) +
                            " card(s), " + R.Text(I, 2) + " card record(s) were read");
    std::sort(Out.Notes.begin(), Out.Notes.end());
    // The records' chain as the shipper checked it.
    R = Query("SELECT session, file_key, line, misfit, (SELECT count(*) FROM intlzr.sessions WHERE chain IS NOT NULL),"
              " (SELECT count(*) FROM intlzr.chain_breaks) FROM (SELECT 1) one LEFT JOIN (SELECT * FROM"
              " intlzr.chain_breaks ORDER BY session LIMIT " + std::to_string(report::ChainTally::BrokenKept) +
              ") b ON true");
    if (!R) return Failed(Db, "the chain's breaks cannot be read");
    Out.Chain = report::ChainTallyAsShipped(R.Rows() ? R.Number(0, 4) : 0, R.Rows() ? R.Number(0, 5) : 0);
    for (int I = 0; I < R.Rows(); ++I)
        if (!R.IsNull(I, 0))
            Out.Chain.BrokenSessions.push_back("session " + report::Printable(R.Text(I, 0)) + ": file " +
                                               R.Text(I, 1) + " line " + R.Text(I, 2) + " " + R.Text(I, 3));
    if (!Db.Exec("COMMIT")) return Failed(Db, "the report cannot be read");
    return "";
}
