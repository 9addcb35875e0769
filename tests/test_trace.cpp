// The protocol trace in simulated time: every byte of a good card in order
// with its partner and meaning (against the simulated line's tap and the
// port accesses the program made), time-outs and drains where the bench
// causes them, no digit of a secret and no reply to one in the trace of any
// scenario, the file's mode, a failing write, the bound of a card's buffer,
// and the reader's timeline.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform.h"
#include "sim_line.h"
#include "trace.h"
#include "zembrel.h"
#include "support/temp_path.h"

int IntlzrMain(int argc, char **argv);

namespace {

// Secrets in which every digit value occurs: 0-7 in each key, 0-9 over the
// PIN and the back-door code together. Test values only.
const char *const ALL_KEY1 = "076154032107265143017362";
const char *const ALL_KEY2 = "327016245370163254001377";
const char *const ALL_PIN = "97531864";
const char *const ALL_BACKDOOR = "902468";

// The line's vocabulary as this test knows it.
const char *FixtureName(uint8_t B) {
    switch (B) {
        case 0x00:
            return "FIX_RELEASE";
        case 0x02:
            return "FIX_CARD_STATUS";
        case 0x08:
            return "FIX_PASSED";
        case 0x10:
            return "FIX_FAILED";
        case 0x60:
            return "FIX_PULSE_OFF";
        case 0x61:
            return "FIX_PULSE_ON";
        case 0x64:
            return "FIX_LOADING";
    }
    return "?";
}
std::string CardName(uint8_t B) {
    if (B == 0x0B) return "CARD_ENTER";
    if (B == 0x0C) return "CARD_READ_DISPLAY";
    if (B <= 9) return "digit " + std::to_string(B);
    return "?";
}
const char *const StageName[] = {"WAIT_CARD", "LINK", "LINK_CODE",  "OPTIONS", "KEY",     "KEY_DIGITS",
                                 "USERID",    "PIN",  "PIN_DIGITS", "RELEASE", "CARD_OUT"};
bool SecretStage(int Stage) {
    return Stage == STAGE_LINK_CODE || Stage == STAGE_KEY_DIGITS || Stage == STAGE_PIN_DIGITS;
}
std::string Hex2(uint8_t B) {
    char T[8];
    std::snprintf(T, sizeof T, "0x%02X", B);
    return T;
}

// A byte received as the trace shows its text: "c", or escaped.
std::string AsShown(uint8_t B) {
    std::string T;
    if (B == '\\')
        T = "\\\\";
    else if (B >= 0x20 && B < 0x7F)
        T = std::string(1, static_cast<char>(B));
    else if (B == '\n')
        T = "\\n";
    else if (B == '\t')
        T = "\\t";
    else if (B == '\r')
        T = "\\r";
    else {
        char X[8];
        std::snprintf(X, sizeof X, "\\x%02x", B);
        T = X;
    }
    return "\"" + T + "\"";
}

// A port access at COM1 with the stage told when it was made.
struct Access {
    bool Write;
    int Offset;
    uint8_t Value;
    StageNow Stage;
    int64_t AtUs;
};

std::vector<std::string> Lines(const std::string &Text) {
    std::vector<std::string> Out;
    std::istringstream In(Text);
    std::string L;
    while (std::getline(In, L))
        Out.push_back(L);
    return Out;
}
// "1234 send card ..." -> "send card ..."; "" for lines without a time.
std::string Body(const std::string &L) {
    size_t Sp = L.find(' ');
    if (Sp == std::string::npos || Sp == 0 || L.find_first_not_of("0123456789") != Sp) return "";
    return L.substr(Sp + 1);
}
bool Starts(const std::string &S, const std::string &P) {
    return S.rfind(P, 0) == 0;
}

// A trace file in a directory of its own, the port accesses beside it.
class Traced {
  public:
    Traced() {
        std::string DirName = TempPath("intlzr-trace-XXXXXX");
        char *Dir = &DirName[0];
        EXPECT_NE(mkdtemp(Dir), nullptr);
        dir_ = Dir;
        Path = dir_ + "/trace.txt";
    }
    ~Traced() {
        TraceClose();
        PlatformSetPortLog({});
        std::remove(Path.c_str());
        rmdir(dir_.c_str());
    }
    // Starts the trace and the access log (after the rig is installed).
    void Start() {
        std::string Why;
        ASSERT_TRUE(TraceOpen(Path, Why)) << Why;
        PlatformSetPortLog([this](bool W, int A, unsigned char V) {
            if (A >= COM1_BASE && A < COM1_BASE + 8)
                Log.push_back({W, A - COM1_BASE, V, PlatformCurrentStage(), PlatformClock()->Now()});
        });
    }
    std::string Finish() {
        TraceClose();
        PlatformSetPortLog({});
        std::ifstream In(Path);
        std::stringstream All;
        All << In.rdbuf();
        return All.str();
    }
    std::string Path;
    std::vector<Access> Log;

