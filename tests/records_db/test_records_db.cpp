// intlzr-records against a real PostgreSQL server: records read back field
// by field, nothing lost and nothing twice whatever stops the shipper or the
// server, files followed as they grow and rotate, what it refuses; the
// report over the database against the report over the same files.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classify.h"
#include "connection.h"
#include "demo_env.h"
#include "report.h"
#include "report_db.h"
#include "schema.h"
#include "records_harness.h"
#include "shipper.h"
#include "../support/temp_path.h"

namespace {

using Json = nlohmann::json;

// The records harness's (records_harness.h) file, folder and program helpers.
using records_test::Append;
using records_test::Eventually;
using records_test::Program;
using records_test::ReadFile;
using records_test::ReadState;
using records_test::Server;
using records_test::TempDir;

// Waits until Condition holds, looking every 20 ms, for at most Seconds;
// the caller's assertion says what it waited for.
bool WaitFor(const std::function<bool()> &Condition, int Seconds = 60) {
    return Eventually(Condition, Seconds);
}

// A database of the test's own on a server: the suite's, or one of its own.
class TestDatabase {
  public:
    explicit TestDatabase(const Server &S) : server_(S) {
        static int Count = 0;
        name_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(++Count) + "_" +
                std::to_string(std::random_device()() % 1000000);
        Database Admin;
        std::string Why = Admin.Connect(Conninfo("postgres"));
        if (Why.empty() && !Admin.Exec("CREATE DATABASE " + name_)) Why = Admin.Error();
        error_ = Why;
    }
    std::string Conninfo(const std::string &Db = "") const {
        return "host=" + server_.Dir + " user=" + server_.User + " dbname=" + (Db.empty() ? name_ : Db);
    }
    const std::string &Error() const { return error_; }
    // One value of a query ("" for none or NULL), on a fresh connection.
    std::string Value(const std::string &Sql) const { return records_test::ValueOn(Conninfo(), Sql); }
    long long Count(const std::string &Table) const { return records_test::CountOn(Conninfo(), Table); }

  private:
    Server server_;
    std::string name_, error_;
};

Server SuiteServer() {
    return ReadState(PG_STATE);
}

// What a shipper never says while its database is there: it could not
// store, or gave up.
const std::vector<std::string> Trouble = {"trying again", "gave up", "refuses"};

// intlzr-records run as a child in a process group of its own, stderr into
// a file; ended (the whole group) whatever happens to the test. Waiting for
// its end fails at once when it says what the test did not expect; here it
// is waited for two minutes unless the test says otherwise.
class Shipper : public Program {
  public:
    Shipper(const std::vector<std::string> &Args, const std::string &ErrPath) : Program(Args, ErrPath) {}
    void Kill() {
        kill(Pid(), SIGKILL);
        Wait(120, {});
    }
    int Stop() { return Program::Stop(120); }
    int Wait(int Seconds = 120, const std::vector<std::string> &Unexpected = Trouble) {
        return Program::Wait(Seconds, Unexpected);
    }
};

// As WaitFor, and false at once (saying why) when S has ended, or said one
// of Unexpected, before Condition held.
bool WaitFor(Shipper &S, const std::function<bool()> &Condition, int Seconds = 60,
             const std::vector<std::string> &Unexpected = Trouble) {
    bool Held = false;
    std::string Why;
    WaitFor(
        [&] {
            bool Running = S.Running();
            if (Condition()) return Held = true;
            std::string Said = S.Errors();
            for (const std::string &U : Unexpected)
                if (Said.find(U) != std::string::npos) Why = "intlzr-records said \"" + U + "\" while the test waited";
            if (Why.empty() && !Running)
                Why = "intlzr-records ended (status " + std::to_string(S.Wait()) + ") before what the test waited for";
            return !Why.empty();
        },
        Seconds);
    if (!Why.empty()) ADD_FAILURE() << Why;
    return Held;
}

int RunShipper(const std::vector<std::string> &Args, const std::string &ErrPath) {
    Shipper S(Args, ErrPath);
    return S.Wait();
}

// Record lines as intlzr writes them: Sessions sessions of Cards cards each,
// their lines interleaved, every session closed.
std::string SessionId(int S) {
    return "2026-12-2" + std::to_string(S % 9) + "T08:00:00.000Z/" + std::to_string(1000 + S);
}

std::string SessionLine(int S) {
    return "{\"record\":\"session\",\"session\":\"" + SessionId(S) +
           "\",\"version\":\"1.0.0\",\"host\":\"bench\",\"pid\":" + std::to_string(1000 + S) +
           ",\"device\":\"sim\",\"device_words\":\"simulated bench\",\"options\":\"110134002\",\"keys\":2,"
           "\"check_values\":[\"FE006512\",\"225696EB\"],\"user_id\":\"111112113114115116117120\",\"language\":0,"
           "\"continuous\":true,\"start\":\"2026-12-25T08:00:00.000Z\"}\n";
}

std::string CardLine(int S, int N) {
    bool Pass = N % 7 != 0;
    return "{\"record\":\"card\",\"session\":\"" + SessionId(S) + "\",\"card\":" + std::to_string(N) +
           ",\"start\":\"2026-12-25T08:00:01.000Z\",\"seated\":\"2026-12-25T08:00:02.000Z\","
           "\"end\":\"2026-12-25T08:00:05.500Z\",\"wait_ms\":1000,\"duration_ms\":" +
           std::to_string(3000 + N % 1000) + ",\"code\":" + (Pass ? "0" : "-5") +
           ",\"passed\":" + (Pass ? "true" : "false") + ",\"meaning\":\"m\",\"stage\":\"" +
           (Pass ? "release" : "key") + "\"" + (Pass ? "" : ",\"key\":1") + ",\"device\":\"sim\"}\n";
}

std::string EndLine(int S, int Cards) {
    return "{\"record\":\"end\",\"session\":\"" + SessionId(S) +
           "\",\"end\":\"2026-12-25T09:00:00.000Z\",\"reason\":\"end of input\",\"status\":3,\"cards\":" +
           std::to_string(Cards) + ",\"passed\":1,\"failed\":1}\n";
}

std::string Records(int Sessions, int Cards) {
    std::string Text;
    for (int S = 0; S < Sessions; ++S) Text += SessionLine(S);
    for (int N = 1; N <= Cards; ++N)
        for (int S = 0; S < Sessions; ++S) Text += CardLine(S, N);
    for (int S = 0; S < Sessions; ++S) Text += EndLine(S, Cards);
    return Text;
}

// Every session of Records(Sessions, Cards) there once with each of its
// cards once, stored in the order of their numbers: "" or what is wrong.
std::string CheckStored(const TestDatabase &Db, int Sessions, int Cards) {
    std::string Problems;
    if (Db.Count("sessions") != Sessions) Problems += "sessions: " + std::to_string(Db.Count("sessions")) + "; ";
    if (Db.Count("session_ends") != Sessions) Problems += "ends: " + std::to_string(Db.Count("session_ends")) + "; ";
    if (Db.Count("cards") != static_cast<long long>(Sessions) * Cards)
        Problems += "cards: " + std::to_string(Db.Count("cards")) + "; ";
    // Per session: the numbers 1..Cards, and the storing order follows them.
    std::string Bad = Db.Value(
        "SELECT count(*) FROM (SELECT session, count(*) AS n, min(card) AS lo, max(card) AS hi,"
        " bool_and(prev IS NULL OR prev < stored) AS ordered FROM (SELECT session, card, stored,"
        " lag(stored) OVER (PARTITION BY session ORDER BY card) AS prev FROM intlzr.cards) c GROUP BY session) s"
        " WHERE n <> " + std::to_string(Cards) + " OR lo <> 1 OR hi <> " + std::to_string(Cards) + " OR NOT ordered");
    if (Bad != "0") Problems += "sessions with cards missing, twice or out of order: " + Bad + "; ";
    if (Db.Count("unparsed") != 0) Problems += "unparsed lines: " + std::to_string(Db.Count("unparsed")) + "; ";
    return Problems;
}

class RecordsDb : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = SuiteServer();
        ASSERT_FALSE(server_.Dir.empty()) << "no test server (" PG_STATE ")";
        db_.reset(new TestDatabase(server_));
        ASSERT_EQ(db_->Error(), "");
        ASSERT_FALSE(tmp_.Path().empty());
        file_ = tmp_.Path() + "/records.jsonl";
    }
    std::vector<std::string> Push(std::vector<std::string> More) {
        std::vector<std::string> A = {"push", "--init", "--database", db_->Conninfo(), "--status-interval", "1"};
        A.insert(A.end(), More.begin(), More.end());
        return A;
    }
    std::string Err(const std::string &Name = "err") { return tmp_.Path() + "/" + Name; }
    Server server_;
    std::unique_ptr<TestDatabase> db_;
    TempDir tmp_;
    std::string file_;
};

// -- Connecting --

TEST(RecordsConninfo, PasswordsRefusedAndFormsTaken) {
    struct Case {
        const char *Argument;
        bool Refused;
        const char *Conninfo;
    } Cases[] = {
        {"postgresql://shipper:s3cr3t@db.example/site", true, ""},
        {"postgresql://db.example/site?password=s3cr3t", true, ""},
        {"host=db.example dbname=site password=s3cr3t", true, ""},
        {"postgresql://shipper@db.example/site?sslmode=verify-full", false,
         "postgresql://shipper@db.example/site?sslmode=verify-full"},
        {"host=db.example dbname=site sslmode=verify-full", false, "host=db.example dbname=site sslmode=verify-full"},
        {"site-records", false, "service=site-records"},
        {"two words", true, ""},
        {"", true, ""},
    };
    for (const Case &C : Cases) {
        std::string Conninfo;
        std::string Why = DatabaseConninfo(C.Argument, Conninfo);
        EXPECT_EQ(!Why.empty(), C.Refused) << C.Argument << ": " << Why;
        EXPECT_EQ(Conninfo, C.Conninfo) << C.Argument;
        EXPECT_EQ(Why.find("s3cr3t"), std::string::npos) << Why;
        if (std::string(C.Argument).find("s3cr3t") != std::string::npos) {
            EXPECT_NE(Why.find("~/.pgpass"), std::string::npos) << Why;
        }
    }
}

TEST_F(RecordsDb, ProgramRefusesAPasswordAndTouchesNothing) {
    Append(file_, Records(1, 3));
    std::string Uri = "postgresql://" + server_.User + ":s3cr3t@/" + "postgres?host=" + server_.Dir;
    for (std::vector<std::string> Args : {std::vector<std::string>{"push", "--database", Uri, file_},
                                          std::vector<std::string>{"init", "--database=" + Uri}}) {
        Shipper S(Args, Err());
        EXPECT_EQ(S.Wait(), 2);
        std::string E = S.Errors();
        EXPECT_NE(E.find("~/.pgpass"), std::string::npos) << E;
        EXPECT_EQ(E.find("s3cr3t"), std::string::npos) << E;
    }
    EXPECT_EQ(db_->Value("SELECT to_regclass('intlzr.cards') IS NULL"), "t");
}

// -- Records read back --

