// intlzr-records at its edges, against the suite's real PostgreSQL server:
// every option's effect and every wrong value, the schema's states and
// roles that cannot read it (with libpq's reason), a report that cannot read
// its tables, files empty or cut mid-line, a rotated file that still grows,
// a line too long and the push after it, and the public interfaces of the
// connection, the file reader and the shipper's counts.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "classify.h"
#include "connection.h"
#include "follow.h"
#include "records_harness.h"
#include "report.h"
#include "report_db.h"
#include "schema.h"
#include "shipper.h"

namespace {

using namespace records_test;

std::string Id(int S) {
    return "2026-11-0" + std::to_string(1 + S % 9) + "T07:00:00.000Z/" + std::to_string(700 + S);
}

std::string SessionOf(int S) {
    return "{\"record\":\"session\",\"session\":\"" + Id(S) + "\",\"host\":\"bench\",\"keys\":2}\n";
}

std::string CardOf(int S, int N) {
    return "{\"record\":\"card\",\"session\":\"" + Id(S) + "\",\"card\":" + std::to_string(N) +
           ",\"end\":\"2026-11-01T07:00:05.000Z\",\"duration_ms\":" + std::to_string(3000 + N) +
           ",\"code\":0,\"passed\":true}\n";
}

std::string EndOf(int S, int Cards) {
    return "{\"record\":\"end\",\"session\":\"" + Id(S) + "\",\"end\":\"2026-11-01T08:00:00.000Z\",\"cards\":" +
           std::to_string(Cards) + "}\n";
}

// A session of Cards cards, closed.
std::string SessionText(int S, int Cards) {
    std::string T = SessionOf(S);
    for (int N = 1; N <= Cards; ++N) T += CardOf(S, N);
    return T + EndOf(S, Cards);
}

std::string HostName() {
    char Name[256] = {0};
    gethostname(Name, sizeof Name - 1);
    return Name;
}

// Whether Signal waits to be taken by process Pid.
bool SignalPending(pid_t Pid, int Signal) {
    std::istringstream In(ReadFile("/proc/" + std::to_string(Pid) + "/status"));
    for (std::string Line; std::getline(In, Line);)
        if (Line.rfind("SigPnd:", 0) == 0 || Line.rfind("ShdPnd:", 0) == 0)
            if ((std::stoull(Line.substr(7), nullptr, 16) >> (Signal - 1)) & 1) return true;
    return false;
}

// The descriptors this process has open.
int OpenDescriptors() {
    int N = 0;
    if (DIR *D = opendir("/proc/self/fd")) {
        while (readdir(D)) ++N;
        closedir(D);
    }
    return N;
}

class RecordsEdges : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = ReadState(PG_STATE);
        ASSERT_FALSE(server_.Dir.empty()) << "no test server (" PG_STATE ")";
        db_.reset(new TestDatabase(server_));
        ASSERT_EQ(db_->Error(), "");
        ASSERT_FALSE(tmp_.Path().empty());
        file_ = tmp_.Path() + "/records.jsonl";
    }
    std::string Err(const std::string &Name = "err") { return tmp_.Path() + "/" + Name; }
    // A role of the server's own for this test, dropped at the end.
    std::string Role(const std::string &Name) {
        std::string R = Name + "_" + db_->Name();
        roles_.push_back(R);
        Admin("CREATE ROLE " + R + " LOGIN");
        return R;
    }
    void Admin(const std::string &Sql) {
        Database Db;
        ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
        ASSERT_TRUE(Db.Exec(Sql)) << Sql << ": " << Db.Error();
    }
    void TearDown() override {
        Database Db;
        if (!Db.Connect(db_->Conninfo()).empty()) return;
        for (const std::string &R : roles_) {
            Db.Exec("DROP OWNED BY " + R);
            Database Other;
            if (Other.Connect(db_->Conninfo("postgres")).empty()) Other.Exec("DROP ROLE IF EXISTS " + R);
        }
    }
    Server server_;
    TempDir tmp_;
    std::unique_ptr<TestDatabase> db_;
    std::string file_;
    std::vector<std::string> roles_;
};

// -- The command line --

TEST_F(RecordsEdges, WrongUsageIsRefusedWithItsReasonAndTouchesNothing) {
    Append(file_, SessionText(0, 2));
    const std::string Db = db_->Conninfo();
    const std::string Tries = "--tries needs a number from 1 to 100",
                      Interval = "--status-interval needs seconds from 0 to 86400",
                      Lines = "--lines-per-transaction needs a number from 1 to 100000";
    struct Case {
        std::vector<std::string> Args;
        std::string Said;
    } Cases[] = {
        {{}, "a command is missing (push, init or verify)"},
        {{"pull", "--database", Db}, "unknown command 'pull' (push, init or verify)"},
        {{"push", "--init", file_}, "--database is missing"},
        {{"push", "--init", "--database"}, "--database needs a URL or service name"},
        {{"push", "--init", "--database", Db}, "push needs at least one FILE"},
        {{"init", "--database", Db, file_}, "init takes no file"},
        {{"init", "--database", Db, "--follow"}, "unknown option for init: --follow"},
        {{"init", "--database", Db, "--tries", "3"}, "unknown option for init: --tries"},
        {{"push", "--init", "--database", Db, "--follow=yes", file_}, "unknown option for push: --follow"},
        {{"push", "--init", "--database", Db, "--verbose", file_}, "unknown option for push: --verbose"},
        {{"push", "--init", "--database", Db, file_, "--tries"}, Tries},
        {{"push", "--init", "--database", Db, "--tries", "0", file_}, Tries},
        {{"push", "--init", "--database", Db, "--tries", "101", file_}, Tries},
        {{"push", "--init", "--database", Db, "--tries", "-1", file_}, Tries},
        {{"push", "--init", "--database", Db, "--tries", "+5", file_}, Tries},
        {{"push", "--init", "--database", Db, "--tries", " 5", file_}, Tries},
        {{"push", "--init", "--database", Db, "--tries", "5 ", file_}, Tries},
        {{"push", "--init", "--database", Db, "--tries", "1e2", file_}, Tries},
        {{"push", "--init", "--database", Db, "--tries=", file_}, Tries},
        {{"push", "--init", "--database", Db, "--tries", "99999999999999999999", file_}, Tries},
        // More than nine digits: refused whatever they say.
        {{"push", "--init", "--database", Db, "--tries", "0000000005", file_}, Tries},
        {{"push", "--init", "--database", Db, "--status-interval", "86401", file_}, Interval},
        {{"push", "--init", "--database", Db, "--status-interval", "-1", file_}, Interval},
        {{"push", "--init", "--database", Db, "--status-interval", "1.5", file_}, Interval},
        {{"push", "--init", "--database", Db, "--status-interval", "", file_}, Interval},
        {{"push", "--init", "--database", Db, "--status-interval=x", file_}, Interval},
        {{"push", "--init", "--database", Db, "--lines-per-transaction", "0x10", file_}, Lines},
        {{"push", "--init", "--database", Db, "--batch", "100001", file_}, "--batch needs a number from 1 to 100000"},
    };
    for (const Case &C : Cases) {
        std::string Line;
        for (const std::string &A : C.Args) Line += " '" + A + "'";
        SCOPED_TRACE("intlzr-records" + Line);
        Program P(C.Args, Err());
        EXPECT_EQ(P.Wait(30), 2);
        EXPECT_EQ(P.Errors(), "intlzr-records: " + C.Said + "\nTry 'intlzr-records --help'.\n");
    }
    EXPECT_EQ(db_->Value("SELECT to_regclass('intlzr.cards') IS NULL"), "t");
}

