// The trace reader on what the built intlzr writes: one session on the
// simulated bench in simulated time, a card of each scenario that fails
// (and a good one), traced and recorded; then --explain-trace on the trace.
// Each failed card's view names the stage that failed, what the card showed
// there and what the program expected; the summary gives one line a card
// with its result code. What each scenario does is written here from the
// bench's description of it, not taken from the program. No digit run of
// the demo secrets is printed; a record file is refused; the trace's times
// and the record file's agree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "demo_env.h"
#include "../support/temp_path.h"

namespace {

struct Ran {
    int Status;
    std::string Out, Err;
};

std::string ReadFile(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream All;
    All << In.rdbuf();
    return All.str();
}

// A directory of its own for the run's files.
class Dir {
  public:
    Dir() {
        std::string DName = TempPath("intlzr-explain-XXXXXX");
        char *D = &DName[0];
        if (!mkdtemp(D)) ADD_FAILURE() << "mkdtemp";
        path_ = D;
    }
    ~Dir() {
        for (const char *F : {"/trace", "/cards.jsonl", "/in", "/out", "/err"})
            std::remove((path_ + F).c_str());
        rmdir(path_.c_str());
    }
    std::string operator/(const char *Name) const { return path_ + "/" + Name; }

  private:
    std::string path_;
};

// intlzr with exactly Env and Args, Input on its standard input.
Ran RunIntlzr(const Dir &D, const Env &E, const std::vector<std::string> &Args, const std::string &Input = "") {
    std::ofstream(D / "in", std::ios::binary) << Input;
    std::vector<std::string> Keep = {"PATH=/usr/bin:/bin"};
    for (const auto &KV : E)
        Keep.push_back(KV.first + "=" + KV.second);
    std::vector<std::string> ArgKeep = {"intlzr"};
    ArgKeep.insert(ArgKeep.end(), Args.begin(), Args.end());
    std::string In = D / "in", Out = D / "out", Err = D / "err";
    pid_t Pid = fork();
    if (Pid == 0) {
        int I = open(In.c_str(), O_RDONLY), O = open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            R = open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(I, 0);
        dup2(O, 1);
        dup2(R, 2);
        ExecExactly(INTLZR_BIN, ArgKeep, Keep);
    }
    int Status = WaitStatus(Pid, 60000);
    return {Status, ReadFile(Out), ReadFile(Err)};
}

std::vector<std::string> Lines(const std::string &Text) {
    std::vector<std::string> Out;
    std::istringstream In(Text);
    std::string L;
    while (std::getline(In, L))
        Out.push_back(L);
    return Out;
}

// The part of View that belongs to card N: from its header to the next.
std::string CardPart(const std::string &View, int N) {
    std::string Head = "\nCard " + std::to_string(N) + ", started ";
    size_t From = View.find(Head);
    if (From == std::string::npos) return "";
    size_t To = View.find("\nCard ", From + 1);
    return View.substr(From, To == std::string::npos ? std::string::npos : To - From);
}

// A JSON string field of one record line, as written (no escapes in these).
std::string Field(const std::string &Record, const std::string &Name) {
    std::string Key = "\"" + Name + "\":";
    size_t At = Record.find(Key);
    if (At == std::string::npos) return "";
    At += Key.size();
    if (Record[At] == '"') return Record.substr(At + 1, Record.find('"', At + 1) - At - 1);
    return Record.substr(At, Record.find_first_of(",}", At) - At);
}

// "2026-12-23T15:56:45.830123Z" (3 or 6 decimals) in microseconds since 1970.
long long UtcUs(const std::string &Text) {
    struct tm T = {};
    if (!strptime(Text.c_str(), "%Y-%m-%dT%H:%M:%S", &T)) return -1;
    std::string Fraction = Text.substr(20, Text.size() - 21);
    long long Us = std::atoll(Fraction.c_str());
    for (size_t I = Fraction.size(); I < 6; ++I)
        Us *= 10;
    return static_cast<long long>(timegm(&T)) * 1000000 + Us;
}
std::string Milliseconds(long long Us) {
    time_t S = static_cast<time_t>(Us / 1000000);
    struct tm T;
    gmtime_r(&S, &T);
    char Text[40];
    size_t N = strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%S", &T);
    std::snprintf(Text + N, sizeof Text - N, ".%03lldZ", Us / 1000 % 1000);
    return Text;
}

// The bench's scenarios that fail a card, each as its description has it,
// with the built-in profile (two keys, the user ID IJKLMNOP, language 0,
// Decimal display: a check value's A-F shown as 0-5) and the demo keys,
// whose check values are FE006512 and 225696EB.
struct Scenario {
    const char *Name;
    int Code;
    const char *Stage;  // as the summary names where the card ended
    // At the step that failed: what the card showed (as the view says it)
    // and the text expected; a null Expected for a byte that could not be
    // sent (no text was compared).
    const char *Shown;
    const char *Expected;
};
const Scenario Scenarios[] = {
    {"ok", 0, "RELEASE", nullptr, nullptr},
    // Never shows the blank display: both attempts wait for it in vain.
    {"nowake", -1, "LINK", "nothing, 0 of 8 bytes", "        "},
    // Takes no back-door code: the locked display never comes.
    {"badcode", -1, "LINK", "nothing, 0 of 16 bytes", "        Locked  "},
    // A digit of the key taken wrongly: another check value, shown right
    // after the key's digits were keyed in (so within the redaction window).
    {"badkey:1", -5, "KEY key 1 of 2", "(redacted), 8 of 8 bytes", "54006512"},
    {"badkey:2", -5, "KEY key 2 of 2", "(redacted), 8 of 8 bytes", "22569641"},
    // Shows the new-PIN prompt where the user-ID prompt belongs.
    {"skipuid", -6, "USERID", "(redacted), 8 of 8 bytes", "User ID?"},
    // Shows the user ID with its last letter wrong.
    {"baduserid", -7, "USERID", "(redacted), 8 of 8 bytes", "IJKLMNOP"},
    // The PIN dialogue stops at its display N: nothing comes.
    {"pinstop:1", -8, "PIN", "nothing, 0 of 8 bytes", "New PIN?"},
    {"pinstop:2", -9, "PIN", "nothing, 0 of 8 bytes", "Verify  "},
    {"pinstop:3", -10, "PIN", "nothing, 0 of 8 bytes", "Card OK "},
    {"pinstop:4", -11, "PIN", "nothing, 0 of 8 bytes", "PIN?    "},
    // The options prompt cut after 5 bytes, or sent not at all.
    {"short", -3, "OPTIONS", "(redacted), 5 of 8 bytes", "Options?"},
    {"short:0", -3, "OPTIONS", "nothing, 0 of 8 bytes", "Options?"},
    // The first key prompt 5 seconds late: past the wait for it.
    {"slow", -4, "KEY key 1 of 2", "nothing, 0 of 8 bytes", "Key1?   "},
    // One reply byte too many after the options: the prompt read shifted.
    {"surplus", -4, "KEY key 1 of 2", "(redacted), 8 of 8 bytes", "Key1?   "},
    // The card line takes no code after FIX_LOADING: the display request
    // before the options cannot be sent; or takes one, and a triplet cannot.
    {"lineblocked:0", -1, "OPTIONS", nullptr, nullptr},
    {"lineblocked:1", -2, "OPTIONS", nullptr, nullptr},
};

class ExplainBinary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        D = new Dir();
        std::string Cards;
        for (const Scenario &S : Scenarios)
            Cards += (Cards.empty() ? "" : ",") + std::string(S.Name);
        // One key for the summary, then end of input after the last card:
        // the scenarios are cycled, so exactly as many cards as keys run.
        std::string Keys(sizeof Scenarios / sizeof Scenarios[0], '\n');
        Session = new Ran(RunIntlzr(*D, GoodEnv(Cards), {"--trace", *D / "trace", "--log", *D / "cards.jsonl"}, Keys));
        View = new Ran(RunIntlzr(*D, {}, {"--explain-trace", *D / "trace"}));
        Summary = new Ran(RunIntlzr(*D, {}, {"--explain-trace", *D / "trace", "--summary"}));
        for (const std::string &L : Lines(ReadFile(*D / "cards.jsonl")))
            if (Field(L, "record") == "card") Records.push_back(L);
    }
    static void TearDownTestSuite() {
        delete Session;
        delete View;
        delete Summary;
        delete D;
    }
    static Dir *D;
    static Ran *Session, *View, *Summary;
    static std::vector<std::string> Records;
};
Dir *ExplainBinary::D = nullptr;
Ran *ExplainBinary::Session = nullptr, *ExplainBinary::View = nullptr, *ExplainBinary::Summary = nullptr;
std::vector<std::string> ExplainBinary::Records;

