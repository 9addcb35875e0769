// The bench in production, in simulated time: the record file (read back with
// python's json module), the status line, the totals and the meaning of a
// code, the check values at the summary, the hands-free mode, the command
// line and the exit statuses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "mask_seconds.h"
#include "platform.h"
#include "process.h"
#include "records.h"
#include "session.h"
#include "test_hooks.h"
#include "zembrel.h"

int IntlzrMain(int argc, char **argv);

namespace {

// A fresh file name in the test's temporary folder.
std::string TempPath(const std::string &Name) {
    const char *Dir = std::getenv("TMPDIR");
    std::string Path = std::string(Dir && *Dir ? Dir : "/tmp") + "/intlzr_" + std::to_string(getpid()) + "_" + Name;
    unlink(Path.c_str());
    return Path;
}

std::string ReadAll(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// Runs python3 with Script on the file at Path; its standard output.
std::string Python(const std::string &Script, const std::string &Path) {
    std::string ScriptPath = TempPath("check.py");
    std::ofstream(ScriptPath) << Script;
    std::string Command = "python3 " + ScriptPath + " " + Path + " 2>&1";
    FILE *P = popen(Command.c_str(), "r");
    std::string Out;
    char Buf[4096];
    size_t N;
    while (P && (N = fread(Buf, 1, sizeof Buf, P)) > 0)
        Out.append(Buf, N);
    if (P) pclose(P);
    unlink(ScriptPath.c_str());
    return Out;
}

// Each record, parsed as JSON, in one line of its fields that the tests
// compare; times checked for their form and their order, durations against
// the times. Anything wrong is a line starting "BAD".
const char *const RECORDS_PY = R"(
import datetime, json, sys
def t(s):
    assert s.endswith("Z") and len(s) == 24, s
    return datetime.datetime.strptime(s, "%Y-%m-%dT%H:%M:%S.%fZ")
ids = set()
for raw in open(sys.argv[1], "rb"):
    raw.decode("ascii")
    r = json.loads(raw)
    ids.add(r["session"])
    k = r["record"]
    if k == "session":
        t(r["start"])
        print("session keys=%d checks=%s options=%s user=%s lang=%d device=%s continuous=%s" % (
            r["keys"], ",".join(r["check_values"]), r["options"], r["user_id"], r["language"], r["device"],
            r["continuous"]))
        assert r["version"] and "host" in r and r["pid"] > 0
    elif k == "card":
        a, b, c = t(r["start"]), t(r["seated"]), t(r["end"])
        if not a <= b <= c: print("BAD order", r)
        ms = lambda d: round(d.total_seconds() * 1000)
        if abs(ms(c - b) - r["duration_ms"]) > 1 or abs(ms(b - a) - r["wait_ms"]) > 1: print("BAD duration", r)
        if r["passed"] != (r["code"] == 0): print("BAD passed", r)
        print("card %d code=%d stage=%s key=%s meaning=%s" % (r["card"], r["code"], r["stage"], r.get("key", "-"),
                                                               r["meaning"]))
    elif k == "end":
        t(r["end"])
        print("end reason=%s status=%d cards=%d passed=%d failed=%d interrupted=%s" % (
            r["reason"], r["status"], r["cards"], r["passed"], r["failed"], json.dumps(r.get("interrupted"))))
    else:
        print("BAD record", r)
if len(ids) != 1: print("BAD sessions", ids)
)";

// The check value of a key given as 24 octal digits, by OpenSSL: the first
// four bytes of the all-zero block encrypted under it, in hexadecimal.
std::string OpenSslCheckValue(const char *Key) {
    DES_cblock KeyBlock, Zero = {0}, Out;
    for (int I = 0; I < 8; ++I)
        KeyBlock[I] =
            static_cast<unsigned char>((Key[3 * I] - '0') * 64 + (Key[3 * I + 1] - '0') * 8 + (Key[3 * I + 2] - '0'));
    DES_key_schedule Schedule;
    DES_set_key_unchecked(&KeyBlock, &Schedule);
    DES_ecb_encrypt(&Zero, &Out, &Schedule, DES_ENCRYPT);
    char Hex[9];
    std::snprintf(Hex, sizeof Hex, "%02X%02X%02X%02X", Out[0], Out[1], Out[2], Out[3]);
    return Hex;
}

void ExpectNoSecret(const std::string &Text) {
    for (const char *Secret : {TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR}) {
        std::string S = Secret;
        for (size_t I = 0; I + 4 <= S.size(); I += 2)
            EXPECT_EQ(Text.find(S.substr(I, 4)), std::string::npos) << "a piece of a secret in:\n" << Text;
    }
}

// A record file's text with the values the program takes from outside it
// shown as "#": the wall clock's times (in the session's id too), the process
// id, the host's name and the version (its git hash). Their digits are
// whatever the machine gives (process 1027 holds a piece of the demo KEY2),
// and none of them is built from a secret.
std::string OutsideValuesMasked(std::string Text) {
    auto IsTime = [&Text](size_t At) {  // 2026-12-25T19:20:40.605Z
        const std::string Form = "dddd-dd-ddTdd:dd:dd.dddZ";
        if (Text.size() - At < Form.size()) return false;
        for (size_t I = 0; I < Form.size(); ++I) {
            char C = Text[At + I];
            if (Form[I] == 'd' ? C < '0' || C > '9' : C != Form[I]) return false;
        }
        return true;
    };
    for (size_t At = 0; At < Text.size(); ++At)
        if (IsTime(At)) Text.replace(At, 24, "#");
    // Each Before + Value + After as Before + "#" + After.
    auto Mask = [&Text](const std::string &Before, const std::string &Value, const std::string &After) {
        const std::string Whole = Before + Value + After;
        for (size_t At = Text.find(Whole); At != std::string::npos; At = Text.find(Whole, At + 1))
            Text.replace(At, Whole.size(), Before + "#" + After);
    };
    const std::string Pid = std::to_string(ProcessId());
    Mask("\"pid\":", Pid, ",");
    Mask("\"session\":\"#/", Pid, "\"");
    Mask("\"host\":\"", HostName(), "\"");
    const std::string Version = "\"version\":\"";
    size_t From = Text.find(Version);
    if (From != std::string::npos) {
        From += Version.size();
        Mask(Version, Text.substr(From, Text.find('"', From) - From), "\"");
    }
    // Each line's chain value: a hash of the line before it and of its own
    // bytes (the wall clock's among them), so any four hexadecimal digits
    // may come up in it by chance.
    const std::string Chain = "\"chain\":\"";
    for (size_t At = Text.find(Chain); At != std::string::npos; At = Text.find(Chain, At + 1))
        Text.replace(At + Chain.size(), Text.find('"', At + Chain.size()) - At - Chain.size(), "#");
    return Text;
}

struct Outcome {
    int Status;
    std::string Screen, Errors;
};

// The program's main on the rig, with these arguments and Keys piped keys.
Outcome RunMain(Rig &R, std::vector<std::string> Args, int Keys) {
    UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    R.Con.AddPipedKeys(Keys);
    MainArgs Argv(std::move(Args));
    int Status = R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); });
    // Options are applied as settings: none may reach the next test.
    for (const char *Name : {"ZEMBREL_LOG", "ZEMBREL_CONTINUOUS", "ZEMBREL_BATCH", "ZEMBREL_OPERATOR"})
        unsetenv(Name);
    return {Status, R.Con.Screen(), R.Con.Errors()};
}

