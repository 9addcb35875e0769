// Cards' identities in the database: stored by the shipper (hostile values
// as the record's other texts: whole, or the line refused), the database
// report's first-pass yield, final yield and retests against the file
// report's over the same records (text and HTML), and one card's history
// (--card) from both.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "card_db.h"
#include "connection.h"
#include "records_harness.h"
#include "report.h"
#include "report_db.h"
#include "shipper.h"

namespace {

using namespace records_test;

// A card record as intlzr writes it; Identity the JSON text of the field's
// value ("" for none).
std::string Card(const std::string &Session, int N, const std::string &Identity, const std::string &End, int Code,
                 const std::string &More = "") {
    const char *Stage = Code == 0 ? "release" : Code == -5 ? "key" : Code == -7 ? "user_id" : "link";
    const char *Words = Code == 0 ? "all stages passed" : Code == -5 ? "no check value of key 2"
                                                        : Code == -7 ? "no user ID" : "not linked";
    std::string L = "{\"record\":\"card\",\"session\":\"" + Session + "\",\"card\":" + std::to_string(N);
    if (!Identity.empty()) L += ",\"identity\":" + Identity;
    L += ",\"start\":\"" + End.substr(0, 17) + "00.000Z\",\"end\":\"" + End + "\",\"duration_ms\":" +
         std::to_string(3000 + N * 10) + ",\"code\":" + std::to_string(Code) + ",\"passed\":" +
         (Code == 0 ? "true" : "false") + ",\"meaning\":\"" + Words + "\",\"stage\":\"" + Stage + "\"";
    if (Code == -5) L += ",\"key\":2";
    return L + More + "}\n";
}

std::string SessionLine(const std::string &Id, const std::string &Fields) {
    return "{\"record\":\"session\",\"session\":\"" + Id + "\",\"check_values\":[\"FE006512\"]" + Fields +
           ",\"start\":\"2026-12-20T23:00:00.000Z\"}\n";
}

std::string EndLine(const std::string &Id, int Cards) {
    return "{\"record\":\"end\",\"session\":\"" + Id + "\",\"end\":\"2026-12-22T23:00:00.000Z\",\"cards\":" +
           std::to_string(Cards) + "}\n";
}

const std::string S1 = "2026-12-20T23:00:00.000Z/7", S2 = "2026-12-22T07:00:00.000Z/8";
const std::string Long(300, 'x'), Big(10000, 'y');
// An identity of control bytes, a quote and a backslash (as its record
// writes it, and as its bytes).
const char *const HostileJson = "\"\\u0001\\t\\\"\\\\ZC\"";
const std::string Hostile = "\x01\t\"\\ZC";

// A tried on the 20th (-5) and again on the 21st (passed); a card without an
// identity; B passed at once; C failed twice on the 21st (-7, -1) and passed
// on the 22nd on a fixture of its own; two long identities that differ at
// their end; a hostile one failed then passed; a 10 KB one; one in UTF-8;
// D failed twice (-5) on the 22nd and passed.
std::vector<std::pair<std::string, std::string>> Files() {
    std::string F1 = SessionLine(S1, ",\"batch\":\"B-1\",\"operator\":\"ann\",\"fixture\":\"F1\",\"station\":\"line-3\"");
    F1 += Card(S1, 1, "\"A\"", "2026-12-20T23:59:00.000Z", -5) + Card(S1, 2, "", "2026-12-20T23:59:30.000Z", -1) +
          Card(S1, 3, "\"A\"", "2026-12-21T00:01:00.000Z", 0) + Card(S1, 4, "\"B\"", "2026-12-21T00:02:00.000Z", 0) +
          Card(S1, 5, "\"C\"", "2026-12-21T00:03:00.000Z", -7) + Card(S1, 6, "\"C\"", "2026-12-21T00:04:00.000Z", -1) +
          Card(S1, 7, "\"" + Long + "1\"", "2026-12-21T00:05:00.000Z", -5) +
          Card(S1, 8, "\"" + Long + "2\"", "2026-12-21T00:06:00.000Z", 0) +
          Card(S1, 9, HostileJson, "2026-12-21T00:07:00.000Z", -5) +
          Card(S1, 10, HostileJson, "2026-12-21T00:08:00.000Z", 0) +
          Card(S1, 11, "\"" + Big + "\"", "2026-12-21T00:09:00.000Z", 0) +
          Card(S1, 12, "\"ZC-\xc3\xa9\"", "2026-12-21T00:10:00.000Z", 0) + EndLine(S1, 12);
    std::string F2 = SessionLine(S2, ",\"batch\":\"B-2\",\"operator\":\"bob\",\"station\":\"line-4\"");
    F2 += Card(S2, 1, "\"C\"", "2026-12-22T08:00:00.000Z", 0, ",\"fixture\":\"F2\"") +
          Card(S2, 2, "\"D\"", "2026-12-22T08:01:00.000Z", -5) + Card(S2, 3, "\"D\"", "2026-12-22T08:02:00.000Z", -5) +
          Card(S2, 4, "\"D\"", "2026-12-22T08:03:00.000Z", 0) + EndLine(S2, 4);
    return {{"one.jsonl", F1}, {"two.jsonl", F2}};
}

// A group's identity figures in one line (as the report's own test writes them).
std::string Figures(const report::IdentityFigures &G) {
    std::string T = std::to_string(G.Attempts) + "/" + std::to_string(G.WithoutIdentity) + " first " +
                    std::to_string(G.FirstTried) + "/" + std::to_string(G.FirstPassed) + " last " +
                    std::to_string(G.LastTried) + "/" + std::to_string(G.LastPassed) + " retests " +
                    std::to_string(G.Retests);
    for (const report::CodeCount &C : G.RetestCauses)
        T += " [" + std::to_string(C.Code) + " " + C.Stage + (C.Key >= 0 ? " " + std::to_string(C.Key) : "") + ": " +
             std::to_string(C.Count) + " " + C.Meaning + "]";
    return T;
}

class IdentitiesDb : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = ReadState(PG_STATE);
        ASSERT_FALSE(server_.Dir.empty()) << "no test server (" PG_STATE ")";
        db_.reset(new TestDatabase(server_));
        ASSERT_EQ(db_->Error(), "");
        ASSERT_FALSE(tmp_.Path().empty());
    }
    // Writes Named files and ships them; the shipper's exit status.
    int Ship(const std::vector<std::pair<std::string, std::string>> &Named, ShipperCounts &Counts) {
        paths_.clear();
        for (const auto &F : Named) {
            paths_.push_back(tmp_.Path() + "/" + F.first);
            Append(paths_.back(), F.second);
        }
        ShipperOptions O;
        O.Conninfo = db_->Conninfo();
        O.Files = paths_;
        O.Init = true;
        O.StatusSeconds = 0;
        O.Batch = 4;  // several transactions
        O.Tries = 1;
        return RunShipper(O, &Counts);
    }
    report::Summary OverFiles(report::Grouping By, int64_t Since, int64_t Until) {
        report::Report R(By, Since, Until);
        for (const std::string &P : paths_) EXPECT_EQ(R.Read(P), "") << P;
        return R.Sum();
    }
    std::vector<report::CardAttempt> HistoryOverFiles(const std::string &Id) {
        report::Report R;
        R.FollowCard(Id);
        for (const std::string &P : paths_) EXPECT_EQ(R.Read(P), "") << P;
        return R.CardHistory();
    }
    // intlzr-report with Args; its standard output, Status its exit status.
    std::string Program(const std::string &Args, int &Status) {
        const std::string Out = tmp_.Path() + "/out";
        int St = std::system(("'" REPORT_BIN "' " + Args + " >'" + Out + "' 2>'" + Out + ".err'").c_str());
        Status = WIFEXITED(St) ? WEXITSTATUS(St) : -1;
        return ReadFile(Out) + ReadFile(Out + ".err");
    }
    Server server_;
    TempDir tmp_;
    std::unique_ptr<TestDatabase> db_;
    std::vector<std::string> paths_;
};

