// The short soak: a few thousand simulated cards in simulated time on one
// bench, one after the other as the main loop runs them, scenarios drawn
// from a seeded mix of faults and their combinations; every card's result
// code and folded fixture commands checked against its scenario, and the
// heap the same after the last card as after the first thousand. Then the
// soak's own checks shown to catch what they are for, and the card
// sequences the long soak found wrong, each on its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "zembrel.h"

namespace {

std::string Report(const SoakResult &R) {
    std::string Out = std::to_string(R.Mismatches) + " of " + std::to_string(R.Cards) + " cards wrong";
    for (const SoakMismatch &M : R.First)
        Out += "\n" + Describe(M);
    return Out;
}

long long HeapGrowth(const SoakResult &R) {
    return static_cast<long long>(R.Memory.back().HeapInUse) - static_cast<long long>(R.Memory.front().HeapInUse);
}

class ShortSoak : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SoakOptions O;
        O.Cards = 3000;
        O.Seed = 20240601;
        O.MemoryAfter = 1000;
        Result = new SoakResult(RunSoak(O));
    }
    static void TearDownTestSuite() {
        delete Result;
        Result = nullptr;
    }
    static SoakResult *Result;
};

SoakResult *ShortSoak::Result = nullptr;

TEST_F(ShortSoak, EveryCardEndsWithTheCodeAndFixtureCommandsOfItsScenario) {
    EXPECT_EQ(Result->Cards, 3000);
    EXPECT_EQ(Result->Mismatches, 0) << Report(*Result);
    // The draw reached every scenario of the mix.
    for (const auto &S : Result->PerScenario)
        EXPECT_GT(S.second, 0) << S.first;
}

TEST_F(ShortSoak, HeapInUseAfterTheLastCardIsThatAfterTheFirstThousand) {
    ASSERT_EQ(Result->Memory.size(), 2u);
    EXPECT_EQ(Result->Memory.front().Cards, 1000);
    EXPECT_EQ(Result->Memory.back().Cards, 3000);
    // A leak of one allocation a card would be at least 32 bytes x 2000
    // cards; what is left is the bench's next card and the clock's pending
    // events, which differ from moment to moment by a few hundred bytes.
    EXPECT_LE(HeapGrowth(*Result), 4096) << "heap in use " << Result->Memory.front().HeapInUse << " -> "
                                         << Result->Memory.back().HeapInUse;
    EXPECT_GE(HeapGrowth(*Result), -4096);
}

// --- the soak's checks catch what they are for --------------------------------

TEST(SoakChecks, ACardEndingOtherwiseThanItsScenarioIsReported) {
    SoakOptions O;
    O.Scenarios = {"ok", "badkey:1", "ok"};
    // The cards show "Verify  " where "Card OK " belongs: the good cards end
    // with -10, the bad key still with -5.
    O.ChangeBench = [](BenchOptions &B) {
        B.DisplayFilter = [](const std::string &Text) { return Text == "Card OK " ? std::string("Verify  ") : Text; };
    };
    O.MemoryAfter = 1;
    SoakResult R = RunSoak(O);
    ASSERT_EQ(R.Mismatches, 2) << Report(R);
    EXPECT_EQ(R.First[0].Number, 1);
    EXPECT_EQ(R.First[0].ExpectedCode, 0);
    EXPECT_EQ(R.First[0].Code, -10);
    EXPECT_EQ(R.First[1].Number, 3);
    // Expected and measured commands both: loading, then release without pass.
    EXPECT_EQ(Hex(R.First[0].Commands), "02 60 61 60 64 00");
    EXPECT_EQ(Hex(R.First[0].ExpectedCommands), "02 60 61 60 64 08 00");
    EXPECT_NE(Describe(R.First[0]).find("card 1 (ok): result -10, expected 0"), std::string::npos)
        << Describe(R.First[0]);
}

TEST(SoakChecks, HeapGrowthOfAFewBytesACardIsSeen) {
    SoakOptions O;
    O.Cards = 300;
    O.Seed = 5;
    O.MemoryAfter = 100;
    static std::vector<std::unique_ptr<char[]>> Kept;
    O.AfterCard = [](long) { Kept.emplace_back(new char[40]); };
    SoakResult R = RunSoak(O);
    EXPECT_GE(HeapGrowth(R), 200 * 40);
    Kept.clear();
}

TEST(SoakChecks, ACardThatNeverEndsStopsTheSoakAndIsNamed) {
    // Every FIX_CARD_STATUS answer lost: the program polls on, the card limit
    // stops it, and the soak names the card.
    SoakOptions O;
    O.Scenarios = {"fixmute:3600", "ok"};
    O.MemoryAfter = 1;
    SoakResult R = RunSoak(O);
    ASSERT_EQ(R.Mismatches, 1) << Report(R);
    EXPECT_EQ(R.Cards, 1);
    EXPECT_EQ(R.First[0].Code, SOAK_HUNG);
    EXPECT_NE(Describe(R.First[0]).find("did not end within 600 s"), std::string::npos);
}

// --- card sequences the long soak found wrong ---------------------------------

SoakResult Cards(std::vector<std::string> Scenarios) {
    SoakOptions O;
    O.Scenarios = std::move(Scenarios);
    O.MemoryAfter = 1;
    return RunSoak(O);
}

// After the surplus card's -4 the last byte of its "Key1?   " display is
// still on the wire when FIX_RELEASE goes out; the program takes that byte
// as the fixture's answer and drops RTS, the bench drops the fixture's real
// answer, and with it the card's release: every later card then runs on the
// surplus card.
TEST(FoundBySoak, TheCardAfterASurplusCardIsSeatedAndPasses) {
    SoakResult R = Cards({"surplus", "ok", "ok"});
    EXPECT_EQ(R.Mismatches, 0) << Report(R);
}

// A slow card shows its first key prompt five seconds after the display
// request, by which time the program has timed out and released it: the
// text, sent by a card no longer in the fixture, reaches the next card's
// link, where a byte with bit 0 set is taken as "card seated".
TEST(FoundBySoak, NothingFromASlowCardReachesTheNextCard) {
    SoakResult R = Cards({"slow", "lateseat:2", "slow", "fixmute:4"});
    EXPECT_EQ(R.Mismatches, 0) << Report(R);
}

// A card that stops after "Card OK " leaves that display pending in the
// bench; the next card's first display read then acts on it, and a
// pinstop:4 card stops before its first key prompt.
TEST(FoundBySoak, CardOkOfOneCardDoesNotReachTheNextCard) {
    SoakResult R = Cards({"pinstop:3", "pinstop:4", "fixmute:4+pinstop:3", "pinstop:4"});
    EXPECT_EQ(R.Mismatches, 0) << Report(R);
}

}  // namespace