// --- The record file -------------------------------------------------------

TEST(RecordFile, EveryCardWithItsCodeStageAndTheClosingTotals) {
    std::string Log = TempPath("cards.jsonl");
    Rig R(TestBench("ok,badkey:2,nowake,skipuid,pinstop:2,ok"));
    Outcome M = RunMain(R, {"--log", Log}, 6);  // the summary's key and one after each card
    EXPECT_EQ(M.Status, 3);
    std::string Parsed = Python(RECORDS_PY, Log);
    EXPECT_EQ(Parsed,
              "session keys=2 checks=" + OpenSslCheckValue(TEST_KEY1) + "," + OpenSslCheckValue(TEST_KEY2) +
                  " options=110134002 user=111112113114115116117120 lang=0 device=sim continuous=False\n"
                  "card 1 code=0 stage=release key=- meaning=all stages passed\n"
                  "card 2 code=-5 stage=key key=2 meaning=the card did not show the check value of key 2 after it "
                  "was keyed in\n"
                  "card 3 code=-1 stage=link key=- meaning=the card was not linked in two attempts (no blank "
                  "display, or the back-door code not taken)\n"
                  "card 4 code=-6 stage=user_id key=- meaning=the card did not show the user-ID prompt\n"
                  "card 5 code=-9 stage=pin key=- meaning=the card did not show the verify prompt after the PIN\n"
                  "card 6 code=0 stage=release key=- meaning=all stages passed\n"
                  "end reason=end of input status=3 cards=6 passed=2 failed=4 interrupted=null\n");
    std::string Text = ReadAll(Log);
    ExpectNoSecret(OutsideValuesMasked(Text));
    EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 8);
    unlink(Log.c_str());
}

TEST(RecordFile, AppendsToWhatIsThereAndAStopIsClosedWithTheCardInterrupted) {
    std::string Log = TempPath("stop.jsonl");
    std::ofstream(Log) << "{\"record\":\"earlier\"}\n";
    setenv("ZEMBREL_LOG", Log.c_str(), 1);
    Rig R(TestBench("ok,lateseat:100"));
    R.Clk.At(30000000, [] { PlatformRequestStop(15); });  // card 2 is still being waited for
    Outcome M = RunMain(R, {}, 5);
    unsetenv("ZEMBREL_LOG");
    EXPECT_EQ(M.Status, 128 + 15);
    std::string Text = ReadAll(Log);
    ASSERT_EQ(Text.rfind("{\"record\":\"earlier\"}\n", 0), 0u) << Text;
    std::string Rest = TempPath("stop_rest.jsonl");
    std::ofstream(Rest) << Text.substr(21);
    EXPECT_EQ(Python(RECORDS_PY, Rest).substr(Python(RECORDS_PY, Rest).find("card 1")),
              "card 1 code=0 stage=release key=- meaning=all stages passed\n"
              "end reason=stopped (Terminated) status=143 cards=1 passed=1 failed=0 interrupted={\"card\": 2, "
              "\"stage\": \"wait_card\"}\n");
    unlink(Log.c_str());
    unlink(Rest.c_str());
}

// A screen that looks in the record file whenever a result line is printed.
class ResultWatcher : public ScriptedConsole {
  public:
    ResultWatcher(Clock &Clk, std::string Log) : ScriptedConsole(Clk), log_(std::move(Log)) {}
    void Out(const char *Text) override {
        if (std::string(Text).rfind("Zembrel ", 0) == 0) {
            std::string Now = ReadAll(log_);
            size_t Cards = 0;
            for (size_t At = Now.find("\"record\":\"card\""); At != std::string::npos;
                 At = Now.find("\"record\":\"card\"", At + 1))
                Cards++;
            CardsRecordedAtResult.push_back(Cards);
        }
        ScriptedConsole::Out(Text);
    }
    std::vector<size_t> CardsRecordedAtResult;

  private:
    std::string log_;
};

TEST(RecordFile, EachCardIsInTheFileBeforeItsResultIsShown) {
    std::string Log = TempPath("order.jsonl");
    Rig R(TestBench("ok,nowake,ok"));
    ResultWatcher Screen(R.Clk, Log);
    PlatformInstall(&R.Clk, &Screen, R.Uart.get());
    Screen.AddPipedKeys(3);
    UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    std::string LogArg = "--log=" + Log;
    char Name[] = "intlzr";
    char *Argv[] = {Name, &LogArg[0], nullptr};
    EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(2, Argv); }), 3);
    EXPECT_EQ(Screen.CardsRecordedAtResult, (std::vector<size_t>{1, 2, 3}));
    unsetenv("ZEMBREL_LOG");
    unlink(Log.c_str());
}

TEST(RecordFile, EveryByteOfATextComesBackThroughAJsonParser) {
    std::string All;
    for (int C = 0; C < 256; ++C)
        All += static_cast<char>(C);
    std::string Path = TempPath("bytes.jsonl");
    std::ofstream(Path, std::ios::binary) << JsonLine().Add("text", All).Add("n", -12).AddBool("b", true).Text();
    EXPECT_EQ(Python("import json,sys\n"
                     "raw = open(sys.argv[1], 'rb').read()\n"
                     "raw.decode('ascii')\n"
                     "r = json.loads(raw)\n"
                     "print(r['text'] == ''.join(map(chr, range(256))), r['n'], r['b'], raw.count(b'\\n'))\n",
                     Path),
              "True -12 True 1\n");
    unlink(Path.c_str());
}

