// The report's bound on its groups: --by session over more sessions than it
// keeps stops and says why, instead of growing past 1 GB of memory.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "report.h"
#include "temp_path.h"

namespace {

// One card of each of Sessions sessions, minimal lines.
void WriteSessions(const std::string &Path, size_t Sessions) {
    std::FILE *F = std::fopen(Path.c_str(), "wb");
    ASSERT_NE(F, nullptr);
    for (size_t I = 0; I < Sessions; ++I)
        std::fprintf(F, "{\"record\":\"card\",\"session\":\"s%zu\",\"card\":1,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0}\n",
                     I);
    ASSERT_EQ(std::fclose(F), 0);
}

TEST(ReportGroupsBound, StopsPastTheMostGroupsAndSaysWhy) {
    const std::string Path = TempPath("groups-bound.jsonl");
    WriteSessions(Path, report::Report::GroupsMost);
    {
        report::Report R(report::Grouping::Session);
        EXPECT_EQ(R.Read(Path), "");
        EXPECT_FALSE(R.Full());
        EXPECT_EQ(R.Sum().Groups.size(), report::Report::GroupsMost);
    }
    // By day the same cards make one group: no bound met.
    WriteSessions(Path, report::Report::GroupsMost + 1);
    {
        report::Report R(report::Grouping::Day);
        EXPECT_EQ(R.Read(Path), "");
        EXPECT_EQ(R.Sum().Total.Cards, report::Report::GroupsMost + 1);
    }
    report::Report R(report::Grouping::Session);
    const std::string Why = R.Read(Path);
    EXPECT_TRUE(R.Full());
    EXPECT_NE(Why.find("more than " + std::to_string(report::Report::GroupsMost) + " groups --by session"),
              std::string::npos)
        << Why;
    EXPECT_NE(Why.find("1 GB"), std::string::npos) << Why;
    EXPECT_NE(Why.find("--since/--until"), std::string::npos) << Why;
    std::remove(Path.c_str());
}

}  // namespace
