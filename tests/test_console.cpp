// The formatted output every layer writes through: to the console in use
// (or standard output and error without one), each line seen by the watch
// before and after it is written, and the layers' own "intlzr: " messages
// named after the program that runs them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "platform.h"

namespace {

// A console that keeps, in order, what reached each stream.
class KeptConsole : public Console {
  public:
    void Clear() override { Events.push_back("clear"); }
    void Out(const char *Text) override { Events.push_back(std::string("out:") + Text); }
    void Err(const char *Text) override { Events.push_back(std::string("err:") + Text); }
    bool KeyWaiting() override { return false; }
    int GetKey() override { return -1; }
    std::vector<std::string> Events;
};

std::vector<std::string> *Seen = nullptr;

void SeenBefore(const char *Text, bool ToStdout) {
    Seen->push_back(std::string(ToStdout ? "before out:" : "before err:") + Text);
}
void SeenAfter(const char *Text, bool ToStdout) {
    Seen->push_back(std::string(ToStdout ? "after out:" : "after err:") + Text);
}

// Everything the program's layers say, and nothing else, carries the name
// of the program the user ran.
TEST(ConsoleOutput, TheLayersMessagesCarryTheProgramsName) {
    struct Case {
        const char *Text;
        std::string Named;  // as written under the name "intlzr-station"
    } Cases[] = {
        {"intlzr: ZEMBREL_PIN is not set.\n", "intlzr-station: ZEMBREL_PIN is not set.\n"},
        {"\nintlzr: input ended while ZEMBREL_PIN was typed; stopping.\n",
         "\nintlzr-station: input ended while ZEMBREL_PIN was typed; stopping.\n"},
        {"intlzr:x\n", "intlzr:x\n"},
        {"intlzr", "intlzr"},
        {"  intlzr: indented\n", "  intlzr: indented\n"},
        {"\n\nintlzr: two newlines\n", "\n\nintlzr: two newlines\n"},
        {"the intlzr: inside\n", "the intlzr: inside\n"},
        {"*", "*"},
    };
    KeptConsole Con;
    UseConsole(&Con);
    EXPECT_EQ(ConsoleInUse(), &Con);
    for (const Case &C : Cases) {
        Con.Events.clear();
        ConsoleUseProgramName("intlzr-station");
        ConsoleError("%s", C.Text);
        ConsolePrintf("%s", C.Text);  // the program's own lines: as written
        ConsoleUseProgramName(nullptr);
        ConsoleError("%s", C.Text);  // intlzr's own: as written
        EXPECT_EQ(Con.Events, (std::vector<std::string>{"err:" + C.Named, std::string("out:") + C.Text,
                                                        std::string("err:") + C.Text}))
            << C.Text;
    }
    UseConsole(nullptr);
    EXPECT_EQ(ConsoleInUse(), nullptr);

    // Without a console: standard error, named the same.
    ConsoleUseProgramName("intlzr-station");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ConsoleError("intlzr: %s %d\n", "no console", 2);
    ConsolePrintf("intlzr: %s\n", "a line");
    std::string Out = testing::internal::GetCapturedStdout();
    std::string Err = testing::internal::GetCapturedStderr();
    ConsoleUseProgramName(nullptr);
    EXPECT_EQ(Err, "intlzr-station: no console 2\n");
    EXPECT_EQ(Out, "intlzr: a line\n");
}

// The watch sees each piece just before and just after the console takes
// it, and knows which stream it went to; a watch of one side only works.
TEST(ConsoleOutput, TheWatchSeesEachPieceAroundItsWrite) {
    KeptConsole Con;
    Seen = &Con.Events;  // one list, so that the order shows
    UseConsole(&Con);
    ConsoleOutputWatch Both;
    Both.Before = SeenBefore;
    Both.After = SeenAfter;
    WatchConsoleOutput(Both);
    ConsolePrintf("card %d\n", 7);
    ConsoleError("intlzr: %s\n", "warning");
    EXPECT_EQ(Con.Events, (std::vector<std::string>{"before out:card 7\n", "out:card 7\n", "after out:card 7\n",
                                                    "before err:intlzr: warning\n", "err:intlzr: warning\n",
                                                    "after err:intlzr: warning\n"}));
    for (bool BeforeOnly : {true, false}) {
        Con.Events.clear();
        ConsoleOutputWatch One;
        (BeforeOnly ? One.Before : One.After) = BeforeOnly ? SeenBefore : SeenAfter;
        WatchConsoleOutput(One);
        ConsolePrintf("x");
        EXPECT_EQ(Con.Events, (std::vector<std::string>{BeforeOnly ? "before out:x" : "out:x",
                                                        BeforeOnly ? "out:x" : "after out:x"}));
    }
    WatchConsoleOutput(ConsoleOutputWatch());
    Con.Events.clear();
    ConsolePrintf("y");
    EXPECT_EQ(Con.Events, std::vector<std::string>{"out:y"});
    UseConsole(nullptr);
    Seen = nullptr;
}

}  // namespace