// Only a regular file can be made durable: a FIFO (here with a reader, so
// that opening it would not wait) or a device is refused like a missing
// folder, at once.
TEST(RecordFile, ALogThatCannotBeOpenedRefusesTheStartBeforeThePort) {
    std::string Fifo = TempPath("log.fifo");
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    int Reader = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(Reader, 0);
    const struct {
        std::string Path;
        const char *Reason;
    } Cases[] = {
        {"/nonexistent-folder/cards.jsonl", "(No such file or directory)"},
        {"/", "(not a regular file)"},
        {Fifo, "(not a regular file)"},
        {"/dev/null", "(not a regular file)"},
    };
    for (const auto &C : Cases) {
        Rig R(TestBench("ok"));
        PortRecorder Ports(R.Clk);
        Outcome M = RunMain(R, {"--log", C.Path}, 3);
        EXPECT_EQ(M.Status, 2) << C.Path;
        EXPECT_EQ(std::count(M.Errors.begin(), M.Errors.end(), '\n'), 1) << M.Errors;
        EXPECT_NE(M.Errors.find("intlzr: --log: the record file"), std::string::npos) << M.Errors;
        EXPECT_NE(M.Errors.find(C.Path), std::string::npos) << M.Errors;
        EXPECT_NE(M.Errors.find(C.Reason), std::string::npos) << M.Errors;
        EXPECT_EQ(M.Screen, "") << C.Path;
        EXPECT_TRUE(Ports.Log.empty()) << C.Path;
    }
    close(Reader);
    unlink(Fifo.c_str());
}

// The file goes bad while card 2 runs (the descriptor made to refer to a
// full device): card 2's result is still shown, then the program stops
// before card 3 with status 1.
TEST(RecordFile, AWriteThatFailsStopsBeforeTheNextCard) {
    std::string Log = TempPath("full.jsonl");
    Rig R(TestBench("ok,ok,ok,ok"));
    R.Clk.At(5000000, [] {
        int Full = open("/dev/full", O_WRONLY);
        ASSERT_GE(Full, 0);
        dup2(Full, SessionRecordDescriptor());
        close(Full);
    });
    Outcome M = RunMain(R, {"--log", Log}, 5);
    EXPECT_EQ(M.Status, 1);
    EXPECT_NE(M.Errors.find("record file (--log) cannot be written (No space left on device): card 2 (result "
                            "0) is not recorded; stopping"),
              std::string::npos)
        << M.Errors;
    size_t Summary = M.Screen.find("Press any key to continue...\n\n");
    ASSERT_NE(Summary, std::string::npos);
    EXPECT_EQ(M.Screen.substr(Summary + 30),
              "Zembrel initialized successfully.\nPress any key...\n"
              "Zembrel initialized successfully.\nPress any key...\n");
    // Card 3 was seated, never polled for.
    ASSERT_EQ(R.Bench->Records().size(), 3u);
    EXPECT_TRUE(R.Bench->Records()[2].Commands.empty());
    EXPECT_EQ(Python(RECORDS_PY, Log).substr(Python(RECORDS_PY, Log).find("card")),
              "card 1 code=0 stage=release key=- meaning=all stages passed\n");
    unlink(Log.c_str());
}

// --- What the operator sees on a terminal ------------------------------------

TEST(Terminal, CheckValuesAndDeviceBeforeTheSummarysPromptStatusLineMeaningAndTotals) {
    Rig R(TestBench("lateseat:15,badkey:2"));
    SessionUseTerminal(true);
    Outcome M = RunMain(R, {}, 3);
    EXPECT_EQ(M.Status, 3);
    const std::string &S = M.Screen;
    std::string Summary =
        "PIN:\n ********\n"
        "COM1: simulated bench\n"
        "Key 1 check value: " +
        OpenSslCheckValue(TEST_KEY1) + "\nKey 2 check value: " + OpenSslCheckValue(TEST_KEY2) +
        "\n\nPress any key to continue...\n\n\rCard 1: waiting for a card (0 s)\033[K";
    EXPECT_NE(S.find(Summary), std::string::npos) << S;
    for (const char *Stage : {"\rCard 1: waiting for a card (12 s)\033[K", "\rCard 1: linking (", "\rCard 1: options (",
                              "\rCard 1: key 1 of 2 (", "\rCard 1: key 2 of 2 (", "\rCard 1: user ID (",
                              "\rCard 1: PIN (", "\rCard 1: releasing (", "\rCard 2: key 2 of 2 ("})
        EXPECT_NE(S.find(Stage), std::string::npos) << Stage;
    // The line is erased before each result, and not drawn again until the next card;
    // after the result lines, the marker with the card's cycle, the meaning, the totals.
    std::string Cycles = MaskSeconds(S);
    EXPECT_NE(Cycles.find("\033[K\r\033[KZembrel initialized successfully.\n\033[1;32mPASS\033[0m card 1, cycle N s\n"
                          "Cards so far: 1, passed 1, failed 0.\nPress any key...\n\rCard 2: waiting"),
              std::string::npos)
        << S;
    EXPECT_NE(Cycles.find("\033[K\r\033[KZembrel was not initialized.\nError return code: -5.\n"
                          "\033[1;31mFAIL\033[0m card 2, code -5, cycle N s\n"
                          "What failed: the card did not show the check value of key 2 after it was keyed in.\n"
                          "Cards so far: 2, passed 1, failed 1.\nPress any key...\n"),
              std::string::npos)
        << S;
    ExpectNoSecret(S);
}

// A terminal that takes nothing from FromUs to ToUs (Ctrl-S, a stuck ssh): a
// write meanwhile waits until it goes on, as a blocking write would.
class StalledScreen : public ScriptedConsole {
  public:
    StalledScreen(Clock &Clk, int64_t FromUs, int64_t ToUs)
        : ScriptedConsole(Clk), clk_(Clk), from_(FromUs), to_(ToUs) {}
    bool OutReady() override { return !Stalled(); }
    void Out(const char *Text) override {
        if (Stalled()) {
            Waited.push_back({clk_.Now(), Text});
            clk_.AdvanceTo(to_);
        }
        ScriptedConsole::Out(Text);
    }
    std::vector<std::pair<int64_t, std::string>> Waited;  // when and what waited for the terminal

