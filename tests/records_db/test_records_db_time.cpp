// The database laid out for time: a report over a window reads the window's
// cards and no more (EXPLAIN ANALYZE of every statement it runs, over a
// table of many cards); the counts the schema keeps as records come in agree
// with the tables whatever changes them; a database of the schema's earlier
// versions, made from their own SQL, is upgraded in place with its records.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classify.h"
#include "connection.h"
#include "report.h"
#include "report_db.h"
#include "schema.h"
#include "records_harness.h"
#include "shipper.h"
#include "../support/temp_path.h"

namespace {

using Json = nlohmann::json;

using records_test::Server;

Server SuiteServer() {
    return records_test::ReadState(PG_STATE);
}

// A database of the test's own on the suite's server, and a connection to it.
class TimeDb : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = SuiteServer();
        ASSERT_FALSE(server_.Dir.empty()) << "no test server (" PG_STATE ")";
        static int Count = 0;
        name_ = "time_" + std::to_string(getpid()) + "_" + std::to_string(++Count) + "_" +
                std::to_string(std::random_device()() % 1000000);
        Database Admin;
        ASSERT_EQ(Admin.Connect(Conninfo("postgres")), "");
        ASSERT_TRUE(Admin.Exec("CREATE DATABASE " + name_)) << Admin.Error();
        ASSERT_EQ(db_.Connect(Conninfo()), "");
        std::string Dir = TempPath("intlzr-records-time.XXXXXX");
        ASSERT_NE(mkdtemp(&Dir[0]), nullptr);
        dir_ = Dir;
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string Conninfo(const std::string &Db = "") const {
        return "host=" + server_.Dir + " user=" + server_.User + " dbname=" + (Db.empty() ? name_ : Db);
    }
    void Sql(const std::string &Statements) { ASSERT_TRUE(db_.Exec(Statements)) << db_.Error() << "\n" << Statements; }
    std::string Value(const std::string &Query) {
        Result R = db_.Exec(Query);
        EXPECT_TRUE(R) << db_.Error() << "\n" << Query;
        return R && R.Rows() > 0 ? R.Text(0, 0) : "";
    }
    // The counts the schema keeps beside the same counts made from the
    // tables: "" when they agree, else both.
    std::string KeptAgainstTables() {
        return records_test::KeptAgainstTables([&](const std::string &Sql) { return Value(Sql); });
    }
    std::string Push(const std::string &Records) {
        std::string Path = dir_ + "/records-" + std::to_string(++pushes_) + ".jsonl";
        std::ofstream(Path) << Records;
        ShipperOptions O;
        O.Conninfo = Conninfo();
        O.Files = {Path};
        O.Init = true;
        O.StatusSeconds = 0;
        O.Batch = 7;  // several transactions, some through the staging tables
        return RunShipper(O) == 0 ? "" : "the push failed";
    }
    // 250,000 cards over 2,500 sessions: a table large enough to be read in
    // parts at once; cards of every session in every part. The card of row
    // Unreadable (a failed one, in the table's first page) stored as no card
    // ever is (-1), when it is given.
    void ManyCards(int Cards, int Sessions, int Unreadable = -1) {
        Sql("INSERT INTO intlzr.sessions (session, host, batch, operator, fixture, device, station, check_values,"
            " file_key, line) SELECT 's' || g, 'bench', 'B-' || g % 5, 'op' || g % 3, 'F' || g % 4, 'sim', 'line-' || g % 2,"
            " CASE WHEN g % 7 = 0 THEN NULL ELSE ARRAY['FE006512', 'C' || g % 3] END, 'k', g"
            " FROM generate_series(0, " + std::to_string(Sessions - 1) + ") g");
        Sql("INSERT INTO intlzr.cards (session, card, start_at, seated_at, end_at, wait_ms, duration_ms, code, passed,"
            " meaning, stage, key, device, fixture, extra, file_key, line, stored)"
            " SELECT 's' || g % " + std::to_string(Sessions + 10) + ", g / " + std::to_string(Sessions + 10) +
            " + 1, t - interval '3 s', t - interval '3 s', t, 1000, CASE WHEN g % 101 = 0 THEN NULL ELSE 3000 + g % 997 END,"
            " CASE WHEN g % 40000 = 7 THEN NULL WHEN g % 13 = 0 THEN -5 WHEN g % 17 = 0 THEN -(g % 9) - 1 ELSE 0 END,"
            " CASE WHEN g % 19 = 0 THEN NULL ELSE g % 13 <> 0 AND g % 17 <> 0 END,"
            " CASE WHEN g % 13 = 0 THEN 'the card did not show the check value of key 1, ' || g % 7"
            "  WHEN g % 17 = 0 THEN 'not linked ' || g % 5 ELSE 'all stages passed' END,"
            " CASE WHEN g % 13 = 0 THEN 'key' WHEN g % 17 = 0 THEN 'link' ELSE 'release' END,"
            " CASE WHEN g % 13 = 0 THEN 1 END, 'sim', CASE WHEN g % 3 = 0 THEN 'F9' END,"
            " CASE WHEN g % 5 = 0 THEN '{\"batch\": \"own\"}'::jsonb ELSE '{}' END, 'k', 10000 + g,"
            " CASE WHEN g = " + std::to_string(Unreadable) + " THEN -1 ELSE g + 1 END"
            " FROM (SELECT g, timestamptz '2026-01-01 00:00:00+00' + g * interval '7 s' AS t"
            "       FROM generate_series(0, " + std::to_string(Cards - 1) + ") g) x");
        Sql("ANALYZE");
        ASSERT_GE(std::stoll(Value("SELECT pg_relation_size('intlzr.cards') / current_setting('block_size')::bigint")),
                  4096) << "a table too small to be read in parts";
    }
    Server server_;
    std::string name_, dir_;
    Database db_;
    int pushes_ = 0;
};

