// intlzr-records reading the next batch while it stores the last one,
// against a real PostgreSQL server: whatever comes between the read-ahead
// and the store (an ending signal, the connection cut mid-COPY, the file cut
// short, a second shipper, an owner deleting rows), each record is stored
// once, the position stored with a batch never passes a line not stored,
// and the counts the schema keeps agree with a recount. Batches of at least
// 2,000 lines, so that each is also classified on two threads.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "records_harness.h"
#include "../support/temp_path.h"

namespace {

using namespace records_test;

// intlzr-records as a child in a process group of its own (records_harness.h).
using Shipper = Program;

// Waits until Condition holds, looking every 20 ms, for at most Seconds;
// the caller's assertion says what it waited for.
bool WaitFor(const std::function<bool()> &Condition, int Seconds) {
    return Eventually(Condition, Seconds);
}

Server SuiteServer() {
    return ReadState(PG_STATE);
}

std::string SessionId(int S) {
    return "2026-12-2" + std::to_string(S % 9) + "T08:00:00.000Z/" + std::to_string(3000 + S);
}

std::string SessionLine(int S) {
    return "{\"record\":\"session\",\"session\":\"" + SessionId(S) +
           "\",\"version\":\"1.0.0\",\"host\":\"bench\",\"pid\":" + std::to_string(3000 + S) +
           ",\"device\":\"sim\",\"keys\":2,\"check_values\":[\"FE006512\",\"225696EB\"],\"continuous\":true,"
           "\"start\":\"2026-12-25T08:00:00.000Z\",\"fixture\":\"F1\"}\n";
}

// Every ninth card without its code: one the counts keep apart.
std::string CardLine(int S, int N) {
    bool Pass = N % 7 != 0;
    return "{\"record\":\"card\",\"session\":\"" + SessionId(S) + "\",\"card\":" + std::to_string(N) +
           ",\"start\":\"2026-12-25T08:00:01.000Z\",\"end\":\"2026-12-25T08:00:05.500Z\",\"duration_ms\":" +
           std::to_string(3000 + N % 1000) + (N % 9 == 0 ? std::string() : std::string(",\"code\":") + (Pass ? "0" : "-5")) +
           ",\"passed\":" + (Pass ? "true" : "false") + ",\"stage\":\"" + (Pass ? "release" : "key") + "\"}\n";
}

std::string EndLine(int S, int Cards) {
    return "{\"record\":\"end\",\"session\":\"" + SessionId(S) + "\",\"end\":\"2026-12-25T09:00:00.000Z\",\"cards\":" +
           std::to_string(Cards) + (S % 2 ? ",\"interrupted\":{\"card\":3,\"stage\":\"key\"}" : "") + "}\n";
}

// Sessions First..First+Count-1 of Cards cards each, their lines interleaved.
std::string Records(int First, int Count, int Cards) {
    std::string Text;
    for (int S = First; S < First + Count; ++S) Text += SessionLine(S);
    for (int N = 1; N <= Cards; ++N)
        for (int S = First; S < First + Count; ++S) Text += CardLine(S, N);
    for (int S = First; S < First + Count; ++S) Text += EndLine(S, Cards);
    return Text;
}

class RecordsHandoff : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = SuiteServer();
        ASSERT_FALSE(server_.Dir.empty()) << "no test server (" PG_STATE ")";
        NewDatabase();
        std::string Dir = TempPath("intlzr-records-handoff.XXXXXX");
        ASSERT_NE(mkdtemp(&Dir[0]), nullptr);
        dir_ = Dir;
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // A database of the test's own, empty.
    void NewDatabase() {
        static int Count = 0;
        name_ = "handoff_" + std::to_string(getpid()) + "_" + std::to_string(++Count) + "_" +
                std::to_string(std::random_device()() % 1000000);
        Database Admin;
        ASSERT_EQ(Admin.Connect(Conninfo("postgres")), "");
        ASSERT_TRUE(Admin.Exec("CREATE DATABASE " + name_)) << Admin.Error();
    }
    std::string Conninfo(const std::string &Db = "") const {
        return "host=" + server_.Dir + " user=" + server_.User + " dbname=" + (Db.empty() ? name_ : Db);
    }
    // One value of a query ("" for none or NULL), on a fresh connection.
    std::string Value(const std::string &Sql) const { return ValueOn(Conninfo(), Sql); }
    long long Count(const std::string &Table) const { return CountOn(Conninfo(), Table); }
    std::vector<std::string> Push(const std::vector<std::string> &More) const {
        std::vector<std::string> A = {"push", "--init", "--database", Conninfo(), "--status-interval", "0"};
        A.insert(A.end(), More.begin(), More.end());
        return A;
    }
    std::string Path(const std::string &Name) const { return dir_ + "/" + Name; }

