// The card's identity: the line reader and what an identity must be (tables
// of cases), then whole runs of the unchanged program in simulated time with
// each kind of source: the simulated scanner (identities in the records and
// events, a card tried twice, refused and missing scans), a pipe given with
// --cards-fd (its end, lines too long, control bytes, empty, CR LF), a
// scanner on a pseudo-terminal, the pattern and the settings refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "identity.h"
#include "masked.h"
#include "options.h"
#include "platform.h"
#include "protocol.h"
#include "test_hooks.h"

int IntlzrMain(int argc, char **argv);

namespace {

std::string TempPath(const std::string &Name) {
    const char *Dir = std::getenv("TMPDIR");
    std::string Path = std::string(Dir && *Dir ? Dir : "/tmp") + "/intlzr_id_" + std::to_string(getpid()) + "_" + Name;
    unlink(Path.c_str());
    return Path;
}

std::string ReadAll(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

std::vector<std::string> LinesWith(const std::string &Text, const std::string &Part) {
    std::vector<std::string> Out;
    std::istringstream In(Text);
    for (std::string L; std::getline(In, L);)
        if (L.find(Part) != std::string::npos) Out.push_back(L);
    return Out;
}

// --- The line reader ----------------------------------------------------------

TEST(IdentityLines, EachEndOfLineEndsOneLineAndLengthsAreCounted) {
    struct Case {
        std::string Bytes;
        bool EndInput;
        std::vector<std::string> Lines;
    } Cases[] = {
        {"A1\r", false, {"A1"}},
        {"A1\n", false, {"A1"}},
        {"A1\r\nB2\r\n", false, {"A1", "B2"}},
        {"A1\n\rB2\n", false, {"A1", "", "B2"}},  // LF CR: two ends, the second an empty line
        {"\r\n", false, {""}},
        {"\r\r", false, {"", ""}},
        {"A1", false, {}},  // not ended: nothing yet
        {"A1", true, {"A1"}},
        {"A1\n", true, {"A1"}},  // its end adds no empty line
        {"A\x01" "B\n", false, {"A\x01" "B"}},
    };
    for (const Case &C : Cases) {
        IdentityLineReader R;
        R.Push(C.Bytes.data(), C.Bytes.size());
        if (C.EndInput) R.EndInput();
        std::vector<std::string> Got;
        for (IdentityLine L; R.Take(L);) {
            EXPECT_EQ(L.Length, L.Text.size()) << Hex(C.Bytes);
            Got.push_back(L.Text);
        }
        EXPECT_EQ(Got, C.Lines) << Hex(C.Bytes);
    }
    // Bytes one at a time give the same lines as all at once, CR LF split.
    IdentityLineReader R;
    for (char C : std::string("ZB1\r\nZB2\r\n"))
        R.Push(&C, 1);
    IdentityLine L;
    ASSERT_TRUE(R.Take(L));
    EXPECT_EQ(L.Text, "ZB1");
    ASSERT_TRUE(R.Take(L));
    EXPECT_EQ(L.Text, "ZB2");
    EXPECT_FALSE(R.Take(L));
}

TEST(IdentityLines, ALongLineKeepsItsLengthNotItsBytesAndTheQueueIsBounded) {
    IdentityLineReader R(2);
    std::string Long(100000, 'x');
    R.Push(Long.data(), Long.size());
    R.Push("\nA\nB\nC\n", 8);
    IdentityLine L;
    ASSERT_TRUE(R.Take(L));
    EXPECT_EQ(L.Length, 100000u);
    EXPECT_EQ(L.Text.size(), IDENTITY_MAX + 1);
    ASSERT_TRUE(R.Take(L));
    EXPECT_EQ(L.Text, "A");
    EXPECT_FALSE(R.Take(L));  // B and C beyond the two kept
    R.Push("D", 1);
    R.Drop();
    R.Push("\n", 1);
    ASSERT_TRUE(R.Take(L));
    EXPECT_EQ(L.Text, "");  // the dropped D is gone with the rest
}

// --- What an identity must be ---------------------------------------------------

TEST(IdentityCheck, PrintableOneTo64BytesMatchingThePattern) {
    auto Line = [](const std::string &T) {
        IdentityLine L;
        L.Text = T.substr(0, IDENTITY_MAX + 1);
        L.Length = T.size();
        return L;
    };
    struct Case {
        std::string Text, Pattern, Why;
    } Cases[] = {
        {"ZB000001", "", ""},
        {"x", "", ""},
        {std::string(64, '~'), "", ""},
        {" lead and trail ", "", ""},
        {"", "", "it is empty"},
        {std::string(65, 'x'), "", "it is 65 bytes long; an identity takes at most 64"},
        {"AB\tC", "", "byte 3 is not printable ASCII (0x09)"},
        {"AB\x7f", "", "byte 3 is not printable ASCII (0x7F)"},
        {"\xc3\xa9t\xc3\xa9", "", "byte 1 is not printable ASCII (0xC3)"},
        {"ZB000001", "ZB*", ""},
        {"XB000001", "ZB*", "it does not match the pattern ZB*"},
        {"ZB00000", "ZB??????", "it does not match the pattern ZB??????"},
        {"AB\tC", "Z*", "byte 3 is not printable ASCII (0x09)"},  // the bytes first
    };
    for (const Case &C : Cases)
        EXPECT_EQ(IdentityProblem(Line(C.Text), C.Pattern), C.Why) << Hex(C.Text) << " " << C.Pattern;
}

TEST(IdentityCheck, PatternsMatchTheWholeIdentity) {
    struct Case {
        const char *Pattern, *Text;
        bool Match;
    } Cases[] = {
        {"ZB*", "ZB", true},           {"ZB*", "ZB123", true},        {"ZB*", "AZB123", false},
        {"*1", "ZB001", true},         {"*1", "ZB010", false},        {"Z?1", "ZB1", true},
        {"Z?1", "Z1", false},          {"[A-C]9", "B9", true},        {"[A-C]9", "D9", false},
        {"[!0-9]*", "A1", true},       {"[!0-9]*", "1A", false},      {"[]x]", "]", true},
        {"\\*", "*", true},            {"\\*", "a", false},           {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},    {"*", "", true},               {"", "", true},
        {"", "a", false},              {"LOT-[0-9][0-9]-*", "LOT-07-ZB1", true},
        {"[a\\-z]", "-", true},        {"[a\\-z]", "m", false},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(IdentityPatternMatches(C.Pattern, C.Text), C.Match) << C.Pattern << " " << C.Text;
    // A pattern of many stars against a long text that does not match ends
    // at once (no backtracking over every split).
    EXPECT_FALSE(IdentityPatternMatches(std::string(60, '*') + "b", std::string(64, 'a')));
    struct Bad {
        std::string Pattern, Why;
    } Bads[] = {{"[ab", "a [ is not closed by a ]"},
                {"ab\\", "it ends in a backslash, which escapes nothing"},
                {"a\tb", "it takes printable ASCII only"},
                {std::string(257, 'a'), "it is longer than 256 bytes"},
                {"[!]", "a [ is not closed by a ]"},
                {"ZB[0-9]*", ""},
                {"[]]", ""}};
    for (const Bad &B : Bads)
        EXPECT_EQ(IdentityPatternProblem(B.Pattern), B.Why) << B.Pattern;
}

TEST(SimScans, ListsAreCheckedAndLabelsRepeatForACardPutInAgain) {
    struct Case {
        const char *List;
        bool Ok;
    } Cases[] = {{"", true},         {"ok", true},         {"ok,again,bad,none", true}, {"bad:9,none:0", true},
                 {"bad:0", false},   {"bad:10", false},    {"none:86401", false},       {"ok:1", false},
                 {"again:2", false}, {"scan", false},      {"ok,,ok", false},           {"none:x", false}};
    for (const Case &C : Cases)
        EXPECT_EQ(CheckSimScans(C.List).empty(), C.Ok) << C.List << ": " << CheckSimScans(C.List);
    std::vector<std::string> Got;
    for (int Card = 1; Card <= 7; ++Card)
        Got.push_back(SimCardLabel("ok,again,again,bad", Card));
    EXPECT_EQ(Got, (std::vector<std::string>{"ZB000001", "ZB000001", "ZB000001", "ZB000002", "ZB000003", "ZB000003",
                                            "ZB000003"}));
    EXPECT_EQ(SimCardLabel("again", 1), "ZB000001");  // nothing before the first card
    EXPECT_EQ(SimCardLabel("", 12), "ZB000012");
    // A station's fixtures each count from 1: their names keep the labels apart.
    EXPECT_EQ(SimCardLabel("ok,again", 2, "A"), "ZB000001-A");
    EXPECT_EQ(SimCardLabel("", 3, "line 3/B\x01"), "ZB000003-line_3/B_");
    EXPECT_NE(SimCardLabel("", 1, "A"), SimCardLabel("", 1, "B"));
}

// --- Whole runs ---------------------------------------------------------------

// The options of the run before (--cards-fd) forgotten, as a new process has them.
void ForgetOptions() {
    MainArgs None({});
    ReadOptions(None.Count(), None.Values());
}

// The settings of an identity source, set for one run and unset after it.
struct IdentityEnv {
    explicit IdentityEnv(std::vector<std::pair<std::string, std::string>> Values) : values_(std::move(Values)) {
        for (auto &V : values_)
            setenv(V.first.c_str(), V.second.c_str(), 1);
    }
    ~IdentityEnv() {
        for (auto &V : values_)
            unsetenv(V.first.c_str());
        for (const char *Name : {"ZEMBREL_IDENTITY", "ZEMBREL_IDENTITY_PATTERN", "ZEMBREL_IDENTITY_WAIT", "ZEMBREL_LOG",
                                 "ZEMBREL_CONTINUOUS"})
            unsetenv(Name);
    }
    std::vector<std::pair<std::string, std::string>> values_;
};

struct RunResult {
    int Status = 0;
    std::string Screen, Errors, Records, Events;
};

// The program's main on the rig with a record file and an event stream,
// these arguments and Keys piped keys.
RunResult RunWith(Rig &R, std::vector<std::string> Args, int Keys) {
    std::string Log = TempPath("cards.jsonl");
    int Ends[2];
    EXPECT_EQ(pipe(Ends), 0);
    fcntl(Ends[0], F_SETFL, O_NONBLOCK);
#ifdef F_SETPIPE_SZ
    fcntl(Ends[1], F_SETPIPE_SZ, 1 << 20);
#endif
    Args.insert(Args.end(), {"--log", Log, "--events-fd", std::to_string(Ends[1])});
    ForgetOptions();
    UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    R.Con.AddPipedKeys(Keys);
    MainArgs Argv(Args);
    RunResult Out;
    Out.Status = R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); });
    Out.Screen = R.Con.Screen();
    Out.Errors = R.Con.Errors();
    Out.Records = ReadAll(Log);
    char Buf[65536];
    for (ssize_t N; (N = read(Ends[0], Buf, sizeof Buf)) > 0;)
        Out.Events.append(Buf, static_cast<size_t>(N));
    close(Ends[0]);
    unlink(Log.c_str());
    for (const char *Name : {"ZEMBREL_LOG", "ZEMBREL_CONTINUOUS", "ZEMBREL_IDENTITY", "ZEMBREL_IDENTITY_PATTERN",
                             "ZEMBREL_IDENTITY_WAIT"})
        unsetenv(Name);
    return Out;
}

