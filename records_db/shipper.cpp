// Record files stored in PostgreSQL, each record exactly once.
//
// A transaction holds a batch of lines in file order: the records go into
// their tables by COPY, in the order they came (or, when one of them is
// there already, through staging tables with ON CONFLICT DO NOTHING), and the
// files' positions move on in the same transaction. Whatever stops the shipper, the database holds either
// the whole batch and its positions or neither.
//
// While a batch is stored, the next one is read and classified on a thread
// of its own (ReadBatch), so that the parsing and the server's COPY run at
// the same time. The handoff: from the start of that read until the main
// thread collects it, the files (RecordWatch, RecordSource) are the reader's
// alone; the main thread touches only the database and the batch in hand,
// and reads no source but its path (which only Poll changes).

#include "shipper.h"

#include "ship_chain.h"

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classify.h"
#include "connection.h"
#include "follow.h"
#include "schema.h"

namespace {

int64_t NowMs() {
    struct timespec T {};
    clock_gettime(CLOCK_MONOTONIC, &T);
    return static_cast<int64_t>(T.tv_sec) * 1000 + T.tv_nsec / 1000000;
}

void SleepMs(int64_t Ms) {
    struct timespec T {};
    T.tv_sec = static_cast<time_t>(Ms / 1000);
    T.tv_nsec = static_cast<long>((Ms % 1000) * 1000000);
    nanosleep(&T, nullptr);  // a signal ends it early: the loop looks at Stop
}

// Lines on stderr; a problem said again at most once an interval, with how
// often it came meanwhile.
class Reporter {
  public:
    explicit Reporter(int Seconds) : interval_ms_(Seconds > 0 ? int64_t{Seconds} * 1000 : 60000) {}
    void Say(const std::string &Text) { std::fprintf(stderr, "intlzr-records: %s\n", Text.c_str()); }
    // Repeat false: said once, until it changes or is mended (a file that
    // is not there yet, while following).
    void Problem(const std::string &Where, const std::string &Text, bool Repeat = true) {
        last_error_ = Where + ": " + Text;
        last_where_ = Where;
        Seen &S = seen_[Where];
        int64_t Now = NowMs();
        if (S.Text == Text && (!Repeat || Now - S.ShownMs < interval_ms_)) {
            S.Since++;
            return;
        }
        std::string Line = Where + ": " + Text;
        if (S.Text == Text && S.Since > 0) Line += " (" + std::to_string(S.Since) + " more times since)";
        Say(Line);
        S.Text = Text;
        S.ShownMs = Now;
        S.Since = 0;
    }
    void Mended(const std::string &Where, const std::string &Text) {
        auto It = seen_.find(Where);
        if (It == seen_.end()) return;
        seen_.erase(It);
        Say(Where + ": " + Text);
    }
    bool StatusDue() {
        int64_t Now = NowMs();
        if (Now - status_ms_ < interval_ms_) return false;
        status_ms_ = Now;
        return true;
    }
    // The last problem, while it lasts ("" once it is mended).
    std::string LastError() const { return seen_.count(last_where_) ? last_error_ : ""; }

