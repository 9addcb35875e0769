#include <gtest/gtest.h>

#include "harness.h"
#include "zembrel.h"

TEST(Smoke, OneGoodCard) {
    Zembrel Card;
    TestProfile(&Card);
    BenchOptions O;
    for (int I = 0; I < 6; ++I) O.BackDoor[I] = TEST_BACKDOOR[I];
    Rig R(O);
    SetPort(COM1_BASE);
    int Code = InitializeCard(&Card);
    for (auto &Rec : R.Bench->Records()) for (auto &D : Rec.Displays) printf("[%s]\n", D.c_str());
    char E[20]; GetEncryptedResult(Card.Keys[0][0], E); printf("expect %s\n", E);
    EXPECT_EQ(Code, 0);
}