// The value of "Key": in a JSON line (a string's inside or a number).
std::string Field(const std::string &Line, const std::string &Key) {
    std::string Tag = "\"" + Key + "\":";
    size_t At = Line.find(Tag);
    if (At == std::string::npos) return "(none)";
    At += Tag.size();
    if (Line[At] == '"') return Line.substr(At + 1, Line.find('"', At + 1) - At - 1);
    return Line.substr(At, Line.find_first_of(",}", At) - At);
}

// No piece of a secret in what the identity adds: its messages, its events,
// the card records (their times and session named apart).
void ExpectNoSecretIn(const RunResult &M) {
    std::string Text = M.Errors;
    for (const std::string *Where : {&M.Records, &M.Events})
        for (const std::string &L : LinesWith(*Where, "identity")) {
            std::string Kept = L;
            for (const char *Key : {"session", "time", "start", "seated", "end", "chain"}) {
                std::string V = Field(L, Key);
                if (V != "(none)") Kept.replace(Kept.find(V), V.size(), "#");
            }
            Text += Kept + "\n";
        }
    ExpectNoPieceOf({TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR}, Text);
}

TEST(CardIdentity, TheSimulatedScannerPutsEachCardsIdentityInItsRecordAndEvents) {
    Rig R(TestBench("ok,badkey:1,ok,ok"));
    IdentityEnv Env({{"ZEMBREL_IDENTITY", "sim"}, {"ZEMBREL_SIM_SCANS", "ok,ok,again,ok"}});
    RunResult M = RunWith(R, {}, 4);  // the summary's key and one after each card but the last
    EXPECT_EQ(M.Status, 3);
    // In each card record right after "card"; card 3 is card 2 put in again.
    std::vector<std::string> Cards = LinesWith(M.Records, "\"record\":\"card\"");
    ASSERT_EQ(Cards.size(), 4u) << M.Records;
    const char *Expected[] = {"ZB000001", "ZB000002", "ZB000002", "ZB000003"};
    for (size_t I = 0; I < 4; ++I) {
        EXPECT_NE(Cards[I].find("\"card\":" + std::to_string(I + 1) + ",\"identity\":\"" + Expected[I] + "\",\"start\""),
                  std::string::npos)
            << Cards[I];
    }
    EXPECT_EQ(Field(Cards[1], "code"), "-5");
    EXPECT_EQ(Field(Cards[2], "code"), "0");
    // In the link stage's event and the card's, of the same card.
    std::vector<std::string> Links = LinesWith(M.Events, "\"stage\":\"link\"");
    std::vector<std::string> CardEvents = LinesWith(M.Events, "\"event\":\"card\"");
    ASSERT_EQ(Links.size(), 4u);
    ASSERT_EQ(CardEvents.size(), 4u);
    for (size_t I = 0; I < 4; ++I) {
        EXPECT_EQ(Field(Links[I], "identity"), Expected[I]);
        EXPECT_EQ(Field(CardEvents[I], "identity"), Expected[I]);
        EXPECT_EQ(Field(CardEvents[I], "card"), std::to_string(I + 1));
    }
    // The session and end records and the program's own lines as without a source.
    EXPECT_EQ(LinesWith(M.Records, "identity").size(), 4u);
    EXPECT_EQ(M.Errors, "intlzr: end of input, no more keys: stopping.\n");
    ExpectNoSecretIn(M);
}