  private:
    struct Seen {
        std::string Text;
        int64_t ShownMs = 0;
        long Since = 0;
    };
    int64_t interval_ms_;
    int64_t status_ms_ = NowMs();
    std::map<std::string, Seen> seen_;
    std::string last_error_, last_where_;
};

struct Pending {
    RecordSource *Source;
    std::shared_ptr<const std::string> Key;  // the file's key when the line was read
    SourceLine Line;
    Classified What;
    size_t RecordAt = 0;  // where the record begins in Line (after a cut-off line's junk)
};

// The tables of the records, one per kind, in this order.
const int KindsCount = 4;

// A batch read from the files, classified, its records in COPY's text form
// for their own tables (Copy: sessions, cards, ends, alarms).
struct Prepared {
    std::vector<Pending> Lines;
    std::string Copy[KindsCount];
    long long Read = 0;  // lines read from the files
};

struct ToRead {
    RecordSource *Source;
    std::shared_ptr<const std::string> Key;
};

enum class Outcome { Stored, Lost, DataRefused, Refused, Stopped };

// The staging tables, one per kind: the target's columns, and the order.
const char *const Kinds[KindsCount] = {"sessions", "cards", "session_ends", "alarms"};

LineKind KindOf(int I) {
    return I == 0 ? LineKind::Session : I == 1 ? LineKind::Card : I == 2 ? LineKind::End : LineKind::Alarm;
}

int IndexOf(LineKind K) {
    return K == LineKind::Session ? 0 : K == LineKind::Card ? 1 : K == LineKind::End ? 2 : 3;
}

std::string ColumnList(LineKind Kind) {
    std::string L = Kind == LineKind::Card ? "session, card" : "session";
    for (const std::string &C : Columns(Kind)) L += ", " + C;
    return L + ", extra, file_key, line, chain_line";  // chain_line: the line's exact text (the records' chain)
}

std::string StageTable(int I) {
    return std::string("CREATE TEMP TABLE IF NOT EXISTS intlzr_stage_") + Kinds[I] +
           " ON COMMIT DELETE ROWS AS SELECT 0::integer AS ord, " + ColumnList(KindOf(I)) + " FROM intlzr." + Kinds[I] +
           " WITH NO DATA";
}

std::string InsertStaged(int I) {
    return std::string("INSERT INTO intlzr.") + Kinds[I] + " (" + ColumnList(KindOf(I)) + ") SELECT " +
           ColumnList(KindOf(I)) + " FROM pg_temp.intlzr_stage_" + Kinds[I] + " ORDER BY ord ON CONFLICT DO NOTHING";
}

const char *const InsertUnparsed =
    "INSERT INTO intlzr.unparsed (file_key, path, line, byte_at, reason, text, raw)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7::bytea) ON CONFLICT DO NOTHING";

const char *const MoveFile =
    "INSERT INTO intlzr.files (file_key, host, path, byte_at, line) VALUES ($1, $2, $3, $4, $5)"
    " ON CONFLICT DO NOTHING";

std::string HexBytes(const std::string &Raw) {
    static const char Digits[] = "0123456789abcdef";
    std::string Out = "\\x";
    for (char Byte : Raw) {
        unsigned char C = static_cast<unsigned char>(Byte);
        Out += Digits[C >> 4];
        Out += Digits[C & 15];
    }
    return Out;
}

std::string FirstLine(const std::string &Text) {
    return Text.substr(0, Text.find('\n'));
}

std::string HostOfKey(const std::string &Key) {
    return Key.substr(0, Key.find(':'));
}

void Classify(std::vector<Pending> &Batch, const ToRead &From, SourceLine &&L) {
    Pending P{From.Source, From.Key, std::move(L), Classified()};
    if (P.Line.Overlong) {
        P.What.Reason = "longer than " + std::to_string(MaxLineBytes) + " bytes (cut)";
        Batch.push_back(std::move(P));
        return;
    }
    P.What = ClassifyLine(P.Line.Text);
    if (P.What.Kind == LineKind::Unparsed) {
        size_t At = JunkBefore(P.Line.Text);
        if (At > 0) {
            std::string Rest = P.Line.Text.substr(At);
            Classified After = ClassifyLine(Rest);
            if (After.Kind != LineKind::Unparsed) {
                // A cut-off line ran into the next record: both are kept.
                Pending Junk{From.Source, From.Key, P.Line, Classified()};
                Junk.Line.Text.resize(At);
                Junk.What.Reason = "cut off (a record follows it on the same line)";
                Batch.push_back(std::move(Junk));
                P.What = std::move(After);
                P.RecordAt = At;
                Batch.push_back(std::move(P));
                return;
            }
        }
    }
    Batch.push_back(std::move(P));
}

// The records among Rows in COPY's text form, one text per kind (sessions,
// cards, ends, alarms); for the staging tables (not Direct) each row leads with its
// place in the batch.
void CopyText(const std::vector<const Pending *> &Rows, bool Direct, std::string (&Data)[KindsCount]) {
    int Ord = 0;
    for (const Pending *P : Rows) {
        LineKind K = P->What.Kind;
        std::string &D = Data[IndexOf(K)];
        if (!Direct) {
            D += std::to_string(++Ord);
            D += '\t';
        }
        CopyField(D, P->What.Session);
        if (K == LineKind::Card) D += '\t' + std::to_string(P->What.Card);
        for (size_t I = 0; I < P->What.Fields.size(); ++I) {
            D += '\t';
            if (P->What.Null[I]) {
                D += "\\N";
            } else {
                CopyField(D, P->What.Fields[I]);
            }
        }
        D += '\t';
        CopyField(D, P->What.Extra);
        D += '\t';
        CopyField(D, *P->Key);
        D += '\t';
        D += std::to_string(P->Line.Number);
        D += '\t';
        CopyField(D, P->Line.Text.substr(P->RecordAt));
        D += '\n';
    }
}

std::vector<const Pending *> RecordsOf(const std::vector<Pending> &Batch) {
    std::vector<const Pending *> Records;
    for (const Pending &P : Batch)
        if (P.What.Kind != LineKind::Unparsed) Records.push_back(&P);
    return Records;
}

// Lines From[Begin, End) of Lines (each with its source's place in From)
// classified, their records in COPY's text form.
struct Part {
    std::vector<Pending> Lines;
    std::string Copy[KindsCount];
};

Part ClassifyPart(const std::vector<ToRead> &From, std::vector<std::pair<size_t, SourceLine>> &Lines, size_t Begin,
                  size_t End) {
    Part P;
    P.Lines.reserve(End - Begin);
    for (size_t I = Begin; I < End; ++I) Classify(P.Lines, From[Lines[I].first], std::move(Lines[I].second));
    CopyText(RecordsOf(P.Lines), true, P.Copy);
    return P;
}

// A batch at least this long is classified in two halves at once.
const size_t HalvedFrom = 2000;

// Up to Max lines of the files From, classified and ready to COPY. Runs on
// the reader's thread: touches nothing but the sources From names. The
// first half of a long batch is classified on a helper thread meanwhile
// (ClassifyLine keeps no state between calls); each half touches only its
// own lines. Spent (a batch stored) is let go here too: memory is freed by
// a thread that is not storing, without contending with it for the
// allocator.
Prepared ReadBatch(const std::vector<ToRead> &From, size_t Max, std::vector<Pending> Spent, ShipChain *Chain) {
    std::vector<std::pair<size_t, SourceLine>> Lines;
    std::vector<SourceLine> Got;
    for (size_t F = 0; F < From.size() && Lines.size() < Max; ++F) {
        Got.clear();
        if (From[F].Source->Read(Got, Max - Lines.size()) > 0) From[F].Source->SetIdleSince(NowMs());
        for (SourceLine &L : Got) {
            if (Chain && !L.Overlong) Chain->Line(From[F].Source->Path(), *From[F].Key, L.Number, L.Text);
            Lines.emplace_back(F, std::move(L));
        }
    }
    const size_t Half = Lines.size() >= HalvedFrom ? Lines.size() / 2 : 0;
    std::future<Part> First;
    if (Half > 0) First = std::async(std::launch::async, ClassifyPart, std::cref(From), std::ref(Lines), 0, Half);
    Spent.clear();
    Part Second = ClassifyPart(From, Lines, Half, Lines.size());
    Prepared B;
    B.Read = static_cast<long long>(Lines.size());
    if (Half > 0) {
        Part A = First.get();
        B.Lines = std::move(A.Lines);
        B.Lines.insert(B.Lines.end(), std::make_move_iterator(Second.Lines.begin()),
                       std::make_move_iterator(Second.Lines.end()));
        for (int I = 0; I < KindsCount; ++I) B.Copy[I] = std::move(A.Copy[I]) + Second.Copy[I];
    } else {
        B.Lines = std::move(Second.Lines);
        for (int I = 0; I < KindsCount; ++I) B.Copy[I] = std::move(Second.Copy[I]);
    }
    return B;
}

class Shipper {
  public:
    Shipper(const ShipperOptions &O, ShipperCounts *C) : o_(O), counts_(C), rep_(O.StatusSeconds) {}
    int Run();