    // Sessions First..First+Count-1 of Records() there once each, with each
    // of their cards and ends once: "" or what is wrong.
    std::string EachOnce(int First, int Count, int Cards) const {
        const std::string Range = "regexp_replace(session, '.*/', '')::int BETWEEN " + std::to_string(3000 + First) +
                                  " AND " + std::to_string(3000 + First + Count - 1);
        std::string Problems;
        auto Expect = [&](const std::string &What, const std::string &Sql, long long Want) {
            std::string Got = Value(Sql);
            if (Got != std::to_string(Want)) Problems += What + ": " + Got + " (not " + std::to_string(Want) + "); ";
        };
        Expect("sessions", "SELECT count(*) FROM intlzr.sessions WHERE " + Range, Count);
        Expect("ends", "SELECT count(*) FROM intlzr.session_ends WHERE " + Range, Count);
        Expect("cards", "SELECT count(*) FROM intlzr.cards WHERE " + Range, static_cast<long long>(Count) * Cards);
        Expect("sessions whose cards are not 1.." + std::to_string(Cards),
               "SELECT count(*) FROM (SELECT session FROM intlzr.cards WHERE " + Range +
                   " GROUP BY session HAVING count(*) <> " + std::to_string(Cards) + " OR min(card) <> 1 OR max(card) <> " +
                   std::to_string(Cards) + ") x",
               0);
        Expect("lines not records", "SELECT count(*) FROM intlzr.unparsed", 0);
        return Problems;
    }
    // For each file (its key), the lines stored from it are exactly its lines
    // 1..N where N is the position stored with it: no position past a line
    // not stored, no line stored past the position. Holds where no record is
    // in two files. "" or the files where it does not hold.
    std::string PositionsFollowTheLines() const {
        const std::string Lines =
            "(SELECT file_key, line FROM intlzr.sessions UNION ALL SELECT file_key, line FROM intlzr.cards"
            " UNION ALL SELECT file_key, line FROM intlzr.session_ends UNION ALL SELECT file_key, line FROM intlzr.unparsed)";
        std::string Bad = Value(
            "SELECT string_agg(file_key || ' position ' || upto || ', lines stored ' || n || ' (' || d || ' distinct, up to ' ||"
            " hi || ')', '; ') FROM (SELECT p.file_key, p.upto, count(l.line) AS n, count(DISTINCT l.line) AS d,"
            " coalesce(max(l.line), 0) AS hi FROM (SELECT file_key, max(line) AS upto FROM intlzr.files GROUP BY file_key) p"
            " LEFT JOIN " + Lines + " l USING (file_key) GROUP BY 1, 2) x WHERE n <> upto OR d <> upto OR hi <> upto");
        std::string Orphans = Value("SELECT count(*) FROM " + Lines +
                                    " l WHERE file_key NOT IN (SELECT file_key FROM intlzr.files)");
        std::string Out;
        if (!Bad.empty()) Out += Bad + "; ";
        if (Orphans != "0") Out += Orphans + " lines stored under a file without a position; ";
        return Out;
    }
    // The counts the schema keeps beside the same counts made from the
    // tables: "" when they agree, else both.
    std::string KeptAgainstTables() const {
        return records_test::KeptAgainstTables([&](const std::string &Sql) { return Value(Sql); });
    }

    Server server_;
    std::string name_, dir_;
};

// -- A signal while the reader reads ahead --