TEST_F(RecordsDb, RecordsOfARealSessionReadBackFieldByField) {
    // The built intlzr on the simulated bench: a pass, a key failure, a pass.
    std::string Cmd = "cd '" + tmp_.Path() + "' && printf '\\n\\n\\n\\n' | env -i PATH=/usr/bin:/bin";
    for (const auto &[K, V] : GoodEnv("ok,badkey,ok")) Cmd += " " + K + "=" + V;
    Cmd += " ZEMBREL_LOG='" + file_ + "' '" INTLZR_BIN "' >/dev/null 2>&1";
    ASSERT_NE(std::system(Cmd.c_str()), -1);
    std::vector<Json> Lines;
    std::istringstream In(ReadFile(file_));
    for (std::string L; std::getline(In, L);) Lines.push_back(Json::parse(L));
    ASSERT_GE(Lines.size(), 5u) << ReadFile(file_);
    ASSERT_EQ(RunShipper(Push({file_}), Err()), 0) << ReadFile(Err());

    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    int Cards = 0;
    for (size_t I = 0; I < Lines.size(); ++I) {
        const Json &J = Lines[I];
        std::string Kind = J["record"], Session = J["session"];
        SCOPED_TRACE("line " + std::to_string(I + 1) + ": " + J.dump());
        if (Kind == "session") {
            Result R = Db.Params(
                "SELECT host, pid, version, device, device_words, options, keys, array_to_string(check_values, ','),"
                " user_id, language, continuous, to_char(start_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
                " line, extra = '{}' FROM intlzr.sessions WHERE session = $1",
                {Session});
            ASSERT_EQ(R.Rows(), 1);
            EXPECT_EQ(R.Text(0, 0), J["host"]);
            EXPECT_EQ(R.Number(0, 1), J["pid"]);
            EXPECT_EQ(R.Text(0, 2), J["version"]);
            EXPECT_EQ(R.Text(0, 3), J["device"]);
            EXPECT_EQ(R.Text(0, 4), J["device_words"]);
            EXPECT_EQ(R.Text(0, 5), J["options"]);
            EXPECT_EQ(R.Number(0, 6), J["keys"]);
            std::string Values;
            for (const auto &V : J["check_values"]) Values += (Values.empty() ? "" : ",") + V.get<std::string>();
            EXPECT_EQ(R.Text(0, 7), Values);
            EXPECT_EQ(R.Text(0, 8), J["user_id"]);
            EXPECT_EQ(R.Number(0, 9), J["language"]);
            EXPECT_EQ(R.Text(0, 10), J["continuous"].get<bool>() ? "t" : "f");
            EXPECT_EQ(R.Text(0, 11), J["start"]);
            EXPECT_EQ(R.Number(0, 12), static_cast<long long>(I + 1));
            EXPECT_EQ(R.Text(0, 13), "t");
        } else if (Kind == "card") {
            ++Cards;
            const char *Utc = "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'";
            Result R = Db.Params(std::string("SELECT to_char(start_at AT TIME ZONE 'UTC', ") + Utc +
                                     "), to_char(seated_at AT TIME ZONE 'UTC', " + Utc +
                                     "), to_char(end_at AT TIME ZONE 'UTC', " + Utc +
                                     "), wait_ms, duration_ms, code, passed, meaning, stage, key, device, line,"
                                     " extra = '{}' FROM intlzr.cards WHERE session = $1 AND card = $2",
                                 {Session, std::to_string(J["card"].get<int>())});
            ASSERT_EQ(R.Rows(), 1);
            EXPECT_EQ(R.Text(0, 0), J["start"]);
            EXPECT_EQ(R.Text(0, 1), J["seated"]);
            EXPECT_EQ(R.Text(0, 2), J["end"]);
            EXPECT_EQ(R.Number(0, 3), J["wait_ms"]);
            EXPECT_EQ(R.Number(0, 4), J["duration_ms"]);
            EXPECT_EQ(R.Number(0, 5), J["code"]);
            EXPECT_EQ(R.Text(0, 6), J["passed"].get<bool>() ? "t" : "f");
            EXPECT_EQ(R.Text(0, 7), J["meaning"]);
            EXPECT_EQ(R.Text(0, 8), J["stage"]);
            if (J.contains("key")) {
                EXPECT_EQ(R.Number(0, 9), J["key"]);
            } else {
                EXPECT_TRUE(R.IsNull(0, 9));
            }
            EXPECT_EQ(R.Text(0, 10), J["device"]);
            EXPECT_EQ(R.Number(0, 11), static_cast<long long>(I + 1));
            EXPECT_EQ(R.Text(0, 12), "t");
        } else {
            ASSERT_EQ(Kind, "end");
            Result R = Db.Params("SELECT to_char(end_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
                                 " reason, status, cards, passed, failed,"
                                 " extra - ARRAY['yield_percent', 'codes', 'cycle_median_ms', 'cycle_max_ms'] = '{}',"
                                 " (extra->>'cycle_max_ms')::bigint, (extra->>'cycle_median_ms')::bigint"
                                 " FROM intlzr.session_ends WHERE session = $1",
                                 {Session});
            ASSERT_EQ(R.Rows(), 1);
            EXPECT_EQ(R.Text(0, 0), J["end"]);
            EXPECT_EQ(R.Text(0, 1), J["reason"]);
            EXPECT_EQ(R.Number(0, 2), J["status"]);
            EXPECT_EQ(R.Number(0, 3), J["cards"]);
            EXPECT_EQ(R.Number(0, 4), J["passed"]);
            EXPECT_EQ(R.Number(0, 5), J["failed"]);
            // The closing figures have no columns of their own: they are kept in extra.
            EXPECT_EQ(R.Text(0, 6), "t");
            EXPECT_EQ(R.Number(0, 7), J["cycle_max_ms"]);
            EXPECT_EQ(R.Number(0, 8), J["cycle_median_ms"]);
        }
    }
    EXPECT_EQ(db_->Count("cards"), Cards);
    EXPECT_GE(Cards, 3);
    EXPECT_NE(ReadFile(Err()).find("read " + std::to_string(Lines.size()) + " lines past what the database held; " +
                                   std::to_string(Lines.size()) + " new records"),
              std::string::npos)
        << ReadFile(Err());
    // The same file again: resumed at its end, nothing read, nothing stored.
    std::string Before = db_->Value("SELECT max(stored) FROM intlzr.cards");
    ASSERT_EQ(RunShipper(Push({file_}), Err()), 0);
    EXPECT_NE(ReadFile(Err()).find("read 0 lines past what the database held; 0 new records"), std::string::npos)
        << ReadFile(Err());
    EXPECT_EQ(db_->Count("cards"), Cards);
    EXPECT_EQ(db_->Value("SELECT max(stored) FROM intlzr.cards"), Before);
}

TEST_F(RecordsDb, FieldsOfAStationAndOfANewerVersionAreKept) {
    std::string Id = SessionId(3);
    Append(file_,
           "{\"record\":\"session\",\"session\":\"" + Id +
               "\",\"batch\":\"B-17\",\"operator\":\"ann\",\"fixture\":\"left\",\"lot\":\"L7\","
               "\"check_values\":[\"A\\\"B\",\"C,D\"],\"keys\":null}\n"
               "{\"record\":\"card\",\"session\":\"" + Id +
               "\",\"card\":1,\"fixture\":\"left\",\"retries\":2,\"code\":-2,\"passed\":false}\n"
               "{\"record\":\"end\",\"session\":\"" + Id +
               "\",\"interrupted\":{\"card\":2,\"stage\":\"key\"},\"codes\":{\"-2\":1}}\n");
    ASSERT_EQ(RunShipper(Push({file_}), Err()), 0) << ReadFile(Err());
    struct Case {
        const char *Query, *Expected;
    } Cases[] = {
        {"SELECT batch || '|' || operator || '|' || fixture FROM intlzr.sessions", "B-17|ann|left"},
        {"SELECT check_values[1] || '|' || check_values[2] FROM intlzr.sessions", "A\"B|C,D"},
        {"SELECT keys IS NULL AND host IS NULL FROM intlzr.sessions", "t"},
        {"SELECT extra::text FROM intlzr.sessions", "{\"lot\": \"L7\"}"},
        {"SELECT fixture || '|' || code || '|' || passed FROM intlzr.cards", "left|-2|false"},
        {"SELECT extra::text FROM intlzr.cards", "{\"retries\": 2}"},
        {"SELECT interrupted_card || '|' || interrupted_stage FROM intlzr.session_ends", "2|key"},
        {"SELECT extra::text FROM intlzr.session_ends", "{\"codes\": {\"-2\": 1}}"},
    };
    for (const Case &C : Cases) EXPECT_EQ(db_->Value(C.Query), C.Expected) << C.Query;
}

// -- Nothing lost, nothing twice --

TEST_F(RecordsDb, KilledAtAnyPointAndStartedAgainStoresEachRecordOnce) {
    const int Sessions = 3, Cards = 1500;
    Append(file_, Records(Sessions, Cards));
    const long long Total = Sessions * (Cards + 2);
    // Kill points: records stored when the shipper is killed, then one more
    // kill of the next run; some fixed, some drawn (the seed is printed).
    std::vector<long long> Points = {0, 1, 97, 98, 1000, 2500, 4400, Total - 1};
    unsigned Seed = std::random_device()();
    std::mt19937 Rng(Seed);
    for (int I = 0; I < 4; ++I) Points.push_back(static_cast<long long>(Rng() % static_cast<unsigned>(Total)));
    for (long long Point : Points) {
        SCOPED_TRACE("kill after " + std::to_string(Point) + " records (seed " + std::to_string(Seed) + ")");
        TestDatabase Db(server_);
        ASSERT_EQ(Db.Error(), "");
        std::vector<std::string> Args = {"push", "--init", "--database", Db.Conninfo(), "--lines-per-transaction", "97",
                                         "--status-interval", "0", file_};
        auto Stored = [&] {
            return std::max(0LL, Db.Count("cards")) + std::max(0LL, Db.Count("sessions")) +
                   std::max(0LL, Db.Count("session_ends"));
        };
        for (int Kill = 0; Kill < 2; ++Kill) {
            Shipper S(Args, Err());
            long long Want = Kill == 0 ? Point : Point + Point / 2 + 1;
            if (Want > 0) {
                ASSERT_TRUE(WaitFor(S, [&] { return Stored() >= std::min(Want, Total); }, 60))
                    << "waited 60 s for " << std::min(Want, Total) << " records stored (run " << Kill + 1
                    << "); stored " << Stored() << "; its stderr:\n" << S.Errors();
            }
            S.Kill();
        }
        Shipper Last(Args, Err());
        ASSERT_TRUE(WaitFor(Last, [&] { return Stored() == Total || !Last.Running(); }, 120))
            << "waited 120 s for the last run to store the rest; stored " << Stored() << "; its stderr:\n"
            << Last.Errors();
        // Everything stored: it ends at once.
        ASSERT_EQ(Last.Wait(30), 0) << "the last run, storing the rest: " << Last.Errors();
        EXPECT_EQ(CheckStored(Db, Sessions, Cards), "");
        EXPECT_EQ(Db.Value("SELECT max(line) FROM intlzr.files"), std::to_string(Total));
    }
}

TEST_F(RecordsDb, TwoShippersOnOneFileAtOnce) {
    const int Sessions = 4, Cards = 2000;
    Append(file_, Records(Sessions, Cards));
    std::vector<std::string> Args = Push({"--lines-per-transaction", "250", file_});
    Shipper A(Args, Err("a")), B(Args, Err("b"));
    EXPECT_EQ(A.Wait(), 0) << A.Errors();
    EXPECT_EQ(B.Wait(), 0) << B.Errors();
    EXPECT_EQ(CheckStored(*db_, Sessions, Cards), "");
}

