// FIXFNS and CARDFNS: the fixture's command channel (RTS raised, drain,
// repeat until answered or a key) and the card's keypad and display (RTS
// low, never drained), against a scripted device in simulated time.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "platform.h"
#include "zembrel.h"

namespace {

constexpr int64_t SEC = 1000000;
constexpr int THR = COM1_BASE, RBR = COM1_BASE, MCR = COM1_BASE + 4, LSR = COM1_BASE + 5;
using Reply = ScriptedDevice::Reply;

int64_t CharUs(Rig &R) {
    return R.Uart->Settings().CharTimeUs();
}

// COM1 programmed by SetPort, InitPort's first character gone and forgotten.
void Ready(Rig &R) {
    SetPort(COM1_BASE);
    R.Clk.AdvanceTo(R.Clk.Now() + SEC / 10);
    R.Device->Received.clear();
    R.Device->ModemChanges.clear();
}

std::vector<uint8_t> Bytes(const char *Text) {
    return std::vector<uint8_t>(Text, Text + std::strlen(Text));
}

// The fixture answers each command with Answer 1 ms after it; the card, when
// Card is given, answers each key or code with Card.
void Answers(Rig &R, std::vector<uint8_t> Fixture, std::vector<uint8_t> Card = {}) {
    R.Device->Answer = [Fixture, Card](uint8_t, bool Rts) { return Reply{Rts ? Fixture : Card, 1000}; };
}

// Keys far off, one for each exchange of a test: a fault that leaves the
// fixture unanswered then ends the test in simulated time instead of hanging
// it. Correct exchanges never take them.
constexpr size_t GUARD_KEYS = 2;
void KeyAtTheEnd(Rig &R) {
    for (size_t I = 1; I <= GUARD_KEYS; ++I)
        R.Con.AddKey(static_cast<int64_t>(I) * 600 * SEC);
}

// The transmitter stops draining once the device has received Count bytes.
void JamAfter(Rig &R, size_t Count) {
    ScriptedDevice *D = R.Device;
    D->Takes = [D, Count](bool) { return D->Received.size() < Count; };
}

std::string HexOf(const std::vector<uint8_t> &B) {
    return Hex(B);
}

// What the device received, as hex, and whether all of it under RTS Rts.
std::string Sent(const Rig &R) {
    std::vector<uint8_t> Out;
    for (const SentByte &B : R.Device->Received)
        Out.push_back(B.Byte);
    return Hex(Out);
}
bool AllUnder(const Rig &R, bool Rts) {
    for (const SentByte &B : R.Device->Received)
        if (B.Rts != Rts) return false;
    return true;
}

std::vector<int> McrWrites(const PortRecorder &P) {
    std::vector<int> Out;
    for (const PortRecorder::Access &A : P.Log)
        if (A.Write && A.Address == MCR) Out.push_back(A.Value);
    return Out;
}

const std::vector<int> RaisedThenLowered = {0x03, 0x01};

// --- Fixture channel ---------------------------------------------------------

TEST(channelsFixture, InitPortsFirstCharacterReachesTheLineWithRtsLow) {
    Rig R;
    Answers(R, {0x01});
    KeyAtTheEnd(R);
    SetPort(COM1_BASE);
    EXPECT_EQ(SendByteToFixture(FIX_CARD_STATUS), 0x01);
    EXPECT_EQ(R.Con.KeysLeft(), GUARD_KEYS);
    ASSERT_EQ(R.Device->Received.size(), 2u);
    EXPECT_EQ(R.Device->Received[0].Byte, 0x00);
    EXPECT_FALSE(R.Device->Received[0].Rts) << "a release command to the fixture";
    EXPECT_EQ(R.Device->Received[1].Byte, FIX_CARD_STATUS);
    EXPECT_TRUE(R.Device->Received[1].Rts);
}

TEST(channelsFixture, AnswerIsTheResultAndBitZeroSaysCardIn) {
    const struct {
        uint8_t Answer;
        int CardIn;
    } Cases[] = {{0x01, 1}, {0xFF, 1}, {0x00, 0}, {0xFE, 0}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(int(C.Answer));
        Rig R;
        Ready(R);
        Answers(R, {C.Answer});
        KeyAtTheEnd(R);
        PortRecorder P(R.Clk);

        EXPECT_EQ(IsCardIn(), C.CardIn);
        EXPECT_EQ(SendByteToFixture(FIX_LOADING), C.Answer);

        EXPECT_EQ(R.Con.KeysLeft(), GUARD_KEYS);
        EXPECT_EQ(Sent(R), HexOf({FIX_CARD_STATUS, FIX_LOADING}));
        EXPECT_TRUE(AllUnder(R, true));
        EXPECT_EQ(McrWrites(P), (std::vector<int>{0x03, 0x01, 0x03, 0x01}));
        EXPECT_EQ(PortIn(MCR), 0x01);
        EXPECT_FALSE(R.Device->Rts());
        EXPECT_LT(R.Clk.Now() - R.Device->Received.back().AtUs, SEC / 10) << "answered at once";
    }
}

TEST(channelsFixture, MuteFixtureGetsTheCommandAgainUntilAKeyIsPressed) {
    Rig R;
    Ready(R);
    R.Con.AddKey(10 * SEC);
    PortRecorder P(R.Clk);

    EXPECT_EQ(SendByteToFixture(FIX_CARD_STATUS), 0);

    const std::vector<SentByte> &Got = R.Device->Received;
    ASSERT_GE(Got.size(), 3u);
    EXPECT_EQ(Sent(R), Hex(std::vector<uint8_t>(Got.size(), FIX_CARD_STATUS)));
    EXPECT_TRUE(AllUnder(R, true));
    // Between commands: one wait for the answer, then the drain and the next
    // command's own character time.
    for (size_t I = 1; I < Got.size(); ++I) {
        int64_t Gap = Got[I].AtUs - Got[I - 1].AtUs - CharUs(R);
        EXPECT_GT(Gap, 3 * SEC) << I;
        EXPECT_LE(Gap, 4 * SEC + 10) << I;
    }
    // The key is seen only once its wait has run out and the command has gone
    // once more; nothing is awaited after it.
    EXPECT_LT(Got[Got.size() - 2].AtUs, 10 * SEC);
    EXPECT_GE(Got.back().AtUs, 10 * SEC);
    EXPECT_EQ(R.Con.KeysLeft(), 0u) << "key not taken";
    EXPECT_LT(R.Clk.Now() - Got.back().AtUs, 100);
    EXPECT_EQ(McrWrites(P), RaisedThenLowered) << "RTS raised throughout";
    EXPECT_EQ(PortIn(MCR), 0x01);
}

TEST(channelsFixture, KeyAlreadyWaitingSendsTheCommandOnceAndAwaitsNoAnswer) {
    Rig R;
    Ready(R);
    Answers(R, {0x01});
    R.Con.AddKey(0);
    PortRecorder P(R.Clk);

    EXPECT_EQ(SendByteToFixture(FIX_CARD_STATUS), 0);

    EXPECT_EQ(Sent(R), HexOf({FIX_CARD_STATUS}));
    EXPECT_TRUE(AllUnder(R, true));
    EXPECT_EQ(R.Con.KeysLeft(), 0u);
    EXPECT_EQ(P.Count(false, RBR), 0u) << "an answer was read";
    EXPECT_LT(R.Clk.Now() - R.Device->Received.back().AtUs, 100);
    EXPECT_EQ(McrWrites(P), RaisedThenLowered);
}

// An answer landing the very moment the wait gives up is left in the
// receiver; the drain before the repeat must throw it away.
TEST(channelsFixture, LateAnswerIsDrainedBeforeTheCommandGoesAgain) {
    Rig R;
    Ready(R);
    Rig *Rp = &R;
    R.Device->Answer = [Rp](uint8_t, bool) {
        if (Rp->Device->Received.size() > 1) return Reply{{0x01}, 1000};
        int64_t Now = Rp->Clk.Now();
        int64_t GivesUp = (Now / SEC + 4) * SEC;
        return Reply{{0x55}, GivesUp - Now - CharUs(*Rp)};
    };
    KeyAtTheEnd(R);
    PortRecorder P(R.Clk);

    EXPECT_EQ(SendByteToFixture(FIX_CARD_STATUS), 0x01);

    EXPECT_EQ(Sent(R), HexOf({FIX_CARD_STATUS, FIX_CARD_STATUS}));
    EXPECT_EQ(P.Count(false, RBR), 2u) << "the late answer drained, the second one taken";
    EXPECT_EQ(McrWrites(P), RaisedThenLowered);
    EXPECT_EQ(R.Con.KeysLeft(), GUARD_KEYS);
}

TEST(channelsFixture, BytesLeftFromTheCardAreDiscardedBeforeTheCommand) {
    Rig R;
    Ready(R);
    Answers(R, {0xFE}, Bytes("Options?"));
    KeyAtTheEnd(R);
    ASSERT_EQ(SendByteToCard(CARD_READ_DISPLAY), 1);
    R.Clk.AdvanceTo(R.Clk.Now() + SEC / 10);
    ASSERT_EQ(PortIn(LSR) & 0x01, 0x01) << "the card's last byte waits unread";

    EXPECT_EQ(IsCardIn(), 0) << "'?' (bit 0 set) taken for the fixture's answer";
    EXPECT_EQ(Sent(R), HexOf({CARD_READ_DISPLAY, FIX_CARD_STATUS}));
    EXPECT_EQ(R.Con.KeysLeft(), GUARD_KEYS);
}

TEST(channelsFixture, GetByteFromFixtureOnlyReads) {
    for (bool Answered : {true, false}) {
        SCOPED_TRACE(Answered ? "byte waiting" : "nothing comes");
        Rig R;
        Ready(R);
        if (Answered) R.Device->Push({0x5A});
        R.Clk.AdvanceTo(R.Clk.Now() + SEC / 10);  // landed before the call
        PortRecorder P(R.Clk);
        int64_t Start = R.Clk.Now();

        EXPECT_EQ(GetByteFromFixture(), Answered ? 0x5A : -1);

        EXPECT_TRUE(R.Device->Received.empty());
        EXPECT_TRUE(McrWrites(P).empty());
        EXPECT_EQ(P.Count(false, RBR), Answered ? 1u : 0u);
        if (!Answered) {
            EXPECT_GT(R.Clk.Now() - Start, 3 * SEC);
        }
    }
}

// --- Card channel ------------------------------------------------------------

TEST(channelsCard, SendByteToCardSaysWhetherTheByteWentOut) {
    const struct {
        uint8_t Byte;
        bool Jammed;
        int Result;
    } Cases[] = {{0x00, false, 1}, {0x00, true, 0}, {0x01, false, 1}, {0x01, true, 0}, {CARD_ENTER, false, 1}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(testing::Message() << int(C.Byte) << (C.Jammed ? " jammed" : ""));
        Rig R;
        Ready(R);
        if (C.Jammed) JamAfter(R, 0);
        PortRecorder P(R.Clk);

        EXPECT_EQ(SendByteToCard(C.Byte), C.Result);

        EXPECT_EQ(Sent(R), C.Jammed ? "" : HexOf({C.Byte}));
        EXPECT_TRUE(AllUnder(R, false));
        EXPECT_TRUE(McrWrites(P).empty());
        EXPECT_EQ(P.Count(false, RBR), 0u);
    }
}

TEST(channelsCard, GetBufFromCardStoresWhatCameAndStopsAtTheFirstTimeOut) {
    const struct {
        int Length;
        std::vector<uint8_t> Reply;
        int Result;
        std::vector<uint8_t> Buffer;  // after, from "########"
        size_t Reads;
    } Cases[] = {
        {4, Bytes("ABCD"), 1, Bytes("ABCD####"), 4},
        {4, Bytes("AB"), 0, Bytes("AB######"), 2},
        {2, {0xFF, 0x00}, 1, {0xFF, 0x00, '#', '#', '#', '#', '#', '#'}, 2},
        {0, Bytes("AB"), 1, Bytes("########"), 0},
        {-1, Bytes("AB"), 1, Bytes("########"), 0},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Length << " from " << Hex(C.Reply));
        Rig R;
        Ready(R);
        R.Device->Push(C.Reply);
        PortRecorder P(R.Clk);
        char Buffer[8];
        std::memset(Buffer, '#', sizeof Buffer);

        EXPECT_EQ(GetBufFromCard(Buffer, C.Length), C.Result);

        EXPECT_EQ(Hex(std::vector<uint8_t>(Buffer, Buffer + 8)), Hex(C.Buffer));
        EXPECT_EQ(P.Count(false, RBR), C.Reads);
        if (C.Length <= 0) {
            EXPECT_TRUE(P.Log.empty()) << "a read of nothing touches no port";
        }
    }
}