std::string SessionId(int S) {
    return "2026-12-20T08:00:00.000Z/" + std::to_string(700 + S);
}

std::string SessionLine(int S) {
    return "{\"record\":\"session\",\"session\":\"" + SessionId(S) + "\",\"host\":\"bench\",\"fixture\":\"F1\"}\n";
}

// A card; without a code when Taken is false (a card record the report does not take).
std::string CardLine(int S, int N, bool Taken = true) {
    return "{\"record\":\"card\",\"session\":\"" + SessionId(S) + "\",\"card\":" + std::to_string(N) +
           ",\"end\":\"2026-12-20T09:00:0" + std::to_string(N % 10) + ".000Z\",\"duration_ms\":3000" +
           (Taken ? ",\"code\":0,\"passed\":true" : "") + "}\n";
}

std::string EndLine(int S, int Cards, bool Interrupted = false) {
    return "{\"record\":\"end\",\"session\":\"" + SessionId(S) + "\",\"end\":\"2026-12-20T10:00:00.000Z\",\"cards\":" +
           std::to_string(Cards) + (Interrupted ? ",\"interrupted\":{\"card\":9,\"stage\":\"key\"}" : "") + "}\n";
}

// The scan nodes of a plan (EXPLAIN (ANALYZE, FORMAT JSON)) on Tables: what
// is wrong with them (a sequential scan), and the rows they read.
void ScansOf(const Json &Node, const std::vector<std::string> &Tables, std::string &Wrong, double &Rows) {
    if (Node.contains("Relation Name")) {
        const std::string Table = Node["Relation Name"].get<std::string>();
        if (std::find(Tables.begin(), Tables.end(), Table) != Tables.end()) {
            const std::string Type = Node["Node Type"].get<std::string>();
            if (Type == "Seq Scan") Wrong += "a sequential scan of " + Table + "; ";
            double Read = Node.value("Actual Rows", 0.0) + Node.value("Rows Removed by Filter", 0.0) +
                          Node.value("Rows Removed by Index Recheck", 0.0);
            Rows += Read * Node.value("Actual Loops", 1.0);
        }
    }
    if (Node.contains("Plans"))
        for (const Json &Child : Node["Plans"]) ScansOf(Child, Tables, Wrong, Rows);
}

// -- A window reads only its window --