TEST_F(RecordsHandoff, AnEndingSignalWhileTheNextBatchIsReadLosesNothingAndStoresNothingTwice) {
    const int Sessions = 4, Cards = 15000;  // 60,008 lines: 25 batches of 2,500
    const std::string File = Path("records.jsonl");
    Append(File, Records(0, Sessions, Cards));
    for (int Signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(Signal));
        NewDatabase();
        const std::vector<std::string> Args = Push({"--lines-per-transaction", "2500", File});
        Shipper S(Args, Path("err"));
        ASSERT_TRUE(WaitFor([&] { return Count("cards") >= 10000; }, 60))
            << "waited 60 s for 10,000 cards stored; " << S.Errors();
        S.Signal(Signal);
        EXPECT_EQ(S.Wait(60, {}), 128 + Signal) << S.Errors();
        EXPECT_NE(S.Errors().find("stopped by signal " + std::to_string(Signal)), std::string::npos) << S.Errors();
        EXPECT_LT(Count("cards"), static_cast<long long>(Sessions) * Cards) << "stopped too late to tell";
        EXPECT_EQ(PositionsFollowTheLines(), "");
        EXPECT_EQ(KeptAgainstTables(), "");
        Shipper Rest(Args, Path("err-rest"));
        ASSERT_EQ(Rest.Wait(120, {}), 0) << Rest.Errors();
        EXPECT_NE(Rest.Errors().find(" 0 already there"), std::string::npos) << Rest.Errors();
        EXPECT_EQ(EachOnce(0, Sessions, Cards), "");
        EXPECT_EQ(PositionsFollowTheLines(), "");
        EXPECT_EQ(Value("SELECT max(line) FROM intlzr.files"), std::to_string(Sessions * (Cards + 2)));
        EXPECT_EQ(KeptAgainstTables(), "");
    }
}

// -- The connection cut mid-COPY while the reader holds the next batch --

TEST_F(RecordsHandoff, ConnectionsCutMidCopyAgainAndAgainStoreEachRecordOnce) {
    const int Sessions = 4, Cards = 12000;
    const std::string File = Path("records.jsonl");
    Append(File, Records(0, Sessions, Cards));
    Shipper S(Push({"--lines-per-transaction", "3000", "--tries", "100", File}), Path("err"));
    // The shipper's connection cut from outside while it copies rows (the
    // reader meanwhile at the next batch), a few times.
    Database Admin;
    ASSERT_EQ(Admin.Connect(Conninfo()), "");
    long long Cut = 0;
    auto Start = std::chrono::steady_clock::now();
    while (Cut < 6 && Count("session_ends") != Sessions &&
           std::chrono::steady_clock::now() - Start < std::chrono::seconds(90)) {
        Result R = Admin.Exec("SELECT count(*) FILTER (WHERE pg_terminate_backend(pid)) FROM pg_stat_activity"
                              " WHERE datname = current_database() AND pid <> pg_backend_pid()"
                              " AND state = 'active' AND query LIKE 'COPY %'");
        ASSERT_TRUE(R) << Admin.Error();
        Cut += R.Number(0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(R.Number(0, 0) ? 200 : 2));
    }
    EXPECT_EQ(S.Wait(180, {}), 0) << S.Errors();
    EXPECT_GT(Cut, 0) << "the connection was never cut mid-COPY; " << S.Errors();
    EXPECT_EQ(EachOnce(0, Sessions, Cards), "");
    EXPECT_EQ(PositionsFollowTheLines(), "");
    EXPECT_EQ(KeptAgainstTables(), "");
}

TEST_F(RecordsHandoff, AConnectionCutMidCopyWithOneTryGivesUpAndTheRestComesOnce) {
    const int Sessions = 4, Cards = 12000;
    const std::string File = Path("records.jsonl");
    Append(File, Records(0, Sessions, Cards));
    const std::vector<std::string> Args = Push({"--lines-per-transaction", "3000", "--tries", "1", File});
    Shipper S(Args, Path("err"));
    Database Admin;
    ASSERT_EQ(Admin.Connect(Conninfo()), "");
    // Cut once, while it copies rows past the first transaction (the
    // reader then at the next batch).
    long long Cut = 0;
    ASSERT_TRUE(WaitFor([&] {
        if (Count("cards") < 3000) return false;
        Result R = Admin.Exec("SELECT count(*) FILTER (WHERE pg_terminate_backend(pid)) FROM pg_stat_activity"
                              " WHERE datname = current_database() AND pid <> pg_backend_pid()"
                              " AND state = 'active' AND query LIKE 'COPY %'");
        Cut = R ? R.Number(0, 0) : 0;
        return Cut > 0 || Count("session_ends") == Sessions;
    }, 90)) << "waited 90 s for a COPY to cut; " << S.Errors();
    ASSERT_GT(Cut, 0) << "the push ended before a COPY could be cut; " << S.Errors();
    EXPECT_EQ(S.Wait(60, {}), 3) << S.Errors();
    EXPECT_NE(S.Errors().find("gave up after 1 try (--tries), nothing more stored"), std::string::npos) << S.Errors();
    EXPECT_NE(S.Errors().find("lines read but not stored"), std::string::npos) << S.Errors();
    EXPECT_EQ(PositionsFollowTheLines(), "");
    EXPECT_EQ(KeptAgainstTables(), "");
    Shipper Rest(Args, Path("err-rest"));
    ASSERT_EQ(Rest.Wait(120, {}), 0) << Rest.Errors();
    EXPECT_NE(Rest.Errors().find(" 0 already there"), std::string::npos) << Rest.Errors();
    EXPECT_EQ(EachOnce(0, Sessions, Cards), "");
    EXPECT_EQ(PositionsFollowTheLines(), "");
    EXPECT_EQ(KeptAgainstTables(), "");
}

