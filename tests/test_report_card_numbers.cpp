// A session's card numbers at the ends of 64 bits: the largest one beside
// others of its session, each card counted once.

#include <gtest/gtest.h>

#include <string>

#include "report.h"

namespace {

std::string Card(const std::string &Number) {
    return "{\"record\":\"card\",\"session\":\"s\",\"card\":" + Number +
           ",\"end\":\"2026-12-25T08:00:00Z\",\"code\":0}\n";
}

TEST(ReportCardNumbers, TheLargestNumberBesideOthers) {
    const std::string Max = "9223372036854775807", BeforeMax = "9223372036854775806";
    const struct {
        std::string Text;
        uint64_t Cards, Again;
    } Cases[] = {
        {Card(Max) + Card("1") + Card(Max), 2, 1},
        {Card(BeforeMax) + Card(Max) + Card("5") + Card(Max) + Card(BeforeMax), 3, 2},
        {Card("1") + Card(Max) + Card("2") + Card(Max), 3, 1},
    };
    for (const auto &C : Cases) {
        report::Report R;
        R.ReadText("f", C.Text);
        report::Summary S = R.Sum();
        EXPECT_EQ(S.Total.Cards, C.Cards) << C.Text;
        std::string Note = std::to_string(C.Again) + " record(s) were read again";
        ASSERT_FALSE(S.Notes.empty()) << C.Text;
        EXPECT_EQ(S.Notes[0].compare(0, Note.size(), Note), 0) << S.Notes[0];
    }
}

}  // namespace