TEST_F(RecordsDb, ServerStoppedAndStartedMidPush) {
    // A server of this test's own, since it goes away.
    std::string State = tmp_.Path() + "/own-server";
    ASSERT_EQ(std::system(("bash '" PG_SERVER_SH "' start '" + State + "' " + std::to_string(getpid())).c_str()), 0);
    struct Stop {
        std::string State;
        ~Stop() { std::system(("bash '" PG_SERVER_SH "' stop '" + State + "'").c_str()); }
    } StopAtEnd{State};
    TestDatabase Db(ReadState(State));
    ASSERT_EQ(Db.Error(), "");
    const int Sessions = 2, Cards = 20000;
    Append(file_, Records(Sessions, Cards));
    // Tries enough for the server's way back (waits of 0.25 s doubling to 30 s: minutes).
    Shipper S({"push", "--init", "--database", Db.Conninfo(), "--lines-per-transaction", "20", "--tries", "12",
               "--status-interval", "1", file_},
              Err());
    ASSERT_TRUE(WaitFor(S, [&] { return Db.Count("cards") > 2000; }, 60))
        << "waited 60 s for 2000 cards stored; stored " << Db.Count("cards") << "; its stderr:\n" << S.Errors();
    ASSERT_EQ(std::system(("bash '" PG_SERVER_SH "' halt '" + State + "'").c_str()), 0);
    // The shipper notices and says so, then goes on once the server is back.
    // It was storing transaction after transaction: its next statement
    // meets the loss at once, ten seconds are a bound.
    ASSERT_TRUE(WaitFor(S, [&] { return S.Errors().find("the database: lost") != std::string::npos; }, 10, {"gave up"}))
        << "waited 10 s for the shipper to say the database is lost; its stderr:\n" << S.Errors();
    ASSERT_EQ(std::system(("bash '" PG_SERVER_SH "' resume '" + State + "'").c_str()), 0);
    ASSERT_TRUE(WaitFor(S, [&] { return S.Errors().find("connected again") != std::string::npos; }, 60, {"gave up"}))
        << "waited 60 s for the shipper to connect again once the server was back; its stderr:\n" << S.Errors();
    ASSERT_TRUE(WaitFor(S, [&] { return !S.Running(); }, 120, {"gave up"}))
        << "waited 120 s for the push to end once the server was back; stored " << Db.Count("cards")
        << " cards; its stderr:\n" << S.Errors();
    EXPECT_EQ(S.Wait(120, {}), 0) << "the push, once the server was back; " << S.Errors();
    EXPECT_EQ(CheckStored(Db, Sessions, Cards), "");
    EXPECT_NE(S.Errors().find("connected again"), std::string::npos) << S.Errors();
}

// -- Following --

TEST_F(RecordsDb, AGrowingFileIsFollowedAndAPartLineWaitedFor) {
    Append(file_, SessionLine(0));
    Shipper S(Push({"--follow", file_}), Err());
    
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("sessions") == 1; })) << S.Errors();
    for (int N = 1; N <= 50; ++N) Append(file_, CardLine(0, N));
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("cards") == 50; })) << S.Errors();
    // Half a line, then a whole one after it, as a writer may leave them:
    // nothing of the half is stored before its newline.
    std::string Next = CardLine(0, 51);
    Append(file_, Next.substr(0, Next.size() / 2));
    // The follower's status line shows the half line waiting, not stored.
    std::string Waiting = std::to_string(Next.size() / 2) + " bytes not yet read";
    ASSERT_TRUE(WaitFor(S, [&] { return S.Errors().find(Waiting) != std::string::npos; })) << S.Errors();
    EXPECT_EQ(db_->Count("cards"), 50);
    EXPECT_EQ(db_->Count("unparsed"), 0);
    Shipper Probe(Push({file_}), Err("probe"));  // a pass over the file as it stands
    ASSERT_EQ(Probe.Wait(), 0);
    EXPECT_NE(Probe.Errors().find("not complete"), std::string::npos) << Probe.Errors();
    EXPECT_EQ(db_->Count("cards"), 50);
    EXPECT_EQ(db_->Count("unparsed"), 0);
    Append(file_, Next.substr(Next.size() / 2) + CardLine(0, 52) + EndLine(0, 52));
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("session_ends") == 1; })) << S.Errors();
    EXPECT_EQ(S.Stop(), 128 + SIGTERM);
    EXPECT_EQ(CheckStored(*db_, 1, 52), "");
}

TEST_F(RecordsDb, ARotatedFileIsFollowedToItsEndAndTheNewOneFromItsStart) {
    // The writer keeps its descriptor over the rotation, as intlzr does.
    int Writer = open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(Writer, 0);
    auto Write = [&](int Fd, const std::string &T) {
        ASSERT_EQ(write(Fd, T.data(), T.size()), static_cast<ssize_t>(T.size()));
    };
    Write(Writer, SessionLine(0));
    for (int N = 1; N <= 10; ++N) Write(Writer, CardLine(0, N));
    Shipper S(Push({"--follow", file_}), Err());
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("cards") == 10; })) << S.Errors();
    ASSERT_EQ(rename(file_.c_str(), (file_ + ".1").c_str()), 0);
    // Lines after the rename into the old file, and a new file under the name.
    for (int N = 11; N <= 20; ++N) Write(Writer, CardLine(0, N));
    Write(Writer, EndLine(0, 20));
    close(Writer);
    Append(file_, SessionLine(1));
    for (int N = 1; N <= 20; ++N) Append(file_, CardLine(1, N));
    Append(file_, EndLine(1, 20));
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("cards") == 40 && db_->Count("session_ends") == 2; }))
        << S.Errors() << db_->Count("cards");
    S.Stop();
    EXPECT_EQ(CheckStored(*db_, 2, 20), "");
    EXPECT_EQ(db_->Value("SELECT count(DISTINCT file_key) FROM intlzr.files"), "2");
}

// -- The set-up of docs/database.md, as the document writes it --

// The first ```sql block after Heading in the page, the role names made this
// test's own (roles belong to the whole server) and the database "site" the
// test's own.
// Text with every whole word From (not inside a longer name) made To.
std::string ReplaceWord(const std::string &Text, const std::string &From, const std::string &To) {
    auto InWord = [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; };
    std::string Out;
    size_t At = 0;
    for (size_t Found; (Found = Text.find(From, At)) != std::string::npos; At = Found + From.size()) {
        bool Whole = (Found == 0 || !InWord(Text[Found - 1])) &&
                     (Found + From.size() == Text.size() || !InWord(Text[Found + From.size()]));
        Out += Text.substr(At, Found - At) + (Whole ? To : From);
    }
    return Out + Text.substr(At);
}

std::string SqlOfThePage(const std::string &Heading, const std::string &Suffix, const std::string &Database) {
    std::string Page = ReadFile(DATABASE_MD);
    size_t At = Page.find(Heading);
    if (At == std::string::npos) return "";
    size_t Start = Page.find("```sql\n", At);
    size_t End = Page.find("```", Start + 7);
    if (Start == std::string::npos || End == std::string::npos) return "";
    std::string Sql = Page.substr(Start + 7, End - Start - 7);
    for (const char *Role : {"intlzr_owner", "intlzr_shipper", "intlzr_reader"})
        Sql = ReplaceWord(Sql, Role, Role + Suffix);
    return ReplaceWord(Sql, "site", Database);
}

// The statements of a block, one by one (a psql "\c NAME" as one of its
// own), comments left out.
std::vector<std::string> Statements(const std::string &Sql) {
    std::vector<std::string> Out;
    std::istringstream In(Sql);
    std::string Now;
    for (std::string Line; std::getline(In, Line);) {
        if (Line.rfind("\\c ", 0) == 0) {
            Out.push_back(Line);
            continue;
        }
        size_t Comment = Line.find("--");
        if (Comment != std::string::npos) Line.resize(Comment);
        Now += Line + "\n";
        if (Line.find_last_not_of(" ") != std::string::npos && Line[Line.find_last_not_of(" ")] == ';') {
            Out.push_back(Now);
            Now.clear();
        }
    }
    if (Now.find_first_not_of(" \n") != std::string::npos) Out.push_back(Now);
    return Out;
}

TEST_F(RecordsDb, TheSetUpOfTheDocumentationAsItsRoles) {
    const std::string Suffix = "_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device()() % 100000);
    const std::string Site = "site" + Suffix;
    const std::string Setup = SqlOfThePage("## Setting up the database", Suffix, Site),
                      Grants = SqlOfThePage("### A role that can only insert and read", Suffix, Site);
    ASSERT_NE(Setup.find("CREATE DATABASE " + Site), std::string::npos) << "no set-up in " DATABASE_MD "\n" << Setup;
    ASSERT_NE(Grants.find("GRANT"), std::string::npos) << "no grants in " DATABASE_MD;
    auto As = [&](const std::string &Role) {
        return "host=" + server_.Dir + " dbname=" + Site + (Role.empty() ? " user=" + server_.User : " user=" + Role + Suffix);
    };
    // Whatever happens, the roles and the database go at the end.
    struct Cleanup {
        std::string Admin, Site, Suffix;
        ~Cleanup() {
            Database A;
            if (!A.Connect(Admin).empty()) return;
            A.Exec("DROP DATABASE IF EXISTS " + Site + " WITH (FORCE)");
            for (const char *R : {"intlzr_owner", "intlzr_shipper", "intlzr_reader"})
                A.Exec(std::string("DROP ROLE IF EXISTS ") + R + Suffix);
        }
    } AtEnd{"host=" + server_.Dir + " dbname=postgres user=" + server_.User, Site, Suffix};
    // As a superuser, each statement of the page.
    Database Super;
    ASSERT_EQ(Super.Connect("host=" + server_.Dir + " dbname=postgres user=" + server_.User), "");
    for (const std::string &S : Statements(Setup)) {
        if (S.rfind("\\c ", 0) == 0) {
            ASSERT_EQ(S, "\\c " + Site);
            ASSERT_EQ(Super.Connect(As("")), "");
            continue;
        }
        ASSERT_TRUE(Super.Exec(S)) << S << ": " << Super.Error();
    }
    Super.Close();
    // init as the schema's owner, then the owner's grants.
    Shipper Init({"init", "--database", As("intlzr_owner")}, Err());
    ASSERT_EQ(Init.Wait(60), 0) << Init.Errors();
    EXPECT_NE(Init.Errors().find("created schema intlzr version"), std::string::npos) << Init.Errors();
    Database Owner;
    ASSERT_EQ(Owner.Connect(As("intlzr_owner")), "");
    for (const std::string &S : Statements(Grants)) ASSERT_TRUE(Owner.Exec(S)) << S << ": " << Owner.Error();
    // push as the shipper, twice: the second finds everything there.
    Append(file_, Records(2, 30));
    for (int Time = 0; Time < 2; ++Time) {
        Shipper Push({"push", "--database", As("intlzr_shipper"), "--lines-per-transaction", "7", file_}, Err());
        ASSERT_EQ(Push.Wait(60), 0) << Push.Errors();
    }
    Database Shipping, Reading;
    ASSERT_EQ(Shipping.Connect(As("intlzr_shipper")), "");
    ASSERT_EQ(Reading.Connect(As("intlzr_reader")), "");
    EXPECT_EQ(Reading.Exec("SELECT count(*) FROM intlzr.cards").Text(0, 0), "60");
    for (const char *Table : {"sessions", "cards", "session_ends", "unparsed", "files"}) {
        SCOPED_TRACE(Table);
        EXPECT_FALSE(Shipping.Exec(std::string("UPDATE intlzr.") + Table + " SET line = 0"));
        EXPECT_EQ(Shipping.ErrorState(), "42501");
        EXPECT_FALSE(Shipping.Exec(std::string("DELETE FROM intlzr.") + Table));
        EXPECT_EQ(Shipping.ErrorState(), "42501");
        EXPECT_TRUE(Reading.Exec(std::string("SELECT count(*) FROM intlzr.") + Table)) << Reading.Error();
        EXPECT_FALSE(Reading.Exec(std::string("DELETE FROM intlzr.") + Table));
        EXPECT_EQ(Reading.ErrorState(), "42501");
    }
    EXPECT_FALSE(Shipping.Exec("TRUNCATE intlzr.cards"));
    Shipping.Close();
    Reading.Close();
    Owner.Close();
    // The report as the reader.
    std::string Out = tmp_.Path() + "/report";
    int St = std::system(("'" REPORT_BIN "' --by session --database '" + As("intlzr_reader") + "' >'" + Out +
                          "' 2>'" + Out + ".err'")
                             .c_str());
    EXPECT_TRUE(WIFEXITED(St) && WEXITSTATUS(St) == 0) << ReadFile(Out + ".err");
    EXPECT_NE(ReadFile(Out).find("60"), std::string::npos) << ReadFile(Out);
    EXPECT_NE(ReadFile(Out).find(SessionId(1)), std::string::npos) << ReadFile(Out);
}