TEST(channelsCard, SendOctalKeysThreeDigitsAndEnterReadingAReplyAfterEach) {
    for (bool Mute : {false, true}) {
        SCOPED_TRACE(Mute ? "mute card" : "card echoes every key");
        Rig R;
        Ready(R);
        if (!Mute) Answers(R, {}, {0x30});
        PortRecorder P(R.Clk);
        int64_t Start = R.Clk.Now();

        EXPECT_EQ(SendOctal("134"), 1);

        int64_t Took = R.Clk.Now() - Start;
        EXPECT_EQ(Sent(R), "01 03 04 0B");
        EXPECT_TRUE(AllUnder(R, false));
        std::string Order;  // S: a byte written, R: one read
        for (const PortRecorder::Access &A : P.Log) {
            if (A.Write && A.Address == THR) Order += 'S';
            if (!A.Write && A.Address == RBR) Order += 'R';
        }
        EXPECT_EQ(Order, Mute ? "SSSS" : "SRSRSRSR");
        EXPECT_TRUE(McrWrites(P).empty());
        if (Mute) {
            EXPECT_GT(Took, 12 * SEC) << "four waits for a reply";
            EXPECT_LE(Took, 16 * SEC);
        } else {
            EXPECT_LT(Took, SEC);
            EXPECT_EQ(PortIn(LSR) & 0x01, 0) << "every reply read";
        }
    }
}