  private:
    std::string dir_;
};

// What the trace must say of each byte written and read, from the port
// accesses: partner from MCR, divisor writes told from bytes by LCR bit 7,
// the stage from the platform. A byte read is a reply to a secret when it
// is read in a secret stage, or after one until a status read more than the
// reply window (four seconds) after its end finds the receiver empty.
constexpr int64_t REPLY_WINDOW_US = 4000000;
struct WantRecv {
    bool Hide;
    std::string Partner;
    uint8_t Byte;
    std::string Answer;  // the fixture command answered, when RTS is raised
    std::string Text;    // "c" for printable ASCII, else "" (escaped)
};
struct Expected {
    std::vector<std::string> Sends;
    std::vector<WantRecv> Recvs;
    std::vector<bool> SendSecret, RecvSecret;
    std::vector<std::string> Stages;  // the stages in the order they were current
    // The digits sent in each stage that keys a secret, as characters.
    std::vector<std::string> SecretDigits;
};
Expected FromAccesses(const std::vector<Access> &Log) {
    Expected E;
    bool Dlab = false, Rts = false, AfterSecret = false;
    int64_t SecretEndUs = 0;
    int LastCommand = -1, LastStage = -2, LastNumber = -1;
    for (const Access &A : Log) {
        if (A.Stage.Stage != LastStage || A.Stage.Number != LastNumber) {
            if (SecretStage(LastStage) && !SecretStage(A.Stage.Stage)) {
                AfterSecret = true;
                SecretEndUs = A.AtUs;
            }
            LastStage = A.Stage.Stage;
            LastNumber = A.Stage.Number;
            if (SecretStage(LastStage)) E.SecretDigits.emplace_back();
            if (LastStage >= 0) {
                std::string S = StageName[LastStage];
                if (A.Stage.Of) S += " key " + std::to_string(A.Stage.Number) + " of " + std::to_string(A.Stage.Of);
                E.Stages.push_back(S);
            }
        }
        bool Secret = SecretStage(A.Stage.Stage);
        if (A.Write) {
            if (A.Offset == 3) Dlab = (A.Value & 0x80) != 0;
            if (A.Offset == 4) Rts = (A.Value & 0x02) != 0;
            if (A.Offset != 0 || Dlab) continue;
            // While a secret is keyed the program sends its digits (byte
            // values 0-9) and, after a key's triplets, CARD_ENTER; a digit
            // there is one of the secret's (see SecretDigits).
            bool Hide = Secret && A.Value <= 9;
            if (Hide) E.SecretDigits.back() += static_cast<char>('0' + A.Value);
            E.SendSecret.push_back(Hide);
            if (Hide) {
                E.Sends.push_back(std::string("send ") + (Rts ? "fixture" : "card") + " digit (redacted)");
            } else if (Rts) {
                LastCommand = A.Value;
                E.Sends.push_back("send fixture " + Hex2(A.Value) + " " + FixtureName(A.Value));
            } else {
                E.Sends.push_back("send card " + Hex2(A.Value) + " " + CardName(A.Value));
            }
        } else if (A.Offset == 5) {
            if (AfterSecret && !(A.Value & 0x01) && A.AtUs - SecretEndUs > REPLY_WINDOW_US) AfterSecret = false;
        } else if (A.Offset == 0 && !Dlab) {
            bool Hide = Secret || AfterSecret;
            E.RecvSecret.push_back(Hide);
            WantRecv W{Hide, Rts ? "fixture" : "card", A.Value, "", ""};
            if (Rts && LastCommand >= 0) W.Answer = FixtureName(static_cast<uint8_t>(LastCommand));
            if (A.Value >= 0x20 && A.Value < 0x7F && A.Value != '\\')
                W.Text = std::string("\"") + static_cast<char>(A.Value) + "\"";
            E.Recvs.push_back(W);
        }
    }
    return E;
}

// The trace's send and receive lines, and its stage lines, in order.
struct Seen {
    std::vector<std::string> Sends, Recvs, Stages;
};
Seen FromTrace(const std::string &Text) {
    Seen S;
    for (const std::string &L : Lines(Text)) {
        std::string B = Body(L);
        if (Starts(B, "send ")) S.Sends.push_back(B);
        if (Starts(B, "recv ")) S.Recvs.push_back(B);
        if (Starts(B, "stage ")) S.Stages.push_back(B.substr(6));
    }
    return S;
}

// A received line matches when it is the redacted form exactly, or has the
// partner and hex and then the fixture answer's name or the text (a drained
// byte shows its text).
bool RecvMatches(const WantRecv &Want, const std::string &Got) {
    std::string Drained = " drained";
    if (Want.Hide)
        return Got == "recv " + Want.Partner + " reply (redacted)" ||
               Got == "recv " + Want.Partner + " reply (redacted)" + Drained;
    std::string Head = "recv " + Want.Partner + " " + Hex2(Want.Byte) + " ";
    if (!Starts(Got, Head)) return false;
    std::string Rest = Got.substr(Head.size());
    if (!Want.Answer.empty() && Rest == "answer to " + Want.Answer) return true;
    if (Rest.size() >= Drained.size() && Rest.compare(Rest.size() - Drained.size(), Drained.size(), Drained) == 0)
        Rest.resize(Rest.size() - Drained.size());
    else if (!Want.Answer.empty())
        return false;
    return Want.Text.empty() ? Starts(Rest, "\"") : Rest == Want.Text;
}

void UseAllDigitSecrets(BenchOptions &O) {
    UseSecrets(ALL_KEY1, ALL_KEY2, ALL_PIN, ALL_BACKDOOR);
    for (int I = 0; I < 6; ++I)
        O.BackDoor[I] = ALL_BACKDOOR[I];
}

// Runs one card of Scenario on the built-in profile with the all-digit
// secrets, traced; returns the trace.
struct CardRun {
    int Code = 0;
    std::string Trace;
    std::vector<Access> Log;
    std::vector<uint8_t> TapSent, TapFromBench;
    std::vector<bool> TapRts;
    std::vector<std::string> CheckValues;  // as the bench showed them
    std::vector<int64_t> TapTimes;         // of every byte either way
};
// Wrap: a line put between the program and the bench's (owning it); Cards:
// how many cards run one after the other, as the main loop runs them.
CardRun RunTraced(const std::string &Scenario, const std::function<void(BenchOptions &)> &Change = {},
                  bool Trace = true, const std::function<Line *(Clock &, Line *)> &Wrap = {}, int Cards = 1) {
    CardRun Out;
    Clock *Clk = nullptr;
    BenchOptions O = TestBench(Scenario);
    UseAllDigitSecrets(O);
    if (Change) Change(O);
    SimLineTap Tap;
    Tap.ToBench = [&Out, &Clk](uint8_t B, bool Rts, bool Taken) {
        if (!Taken) return;
        Out.TapSent.push_back(B);
        Out.TapRts.push_back(Rts);
        Out.TapTimes.push_back(Clk->Now());
    };
    Tap.FromBench = [&Out, &Clk](uint8_t B) {
        Out.TapFromBench.push_back(B);
        Out.TapTimes.push_back(Clk->Now());
    };
    Rig R([&](Clock &C) {
        Clk = &C;
        Line *Sim = MakeSimLine(C, O, Tap);
        return Wrap ? Wrap(C, Sim) : Sim;
    });
    Zembrel Card;
    GetCardInfo(&Card);
    Traced T;
    if (Trace) T.Start();
    SetPort(COM1_BASE);
    for (int I = 0; I < Cards; ++I) {
        int Code = InitializeCard(&Card);
        PlatformCardResult(Code);
        if (I == 0) Out.Code = Code;
    }
    Out.Trace = T.Finish();
    Out.Log = T.Log;
    if (R.Bench && !R.Bench->Records().empty()) Out.CheckValues = R.Bench->Records().front().CheckValues;
    return Out;
}

TEST(Trace, GoodCardHoldsEveryByteInOrderWithPartnerAndMeaning) {
    CardRun Run = RunTraced("ok");
    ASSERT_EQ(Run.Code, 0);
    Seen S = FromTrace(Run.Trace);
    Expected E = FromAccesses(Run.Log);

    // Every byte that left, in order, with the partner RTS selected.
    ASSERT_EQ(S.Sends.size(), Run.TapSent.size()) << Run.Trace;
    for (size_t I = 0; I < S.Sends.size(); ++I) {
        std::string Partner = Run.TapRts[I] ? "send fixture " : "send card ";
        EXPECT_TRUE(Starts(S.Sends[I], Partner)) << I << ": " << S.Sends[I];
        EXPECT_EQ(S.Sends[I], E.Sends[I]) << I;
        if (!E.SendSecret[I]) {
            EXPECT_NE(S.Sends[I].find(Hex2(Run.TapSent[I])), std::string::npos) << I << ": " << S.Sends[I];
            std::string Name = Run.TapRts[I] ? FixtureName(Run.TapSent[I]) : CardName(Run.TapSent[I]);
            EXPECT_NE(S.Sends[I].find(Name), std::string::npos) << I << ": " << S.Sends[I];
        }
    }
    // Every byte the bench sent was read, in order.
    ASSERT_EQ(S.Recvs.size(), Run.TapFromBench.size()) << Run.Trace;
    ASSERT_EQ(E.Recvs.size(), S.Recvs.size());
    for (size_t I = 0; I < S.Recvs.size(); ++I) {
        EXPECT_TRUE(RecvMatches(E.Recvs[I], S.Recvs[I])) << I << ": got " << S.Recvs[I];
        if (!E.RecvSecret[I]) {
            EXPECT_NE(S.Recvs[I].find(Hex2(Run.TapFromBench[I])), std::string::npos) << I << ": " << S.Recvs[I];
        }
    }
    EXPECT_EQ(S.Stages, E.Stages);
    // The card's text before the back-door code (its blank display after the
    // wake pulse) is shown; every text after it comes within the reply window
    // of a secret stage (the locked display, the prompts, the check values)
    // and is redacted.
    std::string Shown;
    for (const std::string &R : S.Recvs)
        if (R.size() > 4 && R.back() == '"' && R[R.size() - 3] == '"') Shown += R[R.size() - 2];
    EXPECT_EQ(Shown, "        ");
    ASSERT_EQ(Run.CheckValues.size(), 2u);
    for (const std::string &Check : Run.CheckValues)
        EXPECT_EQ(Run.Trace.find("\"" + Check.substr(0, 1) + "\""), std::string::npos) << Check;
    // The header and closing lines, times counted from the card's start.
    std::vector<std::string> L = Lines(Run.Trace);
    size_t Head = 0;
    while (Head < L.size() && !Starts(L[Head], "card 1 start "))
        ++Head;
    ASSERT_LT(Head + 1, L.size());
    EXPECT_EQ(Body(L[Head + 1]), "stage WAIT_CARD");
    EXPECT_TRUE(Starts(L[Head + 1], "0 "));
    EXPECT_TRUE(Starts(L.back(), "card 1 end result 0 after ")) << L.back();

    // The trace changes nothing on the line: every byte at the same time.
    CardRun Plain = RunTraced("ok", {}, false);
    EXPECT_EQ(Plain.Code, 0);
    EXPECT_EQ(Plain.TapTimes, Run.TapTimes);
    EXPECT_EQ(Plain.Trace, "");
}

// Time-outs name their wait and last at least the driver's limit; drains
// come after RTS is raised and after a timed-out answer, before the command.
TEST(Trace, TimeOutsAndDrainsOfTheScenariosThatCauseThem) {
    struct Case {
        const char *Scenario;
        const char *Timeout;
    };
    const Case Cases[] = {
        {"slow", "timeout card reply to CARD_READ_DISPLAY after "},
        {"short", "timeout card reply to CARD_READ_DISPLAY after "},
        {"fixmute", "timeout fixture answer to FIX_CARD_STATUS after "},
    };
    for (const Case &C : Cases) {
        CardRun Run = RunTraced(C.Scenario);
        std::vector<std::string> L = Lines(Run.Trace);
        int Timeouts = 0;
        for (size_t I = 0; I < L.size(); ++I) {
            std::string B = Body(L[I]);
            if (Starts(B, "timeout")) {
                ++Timeouts;
                EXPECT_TRUE(Starts(B, C.Timeout)) << C.Scenario << ": " << B;
                long long After = std::atoll(B.c_str() + B.rfind("after ") + 6);
                EXPECT_GE(After, 3000000) << C.Scenario << ": " << B;
                EXPECT_LE(After, 5000000) << C.Scenario << ": " << B;
            }
            if (Starts(B, "send fixture ")) {
                // The drain comes right before each command.
                ASSERT_GT(I, 0u);
                EXPECT_TRUE(Starts(Body(L[I - 1]), "drain ")) << C.Scenario << ": " << L[I - 1];
            }
            if (Starts(B, "drain ")) {
                std::string Prev = Body(L[I - 1]);
                EXPECT_TRUE(Starts(Prev, "modem DTR on RTS on") || Starts(Prev, "timeout fixture") ||
                            (Starts(Prev, "recv fixture") && Prev.find("drained") != std::string::npos))
                    << C.Scenario << ": " << Prev;
            }
        }
        EXPECT_GT(Timeouts, 0) << C.Scenario << "\n" << Run.Trace;
    }
}

// A byte left in the receiver is drained before the next command: shown as
// read and counted in the drain's line; the one it replaced unread is told.
TEST(Trace, DrainedBytesAreShownAndCounted) {
    Rig R;
    R.Device->Answer = [](uint8_t, bool Rts) {
        ScriptedDevice::Reply Re;
        if (Rts) Re.Bytes = {0x01, 0x55, 0x56};  // two bytes too many, the first lost unread
        return Re;
    };
    Traced T;
    T.Start();
    SetPort(COM1_BASE);
    SendByteToFixture(FIX_CARD_STATUS);
    R.Clk.AdvanceTo(R.Clk.Now() + 20000);
    SendByteToFixture(FIX_LOADING);
    std::string Text = T.Finish();
    size_t Overrun = Text.find(" overrun: a byte from the fixture was lost before it was read\n");
    EXPECT_NE(Overrun, std::string::npos) << Text;
    EXPECT_LT(Overrun, Text.find("recv fixture 0x56 \"V\" drained\n")) << Text;
    EXPECT_EQ(Text.find("0x55"), std::string::npos) << Text;
    size_t Drain = Text.find("drain 1 bytes discarded\n");
    ASSERT_NE(Drain, std::string::npos) << Text;
    EXPECT_LT(Text.find("\"V\" drained"), Drain);
    EXPECT_LT(Drain, Text.find("send fixture 0x64 FIX_LOADING"));
}

// Every scenario of the bench, with secrets in which every digit occurs:
// every byte sent while a secret is keyed is "digit (redacted)" (the Enter
// after each triplet excepted), every byte read then or seen waiting then is
// a redacted reply, and no line written in those stages holds a value.
TEST(Trace, NoTraceOfAnyScenarioHoldsASecretDigit) {
    const char *Scenarios[] = {
        "ok",        "lateseat:2",    "nowake",        "badcode",        "lockedsecond",
        "badkey:1",  "badkey:2",      "skipuid",       "baduserid",      "pinstop:1",
        "pinstop:2", "pinstop:3",     "pinstop:4",     "short",          "short:0",
        "slow",      "surplus",       "fixmute:4",     "failedbit0:2",   "failedzero:2",
        "leftin",    "lineblocked:0", "lineblocked:1", "lineblocked:12", "badkey:2+failedzero:3"};
    for (const char *Sc : Scenarios) {
        CardRun Run = RunTraced(Sc);
        Seen S = FromTrace(Run.Trace);
        Expected E = FromAccesses(Run.Log);
        ASSERT_EQ(S.Sends.size(), E.Sends.size()) << Sc;
        ASSERT_EQ(S.Recvs.size(), E.Recvs.size()) << Sc;
        int Redacted = 0;
        for (size_t I = 0; I < S.Sends.size(); ++I) {
            if (!E.SendSecret[I]) continue;
            ++Redacted;
            EXPECT_EQ(S.Sends[I], E.Sends[I]) << Sc << " byte " << I;
        }
        for (size_t I = 0; I < S.Recvs.size(); ++I)
            if (E.RecvSecret[I]) {
                EXPECT_TRUE(RecvMatches(E.Recvs[I], S.Recvs[I])) << Sc << ": " << S.Recvs[I];
            }
        // Nothing written while a secret stage is current shows a value but
        // the Enter of a triplet.
        bool InSecret = false;
        for (const std::string &L : Lines(Run.Trace)) {
            std::string B = Body(L);
            if (Starts(B, "stage ")) {
                std::string N = B.substr(6, B.find(' ', 6) - 6);
                InSecret = N == "LINK_CODE" || N == "KEY_DIGITS" || N == "PIN_DIGITS";
                continue;
            }
            if (InSecret && B.find("0x") != std::string::npos) {
                EXPECT_NE(B.find("send card 0x0B CARD_ENTER"), std::string::npos) << Sc << ": " << B;
            }
        }
        // No line for a digit of a secret, nor for a reply to one, holds a
        // value: no decimal digit (its hex, "digit N"), nor a reply's text.
        for (size_t I = 0; I < S.Sends.size(); ++I)
            if (E.SendSecret[I]) {
                EXPECT_EQ(S.Sends[I].find_first_of("0123456789"), std::string::npos) << Sc << ": " << S.Sends[I];
            }
        for (size_t I = 0; I < S.Recvs.size(); ++I)
            if (E.RecvSecret[I]) {
                EXPECT_EQ(S.Recvs[I].find_first_of("0123456789"), std::string::npos) << Sc << ": " << S.Recvs[I];
                EXPECT_EQ(S.Recvs[I].find(AsShown(E.Recvs[I].Byte)), std::string::npos) << Sc << ": " << S.Recvs[I];
            }
        // The stages that key a secret were reached in the scenarios that
        // get that far: at least the back-door code in all but the mute ones.
        if (std::string(Sc) == "ok") {
            EXPECT_EQ(Redacted, 6 + 2 * 24 + 2 * 8) << Sc;
            // The digits taken for the secret's are the profile's, in order.
            std::vector<std::string> Want = {ALL_BACKDOOR, ALL_KEY1, ALL_KEY2, ALL_PIN, ALL_PIN};
            EXPECT_EQ(E.SecretDigits, Want) << Sc;
        }
    }
}

// A card that echoes every byte, the PIN's digits too: the echoes seen
// waiting while the PIN is keyed are redacted when the next stage reads
// them, and so is the display text right after them (in the reply window);
// a text read once the window is over is shown.
TEST(Trace, EchoesOfThePinSeenWaitingAreRedactedWhenReadLater) {
    Rig R;
    R.Device->Answer = [](uint8_t Byte, bool Rts) {
        ScriptedDevice::Reply Re;
        Re.DelayUs = 100;
        if (Rts)
            Re.Bytes = {0x01};
        else if (Byte == 0x0C)
            Re.Bytes = {'V', 'e', 'r', 'i', 'f', 'y', ' ', ' '};
        else
            Re.Bytes = {static_cast<uint8_t>('0' + Byte)};  // the digit, echoed
        return Re;
    };
    Traced T;
    T.Start();
    SetPort(COM1_BASE);
    R.Clk.AdvanceTo(R.Clk.Now() + 20000);
    PlatformStage(STAGE_PIN_DIGITS, 0, 0);
    SendDec(ALL_PIN, 8);
    PlatformStage(STAGE_PIN, 0, 0);
    SendByteToCard(CARD_READ_DISPLAY);
    char Got[10] = {};  // two echoes (the last ones; the receiver holds one byte) and the display
    EXPECT_EQ(GetBufFromCard(Got, 10), 1);
    // Past the window, the card's display is read again.
    R.Clk.AdvanceTo(R.Clk.Now() + 4100000);
    SendByteToCard(CARD_READ_DISPLAY);
    EXPECT_EQ(GetBufFromCard(Got, 8), 1);
    std::string Text = T.Finish();
    // What the program read: the echoes still waiting or on their way when
    // the PIN's stage ended, then the display, then the display again.
    Seen S = FromTrace(Text);
    ASSERT_EQ(S.Recvs.size(), 18u) << Text;
    for (size_t I = 0; I < 10; ++I)
        EXPECT_EQ(S.Recvs[I], "recv card reply (redacted)") << I << "\n" << Text;
    const char Display[] = "Verify  ";
    for (size_t I = 0; I < 8; ++I)
        EXPECT_EQ(S.Recvs[10 + I],
                  "recv card " + Hex2(static_cast<uint8_t>(Display[I])) + " \"" + Display[I] + "\"")
            << I << "\n"
            << Text;
    for (char D = '0'; D <= '9'; ++D) {
        std::string Echo = std::string("\"") + D + "\"";
        EXPECT_EQ(Text.find(Echo), std::string::npos) << Echo << "\n" << Text;
    }
}

// A byte seen waiting while the PIN was keyed stays a reply to it however
// late the program reads it.
TEST(Trace, AByteSeenWaitingInASecretStageIsRedactedWhenReadMuchLater) {
    Rig R;
    int Digits = 0;
    R.Device->Answer = [&Digits](uint8_t Byte, bool) {
        ScriptedDevice::Reply Re;
        Re.DelayUs = 100;
        if (Byte <= 9 && ++Digits < 8) Re.Bytes = {static_cast<uint8_t>('0' + Byte)};  // not the last
        return Re;
    };
    Traced T;
    T.Start();
    SetPort(COM1_BASE);
    R.Clk.AdvanceTo(R.Clk.Now() + 20000);
    Digits = 0;  // InitPort's byte was one
    PlatformStage(STAGE_PIN_DIGITS, 0, 0);
    SendDec(ALL_PIN, 8);
    PlatformStage(STAGE_PIN, 0, 0);
    SendByteToCard(CARD_READ_DISPLAY);  // not answered
    R.Clk.AdvanceTo(R.Clk.Now() + 50000);
    EXPECT_EQ(GetByte(COM1_BASE), ALL_PIN[6]);
    std::string Text = T.Finish();
    Seen S = FromTrace(Text);
    ASSERT_EQ(S.Recvs.size(), 1u) << Text;
    EXPECT_EQ(S.Recvs[0], "recv card reply (redacted)") << Text;
}

// The bench's line with an echo on it: every digit key sent to the card
// while the program is in stage Echoed (any secret stage when -1) comes
// back DelayUs after it left, as the digit's character or as the byte
// itself, counted in Delivered. Whatever RTS selects when the echo lands
// gets it.
class EchoingLine : public Line {
  public:
    EchoingLine(Clock &Clk, Line *Inner, int Echoed, int64_t DelayUs, bool AsCharacter, long &Delivered)
        : clock_(Clk),
          inner_(Inner),
          echoed_(Echoed),
          delayUs_(DelayUs),
          asCharacter_(AsCharacter),
          delivered_(Delivered) {}
    void Open(Uart8250 &Uart) override {
        uart_ = &Uart;
        inner_->Open(Uart);
    }
    void Configure(const LineSettings &Settings) override { inner_->Configure(Settings); }
    void SetModem(bool Dtr, bool Rts) override {
        rts_ = Rts;
        inner_->SetModem(Dtr, Rts);
    }
    bool TakesByteAtEnd() const override { return inner_->TakesByteAtEnd(); }
    void Transmit(uint8_t Byte) override {
        int Stage = PlatformCurrentStage().Stage;
        bool Keyed = echoed_ < 0 ? SecretStage(Stage) : Stage == echoed_;
        if (!rts_ && Byte <= 9 && Keyed) {
            uint8_t Echo = asCharacter_ ? static_cast<uint8_t>('0' + Byte) : Byte;
            clock_.After(delayUs_, [this, Echo] {
                uart_->Deliver(Echo);
                ++delivered_;
            });
        }
        inner_->Transmit(Byte);
    }
    bool TxDrained() override { return inner_->TxDrained(); }