// -- What it refuses, what it keeps --

TEST_F(RecordsDb, ANewerSchemaIsRefused) {
    Append(file_, Records(1, 2));
    ASSERT_EQ(RunShipper({"init", "--database", db_->Conninfo()}, Err()), 0) << ReadFile(Err());
    ASSERT_EQ(db_->Value("INSERT INTO intlzr.schema_version (version) VALUES (" +
                         std::to_string(SchemaVersionOfProgram() + 1) + ") RETURNING version"),
              std::to_string(SchemaVersionOfProgram() + 1));
    for (std::vector<std::string> Args :
         {Push({file_}), std::vector<std::string>{"push", "--database", db_->Conninfo(), file_},
          std::vector<std::string>{"init", "--database", db_->Conninfo()}}) {
        Shipper S(Args, Err());
        EXPECT_EQ(S.Wait(), 1);
        EXPECT_NE(S.Errors().find("newer than this program"), std::string::npos) << S.Errors();
    }
    EXPECT_EQ(db_->Count("cards"), 0);
}

TEST_F(RecordsDb, NoSchemaYetIsSaid) {
    Append(file_, Records(1, 2));
    Shipper S({"push", "--database", db_->Conninfo(), file_}, Err());
    EXPECT_EQ(S.Wait(), 1);
    EXPECT_NE(S.Errors().find("intlzr-records init"), std::string::npos) << S.Errors();
}

TEST_F(RecordsDb, LinesThatAreNotRecordsAreStoredWithTheirFileAndLine) {
    std::string Cut = CardLine(0, 3);
    Cut.resize(40);
    std::string Text = SessionLine(0) + CardLine(0, 1) + "not json at all\n" +
                       "{\"record\":\"card\",\"session\":\"" + SessionId(0) + "\"}\n" +
                       "{\"record\":\"card\",\"session\":\"" + SessionId(0) + "\",\"card\":9,\"end\":\"no time\"}\n" +
                       CardLine(0, 2) + Cut + CardLine(0, 3) + std::string("\x01\xff\n", 3) + CardLine(0, 4) +
                       "{\"record\":\"card\",\"session\":\"" + SessionId(0) +
                       "\",\"card\":10,\"end\":\"2026-02-30T00:00:00.000Z\"}\n" +
                       "{\"record\":\"card\",\"session\":\"" + SessionId(0) + "\",\"card\":11,\"code\":\"-5\"}\n" +
                       EndLine(0, 4);
    Append(file_, Text);
    // Six lines a transaction: lines 3 to 5 in one that the database takes
    // whole, line 10 in one that it refuses and that is stored line by line.
    ASSERT_EQ(RunShipper(Push({"--lines-per-transaction", "6", file_}), Err()), 0) << ReadFile(Err());
    EXPECT_EQ(db_->Count("cards"), 4);
    EXPECT_EQ(db_->Count("session_ends"), 1);
    struct Bad {
        int Line;
        const char *Reason;
    } Expected[] = {{3, "not JSON"},
                    {4, "a card record without its number"},
                    {5, "field \"end\" is not a time"},
                    {7, "cut off"},
                    {8, "not JSON"},
                    {10, "the database refuses it"},
                    {11, "field \"code\" is not a whole number"}};
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    Result R = Db.Exec("SELECT line, path, reason, text, raw FROM intlzr.unparsed ORDER BY line");
    ASSERT_EQ(R.Rows(), 7);
    std::istringstream In(Text);
    std::vector<std::string> Lines;
    for (std::string L; std::getline(In, L);) Lines.push_back(L);
    for (int I = 0; I < 7; ++I) {
        SCOPED_TRACE("row " + std::to_string(I));
        EXPECT_EQ(R.Number(I, 0), Expected[I].Line);
        EXPECT_EQ(R.Text(I, 1), file_);
        EXPECT_EQ(R.Text(I, 2).rfind(Expected[I].Reason, 0), 0u) << R.Text(I, 2);
        std::string Raw = Expected[I].Line == 7 ? Cut : Lines[static_cast<size_t>(Expected[I].Line - 1)];
        EXPECT_EQ(R.Text(I, 3), PrintableText(Raw));
        std::string Hex = "\\x";
        for (char C : Raw) {
            char H[3];
            std::snprintf(H, sizeof H, "%02x", static_cast<unsigned char>(C));
            Hex += H;
        }
        EXPECT_EQ(R.Text(I, 4), Hex);
    }
}


// A station's alarm line, raised or cleared, with Fields after its session.
std::string AlarmText(const char *Kind, const std::string &Fields) {
    return std::string("{\"record\":\"") + Kind + "\",\"session\":\"station 2026-12-25T07:59:00.000Z/77\"" + Fields +
           "}\n";
}

TEST_F(RecordsDb, AlarmsAreStoredOnceInTheirTableAndBrokenOnesAsLinesNotTaken) {
    const std::string Good = ",\"time\":\"2026-12-25T08:00:06.000Z\",\"station\":\"line 3\",\"fixture\":\"A\","
                             "\"alarm\":\"failures\",\"cause\":\"3 failures in a row\"";
    std::string Text = SessionLine(0) + CardLine(0, 1) +                                         // 1, 2
                       AlarmText("alarm", Good) +                                                // 3
                       AlarmText("cleared", ",\"time\":\"2026-12-25T08:01:00.000Z\",\"fixture\":\"A\","
                                            "\"alarm\":\"failures\",\"cause\":\"3 failures in a row\"") +  // 4
                       AlarmText("alarm", ",\"time\":5,\"fixture\":\"A\",\"alarm\":\"yield\"") +  // 5
                       AlarmText("alarm", ",\"time\":\"2026-12-25T08:00:07.000Z\",\"fixture\":\"A\",\"alarm\":"
                                          "\"stalled\",\"cause\":\"" + std::string(5000, 'x') + "\"") +  // 6
                       AlarmText("alarm", ",\"time\":\"2026-12-25T08:00:08.000Z\",\"alarm\":\"stalled\"") +  // 7
                       AlarmText("cleared", ",\"time\":\"2026-12-25T08:00:09.000Z\",\"fixture\":\"A\","
                                            "\"alarm\":\"ended\",\"cause\":7") +                 // 8
                       AlarmText("alarm", Good + ",\"later\":{\"x\":1}") +                       // 9
                       EndLine(0, 1);
    Append(file_, Text);
    ASSERT_EQ(RunShipper(Push({file_}), Err()), 0) << ReadFile(Err());
    // Read again from the start (as a file read anew is): each record there
    // already is passed over.
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    ASSERT_TRUE(Db.Exec("DELETE FROM intlzr.files"));
    ASSERT_EQ(RunShipper(Push({file_}), Err("again")), 0) << ReadFile(Err("again"));
    Result R = Db.Exec("SELECT line, session, time_at AT TIME ZONE 'UTC', coalesce(station, '-'), fixture, alarm,"
                       " cause, cleared, extra::text FROM intlzr.alarms ORDER BY line");
    ASSERT_TRUE(R);
    ASSERT_EQ(R.Rows(), 3);
    const std::vector<std::vector<std::string>> Rows = {
        {"3", "station 2026-12-25T07:59:00.000Z/77", "2026-12-25 08:00:06", "line 3", "A", "failures",
         "3 failures in a row", "f", "{}"},
        {"4", "station 2026-12-25T07:59:00.000Z/77", "2026-12-25 08:01:00", "-", "A", "failures",
         "3 failures in a row", "t", "{}"},
        {"9", "station 2026-12-25T07:59:00.000Z/77", "2026-12-25 08:00:06", "line 3", "A", "failures",
         "3 failures in a row", "f", "{\"later\": {\"x\": 1}}"}};
    for (int I = 0; I < 3; ++I)
        for (int C = 0; C < 9; ++C)
            EXPECT_EQ(R.Text(I, C), Rows[static_cast<size_t>(I)][static_cast<size_t>(C)]) << "row " << I << " column " << C;
    R = Db.Exec("SELECT line, reason FROM intlzr.unparsed ORDER BY line");
    ASSERT_TRUE(R);
    const std::vector<std::pair<long long, std::string>> Bad = {
        {5, "field \"time\" is not a time (2026-12-25T08:00:00.000Z)"},
        {6, "field \"cause\" is longer than 1024 bytes"},
        {7, "an alarm record without its time, fixture or alarm name"},
        {8, "field \"cause\" is not a text"}};
    ASSERT_EQ(R.Rows(), 4);
    for (int I = 0; I < 4; ++I) {
        EXPECT_EQ(R.Number(I, 0), Bad[static_cast<size_t>(I)].first);
        EXPECT_EQ(R.Text(I, 1), Bad[static_cast<size_t>(I)].second);
    }
    EXPECT_EQ(db_->Count("cards"), 1);
    EXPECT_EQ(db_->Count("sessions"), 1);
}

// -- What a record path may name --

TEST_F(RecordsDb, LinksDevicesFifosAndFilesOthersMayWriteAreRefused) {
    // A file the shipper's user may read but must never store (a log of the
    // machine's, say), reached by a link planted at a record path.
    std::string Secret = tmp_.Path() + "/auth.log";
    Append(Secret, Records(1, 3));
    std::string Link = tmp_.Path() + "/link.jsonl", ToDevice = tmp_.Path() + "/zero.jsonl",
                Fifo = tmp_.Path() + "/fifo.jsonl", Open = tmp_.Path() + "/open.jsonl", Folder = tmp_.Path() + "/dir";
    ASSERT_EQ(symlink(Secret.c_str(), Link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", ToDevice.c_str()), 0);
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    Append(Open, Records(1, 3));
    ASSERT_EQ(chmod(Open.c_str(), 0666), 0);
    ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0);
    struct Case {
        std::string Path, Expected;
    } Cases[] = {
        {Link, "a symbolic link, which is never followed; remove the link " + Link + ", or name the file itself"},
        {ToDevice, "a symbolic link, which is never followed; remove the link " + ToDevice + ", or name the file itself"},
        {"/dev/null", "not a regular file"},
        {Fifo, "not a regular file"},
        {Folder, "not a regular file"},
        {Open, "writable by group or others (mode 0666); chmod go-w " + Open},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Path);
        Shipper S(Push({C.Path}), Err());
        // A FIFO without a writer must not hang the open: bounded.
        EXPECT_EQ(S.Wait(30), 1);
        EXPECT_NE(S.Errors().find(C.Path + ": cannot be read (" + C.Expected + ")"), std::string::npos)
            << S.Errors();
    }
    EXPECT_EQ(db_->Count("sessions"), 0);
    EXPECT_EQ(db_->Count("cards"), 0);
    EXPECT_EQ(db_->Count("unparsed"), 0);
    // Another account's file that only its owner may write is taken: the
    // service reads intlzr's records by their group.
    if (geteuid() == 0) {
        std::string Theirs = tmp_.Path() + "/theirs.jsonl";
        Append(Theirs, Records(1, 3));
        ASSERT_EQ(chown(Theirs.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(Theirs.c_str(), 0644), 0);
        Shipper S(Push({Theirs}), Err());
        EXPECT_EQ(S.Wait(60), 0) << S.Errors();
        EXPECT_EQ(CheckStored(*db_, 1, 3), "");
    }
}

TEST_F(RecordsDb, ALinkPlantedAtAFollowedPathAfterARotationIsRefused) {
    std::string Secret = tmp_.Path() + "/auth.log";
    Append(Secret, SessionLine(7) + CardLine(7, 1));
    Append(file_, SessionLine(0) + CardLine(0, 1));
    Shipper S(Push({"--follow", file_}), Err());
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("cards") == 1; }, 60))
        << "waited 60 s for the first card stored; " << S.Errors();
    ASSERT_EQ(rename(file_.c_str(), (file_ + ".1").c_str()), 0);
    ASSERT_EQ(symlink(Secret.c_str(), file_.c_str()), 0);
    ASSERT_TRUE(WaitFor(S, [&] { return S.Errors().find(file_ + ": cannot be read (a symbolic link") != std::string::npos; },
                        60))
        << "waited 60 s for the planted link to be refused; " << S.Errors();
    // The rotated file is still read to its end meanwhile; then a real file
    // in the link's place is taken from its start.
    Append(file_ + ".1", CardLine(0, 2));
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("cards") == 2; }, 60))
        << "waited 60 s for the rotated file's new card; " << S.Errors();
    ASSERT_EQ(unlink(file_.c_str()), 0);
    Append(file_, SessionLine(1) + CardLine(1, 1));
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("sessions") == 2; }, 60))
        << "waited 60 s for the new file's session; " << S.Errors();
    EXPECT_EQ(S.Stop(), 128 + SIGTERM);
    EXPECT_EQ(db_->Value("SELECT count(*) FROM intlzr.sessions WHERE session = '" + SessionId(7) + "'"), "0");
    EXPECT_EQ(db_->Count("cards"), 3);
    EXPECT_EQ(db_->Count("unparsed"), 0);
}