TEST_F(ExplainBinary, EachFailedCardShowsItsStageWhatTheCardShowedAndWhatWasExpected) {
    ASSERT_EQ(Session->Status, 3) << Session->Err;
    ASSERT_EQ(View->Status, 0) << View->Err;
    EXPECT_EQ(View->Err, "");
    const size_t N = sizeof Scenarios / sizeof Scenarios[0];
    ASSERT_EQ(Records.size(), N);
    for (size_t I = 0; I < N; ++I) {
        const Scenario &S = Scenarios[I];
        int Card = static_cast<int>(I) + 1;
        SCOPED_TRACE(S.Name);
        ASSERT_EQ(Field(Records[I], "code"), std::to_string(S.Code)) << Records[I];
        std::string Part = CardPart(View->Out, Card);
        ASSERT_NE(Part, "") << View->Out;
        EXPECT_NE(Part.find("  Card " + std::to_string(Card) + " ended: result " + std::to_string(S.Code) + ", "),
                  std::string::npos)
            << Part;
        if (S.Code == 0) {
            // Nothing failed; the blank display before the back-door code
            // (the session's first secret) is shown as the card sent it,
            // and every later text is compared as expected, its bytes
            // redacted.
            EXPECT_EQ(Part.find("Failed:"), std::string::npos) << Part;
            EXPECT_EQ(Part.find(": differs"), std::string::npos) << Part;
            EXPECT_NE(Part.find("  card showed \"        \" (as expected)\n"), std::string::npos) << Part;
            for (const char *Text : {"        Locked  ", "Options?", "Key1?   ", "54006512", "Key2?   ", "22569641",
                                     "User ID?", "IJKLMNOP", "New PIN?", "Verify  ", "Card OK ", "PIN?    "})
                EXPECT_NE(Part.find("  card showed (redacted), as expected: \"" + std::string(Text) + "\"\n"),
                          std::string::npos)
                    << Text << "\n"
                    << Part;
            continue;
        }
        // The card's end in words (the record file's meaning), then the
        // stage and the step that failed.
        std::string Failed = "  Failed: " + Field(Records[I], "meaning") + "\n    in " + S.Stage + " at ";
        size_t At = Part.find(Failed);
        ASSERT_NE(At, std::string::npos) << Failed << "\n" << Part;
        std::string Step = Part.substr(At + Failed.size());
        Step = Step.substr(0, Step.find('\n'));
        if (S.Expected) {
            std::string Want =
                "card showed " + std::string(S.Shown) + "; expected \"" + S.Expected + "\": differs";
            EXPECT_NE(Step.find(" s: " + Want), std::string::npos) << Step;
            // And at its time in the timeline.
            EXPECT_NE(Part.find(" s  " + Want + "\n"), std::string::npos) << Part;
        } else {
            EXPECT_NE(Step.find(" s: timeout transmitter busy, the byte to the card not gone, after "),
                      std::string::npos)
                << Step;
        }
    }
}