TEST_F(RecordsEdges, EveryValueInRangeIsTaken) {
    Append(file_, SessionText(0, 3));
    struct Case {
        std::vector<std::string> Options;
    } Cases[] = {
        {{"--tries", "1"}},
        {{"--tries=100"}},
        {{"--status-interval", "0"}},
        {{"--status-interval=86400"}},
        {{"--lines-per-transaction", "100000"}},
        {{"--batch=1"}},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Options[0]);
        TestDatabase Db(server_);
        ASSERT_EQ(Db.Error(), "");
        std::vector<std::string> Args = {"push", "--init", "--database", Db.Conninfo()};
        Args.insert(Args.end(), C.Options.begin(), C.Options.end());
        Args.push_back(file_);
        Program P(Args, Err());
        EXPECT_EQ(P.Wait(60), 0) << P.Errors();
        EXPECT_EQ(Db.Count("cards"), 3) << P.Errors();
    }
}

TEST_F(RecordsEdges, NoStatusLineBeforeItsIntervalHasPassed) {
    // A day between status lines: while it follows, stores and is stopped,
    // it says nothing but the closing line.
    Append(file_, SessionText(0, 3));
    Program P({"push", "--init", "--follow", "--status-interval", "86400", "--database", db_->Conninfo(), file_}, Err());
    ASSERT_EQ(P.Until([&] { return db_->Count("session_ends") == 1; }, "the first session stored", Trouble()), "");
    Append(file_, SessionText(1, 2));
    ASSERT_EQ(P.Until([&] { return db_->Count("session_ends") == 2; }, "the second session stored", Trouble()), "");
    EXPECT_EQ(P.Stop(), 128 + SIGTERM);
    EXPECT_EQ(P.Errors(),
              "intlzr-records: read 9 lines past what the database held; 9 new records stored, 0 already there,"
              " 0 lines that are not records; stopped by signal 15\n");
}

TEST_F(RecordsEdges, AFollowingShipperWithNothingNewSaysNoStatusLine) {
    // A status line a second while it stores; once all is stored and nothing
    // comes, none for three intervals; with a new session, one again.
    Append(file_, SessionText(0, 3));
    Program P({"push", "--init", "--follow", "--status-interval", "1", "--database", db_->Conninfo(), file_}, Err());
    const std::string Line = "intlzr-records: stored ";
    auto Lines = [&] {
        const std::string Said = P.Errors();
        size_t N = 0;
        for (size_t At = Said.find(Line); At != std::string::npos; At = Said.find(Line, At + 1)) ++N;
        return N;
    };
    // Due once an interval has passed since it stored: ten seconds are a bound.
    ASSERT_EQ(P.Until([&] { return db_->Count("session_ends") == 1 && Lines() == 1; },
                      "the first session stored and its status line", Trouble(), 10),
              "");
    EXPECT_NE(P.Until([&] { return Lines() > 1; }, "a second status line", Trouble(), 3), "")
        << "a status line while nothing was stored and nothing was behind";
    EXPECT_EQ(Lines(), 1u) << P.Errors();
    Append(file_, SessionText(1, 2));
    ASSERT_EQ(P.Until([&] { return db_->Count("session_ends") == 2 && Lines() == 2; },
                      "the second session stored and a status line for it", Trouble(), 10),
              "");
    EXPECT_NE(P.Errors().find("intlzr-records: stored 9 records and 0 lines that are not records; behind: 0 lines in"
                              " hand, 0 bytes not yet read\n"),
              std::string::npos)
        << P.Errors();
    EXPECT_EQ(P.Stop(), 128 + SIGTERM);
}

TEST_F(RecordsEdges, AStatusLineComesDuringALongPushNotOnlyAtItsEnd) {
    // The first transaction waits on a lock the test holds until the
    // shipper's connection is older than the interval: once it commits, the
    // status line is due, with the two lines still to read.
    {
        Database Db;
        ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
        ASSERT_EQ(InitSchema(Db), "");
    }
    Append(file_, SessionOf(0) + CardOf(0, 1) + CardOf(0, 2));
    Database Holder;
    ASSERT_EQ(Holder.Connect(db_->Conninfo()), "");
    ASSERT_TRUE(Holder.Exec("BEGIN"));
    ASSERT_TRUE(Holder.Exec("LOCK TABLE intlzr.files IN EXCLUSIVE MODE")) << Holder.Error();
    Program P({"push", "--database", db_->Conninfo(), "--lines-per-transaction", "1", "--status-interval", "1", file_},
              Err());
    ASSERT_EQ(P.Until(
                  [&] {
                      return db_->Value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                                        " AND wait_event_type = 'Lock' AND clock_timestamp() - backend_start >"
                                        " interval '1.2 s'") == "1";
                  },
                  "the push waiting on the lock for longer than its status interval", Trouble()),
              "");
    ASSERT_TRUE(Holder.Exec("COMMIT"));
    EXPECT_EQ(P.Wait(60), 0) << P.Errors();
    // The next transaction's line may already be in hand (read ahead while
    // the first one is stored) or still in the file: the two lines either way.
    const std::string Said = "intlzr-records: stored 1 records and 0 lines that are not records; behind: ";
    const std::string NoneRead = Said + "0 lines in hand, " +
                                 std::to_string(CardOf(0, 1).size() + CardOf(0, 2).size()) + " bytes not yet read\n";
    const std::string OneRead = Said + "1 lines in hand, " + std::to_string(CardOf(0, 2).size()) + " bytes not yet read\n";
    EXPECT_TRUE(P.Errors().find(NoneRead) != std::string::npos || P.Errors().find(OneRead) != std::string::npos)
        << P.Errors();
    EXPECT_EQ(db_->Count("cards"), 2);
}

