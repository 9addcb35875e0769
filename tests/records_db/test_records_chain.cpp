// The records' chain and the database: the shipper checks each chain as it
// ships (a broken one stored anyway, said once, noted), and intlzr-records
// verify --database finds a file edited or cut after it was shipped and a
// row changed in the database. Record files made by the built intlzr on the
// simulated bench; a real PostgreSQL server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "records_harness.h"
#include "record_chain.h"
#include "schema.h"
#include "sha256.h"

using namespace records_test;

namespace {

class RecordsChain : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = ReadState(PG_STATE);
        ASSERT_FALSE(server_.Dir.empty()) << "no test server (" PG_STATE ")";
        db_.reset(new TestDatabase(server_));
        ASSERT_EQ(db_->Error(), "");
        file_ = tmp_.Path() + "/records.jsonl";
    }
    // A session of four cards (the second fails) written by intlzr.
    std::vector<std::string> Bench() {
        std::string Cmd = "env -i PATH=\"$PATH\" ZEMBREL_DEVICE=sim ZEMBREL_SIM_TIME=1 ZEMBREL_SIM_CARDS=ok,badkey:2,ok,ok"
                          " ZEMBREL_KEY1=013023045067101123145167 ZEMBREL_KEY2=376354332310276254232210"
                          " ZEMBREL_PIN=24681357 ZEMBREL_BACKDOOR=314159 ZEMBREL_LOG='" +
                          file_ + "' '" INTLZR_BIN "' >/dev/null 2>&1 <<< xxx";
        int St = std::system(("bash -c \"" + Escaped(Cmd) + "\"").c_str());
        EXPECT_TRUE(WIFEXITED(St)) << Cmd;
        std::vector<std::string> Lines;
        std::string Text = ReadFile(file_), Line;
        for (char C : Text) {
            if (C != '\n') {
                Line += C;
                continue;
            }
            Lines.push_back(Line);
            Line.clear();
        }
        EXPECT_GE(Lines.size(), 6u);
        return Lines;
    }
    static std::string Escaped(const std::string &S) {
        std::string Out;
        for (char C : S) {
            if (C == '"' || C == '\\' || C == '$') Out += '\\';
            Out += C;
        }
        return Out;
    }
    void Write(const std::vector<std::string> &Lines) {
        std::string Text;
        for (const std::string &L : Lines) Text += L + "\n";
        std::ofstream(file_, std::ios::trunc | std::ios::binary) << Text;
    }
    // The program's exit status and what it said (stdout and stderr).
    int Run(const std::string &Args, std::string &Said) {
        std::string Out = tmp_.Path() + "/out";
        int St = std::system(("'" RECORDS_BIN "' " + Args + " >'" + Out + "' 2>&1").c_str());
        Said = ReadFile(Out);
        return WIFEXITED(St) ? WEXITSTATUS(St) : -1;
    }
    int Push(std::string &Said) { return Run("push --init --database '" + db_->Conninfo() + "' '" + file_ + "'", Said); }
    int Verify(std::string &Said) {
        return Run("verify --database '" + db_->Conninfo() + "' '" + file_ + "'", Said);
    }
    void Sql(const std::string &Statement) {
        Database Db;
        ASSERT_EQ(Db.Connect(db_->Conninfo()), "");
        ASSERT_TRUE(Db.Exec(Statement)) << Db.Error();
    }
    // Lines sealed again with a consistent plain chain: a forger's rewrite.
    static std::vector<std::string> Resealed(const std::vector<std::string> &Lines) {
        ChainMac Plain;
        ChainState S;
        std::vector<std::string> Out;
        for (size_t I = 0; I < Lines.size(); ++I) {
            std::string Body = Lines[I].substr(0, Lines[I].rfind(",\"chain\":\""));
            if (I == 0) {
                size_t At = Body.find("\"session\":\"") + 11;
                ChainBegin(Plain, Body.substr(At, Body.find('"', At) - At), S);
            }
            Out.push_back(ChainSeal(Plain, S, Body + "}"));
        }
        return Out;
    }
    Server server_;
    std::unique_ptr<TestDatabase> db_;
    TempDir tmp_;
    std::string file_;
};

TEST_F(RecordsChain, EachRecordsChainAndLineAreStoredAndTheFileVerifiesAgainstThem) {
    std::vector<std::string> L = Bench();
    std::string Said;
    ASSERT_EQ(Push(Said), 0) << Said;
    EXPECT_EQ(db_->Value("SELECT chain_line FROM intlzr.cards WHERE card = 2"), L[2]);
    EXPECT_EQ(db_->Value("SELECT chain FROM intlzr.cards WHERE card = 2"), L[2].substr(L[2].size() - 66, 64));
    EXPECT_EQ(db_->Value("SELECT chain_keyed FROM intlzr.sessions"), "f");
    EXPECT_EQ(db_->Value("SELECT count(*) FROM intlzr.cards WHERE extra <> '{}'"), "0");
    EXPECT_EQ(db_->Value("SELECT count(*) FROM intlzr.chain_breaks"), "0");
    EXPECT_EQ(Verify(Said), 0) << Said;
    EXPECT_NE(Said.find("the database: 0 findings"), std::string::npos) << Said;
}