TEST_F(TimeDb, EveryStatementOfAWindowReadsOnlyTheWindowsCards) {
    ASSERT_EQ(InitSchema(db_), "");
    // 200,000 cards, 200 an hour over 1,000 hours, in 2,000 sessions of 100
    // cards (a few without a code, a few end records that disagree or name a
    // card interrupted), as the shipper stores them.
    const int Cards = 200000, Sessions = 2000;
    Sql("INSERT INTO intlzr.sessions (session, host, batch, operator, fixture, device, station, check_values,"
        " file_key, line) SELECT 's' || g, 'bench', 'B-' || g % 5, 'op' || g % 3, 'F' || g % 4, 'sim', 'line-' || g % 2,"
        " ARRAY['FE006512'], 'k', g FROM generate_series(0, " + std::to_string(Sessions - 1) + ") g");
    Sql("INSERT INTO intlzr.cards (session, card, start_at, seated_at, end_at, wait_ms, duration_ms, code, passed,"
        " meaning, stage, key, device, fixture, file_key, line)"
        " SELECT 's' || g / 100, g % 100 + 1, t - interval '3 s', t - interval '3 s', t, 1000, 3000 + g % 500,"
        " CASE WHEN g % 40000 = 7 THEN NULL WHEN g % 13 = 0 THEN -5 ELSE 0 END, g % 13 <> 0,"
        " CASE WHEN g % 13 = 0 THEN 'the card did not show the check value of key 1' ELSE 'all stages passed' END,"
        " CASE WHEN g % 13 = 0 THEN 'key' ELSE 'release' END, CASE WHEN g % 13 = 0 THEN 1 END, 'sim',"
        " CASE WHEN g % 3 = 0 THEN 'F9' END, 'k', 10000 + g"
        " FROM (SELECT g, timestamptz '2026-01-01 00:00:00+00' + g * interval '18 s' AS t"
        "       FROM generate_series(0, " + std::to_string(Cards - 1) + ") g) x");
    Sql("INSERT INTO intlzr.session_ends (session, end_at, reason, status, cards, interrupted_card, interrupted_stage,"
        " file_key, line) SELECT 's' || g, timestamptz '2026-01-01 00:00:00+00' + (g * 100 + 99) * interval '18 s',"
        " 'end of input', 3, CASE WHEN g % 97 = 0 THEN 99 ELSE 100 END, CASE WHEN g % 89 = 0 THEN 5 END,"
        " CASE WHEN g % 89 = 0 THEN 'key' END, 'k', 900000 + g FROM generate_series(0, " +
        std::to_string(Sessions - 1) + ") g");
    Sql("INSERT INTO intlzr.unparsed (file_key, path, line, byte_at, reason, text, raw)"
        " VALUES ('k', '/r.jsonl', 3, 100, 'not JSON (syntax error)', 'junk', '\\x6a756e6b')");
    Sql("INSERT INTO intlzr.files (file_key, byte_at, line, host, path) VALUES ('k', 123456, 902000, 'bench', '/r.jsonl')");
    Sql("ANALYZE");
    ASSERT_EQ(KeptAgainstTables(), "");

    // One hour in the middle: 200 cards.
    int64_t Since = 0;
    ASSERT_TRUE(report::ParseTime("2026-01-21T20:00:00.000Z", Since));
    const int64_t Until = Since + 3600 * 1000;
    const double InWindow = 200, Untaken = 5;
    ASSERT_EQ(Value("SELECT count(*) FROM intlzr.cards WHERE end_at >= '2026-01-21T20:00:00Z'"
                    " AND end_at < '2026-01-21T21:00:00Z'"),
              "200");
    Database Explain;
    ASSERT_EQ(Explain.Connect(Conninfo()), "");
    ASSERT_TRUE(Explain.Exec("SET jit = off; SET work_mem = '64MB'"));
    for (report::Grouping By : {report::Grouping::None, report::Grouping::Session, report::Grouping::Day,
                                report::Grouping::Fixture, report::Grouping::Station}) {
        SCOPED_TRACE(std::string("by ") + report::GroupingName(By));
        std::vector<std::pair<std::string, std::vector<std::string>>> Statements;
        report::Summary D;
        ASSERT_EQ(ReportFromDatabase(db_, By, Since, Until, true, D,
                                     [&](const std::string &Sql, const std::vector<std::string> &Values) {
                                         Statements.emplace_back(Sql, Values);
                                     }),
                  "");
        EXPECT_EQ(D.Total.Cards, 200u);
        // The figures of the whole table, as the file report gives them.
        EXPECT_EQ(D.Records, static_cast<uint64_t>(Sessions + Sessions + Cards - Untaken));
        EXPECT_EQ(D.OutsideWindow, static_cast<uint64_t>(Cards - Untaken - InWindow));
        EXPECT_EQ(D.InterruptedCards, static_cast<uint64_t>((Sessions - 1) / 89 + 1));
        EXPECT_EQ(D.Problems.size(), 1 + static_cast<size_t>(Untaken));
        EXPECT_EQ(D.NotRecords, static_cast<uint64_t>(Untaken));
        // The ends of sessions 97, 194 ... 1940 count 99 (they hold 100; that
        // of session 0, which holds a card without a code, rightly), those of
        // 400, 800, 1200 and 1600 one more than they hold taken.
        EXPECT_EQ(D.Notes.size(), 20u + 4u);
        std::string Notes;
        for (const std::string &N : D.Notes) Notes += N + "\n";
        EXPECT_NE(Notes.find("session s97: its end record counts 99 card(s), 100 card record(s) were read\n"),
                  std::string::npos) << Notes;
        EXPECT_NE(Notes.find("session s400: its end record counts 100 card(s), 99 card record(s) were read\n"),
                  std::string::npos) << Notes;
        EXPECT_EQ(Notes.find("session s0:"), std::string::npos) << Notes;
        ASSERT_GE(Statements.size(), 6u);
        for (const auto &S : Statements) {
            SCOPED_TRACE(S.first);
            Result R = Explain.Params("EXPLAIN (ANALYZE, FORMAT JSON) " + S.first, S.second);
            ASSERT_TRUE(R) << Explain.Error();
            Json Plan = Json::parse(R.Text(0, 0));
            std::string Wrong;
            double Rows = 0;
            ScansOf(Plan[0]["Plan"], {"cards", "session_ends"}, Wrong, Rows);
            EXPECT_EQ(Wrong, "");
            EXPECT_LE(Rows, 2 * InWindow + Untaken) << "rows read of cards and session_ends";
        }
    }
}