TEST(channelsCard, SendOctalStopsAtTheFirstKeyThatFails) {
    Rig R;
    Ready(R);
    Answers(R, {}, {0x30});
    JamAfter(R, 2);  // the second key goes out, its last bit never reported
    PortRecorder P(R.Clk);

    EXPECT_EQ(SendOctal("134"), 0);

    EXPECT_EQ(Sent(R), "01 03") << "third key or Enter sent";
    EXPECT_EQ(P.Count(false, RBR), 1u) << "one reply read, after the first key";
}

TEST(channelsCard, SendDecKeysTheDigitsOnlyAndReadsNothing) {
    const struct {
        int Length;
        size_t JamAfter;  // 0: never
        int Result;
        const char *Sent;
    } Cases[] = {{6, 0, 1, "03 01 04 01 05 09"}, {0, 0, 1, ""}, {6, 2, 0, "03 01"}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(testing::Message() << "length " << C.Length << " jam after " << C.JamAfter);
        Rig R;
        Ready(R);
        Answers(R, {}, {0x30});
        if (C.JamAfter) JamAfter(R, C.JamAfter);
        PortRecorder P(R.Clk);

        EXPECT_EQ(SendDec("314159", C.Length), C.Result);

        EXPECT_EQ(Sent(R), C.Sent);
        EXPECT_EQ(P.Count(false, RBR), 0u);
        EXPECT_TRUE(McrWrites(P).empty());
    }
}