TEST_F(RecordsEdges, AStopWhileATransactionWaitsRollsItBackWholeAndASecondEndsAtOnce) {
    {
        Database Db;
        ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
        ASSERT_EQ(InitSchema(Db), "");
    }
    Append(file_, SessionOf(0) + CardOf(0, 1) + CardOf(0, 2));
    const std::string Conninfo = db_->Conninfo() + " application_name=stopped_shipper";
    auto Backends = [&](const std::string &More) {
        return db_->Value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                          " AND application_name = 'stopped_shipper'" + More);
    };
    for (int Signals : {1, 2}) {
        SCOPED_TRACE(std::to_string(Signals) + " SIGTERM");
        // The transaction waits on a lock the test holds: the stop comes
        // while it is in hand.
        Database Holder;
        ASSERT_EQ(Holder.Connect(db_->Conninfo()), "");
        ASSERT_TRUE(Holder.Exec("BEGIN"));
        ASSERT_TRUE(Holder.Exec("LOCK TABLE intlzr.files IN EXCLUSIVE MODE")) << Holder.Error();
        Program P({"push", "--database", Conninfo, "--status-interval", "0", file_}, Err());
        ASSERT_EQ(P.Until([&] { return Backends(" AND wait_event_type = 'Lock'") == "1"; },
                          "the push's transaction waiting on the lock", Trouble()),
                  "");
        for (int I = 0; I < Signals; ++I) {
            P.Signal(SIGTERM);
            ASSERT_EQ(P.Until([&] { return !SignalPending(P.Pid(), SIGTERM); }, "SIGTERM taken by its handler"), "");
        }
        if (Signals == 2) {
            // The second ends it at once, the lock still held.
            EXPECT_EQ(P.Wait(5, {}), 128 + SIGTERM);
            EXPECT_TRUE(P.Exited());
            EXPECT_EQ(P.Errors(), "");
        }
        ASSERT_TRUE(Holder.Exec("COMMIT"));
        if (Signals == 1) {
            EXPECT_EQ(P.Wait(60), 128 + SIGTERM);
            EXPECT_TRUE(P.Exited());
            EXPECT_EQ(P.Errors(), "intlzr-records: read 3 lines past what the database held; 0 new records stored, 0 "
                                  "already there, 0 lines that are not records; 3 lines read but not stored; stopped by "
                                  "signal 15\n");
        }
        // Whole or nothing: nothing, once its session on the server is over
        // (at once, the lock let go).
        ASSERT_TRUE(Eventually([&] { return Backends("") == "0"; }, 10))
            << "waited 10 s for the stopped push's session on the server to end";
        EXPECT_EQ(db_->Count("sessions"), 0);
        EXPECT_EQ(db_->Count("cards"), 0);
        EXPECT_EQ(db_->Count("files"), 0);
    }
    Program Rest({"push", "--database", db_->Conninfo(), file_}, Err());
    EXPECT_EQ(Rest.Wait(60), 0);
    EXPECT_EQ(Rest.Errors(), "intlzr-records: read 3 lines past what the database held; 3 new records stored, 0 "
                             "already there, 0 lines that are not records\n");
}

TEST_F(RecordsEdges, AFailedUpgradeSaysWhichVersionAndKeepsTheSchemaAsItWas) {
    {
        Database Db;
        ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
        ASSERT_EQ(InitSchema(Db, nullptr, 1), "");
    }
    // The column the next version adds is there already, made by hand.
    Admin("ALTER TABLE intlzr.sessions ADD COLUMN station text");
    Program Init({"init", "--database", db_->Conninfo()}, Err());
    EXPECT_EQ(Init.Wait(60), 1);
    EXPECT_EQ(Init.Errors(), "intlzr-records: the schema cannot be upgraded to version 2: column \"station\" of relation"
                             " \"sessions\" already exists\n");
    EXPECT_EQ(db_->Value("SELECT max(version) FROM intlzr.schema_version"), "1");
    EXPECT_EQ(db_->Value("SELECT to_regclass('intlzr.sessions_station') IS NULL"), "t");
}

TEST_F(RecordsEdges, AFileRewrittenPastItsStoredPositionIsReadFromItsStart) {
    // The same first line (so the same file), cut and written again longer:
    // the stored position falls inside a line and does not fit.
    Append(file_, SessionOf(0) + CardOf(0, 1) + CardOf(0, 2));
    Program First({"push", "--init", "--database", db_->Conninfo(), file_}, Err());
    ASSERT_EQ(First.Wait(60), 0) << First.Errors();
    struct stat St {};
    ASSERT_EQ(stat(file_.c_str(), &St), 0);
    const std::string Long = "{\"record\":\"card\",\"session\":\"" + Id(0) + "\",\"card\":3,\"meaning\":\"" +
                             std::string(static_cast<size_t>(St.st_size), 'm') + "\",\"code\":0}\n";
    ASSERT_EQ(truncate(file_.c_str(), 0), 0);
    Append(file_, SessionOf(0) + Long);
    Program Again({"push", "--database", db_->Conninfo(), file_}, Err());
    ASSERT_EQ(Again.Wait(60), 0) << Again.Errors();
    EXPECT_EQ(Again.Errors(), "intlzr-records: read 2 lines past what the database held; 1 new records stored, 1 "
                              "already there, 0 lines that are not records\n");
    EXPECT_EQ(db_->Value("SELECT string_agg(card::text, ',' ORDER BY card) FROM intlzr.cards"), "1,2,3");
    EXPECT_EQ(db_->Count("unparsed"), 0);
}