  private:
    bool Stalled() {
        int64_t Now = clk_.Now();
        return Now >= from_ && Now < to_;
    }
    Clock &clk_;
    int64_t from_, to_;
};

// The terminal stalls for a minute from card 1's second second: the status
// line is left out meanwhile, the card runs on its time, only its result
// line waits for the terminal, and the line is drawn again once it goes on.
TEST(Terminal, AStalledTerminalHoldsUpOnlyTheResultLinesNeverTheCard) {
    Rig R(TestBench("ok,ok"));
    StalledScreen Screen(R.Clk, 1000000, 61000000);
    PlatformInstall(&R.Clk, &Screen, R.Uart.get());
    SessionUseTerminal(true);
    Screen.AddPipedKeys(3);
    UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    char Name[] = "intlzr";
    char *Argv[] = {Name, nullptr};
    EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(1, Argv); }), 0) << Screen.Errors();
    ASSERT_EQ(Screen.Waited.size(), 1u) << (Screen.Waited.empty() ? "" : Screen.Waited.back().second);
    EXPECT_EQ(Screen.Waited[0].second, "\r\033[K");  // the status line's erasure before the result
    EXPECT_LT(Screen.Waited[0].first, 10000000);     // the card finished in its own time
    const std::string &S = Screen.Screen();
    EXPECT_NE(S.find("\r\033[KZembrel initialized successfully.\n\033[1;32mPASS\033[0m card 1, cycle "),
              std::string::npos)
        << S;
    EXPECT_NE(S.find(" s\nCards so far: 1, passed 1, failed 0.\n"), std::string::npos)
        << S;
    EXPECT_NE(S.find("\rCard 2: waiting for a card (0 s)\033[K"), std::string::npos) << S;
    ASSERT_FALSE(R.Bench->Records().empty());
    EXPECT_TRUE(R.Bench->Records()[0].Released);
}

TEST(Terminal, NotATerminalTheScreenCarriesOnlyTheProgramsLines) {
    Rig R(TestBench("ok,badkey:1"));
    Outcome M = RunMain(R, {}, 2);
    size_t Summary = M.Screen.find("Press any key to continue...\n\n");
    ASSERT_NE(Summary, std::string::npos);
    EXPECT_EQ(M.Screen.substr(Summary + 30),
              "Zembrel initialized successfully.\nPress any key...\n"
              "Zembrel was not initialized.\nError return code: -5.\nPress any key...\n");
}

TEST(Stop, TheMessageNamesThePortOnlyWhenOneWasOpen) {
    struct Case {
        int64_t StopAtUs;
        bool PortOpen;
    } Cases[] = {{2000000, false}, {9000000, true}};
    for (const Case &C : Cases) {
        Rig R(TestBench("lateseat:100"));
        UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
        R.Con.AddKey(5000000);  // the summary's key
        R.Clk.At(C.StopAtUs, [] { PlatformRequestStop(2); });
        char Name[] = "intlzr";
        char *Argv[] = {Name, nullptr};
        int Status = R.RunUntilExit([&] { IntlzrMain(1, Argv); });
        EXPECT_EQ(Status, 130);
        EXPECT_EQ(R.Con.Errors().find("RTS dropped, port released.") != std::string::npos, C.PortOpen)
            << R.Con.Errors();
        EXPECT_NE(R.Con.Errors().find("intlzr: stopped (Interrupt)"), std::string::npos) << R.Con.Errors();
    }
}

// --- Hands-free mode ---------------------------------------------------------

// Fixture commands of one card, repeats folded.
std::vector<uint8_t> Commands(const Rig &R, size_t Card) {
    return FoldRepeats(R.Bench->Records().at(Card).Commands);
}

TEST(HandsFree, TheNextCardRunsOnceTheLastIsOutWithoutAKey) {
    BenchOptions B = TestBench("ok,badkey:1,ok");
    B.SwapUs = 20000000;  // the operator takes 20 s to seat the next card
    Rig R(B);
    R.Clk.At(60000000, [] { PlatformRequestStop(2); });
    Outcome M = RunMain(R, {"--continuous"}, 1);  // one key, for the summary
    EXPECT_EQ(M.Status, 130);
    size_t Summary = M.Screen.find("Press any key to continue...\n\n");
    ASSERT_NE(Summary, std::string::npos);
    EXPECT_EQ(M.Screen.substr(Summary + 30),
              "Zembrel initialized successfully.\n"
              "Zembrel was not initialized.\nError return code: -5.\n"
              "Zembrel initialized successfully.\n");
    ASSERT_GE(R.Bench->Records().size(), 3u);
    for (size_t Card = 0; Card < 3; ++Card)
        EXPECT_EQ(Commands(R, Card).back(), FIX_RELEASE) << Card;
}

TEST(HandsFree, ACardLeftInIsNeverInitializedTwice) {
    Rig R(TestBench("leftin,ok"));
    R.Clk.At(300000000, [] { PlatformRequestStop(15); });
    Outcome M = RunMain(R, {"--continuous"}, 1);
    EXPECT_EQ(M.Status, 143);
    size_t Summary = M.Screen.find("Press any key to continue...\n\n");
    ASSERT_NE(Summary, std::string::npos);
    EXPECT_EQ(M.Screen.substr(Summary + 30), "Zembrel initialized successfully.\n");
    ASSERT_EQ(R.Bench->Records().size(), 2u);
    EXPECT_EQ(Commands(R, 1), std::vector<uint8_t>{FIX_CARD_STATUS});  // polled, never linked
    EXPECT_GT(R.Bench->Records()[1].Commands.size(), 50u);             // and polled all along
}

