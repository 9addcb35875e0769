// The station's words: a fixture's line and the total line as the screen
// shows them, cut to the width; the keys that choose a fixture; a child's
// event lines read back.

#include <gtest/gtest.h>

#include <vector>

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

// The fixture states the screen shows, each laid out at 80, 120 and 160
// columns: what gives way first is the failed card's words (cut at a
// word), then the state's column, cards per hour, the yield; the state and
// why a fixture ended stay whole at 120.
struct LineCase {
    const char *What;
    FixtureRun F;
    const char *At80, *At120, *At160;
};

std::vector<LineCase> LineCases() {
    const std::string ById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0";
    std::vector<LineCase> Cases;
    FixtureRun F = Fixture("A", ById);
    F.Stage = "key 1 of 2";
    F.StageSinceMs = 1000;
    F.Cards = 41;
    F.Passed = 40;
    F.Failed = 1;
    F.Last = CardWords(-5, "the card did not show the check value of key 2 after it was keyed in");
    Cases.push_back({"a card under way, the last one failed", F,
         "1 A      A10K1ABC                  key 1 of 2 3 s  cards 41  last: FAIL code -5",
         "1 A      A10K1ABC                  key 1 of 2 3 s  cards 41, yield 97.6 %  last: FAIL code -5: the card did not show...",
         "1 A      A10K1ABC                  key 1 of 2 3 s          cards 41, yield 97.6 %, 82/h  last: FAIL code -5: the card did not show the check value of key 2..."});
    F.Last = CardWords(0, "");
    F.LastPassed = true;
    F.Stage = "take the card out";
    Cases.push_back({"the last card passed", F,
         "1 A      A10K1ABC                  take the card out 3 s  cards 41  last: PASS",
         "1 A      A10K1ABC                  take the card out 3 s   cards 41, yield 97.6 %, 82/h  last: PASS",
         "1 A      A10K1ABC                  take the card out 3 s   cards 41, yield 97.6 %, 82/h  last: PASS"});
    F.Running = false;
    F.Stage = "ended";
    F.Problem = "device failed: " + ById + ": the device went away (unplugged?); stopping (status 1)";
    Cases.push_back({"its adapter pulled out", F,
         "1 A      A10K1ABC                  ended: the device went away...  cards 41",
         "1 A      A10K1ABC                  ended: the device went away (unplugged?)  cards 41, yield 97.6 %, 82/h  last: PASS",
         "1 A      A10K1ABC                  ended: the device went away (unplugged?)  cards 41, yield 97.6 %, 82/h  last: PASS"});
    FixtureRun M = Fixture("B", "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_0001-if00-port0");
    M.Running = false;
    M.Stage = "ended";
    M.Problem = "ZEMBREL_DEVICE=" + M.Conf.Device + ": no such device; plug the adapter in or name the right device (status 1)";
    Cases.push_back({"its adapter missing at the start", M,
         "1 B      0001                      ended: no such device; plug the...  cards 0",
         "1 B      0001                      ended: no such device; plug the adapter in or name the right device  cards 0",
         "1 B      0001                      ended: no such device; plug the adapter in or name the right device  cards 0"});
    FixtureRun N = Fixture("net-7", "rfc2217://127.0.0.1:7000");
    N.Running = false;
    N.Stage = "ended";
    N.Cards = 12;
    N.Passed = 12;
    N.Last = CardWords(0, "");
    N.LastPassed = true;
    N.Problem = "device failed: rfc2217://127.0.0.1:7000: connection lost (the server took no data for 5 seconds). (status 1)";
    Cases.push_back({"its connection lost", N,
         "1 net-7  127.0.0.1:7000            ended: connection lost (the...  cards 12",
         "1 net-7  127.0.0.1:7000            ended: connection lost (the server took no data for 5 seconds)  cards 12  last: PASS",
         "1 net-7  127.0.0.1:7000            ended: connection lost (the server took no data for 5 seconds)  cards 12, yield 100.0 %, 24/h  last: PASS"});
    FixtureRun P = Fixture("C", "/dev/ttyUSB3");
    P.Paused = true;
    P.StageSinceMs = 0;
    P.Cards = 3;
    P.Passed = 2;
    P.Failed = 1;
    P.NotRecorded = 1;
    P.Last = CardWords(-9, "the card did not take the PIN");
    Cases.push_back({"paused, a card not recorded", P,
         "1 C      /dev/ttyUSB3              paused 4 s  cards 3, 1 not recorded",
         "1 C      /dev/ttyUSB3              paused 4 s  cards 3, 1 not recorded  last: FAIL code -9: the card did not take...",
         "1 C      /dev/ttyUSB3              paused 4 s              cards 3, yield 66.7 %, 6/h, 1 not recorded  last: FAIL code -9: the card did not take the PIN"});
    FixtureRun W = Fixture("x\033[2J", "sim");
    W.Stage = "linking";
    W.PauseWanted = true;
    Cases.push_back({"a pause asked for, a name with an escape", W,
         "1 x\\x1b[2J  sim                       linking (pause after this...  cards 0",
         "1 x\\x1b[2J  sim                       linking (pause after this card) 4 s  cards 0",
         "1 x\\x1b[2J  sim                       linking (pause after this card) 4 s  cards 0"});
    FixtureRun S = Fixture("D", "sim");
    S.Running = false;
    S.Stage = "stopped";
    Cases.push_back({"stopped, no card yet", S,
         "1 D      sim                       stopped                 cards 0",
         "1 D      sim                       stopped                 cards 0",
         "1 D      sim                       stopped                 cards 0"});
    return Cases;
}

