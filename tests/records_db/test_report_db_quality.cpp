// The report's quality figures over the database against the same over the
// files (a real PostgreSQL server, as the other database tests): the
// control chart's points beyond the limits and its run of 8, the targets,
// the fixtures compared with their Wilson intervals, the cards over the
// cycle limit and the failed part of the cycle chart, in the text report and
// the HTML page alike, and the program's output with its options.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "connection.h"
#include "report.h"
#include "report_db.h"
#include "shipper.h"
#include "../support/temp_path.h"

namespace {

std::string ReadAll(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// 19 hours of three fixtures' cards, 10 each an hour: hours 0 to 9 on
// 2026-12-21 from 08:00, 10 to 18 on the 22nd. No card fails but C's 8 of
// hour 3 (beyond the upper limit) and 2 of each fixture's in hours 13 to 18:
// hours 4 to 12 make a run of 9 below the centre line. Cycles of 3.0 to
// 4.8 s, a failed card's 6 s.
std::string Records() {
    std::string F;
    const char *Fixtures[] = {"A", "B", "C"};
    for (int Fx = 0; Fx < 3; ++Fx) {
        const std::string Id = std::string("2026-12-21T07:59:00.000Z/") + std::to_string(810 + Fx);
        F += "{\"record\":\"session\",\"session\":\"" + Id + "\",\"fixture\":\"" + Fixtures[Fx] +
             "\",\"operator\":\"op" + std::to_string(Fx) + "\",\"check_values\":[\"FE006512\"]}\n";
        int Card = 0;
        for (int H = 0; H < 19; ++H)
            for (int I = 0; I < 10; ++I) {
                bool Failed = (Fx == 2 && H == 3 && I < 8) || (H >= 13 && I < 2);
                int Duration = Failed ? 6000 : 3000 + (I % 10) * 200;
                char End[64];
                std::snprintf(End, sizeof End, "2026-12-%02dT%02d:%02d:%02d.%03dZ", H < 10 ? 21 : 22, 8 + H % 10,
                              I * 5 + Fx, 10 + Duration / 1000, Duration % 1000);
                F += "{\"record\":\"card\",\"session\":\"" + Id + "\",\"card\":" + std::to_string(++Card) +
                     ",\"end\":\"" + End + "\",\"duration_ms\":" + std::to_string(Duration) +
                     (Failed ? ",\"code\":-5,\"passed\":false,\"stage\":\"key\",\"key\":2,\"meaning\":\"key 2\""
                             : ",\"code\":0,\"passed\":true,\"stage\":\"release\",\"meaning\":\"all stages passed\"") +
                     "}\n";
            }
        F += "{\"record\":\"end\",\"session\":\"" + Id + "\",\"cards\":" + std::to_string(Card) + "}\n";
    }
    return F;
}

class ReportDbQuality : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ifstream In(PG_STATE);
        std::getline(In, dir_);
        std::getline(In, user_);
        ASSERT_FALSE(dir_.empty()) << "no test server (" PG_STATE ")";
        name_ = "quality_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device()() % 1000000);
        Database Admin;
        ASSERT_EQ(Admin.Connect(Conninfo("postgres")), "");
        ASSERT_TRUE(Admin.Exec("CREATE DATABASE " + name_)) << Admin.Error();
        std::string Dir = TempPath("intlzr-report-quality.XXXXXX");
        ASSERT_NE(mkdtemp(&Dir[0]), nullptr);
        tmp_ = Dir;
        file_ = tmp_ + "/line3.jsonl";
        std::ofstream(file_) << Records();
        ShipperOptions O;
        O.Conninfo = Conninfo();
        O.Files = {file_};
        O.Init = true;
        O.StatusSeconds = 0;
        O.Batch = 50;
        O.Tries = 1;
        ASSERT_EQ(RunShipper(O), 0);
    }
    void TearDown() override {
        if (!tmp_.empty()) std::system(("rm -rf '" + tmp_ + "'").c_str());
    }
    std::string Conninfo(const std::string &Db = "") const {
        return "host=" + dir_ + " user=" + user_ + " dbname=" + (Db.empty() ? name_ : Db);
    }
    std::string dir_, user_, name_, tmp_, file_;
};