TEST(HandsFree, AFixtureMuteWhileTheCardsAreSwappedIsSaidAndAKeyGoesOn) {
    // Mute from the release of the first card until after the second is
    // seated: the wait never sees the first leave.
    Rig R(TestBench("ok,fixmute:2,ok"));
    R.Clk.At(120000000, [] { PlatformRequestStop(15); });
    UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    R.Con.AddPipedKeys(1);       // the summary's
    R.Con.AddKey(30000000, 'g');  // the operator, reading the line
    MainArgs Argv({"--continuous"});
    int Status = R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); });
    unsetenv("ZEMBREL_CONTINUOUS");
    EXPECT_EQ(Status, 143);
    std::string Screen = R.Con.Screen();
    size_t Said = Screen.find("Card 1 done: the fixture did not answer, so the card may have been taken out unseen.");
    ASSERT_NE(Said, std::string::npos) << Screen;
    // The key goes on with the card in: the second, then the third.
    const std::string Expected = "Zembrel initialized successfully.\n" +
                                 Screen.substr(Said, Screen.find('\n', Said) + 1 - Said) +
                                 "Zembrel initialized successfully.\nZembrel initialized successfully.\n";
    EXPECT_EQ(Screen.substr(Screen.find("Press any key to continue...\n\n") + 30, Expected.size()), Expected);
    ASSERT_GE(R.Bench->Records().size(), 3u);
    EXPECT_EQ(R.Con.KeysLeft(), 0u);
    EXPECT_GE(R.Con.KeyTimes.back(), 30000000);
}

TEST(HandsFree, WithoutTheSettingTheMainLoopWaitsForAKeyAsBefore) {
    Rig R(TestBench("leftin,ok"));
    Outcome M = RunMain(R, {}, 2);
    EXPECT_EQ(M.Status, 0);
    size_t Summary = M.Screen.find("Press any key to continue...\n\n");
    ASSERT_NE(Summary, std::string::npos);
    EXPECT_EQ(M.Screen.substr(Summary + 30),
              "Zembrel initialized successfully.\nPress any key...\n"
              "Zembrel initialized successfully.\nPress any key...\n");
}

// The wait itself, against a scripted fixture: the card is reported seated
// until CardOutUs, and again from CardBackUs (the next card; 0: none comes);
// the fixture is mute from MuteFromUs to MuteToUs; keys at the given times.
struct WaitCase {
    const char *What;
    int64_t CardOutUs, CardBackUs, MuteFromUs, MuteToUs;
    std::vector<int64_t> Keys;
    int64_t ReturnsAfterUs;  // the wait may not end before this
    const char *Shows;       // on the status line meanwhile
    const char *Says;        // in a line of its own ("" for none)
};

TEST(HandsFree, TheWaitForTheCardToBeTakenOut) {
    const char *const UNSEEN_LINE =
        "Card 0 done: the fixture did not answer, so the card may have been taken out unseen. Take it out to go on, "
        "or, if the next card is in, press any key to initialize it.\n";
    const WaitCase Cases[] = {
        {"taken out", 10000000, 0, 0, 0, {}, 10000000, "\rCard 0 done: take the card out (9 s)\033[K", ""},
        {"pause and resume",
         10000000, 0, 0, 0,
         {4000000, 15000000},
         15000000,
         "\rCard 0 done: paused, press any key to go on\033[K", ""},
        {"a key while the card is still in",
         30000000, 0, 0, 0,
         {4000000, 8000000},
         30000000,
         "\rCard 0 done: take the card out (20 s)\033[K", ""},
        {"the card swapped during the pause: the new one once resumed",
         6000000, 7000000, 0, 0,
         {4000000, 15000000},
         15000000,
         "\rCard 0 done: paused, card taken out; press any key for the next card\033[K", ""},
        {"mute, then the card seen out",
         12000000, 0, 3000000, 20000000,
         {},
         20000000,
         "\rCard 0 done: card out not seen (fixture silent); a key runs the card in\033[K", UNSEEN_LINE},
        {"mute while the cards are swapped: a key goes on with the card in",
         5000000, 6000000, 3000000, 8000000,
         {30000000},
         30000000,
         "\rCard 0 done: card out not seen (fixture silent); a key runs the card in\033[K", UNSEEN_LINE},
        {"paused, then mute: resumed, a second key goes on",
         5000000, 6000000, 4500000, 12000000,
         {4000000, 20000000, 25000000},
         25000000,
         "\rCard 0 done: card out not seen (fixture silent); a key runs the card in\033[K", UNSEEN_LINE},
    };
    for (const WaitCase &C : Cases) {
        Rig R;
        UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
        char Name[] = "intlzr";
        char *Argv[] = {Name, nullptr};
        ASSERT_EQ(PlatformStart(1, Argv, GetEncryptedResult), 1);
        SessionUseTerminal(true);
        for (int64_t At : C.Keys)
            R.Con.AddKey(At);
        R.Device->Answer = [&R, &C](uint8_t Byte, bool Rts) -> ScriptedDevice::Reply {
            int64_t Now = R.Clk.Now();
            if (!Rts || Byte != FIX_CARD_STATUS || (Now >= C.MuteFromUs && Now < C.MuteToUs)) return {};
            bool In = Now < C.CardOutUs || (C.CardBackUs && Now >= C.CardBackUs);
            return {{static_cast<uint8_t>(In ? 0x01 : 0x00)}, 100};
        };
        // A wait that does not end is stopped well after it should have.
        R.Clk.At(C.ReturnsAfterUs + 60000000, [] { PlatformRequestStop(15); });
        SetPort(COM1_BASE);
        int Status = R.RunUntilExit([] { WaitForCardOut(); });
        EXPECT_EQ(Status, -1000) << C.What << R.Con.Errors();
        EXPECT_GE(R.Clk.Now(), C.ReturnsAfterUs) << C.What;
        EXPECT_LT(R.Clk.Now(), C.ReturnsAfterUs + 4000000) << C.What;
        EXPECT_EQ(R.Con.KeysLeft(), 0u) << C.What;
        EXPECT_NE(R.Con.Screen().find(C.Shows), std::string::npos) << C.What << "\n" << R.Con.Screen();
        if (*C.Says)
            EXPECT_NE(R.Con.Screen().find(C.Says), std::string::npos) << C.What << "\n" << R.Con.Screen();
        else
            EXPECT_EQ(R.Con.Screen().find("not seen"), std::string::npos) << C.What << "\n" << R.Con.Screen();
        EXPECT_EQ(PlatformCurrentStage().Stage, STAGE_CARD_OUT) << C.What;
    }
}

// --- The command line --------------------------------------------------------