TEST_F(RecordsEdges, InitStoppedWhileAnotherInitHoldsTheSchemaFinishesWhole) {
    // Another init holds the schema's lock; a stop meanwhile is taken once
    // its own transaction has committed: the schema whole, and 128 + N.
    Database Other;
    ASSERT_EQ(Other.Connect(db_->Conninfo()), "");
    ASSERT_TRUE(Other.Exec("SELECT pg_advisory_lock(7338652101)")) << Other.Error();
    Program Init({"init", "--database", db_->Conninfo()}, Err());
    auto Waiting = [&] {
        return db_->Value("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted"
                         " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())") == "1";
    };
    ASSERT_EQ(Init.Until(Waiting, "init waiting for the schema's lock"), "");
    Init.Signal(SIGTERM);
    // Taken by its handler (no longer pending) before the lock is let go.
    ASSERT_EQ(Init.Until([&] { return !SignalPending(Init.Pid(), SIGTERM); }, "SIGTERM taken by its handler"), "");
    ASSERT_TRUE(Other.Exec("SELECT pg_advisory_unlock(7338652101)")) << Other.Error();
    EXPECT_EQ(Init.Wait(60), 128 + SIGTERM) << Init.Errors();
    EXPECT_NE(Init.Errors().find("created schema intlzr version " + std::to_string(SchemaVersionOfProgram())),
              std::string::npos)
        << Init.Errors();
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    EXPECT_EQ(CheckSchema(Db), "");
}

// -- The schema, and roles that cannot read it --

