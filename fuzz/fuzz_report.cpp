/*
 * fuzz_report.cpp - libFuzzer target: the report over any record file.
 *
 * Input: the first byte picks the grouping (its value modulo 8: none,
 * session, day, batch, operator, fixture, station, device); the rest is the
 * file.
 *
 * Beyond the sanitizers it checks what must hold whatever the file holds:
 * cards = passed + failed, in total and in each group, and the groups add
 * up to the total; the Pareto list counts the failed cards; the median is
 * at most the 95th percentile, which is at most the longest; the cycle
 * chart has at most CycleBinsMost bins and they count every cycle; the text
 * report holds nothing but printable ASCII and newlines (outside text
 * escaped); the HTML page holds no element of the file's (no '<' that the
 * page did not write: no script, no img). Of the cards' identities: each
 * card has one or is counted without; no more passed than tried, first or
 * last; the retests' codes count the retests, which are the attempts but
 * the identities' last; the groups add up to the total.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report.h"

namespace {

void Check(bool Holds) {
    if (!Holds) std::abort();
}

void CheckGroup(const report::GroupFigures &G) {
    Check(G.Cards == G.Passed + G.Failed);
    uint64_t Codes = 0;
    for (const report::CodeCount &C : G.Codes) Codes += C.Count;
    Check(Codes == G.Failed);
    const report::IdentityFigures &I = G.Ids;
    Check(I.Attempts + I.WithoutIdentity == G.Cards);
    Check(I.FirstPassed <= I.FirstTried && I.LastPassed <= I.LastTried && I.FirstTried <= I.Attempts &&
          I.LastTried <= I.Attempts);
    Check(I.Retests == I.Attempts - I.LastTried);
    uint64_t Causes = 0;
    for (const report::CodeCount &C : I.RetestCauses) Causes += C.Count;
    Check(Causes == I.Retests);
    if (G.Cycles.Count()) {
        Check(G.Cycles.Percentile(50) <= G.Cycles.Percentile(95));
        Check(G.Cycles.Percentile(95) <= G.Cycles.MaxMs());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size < 1) return 0;
    report::Grouping By = static_cast<report::Grouping>(Data[0] % 8);
    report::Report R(By);
    R.ReadText("fuzz.jsonl", std::string(reinterpret_cast<const char *>(Data + 1), Size - 1));
    report::Summary S = R.Sum();
    CheckGroup(S.Total);
    uint64_t Cards = 0, First = 0, Last = 0, Retests = 0;
    for (const report::GroupFigures &G : S.Groups) {
        CheckGroup(G);
        Cards += G.Cards;
        First += G.Ids.FirstTried;
        Last += G.Ids.LastTried;
        Retests += G.Ids.Retests;
    }
    Check(By == report::Grouping::None ? S.Groups.empty() : Cards == S.Total.Cards);
    if (By != report::Grouping::None)
        Check(First == S.Total.Ids.FirstTried && Last == S.Total.Ids.LastTried && Retests == S.Total.Ids.Retests);
    Check(S.TotalCycles.Counts.size() <= report::CycleBinsMost);
    uint64_t Binned = 0;
    for (uint64_t N : S.TotalCycles.Counts) Binned += N;
    Check(Binned == S.Total.Cycle.Count);
    for (char C : report::TextReport(S)) Check(C == '\n' || (C >= 0x20 && C < 0x7F));
    std::string Html = report::HtmlReport(S);
    Check(Html.find("<script") == std::string::npos && Html.find("<img") == std::string::npos);
    return 0;
}