// -- The whole table, read in parts --

TEST_F(TimeDb, TheWholeTableReadInPartsAgreesWithItReadInOne) {
    ASSERT_EQ(InitSchema(db_), "");
    const int Cards = 250000, Sessions = 2500;
    ManyCards(Cards, Sessions);
    if (HasFatalFailure()) return;
    // A window that holds every card is read in one, through the time
    // index; the whole table in parts, each on its own connection.
    int64_t Since = 0;
    ASSERT_TRUE(report::ParseTime("2025-01-01T00:00:00.000Z", Since));
    // A card every 7 s, cycles of 3 to 4 s: over a bound of 3.5 s about
    // every other gap is a stop. The parts' cards come in an order of their
    // own; the runs are the same.
    report::ReportSettings Stops;
    Stops.IdleAfterMs = 3500;
    for (report::Grouping By : {report::Grouping::None, report::Grouping::Session, report::Grouping::Day,
                                report::Grouping::Batch, report::Grouping::Fixture, report::Grouping::Shift}) {
        SCOPED_TRACE(std::string("by ") + report::GroupingName(By));
        size_t InParts = 0;
        report::Summary Whole, Window;
        ASSERT_EQ(ReportFromDatabase(db_, By, INT64_MIN, INT64_MAX, true, Whole,
                                     [&](const std::string &Sql, const std::vector<std::string> &) {
                                         InParts += Sql.find("ctid") != std::string::npos;
                                     }, Stops),
                  "");
        EXPECT_EQ(InParts, 4u);
        ASSERT_EQ(ReportFromDatabase(db_, By, Since, INT64_MAX, true, Window, Stops), "");
        EXPECT_GT(Whole.Total.Stops, 100000u);
        EXPECT_EQ(report::CsvGroups(Whole), report::CsvGroups(Window));
        EXPECT_EQ(Whole.Total.Cards, static_cast<uint64_t>(Cards - Cards / 40000 - 1));
        EXPECT_EQ(Whole.Total.Cards, Window.Total.Cards);
        EXPECT_GT(Whole.Total.Codes.size(), 5u);
        Window.Since = INT64_MIN;
        EXPECT_EQ(report::TextReport(Whole), report::TextReport(Window));
        EXPECT_EQ(report::HtmlReport(Whole), report::HtmlReport(Window));
    }
}

// A row the report cannot read in the first part of a table read in parts:
// the report says so and ends at once, its other parts' reads stopped. Run
// in a child, so that a report that waits for ever fails the test within
// ten seconds, saying so, rather than at the test's time limit.
TEST_F(TimeDb, ARowThatCannotBeReadInOnePartEndsTheReportAtOnce) {
    ASSERT_EQ(InitSchema(db_), "");
    ManyCards(250000, 2500, 13);
    if (HasFatalFailure()) return;
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        close(Pipe[0]);
        Database Own;
        std::string Said = Own.Connect(Conninfo());
        size_t InParts = 0;
        report::Summary Whole;
        if (Said.empty())
            Said = ReportFromDatabase(Own, report::Grouping::None, INT64_MIN, INT64_MAX, true, Whole,
                                      [&](const std::string &Sql, const std::vector<std::string> &) {
                                          InParts += Sql.find("ctid") != std::string::npos;
                                      });
        Said = std::to_string(InParts) + " parts: " + Said;
        ssize_t Written = write(Pipe[1], Said.data(), Said.size());
        _exit(Written == static_cast<ssize_t>(Said.size()) ? 0 : 1);
    }
    close(Pipe[1]);
    std::string Said;
    bool Ended = false;
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Ended && std::chrono::steady_clock::now() < Deadline) {
        struct pollfd P = {Pipe[0], POLLIN, 0};
        if (poll(&P, 1, 100) <= 0) continue;
        char Buffer[512];
        ssize_t N = read(Pipe[0], Buffer, sizeof Buffer);
        if (N > 0) Said.append(Buffer, static_cast<size_t>(N));
        else Ended = true;
    }
    close(Pipe[0]);
    if (!Ended) kill(Child, SIGKILL);
    int Status = 0;
    waitpid(Child, &Status, 0);
    ASSERT_TRUE(Ended) << "the report did not end within 10 s of a row it cannot read; it said: " << Said;
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    EXPECT_EQ(Said, "4 parts: the report's figures cannot be read: the database sent a row that cannot be read");
}

