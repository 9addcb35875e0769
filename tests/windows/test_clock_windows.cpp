// The real clock on Windows: a pause with events inside it lasts its whole
// time (a sleep that woke early was taken for a signal and cut the pause:
// the card's one-second pulses came out a few milliseconds long).
#include <gtest/gtest.h>

#include "clock.h"
#include "real_time.h"

namespace {

TEST(WindowsRealClock, ASleepNeverEndsBeforeItsTime) {
    for (int64_t Us : {1, 500, 4167, 10000, 20500}) {
        int64_t Start = RealTimeUs();
        RealSleepUs(Us);
        EXPECT_GE(RealTimeUs() - Start, Us) << Us;
    }
}

TEST(WindowsRealClock, APauseWithEventsInsideLastsItsWholeTime) {
    Clock Clk(false);
    int Ran = 0;
    for (int I = 1; I <= 20; ++I)
        Clk.After(I * 4167, [&Ran] { ++Ran; });  // a character time apart, as the wire's bytes
    int64_t Start = Clk.Now();
    Clk.Sleep(300000);
    EXPECT_GE(Clk.Now() - Start, 300000);
    EXPECT_EQ(Ran, 20);
}

}  // namespace
