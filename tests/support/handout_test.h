// What the station's handout tests share: the demo secrets, the lines a
// secrets file of them holds, and a fixture that puts them in the
// environment (nothing else the station takes secrets from set) and wipes
// the handout after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "handout.h"
#include "harness.h"
#include "secrets.h"

namespace handout_test {

// Demo values made up for the simulated bench.
const char *const KEY1 = "013023045067101123145167", *const KEY2 = "376354332310276254232210";
const char *const PIN = "24681357", *const BACKDOOR = "314159";

inline std::string SecretsFileLines() {
    return std::string("KEY1=") + KEY1 + "\nKEY2=" + KEY2 + "\nPIN=" + PIN + "\nBACKDOOR=" + BACKDOOR + "\n";
}

class HandoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *Name : {"ZEMBREL_SECRETS_FILE", "ZEMBREL_KEY_COMPONENTS", "ZEMBREL_ALLOW_WEAK_KEYS"})
            unsetenv(Name);
        SecretsFromDescriptor(nullptr);
        UseSecrets(KEY1, KEY2, PIN, BACKDOOR);
    }
    void TearDown() override {
        WipeHandout();
        unsetenv("ZEMBREL_SECRETS_FILE");
    }
    // The secrets gathered for a station with nothing set: the handout's
    // lines (Lines, Length), which must be the demo secrets' lines.
    void GatherDemoSecrets(const char *&Lines, size_t &Length) {
        Station St;
        ASSERT_TRUE(GatherSecrets(St, nullptr)) << R.Con.Errors();
        Lines = SecretLines(Length);
        ASSERT_EQ(std::string(Lines, Length), SecretsFileLines());
    }
    Rig R;
};

}  // namespace handout_test
