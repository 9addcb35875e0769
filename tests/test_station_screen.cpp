// The station's words: a fixture's line and the total line as the screen
// shows them, cut to the width; the keys that choose a fixture; a child's
// event lines read back.

#include <gtest/gtest.h>

#include "child_events.h"
#include "screen.h"
#include "station.h"

namespace {

FixtureRun Fixture(const std::string &Name, const std::string &Device) {
    FixtureRun F;
    F.Conf.Name = Name;
    F.Conf.Device = Device;
    F.Running = true;
    return F;
}

TEST(StationScreen, AFixtureLineHoldsEveryFieldAndIsCutToTheWidth) {
    FixtureRun F = Fixture("bench-a", "rfc2217://127.0.0.1:7000");
    F.Stage = "key 1 of 2";
    F.StageSinceMs = 1000;
    F.Cards = 5;
    F.Passed = 4;
    F.Failed = 1;
    F.Last = CardWords(-5, "the card did not show the check value of key 2 after it was keyed in");
    std::string Line = FixtureLine(0, F, 4500, 8, 24, 400);
    EXPECT_EQ(Line,
              "1 bench-a   rfc2217://127.0.0.1:7000  key 1 of 2 3 s            cards 5, passed 4, failed 1; "
              "last: code -5: the card did not show the check value of key 2 after it was keyed in");
    for (size_t Width : {1u, 10u, 40u, 79u})
        EXPECT_EQ(FixtureLine(0, F, 4500, 8, 24, Width), Line.substr(0, Width));
}

TEST(StationScreen, PausedEndedAndOutsideTextAsTheyShow) {
    FixtureRun F = Fixture("x\033[2J", "sim");
    F.Paused = true;
    EXPECT_EQ(FixtureLine(1, F, 0, 4, 6, 200).substr(0, 30), "2 x\\x1b[2J  sim     paused 0 s");
    F.Paused = false;
    F.PauseWanted = true;
    F.Stage = "linking";
    EXPECT_NE(FixtureLine(1, F, 0, 4, 6, 200).find("linking (pause after this card) 0 s"), std::string::npos);
    F.Running = false;
    F.PauseWanted = false;
    F.Stage = "ended";
    F.Problem = "device failed: gone (status 1)";
    std::string Line = FixtureLine(1, F, 99000, 4, 6, 200);
    EXPECT_NE(Line.find("ended   "), std::string::npos);
    EXPECT_EQ(Line.find(" s "), std::string::npos);  // no seconds once ended
    EXPECT_NE(Line.find("; device failed: gone (status 1)"), std::string::npos);
}

TEST(StationScreen, TheTotalLine) {
    StationTotals T;
    EXPECT_EQ(TotalLine(T, 0, 200), "Total: cards 0, passed 0, failed 0, yield -, - cards per hour");
    T.Cards = 40;
    T.Passed = 39;
    T.Failed = 1;
    EXPECT_EQ(TotalLine(T, 3600000, 200), "Total: cards 40, passed 39, failed 1, yield 97.5 %, 40 cards per hour");
    EXPECT_EQ(TotalLine(T, 1800000, 200), "Total: cards 40, passed 39, failed 1, yield 97.5 %, 80 cards per hour");
    EXPECT_EQ(TotalLine(T, 1800000, 12), "Total: cards");
}

TEST(StationScreen, EachFixtureHasItsKeyUpTo35) {
    const struct {
        size_t Index;
        char Key;
    } Cases[] = {{0, '1'}, {8, '9'}, {9, 'A'}, {34, 'Z'}, {35, 0}, {63, 0}};
    for (const auto &C : Cases) {
        EXPECT_EQ(FixtureKey(C.Index), C.Key) << C.Index;
        if (C.Key) {
            EXPECT_EQ(FixtureOfKey(C.Key, 64), static_cast<int>(C.Index));
            EXPECT_EQ(FixtureOfKey(C.Key, C.Index), -1);  // a station with fewer fixtures
        }
    }
    for (int Key : {int{'0'}, int{'a'}, int{'p'}, int{'q'}, int{'?'}, int{' '}, -1})
        EXPECT_EQ(FixtureOfKey(Key, 64), -1) << Key;
}

TEST(StationScreen, StagesInTheStatusLinesWords) {
    const struct {
        const char *Stage;
        int Key, Keys;
        const char *Words;
    } Cases[] = {{"wait_card", 0, 0, "waiting for a card"}, {"link", 0, 0, "linking"}, {"options", 0, 0, "options"},
                 {"key", 2, 3, "key 2 of 3"},       {"user_id", 0, 0, "user ID"}, {"pin", 0, 0, "PIN"},
                 {"release", 0, 0, "releasing"},    {"card_out", 0, 0, "take the card out"},
                 {"new\n", 0, 0, "new\\n"}};
    for (const auto &C : Cases)
        EXPECT_EQ(StageInWords(C.Stage, C.Key, C.Keys), C.Words);
}

TEST(StationEvents, EachKindReadBack) {
    ChildEvent E;
    ASSERT_TRUE(ParseChildEvent(
        R"J({"event":"card","time":"t","session":"s","card":7,"code":-5,"passed":false,"meaning":"m","stage":"key","key":2,"wait_ms":1,"duration_ms":3567,"recorded":true})J",
        E));
    EXPECT_EQ(E.Kind, "card");
    EXPECT_EQ(E.Card, 7);
    EXPECT_EQ(E.Code, -5);
    EXPECT_FALSE(E.Passed);
    EXPECT_EQ(E.Key, 2);
    EXPECT_EQ(E.DurationMs, 3567);
    ASSERT_TRUE(ParseChildEvent(
        R"J({"event":"end","reason":"stopped (Interrupt)","status":130,"cards":3,"passed":2,"failed":1,"interrupted":{"card":4,"stage":"pin"}})J",
        E));
    EXPECT_EQ(E.Status, 130);
    EXPECT_EQ(E.Cards, 3);
    EXPECT_EQ(E.PassedCards, 2);
    EXPECT_EQ(E.FailedCards, 1);
    EXPECT_EQ(E.InterruptedCard, 4);
    EXPECT_EQ(E.InterruptedStage, "pin");
    ASSERT_TRUE(ParseChildEvent(R"J({"event":"session","pid":42,"check_values":["FE006512","225696EB"]})J", E));
    EXPECT_EQ(E.Pid, 42);
    EXPECT_EQ(E.CheckValues, (std::vector<std::string>{"FE006512", "225696EB"}));
    for (const char *Bad : {"", "{", "[1]", R"J({"card":1})J", R"J({"event":"card","code":)J", "null"})
        EXPECT_FALSE(ParseChildEvent(Bad, E)) << Bad;
    ASSERT_TRUE(ParseChildEvent(R"J({"event":"card","code":"x","card":1e99})J", E));  // wrong types: defaults
    EXPECT_EQ(E.Code, 0);
    EXPECT_EQ(E.Card, 0);
}

// A child's line as a hostile or broken child could write it: a number out
// of every range is read as missing (never wrapped into a small one: a code
// of 2^64-1 is not -1), bytes that are not JSON or not UTF-8 are no event,
// and nothing in a line reaches past what it names.
TEST(StationEvents, HostileLinesReadAsMissingOrNoEvent) {
    const std::string Deep = std::string(20000, '[') + std::string(20000, ']');
    const std::string DeepObject = [] {
        std::string T;
        for (int I = 0; I < 10000; ++I) T += "{\"a\":";
        return T + "1" + std::string(10000, '}');
    }();
    struct Case {
        const char *What;
        std::string Line;
        bool Taken;
        int Card, Code, Status, Cards;
        long long DurationMs, Count;
        long Pid;
    } Cases[] = {
        {"code 2^64-1", R"J({"event":"card","card":3,"code":18446744073709551615})J", true, 3, 0, 0, 0, 0, 0, 0},
        {"card 2^64-1", R"J({"event":"stage","card":18446744073709551615})J", true, 0, 0, 0, 0, 0, 0, 0},
        {"code 2^63", R"J({"event":"card","code":9223372036854775808})J", true, 0, 0, 0, 0, 0, 0, 0},
        {"code 2^63-1", R"J({"event":"card","code":9223372036854775807})J", true, 0, 0, 0, 0, 0, 0, 0},
        {"code -2^63", R"J({"event":"card","code":-9223372036854775808})J", true, 0, 0, 0, 0, 0, 0, 0},
        {"status past every int", R"J({"event":"end","status":4294967426,"cards":4294967299})J", true, 0, 0, 0, 0, 0,
         0, 0},
        {"duration 2^64-1", R"J({"event":"card","duration_ms":18446744073709551615})J", true, 0, 0, 0, 0, 0, 0, 0},
        {"duration 2^63-1 kept", R"J({"event":"card","duration_ms":9223372036854775807})J", true, 0, 0, 0, 0,
         9223372036854775807LL, 0, 0},
        {"count 2^63", R"J({"event":"dropped","count":9223372036854775808})J", true, 0, 0, 0, 0, 0, 0, 0},
        {"pid 2^64-1", R"J({"event":"session","pid":18446744073709551615})J", true, 0, 0, 0, 0, 0, 0, 0},
        {"a number past a double", R"J({"event":"card","code":1e999,"card":-1e999})J", false, 0, 0, 0, 0, 0, 0, 0},
        {"a number with a point", R"J({"event":"card","code":-5.0,"card":2.5})J", true, 0, 0, 0, 0, 0, 0, 0},
        {"cut off mid-number", R"J({"event":"card","code":-)J", false, 0, 0, 0, 0, 0, 0, 0},
        {"cut off mid-string", R"J({"event":"car)J", false, 0, 0, 0, 0, 0, 0, 0},
        {"cut off after a key", R"J({"event":"card","card":4,"meaning")J", false, 0, 0, 0, 0, 0, 0, 0},
        {"two objects on one line", R"J({"event":"card"}{"event":"end"})J", false, 0, 0, 0, 0, 0, 0, 0},
        {"a list 20,000 deep", R"J({"event":"card","card":5,"x":)J" + Deep + "}", true, 5, 0, 0, 0, 0, 0, 0},
        {"an object 10,000 deep", R"J({"event":"card","card":6,"x":)J" + DeepObject + "}", true, 6, 0, 0, 0, 0, 0, 0},
        {"a list 20,000 deep as the line", Deep, false, 0, 0, 0, 0, 0, 0, 0},
        {"invalid UTF-8 in a string", "{\"event\":\"card\",\"meaning\":\"\xff\xfe\"}", false, 0, 0, 0, 0, 0, 0, 0},
        {"a lone continuation byte", "{\"event\":\"c\x80\"}", false, 0, 0, 0, 0, 0, 0, 0},
        {"an overlong NUL", "{\"event\":\"card\",\"meaning\":\"\xc0\x80\"}", false, 0, 0, 0, 0, 0, 0, 0},
        {"a NUL byte in a string", std::string("{\"event\":\"ca\0rd\"}", 17), false, 0, 0, 0, 0, 0, 0, 0},
        {"a NUL byte after the object", std::string("{\"event\":\"card\"}\0", 17), false, 0, 0, 0, 0, 0, 0, 0},
        {"only NUL bytes", std::string(8, '\0'), false, 0, 0, 0, 0, 0, 0, 0},
        {"an event that is no string", R"J({"event":1,"card":2})J", false, 0, 0, 0, 0, 0, 0, 0},
        {"an empty event", R"J({"event":"","card":2})J", false, 0, 0, 0, 0, 0, 0, 0},
        {"a boolean where a number goes", R"J({"event":"end","status":true,"cards":false})J", true, 0, 0, 0, 0, 0, 0,
         0},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        ChildEvent E;
        ASSERT_EQ(ParseChildEvent(C.Line, E), C.Taken);
        if (!C.Taken) continue;
        EXPECT_EQ(E.Card, C.Card);
        EXPECT_EQ(E.Code, C.Code);
        EXPECT_EQ(E.Status, C.Status);
        EXPECT_EQ(E.Cards, C.Cards);
        EXPECT_EQ(E.DurationMs, C.DurationMs);
        EXPECT_EQ(E.Count, C.Count);
        EXPECT_EQ(E.Pid, C.Pid);
    }
    // Escaped bytes are kept as text, for the screen to escape; the wrong
    // types are left out.
    ChildEvent E;
    ASSERT_TRUE(ParseChildEvent(
        R"J({"event":"card","meaning":"a\u0000b\u001b[2J","check_values":[1,"FE006512",null,["x"]],"passed":1})J", E));
    EXPECT_EQ(E.Meaning, std::string("a\0b\x1b[2J", 7));
    EXPECT_EQ(E.CheckValues, std::vector<std::string>{"FE006512"});
    EXPECT_FALSE(E.Passed);
    ASSERT_TRUE(ParseChildEvent(R"J({"event":"end","passed":true,"interrupted":[4,"pin"]})J", E));
    EXPECT_EQ(E.PassedCards, 0);
    EXPECT_EQ(E.InterruptedCard, 0);
}

}  // namespace

// A pause asked for is given in the wait for the card to be taken out, and
// only there; a key that reached the child as that wait ended (no pause
// came) is asked for again at the next wait, or dropped when a resume was
// asked for meanwhile.
TEST(StationPause, TheKeyGoesInTheCardOutWaitAndALostOneIsGivenAgain) {
    struct Step {
        const char *Stage;
        bool Give;  // the key given at this stage event
        bool Wanted, Given;
    };
    struct Case {
        const char *What;
        bool Wanted, Given, ResumeWanted;
        std::vector<Step> Steps;
    } Cases[] = {
        {"asked for during a card", true, false, false,
         {{"pin", false, true, false}, {"release", false, true, false}, {"card_out", true, false, true}}},
        {"given, then the card went out before the pause", false, true, false,
         {{"wait_card", false, true, false}, {"link", false, true, false}, {"card_out", true, false, true}}},
        {"given, lost, and a resume asked for meanwhile", false, true, true,
         {{"wait_card", false, false, false}, {"card_out", false, false, false}}},
        {"nothing asked for", false, false, false, {{"card_out", false, false, false}, {"link", false, false, false}}},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        FixtureRun F;
        F.PauseWanted = C.Wanted;
        F.PauseGiven = C.Given;
        F.ResumeWanted = C.ResumeWanted;
        for (const Step &S : C.Steps) {
            SCOPED_TRACE(S.Stage);
            EXPECT_EQ(PauseKeyAtStage(F, S.Stage), S.Give);
            EXPECT_EQ(F.PauseWanted, S.Wanted);
            EXPECT_EQ(F.PauseGiven, S.Given);
            EXPECT_FALSE(F.ResumeWanted);
        }
    }
}