TEST(StationScreen, EachFixtureStateAt80And120And160Columns) {
    LineLayout L;
    L.NameWidth = 5;
    L.DeviceWidth = 24;
    L.RunningMs = 1800000;
    for (const LineCase &C : LineCases()) {
        SCOPED_TRACE(C.What);
        for (size_t Columns : {80u, 120u, 160u}) {
            // The screen leaves the last column free.
            L.Width = Columns - 1;
            const char *Expected = Columns == 80 ? C.At80 : Columns == 120 ? C.At120 : C.At160;
            std::string Line = FixtureLine(0, C.F, 4500, L);
            EXPECT_EQ(Line, Expected) << Columns << " columns";
            EXPECT_LE(Line.size(), L.Width);
        }
    }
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
    T.NotRecorded = 2;
    EXPECT_EQ(TotalLine(T, 3600000, 200),
              "Total: cards 40, passed 39, failed 1, yield 97.5 %, 40 cards per hour, 2 not recorded");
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
    EXPECT_TRUE(E.Recorded);
    ASSERT_TRUE(ParseChildEvent(R"J({"event":"card","card":8,"passed":true,"recorded":false})J", E));
    EXPECT_FALSE(E.Recorded);
    ASSERT_TRUE(ParseChildEvent(R"J({"event":"card","card":9,"passed":true,"recorded":"yes"})J", E));
    EXPECT_FALSE(E.Recorded);  // not a boolean: not taken as recorded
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

// PASS, FAIL and ended in intlzr's colours (bold green, bold red), the
// rest plain; the width counts what shows, not the escapes.
TEST(StationScreen, ColourOnAndOff) {
    LineLayout L;
    L.Width = 119;
    FixtureRun F = Fixture("A", "sim");
    F.Stage = "take the card out";
    F.Cards = 2;
    F.Passed = 1;
    F.Failed = 1;
    F.Last = CardWords(-1, "the card did not answer");
    L.Colour = true;
    EXPECT_EQ(FixtureLine(0, F, 0, L),
              "1 A     sim     take the card out 0 s   cards 2, yield 50.0 %  last: \033[1;31mFAIL\033[0m code -1: the "
              "card did not answer");
    F.Last = CardWords(0, "");
    F.LastPassed = true;
    F.Running = false;
    F.Stage = "ended";
    F.Problem = "device failed: sim: the device cannot be used (status 1)";
    EXPECT_EQ(FixtureLine(0, F, 0, L),
              "1 A     sim     \033[1;31mended\033[0m: the device cannot be used  cards 2, yield 50.0 %  last: "
              "\033[1;32mPASS\033[0m");
    L.Colour = false;
    EXPECT_EQ(FixtureLine(0, F, 0, L),
              "1 A     sim     ended: the device cannot be used  cards 2, yield 50.0 %  last: PASS");
}

TEST(StationScreen, ShortDeviceNames) {
    const struct {
        const char *Device, *Shown;
    } Cases[] = {
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0", "A10K1ABC"},
        {"/dev/serial/by-id/usb-FTDI_Quad_RS232-HS_FT4ABC12-if02-port0", "FT4ABC12 if02"},
        {"/dev/serial/by-id/usb-Prolific_PL2303_ZX9-if00-port1", "ZX9 port1"},
        {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "Serial"},
        {"/dev/serial/by-id/usb-plain", "usb-plain"},
        {"/dev/serial/by-id/", "/dev/serial/by-id/"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"rfc2217://127.0.0.1:7000", "127.0.0.1:7000"},
        {"rfc2217://[::1]:7000", "[::1]:7000"},
        {"rfc2217://bench-7.line3.example.com:7000", "...ine3.example.com:7000"},
        {"rfc2217://", "rfc2217://"},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "...4.0-usb-0:2:1.0-port0"},
        {"sim", "sim"},
        {"COM3", "COM3"},
        {"/dev/tty\033x", "/dev/tty\\x1bx"},
    };
    for (const auto &C : Cases) {
        EXPECT_EQ(ShortDevice(C.Device), C.Shown) << C.Device;
        EXPECT_LE(ShortDevice(C.Device).size(), 24u);
    }
}

TEST(StationScreen, TheReasonAsTheLineSaysItAndCutAtAWord) {
    const std::string Dev = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0";
    const struct {
        std::string Problem, Shown;
    } Reasons[] = {
        {"ZEMBREL_DEVICE=" + Dev + ": no such device; plug the adapter in or name the right device (status 1)",
         "no such device; plug the adapter in or name the right device"},
        {"device failed: " + Dev + ": the device went away (unplugged?); stopping (status 1)",
         "the device went away (unplugged?)"},
        {"ended: end of input (status 0)", "end of input"},
        {"ended (status 139)", ""},
        {"refused: the trace file t cannot be written (status 2)", "refused: the trace file t cannot be written"},
        {"its keys' check values differ from the station's", "its keys' check values differ from the station's"},
        {"", ""},
    };
    for (const auto &C : Reasons)
        EXPECT_EQ(ShownReason(C.Problem, Dev), C.Shown) << C.Problem;
    const struct {
        const char *Text;
        size_t Width;
        const char *Cut;
    } Cuts[] = {
        {"the card did not show", 40, "the card did not show"}, {"the card did not show", 21, "the card did not show"},
        {"the card did not show", 20, "the card did not..."},   {"the card did not show", 12, "the card..."},
        {"plug it in; then go on", 16, "plug it in..."},         {"unbroken", 6, "unb..."},
        {"abc", 2, ".."},
    };
    for (const auto &C : Cuts)
        EXPECT_EQ(CutAtWord(C.Text, C.Width), C.Cut) << C.Text << " " << C.Width;
}