// What the program wrote to COM1, values and addresses in order (no times).
std::vector<std::pair<int, int>> Writes(const PortRecorder &P) {
    std::vector<std::pair<int, int>> Out;
    for (const PortRecorder::Access &A : P.Log)
        if (A.Write) Out.push_back({A.Address, A.Value});
    return Out;
}

TEST(CardIdentity, RefusedScansStartNothingAndEachIsSaidAndEvented) {
    // Without a source, then with one whose first card is misread twice:
    // the same writes to COM1, and nothing after the card was seated until
    // the good scan.
    std::vector<std::pair<int, int>> Plain;
    {
        Rig R(TestBench("ok,ok"));
        PortRecorder P(R.Clk);
        RunResult M = RunWith(R, {}, 2);
        EXPECT_EQ(M.Status, 0);
        Plain = Writes(P);
    }
    Rig R(TestBench("ok,ok"));
    PortRecorder P(R.Clk);
    IdentityEnv Env({{"ZEMBREL_IDENTITY", "sim"}, {"ZEMBREL_SIM_SCANS", "bad:2,ok"}});
    RunResult M = RunWith(R, {}, 2);
    EXPECT_EQ(M.Status, 0);
    EXPECT_EQ(Writes(P), Plain);
    std::vector<std::string> Refused = LinesWith(M.Events, "\"event\":\"identity_refused\"");
    ASSERT_EQ(Refused.size(), 2u) << M.Events;
    for (const std::string &E : Refused) {
        EXPECT_EQ(Field(E, "card"), "1");
        EXPECT_EQ(Field(E, "reason"), "byte 5 is not printable ASCII (0x07)");
        EXPECT_EQ(Field(E, "identity"), "ZB00\\u00070001");
    }
    EXPECT_EQ(LinesWith(M.Errors, "intlzr: card 1: the identity \"ZB00\\x070001\" is refused: byte 5 is not printable "
                                  "ASCII (0x07); the card waits for the next one from the simulated scanner.")
                  .size(),
              2u)
        << M.Errors;
    // The seated card's first write, FIX_PULSE_OFF, comes after the third
    // scan (200 ms apart, the first 200 ms after it was seated).
    std::string Link = LinesWith(M.Events, "\"stage\":\"link\"").at(0);
    EXPECT_EQ(Field(Link, "identity"), "ZB000001");
    int64_t SeatedAt = -1, PulseAt = -1;
    for (const PortRecorder::Access &A : P.Log) {
        if (A.Write && A.Address == protocol::COM1_BASE && A.Value == protocol::FIX_PULSE_OFF) {
            PulseAt = A.AtUs;
            break;
        }
        if (!A.Write && A.Address == protocol::COM1_BASE) SeatedAt = A.AtUs;  // the last answer read: seated
    }
    ASSERT_GT(PulseAt, 0);
    EXPECT_GE(PulseAt - SeatedAt, 600000 + 1000000) << "seated " << SeatedAt << ", pulse " << PulseAt;  // and the link's pause
    ExpectNoSecretIn(M);
}