// -- Giving up, and signals --

TEST_F(RecordsDb, APushToADatabaseThatIsNotThereGivesUpWithLibpqsReason) {
    Append(file_, Records(1, 2));
    std::string Missing = "host=" + server_.Dir + " user=" + server_.User + " dbname=no_such_db_" +
                          std::to_string(getpid());
    const std::string Reason = "database \"no_such_db_" + std::to_string(getpid()) + "\" does not exist";
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Said;
        int Seconds;
        // A try more than it may make, said at once (the waits before the
        // tries: 0.25 s, 0.5 s, 1 s ...).
        std::vector<std::string> Beyond;
    } Cases[] = {
        {{"push", "--database", Missing, "--tries", "3", file_}, 3, "gave up after 3 tries", 20, {"trying again in 1 s"}},
        {{"push", "--database", Missing, "--tries=1", file_}, 3, "gave up after 1 try", 20, {"trying again"}},
        {{"init", "--database", Missing}, 3, "the database cannot be reached", 20, {"trying again"}},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Args[0] + " " + C.Args.back());
        Shipper S(C.Args, Err());
        EXPECT_EQ(S.Wait(C.Seconds, C.Beyond), C.Status);
        EXPECT_NE(S.Errors().find(Reason), std::string::npos) << S.Errors();
        EXPECT_NE(S.Errors().find(C.Said), std::string::npos) << S.Errors();
    }
    // Following, it tries again without end, says so, and a stop ends it.
    Shipper F({"push", "--follow", "--tries", "1", "--database", Missing, file_}, Err("follow"));
    // Due a quarter of a second after the first (a refused connection is
    // at once): ten seconds are a bound.
    ASSERT_TRUE(WaitFor(F, [&] { return F.Errors().find("trying again in 0.5 s") != std::string::npos; }, 10, {}))
        << "waited 10 s for the second try to be said; " << F.Errors();
    EXPECT_NE(F.Errors().find(Reason), std::string::npos) << F.Errors();
    EXPECT_EQ(F.Stop(), 128 + SIGTERM);
    EXPECT_TRUE(F.Exited());
}

TEST_F(RecordsDb, APushGivesUpOnItsOwnWithinHalfAMinute) {
    // Without --tries, as a cron job runs it: 8 tries, about 30 s.
    Append(file_, Records(1, 2));
    Shipper S({"push", "--database", "host=" + server_.Dir + " user=" + server_.User + " dbname=no_such_db", file_},
              Err());
    auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(S.Wait(90, {}), 3);
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::seconds(25)) << S.Errors();
    EXPECT_NE(S.Errors().find("database \"no_such_db\" does not exist"), std::string::npos) << S.Errors();
    EXPECT_NE(S.Errors().find("gave up after 8 tries"), std::string::npos) << S.Errors();
}

TEST_F(RecordsDb, EveryEndingSignalEndsItWithItsNumberAndLosesNothing) {
    const int Sessions = 2, Cards = 3000;
    Append(file_, Records(Sessions, Cards));
    for (int Signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU}) {
        SCOPED_TRACE(strsignal(Signal));
        TestDatabase Db(server_);
        ASSERT_EQ(Db.Error(), "");
        std::vector<std::string> Args = {"push", "--init", "--database", Db.Conninfo(), "--lines-per-transaction",
                                         "50", "--status-interval", "0", file_};
        Shipper S(Args, Err());
        ASSERT_TRUE(WaitFor(S, [&] { return Db.Count("cards") > 300; }, 60))
            << "waited 60 s for 300 cards stored; " << S.Errors();
        S.Signal(Signal);
        EXPECT_EQ(S.Wait(60), 128 + Signal) << S.Errors();
        EXPECT_TRUE(S.Exited()) << "ended by the signal, not by its way out";
        EXPECT_NE(S.Errors().find("stopped by signal " + std::to_string(Signal)), std::string::npos) << S.Errors();
        long long Stored = Db.Count("cards");
        EXPECT_LT(Stored, static_cast<long long>(Sessions) * Cards) << "stopped too late to tell";
        // What is stored and the files' positions agree: the rest comes once.
        Shipper Rest(Args, Err("rest"));
        ASSERT_EQ(Rest.Wait(120), 0) << Rest.Errors();
        EXPECT_EQ(CheckStored(Db, Sessions, Cards), "");
        // Nothing the stopped run stored is read again: it was stored with its position.
        EXPECT_NE(Rest.Errors().find(" 0 already there"), std::string::npos) << Rest.Errors();
    }
}

// -- What it says --

TEST_F(RecordsDb, InitSaysWhetherItCreatedUpgradedOrFoundTheSchema) {
    const std::string V = std::to_string(SchemaVersionOfProgram());
    struct Step {
        std::function<void()> Before;
        const char *Expected;
    } Steps[] = {
        {[] {}, "created schema intlzr version "},
        {[] {}, "is there already"},
        // The schema of version 1 alone, afresh.
        {[&] {
             ASSERT_EQ(db_->Value("DROP SCHEMA intlzr CASCADE; SELECT 1"), "1");
             Database Db;
             ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
             ASSERT_EQ(InitSchema(Db, nullptr, 1), "");
         },
         "upgraded schema intlzr from version 1 to "},
    };
    for (const Step &S : Steps) {
        S.Before();
        Shipper Init({"init", "--database", db_->Conninfo()}, Err());
        EXPECT_EQ(Init.Wait(60), 0) << Init.Errors();
        std::string Said = Init.Errors();
        EXPECT_NE(Said.find(S.Expected), std::string::npos) << Said;
        EXPECT_NE(Said.find(V), std::string::npos) << Said;
        EXPECT_EQ(Said.find("permission denied"), std::string::npos) << Said;
    }
}

TEST_F(RecordsDb, TheLinesPerTransactionFollowTheOption) {
    Append(file_, Records(1, 98));  // 100 lines
    struct Case {
        std::vector<std::string> Options;
        const char *Transactions;
        bool Warned;
    } Cases[] = {
        {{"--lines-per-transaction", "7"}, "15", false},
        {{"--lines-per-transaction=100"}, "1", false},
        {{"--batch", "30"}, "4", true},
        {{}, "1", false},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Options.empty() ? "default" : C.Options[0]);
        TestDatabase Db(server_);
        ASSERT_EQ(Db.Error(), "");
        std::vector<std::string> Args = {"push", "--init", "--database", Db.Conninfo()};
        Args.insert(Args.end(), C.Options.begin(), C.Options.end());
        Args.push_back(file_);
        Shipper S(Args, Err());
        EXPECT_EQ(S.Wait(60), 0) << S.Errors();
        // A row of files per transaction.
        EXPECT_EQ(Db.Value("SELECT count(*) FROM intlzr.files"), C.Transactions);
        EXPECT_EQ(CheckStored(Db, 1, 98), "");
        EXPECT_EQ(S.Errors().find("--batch is now --lines-per-transaction") != std::string::npos, C.Warned)
            << S.Errors();
    }
    for (const char *Bad : {"0", "100001", "7x", "", "-1"}) {
        Shipper S({"push", "--database", db_->Conninfo(), "--lines-per-transaction", Bad, file_}, Err());
        EXPECT_EQ(S.Wait(30), 2) << Bad;
        EXPECT_NE(S.Errors().find("--lines-per-transaction needs a number from 1 to 100000"), std::string::npos)
            << S.Errors();
    }
}

TEST_F(RecordsDb, HelpOfEachCommandIsPrinted) {
    for (std::vector<std::string> Args : {std::vector<std::string>{"push", "--help"},
                                          std::vector<std::string>{"init", "-h"}, std::vector<std::string>{"--help"}}) {
        std::string Out = tmp_.Path() + "/help";
        std::string Cmd = "'" RECORDS_BIN "'";
        for (const std::string &A : Args) Cmd += " " + A;
        int St = std::system((Cmd + " >'" + Out + "' 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(St) && WEXITSTATUS(St) == 0) << Cmd;
        std::string Help = ReadFile(Out);
        EXPECT_EQ(Help.rfind("Usage: intlzr-records push --database URL", 0), 0u) << Cmd << "\n" << Help;
        EXPECT_NE(Help.find("--lines-per-transaction N"), std::string::npos) << Help;
        EXPECT_NE(Help.find("--tries N"), std::string::npos) << Help;
    }
}

TEST_F(RecordsDb, TheStatusLineForgetsAProblemOnceItIsMended) {
    Shipper S(Push({"--follow", file_}), Err());
    // A status line is due once a second: five are a bound.
    ASSERT_TRUE(WaitFor(S, [&] { return S.Errors().find("last problem: " + file_) != std::string::npos; }, 5))
        << "waited 5 s for a status line naming the missing file; " << S.Errors();
    Append(file_, SessionLine(0));
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("sessions") == 1; }, 60)) << "waited 60 s for the session; " << S.Errors();
    // A status line after the file is read: a card more, then its line.
    Append(file_, CardLine(0, 1));
    ASSERT_TRUE(WaitFor(S, [&] { return S.Errors().find("stored 2 records") != std::string::npos; }, 5))
        << "waited 5 s for the status line of 2 records; " << S.Errors();
    std::string After = S.Errors().substr(S.Errors().find(file_ + ": being read"));
    EXPECT_EQ(After.find("last problem"), std::string::npos) << After;
    EXPECT_EQ(S.Stop(), 128 + SIGTERM);
}

TEST_F(RecordsDb, TheClosingLineCountsTheLinesOfEveryRotation) {
    Append(file_, SessionLine(0));
    for (int N = 1; N <= 8; ++N) Append(file_, CardLine(0, N));
    Append(file_, EndLine(0, 8));  // 10 lines
    Shipper S(Push({"--follow", file_, file_ + ".1"}), Err());
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("session_ends") == 1; }, 60)) << "waited 60 s for session 0; " << S.Errors();
    // Cut short in place (copytruncate), then written again: 5 lines. The
    // shipper, idle, looks at its files every 100 ms: what comes now is due
    // at once, ten seconds are a bound.
    ASSERT_EQ(truncate(file_.c_str(), 0), 0);
    Append(file_, SessionLine(1) + CardLine(1, 1) + CardLine(1, 2) + CardLine(1, 3) + EndLine(1, 3));
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("session_ends") == 2; }, 10))
        << "waited 10 s for session 1, written after the cut; " << S.Errors();
    // Renamed away (and watched under its new name), a new file: 3 lines.
    ASSERT_EQ(rename(file_.c_str(), (file_ + ".1").c_str()), 0);
    Append(file_, SessionLine(2) + CardLine(2, 1) + EndLine(2, 1));
    ASSERT_TRUE(WaitFor(S, [&] { return db_->Count("session_ends") == 3; }, 10))
        << "waited 10 s for session 2, in the file after the rotation; " << S.Errors();
    EXPECT_EQ(S.Stop(), 128 + SIGTERM);
    EXPECT_NE(S.Errors().find("read 18 lines past what the database held; 18 new records stored, 0 already there"),
              std::string::npos)
        << S.Errors();
    // The rotated name, read under the first, is no problem of its own.
    EXPECT_NE(S.Errors().find(file_ + ".1: being read"), std::string::npos) << S.Errors();
}