// -- The file cut short (copytruncate) while a batch is read ahead --

TEST_F(RecordsHandoff, AFileCutShortWhileTheNextBatchIsReadIsStoredUnderEachOfItsKeys) {
    const std::string File = Path("records.jsonl");
    Append(File, Records(0, 3, 40000));
    Shipper S(Push({"--follow", "--lines-per-transaction", "2000", File}), Path("err"));
    ASSERT_TRUE(WaitFor([&] { return Count("cards") >= 2000; }, 60)) << "waited 60 s for 2,000 cards; " << S.Errors();
    // Cut short in place, written again from its start: other sessions.
    ASSERT_EQ(truncate(File.c_str(), 0), 0);
    Append(File, Records(10, 2, 50));
    // The shipper looks at the file's size before each batch: what it holds
    // in hand (two batches) and the 104 lines after the cut are due at once,
    // so ten seconds are a bound.
    ASSERT_EQ(S.Until([&] { return Value("SELECT count(*) FROM intlzr.session_ends WHERE session LIKE '%/301_'") == "2"; },
                      "the two sessions written after the cut stored", Trouble(), 10),
              "");
    S.Signal(SIGTERM);
    EXPECT_EQ(S.Wait(60, {}), 128 + SIGTERM) << S.Errors();
    EXPECT_EQ(EachOnce(10, 2, 50), "");
    EXPECT_EQ(Value("SELECT count(DISTINCT file_key) FROM intlzr.files"), "2");
    // What was read of the file before the cut is a beginning of it, under its key.
    EXPECT_EQ(PositionsFollowTheLines(), "");
    EXPECT_EQ(KeptAgainstTables(), "");
}

// -- Shippers at once, and an owner deleting meanwhile --

TEST_F(RecordsHandoff, PushesOfOverlappingFilesAtOnceStoreEachRecordOnceAndKeepTheCounts) {
    // Three files: sessions 0-5, 3-8, and the first again under another name.
    const std::string A = Path("a.jsonl"), B = Path("b.jsonl"), C = Path("c.jsonl");
    Append(A, Records(0, 6, 2000));
    Append(B, Records(3, 6, 2000));
    Append(C, Records(0, 6, 2000));
    {
        Shipper First(Push({"--lines-per-transaction", "2100", A, B}), Path("err-1")),
            Second(Push({"--lines-per-transaction", "2500", B, C}), Path("err-2")),
            Third(Push({"--lines-per-transaction", "2300", C, A}), Path("err-3"));
        EXPECT_EQ(First.Wait(180, {}), 0) << First.Errors();
        EXPECT_EQ(Second.Wait(180, {}), 0) << Second.Errors();
        EXPECT_EQ(Third.Wait(180, {}), 0) << Third.Errors();
    }
    EXPECT_EQ(EachOnce(0, 9, 2000), "");
    EXPECT_EQ(KeptAgainstTables(), "");
    EXPECT_EQ(Value("SELECT sessions || ' ' || session_ends || ' ' || (cards + cards_untaken) FROM intlzr.totals"),
              "9 9 18000");

    // Two more shippers of other sessions while an owner deletes and
    // empties tables: the counts follow every change.
    const std::string D = Path("d.jsonl");
    Append(D, Records(20, 4, 4000));
    Shipper Fourth(Push({"--lines-per-transaction", "2000", D}), Path("err-4")),
        Fifth(Push({"--lines-per-transaction", "2200", D}), Path("err-5"));
    Database Owner;
    ASSERT_EQ(Owner.Connect(Conninfo()), "");
    const char *const Changes[] = {"DELETE FROM intlzr.cards WHERE card % 5 = 0",
                                   "UPDATE intlzr.cards SET code = NULL WHERE card % 11 = 0",
                                   "DELETE FROM intlzr.session_ends WHERE session LIKE '%/3001'",
                                   "DELETE FROM intlzr.sessions WHERE session LIKE '%/3002'",
                                   "TRUNCATE intlzr.session_ends"};
    for (const char *Sql : Changes) {
        // Changes that meet a storing transaction may deadlock with it: one
        // gives way, and is tried again (the shipper does so on its own).
        bool Done = false;
        for (int Try = 0; Try < 20 && !Done; ++Try) Done = static_cast<bool>(Owner.Exec(Sql));
        EXPECT_TRUE(Done) << Sql << ": " << Owner.Error();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Fourth.Wait(180, {}), 0) << Fourth.Errors();
    EXPECT_EQ(Fifth.Wait(180, {}), 0) << Fifth.Errors();
    EXPECT_EQ(KeptAgainstTables(), "");
}