TEST(CommandLine, AnythingUnknownIsRefusedBeforeASettingOrThePort) {
    struct Case {
        std::vector<std::string> Args;
        const char *Says;
    } Cases[] = {
        {{"--bogus"}, "intlzr: unknown option --bogus: see intlzr --help.\n"},
        {{"-x"}, "intlzr: unknown option -x: see intlzr --help.\n"},
        {{"--pin=24681357"}, "intlzr: unknown option --pin: see intlzr --help.\n"},
        // A dash before a secret does not make it an option's name to show.
        {{"-0123456701234567"}, "intlzr: an unknown argument (not shown): see intlzr --help.\n"},
        {{"--24681357=x"}, "intlzr: an unknown argument (not shown): see intlzr --help.\n"},
        {{"-pin24681357"}, "intlzr: an unknown argument (not shown): see intlzr --help.\n"},
        {{"--Pin"}, "intlzr: an unknown argument (not shown): see intlzr --help.\n"},
        {{"--abcdefghijklmnopqrstuvwxyzabcdef"}, "intlzr: an unknown argument (not shown): see intlzr --help.\n"},
        {{"--abcdefghijklmnopqrstuvwxyzabcde"},
         "intlzr: unknown option --abcdefghijklmnopqrstuvwxyzabcde: see intlzr --help.\n"},
        {{"--"}, "intlzr: an unknown argument (not shown): see intlzr --help.\n"},
        {{"24681357"},
         "intlzr: unexpected argument (the program takes options only, no value on its own): see intlzr --help.\n"},
        {{"--log"}, "intlzr: an argument is missing after --log: see intlzr --help.\n"},
        {{"--log="}, "intlzr: an empty argument is given to --log: see intlzr --help.\n"},
        {{"--continuous=1"}, "intlzr: no argument is taken by --continuous: see intlzr --help.\n"},
        {{"--continuous", "--version", "--nope"}, nullptr},  // --version acts at once
    };
    for (const Case &C : Cases) {
        Rig R(TestBench("ok"));
        PortRecorder Ports(R.Clk);
        setenv("ZEMBREL_KEY1", "not a key", 1);  // would be reported if the settings were read
        MainArgs Argv(C.Args);
        int Status = R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); });
        EXPECT_EQ(Status, C.Says ? 2 : 0) << C.Args[0];
        EXPECT_EQ(R.Con.Errors(), C.Says ? C.Says : "") << C.Args[0];
        EXPECT_TRUE(Ports.Log.empty()) << C.Args[0];
        if (!C.Says) {
            EXPECT_EQ(R.Con.Screen().rfind("intlzr ", 0), 0u) << R.Con.Screen();
        }
    }
    unsetenv("ZEMBREL_KEY1");
    unsetenv("ZEMBREL_CONTINUOUS");
}

TEST(CommandLine, HelpListsEveryOptionSettingAndExitStatus) {
    Rig R(TestBench("ok"));
    char Name[] = "intlzr", Help[] = "--help";
    char *Argv[] = {Name, Help, nullptr};
    EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(2, Argv); }), 0);
    const std::string &S = R.Con.Screen();
    for (const char *Term :
         {"\n  --help ", "\n  --version ", "\n  --log PATH ", "\n  --continuous ", "\n  --events-fd N ",
          "\n  --secrets-fd N ",
          "\n  ZEMBREL_KEY1, ZEMBREL_KEY2 ",
          "\n  ZEMBREL_PIN ", "\n  ZEMBREL_BACKDOOR ", "\n  ZEMBREL_DEVICE ", "\n  ZEMBREL_SIM_CARDS ",
          "\n  ZEMBREL_SIM_TIME ", "\n  ZEMBREL_SIM_ADAPTER ", "\n  ZEMBREL_LOG ", "\n  ZEMBREL_CONTINUOUS ",
          "\n  ZEMBREL_ALLOW_WEAK_KEYS ", "\nExit status:\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  128+N "})
        EXPECT_NE(S.find(Term), std::string::npos) << Term << "\n" << S;
    EXPECT_TRUE(R.Con.Errors().empty());
    // It fits 80 columns and names the --option=VALUE form of each option
    // that takes a value.
    std::istringstream Lines(S);
    for (std::string Line; std::getline(Lines, Line);)
        EXPECT_LE(Line.size(), 80u) << Line;
    for (const char *Form :
         {"--log=PATH", "--trace=PATH", "--explain-trace=PATH", "--batch=TEXT", "--operator=TEXT", "--fixture=NAME",
          "--station=NAME"})
        EXPECT_NE(S.find(Form), std::string::npos) << Form << "\n" << S;
}

TEST(CommandLine, AnOptionOverridesItsSetting) {
    std::string FromSetting = TempPath("setting.jsonl"), FromOption = TempPath("option.jsonl");
    setenv("ZEMBREL_LOG", FromSetting.c_str(), 1);
    setenv("ZEMBREL_CONTINUOUS", "0", 1);
    BenchOptions B = TestBench("ok,ok");
    Rig R(B);
    R.Clk.At(30000000, [] { PlatformRequestStop(15); });
    Outcome M = RunMain(R, {"--log=" + FromOption, "--continuous"}, 1);
    unsetenv("ZEMBREL_LOG");
    unsetenv("ZEMBREL_CONTINUOUS");
    EXPECT_EQ(M.Status, 143);
    EXPECT_EQ(access(FromSetting.c_str(), F_OK), -1);
    std::string Parsed = Python(RECORDS_PY, FromOption);
    EXPECT_NE(Parsed.find("continuous=True"), std::string::npos) << Parsed;
    EXPECT_NE(Parsed.find("card 2 code=0"), std::string::npos) << Parsed;  // hands-free: no key after card 1
    unlink(FromOption.c_str());
}

TEST(CommandLine, AMalformedHandsFreeSettingIsRefused) {
    Rig R(TestBench("ok"));
    PortRecorder Ports(R.Clk);
    UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    setenv("ZEMBREL_CONTINUOUS", "yes", 1);
    char Name[] = "intlzr";
    char *Argv[] = {Name, nullptr};
    testing::internal::CaptureStderr();  // the settings report before the console is theirs
    int Status = R.RunUntilExit([&] { IntlzrMain(1, Argv); });
    std::string Errors = testing::internal::GetCapturedStderr() + R.Con.Errors();
    unsetenv("ZEMBREL_CONTINUOUS");
    EXPECT_EQ(Status, 2);
    EXPECT_NE(Errors.find("ZEMBREL_CONTINUOUS is malformed"), std::string::npos) << Errors;
    EXPECT_EQ(Errors.find("yes"), std::string::npos);
    EXPECT_TRUE(Ports.Log.empty());
}