  private:
    Clock &clock_;
    std::unique_ptr<Line> inner_;
    int echoed_;
    int64_t delayUs_;
    bool asCharacter_;
    long &delivered_;
    Uart8250 *uart_ = nullptr;
    bool rts_ = false;
};

// A card or a line that echoes each digit keyed into the card, from at once
// up to the reply time-out: no byte read shows an echo's value, whatever
// stage's digits are echoed and whoever RTS selects when the echo comes
// (a late echo lands in the next card's polls of the fixture). The bench
// itself sends the card's texts and '*' on the card's side, and answers
// 0x00 to 0x03 on the fixture's; the only digits it sends (check values,
// the user ID) come within the window of a secret stage.
TEST(Trace, AnEchoOfTheKeyedDigitsUpToTheReplyTimeOutLeavesNoSecretInTheTrace) {
    const int64_t Delays[] = {0, 1000, 4200, 30000, 250000, 1000000, 2000000, 2999999, 3000000};
    const int Stages[] = {STAGE_LINK_CODE, STAGE_KEY_DIGITS, STAGE_PIN_DIGITS, -1};
    for (int Stage : Stages)
        for (int64_t Delay : Delays)
            for (bool AsCharacter : {true, false}) {
                std::string Case = std::string(Stage < 0 ? "every secret" : StageName[Stage]) + " echoed after " +
                                   std::to_string(Delay) + " us as " + (AsCharacter ? "characters" : "bytes");
                long Echoes = 0;
                CardRun Run = RunTraced(
                    "ok,ok", {}, true,
                    [&](Clock &C, Line *Sim) { return new EchoingLine(C, Sim, Stage, Delay, AsCharacter, Echoes); },
                    2);
                EXPECT_GT(Echoes, 0) << Case;  // the echoes came
                for (const std::string &R : FromTrace(Run.Trace).Recvs) {
                    if (R.find("(redacted)") != std::string::npos) continue;
                    bool Card = Starts(R, "recv card ");
                    for (int D = 0; D <= 9; ++D) {
                        EXPECT_EQ(R.find(Hex2(static_cast<uint8_t>('0' + D))), std::string::npos) << Case << ": " << R;
                        if (Card || D > 3) {
                            EXPECT_EQ(R.find(Hex2(static_cast<uint8_t>(D))), std::string::npos) << Case << ": " << R;
                        }
                    }
                }
            }
}

TEST(Trace, FileIsCreatedOwnerOnlyWhateverTheUmaskAndAWiderOneIsRefusedUnchanged) {
    Rig R;
    std::string DirName = TempPath("intlzr-trace-XXXXXX");
    char *Dir = &DirName[0];
    ASSERT_NE(mkdtemp(Dir), nullptr);
    std::string Path = std::string(Dir) + "/t";
    std::string Why;
    struct stat St;
    for (mode_t Mask : {mode_t{0000}, mode_t{0277}}) {  // one lets everything through, one takes the owner's write
        std::remove(Path.c_str());
        mode_t Old = umask(Mask);
        ASSERT_TRUE(TraceOpen(Path, Why)) << Why;
        umask(Old);
        TraceClose();
        ASSERT_EQ(stat(Path.c_str(), &St), 0);
        EXPECT_EQ(St.st_mode & 07777, 0600u) << "umask " << Mask;
    }

    ASSERT_TRUE(TraceOpen(Path, Why)) << Why;
    TraceClose();
    // Appended, not replaced: two openings, two header lines.
    auto Text = [&] {
        std::ifstream In(Path);
        std::stringstream All;
        All << In.rdbuf();
        return All.str();
    };
    EXPECT_EQ(Lines(Text()).size(), 2u) << Text();
    // A mode wider than the owner's is never narrowed (the file may be
    // someone else's, reached by a link): refused, left as it is.
    ASSERT_EQ(chmod(Path.c_str(), 0666), 0);
    EXPECT_FALSE(TraceOpen(Path, Why));
    EXPECT_NE(Why.find("(mode 0666); chmod 600 " + Path), std::string::npos) << Why;
    ASSERT_EQ(stat(Path.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0666u);
    EXPECT_EQ(Lines(Text()).size(), 2u) << Text();

    // A directory is refused, with a reason and no path in it.
    EXPECT_FALSE(TraceOpen(Dir, Why));
    EXPECT_FALSE(Why.empty());
    EXPECT_EQ(Why.find(Dir), std::string::npos);
    // A device is refused before it is opened (opening a serial port alone
    // changes its modem lines): a FIFO with no reader would fail its open
    // with another reason.
    std::string Fifo = std::string(Dir) + "/fifo";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    Why.clear();
    EXPECT_FALSE(TraceOpen(Fifo, Why));
    EXPECT_NE(Why.find("not a regular file"), std::string::npos) << Why;
    std::remove(Fifo.c_str());
    std::remove(Path.c_str());
    rmdir(Dir);
}

// A write that fails is told once on standard error; the cards go on.
TEST(Trace, AFailingWriteIsReportedOnceAndTheCardsGoOn) {
    BenchOptions O = TestBench("ok,ok,ok");
    UseAllDigitSecrets(O);
    Rig R(O);
    Zembrel Card;
    GetCardInfo(&Card);
    Traced T;
    T.Start();
    struct rlimit Was;
    getrlimit(RLIMIT_FSIZE, &Was);
    struct rlimit Small = {2000, Was.rlim_max};  // room for the header only
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &Small);
    SetPort(COM1_BASE);
    int Codes[3];
    for (int &C : Codes) {
        C = InitializeCard(&Card);
        PlatformCardResult(C);
    }
    setrlimit(RLIMIT_FSIZE, &Was);
    std::string Text = T.Finish();
    for (int C : Codes)
        EXPECT_EQ(C, 0);
    const std::string &Err = R.Con.Errors();
    size_t First = Err.find("trace file cannot be written");
    ASSERT_NE(First, std::string::npos) << Err;
    EXPECT_EQ(Err.find("trace file cannot be written", First + 1), std::string::npos) << Err;
    EXPECT_EQ(std::count(Err.begin(), Err.end(), '\n'), 1) << Err;
}

// A card's buffer is bounded: past it the card's later events are counted,
// not kept. While the program waits for a card, a full buffer is written.
TEST(Trace, ACardsBufferIsBounded) {
    struct Case {
        int Stage;
        bool Dropped;
    };
    for (Case C : {Case{STAGE_LINK, true}, Case{STAGE_WAIT_CARD, false}}) {
        Rig R;
        R.Device->Answer = [](uint8_t, bool Rts) {
            ScriptedDevice::Reply Re;
            if (Rts) Re.Bytes = {0x00};
            return Re;
        };
        Traced T;
        T.Start();
        SetPort(COM1_BASE);
        PlatformStage(STAGE_WAIT_CARD, 0, 0);
        if (C.Stage != STAGE_WAIT_CARD) PlatformStage(C.Stage, 0, 0);
        const int Exchanges = 20000;  // six lines of about 35 bytes each
        for (int I = 0; I < Exchanges; ++I)
            SendByteToFixture(FIX_FAILED);
        struct stat Before;
        ASSERT_EQ(stat(T.Path.c_str(), &Before), 0);
        PlatformCardResult(-1);
        std::string Text = T.Finish();
        std::vector<std::string> L = Lines(Text);
        EXPECT_TRUE(Starts(L.back(), "card 1 end result -1 after ")) << L.back();
        Seen S = FromTrace(Text);
        if (C.Dropped) {
            EXPECT_LT(Text.size(), (1u << 20) + 4096);
            EXPECT_LT(S.Sends.size(), static_cast<size_t>(Exchanges));
            ASSERT_GE(L.size(), 2u);
            EXPECT_NE(L[L.size() - 2].find(" dropped "), std::string::npos) << L[L.size() - 2];
        } else {
            EXPECT_GT(Text.size(), (1u << 20) + 4096);
            EXPECT_GT(Before.st_size, 1 << 19) << "written while the card was awaited";
            EXPECT_EQ(Text.find(" dropped "), std::string::npos);
            EXPECT_EQ(S.Sends.size(), static_cast<size_t>(Exchanges) + 1);  // and InitPort's byte
        }
    }
}

// The reader: stages in order, the gaps past a character time marked with
// who took how long to answer what; the polls for a card folded.
TEST(Trace, ReaderShowsStagesAndMarksLongGaps) {
    CardRun Run = RunTraced("ok", [](BenchOptions &O) { O.FixtureLatencyUs = 40000; });
    std::string Out = ExplainTraceText(Run.Trace);
    EXPECT_NE(Out.find("Card 1, started "), std::string::npos) << Out;
    EXPECT_NE(Out.find("the fixture took 48."), std::string::npos) << Out;  // 40 ms + two characters
    EXPECT_NE(Out.find("to answer FIX_PULSE_ON"), std::string::npos) << Out;
    // FIX_LOADING comes right after the back-door code: its answer may be an
    // echo of a digit, redacted and not called an answer.
    EXPECT_NE(Out.find("idle: a byte from the fixture (redacted) 48."), std::string::npos) << Out;
    EXPECT_NE(Out.find(" ms after FIX_LOADING\n"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("to answer FIX_LOADING"), std::string::npos) << Out;
    EXPECT_NE(Out.find("Card 1 ended: result 0, "), std::string::npos) << Out;
    size_t Link = Out.find("  LINK at "), Options = Out.find("  OPTIONS at "), Pin = Out.find("  PIN at ");
    EXPECT_LT(Link, Options);
    EXPECT_LT(Options, Pin);
    EXPECT_NE(Out.find("FIX_CARD_STATUS polled 1 time"), std::string::npos) << Out;
    // The card's own replies, 100 us after the key, are not marked.
    EXPECT_EQ(Out.find("the card took"), std::string::npos) << Out;

    // A timed-out answer is marked as one.
    CardRun Mute = RunTraced("fixmute");
    std::string M = ExplainTraceText(Mute.Trace);
    EXPECT_NE(M.find("no answer to FIX_CARD_STATUS"), std::string::npos) << M;

    // A file that cannot be read: status 1 and a message.
    EXPECT_EQ(ExplainTrace("/nonexistent/intlzr-trace", stdout), 1);
}

// A trace is outside input (one attached to a ticket, say): nothing the
// reader prints from it reaches the terminal as a control sequence.
bool OnlyPrintableAscii(const std::string &Text) {
    for (char Ch : Text) {
        unsigned char C = static_cast<unsigned char>(Ch);
        if (C != '\n' && (C < 0x20 || C >= 0x7F)) return false;
    }
    return true;
}
// Each display the program compared is one line of the view: the whole text
// the card showed, as the trace holds it (escaped; "(redacted)" when a byte
// of it has no value there), beside the text expected. A failed card ends
// with its result in words and its step that failed; the summary is one line.
TEST(Trace, ReaderFoldsEachComparedDisplayWithTheTextExpected) {
    auto Reply = [](int64_t T, const std::string &Text) {
        std::string Lines;
        for (char C : Text) {
            char Hex[8];
            std::snprintf(Hex, sizeof Hex, "0x%02X", static_cast<unsigned char>(C));
            std::string Shown = C == '\x82' ? "\\x82" : std::string(1, C);
            Lines += std::to_string(T++) + " recv card " + Hex + " \"" + Shown + "\"\n";
        }
        return Lines;
    };
    const std::string Trace = "card 1 start 2026-12-23T15:43:48.228728Z\n0 stage WAIT_CARD\n1000 stage LINK\n"
                              "2000 expect \"        \"\n" +
                              Reply(2001, "        ") +
                              "2010 compared: equal\n3000 stage OPTIONS\n3001 send card 0x0C CARD_READ_DISPLAY\n"
                              "3002 expect \"Options?\"\n" +
                              Reply(3003, "Op\x82ions?") +
                              "3020 compared: differs, 8 of 8 bytes received\n"
                              "3030 expect \"Key1?   \"\n3031 recv card 0x4B \"K\"\n3032 recv card reply (redacted)\n"
                              "7100 timeout card reply to CARD_READ_DISPLAY after 4000000 us\n"
                              "7101 compared: differs, 2 of 8 bytes received\n"
                              "7200 stage RELEASE\ncard 1 end result -3 after 7300 us\n";
    std::string Out = ExplainTraceText(Trace);
    EXPECT_TRUE(OnlyPrintableAscii(Out)) << Out;
    EXPECT_NE(Out.find("0.002010 s  card showed \"        \" (as expected)\n"), std::string::npos) << Out;
    EXPECT_NE(Out.find("0.003020 s  card showed \"Op\\x82ions?\", 8 of 8 bytes; expected \"Options?\": differs\n"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("0.007101 s  card showed (redacted), 2 of 8 bytes; expected \"Key1?   \": differs\n"),
              std::string::npos)
        << Out;
    EXPECT_EQ(Out.find("recv card"), std::string::npos) << Out;  // folded into the display's line
    EXPECT_NE(Out.find("timeout card reply to CARD_READ_DISPLAY"), std::string::npos) << Out;
    EXPECT_NE(Out.find("  Failed: the card did not show the options prompt\n    in OPTIONS at 0.007101 s: card showed "
                       "(redacted), 2 of 8 bytes; expected \"Key1?   \": differs\n"),
              std::string::npos)
        << Out;
    EXPECT_EQ(ExplainTraceText(Trace, true),
              "Card 1: result -3, ended in OPTIONS, 0.006 s: the card did not show the options prompt\n");
}

TEST(Trace, ReaderEscapesEveryByteOutsidePrintableAscii) {
    const std::string Hostile =
        "# intlzr trace \x1b]0;owned\x07\n"
        "card 1 start 2026-12-23T15:43:48Z\x1b[2J\n"
        "0 stage WAIT_CARD\x1b[31m\n"
        "10 stage LINK\x08\n"
        "15 send card 0x0C CARD_READ_DISPLAY \x9b"
        "2J\n"
        "9000 recv card 0x4F \"O\"\r\x7f\n"
        "20 modem DTR on RTS off (card)\x1b"
        "c\n"
        "\x1b[H not a line\n"
        "card 1 end result 0\x1b[0m after 30 us\n";
    std::string Out = ExplainTraceText(Hostile);
    EXPECT_TRUE(OnlyPrintableAscii(Out)) << Out;
    // Shown, escaped, not dropped.
    for (const char *Piece : {"\\x1b]0;owned\\x07", "\\x1b[2J", "\\x9b2J", "\\r\\x7f", "WAIT_CARD\\x1b[31m",
                              "\\x1b[H not a line", "result 0\\x1b[0m"})
        EXPECT_NE(Out.find(Piece), std::string::npos) << Piece << "\n" << Out;
    // Lines cut short after their first words (a trace cut off, or made up)
    // are shown, never a crash.
    std::string Cut = ExplainTraceText("card 1 start X\n0 stage\n5 send card\n6 send\n7 recv fixture\n8 expect\n"
                                       "9 compared:\n10 timeout\ncard 1 end result 0\n");
    EXPECT_NE(Cut.find(" send card\n"), std::string::npos) << Cut;
    EXPECT_NE(Cut.find("Card 1 ended: "), std::string::npos) << Cut;
    EXPECT_EQ(ExplainTraceText("card 1 start X\n0 stage\n5 send card\n", true),
              "Card 1: no end in the trace (cut off), last in no stage, 0.000 s so far\n");
    // A display character the trace wrote escaped is printed as written.
    std::string Display = ExplainTraceText("card 1 start X\n0 stage LINK\n7 recv card 0x0C \"\\x0c\"\n");
    EXPECT_NE(Display.find(" recv card 0x0C \"\\x0c\"\n"), std::string::npos) << Display;
}

// Reads Path with ExplainTrace: its status, what it printed, what it told
// on standard error.
struct Explained {
    int Status;
    std::string Out, Err;
};
std::string ReadAll(FILE *F) {
    std::string Text;
    std::rewind(F);
    char Buf[4096];
    size_t N;
    while ((N = std::fread(Buf, 1, sizeof Buf, F)) > 0)
        Text.append(Buf, N);
    return Text;
}
Explained Explain(const std::string &Path, bool Summary = false) {
    FILE *Out = std::tmpfile(), *Err = std::tmpfile();
    std::fflush(stderr);
    int Saved = dup(2);
    dup2(fileno(Err), 2);
    int Status = ExplainTrace(Path, Out, Summary);
    std::fflush(stderr);
    dup2(Saved, 2);
    close(Saved);
    Explained E{Status, ReadAll(Out), ReadAll(Err)};
    std::fclose(Out);
    std::fclose(Err);
    return E;
}

// Only a regular file is read, line by line: a device that never ends, a
// FIFO, a directory and a file with a line no trace has are refused with
// status 1 and one line; a trace is read to the end.
TEST(Trace, ReaderReadsOnlyARegularFileLineByLine) {
    std::string DirName = TempPath("intlzr-trace-XXXXXX");
    char *Dir = &DirName[0];
    ASSERT_NE(mkdtemp(Dir), nullptr);
    std::string Fifo = std::string(Dir) + "/fifo", Long = std::string(Dir) + "/long", Good = std::string(Dir) + "/good";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    // A trace's first line, then 64 MiB without a newline (a hole, so
    // nothing is written to disk).
    FILE *L = std::fopen(Long.c_str(), "w");
    ASSERT_NE(L, nullptr);
    std::fputs("# intlzr trace, opened 2026-12-23T15:43:48.227951Z\n", L);
    std::fflush(L);
    ASSERT_EQ(ftruncate(fileno(L), 64 << 20), 0);
    std::fclose(L);
    // Files that are no trace: the first bytes tell (a NUL first, here),
    // whatever follows.
    std::string Records = std::string(Dir) + "/cards.jsonl", Junk = std::string(Dir) + "/junk",
                Empty = std::string(Dir) + "/empty", Holes = std::string(Dir) + "/holes";
    std::ofstream(Records) << "{\"record\":\"card\",\"session\":\"2026-12-23T15:56:42.254Z/24161\",\"card\":1}\n";
    std::ofstream(Junk) << "hello\n# intlzr trace, opened 2026-12-23T15:43:48.227951Z\n";
    std::ofstream(Empty) << "";
    FILE *H = std::fopen(Holes.c_str(), "w");
    ASSERT_NE(H, nullptr);
    ASSERT_EQ(ftruncate(fileno(H), 64 << 20), 0);
    std::fclose(H);
    struct Case {
        std::string Path;
        int Status;
        std::string Why, Out;
    };
    const std::string Head = "# intlzr trace, opened 2026-12-23T15:43:48.227951Z\n";
    const Case Cases[] = {
        {"/dev/zero", 1, "(not a regular file)", ""},
        {Fifo, 1, "(not a regular file)", ""},
        {Dir, 1, "(not a regular file)", ""},
        {Long, 1, "(a line longer than any trace line)", Head},  // what came before it is printed
        {std::string(Dir) + "/missing", 1, "(No such file or directory)", ""},
        {Records, 2,
         Records + " is a record file (JSON Lines of card records), not a protocol trace: give --explain-trace the "
                   "file that ZEMBREL_TRACE or --trace named",
         ""},
        {Junk, 2, Junk + " is not a protocol trace (a trace begins with \"# intlzr trace\")", ""},
        {Holes, 2, Holes + " is not a protocol trace", ""},
        {Empty, 2, Empty + " is empty, no trace in it", ""},
    };
    for (const Case &C : Cases) {
        for (bool Summary : {false, true}) {
            Explained E = Explain(C.Path, Summary);
            EXPECT_EQ(E.Status, C.Status) << C.Path;
            EXPECT_EQ(E.Out, Summary ? "" : C.Out) << C.Path;
            EXPECT_NE(E.Err.find(C.Why), std::string::npos) << C.Path << ": " << E.Err;
            EXPECT_EQ(std::count(E.Err.begin(), E.Err.end(), '\n'), 1) << E.Err;
        }
    }

    // A real trace, its last line unterminated: read whole, as the text is,
    // and the missing end of line said.
    CardRun Run = RunTraced("ok");
    std::string Text = Run.Trace.substr(0, Run.Trace.size() - 1);
    std::ofstream(Good, std::ios::binary) << Text;
    Explained E = Explain(Good);
    EXPECT_EQ(E.Status, 0);
    EXPECT_EQ(E.Err, "");
    EXPECT_EQ(E.Out, ExplainTraceText(Text));
    EXPECT_NE(E.Out.find("Card 1 ended: result 0, "), std::string::npos) << E.Out;
    const std::string NoEnd = "(the trace's last line has no end of line: the trace is cut off there: ";
    std::string LastLine = Text.substr(Text.rfind('\n') + 1);
    EXPECT_TRUE(Starts(E.Out.substr(E.Out.rfind("\n(") + 1), NoEnd + "\"" + LastLine + "\")\n")) << E.Out;
    EXPECT_EQ(ExplainTraceText(Run.Trace).find(NoEnd), std::string::npos);

    // Cut off in the middle of a line of the card's: the card without an
    // end is said in either view, and so is the cut line.
    size_t Cut = Run.Trace.find(" stage OPTIONS\n") + 8;
    std::ofstream(Good, std::ios::binary | std::ios::trunc) << Run.Trace.substr(0, Cut);
    E = Explain(Good);
    EXPECT_EQ(E.Status, 0);
    EXPECT_NE(E.Out.find("  Card 1: no end in the trace (cut off) after "), std::string::npos) << E.Out;
    std::string CutLine = Run.Trace.substr(0, Cut).substr(Run.Trace.rfind('\n', Cut) + 1);
    EXPECT_NE(E.Out.find(NoEnd + "\"" + CutLine + "\")\n"), std::string::npos) << E.Out;
    E = Explain(Good, true);
    EXPECT_EQ(E.Status, 0);
    EXPECT_TRUE(Starts(E.Out, "Card 1: no end in the trace (cut off), last in ")) << E.Out;
    EXPECT_NE(E.Out.find(NoEnd), std::string::npos) << E.Out;
    EXPECT_EQ(std::count(E.Out.begin(), E.Out.end(), '\n'), 2) << E.Out;

    for (const std::string &F : {Records, Junk, Empty, Holes})
        std::remove(F.c_str());
    std::remove(Fifo.c_str());
    std::remove(Long.c_str());
    std::remove(Good.c_str());
    rmdir(Dir);
}

// The program itself: ZEMBREL_TRACE names the file, --trace overrides it,
// --explain-trace reads one without any setting.
TEST(Trace, ProgramTakesTheSettingAndTheOptions) {
    std::string DirName = TempPath("intlzr-trace-XXXXXX");
    char *Dir = &DirName[0];
    ASSERT_NE(mkdtemp(Dir), nullptr);
    std::string A = std::string(Dir) + "/a", B = std::string(Dir) + "/b";
    {
        BenchOptions O = TestBench("ok");
        UseAllDigitSecrets(O);
        Rig R(O);
        R.Con.AddPipedKeys(1);
        setenv("ZEMBREL_TRACE", A.c_str(), 1);
        char Prog[] = "intlzr", Opt[] = "--trace";
        std::vector<char> Arg(B.begin(), B.end());
        Arg.push_back('\0');
        char *Argv[] = {Prog, Opt, Arg.data(), nullptr};
        EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(3, Argv); }), 0);
        unsetenv("ZEMBREL_TRACE");
        TraceClose();
    }
    struct stat St;
    EXPECT_NE(stat(A.c_str(), &St), 0) << "the option names the file, not the setting";
    ASSERT_EQ(stat(B.c_str(), &St), 0);
    std::ifstream In(B);
    std::stringstream All;
    All << In.rdbuf();
    EXPECT_NE(All.str().find("card 1 end result 0 after "), std::string::npos);
    EXPECT_NE(All.str().find(" exit status 0\n"), std::string::npos);
    std::remove(B.c_str());
    rmdir(Dir);
}