TEST(CardIdentity, HandsFreeSaysAMissingIdentityAfterItsBoundThenRunsTheCardWhenItComes) {
    struct Case {
        const char *Wait;
        int Seconds;
    } Cases[] = {{nullptr, 30}, {"5", 5}};
    for (const Case &C : Cases) {
        Rig R(TestBench("ok"));
        IdentityEnv Env({{"ZEMBREL_IDENTITY", "sim"}, {"ZEMBREL_SIM_SCANS", "none:40"}});
        if (C.Wait) setenv("ZEMBREL_IDENTITY_WAIT", C.Wait, 1);
        R.Clk.At(60000000, [] { PlatformRequestStop(15); });
        RunResult M = RunWith(R, {"--continuous"}, 1);
        EXPECT_EQ(M.Status, 143);
        std::string Said = "intlzr: card 1: no identity has come from the simulated scanner in " +
                           std::to_string(C.Seconds) + " s; the card waits, seated, for one (Ctrl-C stops).\n";
        EXPECT_NE(M.Errors.find(Said), std::string::npos) << M.Errors;
        std::vector<std::string> Missing = LinesWith(M.Events, "\"event\":\"identity_missing\"");
        ASSERT_GE(Missing.size(), 1u) << M.Events;  // card 2 may wait too before the stop
        EXPECT_EQ(Field(Missing[0], "card"), "1");
        EXPECT_EQ(Field(Missing[0], "seconds"), std::to_string(C.Seconds));
        EXPECT_EQ(Field(Missing[0], "source"), "the simulated scanner");
        // Said at the bound: the wait began at the card found seated
        // (the first stage event's time is the start of the card's run).
        std::vector<std::string> Card = LinesWith(M.Records, "\"record\":\"card\"");
        ASSERT_GE(Card.size(), 1u) << M.Records;
        EXPECT_EQ(Field(Card[0], "identity"), "ZB000001");
        EXPECT_EQ(Field(Card[0], "code"), "0");
        long long Wait = std::atoll(Field(Card[0], "wait_ms").c_str());
        EXPECT_GE(Wait, 40200);
        EXPECT_LT(Wait, 41000);
        // Said at the bound, from the card found seated (the wait_card
        // stage's time, the polls in between take a few milliseconds).
        auto Ms = [](const std::string &Time) {  // 2027-01-05T02:41:20.768Z
            return ((std::atoll(Time.substr(11, 2).c_str()) * 60 + std::atoll(Time.substr(14, 2).c_str())) * 60 +
                    std::atoll(Time.substr(17, 2).c_str())) * 1000 + std::atoll(Time.substr(20, 3).c_str());
        };
        long long Begun = Ms(Field(LinesWith(M.Events, "\"stage\":\"wait_card\"").at(0), "time"));
        long long SaidAt = Ms(Field(Missing[0], "time")) - Begun;
        EXPECT_GE(SaidAt, C.Seconds * 1000LL);
        EXPECT_LT(SaidAt, C.Seconds * 1000LL + 100);
        // Between the message and the identity nothing was written: the
        // link stage came after the event that said it.
        EXPECT_LT(M.Events.find("identity_missing"), M.Events.find("\"stage\":\"link\""));
    }
}

