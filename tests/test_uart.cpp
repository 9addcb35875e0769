// The emulated 8250 register file (power-on state, divisor latch, character
// time, modem control behind the character in flight, the one-byte receiver,
// addresses with no UART) and the simulated clock under it; the real clock's
// events at their own time.

#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "platform.h"
#include "process.h"
#include "real_time.h"
#include "zembrel.h"

namespace {

enum { DATA = 0, IER_DLM = 1, LCR = 3, MCR = 4, LSR = 5 };

void Program(Uart8250 &U, uint16_t Divisor, uint8_t Lcr) {
    U.Write(LCR, 0x80);
    U.Write(DATA, static_cast<uint8_t>(Divisor & 0xFF));
    U.Write(IER_DLM, static_cast<uint8_t>(Divisor >> 8));
    U.Write(LCR, Lcr);
}

TEST(uartRegisters, PowerOnNineSixHundredBaudEverythingOff) {
    Rig R;
    Uart8250 &U = *R.Uart;
    EXPECT_EQ(U.Divisor(), 12);
    EXPECT_EQ(U.Read(LCR), 0x00);
    EXPECT_EQ(U.Read(MCR), 0x00);
    EXPECT_EQ(U.Read(LSR), 0x60) << "transmitter empty, nothing received";
    EXPECT_EQ(U.Settings().Baud, 9600);
    EXPECT_FALSE(R.Device->Rts());
    U.Write(LCR, 0x80);
    EXPECT_EQ(U.Read(DATA), 12);
    EXPECT_EQ(U.Read(IER_DLM), 0);
}

TEST(uartRegisters, DivisorLatchOnlyWhileDlabIsSet) {
    Rig R;
    Uart8250 &U = *R.Uart;
    Program(U, 48, 0x03);
    EXPECT_EQ(U.Divisor(), 48);
    EXPECT_EQ(U.Settings().Baud, 2400);
    EXPECT_EQ(U.Settings().DataBits, 8);

    U.Write(IER_DLM, 0x05);  // interrupt enable now, not divisor high
    U.Write(DATA, 0x77);     // transmitted, not divisor low
    EXPECT_EQ(U.Divisor(), 48);
    EXPECT_EQ(U.Read(IER_DLM), 0x05);
    R.Clk.AdvanceTo(R.Clk.Now() + 10000);
    ASSERT_EQ(R.Device->Received.size(), 1u);
    EXPECT_EQ(R.Device->Received[0].Byte, 0x77);

    U.Write(LCR, 0x83);
    EXPECT_EQ(U.Read(DATA), 48);
    EXPECT_EQ(U.Read(IER_DLM), 0);
}

struct CharCase {
    uint16_t Divisor;
    uint8_t Lcr;
    int64_t Us;
};

TEST(uartRegisters, WrittenByteLeavesAfterOneCharacterTimeRoundedUp) {
    const CharCase Cases[] = {
        {48, 0x03, 4167},    // 2400 8N1: 10 bits
        {12, 0x03, 1042},    // 9600 8N1
        {1, 0x03, 87},       // 115200 8N1
        {48, 0x02, 3750},    // 2400 7N1: 9 bits
        {48, 0x1F, 5000},    // 2400 8E2: 12 bits
        {384, 0x03, 33334},  // 300 8N1
    };
    for (const CharCase &C : Cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << C.Divisor << " LCR " << int(C.Lcr));
        Rig R;
        Uart8250 &U = *R.Uart;
        Program(U, C.Divisor, C.Lcr);
        int64_t Start = R.Clk.Now();
        U.Write(DATA, 0xA5);

        R.Clk.AdvanceTo(Start + C.Us - 1);
        EXPECT_EQ(U.Read(LSR), 0x20) << "holding register free, shift register busy";
        EXPECT_TRUE(R.Device->Received.empty());
        R.Clk.AdvanceTo(Start + C.Us);
        EXPECT_EQ(U.Read(LSR), 0x60);
        ASSERT_EQ(R.Device->Received.size(), 1u);
        EXPECT_EQ(R.Device->Received[0].Byte, 0xA5);
        EXPECT_EQ(R.Device->Received[0].AtUs, Start + C.Us);
    }
}