// The hands-free mode's wait for the card to be taken out is a stage of
// its own in the trace and in the reader, named as every other.
TEST(Trace, TheHandsFreeWaitIsNamed) {
    std::string DirName = TempPath("intlzr-trace-XXXXXX");
    char *Dir = &DirName[0];
    ASSERT_NE(mkdtemp(Dir), nullptr);
    std::string Path = std::string(Dir) + "/t";
    {
        BenchOptions O = TestBench("ok,ok");
        UseAllDigitSecrets(O);
        O.SwapUs = 20000000;  // the next card is seated 20 s after the last is out
        Rig R(O);
        R.Clk.At(60000000, [] { PlatformRequestStop(2); });
        R.Con.AddPipedKeys(1);
        char Prog[] = "intlzr", Cont[] = "--continuous", Opt[] = "--trace";
        std::vector<char> Arg(Path.begin(), Path.end());
        Arg.push_back('\0');
        char *Argv[] = {Prog, Cont, Opt, Arg.data(), nullptr};
        EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(4, Argv); }), 130);
        TraceClose();
    }
    std::ifstream In(Path);
    std::stringstream All;
    All << In.rdbuf();
    std::string Text = All.str();
    EXPECT_NE(Text.find(" stage CARD_OUT\n"), std::string::npos) << Text;
    EXPECT_EQ(Text.find(" stage unknown"), std::string::npos) << Text;
    std::string Out = ExplainTraceText(Text);
    EXPECT_NE(Out.find("  CARD_OUT at "), std::string::npos) << Out;
    std::remove(Path.c_str());
    rmdir(Dir);
}

}  // namespace