TEST_F(ExplainBinary, TheSummaryHasOneLineACardWithItsResultCodeStageAndDuration) {
    ASSERT_EQ(Summary->Status, 0) << Summary->Err;
    std::vector<std::string> L = Lines(Summary->Out);
    const size_t N = sizeof Scenarios / sizeof Scenarios[0];
    ASSERT_EQ(L.size(), N) << Summary->Out;
    ASSERT_EQ(Records.size(), N);
    for (size_t I = 0; I < N; ++I) {
        const Scenario &S = Scenarios[I];
        SCOPED_TRACE(S.Name);
        // The duration as the record file counts it (from the card found
        // seated), and the code's meaning as it writes it.
        long long Ms = std::atoll(Field(Records[I], "duration_ms").c_str());
        char Took[32];
        std::snprintf(Took, sizeof Took, "%lld.%03lld s", Ms / 1000, Ms % 1000);
        std::string Want = "Card " + std::to_string(I + 1) + ": result " + std::to_string(S.Code) + ", ended in " +
                           S.Stage + ", " + Took + ": " + Field(Records[I], "meaning");
        EXPECT_EQ(L[I], Want);
    }
    // The same from each form of the options.
    for (std::vector<std::string> Args : {std::vector<std::string>{"--summary", "--explain-trace", *D / "trace"},
                                          std::vector<std::string>{"--explain-trace=" + *D / "trace", "--summary"}}) {
        Ran R = RunIntlzr(*D, {}, Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Out, Summary->Out) << Args[0];
    }
    Ran Alone = RunIntlzr(*D, {}, {"--summary"});
    EXPECT_EQ(Alone.Status, 2);
    EXPECT_EQ(Alone.Out, "");
    EXPECT_NE(Alone.Err.find("--summary goes with --explain-trace"), std::string::npos) << Alone.Err;
}

