// The session on the operator's terminal and in its first record, in
// simulated time: the screen up to the first card compared whole (the device
// and the check values once, nothing of a card before there is one), and the
// session record's start at the moment the profile was told.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform.h"
#include "session.h"
#include "settings.h"
#include "time_text.h"
#include "support/temp_path.h"

int IntlzrMain(int argc, char **argv);

namespace {

std::string ReadAll(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

const char *const SUMMARY =
    "Options:\n 110 134 002\nKeys(2):\n *** *** *** *** *** *** *** ***\n *** *** *** *** *** *** *** ***\n"
    "UserID:\n 111 112 113 114 115 116 117 120\nPIN:\n ********\n";

// On a terminal, up to the first card's status line: the profile's summary,
// the device and each key's check value once, the summary's prompt; no
// card's marker or totals before a card has run. With the summary's key a
// while later (the operator reads the check values first), the same.
TEST(SessionScreen, UpToTheFirstCardWhole) {
    for (bool LateKey : {false, true}) {
        SCOPED_TRACE(LateKey);
        Rig R(TestBench("ok"));
        UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
        SessionUseTerminal(true);
        if (LateKey)
            R.Con.AddKey(5000000);
        else
            R.Con.AddPipedKeys(1);
        MainArgs Argv({"--batch", "B7"});
        EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); }), 0) << R.Con.Errors();
        const std::string &S = R.Con.Screen();
        size_t First = S.find("\rCard 1: waiting for a card (");
        ASSERT_NE(First, std::string::npos) << S;
        // The check values are the bench's: any eight upper-case hexadecimal digits.
        std::string Head = S.substr(0, First);
        for (const char *Label : {"Key 1 check value: ", "Key 2 check value: "}) {
            size_t At = Head.find(Label);
            ASSERT_NE(At, std::string::npos) << Head;
            Head.replace(At + std::strlen(Label), 8, "########");
        }
        EXPECT_EQ(Head, "<clear>" + std::string(SUMMARY) +
                            "COM1: simulated bench\nBatch: B7\n"
                            "Key 1 check value: ########\nKey 2 check value: ########\n"
                            "\nPress any key to continue...\n\n")
            << S;
        EXPECT_EQ(S.find("COM1: ", First), std::string::npos) << S;
        SessionReset();
    }
}

// The session record's start and its session's id are the time the profile
// was told (here after a minute and a half of the program's clock, as when
// the secrets were typed), not the time the program started.
TEST(SessionScreen, TheSessionStartsWhenTheProfileIsTold) {
    std::string Log = TempPath("start.jsonl");
    Rig R(TestBench("ok"));
    Settings Set;
    Set.Device = "sim";
    Set.Log = Log;
    SessionUseClock(&R.Clk);
    ASSERT_TRUE(SessionStart(Set, nullptr));
    R.Clk.AdvanceTo(90500000);
    std::string Start = UtcText(CalendarUs(90500000), 3);
    ASSERT_NE(Start, UtcText(CalendarUs(0), 3));
    EXPECT_TRUE(SessionProfile("110134002", 0, "", "111112113114115116117120", 0));
    R.Clk.AdvanceTo(91000000);
    SessionClose(0, "");
    SessionReset();
    std::string Text = ReadAll(Log);
    EXPECT_EQ(Text.rfind("{\"record\":\"session\",\"session\":\"" + Start + "/", 0), 0u) << Text;
    EXPECT_NE(Text.find(",\"start\":\"" + Start + "\""), std::string::npos) << Text;
    EXPECT_NE(Text.find("{\"record\":\"end\",\"session\":\"" + Start + "/"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\"end\":\"" + UtcText(CalendarUs(91000000), 3) + "\""), std::string::npos) << Text;
}

}  // namespace