// The batch, the operator and the fixture: any bytes, kept as given in the
// session record (escaped as JSON escapes them), the fixture also on every
// card and the closing record; the batch and the operator shown escaped with
// the summary on a terminal (the fixture never shown); given by option or
// setting; more than 64 bytes (the fixture: 32) is refused.
TEST(BatchAndOperator, InTheSessionRecordAndWithTheSummaryEveryByteEscaped) {
    const std::string Longest(64, 'o'), LongestFixture(32, 'f');
    struct Case {
        std::vector<std::string> Args;
        const char *BatchSetting, *OperatorSetting, *FixtureSetting;
        std::string Batch, Operator, Fixture;  // what the records hold ("" none)
        std::string Shown;                     // the summary's lines on a terminal
        const char *StationSetting;
        std::string Station;  // what the session record holds ("" none)
    } Cases[] = {
        {{"--batch", "2026-12 lot 7", "--operator=Ana", "--fixture", "A", "--station", "line 3"}, nullptr, nullptr,
         nullptr, "2026-12 lot 7", "Ana", "A", "Batch: 2026-12 lot 7\nOperator: Ana\n", nullptr, "line 3"},
        {{}, "L\x01t\x1b[2J\xc3\xa9", "O\"\\p", "F\x1b[2J\"\xc3\xa9", "L\x01t\x1b[2J\xc3\xa9", "O\"\\p",
         "F\x1b[2J\"\xc3\xa9", "Batch: L\\x01t\\x1b[2J\\xc3\\xa9\nOperator: O\"\\\\p\n", "S\x1b[2J\"\xc3\xa9",
         "S\x1b[2J\"\xc3\xa9"},
        {{"--batch", "from the option", "--fixture=line 3 / B", "--station=from the option"}, "from the setting",
         nullptr, "from the setting", "from the option", "", "line 3 / B", "Batch: from the option\n",
         "from the setting", "from the option"},
        {{}, nullptr, Longest.c_str(), LongestFixture.c_str(), "", Longest, LongestFixture,
         "Operator: " + Longest + "\n", LongestFixture.c_str(), LongestFixture},
        {{}, nullptr, nullptr, nullptr, "", "", "", "", nullptr, ""},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Shown);
        std::string Log = TempPath("batch.jsonl");
        Rig R(TestBench("ok"));
        SessionUseTerminal(true);
        if (C.BatchSetting) setenv("ZEMBREL_BATCH", C.BatchSetting, 1);
        if (C.OperatorSetting) setenv("ZEMBREL_OPERATOR", C.OperatorSetting, 1);
        if (C.FixtureSetting) setenv("ZEMBREL_FIXTURE", C.FixtureSetting, 1);
        if (C.StationSetting) setenv("ZEMBREL_STATION", C.StationSetting, 1);
        std::vector<std::string> Args = C.Args;
        Args.push_back("--log=" + Log);
        Outcome M = RunMain(R, Args, 2);
        unsetenv("ZEMBREL_BATCH");
        unsetenv("ZEMBREL_OPERATOR");
        unsetenv("ZEMBREL_FIXTURE");
        unsetenv("ZEMBREL_STATION");
        EXPECT_EQ(M.Status, 0) << M.Errors;
        // The session record's batch, operator and fixture; then the card
        // records' fixtures (each different one once) and the closing
        // record's.
        std::string Fields = Python(
            "import json,sys\n"
            "said = set()\n"
            "for raw in open(sys.argv[1], 'rb'):\n"
            "    raw.decode('ascii')\n"
            "    r = json.loads(raw)\n"
            "    for k in (('batch', 'operator', 'station', 'fixture') if r['record'] == 'session' else ('fixture',)):\n"
            "        f = r['record'][0] + (r[k].encode('latin-1').hex() if k in r else '-')\n"
            "        if f not in said: print(f, end=' ')\n"
            "        if r['record'] == 'card': said.add(f)\n",
            Log);
        auto Hex = [](const std::string &T) {
            if (T.empty()) return std::string("-");
            std::string H;
            char B[3];
            for (char Ch : T) {
                std::snprintf(B, sizeof B, "%02x", static_cast<unsigned>(static_cast<unsigned char>(Ch)));
                H += B;
            }
            return H;
        };
        EXPECT_EQ(Fields, "s" + Hex(C.Batch) + " s" + Hex(C.Operator) + " s" + Hex(C.Station) + " s" + Hex(C.Fixture) +
                              " c" + Hex(C.Fixture) + " e" + Hex(C.Fixture) + " ");
        size_t At = M.Screen.find("COM1: simulated bench\n");
        ASSERT_NE(At, std::string::npos) << M.Screen;
        EXPECT_EQ(M.Screen.compare(At + 22, C.Shown.size() + 4, C.Shown + "Key "), 0) << M.Screen;
        unlink(Log.c_str());
    }

    // Too long, by option or setting: refused before the port, the text not shown.
    struct TooLong {
        bool ByOption;
        const char *Option, *Setting;
        size_t Max;
    } Longs[] = {{true, "--operator", "ZEMBREL_OPERATOR", 64},
                 {false, "--batch", "ZEMBREL_BATCH", 64},
                 {true, "--fixture", "ZEMBREL_FIXTURE", 32},
                 {false, "--fixture", "ZEMBREL_FIXTURE", 32},
                 {true, "--station", "ZEMBREL_STATION", 32},
                 {false, "--station", "ZEMBREL_STATION", 32}};
    for (const TooLong &L : Longs) {
        SCOPED_TRACE(L.Setting);
        Rig R(TestBench("ok"));
        PortRecorder Ports(R.Clk);
        std::string Long(L.Max + 1, 'x');
        UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
        if (!L.ByOption) setenv(L.Setting, Long.c_str(), 1);
        MainArgs Argv(L.ByOption ? std::vector<std::string>{L.Option, Long} : std::vector<std::string>{});
        testing::internal::CaptureStderr();  // the settings report before the console is theirs
        int Status = R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); });
        std::string Errors = testing::internal::GetCapturedStderr() + R.Con.Errors();
        unsetenv(L.Setting);
        EXPECT_EQ(Status, 2);
        EXPECT_NE(Errors.find(std::string("intlzr: ") + (L.ByOption ? L.Option : L.Setting) +
                              " is too long: it takes at most " +
                              std::to_string(L.Max) + " bytes.\n"),
                  std::string::npos)
            << Errors;
        EXPECT_EQ(Errors.find("xxxx"), std::string::npos);
        EXPECT_TRUE(Ports.Log.empty());
    }
}

