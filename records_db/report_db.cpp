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
#include <cstdlib>
#include <map>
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
// card's result code needs left out of the others), as COPY sends them.
enum CardColumn { K_SESSION, K_END, K_START, K_DURATION, K_CODE, K_PASSED, K_STAGE, K_KEY, K_MEANING, K_STORED,
                  K_GROUP, K_COLUMNS };

std::string CardsQuery(Grouping By, const std::string &Where) {
    const char *const Failed = "CASE WHEN NOT coalesce(c.passed, c.code = 0) THEN ";
    const std::string Own = OwnGroupExpression(By);
    return std::string("SELECT c.session, c.end_at, c.start_at, c.duration_ms, c.code, c.passed, ") + Failed +
           "c.stage END, " + Failed + "c.key END, " + Failed + "c.meaning END, " + Failed + "c.stored END, " +
           (Own.empty() ? "NULL::text" : Own) + " FROM intlzr.cards c WHERE " + Taken + Where;
}

// One row of CardsQuery into Row; false when it is not one it can send.
bool CardRowOf(const report::RowText *F, report::CardRow &Row) {
    int32_t Code = 0, Key = 0;
    int64_t Stored = 0;
    Row = report::CardRow();
    if (!F[K_SESSION].Has() || !CopyTimeMs(F[K_END], Row.EndMs) || !CopyInt32(F[K_CODE], Code)) return false;
    Row.Session = F[K_SESSION];
    Row.Code = Code;
    if ((Row.HaveStart = F[K_START].Has()) && !CopyTimeMs(F[K_START], Row.StartMs)) return false;
    if ((Row.HaveDuration = F[K_DURATION].Has())) {
        if (!CopyInt64(F[K_DURATION], Row.DurationMs)) return false;
        if (Row.DurationMs < 0) Row.DurationMs = 0;
    }
    if ((Row.HavePassed = F[K_PASSED].Has()) && !CopyBool(F[K_PASSED], Row.Passed)) return false;
    if ((Row.HaveKey = F[K_KEY].Has())) {
        if (!CopyInt32(F[K_KEY], Key)) return false;
        Row.Key = Key;
    }
    if (F[K_STORED].Has()) {
        if (!CopyInt64(F[K_STORED], Stored) || Stored < 0) return false;
        Row.Order = static_cast<uint64_t>(Stored);
    }
    Row.Stage = F[K_STAGE];
    Row.Meaning = F[K_MEANING];
    Row.Group = F[K_GROUP];
    return true;
}

uint64_t U(long long V) {
    return V < 0 ? 0 : static_cast<uint64_t>(V);
}

std::string Failed(Database &Db, const std::string &What) {
    std::string Why = What + ": " + Db.Error();
    Db.Exec("ROLLBACK");
    return Why;
}

}  // namespace

std::string ReportFromDatabase(Database &Db, Grouping By, int64_t Since, int64_t Until, bool Charts,
                               report::Summary &Out) {
    return ReportFromDatabase(Db, By, Since, Until, Charts, Out, ReportStatementSeen());
}

std::string ReportFromDatabase(Database &Db, Grouping By, int64_t Since, int64_t Until, bool Charts,
                               report::Summary &Out, const ReportStatementSeen &Seen) {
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
    report::Report Figures(By, Since, Until);
    Result R = Query("SELECT s.session, s.batch, s.operator, s.fixture, s.station, s.device,"
                     " CASE WHEN s.check_values IS NOT NULL THEN array_to_string(s.check_values, ' ') END"
                     " FROM intlzr.sessions s" +
                         (Where.empty() ? std::string()
                                        : " WHERE s.session IN (SELECT c.session FROM intlzr.cards c WHERE " +
                                              std::string(Taken) + Where + ")"),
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
    const std::string Cards = CardsQuery(By, Written);
    if (Seen) Seen(Cards, None);
    CopyBinaryReader Reader;
    bool Ended = false;
    report::RowText Fields[K_COLUMNS];
    report::CardRow Row;
    if (!Db.CopyOut(Cards, "binary", [&](const char *Data, size_t N) {
            switch (Reader.Next(Data, N, Fields, K_COLUMNS)) {
                case CopyBinaryReader::Header:
                    return true;
                case CopyBinaryReader::Trailer:
                    Ended = true;
                    return true;
                case CopyBinaryReader::Row:
                    if (!CardRowOf(Fields, Row)) return false;
                    Figures.TakeCardRow(Row);
                    return !Figures.Full();
                default:
                    return false;
            }
        })) {
        if (!Figures.Full()) return Failed(Db, "the report's figures cannot be read");
        Db.Exec("ROLLBACK");
        return report::TooManyGroups(By);
    }
    if (!Ended) {
        Db.Exec("ROLLBACK");
        return "the report's figures cannot be read: the database's rows ended early";
    }
    const report::Summary Sum = Figures.Sum();
    Out.Total = Sum.Total;
    Out.Groups = Sum.Groups;
    Out.Hours = Sum.Hours;
    Out.CardsWithoutSession = Sum.CardsWithoutSession;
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
    if (!Db.Exec("COMMIT")) return Failed(Db, "the report cannot be read");
    return "";
}