TEST(CardIdentity, AStopWhileTheSeatedCardWaitsForItsIdentityEndsCleanly) {
    for (int Signal : {15, 2, 1}) {
        Rig R(TestBench("ok"));
        PortRecorder P(R.Clk);
        IdentityEnv Env({{"ZEMBREL_IDENTITY", "sim"}, {"ZEMBREL_SIM_SCANS", "none:86400"}});
        R.Clk.At(100000000, [Signal] { PlatformRequestStop(Signal); });
        RunResult M = RunWith(R, {"--continuous"}, 1);
        EXPECT_EQ(M.Status, 128 + Signal);
        EXPECT_EQ(LinesWith(M.Records, "\"record\":\"card\"").size(), 0u);  // no card started without one
        std::string End = LinesWith(M.Records, "\"record\":\"end\"").at(0);
        EXPECT_NE(End.find("\"interrupted\":{\"card\":1,\"stage\":\"wait_card\"}"), std::string::npos) << End;
        EXPECT_EQ(LinesWith(M.Events, "\"event\":\"end\"").size(), 1u);
        for (const PortRecorder::Access &A : P.Log)
            EXPECT_FALSE(A.Write && A.Address == protocol::COM1_BASE && A.Value == protocol::FIX_PULSE_OFF);
        // RTS dropped on the way out.
        EXPECT_FALSE(R.Uart->Rts());
    }
}