TEST_F(IdentitiesDb, TheDatabaseReportGivesTheFilesFiguresOfEachIdentity) {
    ShipperCounts Counts;
    ASSERT_EQ(Ship(Files(), Counts), 0);
    EXPECT_EQ(Counts.Unparsed, 0);
    // Stored whole, byte for byte.
    EXPECT_EQ(db_->Value("SELECT count(*) FILTER (WHERE identity IS NULL) || ' ' || count(DISTINCT identity) || ' ' ||"
                         " max(length(identity)) FROM intlzr.cards"),
              "1 9 10000");
    EXPECT_EQ(db_->Value("SELECT encode(convert_to(identity, 'UTF8'), 'hex') FROM intlzr.cards WHERE card = 9"),
              "01092"
              "25c5a43");
    EXPECT_EQ(db_->Value("SELECT count(*) FROM intlzr.cards WHERE extra ? 'identity'"), "0");

    // Worked by hand: 9 identities; first attempts passed: B, the second
    // long one, the 10 KB one, the UTF-8 one; last attempts all but the
    // first long one; retests A's -5, C's -7 and -1, the hostile one's -5,
    // D's two -5.
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    report::Summary All;
    ASSERT_EQ(ReportFromDatabase(Db, report::Grouping::None, INT64_MIN, INT64_MAX, true, All), "");
    EXPECT_EQ(Figures(All.Total.Ids), "15/1 first 9/4 last 9/8 retests 6 [-5 key 2: 4 no check value of key 2] "
                                      "[-1 link: 1 not linked] [-7 user_id: 1 no user ID]");

    int64_t Day21 = 0, Day22 = 0;
    ASSERT_TRUE(report::ParseTime("2026-12-21", Day21));
    ASSERT_TRUE(report::ParseTime("2026-12-22", Day22));
    struct Window {
        const char *What;
        int64_t Since, Until;
    } Windows[] = {{"everything", INT64_MIN, INT64_MAX}, {"since the 21st", Day21, INT64_MAX},
                   {"until the 21st", INT64_MIN, Day21}, {"the 21st", Day21, Day22}};
    for (report::Grouping By : {report::Grouping::None, report::Grouping::Session, report::Grouping::Day,
                                report::Grouping::Batch, report::Grouping::Fixture, report::Grouping::Station})
        for (const Window &W : Windows) {
            SCOPED_TRACE(std::string("by ") + report::GroupingName(By) + ", " + W.What);
            report::Summary F = OverFiles(By, W.Since, W.Until), D;
            ASSERT_EQ(ReportFromDatabase(Db, By, W.Since, W.Until, true, D), "");
            ASSERT_GT(F.Total.Ids.Attempts, 0u);
            EXPECT_EQ(Figures(F.Total.Ids), Figures(D.Total.Ids));
            ASSERT_EQ(F.Groups.size(), D.Groups.size());
            for (size_t I = 0; I < F.Groups.size(); ++I) EXPECT_EQ(Figures(F.Groups[I].Ids), Figures(D.Groups[I].Ids));
            EXPECT_EQ(report::TextReport(F), report::TextReport(D));
            EXPECT_EQ(report::HtmlReport(F), report::HtmlReport(D));
        }
    // The window's figures by hand: from the 21st, A's first attempt is
    // outside (A in no first-pass figure); up to the 21st, A's -5 is a
    // retest whose next attempt is outside, and A has no last attempt there.
    report::Summary Since, Until;
    ASSERT_EQ(ReportFromDatabase(Db, report::Grouping::None, Day21, INT64_MAX, false, Since), "");
    ASSERT_EQ(ReportFromDatabase(Db, report::Grouping::None, INT64_MIN, Day21, false, Until), "");
    EXPECT_EQ(Figures(Since.Total.Ids), "14/0 first 8/4 last 9/8 retests 5 [-5 key 2: 3 no check value of key 2] "
                                        "[-1 link: 1 not linked] [-7 user_id: 1 no user ID]");
    EXPECT_EQ(Figures(Until.Total.Ids), "1/1 first 1/0 last 0/0 retests 1 [-5 key 2: 1 no check value of key 2]");

    // docs/database.md's query of these figures by day, as written there.
    const std::string Md = ReadFile(DATABASE_MD);
    size_t From = Md.find("```sql\n", Md.find("First-pass yield, final yield and retests by day"));
    ASSERT_NE(From, std::string::npos);
    From += 7;
    const std::string Query = Md.substr(From, Md.find("```", From) - From);
    Result Days = Db.Exec(Query);
    ASSERT_TRUE(Days) << Db.Error() << "\n" << Query;
    const report::Summary ByDay = OverFiles(report::Grouping::Day, INT64_MIN, INT64_MAX);
    ASSERT_EQ(static_cast<size_t>(Days.Rows()), ByDay.Groups.size());
    for (int I = 0; I < Days.Rows(); ++I) {
        const report::IdentityFigures &G = ByDay.Groups[static_cast<size_t>(I)].Ids;
        EXPECT_EQ(Days.Text(I, 0) + " " + Days.Text(I, 1) + "/" + Days.Text(I, 2) + " " + Days.Text(I, 3) + "/" +
                      Days.Text(I, 4) + " " + Days.Text(I, 5),
                  ByDay.Groups[static_cast<size_t>(I)].Name + " " + std::to_string(G.FirstTried) + "/" +
                      std::to_string(G.FirstPassed) + " " + std::to_string(G.LastTried) + "/" +
                      std::to_string(G.LastPassed) + " " + std::to_string(G.Retests));
    }
}