// -- The station --

TEST_F(RecordsDb, TheStationIsStoredAndAnOlderSchemaUpgradedInPlace) {
    // A database of the schema before the station's column, with a record
    // of a newer intlzr in it (its station kept in extra, as then).
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    ASSERT_EQ(InitSchema(Db, nullptr, 1), "");
    ASSERT_TRUE(Db.Exec("INSERT INTO intlzr.sessions (session, host, extra, file_key, line) VALUES ('" +
                        SessionId(0) + "', 'bench', '{\"station\": \"line-3\", \"lot\": \"L7\"}', 'k', 1);"
                        " INSERT INTO intlzr.cards (session, card, code, file_key, line) VALUES ('" +
                        SessionId(0) + "', 1, 0, 'k', 2);"
                        " INSERT INTO intlzr.files (file_key, byte_at, line, host, path) VALUES ('k', 10, 2, 'b', 'p')"))
        << Db.Error();
    EXPECT_NE(CheckSchema(Db).find("older than this program"), std::string::npos) << CheckSchema(Db);
    Shipper Init({"init", "--database", db_->Conninfo()}, Err());
    EXPECT_EQ(Init.Wait(60), 0) << Init.Errors();
    EXPECT_NE(Init.Errors().find("upgraded schema intlzr from version 1 to " + std::to_string(SchemaVersionOfProgram())),
              std::string::npos)
        << Init.Errors();
    struct Case {
        const char *Query, *Expected;
    } Kept[] = {
        {"SELECT station FROM intlzr.sessions", "line-3"},
        {"SELECT extra::text FROM intlzr.sessions", "{\"lot\": \"L7\"}"},
        {"SELECT count(*) FROM intlzr.cards", "1"},
        {"SELECT count(*) FROM intlzr.files", "1"},
    };
    for (const Case &C : Kept) EXPECT_EQ(db_->Value(C.Query), C.Expected) << C.Query;
    // New records: the station in its column, nothing in extra.
    Append(file_, "{\"record\":\"session\",\"session\":\"" + SessionId(1) +
                      "\",\"station\":\"line-4\",\"fixture\":\"A\"}\n" + CardLine(1, 1));
    ASSERT_EQ(RunShipper(Push({file_}), Err()), 0) << ReadFile(Err());
    EXPECT_EQ(db_->Value("SELECT station || '|' || fixture || '|' || extra::text FROM intlzr.sessions WHERE session = '" +
                         SessionId(1) + "'"),
              "line-4|A|{}");
    // A station that is not a text is no record.
    Append(file_, "{\"record\":\"session\",\"session\":\"" + SessionId(2) + "\",\"station\":7}\n");
    ASSERT_EQ(RunShipper(Push({file_}), Err()), 0) << ReadFile(Err());
    EXPECT_EQ(db_->Value("SELECT reason FROM intlzr.unparsed"), "field \"station\" is not a text");
}

TEST_F(RecordsDb, TheDatabaseReportGroupsByStation) {
    // Fixture A of two stations: by fixture one group, by station two.
    for (int S = 0; S < 3; ++S) {
        const char *Station = S == 2 ? "" : S == 0 ? ",\"station\":\"line-3\"" : ",\"station\":\"line-4\"";
        Append(file_, "{\"record\":\"session\",\"session\":\"" + SessionId(S) + "\",\"fixture\":\"A\"" + Station +
                          "}\n");
        for (int N = 1; N <= S + 1; ++N) Append(file_, CardLine(S, N));
    }
    ASSERT_EQ(RunShipper(Push({file_}), Err()), 0) << ReadFile(Err());
    report::Grouping By = report::Grouping::None;
    ASSERT_TRUE(report::GroupingByName("station", By));
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    report::Summary D;
    ASSERT_EQ(ReportFromDatabase(Db, By, INT64_MIN, INT64_MAX, false, D), "");
    std::string Groups;
    for (const report::GroupFigures &G : D.Groups) Groups += G.Name + "=" + std::to_string(G.Cards) + " ";
    EXPECT_EQ(Groups, "line-3=1 line-4=2 " + std::string(report::NoValue) + "=3 ");
    report::Report F(By);
    ASSERT_EQ(F.Read(file_), "");
    std::string FileGroups;
    for (const report::GroupFigures &G : F.Sum().Groups) FileGroups += G.Name + "=" + std::to_string(G.Cards) + " ";
    EXPECT_EQ(FileGroups, Groups);
}

// -- Hostile lines --

TEST(RecordsClassify, HostileLinesAreNoRecordsOrRecordsWhole) {
    const std::string S = "\"session\":\"s\"";
    struct Case {
        std::string Line;
        const char *Reason;  // "" for a record
    } Cases[] = {
        {"{\"record\":\"card\"," + S + ",\"card\":1,\"duration_ms\":9223372036854775807}", ""},
        {"{\"record\":\"card\"," + S + ",\"card\":1,\"duration_ms\":9223372036854775808}",
         "field \"duration_ms\" is not a whole number"},
        {"{\"record\":\"card\"," + S + ",\"card\":1,\"code\":18446744073709551616}", "field \"code\" is not a whole number"},
        {"{\"record\":\"card\"," + S + ",\"card\":1,\"code\":2147483648}", "field \"code\" is out of range"},
        {"{\"record\":\"card\"," + S + ",\"card\":1e400}", "not JSON"},
        {"{\"record\":\"card\"," + S + ",\"card\":2147483648}", "a card number out of range"},
        {"{\"record\":\"card\"," + S + ",\"card\":1,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "nested deeper than 64"},
        {"{\"record\":\"session\"," + S + ",\"x\":" + std::string(60, '[') + std::string(60, ']') + "}", ""},
        {"{\"record\":\"session\",\"session\":\"\xff\xfe\"}", "not JSON"},
        {"{\"record\":\"session\"," + S + ",\"operator\":\"\xc3\x28\"}", "not JSON"},
        {std::string("{\"record\":\"session\",\"session\":\"a\0b\"}", 33), "not JSON"},
        {"{\"record\":\"session\"," + S + ",\"operator\":\"a\\u0000b\"}", "a text holds a zero character"},
        {"{\"record\":\"session\"," + S + ",\"operator\":\"" + std::string(2 << 20, 'x') + "\"}", ""},
        {"{\"record\":\"session\"," + S + ",\"operator\":\"a\\tb\\nc\\\\d\\r\"}", ""},
        {"{\"record\":\"alarm\"," + S + ",\"time\":\"2027-01-04T23:57:30.805Z\",\"fixture\":\"A\",\"alarm\":\"stalled\"}", ""},
        {"{\"record\":\"cleared\"," + S + ",\"time\":\"2027-01-04T23:57:30.805Z\",\"fixture\":\"A\",\"alarm\":\"x\","
         "\"cause\":\"" + std::string(1024, 'c') + "\"}", ""},
        {"{\"record\":\"alarm\"," + S + ",\"time\":\"2027-01-04T23:57:30.805Z\",\"fixture\":\"A\",\"alarm\":\"x\","
         "\"cause\":\"" + std::string(1025, 'c') + "\"}", "field \"cause\" is longer than 1024 bytes"},
        {"{\"record\":\"alarm\"," + S + ",\"time\":\"2027-01-04T23:57:30.805Z\",\"fixture\":\"A\",\"alarm\":null}",
         "an alarm record without its time, fixture or alarm name"},
        {"{\"record\":\"alarm\"," + S + ",\"time\":\"yesterday\",\"fixture\":\"A\",\"alarm\":\"x\"}",
         "field \"time\" is not a time (2026-12-25T08:00:00.000Z)"},
        {"{\"record\":\"alarm\"," + S + ",\"time\":\"2027-01-04T23:57:30.805Z\",\"fixture\":[\"A\"],\"alarm\":\"x\"}",
         "field \"fixture\" is not a text"},
        {"{\"record\":\"alarms\"," + S + "}", "an unknown record kind"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Line.substr(0, 120));
        Classified K = ClassifyLine(C.Line);
        if (*C.Reason) {
            EXPECT_EQ(K.Kind, LineKind::Unparsed);
            EXPECT_EQ(K.Reason, C.Reason);
        } else {
            EXPECT_NE(K.Kind, LineKind::Unparsed) << K.Reason;
            EXPECT_EQ(K.Fields.size(), Columns(K.Kind).size());
            Classified Whole = ClassifyLineFully(C.Line);
            EXPECT_EQ(Whole.Kind, K.Kind);
            EXPECT_EQ(Whole.Fields, K.Fields);
        }
    }
    // A field's tab, newline, carriage return and backslash stay inside it in COPY's form.
    std::string Row;
    CopyField(Row, "a\tb\nc\\d\re\\N");
    EXPECT_EQ(Row, "a\\tb\\nc\\\\d\\re\\\\N");
}

TEST_F(RecordsDb, TabsNewlinesAndBackslashesInTextsCannotBreakTheCopy) {
    // Texts as JSON carries them: each reaches its column byte for byte,
    // whether the batch goes by COPY straight in or through the staging
    // tables (a record of it already there).
    const std::string Nasty = "a\\tb\\nc\\\\d\\re\\\\N\\u0009\\\\.";
    const std::string Want = "a\tb\nc\\d\re\\N\t\\.";
    std::string Text = "{\"record\":\"session\",\"session\":\"" + SessionId(0) + "\",\"operator\":\"" + Nasty +
                       "\",\"batch\":\"\\\\N\",\"lot\":\"" + Nasty + "\"}\n";
    Text += "{\"record\":\"card\",\"session\":\"" + SessionId(0) + "\",\"card\":1,\"meaning\":\"" + Nasty +
            "\",\"code\":0}\n";
    Append(file_, Text);
    // A line of 3 MiB among them: stored cut, as not a record; what follows it whole.
    Append(file_, "{\"record\":\"card\",\"session\":\"" + SessionId(0) + "\",\"card\":9,\"meaning\":\"" +
                      std::string(3 << 20, 'x') + "\"}\n" + EndLine(0, 1));
    ASSERT_EQ(RunShipper(Push({file_}), Err()), 0) << ReadFile(Err());
    std::string Again = tmp_.Path() + "/again.jsonl";
    Append(Again, Text + "{\"record\":\"card\",\"session\":\"" + SessionId(0) + "\",\"card\":2,\"meaning\":\"" +
                      Nasty + "\",\"code\":0}\n");
    ASSERT_EQ(RunShipper(Push({Again}), Err()), 0) << ReadFile(Err());
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    Result R = Db.Exec("SELECT s.operator, s.batch, s.extra->>'lot', c.meaning FROM intlzr.sessions s"
                       " JOIN intlzr.cards c USING (session) ORDER BY c.card");
    ASSERT_EQ(R.Rows(), 2);
    for (int I = 0; I < 2; ++I) {
        EXPECT_EQ(R.Text(I, 0), Want);
        EXPECT_FALSE(R.IsNull(I, 1));
        EXPECT_EQ(R.Text(I, 1), "\\N");
        EXPECT_EQ(R.Text(I, 2), Want);
        EXPECT_EQ(R.Text(I, 3), Want);
    }
    EXPECT_EQ(db_->Value("SELECT line || ' ' || reason || ' ' || length(raw) FROM intlzr.unparsed"),
              "3 longer than 1048576 bytes (cut) 1048576");
    EXPECT_EQ(db_->Count("session_ends"), 1);
}

}  // namespace