// A pipe with Text written into it and its write end closed: the read end.
int PipeWith(const std::string &Text) {
    int Ends[2];
    EXPECT_EQ(pipe(Ends), 0);
    EXPECT_EQ(write(Ends[1], Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
    close(Ends[1]);
    return Ends[0];
}

TEST(CardsFd, EachLineOfThePipeInOrderTheBadOnesRefusedAndItsEndEndsTheRun) {
    int Fd = PipeWith("ID-1\r\n\n" + std::string(70, 'x') + "\nA\x01" "B\nID-2\r\nID-3");
    Rig R(TestBench("ok,ok,badkey:2,ok"));
    RunResult M = RunWith(R, {"--cards-fd", std::to_string(Fd)}, 5);
    close(Fd);
    // The pipe's end, once its last line (unended) was card 3's: status 3 as
    // at the end of input with a card failed.
    EXPECT_EQ(M.Status, 3);
    std::vector<std::string> Cards = LinesWith(M.Records, "\"record\":\"card\"");
    ASSERT_EQ(Cards.size(), 3u) << M.Records;
    EXPECT_EQ(Field(Cards[0], "identity"), "ID-1");
    EXPECT_EQ(Field(Cards[1], "identity"), "ID-2");
    EXPECT_EQ(Field(Cards[2], "identity"), "ID-3");
    std::vector<std::string> Refused = LinesWith(M.Events, "identity_refused");
    ASSERT_EQ(Refused.size(), 3u) << M.Events;
    EXPECT_EQ(Field(Refused[0], "reason"), "it is empty");
    EXPECT_EQ(Field(Refused[1], "reason"), "it is 70 bytes long; an identity takes at most 64");
    EXPECT_EQ(Field(Refused[1], "length"), "70");
    EXPECT_EQ(Field(Refused[1], "identity"), std::string(64, 'x'));
    EXPECT_EQ(Field(Refused[2], "reason"), "byte 2 is not printable ASCII (0x01)");
    for (const std::string &E : Refused)
        EXPECT_EQ(Field(E, "card"), "2");  // all three after card 1's, before card 2's
    EXPECT_NE(M.Errors.find("the identity \"" + std::string(64, 'x') + "...\" is refused"), std::string::npos);
    EXPECT_NE(M.Errors.find("the identity \"A\\x01B\" is refused"), std::string::npos) << M.Errors;
    EXPECT_NE(M.Errors.find("intlzr: --cards-fd " + std::to_string(Fd) +
                            " has ended: no more identities can come, and no card starts without one; stopping.\n"),
              std::string::npos)
        << M.Errors;
    std::string End = LinesWith(M.Records, "\"record\":\"end\"").at(0);
    EXPECT_EQ(Field(End, "reason"), "end of input");
    ExpectNoSecretIn(M);
}

TEST(CardsFd, HostileLinesAreRefusedShownEscapedAndNeverKeptWhole) {
    // A line of 256 KiB, NUL and bytes outside ASCII, terminal escapes: each
    // refused, shown escaped (no control byte reaches the screen), at most
    // 64 bytes of it kept and sent; then a good line is card 1's.
    int Ends[2];
    ASSERT_EQ(pipe(Ends), 0);
#ifdef F_SETPIPE_SZ
    fcntl(Ends[1], F_SETPIPE_SZ, 1 << 20);
#endif
    std::string Text = std::string(256 * 1024, 'x') + "\n" + std::string("\0\xff\xfe\n", 4) +
                       "\x1b]0;owned\x07\x1b[2J\n\x9b" "31m\nOK-1\n";
    ASSERT_EQ(write(Ends[1], Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
    close(Ends[1]);
    Rig R(TestBench("ok"));
    RunResult M = RunWith(R, {"--cards-fd", std::to_string(Ends[0])}, 1);
    close(Ends[0]);
    std::vector<std::string> Cards = LinesWith(M.Records, "\"record\":\"card\"");
    ASSERT_EQ(Cards.size(), 1u);
    EXPECT_EQ(Field(Cards[0], "identity"), "OK-1");
    std::vector<std::string> Refused = LinesWith(M.Events, "identity_refused");
    ASSERT_EQ(Refused.size(), 4u);
    EXPECT_EQ(Field(Refused[0], "length"), std::to_string(256 * 1024));
    EXPECT_EQ(Field(Refused[0], "identity"), std::string(64, 'x'));
    EXPECT_EQ(Field(Refused[1], "reason"), "byte 1 is not printable ASCII (0x00)");
    EXPECT_EQ(Field(Refused[1], "identity"), "\\u0000\\u00ff\\u00fe");
    EXPECT_EQ(Field(Refused[2], "reason"), "byte 1 is not printable ASCII (0x1B)");
    EXPECT_EQ(Field(Refused[3], "reason"), "byte 1 is not printable ASCII (0x9B)");
    for (char C : M.Errors + M.Events)
        EXPECT_TRUE(C == '\n' || (C >= 0x20 && C <= 0x7E)) << "byte " << static_cast<int>(static_cast<unsigned char>(C));
    EXPECT_NE(M.Errors.find("the identity \"\\x1b]0;owned\\x07\\x1b[2J\" is refused"), std::string::npos) << M.Errors;
    EXPECT_LT(M.Errors.size(), 4096u);  // the long line shown cut: 64 bytes and "..."
}

TEST(CardsFd, ThePatternRefusesWhatDoesNotMatch) {
    int Fd = PipeWith("XY-1\nZB-2\n");
    Rig R(TestBench("ok"));
    RunResult M = RunWith(R, {"--cards-fd", std::to_string(Fd), "--identity-pattern", "ZB-[0-9]*"}, 2);
    close(Fd);
    std::vector<std::string> Cards = LinesWith(M.Records, "\"record\":\"card\"");
    ASSERT_EQ(Cards.size(), 1u);
    EXPECT_EQ(Field(Cards[0], "identity"), "ZB-2");
    std::vector<std::string> Refused = LinesWith(M.Events, "identity_refused");
    ASSERT_EQ(Refused.size(), 1u);
    EXPECT_EQ(Field(Refused[0], "reason"), "it does not match the pattern ZB-[0-9]*");
    EXPECT_EQ(Field(Refused[0], "identity"), "XY-1");
}

TEST(ScannerIdentity, AScannerOnAPseudoTerminalWhatItSentBeforeTheCardIsDropped) {
    int Master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(Master, 0);
    ASSERT_EQ(grantpt(Master), 0);
    ASSERT_EQ(unlockpt(Master), 0);
    std::string Slave = ptsname(Master);
    Rig R(TestBench("ok,ok"));
    IdentityEnv Env({{"ZEMBREL_IDENTITY", "scanner:" + Slave}});
    // A scan of the first card, and one that came while card 2 was not yet
    // seated (during card 1's run): dropped; then card 2's own.
    R.Clk.At(1000000, [Master] { (void)!write(Master, "PTY-1\r\n", 7); });
    R.Clk.At(3000000, [Master] { (void)!write(Master, "STALE\r\n", 7); });
    R.Clk.At(9000000, [Master] { (void)!write(Master, "PTY-2\r", 6); });
    R.Clk.At(600000000, [] { PlatformRequestStop(15); });  // a bound on the test
    RunResult M = RunWith(R, {}, 2);
    close(Master);
    EXPECT_EQ(M.Status, 0);
    std::vector<std::string> Cards = LinesWith(M.Records, "\"record\":\"card\"");
    ASSERT_EQ(Cards.size(), 2u) << M.Records << M.Errors;
    EXPECT_EQ(Field(Cards[0], "identity"), "PTY-1");
    EXPECT_EQ(Field(Cards[1], "identity"), "PTY-2");
    EXPECT_EQ(M.Events.find("identity_refused"), std::string::npos);
}

TEST(IdentitySettings, EachMalformedOneIsRefusedBeforeThePort) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> Env;
        std::vector<std::string> Args;
        const char *Says;
    } Cases[] = {
        {{{"ZEMBREL_IDENTITY", "barcode"}}, {}, "intlzr: ZEMBREL_IDENTITY is malformed: it needs scanner:DEVICE"},
        {{{"ZEMBREL_IDENTITY", "scanner:"}}, {}, "intlzr: ZEMBREL_IDENTITY is malformed"},
        {{}, {"--identity", "fd:5"}, "intlzr: --identity is malformed"},
        {{{"ZEMBREL_IDENTITY", "scanner:sim"}}, {}, "the simulated bench has no scanner device"},
        {{{"ZEMBREL_IDENTITY", "scanner:rfc2217://127.0.0.1:0"}}, {}, "intlzr: ZEMBREL_IDENTITY=scanner:rfc2217"},
        {{{"ZEMBREL_IDENTITY", "scanner:/nonexistent/scanner"}}, {}, "ZEMBREL_IDENTITY=scanner:/nonexistent/scanner"},
        {{{"ZEMBREL_IDENTITY_PATTERN", "ZB*"}}, {}, "ZEMBREL_IDENTITY_PATTERN applies with an identity source only"},
        {{{"ZEMBREL_IDENTITY", "sim"}, {"ZEMBREL_IDENTITY_PATTERN", "[ab"}}, {}, "ZEMBREL_IDENTITY_PATTERN is malformed: a [ is not closed"},
        {{{"ZEMBREL_IDENTITY", "sim"}}, {"--identity-wait", "0"}, "--identity-wait is malformed: it needs seconds, 1 to 86400"},
        {{{"ZEMBREL_IDENTITY", "sim"}, {"ZEMBREL_IDENTITY_WAIT", "1e3"}}, {}, "ZEMBREL_IDENTITY_WAIT is malformed"},
        {{{"ZEMBREL_SIM_SCANS", "ok"}}, {}, "ZEMBREL_SIM_SCANS applies to the simulated scanner only"},
        {{{"ZEMBREL_IDENTITY", "sim"}, {"ZEMBREL_SIM_SCANS", "bad:0"}}, {}, "ZEMBREL_SIM_SCANS: \"bad:0\" has a value"},
        {{{"ZEMBREL_IDENTITY", "sim"}}, {"--cards-fd", "0"}, "--cards-fd and ZEMBREL_IDENTITY both name"},
        {{}, {"--cards-fd", "2"}, "intlzr: --cards-fd 2: it needs a descriptor number from 3 up"},
        {{}, {"--cards-fd", "999"}, "intlzr: --cards-fd 999: not an open descriptor"},
        {{}, {"--cards-fd", "x5"}, "intlzr: --cards-fd is malformed"},
        {{}, {"--identity", "terminal"}, "ZEMBREL_IDENTITY=terminal needs a terminal on standard input"},
    };
    for (const Case &C : Cases) {
        Rig R(TestBench("ok"));
        PortRecorder P(R.Clk);
        ForgetOptions();
        UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
        IdentityEnv Env(C.Env);
        MainArgs Argv(C.Args);
        testing::internal::CaptureStderr();
        int Status = R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); });
        std::string Errors = testing::internal::GetCapturedStderr() + R.Con.Errors();
        EXPECT_EQ(Status, 2) << C.Says;
        EXPECT_NE(Errors.find(C.Says), std::string::npos) << C.Says << "\n" << Errors;
        EXPECT_TRUE(P.Log.empty()) << C.Says;
    }
}

}  // namespace