namespace {

// A trace file that cannot be opened ends the start with status 2 and one
// line that names the setting and not the path.
TEST(Trace, AnUnusableTraceFileEndsTheStart) {
    std::string DirName = TempPath("intlzr-trace-XXXXXX");
    char *Dir = &DirName[0];
    ASSERT_NE(mkdtemp(Dir), nullptr);
    for (std::string Path : {std::string(Dir), std::string(Dir) + "/missing/trace"}) {
        BenchOptions O = TestBench("ok");
        UseAllDigitSecrets(O);
        Rig R(O);
        setenv("ZEMBREL_TRACE", Path.c_str(), 1);
        char Prog[] = "intlzr";
        char *Argv[] = {Prog, nullptr};
        EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(1, Argv); }), 2) << Path;
        unsetenv("ZEMBREL_TRACE");
        EXPECT_FALSE(TraceActive());
        const std::string &Err = R.Con.Errors();
        EXPECT_NE(Err.find("the trace file cannot be opened"), std::string::npos) << Err;
        EXPECT_NE(Err.find("ZEMBREL_TRACE"), std::string::npos) << Err;
        EXPECT_EQ(Err.find(Dir), std::string::npos) << Err;
        EXPECT_EQ(std::count(Err.begin(), Err.end(), '\n'), 1) << Err;
    }
    rmdir(Dir);
}

}  // namespace