// -- The report over the database --

namespace report_over_db {

// A card record as intlzr writes it; Fields adds or replaces what the table
// of files below needs (a fixture, no duration, no start ...).
struct CardSpec {
    const char *Session;
    int Number;
    const char *Start, *End;  // "" for none
    long DurationMs;          // < 0: none
    int Code;
    const char *Stage;
    int Key;  // < 0: none
    const char *Meaning;
    const char *More;  // further fields, ",\"fixture\":\"F2\"" ...
};

std::string Card(const CardSpec &C) {
    std::string L = "{\"record\":\"card\",\"session\":\"" + std::string(C.Session) + "\",\"card\":" +
                    std::to_string(C.Number);
    if (*C.Start) L += ",\"start\":\"" + std::string(C.Start) + "\"";
    if (*C.End) L += ",\"end\":\"" + std::string(C.End) + "\"";
    L += ",\"wait_ms\":1004";
    if (C.DurationMs >= 0) L += ",\"duration_ms\":" + std::to_string(C.DurationMs);
    L += ",\"code\":" + std::to_string(C.Code) + ",\"passed\":" + (C.Code == 0 ? "true" : "false") +
         ",\"meaning\":\"" + C.Meaning + "\",\"stage\":\"" + C.Stage + "\"";
    if (C.Key >= 0) L += ",\"key\":" + std::to_string(C.Key);
    return L + C.More + "}\n";
}

std::string Session(const std::string &Id, const std::string &Fields) {
    return "{\"record\":\"session\",\"session\":\"" + Id +
           "\",\"version\":\"1.0.0\",\"host\":\"bench\",\"pid\":4242,\"device\":\"/dev/ttyUSB0\","
           "\"device_words\":\"USB serial\",\"options\":\"110134002\",\"keys\":2,\"user_id\":\"111112113114115116117120\","
           "\"language\":0,\"continuous\":true,\"start\":\"2026-12-20T07:59:00.000Z\"" +
           Fields + "}\n";
}

std::string End(const std::string &Id, int Cards, const std::string &More = "") {
    return "{\"record\":\"end\",\"session\":\"" + Id + "\",\"end\":\"2026-12-22T23:00:00.000Z\",\"reason\":\"end of "
           "input\",\"status\":3,\"cards\":" + std::to_string(Cards) + ",\"passed\":0,\"failed\":0" + More + "}\n";
}

const char *const OkWords = "all stages passed", *const KeyWords = "the card did not show the check value of key 2",
                  *const UidWords = "the card did not show the user ID back";

// Three files: a good session with a batch, operator and fixture (a); two
// sessions interleaved, one of an older version without those fields, with
// junk lines among them, cards across midnight, cycles above a minute and
// an hour, cards without a cycle time or a start (b); a later day, a
// session whose session record is in no file, a key changed mid-batch, an
// end record that disagrees and one with a card interrupted (c).
std::vector<std::pair<std::string, std::string>> Files() {
    const std::string A = "2026-12-20T08:00:00.000Z/100", B = "2026-12-20T22:00:00.000Z/200",
                      C = "2026-12-20T22:00:05.000Z/300", D = "2026-12-21T09:00:00.000Z/400",
                      E = "2026-12-22T08:00:00.000Z/500";
    std::string Fa = Session(A, ",\"check_values\":[\"FE006512\",\"225696EB\"],\"batch\":\"B-1\",\"operator\":\"ann\","
                                "\"fixture\":\"F1\",\"station\":\"line-3\"");
    Fa += Card({A.c_str(), 1, "2026-12-20T08:00:01.000Z", "2026-12-20T08:00:05.000Z", 3000, 0, "release", -1, OkWords, ",\"device\":\"/dev/ttyUSB0\""});
    Fa += Card({A.c_str(), 2, "2026-12-20T08:00:05.000Z", "2026-12-20T08:00:09.500Z", 3500, -5, "key", 2, KeyWords, ",\"device\":\"/dev/ttyUSB0\""});
    Fa += Card({A.c_str(), 3, "2026-12-20T08:00:09.500Z", "2026-12-20T08:00:13.100Z", 3100, 0, "release", -1, OkWords, ",\"device\":\"/dev/ttyUSB0\""});
    Fa += Card({A.c_str(), 4, "2026-12-20T08:00:13.100Z", "2026-12-20T08:00:16.333Z", 3233, -5, "key", 2, "other words, later", ",\"device\":\"/dev/ttyUSB0\""});
    Fa += End(A, 4);

    std::string Fb = Session(B, ",\"check_values\":[\"FE006512\",\"225696EB\"]");
    Fb += Card({B.c_str(), 1, "2026-12-20T23:58:00.000Z", "2026-12-20T23:59:01.234Z", 61234, 0, "release", -1, OkWords, ",\"device\":\"/dev/ttyUSB1\""});
    Fb += "Dec 20 23:59:02 bench kernel: usb 1-1: reset\n";
    Fb += Session(C, ",\"check_values\":[],\"batch\":\"B-2\",\"operator\":\"bob\",\"station\":\"line-4\"");
    Fb += Card({C.c_str(), 1, "2026-12-20T23:59:00.000Z", "2026-12-21T00:00:01.999Z", 61999, -7, "user_id", -1, UidWords, ",\"device\":\"/dev/ttyUSB2\",\"fixture\":\"F2\""});
    Fb += "[1,2,3]\n";
    Fb += "\n";
    Fb += std::string((1 << 20) + 10, 'x') + "\n";  // longer than either reader takes
    Fb += Card({B.c_str(), 2, "", "2026-12-21T00:01:00.000Z", -1, -5, "key", 2, KeyWords, ",\"device\":\"/dev/ttyUSB1\""});
    Fb += "{\"record\":\"card\"}\n";
    Fb += Card({C.c_str(), 2, "2026-12-21T00:00:02.000Z", "2026-12-21T02:00:02.000Z", 7200000, 0, "release", -1, OkWords, ",\"device\":\"/dev/ttyUSB2\",\"batch\":\"B-9\""});
    Fb += "{\"record\":\"card\",\"session\":\"" + B + "\",\"card\":9}\n";
    Fb += Card({B.c_str(), 3, "2026-12-21T00:02:00.000Z", "2026-12-21T00:01:30.000Z", 4000, 0, "release", -1, OkWords, ",\"device\":\"/dev/ttyUSB1\""});
    Fb += End(C, 1) + End(B, 3);  // C's counts one card too few

    std::string Fc = Session(E, ",\"check_values\":[\"FE006512\",\"11111111\"],\"batch\":\"B-1\",\"operator\":\"ann\","
                                "\"fixture\":\"F1\",\"station\":\"line-4\"");
    const int Codes[][3] = {{0, -1, 0}, {-5, 2, 0}, {-5, 1, 0}, {-7, -1, 0}, {0, -1, 0}, {-1, -1, 0}, {0, -1, 0}};
    for (int I = 0; I < 14; ++I) {
        const int *K = Codes[I % 7];
        char Start[40], Stop[40];
        std::snprintf(Start, sizeof Start, "2026-12-22T08:%02d:%02d.000Z", I, 10);
        std::snprintf(Stop, sizeof Stop, "2026-12-22T08:%02d:%02d.%03dZ", I, 14, I * 37);
        const char *Stage = K[0] == 0 ? "release" : K[0] == -7 ? "user_id" : K[0] == -1 ? "link" : "key";
        const char *Words = K[0] == 0 ? OkWords : K[0] == -7 ? UidWords : K[0] == -1 ? "not linked" : KeyWords;
        // Half of them with their seating (the others' is their end less
        // their cycle), a minute apart: stops over a bound of 30 s.
        std::string More = I % 3 ? ",\"device\":\"/dev/ttyUSB0\"" : ",\"device\":\"/dev/ttyUSB3\",\"fixture\":\"F3\"";
        if (I % 2 == 0) More += ",\"seated\":\"2026-12-22T08:" + std::string(Start + 14, 2) + ":11.500Z\"";
        Fc += Card({E.c_str(), I + 1, Start, Stop, 3000 + I * 137 % 900, K[0], Stage, K[1], Words, More.c_str()});
        if (I == 6) Fc += "not json {\n";
    }
    Fc += Card({D.c_str(), 1, "2026-12-21T09:00:01.000Z", "2026-12-21T09:00:04.000Z", 2900, -5, "key", 1, KeyWords, ""});
    Fc += Card({D.c_str(), 2, "2026-12-21T09:00:04.000Z", "2026-12-21T09:00:07.000Z", 2950, 0, "release", -1, "", ""});
    // A station's alarms among them: on two days, with and without its name,
    // in the window and outside it, one cleared.
    auto Alarm = [](const char *Kind, const char *At, const char *More, const char *Name) {
        return std::string("{\"record\":\"") + Kind + "\",\"session\":\"station 2026-12-21T07:00:00.000Z/9\",\"time\":\"" +
               At + "\"" + More + ",\"alarm\":\"" + Name + "\",\"cause\":\"words\"}\n";
    };
    Fc += Alarm("alarm", "2026-12-21T09:30:00.000Z", ",\"fixture\":\"F2\"", "ended");
    Fc += Alarm("alarm", "2026-12-22T08:03:00.000Z", ",\"station\":\"line-4\",\"fixture\":\"F1\"", "failures");
    Fc += Alarm("alarm", "2026-12-22T08:04:00.000Z", ",\"station\":\"line-4\",\"fixture\":\"F3\"", "yield");
    Fc += Alarm("cleared", "2026-12-22T08:06:00.000Z", ",\"station\":\"line-4\",\"fixture\":\"F1\"", "failures");
    Fc += Alarm("alarm", "2026-12-22T08:30:00.000Z", ",\"station\":\"line-4\",\"fixture\":\"F1\"", "stalled");
    Fc += Alarm("alarm", "2026-12-20T23:59:30.000Z", ",\"station\":\"line-3\",\"fixture\":\"F1\"", "beyond");
    Fc += End(E, 15, ",\"interrupted\":{\"card\":15,\"stage\":\"key\"}");
    return {{"a.jsonl", Fa}, {"b.jsonl", Fb}, {"c.jsonl", Fc}};
}

// What differs between two summaries, figure by figure ("" when nothing).
std::string Differences(const report::Summary &F, const report::Summary &D) {
    std::ostringstream Out;
    auto Check = [&](const std::string &What, auto A, auto B) {
        if (!(A == B)) Out << What << ": files " << A << ", database " << B << "\n";
    };
    auto Group = [&](const std::string &Name, const report::GroupFigures &A, const report::GroupFigures &B) {
        Check(Name + " name", A.Name, B.Name);
        Check(Name + " cards", A.Cards, B.Cards);
        Check(Name + " passed", A.Passed, B.Passed);
        Check(Name + " failed", A.Failed, B.Failed);
        Check(Name + " without cycle", A.WithoutCycle, B.WithoutCycle);
        Check(Name + " cycles", A.Cycle.Count, B.Cycle.Count);
        Check(Name + " median", A.Cycle.MedianMs, B.Cycle.MedianMs);
        Check(Name + " 95th percentile", A.Cycle.P95Ms, B.Cycle.P95Ms);
        Check(Name + " 99th percentile", A.Cycle.P99Ms, B.Cycle.P99Ms);
        Check(Name + " shortest", A.Cycle.ShortestMs, B.Cycle.ShortestMs);
        Check(Name + " longest", A.Cycle.LongestMs, B.Cycle.LongestMs);
        Check(Name + " running ms", A.RunningMs, B.RunningMs);
        Check(Name + " wall ms", A.WallMs, B.WallMs);
        Check(Name + " idle ms", A.IdleMs, B.IdleMs);
        Check(Name + " stops", A.Stops, B.Stops);
        Check(Name + " shift", std::to_string(A.ShiftFromMs) + "-" + std::to_string(A.ShiftToMs) + " " + A.ShiftZone,
              std::to_string(B.ShiftFromMs) + "-" + std::to_string(B.ShiftToMs) + " " + B.ShiftZone);
        std::string Xs, Ys;
        for (const report::Stop &St : A.LongestStops)
            Xs += std::to_string(St.FromMs) + "-" + std::to_string(St.ToMs) + " " + St.Before + " " + St.After + "; ";
        for (const report::Stop &St : B.LongestStops)
            Ys += std::to_string(St.FromMs) + "-" + std::to_string(St.ToMs) + " " + St.Before + " " + St.After + "; ";
        Check(Name + " longest stops", Xs, Ys);
        Check(Name + " result codes", A.Codes.size(), B.Codes.size());
        for (size_t I = 0; I < std::min(A.Codes.size(), B.Codes.size()); ++I) {
            const report::CodeCount &X = A.Codes[I], &Y = B.Codes[I];
            std::string W = Name + " code #" + std::to_string(I);
            Check(W + " code", X.Code, Y.Code);
            Check(W + " stage", X.Stage, Y.Stage);
            Check(W + " key", X.Key, Y.Key);
            Check(W + " count", X.Count, Y.Count);
            Check(W + " meaning", X.Meaning, Y.Meaning);
            Check(W + " other", X.Other, Y.Other);
        }
        std::string Xc, Yc;
        for (const auto &K : A.CheckValues) Xc += K.first + "=" + std::to_string(K.second) + "; ";
        for (const auto &K : B.CheckValues) Yc += K.first + "=" + std::to_string(K.second) + "; ";
        Check(Name + " check values", Xc, Yc);
        std::string Xa, Ya;
        for (uint64_t N : A.Alarms) Xa += std::to_string(N) + " ";
        for (uint64_t N : B.Alarms) Ya += std::to_string(N) + " ";
        Check(Name + " alarms", Xa, Ya);
    };
    Group("total", F.Total, D.Total);
    Check("groups", F.Groups.size(), D.Groups.size());
    for (size_t I = 0; I < std::min(F.Groups.size(), D.Groups.size()); ++I)
        Group("group " + F.Groups[I].Name, F.Groups[I], D.Groups[I]);
    Check("files", F.Files.size(), D.Files.size());
    Check("lines", F.Lines, D.Lines);
    Check("records", F.Records, D.Records);
    Check("not JSON", F.NotJson, D.NotJson);
    Check("cut off", F.CutOff, D.CutOff);
    Check("not records", F.NotRecords, D.NotRecords);
    Check("too long", F.TooLong, D.TooLong);
    Check("outside the window", F.OutsideWindow, D.OutsideWindow);
    Check("cards without session", F.CardsWithoutSession, D.CardsWithoutSession);
    Check("interrupted", F.InterruptedCards, D.InterruptedCards);
    std::string Fp, Dp, Fn, Dn, Fh, Dh, Fb, Db;
    for (const auto &P : F.Problems) Fp += P.File + ":" + std::to_string(P.Line) + " ";
    for (const auto &P : D.Problems) Dp += P.File + ":" + std::to_string(P.Line) + " ";
    Check("problems", Fp, Dp);
    for (const auto &N : F.Notes) Fn += N + "; ";
    for (const auto &N : D.Notes) Dn += N + "; ";
    Check("notes", Fn, Dn);
    for (const auto &H : F.Hours) Fh += std::to_string(H.first) + "=" + std::to_string(H.second.Cards) + "/" + std::to_string(H.second.Passed) + " ";
    for (const auto &H : D.Hours) Dh += std::to_string(H.first) + "=" + std::to_string(H.second.Cards) + "/" + std::to_string(H.second.Passed) + " ";
    Check("hours", Fh, Dh);
    Fb = std::to_string(F.TotalCycles.FromMs) + "+" + std::to_string(F.TotalCycles.WidthMs) + ":";
    Db = std::to_string(D.TotalCycles.FromMs) + "+" + std::to_string(D.TotalCycles.WidthMs) + ":";
    for (uint64_t N : F.TotalCycles.Counts) Fb += " " + std::to_string(N);
    for (uint64_t N : D.TotalCycles.Counts) Db += " " + std::to_string(N);
    Check("cycle-time chart", Fb, Db);
    return Out.str();
}

// A report's text or page up to its list of lines not taken, whose reasons
// are the shipper's words there; that list's file:line names after it.
std::string BeforeProblems(const std::string &Text, const std::string &Mark) {
    return Text.substr(0, Text.find(Mark));
}

}  // namespace report_over_db