// -- The counts kept --

TEST_F(TimeDb, TheCountsKeptAgreeWithTheTablesWhateverChangesThem) {
    std::string Records;
    for (int S = 0; S < 3; ++S) Records += SessionLine(S);
    for (int N = 1; N <= 20; ++N)
        for (int S = 0; S < 3; ++S) Records += CardLine(S, N, N != 5 || S != 1);
    Records += EndLine(0, 20) + EndLine(1, 20, true);  // session 1 holds 19 taken
    ASSERT_EQ(Push(Records), "");
    EXPECT_EQ(Value("SELECT concat_ws(' ', sessions, session_ends, interrupted, cards, cards_untaken)"
                    " FROM intlzr.totals"),
              "3 2 1 59 1");
    EXPECT_EQ(KeptAgainstTables(), "");
    // Each change, and the counts after it.
    struct Step {
        const char *What;
        std::function<std::string()> Do;
    } Steps[] = {
        // Pushed again, and a file holding some of the same records and
        // more: what is there already counts once.
        {"pushed again", [&] { return Push(Records); }},
        {"overlapping records",
         [&] { return Push(CardLine(2, 20) + CardLine(2, 21) + SessionLine(3) + CardLine(3, 1) + EndLine(2, 21)); }},
        {"cards changed", [&] { return db_.Exec("UPDATE intlzr.cards SET code = NULL WHERE card IN (2, 3)")
                                           ? "" : db_.Error(); }},
        {"a card moved to another session",
         [&] { return db_.Exec("UPDATE intlzr.cards SET session = 'elsewhere' WHERE card = 7 AND session = '" +
                               SessionId(0) + "'") ? "" : db_.Error(); }},
        {"cards deleted", [&] { return db_.Exec("DELETE FROM intlzr.cards WHERE card > 15") ? "" : db_.Error(); }},
        {"an end changed", [&] { return db_.Exec("UPDATE intlzr.session_ends SET cards = 3, interrupted_card = NULL,"
                                                 " interrupted_stage = NULL") ? "" : db_.Error(); }},
        {"an end deleted", [&] { return db_.Exec("DELETE FROM intlzr.session_ends WHERE session = '" + SessionId(0) +
                                                 "'") ? "" : db_.Error(); }},
        {"a session deleted", [&] { return db_.Exec("DELETE FROM intlzr.sessions WHERE session = '" + SessionId(2) +
                                                    "'") ? "" : db_.Error(); }},
        {"ends emptied", [&] { return db_.Exec("TRUNCATE intlzr.session_ends") ? "" : db_.Error(); }},
        {"pushed after", [&] { return Push(SessionLine(4) + CardLine(4, 1) + EndLine(4, 2) + EndLine(0, 1)); }},
        {"cards emptied", [&] { return db_.Exec("TRUNCATE intlzr.cards") ? "" : db_.Error(); }},
        {"sessions emptied", [&] { return db_.Exec("TRUNCATE intlzr.sessions") ? "" : db_.Error(); }},
        {"pushed at last", [&] { return Push(Records); }},
    };
    for (const Step &S : Steps) {
        SCOPED_TRACE(S.What);
        ASSERT_EQ(S.Do(), "");
        EXPECT_EQ(KeptAgainstTables(), "");
    }
    EXPECT_EQ(Value("SELECT concat_ws(' ', sessions, session_ends, interrupted, cards, cards_untaken)"
                    " FROM intlzr.totals"),
              "3 3 1 59 1");
}

// -- Upgraded in place --