// RTS is what tells the fixture from the card: a byte must reach the device
// under the RTS the program had when it wrote it, whatever it writes to the
// modem control register while the byte is still leaving.
TEST(uartRegisters, ModemChangeReachesTheLineOnlyAfterTheCharacterInFlight) {
    Rig R;
    Uart8250 &U = *R.Uart;
    Program(U, 48, 0x03);
    U.Write(MCR, 0x01);
    ASSERT_FALSE(R.Device->Rts());

    int64_t Start = R.Clk.Now();
    U.Write(DATA, 0x00);
    U.Write(MCR, 0x03);
    EXPECT_EQ(U.Read(MCR), 0x03) << "the register holds what was written";
    R.Clk.AdvanceTo(Start + 4166);
    EXPECT_FALSE(R.Device->Rts()) << "RTS raised under a leaving character";
    R.Clk.AdvanceTo(Start + 4167);
    EXPECT_TRUE(R.Device->Rts());

    U.Write(DATA, 0x02);
    R.Clk.AdvanceTo(Start + 2 * 4167);
    U.Write(MCR, 0x01);
    EXPECT_FALSE(R.Device->Rts()) << "with the transmitter empty a change is at once";

    ASSERT_EQ(R.Device->Received.size(), 2u);
    EXPECT_EQ(R.Device->Received[0].Byte, 0x00);
    EXPECT_FALSE(R.Device->Received[0].Rts);
    EXPECT_EQ(R.Device->Received[1].Byte, 0x02);
    EXPECT_TRUE(R.Device->Received[1].Rts);
}

// With a byte held behind the one leaving, a modem change keeps its place in
// the order the program wrote them.
TEST(uartRegisters, ModemChangeKeepsItsPlaceBesideAHeldByte) {
    struct Case {
        bool ModemFirst;  // MCR written before the second byte
        bool SecondRts;   // the RTS the second byte must go out under
    } Cases[] = {{true, true}, {false, false}};
    for (const Case &C : Cases) {
        Rig R;
        Uart8250 &U = *R.Uart;
        Program(U, 48, 0x03);
        U.Write(MCR, 0x01);
        U.Write(DATA, 0x41);
        if (C.ModemFirst) U.Write(MCR, 0x03);
        U.Write(DATA, 0x42);
        if (!C.ModemFirst) U.Write(MCR, 0x03);
        R.Clk.Sleep(3 * 4167);
        ASSERT_EQ(R.Device->Received.size(), 2u);
        EXPECT_FALSE(R.Device->Received[0].Rts);
        EXPECT_EQ(R.Device->Received[1].Rts, C.SecondRts) << C.ModemFirst;
        EXPECT_TRUE(R.Device->Rts());
    }
}

struct ReceiveCase {
    std::vector<uint8_t> Sent;
    uint8_t Lsr, Rbr;
};

TEST(uartRegisters, OneByteReceiverTheLaterByteReplacesAnUnreadOne) {
    const ReceiveCase Cases[] = {
        {{0x11}, 0x61, 0x11},
        {{0x11, 0x22}, 0x63, 0x22},  // overrun
        {{0x11, 0x22, 0x33}, 0x63, 0x33},
    };
    for (const ReceiveCase &C : Cases) {
        SCOPED_TRACE(Hex(C.Sent));
        Rig R;
        Uart8250 &U = *R.Uart;
        Program(U, 48, 0x03);
        int64_t Start = R.Clk.Now();
        R.Device->Push(C.Sent);

        size_t N = C.Sent.size();
        int64_t LastLands = Start + static_cast<int64_t>(N) * 4167;
        R.Clk.AdvanceTo(LastLands - 1);
        EXPECT_EQ(U.Read(LSR) & 0x01, N > 1 ? 0x01 : 0x00) << "one character time per byte";
        R.Clk.AdvanceTo(LastLands);
        EXPECT_EQ(U.Read(LSR), C.Lsr);
        EXPECT_EQ(U.Read(LSR), 0x61) << "overrun cleared by reading the status";
        EXPECT_EQ(U.Read(DATA), C.Rbr);
        EXPECT_EQ(U.Read(LSR), 0x60);
    }
}