TEST_F(RecordsEdges, APushAndTheReportSayWhatTheSchemaLacks) {
    Append(file_, SessionText(0, 2));
    const std::string V = std::to_string(SchemaVersionOfProgram());
    struct Case {
        const char *What;
        std::function<void()> Before;
        std::string Said;
    } Cases[] = {
        {"no schema", [] {},
         "the database has no schema intlzr yet: create it with intlzr-records init (or push --init)"},
        {"the first version",
         [&] {
             Database Db;
             ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
             ASSERT_EQ(InitSchema(Db, nullptr, 1), "");
         },
         "the database's schema intlzr is version 1, older than this program's (" + V +
             "): upgrade it with intlzr-records init (or push --init)"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        C.Before();
        Program Push({"push", "--database", db_->Conninfo(), file_}, Err());
        EXPECT_EQ(Push.Wait(60), 1);
        EXPECT_EQ(Push.Errors(), "intlzr-records: " + C.Said + "\n");
        Program Report({"--database", db_->Conninfo()}, Err("report"), REPORT_BIN);
        EXPECT_EQ(Report.Wait(60), 2);
        EXPECT_EQ(Report.Errors(), "intlzr-report: the database cannot give the report: " + C.Said + "\n");
        EXPECT_EQ(db_->Value("SELECT count(*) FROM pg_tables WHERE schemaname = 'intlzr' AND tablename = 'cards'"),
                  C.Said.find("no schema") != std::string::npos ? "0" : "1");
    }
}

TEST_F(RecordsEdges, ARoleThatCannotReadTheSchemaVersionIsToldWhy) {
    Append(file_, SessionText(0, 2));
    {
        Database Db;
        ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
        ASSERT_EQ(InitSchema(Db), "");
    }
    const std::string R = Role("nosight");
    struct Case {
        const char *Grant;  // before the push
        std::string Reason;
    } Cases[] = {
        {"", "permission denied for schema intlzr"},
        {"GRANT USAGE ON SCHEMA intlzr TO ", "permission denied for table schema_version"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Reason);
        if (*C.Grant) Admin(C.Grant + R);
        Program Push({"push", "--database", db_->Conninfo("", R), file_}, Err());
        EXPECT_EQ(Push.Wait(60), 1);
        EXPECT_EQ(Push.Errors(), "intlzr-records: the schema's version cannot be read: " + C.Reason + "\n");
        Program Report({"--database", db_->Conninfo("", R)}, Err("report"), REPORT_BIN);
        EXPECT_EQ(Report.Wait(60), 2);
        EXPECT_EQ(Report.Errors(),
                  "intlzr-report: the database cannot give the report: the schema's version cannot be read: " +
                      C.Reason + "\n");
    }
    EXPECT_EQ(db_->Count("sessions"), 0);
}

TEST_F(RecordsEdges, AnInitWithoutTheRightToCreateTheSchemaSaysWhatItNeeds) {
    Append(file_, SessionText(0, 1));
    const std::string R = Role("maker");
    const std::string Said = "intlzr-records: the schema cannot be created (the role needs CREATE on the database, or a"
                             " superuser to CREATE SCHEMA intlzr AUTHORIZATION it): permission denied for database " +
                             db_->Name() + "\n";
    for (std::vector<std::string> Args : {std::vector<std::string>{"init", "--database", db_->Conninfo("", R)},
                                          std::vector<std::string>{"push", "--init", "--database", db_->Conninfo("", R),
                                                                   file_}}) {
        SCOPED_TRACE(Args[0]);
        Program P(Args, Err());
        EXPECT_EQ(P.Wait(60), 1);
        EXPECT_EQ(P.Errors(), Said);
    }
    EXPECT_EQ(db_->Value("SELECT count(*) FROM pg_namespace WHERE nspname = 'intlzr'"), "0");
    // Once a superuser has made the schema its own, it needs no more.
    Admin("CREATE SCHEMA intlzr AUTHORIZATION " + R);
    Program Init({"init", "--database", db_->Conninfo("", R)}, Err());
    EXPECT_EQ(Init.Wait(60), 0);
    EXPECT_EQ(Init.Errors(),
              "intlzr-records: created schema intlzr version " + std::to_string(SchemaVersionOfProgram()) + "\n");
}

TEST_F(RecordsEdges, AReportThatCannotReadItsTablesSaysWhyAndTheConnectionGoesOn) {
    Append(file_, SessionText(0, 4) + SessionText(1, 2));
    Program Push({"push", "--init", "--database", db_->Conninfo(), file_}, Err());
    ASSERT_EQ(Push.Wait(60), 0) << Push.Errors();
    // Every table of the schema but its version held by another
    // transaction: the report waits a tenth of a second for none of them.
    Database Holder;
    ASSERT_EQ(Holder.Connect(db_->Conninfo()), "");
    ASSERT_TRUE(Holder.Exec("BEGIN"));
    Result Tables = Holder.Exec("SELECT string_agg('intlzr.' || tablename, ', ') FROM pg_tables"
                                " WHERE schemaname = 'intlzr' AND tablename <> 'schema_version'");
    ASSERT_TRUE(Tables) << Holder.Error();
    ASSERT_TRUE(Holder.Exec("LOCK TABLE " + Tables.Text(0, 0) + " IN ACCESS EXCLUSIVE MODE")) << Holder.Error();
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    ASSERT_TRUE(Db.Exec("SET lock_timeout = '100ms'"));
    report::Summary S;
    std::string Why = ReportFromDatabase(Db, report::Grouping::Session, INT64_MIN, INT64_MAX, true, S);
    EXPECT_NE(Why.find("lock timeout"), std::string::npos) << Why;
    // The failed snapshot is closed: once the tables are free, the same
    // connection gives the whole report.
    ASSERT_TRUE(Holder.Exec("COMMIT"));
    Why = ReportFromDatabase(Db, report::Grouping::Session, INT64_MIN, INT64_MAX, true, S);
    EXPECT_EQ(Why, "");
    EXPECT_EQ(S.Total.Cards, 6u);
    EXPECT_EQ(S.Groups.size(), 2u);
    // Each table held alone: the report says which of its reads failed.
    struct Held {
        const char *Table, *Said;
    } Alone[] = {
        {"sessions", "the sessions cannot be read: "},
        {"cards", "the report's figures cannot be read: "},
        {"alarms", "the alarms cannot be read: "},
        {"files", "the files cannot be read: "},
        {"totals", "the records cannot be counted: "},
        {"unparsed", "the lines that are not records cannot be read: "},
        {"session_counts", "the sessions' ends cannot be read: "},
    };
    for (const Held &H : Alone) {
        SCOPED_TRACE(H.Table);
        ASSERT_TRUE(Holder.Exec("BEGIN"));
        ASSERT_TRUE(Holder.Exec(std::string("LOCK TABLE intlzr.") + H.Table + " IN ACCESS EXCLUSIVE MODE"))
            << Holder.Error();
        Why = ReportFromDatabase(Db, report::Grouping::Session, INT64_MIN, INT64_MAX, true, S);
        EXPECT_EQ(Why.rfind(H.Said, 0), 0u) << Why;
        EXPECT_NE(Why.find("lock timeout"), std::string::npos) << Why;
        ASSERT_TRUE(Holder.Exec("COMMIT"));
    }
    // The program over the same: exit status 2 and the database's reason.
    ASSERT_TRUE(Holder.Exec("BEGIN"));
    ASSERT_TRUE(Holder.Exec("LOCK TABLE " + Tables.Text(0, 0) + " IN ACCESS EXCLUSIVE MODE")) << Holder.Error();
    Program Report({"--database", db_->Conninfo() + " options='-c lock_timeout=100'"}, Err("report"), REPORT_BIN);
    EXPECT_EQ(Report.Wait(60), 2);
    EXPECT_EQ(Report.Errors().rfind("intlzr-report: the database cannot give the report: ", 0), 0u) << Report.Errors();
    EXPECT_NE(Report.Errors().find("lock timeout"), std::string::npos) << Report.Errors();
}

// -- Files empty, cut, too long, rotated --

TEST_F(RecordsEdges, AFileEmptyOrCutInItsFirstLineIsNoProblem) {
    const std::string Half = SessionOf(0).substr(0, 30);
    struct Case {
        const char *What;
        std::string Text, Said;
    } Cases[] = {
        {"empty", "", ""},
        {"half a first line", Half,
         "intlzr-records: " + file_ + ": its last line is not complete (30 bytes): not stored; it will be once its"
         " newline is there\n"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        TestDatabase Db(server_);
        ASSERT_EQ(Db.Error(), "");
        unlink(file_.c_str());
        Append(file_, C.Text);
        Program P({"push", "--init", "--database", Db.Conninfo(), file_}, Err());
        ASSERT_EQ(P.Until([&] { return !P.Running(); }, "the push to end", Trouble()), "");
        EXPECT_EQ(P.Wait(), 0);
        EXPECT_EQ(P.Errors(), C.Said + "intlzr-records: read 0 lines past what the database held; 0 new records "
                                       "stored, 0 already there, 0 lines that are not records\n");
        // Followed, with a file of records next to it: those are stored,
        // and once the line is whole, it is too.
        Append(tmp_.Path() + "/other.jsonl", SessionText(1, 1));
        Program F({"push", "--init", "--follow", "--database", Db.Conninfo(), file_, tmp_.Path() + "/other.jsonl"},
                  Err("follow"));
        ASSERT_EQ(F.Until([&] { return Db.Count("session_ends") == 1; }, "the other file's session", Trouble()), "");
        Append(file_, C.Text.empty() ? SessionOf(0) : SessionOf(0).substr(Half.size()));
        ASSERT_EQ(F.Until([&] { return Db.Count("sessions") == 2; }, "the first file's session", Trouble()), "");
        EXPECT_EQ(F.Stop(), 128 + SIGTERM);
        unlink((tmp_.Path() + "/other.jsonl").c_str());
    }
}

TEST_F(RecordsEdges, ALineTooLongIsStoredCutAndThePushAfterItResumesJustPastIt) {
    // Longer than a read's worth past the limit: cut, the rest passed over.
    const std::string Long = "{\"record\":\"card\",\"session\":\"" + Id(0) + "\",\"card\":9,\"meaning\":\"" +
                             std::string(2 * MaxLineBytes + 12345, 'x') + "\"}\n";
    Append(file_, SessionOf(0) + Long + CardOf(0, 1) + CardOf(0, 2));
    // Two lines a transaction, the cut one counted as one.
    Program P({"push", "--init", "--database", db_->Conninfo(), "--lines-per-transaction", "2", file_}, Err());
    ASSERT_EQ(P.Wait(60), 0) << P.Errors();
    EXPECT_EQ(db_->Value("SELECT string_agg(line || ' ' || reason, '; ') FROM intlzr.unparsed"),
              "2 longer than " + std::to_string(MaxLineBytes) + " bytes (cut)");
    EXPECT_EQ(db_->Value("SELECT string_agg(card::text, ',' ORDER BY card) FROM intlzr.cards"), "1,2");
    struct stat St {};
    ASSERT_EQ(stat(file_.c_str(), &St), 0);
    const std::string AfterLong = std::to_string(SessionOf(0).size() + Long.size());
    EXPECT_EQ(db_->Value("SELECT string_agg(line || ' ' || byte_at, ', ' ORDER BY line) FROM intlzr.files"),
              "2 " + AfterLong + ", 4 " + std::to_string(St.st_size));
    // One line more: that line alone is read.
    Append(file_, CardOf(0, 3));
    Program Again({"push", "--database", db_->Conninfo(), file_}, Err("again"));
    ASSERT_EQ(Again.Wait(60), 0) << Again.Errors();
    EXPECT_EQ(Again.Errors(), "intlzr-records: read 1 lines past what the database held; 1 new records stored, 0 "
                              "already there, 0 lines that are not records\n");
    EXPECT_EQ(db_->Value("SELECT line FROM intlzr.cards WHERE card = 3"), "5");
}

TEST_F(RecordsEdges, ALineTooLongStillBeingWrittenWhenFollowed) {
    // Half again the limit without its newline: held back, as any line
    // without its newline is; then the rest of it, and a card after it: the
    // cut line stored with its end at its newline.
    Append(file_, SessionOf(0));
    Program S({"push", "--init", "--follow", "--status-interval", "0", "--database", db_->Conninfo(), file_}, Err());
    ASSERT_EQ(S.Until([&] { return db_->Count("sessions") == 1; }, "the session", Trouble()), "");
    const std::string Head = "{\"record\":\"card\",\"session\":\"" + Id(0) + "\",\"card\":9,\"meaning\":\"";
    Append(file_, Head + std::string(MaxLineBytes + MaxLineBytes / 2, 'x'));
    Append(file_, std::string(1000, 'x') + "\"}\n" + CardOf(0, 1));
    ASSERT_EQ(S.Until([&] { return db_->Count("cards") == 1; }, "the card after the cut line", Trouble()), "");
    EXPECT_EQ(S.Stop(), 128 + SIGTERM) << S.Errors();
    EXPECT_EQ(db_->Value("SELECT string_agg(line || ' ' || reason, '; ') FROM intlzr.unparsed"),
              "2 longer than " + std::to_string(MaxLineBytes) + " bytes (cut)");
    EXPECT_EQ(db_->Value("SELECT line FROM intlzr.cards"), "3");
    struct stat St {};
    ASSERT_EQ(stat(file_.c_str(), &St), 0);
    EXPECT_EQ(db_->Value("SELECT max(byte_at) FROM intlzr.files"), std::to_string(St.st_size));
}

TEST_F(RecordsEdges, LinesThatAreNotRecordsAreKeptByteForByte) {
    const std::string Cut = "{\"record\":\"card\",\"ses";
    Append(file_, SessionOf(0) + std::string("\x01 a\x7f\xff\\\t\n", 8) + "\n" + Cut + CardOf(0, 1) + EndOf(0, 1));
    Program P({"push", "--init", "--database", db_->Conninfo(), file_}, Err());
    ASSERT_EQ(P.Wait(60), 0) << P.Errors();
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    Result R = Db.Exec("SELECT line, byte_at, reason, text, raw::text, path FROM intlzr.unparsed ORDER BY line");
    ASSERT_TRUE(R) << Db.Error();
    const long long At = static_cast<long long>(SessionOf(0).size());
    struct Row {
        long long Line, ByteAt;
        std::string Reason, Text, Raw;
    } Expected[] = {
        {2, At, "not JSON", "\\x01 a\\x7f\\xff\\\\\\x09", "\\x0120617fff5c09"},
        {3, At + 8, "not JSON", "", "\\x"},
        {4, At + 9, "cut off (a record follows it on the same line)", Cut,
         "\\x7b227265636f7264223a2263617264222c22736573"},
    };
    ASSERT_EQ(R.Rows(), 3);
    for (int I = 0; I < 3; ++I) {
        const Row &E = Expected[I];
        SCOPED_TRACE("line " + std::to_string(E.Line));
        EXPECT_EQ(R.Number(I, 0), E.Line);
        EXPECT_EQ(R.Number(I, 1), E.ByteAt);
        EXPECT_EQ(R.Text(I, 2), E.Reason);
        EXPECT_EQ(R.Text(I, 3), E.Text);
        EXPECT_EQ(R.Text(I, 4), E.Raw);
        EXPECT_EQ(R.Text(I, 5), file_);
    }
    // The record after the cut-off part, on the same line, is stored whole.
    EXPECT_EQ(db_->Value("SELECT line || ' ' || duration_ms FROM intlzr.cards"), "4 3001");
    EXPECT_EQ(db_->Count("session_ends"), 1);
}

TEST_F(RecordsEdges, ARotatedFileIsReadWhileItStillGrows) {
    // The writer keeps its descriptor; the shipper has read the rotated file
    // to its end and the new one's first session before the writer adds to
    // the old file, then to the new: both reach the database.
    int Writer = open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(Writer, 0);
    auto Write = [&](int Fd, const std::string &T) {
        ASSERT_EQ(write(Fd, T.data(), T.size()), static_cast<ssize_t>(T.size()));
    };
    Write(Writer, SessionOf(0) + CardOf(0, 1));
    Program S({"push", "--init", "--follow", "--status-interval", "1", "--database", db_->Conninfo(), file_}, Err());
    ASSERT_EQ(S.Until([&] { return db_->Count("cards") == 1; }, "the first card", Trouble()), "");
    ASSERT_EQ(rename(file_.c_str(), (file_ + ".1").c_str()), 0);
    Append(file_, SessionOf(1));
    ASSERT_EQ(S.Until([&] { return db_->Count("sessions") == 2; }, "the new file's session", Trouble()), "");
    Write(Writer, CardOf(0, 2) + EndOf(0, 2));
    close(Writer);
    // Written after the old file's lines: once it is stored, they are read.
    Append(file_, CardOf(1, 1));
    ASSERT_EQ(S.Until([&] { return db_->Value("SELECT count(*) FROM intlzr.cards WHERE session = '" + Id(1) + "'") == "1"; },
                      "the new file's card", Trouble()),
              "");
    EXPECT_EQ(db_->Count("cards"), 3);
    EXPECT_EQ(db_->Count("session_ends"), 1);
    EXPECT_EQ(S.Stop(), 128 + SIGTERM);
    // Each file's rows name this machine, as its key does.
    const std::string Host = HostName();
    ASSERT_FALSE(Host.empty());
    EXPECT_EQ(db_->Value("SELECT string_agg(DISTINCT host, ',') FROM intlzr.files"), Host);
    EXPECT_EQ(db_->Value("SELECT count(*) FROM intlzr.files WHERE file_key NOT LIKE '" + Host + ":%'"), "0");
    EXPECT_EQ(db_->Value("SELECT count(DISTINCT file_key) FROM intlzr.cards WHERE file_key LIKE '" + Host + ":%'"),
              "2");
}

TEST(RecordsFiles, AFileLetGoClosesItsDescriptor) {
    TempDir Tmp;
    ASSERT_FALSE(Tmp.Path().empty());
    const std::string Path = Tmp.Path() + "/r.jsonl";
    Append(Path, SessionOf(0));
    const int Before = OpenDescriptors();
    {
        std::string Why;
        std::unique_ptr<RecordSource> A = RecordSource::Open(Path, Why), B = RecordSource::Open(Path, Why);
        ASSERT_TRUE(A && B) << Why;
        EXPECT_EQ(OpenDescriptors(), Before + 2);
        EXPECT_FALSE(A->Key().empty());
    }
    EXPECT_EQ(OpenDescriptors(), Before);
    {
        // A watch whose file was rotated holds both; let go, neither.
        RecordWatch W(Path);
        ASSERT_EQ(W.Poll({}), "");
        ASSERT_EQ(rename(Path.c_str(), (Path + ".1").c_str()), 0);
        Append(Path, SessionOf(1));
        ASSERT_EQ(W.Poll({W.Current()}), "");
        EXPECT_EQ(W.Rotated().size(), 1u);
        EXPECT_EQ(OpenDescriptors(), Before + 2);
    }
    EXPECT_EQ(OpenDescriptors(), Before);
}

// -- The shipper's counts, the connection's answers --

TEST_F(RecordsEdges, TheShippersCountsAreWhatItStored) {
    Append(file_, SessionText(0, 5) + "junk\n" + SessionText(1, 1));  // 11 lines, 10 records
    ShipperOptions O;
    O.Conninfo = db_->Conninfo();
    O.Files = {file_};
    O.Init = true;
    O.StatusSeconds = 0;
    O.Batch = 4;
    O.Tries = 1;  // the suite's server is there: a failure is no reason to wait
    ShipperCounts C;
    ASSERT_EQ(RunShipper(O, &C), 0);
    EXPECT_EQ(C.Records, 10);
    EXPECT_EQ(C.New, 10);
    EXPECT_EQ(C.Unparsed, 1);
    EXPECT_EQ(C.Transactions, 3);
    // The same lines in another file: read, nothing new.
    const std::string Copy = tmp_.Path() + "/copy.jsonl";
    Append(Copy, ReadFile(file_));
    O.Files = {Copy};
    O.Batch = 100;
    ShipperCounts Again;
    ASSERT_EQ(RunShipper(O, &Again), 0);
    EXPECT_EQ(Again.Records, 10);
    EXPECT_EQ(Again.New, 0);
    EXPECT_EQ(Again.Unparsed, 1);
    EXPECT_EQ(Again.Transactions, 1);
    EXPECT_EQ(db_->Count("cards"), 6);
    EXPECT_EQ(db_->Count("unparsed"), 2);
}

TEST_F(RecordsEdges, TheConnectionAnswersAndSaysTheDatabasesReason) {
    Database Db;
    EXPECT_FALSE(Db.IsOpen());
    EXPECT_TRUE(Db.Lost());
    EXPECT_FALSE(Db.Exec("SELECT 1"));
    EXPECT_EQ(Db.Error(), "not connected");
    EXPECT_FALSE(Db.Params("SELECT $1", {"1"}));
    EXPECT_EQ(Db.Error(), "not connected");
    EXPECT_FALSE(Db.CopyRows("x", "1\n"));
    EXPECT_EQ(Db.Error(), "not connected");
    // libpq's reason for a database that is not there.
    std::string Why = Db.Connect(db_->Conninfo(db_->Name() + "_gone"));
    EXPECT_NE(Why.find("database \"" + db_->Name() + "_gone\" does not exist"), std::string::npos) << Why;
    EXPECT_EQ(Db.Error(), Why);
    EXPECT_FALSE(Db.IsOpen());

    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    EXPECT_TRUE(Db.IsOpen());
    EXPECT_FALSE(Db.Lost());
    struct Case {
        std::string Sql;
        std::vector<std::string> Values;
        std::string Error, State;
    } Failing[] = {
        {"SELECT 1/0", {}, "division by zero", "22012"},
        {"SELECT $1::integer", {"x"}, "invalid input syntax for type integer: \"x\"", "22P02"},
        {"SELEC 1", {}, "syntax error at or near \"SELEC\"", "42601"},
        {"SELECT * FROM no_such_table", {}, "relation \"no_such_table\" does not exist", "42P01"},
    };
    for (const Case &C : Failing) {
        SCOPED_TRACE(C.Sql);
        Result R = C.Values.empty() ? Db.Exec(C.Sql) : Db.Params(C.Sql, C.Values);
        EXPECT_FALSE(R);
        EXPECT_EQ(R.Rows(), 0);
        EXPECT_EQ(Db.Error(), C.Error);
        EXPECT_EQ(Db.ErrorState(), C.State);
    }
    Result R = Db.Params("SELECT $1::bigint, NULL::text, 'a\tb' UNION ALL SELECT '-9223372036854775808'::bigint, 'x', ''",
                         {"9223372036854775807"});
    ASSERT_TRUE(R) << Db.Error();
    ASSERT_EQ(R.Rows(), 2);
    EXPECT_EQ(R.Number(0, 0), 9223372036854775807LL);
    EXPECT_EQ(R.Number(1, 0), INT64_MIN);
    EXPECT_TRUE(R.IsNull(0, 1));
    EXPECT_EQ(R.Text(0, 1), "");
    EXPECT_FALSE(R.IsNull(1, 1));
    EXPECT_EQ(R.Text(0, 2), "a\tb");
    EXPECT_FALSE(R.IsNull(1, 2));
    // Rows by COPY: a bad one refuses them all, with the database's words.
    ASSERT_TRUE(Db.Exec("CREATE TEMP TABLE t (n integer, s text)"));
    std::string Rows;
    for (const char *S : {"a\\b", "tab\there", "new\nline", "\\N"}) {
        Rows += "1\t";
        CopyField(Rows, S);
        Rows += "\n";
    }
    EXPECT_TRUE(Db.CopyRows("t (n, s)", Rows)) << Db.Error();
    Result Back = Db.Exec("SELECT string_agg(s, '|' ORDER BY s) FROM t");
    EXPECT_EQ(Back.Text(0, 0), "\\N|a\\b|new\nline|tab\there");
    EXPECT_FALSE(Db.CopyRows("t (n, s)", "2\tok\nx\tbad\n"));
    EXPECT_NE(Db.Error().find("invalid input syntax for type integer: \"x\""), std::string::npos) << Db.Error();
    EXPECT_EQ(Db.ErrorState(), "22P02");
    Result Affected = Db.Exec("INSERT INTO t SELECT generate_series(1, 3), 'n'");
    EXPECT_EQ(Affected.Affected(), 3);
    EXPECT_EQ(Db.Exec("SELECT count(*) FROM t").Number(0, 0), 7);
    // Closed, its session on the server ends, and what it says is its own:
    // no state of the database's left from before.
    Database Named;
    ASSERT_EQ(Named.Connect(db_->Conninfo() + " application_name=closed_connection"), "");
    EXPECT_FALSE(Named.Exec("SELECT 1/0"));
    EXPECT_EQ(Named.ErrorState(), "22012");
    Named.Close();
    EXPECT_FALSE(Named.IsOpen());
    for (int Way = 0; Way < 3; ++Way) {
        SCOPED_TRACE(Way);
        EXPECT_FALSE(Way == 0 ? static_cast<bool>(Named.Exec("SELECT 1"))
                     : Way == 1 ? static_cast<bool>(Named.Params("SELECT $1", {"1"}))
                                : Named.CopyRows("t (n, s)", "1\tx\n"));
        EXPECT_EQ(Named.Error(), "not connected");
        EXPECT_EQ(Named.ErrorState(), "");
        ASSERT_EQ(Named.Connect(db_->Conninfo() + " application_name=closed_connection"), "");
        EXPECT_FALSE(Named.Exec("SELECT 1/0"));
        Named.Close();
    }
    auto Sessions = [&] {
        return Db.Exec("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'closed_connection'").Text(0, 0);
    };
    EXPECT_TRUE(Eventually([&] { return Sessions() == "0"; }, 10))
        << "sessions of closed connections still on the server after 10 s";
}

TEST(RecordsClassifyEdges, NumbersAtTheEdgesOfTheirColumns) {
    const std::string S = "{\"record\":\"card\",\"session\":\"s\",\"card\":";
    struct Case {
        std::string Line;
        const char *Reason;  // "" for a record
    } Cases[] = {
        {S + "1,\"code\":-2147483648}", ""},
        {S + "1,\"code\":-2147483649}", "field \"code\" is out of range"},
        {S + "1,\"key\":2147483647}", ""},
        {S + "1,\"key\":2147483648}", "field \"key\" is out of range"},
        {S + "2147483647}", ""},
        {S + "0}", "a card number out of range"},
        {S + "-1}", "a card number out of range"},
        {S + "1,\"wait_ms\":-9223372036854775808}", ""},
        {S + "1,\"wait_ms\":1.5}", "field \"wait_ms\" is not a whole number"},
        {S + "1,\"passed\":1}", "field \"passed\" is not true or false"},
        {S + "1,\"meaning\":7}", "field \"meaning\" is not a text"},
        // Nesting: the record's object and 63 levels in it, not 64; levels
        // closed again do not add up.
        {S + "1,\"x\":" + std::string(63, '[') + std::string(63, ']') + "}", ""},
        {S + "1,\"x\":" + std::string(64, '[') + std::string(64, ']') + "}", "nested deeper than 64"},
        {S + "1,\"x\":" + std::string(40, '[') + std::string(40, ']') + ",\"y\":" + std::string(40, '[') +
             std::string(40, ']') + ",\"z\":\"[[[[\"}",
         ""},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Line);
        Classified K = ClassifyLine(C.Line);
        if (*C.Reason) {
            EXPECT_EQ(K.Kind, LineKind::Unparsed);
            EXPECT_EQ(K.Reason, C.Reason);
        } else {
            EXPECT_EQ(K.Kind, LineKind::Card) << K.Reason;
        }
    }
    Classified K = ClassifyLine(S + "7,\"code\":-2147483648,\"wait_ms\":-9223372036854775808,\"passed\":false}");
    ASSERT_EQ(K.Kind, LineKind::Card) << K.Reason;
    EXPECT_EQ(K.Card, 7);
    const std::vector<std::string> &Cols = Columns(LineKind::Card);
    ASSERT_EQ(K.Fields.size(), Cols.size());
    for (size_t I = 0; I < Cols.size(); ++I) {
        SCOPED_TRACE(Cols[I]);
        const bool Given = Cols[I] == "code" || Cols[I] == "wait_ms" || Cols[I] == "passed";
        EXPECT_EQ(K.Null[I], !Given);
        const char *Want = Cols[I] == "code" ? "-2147483648" : Cols[I] == "wait_ms" ? "-9223372036854775808"
                           : Cols[I] == "passed"                             ? "f"
                                                                             : "";
        EXPECT_EQ(K.Fields[I], Want);
    }
}

TEST(RecordsClassifyEdges, TextsAreTakenAsJsonWritesThem) {
    struct Case {
        std::string Json;     // the meaning as the line writes it
        std::string Text;     // the column's text; "" with Reason
        const char *Reason;   // "" for a record
    } Cases[] = {
        {"\"a\\\"b\\\\c\\/d\"", "a\"b\\c/d", ""},
        {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t", ""},
        {"\"\\u0041\\u00e9\\u20ac\"", "A\xc3\xa9\xe2\x82\xac", ""},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80", ""},
        {"\"\xc3\xa9\"", "\xc3\xa9", ""},
        {"\"\"", "", ""},
        {"\"\\ud800\"", "", "not JSON"},
        {"\"\\x41\"", "", "not JSON"},
        {"\"a\tb\"", "", "not JSON"},
        {"\"open", "", "not JSON"},
        {"null", "", ""},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Json);
        Classified K = ClassifyLine("{ \"record\" : \"card\" , \"session\":\"s\",\"card\":1,\"meaning\": " + C.Json + " } ");
        if (*C.Reason) {
            EXPECT_EQ(K.Kind, LineKind::Unparsed);
            EXPECT_EQ(K.Reason, C.Reason);
            continue;
        }
        ASSERT_EQ(K.Kind, LineKind::Card) << K.Reason;
        const std::vector<std::string> &Cols = Columns(LineKind::Card);
        for (size_t I = 0; I < Cols.size(); ++I)
            if (Cols[I] == "meaning") {
                EXPECT_EQ(K.Fields[I], C.Text);
                EXPECT_EQ(K.Null[I], C.Json == "null");
            }
    }
}

}  // namespace