// -- A line too long, at the end of a transaction or written in parts --

// A card line of more than 1 MiB (the longest line taken): Bytes of meaning.
std::string OverlongLine(int S, int N, size_t Bytes) {
    return "{\"record\":\"card\",\"session\":\"" + SessionId(S) + "\",\"card\":" + std::to_string(N) +
           ",\"code\":0,\"meaning\":\"" + std::string(Bytes, 'm') + "\"}\n";
}

TEST_F(RecordsHandoff, ALineTooLongIsStoredWithItsWholeLengthWhereverItsEndComes) {
    const std::string Long = OverlongLine(0, 2, (3u << 20) / 2);
    struct Case {
        const char *What;
        bool Follow;
        size_t Batch;
    } Cases[] = {
        // The long line the last of a transaction, its end read with the next.
        {"last of a transaction", false, 3},
        {"inside a transaction", false, 1000},
        // Followed: the long line's end written a while after its start.
        {"its end written later", true, 1000},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        NewDatabase();
        const std::string File = Path(std::string("long-") + (C.Follow ? "f" : "p") + std::to_string(C.Batch));
        const std::string Whole = SessionLine(0) + CardLine(0, 1) + Long + CardLine(0, 3) + EndLine(0, 3);
        const size_t Cut = SessionLine(0).size() + CardLine(0, 1).size() + Long.size() * 3 / 4;
        Append(File, C.Follow ? Whole.substr(0, Cut) : Whole);
        const std::vector<std::string> Args =
            Push({"--lines-per-transaction", std::to_string(C.Batch), C.Follow ? "--follow" : "--", File});
        Shipper S(Args, Path("err"));
        if (C.Follow) {
            ASSERT_TRUE(WaitFor([&] { return Count("cards") == 1; }, 60)) << "waited 60 s for card 1; " << S.Errors();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few polls over the part line
            EXPECT_EQ(Count("unparsed"), 0) << "a line stored before its end was written";
            Append(File, Whole.substr(Cut));
            ASSERT_TRUE(WaitFor([&] { return Count("session_ends") == 1; }, 60))
                << "waited 60 s for the end record; " << S.Errors();
            S.Signal(SIGTERM);
            EXPECT_EQ(S.Wait(60, {}), 128 + SIGTERM) << S.Errors();
        } else {
            EXPECT_EQ(S.Wait(60, {}), 0) << S.Errors();
        }
        EXPECT_EQ(Value("SELECT line || ' ' || reason FROM intlzr.unparsed"), "3 longer than 1048576 bytes (cut)");
        EXPECT_EQ(Count("cards"), 2);
        EXPECT_EQ(PositionsFollowTheLines(), "");
        // The position stored is the end of the file: nothing is read again.
        EXPECT_EQ(Value("SELECT max(byte_at) FROM intlzr.files"), std::to_string(Whole.size()));
        Shipper Again(Push({File}), Path("err-again"));
        EXPECT_EQ(Again.Wait(60, {}), 0) << Again.Errors();
        EXPECT_NE(Again.Errors().find("read 0 lines past what the database held"), std::string::npos)
            << Again.Errors();
    }
}

}  // namespace