TEST(uartRegisters, AddressWithNoUartReadsAllOnesAndIgnoresWrites) {
    Rig R;
    std::vector<int> Addresses = {COM1_BASE - 1, COM1_BASE + 8};  // just outside COM1
    for (int Base : {0x2F8, 0x2E8, 0x3E8})
        for (int Offset = 0; Offset < 8; ++Offset)
            Addresses.push_back(Base + Offset);
    for (int Address : Addresses) {
        PortOut(Address, 0x03);
        EXPECT_EQ(PortIn(Address), 0xFF) << std::hex << Address;
    }
    EXPECT_EQ(R.Device->OpenedAtUs, -1) << "COM1 reached";
    EXPECT_EQ(R.Uart->Mcr(), 0x00);
    EXPECT_EQ(R.Uart->Lcr(), 0x00);
    EXPECT_EQ(PortIn(COM1_BASE + 5), 0x60) << "COM1 itself answers";
    EXPECT_EQ(R.Device->OpenedAtUs, R.Clk.Now());
}

// --- The simulated clock ----------------------------------------------------

TEST(uartSimClock, EventsRunAtTheirOwnTimesEqualTimesInSchedulingOrder) {
    Clock C(true, 1);
    std::vector<std::string> Ran;
    auto Mark = [&](const char *Name) { return [&, Name] { Ran.push_back(Name + std::to_string(C.Now())); }; };
    C.At(30, Mark("c@"));
    C.At(10, Mark("a@"));
    C.At(10, Mark("b@"));
    uint64_t Dropped = C.At(20, Mark("x@"));
    C.Cancel(Dropped);

    C.Sleep(25);
    EXPECT_EQ(Ran, (std::vector<std::string>{"a@10", "b@10"}));
    EXPECT_EQ(C.Now(), 25);
    EXPECT_EQ(C.NextEvent(), 30);
    C.AdvanceTo(5);
    EXPECT_EQ(C.Now(), 25) << "never backwards";
    C.Tick();
    EXPECT_EQ(C.Now(), 26);
    C.AdvanceTo(30);
    EXPECT_EQ(Ran.back(), "c@30");
    EXPECT_EQ(C.NextEvent(), -1);
}

TEST(uartSimClock, IdleJumpsToTheNextEventOrItsLimit) {
    struct IdleCase {
        int64_t EventAt;  // -1: none
        int64_t MaxUs;
        int64_t After;
        bool Ran;
    };
    const IdleCase Cases[] = {
        {300, 1000, 300, true}, {300, 150, 250, false}, {-1, 1000, 1100, false},
        {-1, 0, 100, false},    {100, 50, 100, true},  // already due
    };
    for (const IdleCase &K : Cases) {
        SCOPED_TRACE(testing::Message() << "event " << K.EventAt << " max " << K.MaxUs);
        Clock C(true, 1);
        C.AdvanceTo(100);
        bool Ran = false;
        if (K.EventAt >= 0) C.At(K.EventAt, [&] { Ran = true; });
        C.Idle(K.MaxUs);
        EXPECT_EQ(C.Now(), K.After);
        EXPECT_EQ(Ran, K.Ran);
    }
}

// --- The real clock ---------------------------------------------------------

// An event run late (here due 300 us before it was scheduled, as one whose
// wake-up came late) sees the clock at its own time, and what it schedules
// counts from there: a wire's next character keeps its place. One far
// behind (the process was stopped) sees the real time, so that a line goes
// on from there instead of rushing through what it missed. Nothing waits.
TEST(uartRealClock, ALateEventSeesItsOwnTimeOneFarBehindTheRealTime) {
    Clock C(false);
    int64_t RealBefore = RealTimeUs();
    int64_t Due = C.Now() - 300;
    int64_t Seen = -1, Next = -1, RealRan = 0;
    C.At(Due, [&] {
        RealRan = RealTimeUs();
        Seen = C.Now();
        C.After(4167, [] {});
        Next = C.NextEvent();
    });
    C.RunDue();
    ASSERT_NE(Seen, -1) << "a due event did not run";
    EXPECT_EQ(Next, Seen + 4167);
    // At most 300 us late and what passed since RealBefore: within the
    // clock's 1 ms, unless this process was held up in between.
    if (RealRan - RealBefore <= 700) {
        EXPECT_EQ(Seen, Due);
    }

    int64_t Before = C.Now();
    C.At(Before - 10000000, [&] { Seen = C.Now(); });
    C.RunDue();
    EXPECT_GE(Seen, Before);
    EXPECT_GE(C.Now(), Seen) << "outside events the real time";
}

#ifdef __linux__
// The program's sleeps and time-outs end on time: no timer slack (Linux
// gives a thread 50 us by default, late at each of a card's waits).
TEST(uartRealClock, PreciseTimersLeaveNoTimerSlack) {
    ProcessPreciseTimers();
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
}
#endif

}  // namespace