// The schema of version 1, as intlzr-records of that version created it.
const char *const Version1 = R"SQL(
CREATE TABLE intlzr.sessions (
    session      text PRIMARY KEY,
    host         text,
    pid          bigint,
    version      text,
    device       text,
    device_words text,
    options      text,
    keys         integer,
    check_values text[],
    user_id      text,
    language     integer,
    continuous   boolean,
    start_at     timestamptz,
    batch        text,
    operator     text,
    fixture      text,
    extra        jsonb NOT NULL DEFAULT '{}',
    file_key     text NOT NULL,
    line         bigint NOT NULL,
    stored_at    timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE intlzr.cards (
    session     text NOT NULL,
    card        integer NOT NULL,
    start_at    timestamptz,
    seated_at   timestamptz,
    end_at      timestamptz,
    wait_ms     bigint,
    duration_ms bigint,
    code        integer,
    passed      boolean,
    meaning     text,
    stage       text,
    key         integer,
    device      text,
    fixture     text,
    extra       jsonb NOT NULL DEFAULT '{}',
    file_key    text NOT NULL,
    line        bigint NOT NULL,
    stored      bigserial NOT NULL,
    stored_at   timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (session, card)
);
CREATE TABLE intlzr.session_ends (
    session           text PRIMARY KEY,
    end_at            timestamptz,
    reason            text,
    status            integer,
    cards             bigint,
    passed            bigint,
    failed            bigint,
    interrupted_card  integer,
    interrupted_stage text,
    extra             jsonb NOT NULL DEFAULT '{}',
    file_key          text NOT NULL,
    line              bigint NOT NULL,
    stored_at         timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE intlzr.unparsed (
    file_key  text NOT NULL,
    path      text NOT NULL,
    line      bigint NOT NULL,
    byte_at   bigint NOT NULL,
    reason    text NOT NULL,
    text      text NOT NULL,
    raw       bytea NOT NULL,
    stored_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (file_key, line)
);
CREATE TABLE intlzr.files (
    file_key   text NOT NULL,
    byte_at    bigint NOT NULL,
    line       bigint NOT NULL,
    host       text NOT NULL,
    path       text NOT NULL,
    stored_at  timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (file_key, byte_at)
);
CREATE INDEX cards_end_at ON intlzr.cards (end_at) INCLUDE (passed, code, duration_ms);
CREATE INDEX sessions_start_at ON intlzr.sessions (start_at);
CREATE INDEX sessions_batch ON intlzr.sessions (batch);
CREATE INDEX sessions_operator ON intlzr.sessions (operator);
CREATE INDEX sessions_fixture ON intlzr.sessions (fixture);
CREATE INDEX sessions_device ON intlzr.sessions (device);
CREATE INDEX sessions_check_values ON intlzr.sessions USING gin (check_values);
)SQL";

// Version 2's step, as intlzr-records of that version took it.
const char *const Version2 = R"SQL(
ALTER TABLE intlzr.sessions ADD COLUMN station text;
UPDATE intlzr.sessions SET station = extra->>'station', extra = extra - 'station'
    WHERE jsonb_typeof(extra->'station') = 'string';
CREATE INDEX sessions_station ON intlzr.sessions (station);
)SQL";