TEST(channelsCard, GotThisBufReadsTheWholeReplyThenComparesEveryByte) {
    const struct {
        const char *Expected;
        const char *Reply;
        int Result;
        size_t Reads;
    } Cases[] = {
        {"", "Options?", 1, 0},         {"Options?", "Options?", 1, 8}, {"Options?", "options?", 0, 8},
        {"Options?", "Xptions?", 0, 8}, {"Options?", "Options!", 0, 8}, {"Options?", "Optio", 0, 5},
        {"Key1?   ", "Key1? - ", 0, 8},  // wrong only in a blank
        {"        ", "       .", 0, 8},
        {"        Locked  ", "        Locked  ", 1, 16},
        {"        Locked  ", "        Locked_ ", 0, 16},  // wrong only after the eighth byte, in a blank
        {"        Locked  ", "        Lockeb  ", 0, 16},  // wrong only after the eighth byte
        {"        Locked  ", "        Locked", 0, 14},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(testing::Message() << '"' << C.Expected << "\" against \"" << C.Reply << '"');
        Rig R;
        Ready(R);
        Answers(R, {}, Bytes(C.Reply));
        ASSERT_EQ(SendByteToCard(CARD_READ_DISPLAY), 1);
        int64_t Start = R.Clk.Now();
        PortRecorder P(R.Clk);

        EXPECT_EQ(GotThisBuf(C.Expected), C.Result);

        int64_t Took = R.Clk.Now() - Start;
        EXPECT_EQ(P.Count(false, RBR), C.Reads);
        if (!*C.Expected) {
            EXPECT_TRUE(P.Log.empty());
            continue;
        }
        bool Short = std::strlen(C.Reply) < std::strlen(C.Expected);
        EXPECT_EQ(Took > 3 * SEC, Short) << "one time-out exactly when the reply is short";
        R.Clk.AdvanceTo(R.Clk.Now() + SEC);
        EXPECT_EQ(PortIn(LSR) & 0x01, 0) << "part of the reply left unread";
        EXPECT_TRUE(McrWrites(P).empty());
    }
}