TEST_F(ReportDbQuality, EveryQualityFigureAsOverTheFiles) {
    Database Db;
    ASSERT_EQ(Db.Connect(Conninfo()), "");
    report::QualityOptions Plain, Targets;
    Targets.TargetYield = 95;
    Targets.CycleLimitMs = 4000;
    report::QualityOptions Days = Targets;
    Days.Per = report::Interval::Day;
    for (report::Grouping By : {report::Grouping::None, report::Grouping::Fixture, report::Grouping::Operator,
                                report::Grouping::Day})
        for (const report::QualityOptions *O : {&Plain, &Targets, &Days}) {
            SCOPED_TRACE(std::string("by ") + report::GroupingName(By) + (O == &Plain ? "" : ", targets") +
                         (O == &Days ? ", days" : ""));
            report::Report R(By);
            ASSERT_EQ(R.Read(file_), "");
            report::Summary F = R.Sum(), D;
            ASSERT_EQ(ReportFromDatabase(Db, By, INT64_MIN, INT64_MAX, true, D), "");
            report::AddQuality(F, *O);
            report::AddQuality(D, *O);
            // The figures are there to agree on.
            const report::ControlChart &C = F.Quality.Control;
            size_t Beyond = 0, Runs = 0;
            for (const report::ControlPoint &P : C.Points) {
                Beyond += P.Beyond;
                Runs += P.Run;
            }
            if (O == &Days) {
                ASSERT_EQ(C.Points.size(), 2u);
            } else {
                ASSERT_EQ(C.Points.size(), 19u);
                EXPECT_EQ(Beyond, 1u);
                EXPECT_EQ(Runs, 2u);  // the 8th and 9th of the run of 9
            }
            if (By == report::Grouping::Fixture || By == report::Grouping::Operator) {
                ASSERT_EQ(F.Quality.Compared.size(), 3u);
                EXPECT_TRUE(F.Quality.Compared[0].Below);  // C: 20 of 190 failed, the others 24 of 380
            }
            if (O != &Plain) {
                EXPECT_GT(F.Total.OverCycleLimit, 0u);
            }
            uint64_t FailedBinned = 0;
            for (uint64_t N : F.TotalCycles.Failed) FailedBinned += N;
            EXPECT_EQ(FailedBinned, 44u);
            EXPECT_EQ(D.TotalCycles.Failed, F.TotalCycles.Failed);
            EXPECT_EQ(report::TextReport(D), report::TextReport(F));
            EXPECT_EQ(report::HtmlReport(D), report::HtmlReport(F));
        }
}

TEST_F(ReportDbQuality, TheProgramWithItsOptionsOverBoth) {
    auto Run = [&](const std::string &Args) {
        std::string Out = tmp_ + "/out";
        int St = std::system(("'" REPORT_BIN "' " + Args + " >'" + Out + "' 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(St) && WEXITSTATUS(St) == 0) << ReadAll(Out);
        return ReadAll(Out);
    };
    const std::string Options = "--by fixture --target-yield 95 --cycle-limit 4 --interval hour";
    std::string Files = Run(Options + " --html '" + tmp_ + "/f.html' '" + file_ + "'");
    std::string Db = Run(Options + " --html '" + tmp_ + "/d.html' --database '" + Conninfo() + "'");
    EXPECT_NE(Files.find("a run of 8 or more below the centre line"), std::string::npos) << Files;
    EXPECT_NE(Files.find("below the others"), std::string::npos) << Files;
    EXPECT_NE(Files.find("Cycle limit 4.000 s:"), std::string::npos) << Files;
    EXPECT_EQ(Db, Files);
    std::string Page = ReadAll(tmp_ + "/f.html");
    EXPECT_NE(Page.find("id=\"control-chart\""), std::string::npos);
    EXPECT_NE(Page.find("id=\"comparison-chart\""), std::string::npos);
    EXPECT_EQ(ReadAll(tmp_ + "/d.html"), Page);
}

}  // namespace
