// The report's line about the records' chain: sessions sealed here with
// their chain, one tampered with, read by the report as files are.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_chain.h"
#include "report.h"

namespace {

std::string Sealed(const std::string &Id, int Cards) {
    ChainMac Plain;
    ChainState S;
    ChainBegin(Plain, Id, S);
    std::string T = ChainSeal(Plain, S, "{\"record\":\"session\",\"session\":\"" + Id + "\",\"chain_keyed\":false}") + "\n";
    for (int C = 1; C <= Cards; ++C)
        T += ChainSeal(Plain, S,
                       "{\"record\":\"card\",\"session\":\"" + Id + "\",\"card\":" + std::to_string(C) +
                           ",\"start\":\"2026-12-23T15:56:42.254Z\",\"seated\":\"2026-12-23T15:56:42.263Z\",\"end\":"
                           "\"2026-12-23T15:56:45.830Z\",\"wait_ms\":9,\"duration_ms\":3567,\"code\":-5,\"passed\":false,"
                           "\"meaning\":\"m\",\"stage\":\"key\",\"key\":2,\"device\":\"sim\"}") +
             "\n";
    T += ChainSeal(Plain, S, "{\"record\":\"end\",\"session\":\"" + Id + "\",\"cards\":" + std::to_string(Cards) + "}") +
         "\n";
    return T;
}

TEST(ReportChain, TheTopSaysHowManySessionsWereVerifiedAndNamesEachBrokenOne) {
    std::string Intact = Sealed("A/1", 3), Broken = Sealed("B/2", 3), Cut = Sealed("C/3", 2);
    size_t At = Broken.find("\"passed\":false");
    Broken.replace(At, 14, "\"passed\":true");  // its first card, the second line
    Cut.resize(Cut.rfind("{\"record\":\"end\""));
    report::Report R;
    R.ReadText("a.jsonl", Intact);
    R.ReadText("b.jsonl", Broken + Cut);
    report::Summary S = R.Sum();
    EXPECT_EQ(S.Chain.Sessions, 3);
    EXPECT_EQ(S.Chain.Intact, 1);
    EXPECT_EQ(S.Chain.Broken, 1);
    EXPECT_EQ(S.Chain.NotClosed, 1);
    std::string Text = report::TextReport(S);
    std::vector<std::string> Lines;
    for (size_t P = 0, N; (N = Text.find('\n', P)) != std::string::npos; P = N + 1) Lines.push_back(Text.substr(P, N - P));
    ASSERT_GE(Lines.size(), 3u);
    EXPECT_EQ(Lines[1], "Chain: 3 of 3 sessions verified: 1 intact, 1 broken, 1 not closed");
    EXPECT_EQ(Lines[2], "  broken: session B/2: b.jsonl line 2 edited");
    std::string Html = report::HtmlReport(S);
    EXPECT_NE(Html.find("<p class=\"warning\" id=\"chain\">Chain: 3 of 3 sessions verified: 1 intact, 1 broken, 1 not "
                        "closed</p>"),
              std::string::npos);
}

TEST(ReportChain, FilesWithoutAChainGiveNoLineAndTheFiguresStayTheSame) {
    std::string Chained = Sealed("A/1", 2), Plain;
    for (size_t P = 0, N; (N = Chained.find('\n', P)) != std::string::npos; P = N + 1) {
        std::string L = Chained.substr(P, N - P);
        Plain += L.substr(0, L.rfind(",\"chain\":\"")) + "}\n";
    }
    report::Report A, B;
    A.ReadText("a.jsonl", Chained);
    B.ReadText("a.jsonl", Plain);
    report::Summary SA = A.Sum(), SB = B.Sum();
    EXPECT_EQ(SB.Chain.Unchained, 1);
    EXPECT_EQ(report::TextReport(SB).find("Chain:"), std::string::npos);
    std::string TA = report::TextReport(SA);
    TA.erase(TA.find("Chain: "), TA.find('\n', TA.find("Chain: ")) - TA.find("Chain: ") + 1);
    EXPECT_EQ(TA, report::TextReport(SB));
}

}  // namespace