  private:
    bool Connect(bool &Fatal);
    bool Resume(RecordSource &S);
    std::vector<RecordSource *> Sources();
    // The started sources, to read from (on the main thread).
    std::vector<ToRead> Readable();
    // The batch the reader read meanwhile, once it is done (the files are
    // the main thread's again).
    void Collect();
    Outcome Store();
    Outcome StoreOneByOne();
    // Rows into the staging tables, or with Direct straight into their own.
    // A storing transaction begun. Shippers store one at a time: the
    // database's counts (kept by triggers, a row per session and one for
    // all) are locked by each transaction that adds records, and one that
    // waited for them while holding rows another needs would deadlock.
    bool Begin() { return db_.Exec("BEGIN") && db_.Exec("SELECT pg_advisory_xact_lock(7338652102)"); }
    bool StageRows(const std::vector<const Pending *> &Rows, bool Direct = false);
    bool InsertRecords();
    bool ClearStage();
    bool StoreUnparsed(const Pending &P, const std::string &Reason);
    bool MovePositions();
    Outcome Failure();
    // A stop request taken before COMMIT: the transaction rolls back whole.
    bool StopBeforeCommit();
    void Status(bool Force);
    bool Stopping() const { return o_.Stop && *o_.Stop; }
    // A connection or a transaction failed: waits and tries again (true), or,
    // pushing once, gives up after o_.Tries tries in a row (false).
    bool TryAgain(const std::string &What);