TEST(channelsCard, ByteLeftFromOneReplyStartsTheNext) {
    Rig R;
    Ready(R);
    Rig *Rp = &R;
    R.Device->Answer = [Rp](uint8_t, bool) {
        return Reply{Bytes(Rp->Device->Received.size() == 1 ? "Options?K" : "ey1?   "), 1000};
    };
    ASSERT_EQ(SendByteToCard(CARD_READ_DISPLAY), 1);
    EXPECT_EQ(GotThisBuf("Options?"), 1);
    ASSERT_EQ(SendByteToCard(CARD_READ_DISPLAY), 1);
    EXPECT_EQ(GotThisBuf("Key1?   "), 1);
}

// --- Another base address ------------------------------------------------------

TEST(channelsPort, AfterSetPortToAnotherBaseNothingReachesCom1) {
    Rig R;
    Answers(R, {0x01}, {0x30});
    KeyAtTheEnd(R);
    SetPort(COM1_BASE);
    R.Clk.AdvanceTo(SEC);
    ASSERT_EQ(Sent(R), "00");
    SetPort(0x2E8);
    size_t Elsewhere = 0;
    PlatformSetPortLog([&](bool, int Address, unsigned char) {
        if (Address < 0x2E8 || Address > 0x2EF) ++Elsewhere;
    });

    EXPECT_EQ(SendByteToFixture(FIX_CARD_STATUS), 0xFF) << "no UART: all ones";
    EXPECT_EQ(GetByteFromFixture(), 0xFF);
    EXPECT_EQ(SendByteToCard(0x05), 1);
    EXPECT_EQ(SendOctal("134"), 1);
    EXPECT_EQ(GotThisBuf("\xFF\xFF"), 1);
    R.Clk.AdvanceTo(R.Clk.Now() + SEC);
    PlatformSetPortLog(nullptr);

    EXPECT_EQ(Elsewhere, 0u);
    EXPECT_EQ(Sent(R), "00") << "traffic reached COM1";
    EXPECT_EQ(R.Uart->Mcr(), 0x01);
    EXPECT_EQ(R.Con.KeysLeft(), GUARD_KEYS);
}

}  // namespace