TEST_F(TimeDb, VersionsOneAndTwoAreUpgradedInPlaceWithTheirRecords) {
    for (int Version : {1, 2, 3}) {
        SCOPED_TRACE("from version " + std::to_string(Version));
        Sql("DROP SCHEMA IF EXISTS intlzr CASCADE; CREATE SCHEMA intlzr;"
            " CREATE TABLE intlzr.schema_version (version integer PRIMARY KEY,"
            " applied_at timestamptz NOT NULL DEFAULT now());");
        if (Version < 3) {
            Sql(std::string(Version1) + "INSERT INTO intlzr.schema_version (version) VALUES (1);");
            if (Version == 2) Sql(std::string(Version2) + "INSERT INTO intlzr.schema_version (version) VALUES (2);");
        } else {
            ASSERT_EQ(InitSchema(db_, nullptr, 3), "");
        }
        // Records as the shipper of that version stored them: two sessions,
        // cards taken and one not, an end that agrees and one that does not
        // (with a card interrupted), a line that is not a record.
        Sql("INSERT INTO intlzr.sessions (session, host, fixture, extra, file_key, line) VALUES"
            " ('s1', 'bench', 'F1', '{\"station\": \"line-3\"}', 'k', 1), ('s2', 'bench', 'F2', '{}', 'k', 2);"
            " INSERT INTO intlzr.cards (session, card, end_at, duration_ms, code, passed, file_key, line) VALUES"
            " ('s1', 1, '2026-12-20T09:00:00Z', 3000, 0, true, 'k', 3), ('s1', 2, '2026-12-20T09:00:04Z', 3100, -5,"
            " false, 'k', 4), ('s2', 1, '2026-12-20T10:00:00Z', 2900, 0, true, 'k', 5),"
            " ('s2', 2, NULL, NULL, 0, true, 'k', 6);"
            // A card identity, kept in extra by the shippers before its column.
            " UPDATE intlzr.cards SET extra = '{\"identity\": \"ZC-7\", \"lot\": \"L1\"}' WHERE card = 2 AND session = 's1';"
            " UPDATE intlzr.cards SET extra = '{\"identity\": 12}' WHERE card = 1 AND session = 's2';"
            " INSERT INTO intlzr.session_ends (session, end_at, cards, interrupted_card, interrupted_stage, file_key,"
            " line) VALUES ('s1', '2026-12-20T11:00:00Z', 2, NULL, NULL, 'k', 7),"
            " ('s2', '2026-12-20T11:00:00Z', 3, 3, 'key', 'k', 8);"
            " INSERT INTO intlzr.unparsed (file_key, path, line, byte_at, reason, text, raw) VALUES"
            " ('k', '/r.jsonl', 9, 900, 'not JSON (syntax error)', 'junk', '\\x6a756e6b');"
            " INSERT INTO intlzr.files (file_key, byte_at, line, host, path) VALUES ('k', 1000, 9, 'bench', '/r.jsonl')");
        EXPECT_NE(CheckSchema(db_).find("older than this program"), std::string::npos) << CheckSchema(db_);

        // The program's own init, as an operator runs it.
        const std::string Said = dir_ + "/init.err";
        int St = std::system(("'" RECORDS_BIN "' init --database '" + Conninfo() + "' 2>'" + Said + "'").c_str());
        std::ifstream In(Said);
        std::stringstream Words;
        Words << In.rdbuf();
        ASSERT_TRUE(WIFEXITED(St) && WEXITSTATUS(St) == 0) << Words.str();
        EXPECT_NE(Words.str().find("upgraded schema intlzr from version " + std::to_string(Version) + " to " +
                                   std::to_string(SchemaVersionOfProgram())),
                  std::string::npos)
            << Words.str();
        EXPECT_EQ(CheckSchema(db_), "");
        // The records kept, the counts made from them.
        EXPECT_EQ(Value("SELECT (SELECT count(*) FROM intlzr.sessions) || ' ' || (SELECT count(*) FROM intlzr.cards)"
                        " || ' ' || (SELECT count(*) FROM intlzr.session_ends) || ' ' || (SELECT coalesce(station, '') FROM"
                        " intlzr.sessions WHERE session = 's1')"),
                  "2 4 2 " + std::string(Version == 1 ? "line-3" : ""));
        // The identity moved to its column (one of another type stays in extra), found through its index.
        EXPECT_EQ(Value("SELECT string_agg(session || card || ':' || coalesce(identity, '-') || ' ' || extra::text, '; '"
                        " ORDER BY session, card) FROM intlzr.cards"),
                  "s11:- {}; s12:ZC-7 {\"lot\": \"L1\"}; s21:- {\"identity\": 12}; s22:- {}");
        EXPECT_EQ(Value("SELECT indexdef FROM pg_indexes WHERE schemaname = 'intlzr' AND indexname = 'cards_identity'"),
                  "CREATE INDEX cards_identity ON intlzr.cards USING btree (identity) WHERE (identity IS NOT NULL)");
        EXPECT_EQ(KeptAgainstTables(), "");
        report::Summary D;
        ASSERT_EQ(ReportFromDatabase(db_, report::Grouping::None, INT64_MIN, INT64_MAX, false, D), "");
        EXPECT_EQ(D.Total.Cards, 3u);
        EXPECT_EQ(D.Records, 2u + 2u + 3u);
        EXPECT_EQ(D.InterruptedCards, 1u);
        ASSERT_EQ(D.Notes.size(), 1u);
        EXPECT_EQ(D.Notes[0], "session s2: its end record counts 3 card(s), 1 card record(s) were read");
        ASSERT_EQ(D.Problems.size(), 2u);
        EXPECT_EQ(D.Problems[0].Line, 6u);
        // What comes after is counted as it comes.
        ASSERT_EQ(Push(SessionLine(0) + CardLine(0, 1) + CardLine(0, 2) + EndLine(0, 2)), "");
        EXPECT_EQ(KeptAgainstTables(), "");
        EXPECT_EQ(Value("SELECT cards FROM intlzr.totals"), "5");
    }
}