TEST_F(IdentitiesDb, OneCardsHistoryFromTheDatabaseAsFromTheFiles) {
    ShipperCounts Counts;
    // And a card whose record gives no start time: its history says none.
    const std::string S3 = "2026-12-23T07:00:00.000Z/9";
    std::vector<std::pair<std::string, std::string>> Named = Files();
    Named.push_back({"three.jsonl", SessionLine(S3, "") +
                                        "{\"record\":\"card\",\"session\":\"" + S3 +
                                        "\",\"card\":1,\"identity\":\"E\",\"end\":\"2026-12-23T07:01:00.000Z\","
                                        "\"duration_ms\":3000,\"code\":0,\"passed\":true,\"meaning\":\"all stages "
                                        "passed\",\"stage\":\"release\"}\n" +
                                        EndLine(S3, 1)});
    ASSERT_EQ(Ship(Named, Counts), 0);
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    for (const std::string &Id : {std::string("A"), std::string("C"), std::string("D"), std::string("E"), Hostile, Big,
                                  Long + "1", std::string("nobody")}) {
        SCOPED_TRACE(report::Printable(Id.substr(0, 40)));
        std::vector<report::CardAttempt> D;
        ASSERT_EQ(CardHistoryFromDatabase(Db, Id, D), "");
        EXPECT_EQ(report::CardHistoryText(Id, D, "src"), report::CardHistoryText(Id, HistoryOverFiles(Id), "src"));
        EXPECT_EQ(D.empty(), Id == "nobody");
    }
    std::vector<report::CardAttempt> E;
    ASSERT_EQ(CardHistoryFromDatabase(Db, "E", E), "");
    ASSERT_EQ(E.size(), 1u);
    EXPECT_FALSE(E[0].HaveStart);
    std::vector<report::CardAttempt> C;
    ASSERT_EQ(CardHistoryFromDatabase(Db, "C", C), "");
    ASSERT_EQ(C.size(), 3u);
    EXPECT_EQ(C[2].Fixture + " " + C[2].Station + " " + C[2].Operator + " " + C[2].Batch, "F2 line-4 bob B-2");
    EXPECT_EQ(C[0].Fixture + " " + C[0].Station + " " + C[0].Operator + " " + C[0].Batch, "F1 line-3 ann B-1");
    // The history is read through the identity's index.
    ASSERT_TRUE(Db.Exec("SET enable_seqscan = off"));
    Result Plan = Db.Exec("EXPLAIN SELECT * FROM intlzr.cards c WHERE c.identity = 'A'");
    ASSERT_TRUE(Plan) << Db.Error();
    std::string Words;
    for (int I = 0; I < Plan.Rows(); ++I) Words += Plan.Text(I, 0) + "\n";
    EXPECT_NE(Words.find("cards_identity"), std::string::npos) << Words;

    // The program: the history, an identity no record has (status 3), and
    // what --card does not take.
    int Status = -1;
    std::string Out = Program("--card A --database '" + db_->Conninfo() + "'", Status);
    EXPECT_EQ(Status, 0) << Out;
    EXPECT_NE(Out.find("The records stored in the database\n\nCard A: 2 attempt(s), 1 failed; first attempt failed, "
                       "last passed\n"),
              std::string::npos)
        << Out;
    Out = Program("--card nobody --database '" + db_->Conninfo() + "'", Status);
    EXPECT_EQ(Status, 3) << Out;
    EXPECT_NE(Out.find("intlzr-report: no card record has the identity nobody.\n"), std::string::npos) << Out;
    Out = Program("--card nobody '" + paths_[0] + "'", Status);
    EXPECT_EQ(Status, 3) << Out;
    Out = Program("--card=A '" + paths_[0] + "' '" + paths_[1] + "'", Status);
    EXPECT_EQ(Status, 0) << Out;
    EXPECT_NE(Out.find("Record files: 2, 20 lines, 20 records\n\nCard A: 2 attempt(s)"), std::string::npos) << Out;
    for (const char *Other : {"--by day", "--since 2026-12-21", "--until 2026-12-21", "--html x.html", "--csv x.csv",
                              "--csv-codes x.csv", "--shifts 06:00", "--idle-after 60", "--interval day",
                              "--target-yield 98", "--cycle-limit 4"}) {
        Out = Program(std::string("--card A ") + Other + " '" + paths_[0] + "'", Status);
        EXPECT_EQ(Status, 2) << Other;
        EXPECT_NE(Out.find("--card shows every attempt of one card as text: it takes no --by, --since, --until or "
                           "--html"),
                  std::string::npos)
            << Out;
    }
    Out = Program("--card '' '" + paths_[0] + "'", Status);
    EXPECT_EQ(Status, 2);
    EXPECT_NE(Out.find("--card needs a card's identity"), std::string::npos) << Out;
}