namespace {

// The names of a JSON line's fields, in order (values left out).
std::string Keys(const std::string &Line) {
    std::string Out;
    for (size_t At = Line.find("\":"); At != std::string::npos; At = Line.find("\":", At + 2)) {
        size_t Begin = Line.rfind('"', At - 1);
        char Before = Begin > 0 ? Line[Begin - 1] : '{';
        if (Before == '{' || Before == ',') Out += Line.substr(Begin + 1, At - Begin - 1) + " ";
    }
    return Out;
}

TEST(CardIdentity, WithoutASourceTheRecordsEventsScreenAndTrafficAreAsEver) {
    RunResult Plain, With;
    std::vector<std::pair<int, int>> PlainWrites, WithWrites;
    {
        Rig R(TestBench("ok,badkey:2"));
        PortRecorder P(R.Clk);
        Plain = RunWith(R, {}, 2);
        PlainWrites = Writes(P);
    }
    {
        Rig R(TestBench("ok,badkey:2"));
        PortRecorder P(R.Clk);
        IdentityEnv Env({{"ZEMBREL_IDENTITY", "sim"}, {"ZEMBREL_SIM_SCANS", "ok"}});
        With = RunWith(R, {}, 2);
        WithWrites = Writes(P);
    }
    EXPECT_EQ(Plain.Records.find("identity"), std::string::npos);
    EXPECT_EQ(Plain.Events.find("identity"), std::string::npos);
    std::vector<std::string> Cards = LinesWith(Plain.Records, "\"record\":\"card\"");
    ASSERT_EQ(Cards.size(), 2u);
    EXPECT_EQ(Keys(Cards[0]),
              "record session card start seated end wait_ms duration_ms code passed meaning stage device chain ");
    EXPECT_EQ(Keys(Cards[1]),
              "record session card start seated end wait_ms duration_ms code passed meaning stage key device chain ");
    EXPECT_EQ(Keys(LinesWith(Plain.Events, "\"stage\":\"link\"").at(0)), "event time session card stage ");
    EXPECT_EQ(Keys(LinesWith(Plain.Events, "\"event\":\"card\"").at(0)),
              "event time session card code passed meaning stage wait_ms duration_ms recorded ");
    // With a source: the same program lines on standard output and the same
    // writes to COM1; the identity after "card" and nothing else added.
    EXPECT_EQ(With.Screen, Plain.Screen);
    EXPECT_EQ(WithWrites, PlainWrites);
    EXPECT_EQ(Keys(LinesWith(With.Records, "\"record\":\"card\"").at(0)),
              "record session card identity start seated end wait_ms duration_ms code passed meaning stage device chain ");
}

}  // namespace