// --- The closing summary ----------------------------------------------------

// The end record's figures against those the test works out from the card
// records of the same file: yield, the cards of each code, the median and
// the longest cycle (duration_ms). Prints "ok" or what differs.
const char *const CLOSING_PY = R"(
import json, sys
cards, end = [], None
for raw in open(sys.argv[1], "rb"):
    r = json.loads(raw)
    if r["record"] == "card": cards.append(r)
    if r["record"] == "end": end = r
d = sorted(c["duration_ms"] for c in cards)
n = len(d)
want = {}
if n:
    codes = {}
    for c in cards: codes[str(c["code"])] = codes.get(str(c["code"]), 0) + 1
    want = {"yield_percent": round(100.0 * sum(c["passed"] for c in cards) / n, 1), "codes": codes,
            "cycle_median_ms": d[n // 2] if n % 2 else (d[n // 2 - 1] + d[n // 2]) // 2, "cycle_max_ms": d[-1]}
got = {k: end[k] for k in ("yield_percent", "codes", "cycle_median_ms", "cycle_max_ms") if k in end}
print("ok" if got == want else "differs: %r != %r" % (got, want), n, json.dumps(want, sort_keys=True))
)";

// Every way out on a terminal ends with the totals; not on a terminal, the
// screen keeps only the program's own lines. The end record has the same
// figures.
TEST(ClosingSummary, AtEveryWayOutOnATerminalAndInTheEndRecord) {
    struct Case {
        const char *Cards;
        int Keys;            // piped keys: the summary's and one per card, then the end of input
        int64_t StopAtUs;    // a SIGTERM then (0 none), while the next card is awaited
        bool Terminal;
        int Status;
        std::string Ending;  // the first line of the summary
    } Cases[] = {
        {"ok,badkey:2,nowake,ok,ok", 5, 0, true, 3, "Session ended (end of input). Cards: 5, passed 3, failed 2, yield 60.0 %.\n"},
        {"ok", 1, 0, true, 0, "Session ended (end of input). Cards: 1, passed 1, failed 0, yield 100.0 %.\n"},
        {"ok,lateseat:3600", 10, 9000000, true, 128 + 15, "Session ended (stopped (Terminated)). Cards: 1, passed 1, failed 0, yield 100.0 %.\n"},
        {"ok", 0, 0, true, 0, "Session ended (end of input). Cards: 0, passed 0, failed 0.\n"},
        {"ok,badkey:2,nowake,ok,ok", 5, 0, false, 3, ""},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Cards);
        std::string Log = TempPath("closing.jsonl");
        Rig R(TestBench(C.Cards));
        SessionUseTerminal(C.Terminal);
        if (C.StopAtUs) R.Clk.At(C.StopAtUs, [] { PlatformRequestStop(15); });
        Outcome M = RunMain(R, {"--log", Log, "--batch", "B7"}, C.Keys);
        EXPECT_EQ(M.Status, C.Status) << M.Errors;
        std::string Check = Python(CLOSING_PY, Log);
        EXPECT_EQ(Check.rfind("ok ", 0), 0u) << Check;
        size_t At = M.Screen.find("Session ended");
        if (!C.Terminal) {
            EXPECT_EQ(At, std::string::npos) << M.Screen;
            unlink(Log.c_str());
            continue;
        }
        ASSERT_NE(At, std::string::npos) << M.Screen;
        std::string Summary = M.Screen.substr(At);
        EXPECT_EQ(Summary.rfind(C.Ending + "Batch: B7\n", 0), 0u) << Summary;
        if (Check.find(" 0 {}") != std::string::npos) {
            EXPECT_EQ(Summary, C.Ending + "Batch: B7\n");
        } else {
            EXPECT_NE(Summary.find("\nResult codes (code: cards): "), std::string::npos) << Summary;
            EXPECT_NE(Summary.find("\nCycle: median "), std::string::npos) << Summary;
        }
        unlink(Log.c_str());
    }
}

// The figures themselves, on a run whose cycles the test knows: the codes
// listed from 0 down, the median of an even count the mean of the middle two.
TEST(ClosingSummary, TheFiguresOfAMixedRun) {
    std::string Log = TempPath("figures.jsonl");
    Rig R(TestBench("ok,nowake,badkey:2,nowake"));
    SessionUseTerminal(true);
    Outcome M = RunMain(R, {"--log", Log}, 4);
    EXPECT_EQ(M.Status, 3);
    std::string Check = Python(CLOSING_PY, Log);
    ASSERT_EQ(Check.rfind("ok 4 ", 0), 0u) << Check;
    EXPECT_NE(Check.find("\"codes\": {\"-1\": 2, \"-5\": 1, \"0\": 1}"), std::string::npos) << Check;
    EXPECT_NE(Check.find("\"yield_percent\": 25.0"), std::string::npos) << Check;
    size_t At = M.Screen.find("Session ended");
    ASSERT_NE(At, std::string::npos) << M.Screen;
    std::string Summary = M.Screen.substr(At);
    EXPECT_NE(Summary.find("Cards: 4, passed 1, failed 3, yield 25.0 %.\nResult codes (code: cards): 0: 1, -1: 2, -5: 1.\n"
                           "Cycle: median "),
              std::string::npos)
        << Summary;
    // The median and the longest as the end record has them, in seconds.
    auto Field = [&](const char *Name) {
        size_t P = Check.find(std::string("\"") + Name + "\": ");
        return std::stoll(Check.substr(P + std::strlen(Name) + 4));
    };
    char Cycle[96];
    std::snprintf(Cycle, sizeof Cycle, "Cycle: median %.1f s, longest %.1f s.\n",
                  static_cast<double>(Field("cycle_median_ms")) / 1000.0, static_cast<double>(Field("cycle_max_ms")) / 1000.0);
    EXPECT_NE(Summary.find(Cycle), std::string::npos) << Summary << Cycle;
    unlink(Log.c_str());
}

}  // namespace