// The records' chain kept in extra by the shipper of versions 1 to 3 (a
// newer intlzr's records) moves to its columns; the other fields stay.
TEST_F(TimeDb, VersionsOneToThreeUpgradedWithTheChainMovedToItsColumns) {
    const std::string A(64, 'a'), B(64, 'b'), C(64, 'c'), D(64, 'd');
    for (int Version : {1, 2, 3}) {
        SCOPED_TRACE("from version " + std::to_string(Version));
        Sql("DROP SCHEMA IF EXISTS intlzr CASCADE;");
        ASSERT_EQ(InitSchema(db_, nullptr, Version), "");
        Sql("INSERT INTO intlzr.sessions (session, host, extra, file_key, line) VALUES"
            " ('s1', 'bench', '{\"chain\": \"" + A + "\", \"chain_keyed\": true, \"lot\": \"L7\"}', 'k', 1);"
            " INSERT INTO intlzr.cards (session, card, end_at, duration_ms, code, passed, extra, file_key, line) VALUES"
            " ('s1', 1, '2026-12-20T09:00:00Z', 3000, 0, true, '{\"chain\": \"" + B + "\"}', 'k', 2);"
            " INSERT INTO intlzr.session_ends (session, end_at, cards, extra, file_key, line) VALUES"
            " ('s1', '2026-12-20T11:00:00Z', 1, '{\"chain\": \"" + C + "\"}', 'k', 3);");
        if (Version == 3)
            Sql("INSERT INTO intlzr.alarms (session, time_at, fixture, alarm, cleared, extra, file_key, line) VALUES"
                " ('station x', '2026-12-20T09:00:00Z', 'F1', 'stalled', false, '{\"chain\": \"" + D +
                "\", \"chain_keyed\": false}', 'k', 4);");
        ASSERT_EQ(InitSchema(db_), "");
        EXPECT_EQ(CheckSchema(db_), "");
        EXPECT_EQ(Value("SELECT chain || ' ' || chain_keyed || ' ' || extra::text FROM intlzr.sessions"),
                  A + " true {\"lot\": \"L7\"}");
        EXPECT_EQ(Value("SELECT chain || ' ' || extra::text || ' ' || passed FROM intlzr.cards"), B + " {} true");
        EXPECT_EQ(Value("SELECT chain || ' ' || extra::text FROM intlzr.session_ends"), C + " {}");
        if (Version == 3) {
            EXPECT_EQ(Value("SELECT chain || ' ' || chain_keyed || ' ' || extra::text FROM intlzr.alarms"),
                      D + " false {}");
        }
        EXPECT_EQ(Value("SELECT count(*) FROM intlzr.chain_breaks"), "0");
        EXPECT_EQ(Value("SELECT cards FROM intlzr.totals"), "1");
    }
}

// -- The shipper classifies on two threads at once --

TEST(RecordsClassifyAtOnce, TwoThreadsClassifyAsOneDoes) {
    // Lines of every kind and every way of not being a record.
    std::vector<std::string> Lines = {SessionLine(1), CardLine(1, 2), CardLine(1, 3, false), EndLine(1, 3, true),
                                      "not json {", "{\"record\":\"card\"}", "[1,2,3]", "",
                                      "{\"record\":\"card\",\"session\":\"x\",\"card\":1,\"end\":\"yesterday\"}",
                                      "{\"record\":\"session\",\"session\":\"s\",\"station\":7,\"lot\":\"L7\"}"};
    auto Text = [](const Classified &C) {
        std::string T = std::to_string(static_cast<int>(C.Kind)) + "|" + C.Session + "|" + std::to_string(C.Card) +
                        "|" + C.Extra + "|" + C.Reason;
        for (size_t I = 0; I < C.Fields.size(); ++I) T += "|" + (C.Null[I] ? std::string("NULL") : C.Fields[I]);
        return T;
    };
    std::vector<std::string> Alone;
    for (const std::string &L : Lines) Alone.push_back(Text(ClassifyLine(L)));
    std::vector<std::string> Wrong[2];
    auto Classify = [&](int T) {
        for (int Round = 0; Round < 300; ++Round)
            for (size_t I = 0; I < Lines.size(); ++I) {
                size_t At = (I + static_cast<size_t>(T) * 3) % Lines.size();  // each thread its own order
                std::string Got = Text(ClassifyLine(Lines[At]));
                if (Got != Alone[At]) Wrong[T].push_back(Lines[At] + " -> " + Got);
            }
    };
    std::thread Other(Classify, 1);
    Classify(0);
    Other.join();
    EXPECT_EQ(Wrong[0].size() + Wrong[1].size(), 0u) << (Wrong[0].empty() ? Wrong[1] : Wrong[0]).front();
}

}  // namespace
