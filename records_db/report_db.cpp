// The report's figures computed by the database. One statement reads the
// window's cards once (a materialized CTE, through cards_end_at) and answers
// every per-group figure as rows of a few kinds; a handful of small
// statements answer the rest (files, record counts, problems, notes) from
// what the schema keeps as the records come in (totals, session_counts, the
// partial index cards_untaken), so that a window reads only its window. The
// definitions follow the file report's (report/read.cpp) figure by figure.

#include "report_db.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "schema.h"

namespace {

using report::Grouping;

// The group of a card, as the file report picks it: the card's own field,
// else its session record's, else "(none)".
std::string GroupExpression(Grouping By) {
    auto CardText = [](const char *Field) {
        return std::string("CASE WHEN jsonb_typeof(c.extra->'") + Field + "') = 'string' THEN c.extra->>'" + Field +
               "' END";
    };
    switch (By) {
        case Grouping::Session:
            return "c.session";
        case Grouping::Day:
            return "to_char(c.end_at AT TIME ZONE 'UTC', 'YYYY-MM-DD')";
        case Grouping::Batch:
            return "coalesce(" + CardText("batch") + ", s.batch, '(none)')";
        case Grouping::Operator:
            return "coalesce(" + CardText("operator") + ", s.operator, '(none)')";
        case Grouping::Fixture:
            return "coalesce(c.fixture, s.fixture, '(none)')";
        case Grouping::Device:
            return "coalesce(c.device, s.device, '(none)')";
        case Grouping::Station:
            return "coalesce(" + CardText("station") + ", s.station, '(none)')";
        default:
            return "''";
    }
}

// A card the file report takes: one with a result code and an end time;
// the others are the schema's partial index cards_untaken, in its words.
const char *const Taken = "c.code IS NOT NULL AND c.end_at IS NOT NULL";
const char *const NotTaken = "c.code IS NULL OR c.end_at IS NULL";

// A line the shipper stored that the file report skips: blank (blanks,
// tabs, a carriage return at its end; the text as PrintableText writes it).
const char *const NotBlank = "text !~ '^[ \\t]*(\\\\x0d)?$'";

std::string Ms(const std::string &Time) {
    return "floor(extract(epoch FROM " + Time + ") * 1000)::bigint";
}

// The window as SQL over c.end_at, with its values ($1, $2 as needed).
std::string Window(int64_t Since, int64_t Until, std::vector<std::string> &Values) {
    std::string W;
    if (Since != INT64_MIN) {
        Values.push_back(report::TimeText(Since));
        W += " AND c.end_at >= $" + std::to_string(Values.size()) + "::timestamptz";
    }
    if (Until != INT64_MAX) {
        Values.push_back(report::TimeText(Until));
        W += " AND c.end_at < $" + std::to_string(Values.size()) + "::timestamptz";
    }
    return W;
}

// A cycle time as the histogram's bucket value (CycleHistogram: exact below
// FineLimitMs, its second below CoarseLimitMs, CoarseLimitMs above).
std::string BucketValue(const std::string &Ms) {
    const std::string Fine = std::to_string(report::CycleHistogram::FineLimitMs),
                      Coarse = std::to_string(report::CycleHistogram::CoarseLimitMs);
    return "CASE WHEN " + Ms + " < " + Fine + " THEN " + Ms + " WHEN " + Ms + " < " + Coarse + " THEN " + Ms +
           " - " + Ms + " % 1000 ELSE " + Coarse + " END";
}

std::string FiguresQuery(Grouping By, const std::string &Where) {
    const std::string Cards =
        "SELECT " + GroupExpression(By) +
        " AS g, c.session, coalesce(c.passed, c.code = 0) AS ok, c.code,"
        // What only the failed cards' result codes need is left out of the others.
        " CASE WHEN NOT coalesce(c.passed, c.code = 0) THEN coalesce(c.stage, '') END AS stage,"
        " CASE WHEN NOT coalesce(c.passed, c.code = 0) THEN coalesce(c.key, -1) END AS key,"
        " CASE WHEN NOT coalesce(c.passed, c.code = 0) THEN coalesce(nullif(c.meaning, ''), '(no meaning recorded)')"
        " END AS meaning, c.stored,"
        " CASE WHEN c.duration_ms < 0 THEN 0 ELSE c.duration_ms END AS d, " +
        Ms("c.end_at") + " AS e, " +
        Ms("CASE WHEN c.start_at IS NULL OR c.start_at > c.end_at THEN c.end_at ELSE c.start_at END") +
        " AS f, s.session IS NULL AS orphan"
        " FROM intlzr.cards c LEFT JOIN intlzr.sessions s ON s.session = c.session WHERE " +
        std::string(Taken) + Where;
    // Kinds of rows: G a group (t = 1: the total), C a result code of a
    // group, R a group's running time, K a check value set of a group, H an
    // hour. Columns: kind, t, g, two texts, then numbers.
    return "WITH c AS MATERIALIZED (" + Cards +
           "),"
           " groups AS (SELECT grouping(g) AS t, g, count(*) AS cards, count(*) FILTER (WHERE ok) AS passed,"
           "  count(*) FILTER (WHERE d IS NULL) AS without, count(d) AS timed,"
           "  percentile_disc(ARRAY[0.5, 0.95, 0.99]) WITHIN GROUP (ORDER BY d) AS p, min(d) AS lo, max(d) AS hi,"
           "  count(*) FILTER (WHERE orphan) AS orphans"
           "  FROM c GROUP BY GROUPING SETS ((g), ())),"
           " codes AS (SELECT grouping(g) AS t, g, code, stage, key, count(*) AS n,"
           "  (array_agg(meaning ORDER BY stored))[1] AS meaning"
           "  FROM c WHERE NOT ok GROUP BY GROUPING SETS ((g, code, stage, key), (code, stage, key))),"
           " parts AS (SELECT grouping(g) AS t, g, session, min(f) AS f, max(e) AS e, count(*) AS n"
           "  FROM c GROUP BY GROUPING SETS ((g, session), (session))),"
           // The union of the parts' spans: a part opens an island when it starts
           // after every part before it (by start) has ended.
           " marked AS (SELECT t, g, f, e, CASE WHEN f <= max(e) OVER (PARTITION BY t, g ORDER BY f, e"
           "  ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING) THEN 0 ELSE 1 END AS opens FROM parts),"
           " islands AS (SELECT t, g, f, e, sum(opens) OVER (PARTITION BY t, g ORDER BY f, e ROWS UNBOUNDED PRECEDING)"
           "  AS island FROM marked),"
           " running AS (SELECT t, g, sum(span) AS ms FROM (SELECT t, g, max(e) - min(f) AS span FROM islands"
           "  GROUP BY t, g, island) i GROUP BY t, g),"
           // A session's check values, once per part of it (not per card).
           " checks AS (SELECT t, g, CASE WHEN s.session IS NULL THEN '(no session record)'"
           "  WHEN s.check_values IS NULL THEN '(not recorded)' WHEN cardinality(s.check_values) = 0 THEN '(no keys)'"
           "  ELSE array_to_string(s.check_values, ' ') END AS checks, sum(n) AS n"
           "  FROM parts p LEFT JOIN intlzr.sessions s ON s.session = p.session GROUP BY 1, 2, 3),"
           " hours AS (SELECT e / 3600000 AS hour, count(*) AS n, count(*) FILTER (WHERE ok) AS passed FROM c"
           "  GROUP BY hour)"
           " SELECT 'G', t, g, p::text, NULL, cards, passed, without, timed, lo, hi, orphans FROM groups"
           " UNION ALL SELECT 'C', t, g, stage, meaning, code, key, n, NULL, NULL, NULL, NULL FROM codes"
           " UNION ALL SELECT 'R', t, g, NULL, NULL, ms, NULL, NULL, NULL, NULL, NULL, NULL FROM running"
           " UNION ALL SELECT 'K', t, g, checks, NULL, n, NULL, NULL, NULL, NULL, NULL, NULL FROM checks"
           " UNION ALL SELECT 'H', 1, NULL, NULL, NULL, hour, n, passed, NULL, NULL, NULL, NULL FROM hours";
}

// "{3100,3300,NULL}" to its numbers (-1 for NULL).
std::vector<int64_t> Numbers(const std::string &Array) {
    std::vector<int64_t> Out;
    size_t At = Array.empty() ? std::string::npos : 1;
    while (At != std::string::npos && At < Array.size()) {
        size_t End = Array.find_first_of(",}", At);
        if (End == std::string::npos) break;
        std::string V = Array.substr(At, End - At);
        Out.push_back(V == "NULL" || V.empty() ? -1 : std::strtoll(V.c_str(), nullptr, 10));
        At = End + 1;
    }
    return Out;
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
    std::vector<std::string> Values;
    const std::string Where = Window(Since, Until, Values);

    // The figures of each group and of the total.
    Result R = Query(FiguresQuery(By, Where), Values);
    if (!R) return Failed(Db, "the report's figures cannot be read");
    std::map<std::string, report::GroupFigures> Groups;
    auto Figures = [&](const Result &Row, int I) -> report::GroupFigures & {
        if (Row.Text(I, 1) == "1") return Out.Total;
        report::GroupFigures &G = Groups[Row.Text(I, 2)];
        G.Name = Row.Text(I, 2);
        return G;
    };
    for (int I = 0; I < R.Rows(); ++I) {
        const std::string Kind = R.Text(I, 0);
        if (Kind == "H") {
            report::TimeBin &B = Out.Hours[R.Number(I, 5)];
            B.Cards = U(R.Number(I, 6));
            B.Passed = U(R.Number(I, 7));
            continue;
        }
        if (By == Grouping::None && R.Text(I, 1) != "1") continue;
        report::GroupFigures &G = Figures(R, I);
        if (Kind == "G") {
            G.Cards = U(R.Number(I, 5));
            G.Passed = U(R.Number(I, 6));
            G.Failed = G.Cards - G.Passed;
            G.WithoutCycle = U(R.Number(I, 7));
            G.Cycle.Count = U(R.Number(I, 8));
            if (G.Cycle.Count) {
                G.Cycle.ShortestMs = R.Number(I, 9);
                G.Cycle.LongestMs = R.Number(I, 10);
                std::vector<int64_t> P = Numbers(R.Text(I, 3));
                if (P.size() == 3) {
                    G.Cycle.MedianMs = report::CycleHistogram::ShownMs(P[0], G.Cycle.LongestMs);
                    G.Cycle.P95Ms = report::CycleHistogram::ShownMs(P[1], G.Cycle.LongestMs);
                    G.Cycle.P99Ms = report::CycleHistogram::ShownMs(P[2], G.Cycle.LongestMs);
                }
            }
            if (R.Text(I, 1) == "1") Out.CardsWithoutSession = U(R.Number(I, 11));
        } else if (Kind == "C") {
            report::CodeCount C;
            C.Stage = R.Text(I, 3);
            C.Meaning = R.Text(I, 4);
            C.Code = static_cast<int>(R.Number(I, 5));
            C.Key = static_cast<int>(R.Number(I, 6));
            C.Count = U(R.Number(I, 7));
            G.Codes.push_back(C);
        } else if (Kind == "R") {
            G.RunningMs = R.Number(I, 5);
        } else if (Kind == "K") {
            G.CheckValues[R.Text(I, 3)] = U(R.Number(I, 5));
        }
    }
    report::ParetoOrder(Out.Total.Codes);
    for (auto &G : Groups) report::ParetoOrder(G.second.Codes);
    for (auto &G : Groups) Out.Groups.push_back(std::move(G.second));
    std::stable_partition(Out.Groups.begin(), Out.Groups.end(),
                          [](const report::GroupFigures &G) { return G.Name != report::NoValue; });
    Out.Total.Name = "Total";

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
    // The total's cycle-time chart, in the bins the file report makes.
    if (Charts && Out.Total.Cycle.Count) {
        report::CycleBins &B = Out.TotalCycles;
        B = report::CycleBinLayout(Out.Total.Cycle.ShortestMs, Out.Total.Cycle.P99Ms);
        const std::string V = BucketValue("CASE WHEN c.duration_ms < 0 THEN 0 ELSE c.duration_ms END"), From = std::to_string(B.FromMs);
        R = Query("SELECT least((v - " + From + ") / " + std::to_string(B.WidthMs) + ", " +
                          std::to_string(B.Counts.size() - 1) + "), count(*) FROM (SELECT " + V +
                          " AS v FROM intlzr.cards c WHERE " + Taken + " AND c.duration_ms IS NOT NULL" + Where +
                          ") x WHERE v >= " + From + " GROUP BY 1",
                      Values);
        if (!R) return Failed(Db, "the cycle times cannot be read");
        for (int I = 0; I < R.Rows(); ++I) {
            long long Bin = R.Number(I, 0);
            if (Bin >= 0 && static_cast<size_t>(Bin) < B.Counts.size()) B.Counts[static_cast<size_t>(Bin)] = U(R.Number(I, 1));
        }
    }
    if (!Db.Exec("COMMIT")) return Failed(Db, "the report cannot be read");
    return "";
}