TEST_F(RecordsChain, AFileRewrittenOrCutAfterItWasShippedIsFoundByTheDatabase) {
    std::vector<std::string> L = Bench();
    std::string Said;
    ASSERT_EQ(Push(Said), 0) << Said;
    // Rewritten with a consistent new chain: the file alone verifies.
    std::vector<std::string> Forged = L;
    size_t At = Forged[2].find("\"passed\":false");
    ASSERT_NE(At, std::string::npos);
    Forged[2].replace(At, 14, "\"passed\":true");
    Write(Resealed(Forged));
    EXPECT_EQ(Run("verify '" + file_ + "'", Said), 0) << Said;
    EXPECT_EQ(Verify(Said), 1) << Said;
    EXPECT_NE(Said.find("changed after it was shipped: session "), std::string::npos) << Said;
    EXPECT_NE(Said.find(file_ + " line 3 is not the line the database holds"), std::string::npos) << Said;
    // Its tail cut: not closed by the file, lines removed by the database.
    Write(std::vector<std::string>(L.begin(), L.end() - 2));
    EXPECT_EQ(Run("verify '" + file_ + "'", Said), 3) << Said;
    EXPECT_EQ(Verify(Said), 1) << Said;
    EXPECT_NE(Said.find("lacks 2 line(s) the database holds (removed after they were shipped)"), std::string::npos)
        << Said;
}

TEST_F(RecordsChain, ARowChangedInTheDatabaseIsFound) {
    Bench();
    std::string Said;
    ASSERT_EQ(Push(Said), 0) << Said;
    // A column changed: its own line says otherwise.
    Sql("UPDATE intlzr.cards SET passed = true, code = 0 WHERE card = 2");
    EXPECT_EQ(Verify(Said), 1) << Said;
    EXPECT_NE(Said.find("line 3 (cards) differs from its own line"), std::string::npos) << Said;
    // The line changed with it: it no longer fits its chain.
    Sql("UPDATE intlzr.cards SET chain_line = replace(replace(chain_line, '\"passed\":false', '\"passed\":true'),"
        " '\"code\":-5', '\"code\":0') WHERE card = 2");
    EXPECT_EQ(Verify(Said), 1) << Said;
    EXPECT_NE(Said.find("changed in the database: broken: session "), std::string::npos) << Said;
    EXPECT_NE(Said.find("line 3 does not fit its chain: edited"), std::string::npos) << Said;
    EXPECT_EQ(Said.find("differs from its own line"), std::string::npos) << Said;
}

TEST_F(RecordsChain, TheShipperStoresABrokenChainSaysItOnceAndNotesIt) {
    std::vector<std::string> L = Bench();
    size_t At = L[2].find("\"passed\":false");
    ASSERT_NE(At, std::string::npos);
    L[2].replace(At, 14, "\"passed\":true");
    L.insert(L.begin() + 4, L[1]);  // and a line inserted further on: still one report of the session
    Write(L);
    std::string Said;
    ASSERT_EQ(Push(Said), 0) << Said;
    EXPECT_NE(Said.find(file_ + " line 3: the chain of session "), std::string::npos) << Said;
    EXPECT_NE(Said.find("is broken there (edited): its records are stored as they are"), std::string::npos) << Said;
    size_t First = Said.find("is broken there");
    EXPECT_EQ(Said.find("is broken there", First + 1), std::string::npos) << Said;
    EXPECT_EQ(db_->Value("SELECT misfit || ' ' || line FROM intlzr.chain_breaks"), "edited 3");
    EXPECT_EQ(db_->Value("SELECT passed FROM intlzr.cards WHERE card = 2"), "t");  // stored as it came
    // The report over the database says so at its top.
    std::string Out = tmp_.Path() + "/report";
    int St = std::system(("'" REPORT_BIN "' --database '" + db_->Conninfo() + "' >'" + Out + "' 2>&1").c_str());
    std::string Report = ReadFile(Out);
    EXPECT_TRUE(WIFEXITED(St)) << Report;
    EXPECT_NE(Report.find("\nChain, as shipped: 1 session with a chain, 1 broken (intlzr-records verify --database "
                          "checks every row)\n  broken: session "),
              std::string::npos)
        << Report;
    EXPECT_NE(Report.find(" line 3 edited\n"), std::string::npos) << Report;
}

}  // namespace
