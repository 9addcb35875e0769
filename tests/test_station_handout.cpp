// The station's secrets, taken once: the lines handed to every child are
// exactly a secrets file's, the check values those of the keys, the
// environment's copies wiped once read, and the one buffer wiped at the way
// out.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "handout_test.h"
#include "temp_path.h"

namespace {

using namespace handout_test;

using Handout = HandoutTest;

TEST_F(Handout, TheLinesOfASecretsFileTheCheckValuesAndEveryOtherCopyWiped) {
    WipeRecorder Wipes;
    const char *Lines = nullptr;
    size_t Length = 0;
    ASSERT_NO_FATAL_FAILURE(GatherDemoSecrets(Lines, Length));
    const std::string Want = SecretsFileLines();
    EXPECT_EQ(CheckValues(), (std::vector<std::string>{"FE006512", "225696EB"}));
    // The environment's strings are gone: the lines are the one copy.
    for (const char *Name : {"ZEMBREL_KEY1", "ZEMBREL_KEY2", "ZEMBREL_PIN", "ZEMBREL_BACKDOOR"}) {
        const char *Left = std::getenv(Name);
        EXPECT_TRUE(Left == nullptr || std::string(Left).find_first_not_of('\0') == std::string::npos) << Name;
    }
    EXPECT_TRUE(Wipes.Holding(KEY1)) << "the first key's other copies wiped";
    EXPECT_TRUE(Wipes.Holding(PIN));
    EXPECT_TRUE(Wipes.Holding(BACKDOOR)) << "the back-door code's own copy wiped (the settings keep it longest)";
    // The way out: the buffer wiped where it is, its length forgotten.
    WipeHandout();
    EXPECT_TRUE(Wipes.Holding(Want)) << "the lines wiped";
    EXPECT_EQ(std::string(Lines, Want.size()), std::string(Want.size(), '\0'));
    SecretLines(Length);
    EXPECT_EQ(Length, 0u);
}

// Two secrets files, the environment's and the station file's, each one
// that would be taken on its own: refused, and nothing taken from either.
TEST_F(Handout, ASecretsFileNamedTwoWaysIsRefused) {
    std::string Folder = TempPath("intlzr-handout.XXXXXX");
    ASSERT_NE(mkdtemp(&Folder[0]), nullptr);
    const std::string Lines = SecretsFileLines();
    std::string Files[2] = {Folder + "/station-secrets", Folder + "/own-secrets"};
    for (const std::string &F : Files) {
        std::ofstream(F, std::ios::binary) << Lines;
        ASSERT_EQ(chmod(F.c_str(), 0600), 0);
    }
    for (const char *Name : {"ZEMBREL_KEY1", "ZEMBREL_KEY2", "ZEMBREL_PIN", "ZEMBREL_BACKDOOR"})
        unsetenv(Name);
    Station St;
    // Each file alone is taken.
    for (const std::string &F : Files) {
        SCOPED_TRACE(F);
        St.SecretsFile = F;
        ASSERT_TRUE(GatherSecrets(St, nullptr)) << R.Con.Errors();
        WipeHandout();
        unsetenv("ZEMBREL_SECRETS_FILE");
    }
    St.SecretsFile = Files[0];
    setenv("ZEMBREL_SECRETS_FILE", Files[1].c_str(), 1);
    EXPECT_FALSE(GatherSecrets(St, nullptr));
    EXPECT_NE(R.Con.Errors().find("intlzr-station: ZEMBREL_SECRETS_FILE is set in the environment and secrets_file "
                                  "in the station file: give it one way."),
              std::string::npos)
        << R.Con.Errors();
    size_t Length = 1;
    SecretLines(Length);
    EXPECT_EQ(Length, 0u);
    ASSERT_EQ(std::system(("rm -rf '" + Folder + "'").c_str()), 0);
}

// Each setting given both in the environment and in the station file, with
// values that differ: refused, saying which (and only that), and no secret
// taken; the same value both ways is no conflict.
TEST_F(Handout, ASettingGivenTwoWaysWithTwoValuesIsRefused) {
    const struct {
        const char *Variable, *Value, *Key;
        int KeyComponents;
        bool AllowWeakKeys;
        bool Refused;
    } Cases[] = {
        {"ZEMBREL_KEY_COMPONENTS", "2", "key_components", 3, false, true},
        {"ZEMBREL_ALLOW_WEAK_KEYS", "0", "allow_weak_keys", 0, true, true},
        {"ZEMBREL_ALLOW_WEAK_KEYS", "1", "allow_weak_keys", 0, true, false},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Variable) + "=" + C.Value);
        UseSecrets(KEY1, KEY2, PIN, BACKDOOR);
        setenv(C.Variable, C.Value, 1);
        Station St;
        St.KeyComponents = C.KeyComponents;
        St.AllowWeakKeys = C.AllowWeakKeys;
        size_t Before = R.Con.Errors().size();
        EXPECT_EQ(GatherSecrets(St, nullptr), !C.Refused) << R.Con.Errors().substr(Before);
        std::string Said = R.Con.Errors().substr(Before);
        size_t Length = 0;
        SecretLines(Length);
        if (C.Refused) {
            EXPECT_EQ(Said, std::string("intlzr-station: ") + C.Variable + " is set in the environment and " + C.Key +
                                " in the station file: give it one way.\n");
            EXPECT_EQ(Length, 0u);
        } else {
            EXPECT_EQ(Length, SecretsFileLines().size());
        }
        WipeHandout();
        unsetenv(C.Variable);
    }
}

// Gathered again (the secrets given anew), the check values are those of
// the secrets now given, one a key.
TEST_F(Handout, GatheredAgainTheCheckValuesAreTheNewOnes) {
    const char *Lines = nullptr;
    size_t Length = 0;
    ASSERT_NO_FATAL_FAILURE(GatherDemoSecrets(Lines, Length));
    WipeHandout();
    UseSecrets(KEY1, KEY2, PIN, BACKDOOR);
    ASSERT_NO_FATAL_FAILURE(GatherDemoSecrets(Lines, Length));
    EXPECT_EQ(CheckValues(), (std::vector<std::string>{"FE006512", "225696EB"}));
}

}  // namespace