TEST_F(ExplainBinary, NoDigitRunOfASecretIsPrintedAndAllIsPlainAscii) {
    // Each secret whole, and every run of eight of a key's digits.
    std::vector<std::string> Runs = {KEY1, KEY2, PIN, BACKDOOR};
    for (const char *Key : {KEY1, KEY2})
        for (size_t I = 0; I + 8 <= 24; ++I)
            Runs.push_back(std::string(Key).substr(I, 8));
    for (const Ran *R : {View, Summary, Session}) {
        const std::string All = R->Out + R->Err;
        for (const std::string &Run : Runs)
            EXPECT_EQ(All.find(Run), std::string::npos) << Run;
    }
    // While a secret is keyed, each digit sent is shown redacted (the Enter
    // closing a key's triplet as itself), one line each.
    bool Secret = false;
    int Digits = 0;
    for (const std::string &Line : Lines(View->Out)) {
        if (Line.rfind("  ", 0) == 0 && Line.find(" at ") != std::string::npos && Line[2] != ' ') {
            std::string Stage = Line.substr(2, Line.find(' ', 2) - 2);
            Secret = Stage == "LINK_CODE" || Stage == "KEY_DIGITS" || Stage == "PIN_DIGITS";
            continue;
        }
        if (!Secret || Line.find(" send ") == std::string::npos) continue;
        bool Redacted = Line.size() > 26 && Line.compare(Line.size() - 26, 26, "send card digit (redacted)") == 0;
        bool Enter = Line.size() > 25 && Line.compare(Line.size() - 25, 25, "send card 0x0B CARD_ENTER") == 0;
        EXPECT_TRUE(Redacted || Enter) << Line;
        Digits += Redacted;
    }
    EXPECT_GE(Digits, 6 + 2 * 24 + 2 * 8);  // the good card's at least
    for (const Ran *R : {View, Summary})
        for (char Ch : R->Out) {
            unsigned char C = static_cast<unsigned char>(Ch);
            ASSERT_TRUE(C == '\n' || (C >= 0x20 && C < 0x7F)) << static_cast<int>(C);
        }
    ASSERT_GT(View->Out.size(), 1000u);
}

TEST_F(ExplainBinary, ARecordFileIsRefusedWithOneLineNamingItAndWhatToGive) {
    for (bool WithSummary : {false, true}) {
        std::vector<std::string> Args = {"--explain-trace", *D / "cards.jsonl"};
        if (WithSummary) Args.push_back("--summary");
        Ran R = RunIntlzr(*D, {}, Args);
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, "intlzr: " + *D / "cards.jsonl" +
                             " is a record file (JSON Lines of card records), not a protocol trace: give "
                             "--explain-trace the file that ZEMBREL_TRACE or --trace named; intlzr-report reads "
                             "records.\n");
    }
}

// In simulated time the trace follows the simulated clock, as the record
// file does: each card's start, seated and end agree to the millisecond.
TEST_F(ExplainBinary, TheTraceAndTheRecordFileTellTheSameTimes) {
    std::vector<std::string> L = Lines(ReadFile(*D / "trace"));
    std::map<int, long long> StartUs, SeatedUs, EndUs;
    int Card = 0;
    for (const std::string &Line : L) {
        int N = 0;
        char Text[64] = {};
        long long After = 0;
        if (std::sscanf(Line.c_str(), "card %d start %63s", &N, Text) == 2) {
            Card = N;
            StartUs[Card] = UtcUs(Text);
        } else if (std::sscanf(Line.c_str(), "card %d end result %*d after %lld us", &N, &After) == 2) {
            EndUs[N] = StartUs[N] + After;
        } else if (Card && !SeatedUs.count(Card) && Line.find(" stage LINK") != std::string::npos &&
                   Line.find("LINK_CODE") == std::string::npos) {
            SeatedUs[Card] = StartUs[Card] + std::atoll(Line.c_str());
        }
    }
    ASSERT_EQ(Records.size(), sizeof Scenarios / sizeof Scenarios[0]);
    for (size_t I = 0; I < Records.size(); ++I) {
        int N = static_cast<int>(I) + 1;
        SCOPED_TRACE(N);
        ASSERT_TRUE(StartUs.count(N) && SeatedUs.count(N) && EndUs.count(N));
        EXPECT_EQ(Milliseconds(StartUs[N]), Field(Records[I], "start"));
        EXPECT_EQ(Milliseconds(SeatedUs[N]), Field(Records[I], "seated"));
        EXPECT_EQ(Milliseconds(EndUs[N]), Field(Records[I], "end"));
    }
    // The cards took simulated minutes, far longer than the run itself.
    EXPECT_GT(EndUs[static_cast<int>(Records.size())] - StartUs[1], 60 * 1000000LL);
}

}  // namespace