class ReportOverDb : public RecordsDb {
  protected:
    void SetUp() override {
        RecordsDb::SetUp();
        for (const auto &F : report_over_db::Files()) {
            paths_.push_back(tmp_.Path() + "/" + F.first);
            Append(paths_.back(), F.second);
        }
        ShipperOptions O;
        O.Conninfo = db_->Conninfo();
        O.Files = paths_;
        O.Init = true;
        O.StatusSeconds = 0;
        O.Batch = 5;  // several transactions, some through the staging tables
        O.Tries = 1;  // the suite's server is there: a failure is no reason to wait
        ShipperCounts Counts;
        ASSERT_EQ(::RunShipper(O, &Counts), 0);
        ASSERT_GT(Counts.Unparsed, 0);
        // Five lines a transaction: as many transactions as fives of lines.
        long long Lines = 0;
        for (const auto &F : report_over_db::Files()) Lines += std::count(F.second.begin(), F.second.end(), '\n');
        ASSERT_EQ(Counts.Transactions, (Lines + 4) / 5);
    }
    report::Summary OverFiles(report::Grouping By, int64_t Since, int64_t Until,
                              const report::ReportSettings &Settings = report::ReportSettings()) {
        report::Report R(By, Since, Until, Settings);
        for (const std::string &P : paths_) EXPECT_EQ(R.Read(P), "") << P;
        return R.Sum();
    }
    std::vector<std::string> paths_;
};

TEST_F(ReportOverDb, AgreesWithTheFilesGroupByGroup) {
    int64_t Since = 0, Until = 0;
    ASSERT_TRUE(report::ParseTime("2026-12-20T23:59:01.234Z", Since));
    ASSERT_TRUE(report::ParseTime("2026-12-22T08:05", Until));
    // The last window holds the cycles of 61.234 and 61.999 s alone: the
    // chart's bins of 1 ms, where a bucket of a second shows.
    struct Window {
        const char *What;
        int64_t Since, Until;
    } Windows[] = {{"everything", INT64_MIN, INT64_MAX}, {"a window", Since, Until}, {"since", Since, INT64_MAX},
                   {"two cycles of a minute", Since - 1000, Since + 61000}};
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    std::vector<report::Grouping> Groupings = {report::Grouping::None,     report::Grouping::Session,
                                               report::Grouping::Day,      report::Grouping::Batch,
                                               report::Grouping::Operator, report::Grouping::Fixture,
                                               report::Grouping::Device,   report::Grouping::Station,
                                               report::Grouping::Shift};
    // Shifts in a zone west of UTC, of a calendar of its own; stops over
    // the default bound (none) and over 30 s (the cards a minute apart).
    setenv("TZ", "America/New_York", 1);
    report::ReportSettings Settings[2];
    ASSERT_EQ(report::ParseShiftCalendar("05:30,13:00,21:15", Settings[1].Shifts), "");
    Settings[1].IdleAfterMs = 30000;
    for (const report::ReportSettings &Set : Settings)
    for (report::Grouping By : Groupings)
        for (const Window &W : Windows) {
            SCOPED_TRACE(std::string("by ") + report::GroupingName(By) + ", " + W.What + ", idle after " +
                         std::to_string(Set.IdleAfterMs) + " ms");
            report::Summary F = OverFiles(By, W.Since, W.Until, Set), D;
            ASSERT_EQ(ReportFromDatabase(Db, By, W.Since, W.Until, true, D, Set), "");
            if (Set.IdleAfterMs == 30000 && W.Since == INT64_MIN) {
                EXPECT_GE(F.Total.Stops, 13u);
                EXPECT_EQ(F.Total.LongestStops.size(), report::StopsListed);
            }
            ASSERT_GT(F.Total.Cards, 0u);
            EXPECT_GT(F.Total.AlarmsRaised(), 0u);
            EXPECT_EQ(report_over_db::Differences(F, D), "");
            // (The two cycles of a minute end within one shift.)
            if (By != report::Grouping::None && !(By == report::Grouping::Shift && W.Since == Since - 1000)) {
                EXPECT_GT(F.Groups.size(), 1u);
            }
            // Both outputs, up to the lines not taken; those by file and line.
            std::string Ft = report::TextReport(F), Dt = report::TextReport(D);
            EXPECT_EQ(report_over_db::BeforeProblems(Ft, "\nLines not taken"),
                      report_over_db::BeforeProblems(Dt, "\nLines not taken"));
            EXPECT_EQ(report_over_db::BeforeProblems(report::HtmlReport(F), "<h2>Lines not taken"),
                      report_over_db::BeforeProblems(report::HtmlReport(D), "<h2>Lines not taken"));
            for (const report::Problem &P : F.Problems)
                EXPECT_NE(Dt.find("  " + P.File + ":" + std::to_string(P.Line) + ": "), std::string::npos) << Dt;
            EXPECT_EQ(report::CsvGroups(F), report::CsvGroups(D));
            EXPECT_EQ(report::CsvCodes(F), report::CsvCodes(D));
        }
    unsetenv("TZ");
}

TEST_F(ReportOverDb, TheProgramOverTheDatabaseAndOverTheFiles) {
    auto Run = [&](const std::string &Args, int &Status) {
        std::string Out = tmp_.Path() + "/out";
        int St = std::system(("'" REPORT_BIN "' " + Args + " >'" + Out + "' 2>'" + Out + ".err'").c_str());
        Status = WIFEXITED(St) ? WEXITSTATUS(St) : -1;
        return ReadFile(Out);
    };
    std::string Files;
    for (const std::string &P : paths_) Files += " '" + P + "'";
    int FromFiles = -1, FromDb = -1;
    std::string Ft = Run("--by day" + Files, FromFiles);
    std::string Dt = Run("--by=day --database '" + db_->Conninfo() + "' --html '" + tmp_.Path() + "/r.html'", FromDb);
    EXPECT_EQ(FromFiles, 1);  // lines not taken
    EXPECT_EQ(FromDb, 1) << ReadFile(tmp_.Path() + "/out.err");
    EXPECT_EQ(report_over_db::BeforeProblems(Dt, "\nLines not taken"),
              report_over_db::BeforeProblems(Ft, "\nLines not taken"));
    EXPECT_NE(ReadFile(tmp_.Path() + "/r.html").find("cycle-chart"), std::string::npos);
    EXPECT_NE(ReadFile(tmp_.Path() + "/out.err").find("b.jsonl:3: not JSON"), std::string::npos)
        << ReadFile(tmp_.Path() + "/out.err");
    // A password on the command line is refused before anything is asked.
    std::string Uri = "postgresql://" + server_.User + ":s3cr3t@/postgres?host=" + server_.Dir;
    int Refused = -1;
    Run("--database '" + Uri + "'", Refused);
    EXPECT_EQ(Refused, 2);
    std::string E = ReadFile(tmp_.Path() + "/out.err");
    EXPECT_NE(E.find("~/.pgpass"), std::string::npos) << E;
    EXPECT_EQ(E.find("s3cr3t"), std::string::npos) << E;
    // Files and the database at once: which report would it be?
    Run("--database '" + db_->Conninfo() + "'" + Files, Refused);
    EXPECT_EQ(Refused, 2);
}