    const ShipperOptions &o_;
    ShipperCounts *counts_;
    Reporter rep_;
    Database db_;
    bool ready_ = false;
    std::string db_error_;  // what Connect met, when it is not libpq's own words
    std::vector<std::unique_ptr<RecordWatch>> watches_;
    std::vector<Pending> batch_;
    std::string copy_[KindsCount];     // batch_'s records for COPY, while its kinds are as read
    bool copy_ready_ = false;
    Prepared next_;           // read ahead, not in hand yet
    std::vector<Pending> spent_;  // stored, to be let go by the reader
    long long stored_ = 0, unparsed_ = 0, shown_stored_ = -1, new_ = 0, new_in_batch_ = 0, read_ = 0, transactions_ = 0;
    int64_t wait_ms_ = 250;
    int failed_tries_ = 0;
    std::string gave_up_;  // why a push gave up on the database
    // The records' chain, checked as the lines are read (by the reader,
    // one batch at a time); the breaks said and noted after a commit.
    ShipChain chain_;
    bool breaks_refused_ = false;
    void NoteChainBreaks(bool AtEnd);
    // The reader at work. Declared last, so that it is waited for before
    // the sources it reads go.
    std::future<Prepared> reading_;
};

bool Shipper::Connect(bool &Fatal) {
    Fatal = false;
    std::string Why = db_.Connect(o_.Conninfo);
    if (!Why.empty()) return false;
    if (o_.Init) {
        Why = InitSchema(db_);
        if (!Why.empty()) {
            if (db_.Lost()) return false;
            rep_.Say(Why);
            Fatal = true;
            return false;
        }
    }
    Why = CheckSchema(db_);
    if (!Why.empty()) {
        if (db_.Lost()) return false;
        rep_.Say(Why);
        Fatal = true;
        return false;
    }
    // The batch is sorted by its order in memory; the statements are short.
    if (!db_.Exec(StageTable(0)) || !db_.Exec(StageTable(1)) || !db_.Exec(StageTable(2)) || !db_.Exec(StageTable(3)) ||
        !db_.Exec("SET work_mem = '64MB'") || !db_.Exec("SET jit = off")) {
        std::string Refused = "refuses a temporary table (" + FirstLine(db_.Error()) +
                              "): the role needs TEMPORARY on the database";
        db_.Close();
        db_error_ = Refused;
        return false;
    }
    rep_.Mended("the database", "connected again");
    return true;
}

std::vector<ToRead> Shipper::Readable() {
    std::vector<ToRead> From;
    for (RecordSource *S : Sources())
        if (S->Started()) From.push_back({S, std::make_shared<const std::string>(S->Key())});
    return From;
}

void Shipper::Collect() {
    if (!reading_.valid()) return;
    next_ = reading_.get();
    read_ += next_.Read;
}

std::vector<RecordSource *> Shipper::Sources() {
    std::vector<RecordSource *> All;
    for (auto &W : watches_) {
        if (W->Current()) All.push_back(W->Current());
        for (auto &R : W->Rotated()) All.push_back(R.get());
    }
    return All;
}

// The stored position of S, if it fits the file; false when the database
// cannot be asked.
bool Shipper::Resume(RecordSource &S) {
    const std::string &Key = S.Key();
    if (Key.empty()) return true;  // its first line is not complete yet
    Result R = db_.Params(
        "SELECT byte_at, line FROM intlzr.files WHERE file_key = $1 ORDER BY byte_at DESC LIMIT 1", {Key});
    if (!R) return false;
    if (R.Rows() == 1 && S.Fits(R.Number(0, 0))) {
        S.StartAt(R.Number(0, 0), R.Number(0, 1));
    } else {
        S.StartAt(0, 0);
    }
    return true;
}

bool Shipper::StageRows(const std::vector<const Pending *> &Rows, bool Direct) {
    std::string Made[KindsCount];
    const std::string *Data = copy_;
    // Straight in, the records are the whole batch's, made ready by the reader.
    if (!Direct || !copy_ready_) {
        CopyText(Rows, Direct, Made);
        Data = Made;
    }
    for (int I = 0; I < KindsCount; ++I) {
        if (Data[I].empty()) continue;
        std::string Table = Direct ? std::string("intlzr.") + Kinds[I] + " (" + ColumnList(KindOf(I)) + ")"
                                   : std::string("pg_temp.intlzr_stage_") + Kinds[I] + " (ord, " +
                                         ColumnList(KindOf(I)) + ")";
        if (!db_.CopyRows(Table, Data[I])) return false;
    }
    return true;
}

bool Shipper::InsertRecords() {
    for (int I = 0; I < KindsCount; ++I) {
        Result R = db_.Exec(InsertStaged(I));
        if (!R) return false;
        new_in_batch_ += R.Affected();
    }
    return true;
}

bool Shipper::ClearStage() {
    return static_cast<bool>(db_.Exec("TRUNCATE pg_temp.intlzr_stage_sessions, pg_temp.intlzr_stage_cards,"
                    " pg_temp.intlzr_stage_session_ends, pg_temp.intlzr_stage_alarms"));
}

bool Shipper::StoreUnparsed(const Pending &P, const std::string &Reason) {
    return static_cast<bool>(db_.Params(InsertUnparsed, {*P.Key, P.Source->Path(),
                                                         std::to_string(P.Line.Number), std::to_string(P.Line.ByteAt),
                                                         Reason, PrintableText(P.Line.Text), HexBytes(P.Line.Text)}));
}

bool Shipper::MovePositions() {
    // Under the key each line was read with (a file cut short since is
    // another file, of another key).
    std::map<std::string, const Pending *> Last;
    for (const Pending &P : batch_) Last[*P.Key] = &P;
    for (auto &[Key, P] : Last)
        if (!db_.Params(MoveFile, {Key, HostOfKey(Key), P->Source->Path(), std::to_string(P->Line.ByteEnd),
                                   std::to_string(P->Line.Number)}))
            return false;
    return true;
}

Outcome Shipper::Failure() {
    const std::string &State = db_.ErrorState();
    if (db_.Lost() || State.empty() || State.rfind("08", 0) == 0 || State.rfind("57", 0) == 0 ||
        State.rfind("53", 0) == 0 || State.rfind("40", 0) == 0)
        return Outcome::Lost;
    db_.Exec("ROLLBACK");
    if (State.rfind("22", 0) == 0 || State.rfind("23", 0) == 0) return Outcome::DataRefused;
    return Outcome::Refused;
}

bool Shipper::StopBeforeCommit() {
    if (!Stopping()) return false;
    db_.Exec("ROLLBACK");
    return true;
}

bool Shipper::TryAgain(const std::string &What) {
    ++failed_tries_;
    if (!o_.Follow && failed_tries_ >= o_.Tries) {
        gave_up_ = What;
        rep_.Say("the database " + What + "; gave up after " + std::to_string(failed_tries_) +
                 (failed_tries_ == 1 ? " try" : " tries") + " (--tries), nothing more stored");
        return false;
    }
    char Wait[32];
    std::snprintf(Wait, sizeof Wait, "%g", static_cast<double>(wait_ms_) / 1000.0);
    rep_.Problem("the database", What + "; trying again in " + Wait + " s");
    SleepMs(wait_ms_);
    wait_ms_ = std::min<int64_t>(wait_ms_ * 2, 30000);
    return true;
}

Outcome Shipper::Store() {
    std::vector<const Pending *> Records = RecordsOf(batch_);
    new_in_batch_ = 0;
    // Records seen for the first time go straight in by COPY; should one be
    // there already (another shipper, a file read again), the batch goes
    // through the staging tables, where such a record is passed over.
    if (!Begin() || !db_.Exec("SAVEPOINT direct")) return Failure();
    if (StageRows(Records, true)) {
        new_in_batch_ = static_cast<long long>(Records.size());
        if (!db_.Exec("RELEASE SAVEPOINT direct")) return Failure();
    } else if (db_.ErrorState() == "23505" && !db_.Lost()) {
        if (!db_.Exec("ROLLBACK TO SAVEPOINT direct") || !StageRows(Records) || !InsertRecords()) return Failure();
    } else {
        return Failure();
    }
    for (const Pending &P : batch_)
        if (P.What.Kind == LineKind::Unparsed && !StoreUnparsed(P, P.What.Reason)) return Failure();
    if (!MovePositions()) return Failure();
    if (StopBeforeCommit()) return Outcome::Stopped;
    if (!db_.Exec("COMMIT")) return Failure();
    return Outcome::Stored;
}

// A record the database refuses (a time that is no time, a number out of
// range) goes to unparsed with the database's reason; the others are stored.
Outcome Shipper::StoreOneByOne() {
    new_in_batch_ = 0;
    if (!Begin()) return Failure();
    for (Pending &P : batch_) {
        if (P.What.Kind == LineKind::Unparsed) {
            if (!StoreUnparsed(P, P.What.Reason)) return Failure();
            continue;
        }
        if (!ClearStage() || !db_.Exec("SAVEPOINT one")) return Failure();
        if (StageRows({&P}) && InsertRecords()) {
            if (!db_.Exec("RELEASE SAVEPOINT one")) return Failure();
            continue;
        }
        std::string Why = "the database refuses it: " + FirstLine(db_.Error());
        if (db_.Lost() || !db_.Exec("ROLLBACK TO SAVEPOINT one")) return Failure();
        P.What.Kind = LineKind::Unparsed;
        P.What.Reason = Why;
        copy_ready_ = false;
        if (!StoreUnparsed(P, Why)) return Failure();
    }
    if (!MovePositions()) return Failure();
    if (StopBeforeCommit()) return Outcome::Stopped;
    if (!db_.Exec("COMMIT")) return Failure();
    return Outcome::Stored;
}

void Shipper::Status(bool Force) {
    if (!Force && (o_.StatusSeconds <= 0 || !rep_.StatusDue())) return;
    int64_t Behind = 0;
    for (RecordSource *S : Sources()) Behind += S->Behind();
    const size_t InHand = batch_.size() + next_.Lines.size();
    if (!Force && stored_ == shown_stored_ && InHand == 0 && Behind == 0) return;
    shown_stored_ = stored_;
    std::string Line = "stored " + std::to_string(stored_) + " records and " + std::to_string(unparsed_) +
                       " lines that are not records; behind: " + std::to_string(InHand) +
                       " lines in hand, " + std::to_string(Behind) + " bytes not yet read";
    if (!rep_.LastError().empty()) Line += "; last problem: " + rep_.LastError();
    rep_.Say(Line);
}

// Each session found broken: said once, noted in intlzr.chain_breaks (its
// records are stored as they are).
void Shipper::NoteChainBreaks(bool AtEnd) {
    for (const ChainBreak &B : chain_.Broken(AtEnd)) {
        rep_.Say(B.Path + " line " + std::to_string(B.Line) + ": the chain of session " + PrintableText(B.Session) +
                 " is broken there (" + B.Misfit +
                 "): its records are stored as they are, the session noted in intlzr.chain_breaks; intlzr-records "
                 "verify tells more");
        if (!ready_ || breaks_refused_) continue;
        if (!db_.Params("INSERT INTO intlzr.chain_breaks (session, file_key, line, misfit) VALUES ($1, $2, $3, $4)"
                        " ON CONFLICT DO NOTHING",
                        {B.Session, B.FileKey, std::to_string(B.Line), B.Misfit})) {
            breaks_refused_ = true;
            rep_.Say("the database refuses a row of intlzr.chain_breaks (" + FirstLine(db_.Error()) +
                     "): the role needs INSERT on it");
        }
    }
}

int Shipper::Run() {
    for (const std::string &F : o_.Files) watches_.push_back(std::unique_ptr<RecordWatch>(new RecordWatch(F)));
    bool FileFailed = false;
    while (!Stopping()) {
        Collect();
        if (!ready_) {
            bool Fatal = false;
            db_error_.clear();
            if (!Connect(Fatal)) {
                if (Fatal) return 1;
                if (Stopping()) break;
                std::string Why = db_error_.empty() ? FirstLine(db_.Error()) : db_error_;
                if (!TryAgain(db_error_.empty() ? "cannot be reached (" + Why + ")" : Why)) break;
                continue;
            }
            ready_ = true;
        }
        // The files as they are now.
        for (auto &W : watches_) {
            std::string Why = W->Poll(Sources());
            if (!Why.empty() || (!W->Current() && !W->ReadElsewhere())) {
                std::string Text = "cannot be read (" + (Why.empty() ? std::string("no such file") : Why) + ")";
                if (!o_.Follow) {
                    rep_.Say(W->Path() + ": " + Text);
                    FileFailed = true;
                } else {
                    rep_.Problem(W->Path(), Text + (W->Current() ? "; the file read before is read to its end"
                                                                 : "; waiting for it"),
                                 false);
                }
            } else {
                rep_.Mended(W->Path(), "being read");
            }
        }
        if (!o_.Follow && FileFailed) return 1;
        bool Lost = false;
        for (RecordSource *S : Sources()) {
            S->Changed();
            if (!S->Started() && !Resume(*S)) Lost = true;
        }
        if (Lost) {
            std::string Why = "lost (" + FirstLine(db_.Error()) + ")";
            db_.Close();
            ready_ = false;
            if (!TryAgain(Why)) break;
            continue;
        }
        // The next batch, unless the last one is still to be stored: the one
        // read ahead, else one read now.
        if (batch_.empty()) {
            Prepared B;
            if (!next_.Lines.empty()) {
                B = std::move(next_);
                next_ = Prepared();
            } else {
                B = ReadBatch(Readable(), o_.Batch, std::move(spent_), &chain_);
                spent_.clear();
                read_ += B.Read;
            }
            batch_ = std::move(B.Lines);
            for (int I = 0; I < KindsCount; ++I) copy_[I] = std::move(B.Copy[I]);
            copy_ready_ = true;
        }
        if (!batch_.empty()) {
            // The reader goes on with the next batch meanwhile.
            if (next_.Lines.empty() && !reading_.valid()) {
                reading_ = std::async(std::launch::async, ReadBatch, Readable(), o_.Batch, std::move(spent_), &chain_);
                spent_.clear();
            }
            Outcome O = Store();
            if (O == Outcome::DataRefused) O = StoreOneByOne();
            if (O == Outcome::Stopped) break;
            if (O == Outcome::Stored) {
                ++transactions_;
                for (const Pending &P : batch_) (P.What.Kind == LineKind::Unparsed ? unparsed_ : stored_)++;
                new_ += new_in_batch_;
                spent_ = std::move(batch_);
                batch_.clear();
                copy_ready_ = false;
                failed_tries_ = 0;
                wait_ms_ = 250;
                rep_.Mended("the database", "storing again");
                Collect();
                NoteChainBreaks(false);
                Status(false);
                continue;
            }
            if (O == Outcome::Lost) {
                std::string Why = "lost (" + FirstLine(db_.Error()) + ")";
                db_.Close();
                ready_ = false;
                if (!TryAgain(Why)) break;
                continue;
            }
            std::string Why = "refuses the records (" + FirstLine(db_.Error()) + ")";
            if (!o_.Follow) {
                rep_.Say("the database: " + Why);
                return 1;
            }
            TryAgain(Why);
            continue;
        }
        failed_tries_ = 0;
        wait_ms_ = 250;
        // Nothing to store: rotated files that stopped growing are let go.
        int64_t Now = NowMs();
        for (auto &W : watches_) {
            auto &R = W->Rotated();
            R.erase(std::remove_if(R.begin(), R.end(),
                                   [&](const std::unique_ptr<RecordSource> &S) {
                                       return S->Started() && S->Behind() == 0 && Now - S->IdleSince() > 60000;
                                   }),
                    R.end());
        }
        Status(false);
        if (!o_.Follow) break;
        SleepMs(100);
    }
    Collect();
    if (batch_.empty() && next_.Lines.empty()) NoteChainBreaks(true);
    if (gave_up_.empty() && !Stopping())
        for (RecordSource *S : Sources())
            if (S->Behind() > 0)
                rep_.Say(S->Path() + ": its last line is not complete (" + std::to_string(S->Behind()) +
                         " bytes): not stored; it will be once its newline is there");
    std::string Closing = "read " + std::to_string(read_) + " lines past what the database held; " +
                          std::to_string(new_) + " new records stored, " + std::to_string(stored_ - new_) +
                          " already there, " + std::to_string(unparsed_) + " lines that are not records";
    if (!batch_.empty() || !next_.Lines.empty())
        Closing += "; " + std::to_string(batch_.size() + next_.Lines.size()) + " lines read but not stored";
    if (Stopping()) Closing += "; stopped by signal " + std::to_string(*o_.Stop);
    rep_.Say(Closing);
    if (counts_) {
        counts_->Records = stored_;
        counts_->New = new_;
        counts_->Unparsed = unparsed_;
        counts_->Transactions = transactions_;
    }
    if (Stopping()) return 128 + *o_.Stop;
    if (!gave_up_.empty()) return 3;
    return FileFailed ? 1 : 0;
}

}  // namespace

int RunShipper(const ShipperOptions &Options, ShipperCounts *Counts) {
    Shipper S(Options, Counts);
    return S.Run();
}