TEST_F(IdentitiesDb, HostileIdentitiesAreRefusedAsTheRecordsOtherTextsAre) {
    const std::string S = "2026-12-20T23:00:00.000Z/9";
    std::string File = SessionLine(S, "") + Card(S, 1, "\"ZC\\u0000X\"", "2026-12-21T00:01:00.000Z", 0) +
                       Card(S, 2, "12", "2026-12-21T00:02:00.000Z", 0) +
                       Card(S, 3, "[\"ZC\"]", "2026-12-21T00:03:00.000Z", 0) +
                       Card(S, 4, "null", "2026-12-21T00:04:00.000Z", 0) +
                       Card(S, 5, "\"\\\\N\\t\\r\\n\"", "2026-12-21T00:05:00.000Z", 0) +
                       Card(S, 6, "\"\"", "2026-12-21T00:06:00.000Z", 0);
    ShipperCounts Counts;
    ASSERT_EQ(Ship({{"hostile.jsonl", File}}, Counts), 0);
    EXPECT_EQ(db_->Value("SELECT string_agg(line || ' ' || reason, '; ' ORDER BY line) FROM intlzr.unparsed"),
              "2 a text holds a zero character; 3 field \"identity\" is not a text; 4 field \"identity\" is not a text");
    // A null is none; escapes COPY would read as its own are the bytes they stand for.
    EXPECT_EQ(db_->Value("SELECT string_agg(card || ':' || coalesce(encode(convert_to(identity, 'UTF8'), 'hex'), '-'),"
                         " ' ' ORDER BY card) FROM intlzr.cards"),
              "4:- 5:5c4e090d0a 6:");
    // The database report counts the empty identity as none, as the file report does.
    Database Db;
    ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
    report::Summary D;
    ASSERT_EQ(ReportFromDatabase(Db, report::Grouping::None, INT64_MIN, INT64_MAX, false, D), "");
    EXPECT_EQ(Figures(D.Total.Ids), "1/2 first 1/1 last 1/1 retests 0");
}

}  // namespace
