// The secrets without the environment: typed at the start on a scripted
// terminal (stars, Backspace, entries checked and asked again, check values,
// key components), the protected secrets file with each of its refusals,
// and the buffers that held secrets, wiped once read and on the way out.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "des_oracle.h"
#include "harness.h"
#include "masked.h"
#include "platform.h"
#include "secrets.h"
#include "test_hooks.h"
#include "zembrel.h"
#include "support/temp_path.h"

int IntlzrMain(int argc, char **argv);

// Every open of this test program goes through here: with SwapIn set, the
// file at SwapAt is replaced by SwapIn just before it is opened, as another
// process could do between the program's look at the path and its open.
namespace {
const char *SwapAt = nullptr;
const char *SwapIn = nullptr;
}  // namespace

extern "C" int open(const char *Path, int Flags, ...) {
    using OpenFn = int (*)(const char *, int, ...);
    static OpenFn Real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    mode_t Mode = 0;
    if (Flags & O_CREAT) {
        va_list Args;
        va_start(Args, Flags);
        Mode = static_cast<mode_t>(va_arg(Args, int));
        va_end(Args);
    }
    if (SwapIn && SwapAt && std::strcmp(Path, SwapAt) == 0) {
        std::rename(SwapIn, SwapAt);
        SwapIn = nullptr;
    }
    return Real(Path, Flags, Mode);
}

namespace {

const std::string PROMPT_KEY1 = "intlzr: type ZEMBREL_KEY1 (24 octal digits, eight triplets 000 to 377), then Enter: ";
const std::string CONFIRM = "; compare it with the sheet: Enter goes on, Ctrl-C stops.\n";

// A scripted keyboard that says it is a terminal (or not).
class TypingConsole : public ScriptedConsole {
  public:
    using ScriptedConsole::ScriptedConsole;
    bool Terminal = true;
    bool InputIsTerminal() override { return Terminal; }
    // Where in the errors each drop of the typed-ahead keys came.
    std::vector<size_t> DiscardsAt;
    void DiscardInput() override { DiscardsAt.push_back(Errors().size()); }
    void Type(const std::string &Keys) {
        for (char C : Keys)
            AddKey(0, static_cast<unsigned char>(C));
    }
};

size_t Lines(const std::string &Text) {
    return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n'));
}

std::string RandomKey(std::mt19937 &Gen) {
    std::string Key;
    for (int I = 0; I < 8; ++I) {
        char T[4];
        std::snprintf(T, sizeof T, "%03o", static_cast<unsigned>(Gen() % 256));
        Key += T;
    }
    return Key;
}

class SecretsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *Name : {"ZEMBREL_SECRETS_FILE", "ZEMBREL_KEY_COMPONENTS", "ZEMBREL_SIM_CARDS",
                                 "ZEMBREL_SIM_TIME", "ZEMBREL_ALLOW_WEAK_KEYS"})
            unsetenv(Name);
        AskForUnsetSecrets(false);
        SecretsFromDescriptor(nullptr);  // a --secrets-fd of an earlier start
        UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
        Con.reset(new TypingConsole(R.Clk));
        PlatformInstall(&R.Clk, Con.get(), R.Uart.get());
    }
    void TearDown() override {
        for (const std::string &P : Files)
            std::remove(P.c_str());
        unsetenv("ZEMBREL_SECRETS_FILE");
        unsetenv("ZEMBREL_KEY_COMPONENTS");
        unsetenv("ZEMBREL_ALLOW_WEAK_KEYS");
        AskForUnsetSecrets(false);
        SecretsFromDescriptor(nullptr);
    }
    // PlatformStart as main calls it; -1000 when it returned (go on).
    int Start(std::vector<std::string> Args = {}) {
        MainArgs Argv(std::move(Args));
        return R.RunUntilExit([&] { PlatformStart(Argv.Count(), Argv.Values(), GetEncryptedResult); });
    }
    static std::string Value(enum Secret Which) {
        char Copy[24];
        CopySecret(Which, Copy);
        return std::string(Copy, Which == SECRET_PIN ? 8 : Which == SECRET_BACKDOOR ? 6 : 24);
    }
    // The message ReadSecretSettings gives for Text in the environment.
    std::string EnvironmentMessage(const char *Name, const std::string &Text) {
        setenv(Name, Text.c_str(), 1);
        ReadSecretSettings();
        return Con->Errors();
    }
    // A file with Text in it, mode Mode.
    std::string File(const std::string &Text, mode_t Mode = 0600) {
        std::string PathName = TempPath("intlzr-secrets-XXXXXX");
        char *Path = &PathName[0];
        int Fd = mkstemp(Path);
        EXPECT_GE(Fd, 0);
        EXPECT_EQ(write(Fd, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
        close(Fd);
        chmod(Path, Mode);
        Files.push_back(Path);
        return Path;
    }

    Rig R;
    std::unique_ptr<TypingConsole> Con;
    std::vector<std::string> Files;
};

void UnsetSecrets() {
    for (const char *Name : {"ZEMBREL_KEY1", "ZEMBREL_KEY2", "ZEMBREL_PIN", "ZEMBREL_BACKDOOR"})
        unsetenv(Name);
}

// --- typed at the start --------------------------------------------------------

using Typing = SecretsTest;

TEST_F(Typing, OneStarPerCharacterBackspaceTakesOneBackThenTheCheckValue) {
    setenv("ZEMBREL_KEY1", "ask", 1);
    std::string Key = TEST_KEY1;
    Con->Type(Key.substr(0, 23) + "5\x7f" + Key.substr(23) + "\r");
    Con->Type("\r");  // the check value matches the sheet
    EXPECT_EQ(Start(), -1000) << Masked(Con->Errors());
    EXPECT_TRUE(Same(Value(SECRET_KEY1), TEST_KEY1));
    EXPECT_TRUE(Same(Value(SECRET_PIN), TEST_PIN));  // the others still from the environment
    EXPECT_TRUE(Same(Con->Errors(), PROMPT_KEY1 + std::string(24, '*') + "\b \b*\n" +
                                        "intlzr: ZEMBREL_KEY1: check value " + OracleCheckValue(TEST_KEY1) + CONFIRM));
    EXPECT_TRUE(Same(Con->Screen(), ""));
    EXPECT_EQ(Con->KeysLeft(), 0u);
}

TEST_F(Typing, TheCheckValueWaitsForEnterBeforeTheNextSecret) {
    setenv("ZEMBREL_KEY1", "ask", 1);
    setenv("ZEMBREL_PIN", "ask", 1);
    Con->Type(std::string(TEST_KEY1) + "\r" + "xy");  // keys other than Enter do not go on
    EXPECT_EQ(Start(), 2);
    EXPECT_EQ(Con->Errors().find("type ZEMBREL_PIN"), std::string::npos) << Masked(Con->Errors());
    EXPECT_NE(Con->Errors().find("input ended at a check value"), std::string::npos) << Masked(Con->Errors());
}

TEST_F(Typing, BackspaceAndKillLineOnAnEmptyOrFullEntry) {
    setenv("ZEMBREL_PIN", "ask", 1);
    // Backspace with nothing typed erases nothing, after one character
    // takes that one back; Ctrl-U takes the whole entry back.
    Con->Type(std::string("\x7f\x08") + "9\x7f" + "999\x15" + TEST_PIN + "\r" + TEST_PIN + "\r");
    EXPECT_EQ(Start(), -1000) << Masked(Con->Errors());
    EXPECT_TRUE(Same(Value(SECRET_PIN), TEST_PIN));
    EXPECT_TRUE(Same(Con->Errors(),
                     "intlzr: type ZEMBREL_PIN (8 decimal digits), then Enter: *\b \b***\b \b\b \b\b \b********\n"
                     "intlzr: type ZEMBREL_PIN again to confirm (8 decimal digits), then Enter: ********\n"));
}

TEST_F(Typing, AMalformedEntryIsRefusedWithTheSettingsWordsAndAskedAgain) {
    struct Case {
        const char *Name;
        std::string Bad, Good;
    } Cases[] = {
        {"ZEMBREL_PIN", "1234567", TEST_PIN},
        {"ZEMBREL_PIN", "1234567a", TEST_PIN},
        {"ZEMBREL_PIN", "123456789", TEST_PIN},
        {"ZEMBREL_BACKDOOR", "31415a", TEST_BACKDOOR},
        {"ZEMBREL_KEY2", "476354332310276254232210", TEST_KEY2},   // a triplet above 377
        {"ZEMBREL_KEY2", "376354332310276254232218", TEST_KEY2},   // an 8
        {"ZEMBREL_KEY2", "3763543323102762542322100", TEST_KEY2},  // 25 digits
        {"ZEMBREL_KEY2", std::string(70, '1'), TEST_KEY2},         // beyond the entry buffer
        {"ZEMBREL_KEY2", "", TEST_KEY2},
    };
    for (const Case &C : Cases) {
        SetUp();
        std::string Expected = EnvironmentMessage(C.Name, C.Bad);
        SetUp();
        setenv(C.Name, "ask", 1);
        bool Key = std::strcmp(C.Name, "ZEMBREL_KEY2") == 0;
        Con->Type(C.Bad + "\r" + C.Bad + "\r" + C.Good + "\r" + (Key ? "\r" : C.Good + "\r"));
        EXPECT_EQ(Start(), -1000) << C.Name << " " << C.Bad << Masked(Con->Errors());
        EXPECT_TRUE(Same(Value(Key                                       ? SECRET_KEY2
                               : std::strcmp(C.Name, "ZEMBREL_PIN") == 0 ? SECRET_PIN
                                                                         : SECRET_BACKDOOR),
                         C.Good));
        // The same line as the setting in the environment gets, twice.
        ASSERT_EQ(Lines(Expected), 1u) << Masked(Expected);
        std::string Errors = Con->Errors();
        size_t First = Errors.find(Expected);
        ASSERT_NE(First, std::string::npos) << Masked(Errors);
        EXPECT_NE(Errors.find(Expected, First + 1), std::string::npos) << Masked(Errors);
        ExpectNoPieceOf({C.Bad, C.Good}, Errors);
    }
}

TEST_F(Typing, ThreeMalformedEntriesEndWithStatusTwo) {
    setenv("ZEMBREL_KEY1", "ask", 1);
    setenv("ZEMBREL_PIN", "ask", 1);
    Con->Type(std::string(TEST_KEY1) + "\r\r" + "1\r" + "22\r" + "333\r" + TEST_PIN + "\r");
    EXPECT_EQ(Start(), 2);
    const std::string &Errors = Con->Errors();
    EXPECT_EQ(std::count(Errors.begin(), Errors.end(), '\n'), 1 + 1 + 3 * 2 + 1) << Masked(Errors);
    EXPECT_NE(Errors.find("intlzr: ZEMBREL_PIN: 3 malformed entries; stopping.\n"), std::string::npos)
        << Masked(Errors);
    EXPECT_EQ(Con->KeysLeft(), std::strlen(TEST_PIN) + 1) << "nothing read after the third";
    ExpectNoPieceOf({TEST_KEY1, TEST_PIN}, Errors);
}

TEST_F(Typing, ComponentsCombineByExclusiveOrEachShownWithItsCheckValue) {
    std::mt19937 Gen(13);
    std::vector<std::vector<std::string>> Sets = {
        {"377377377377377377377377", "377000377000377000377000"},  // the largest triplets
        {RandomKey(Gen), RandomKey(Gen)},
        {RandomKey(Gen), RandomKey(Gen), RandomKey(Gen)},
        {"013023045067101123145167", "013023045067101123145167", "000000000000000000000001"},
    };
    for (const auto &Components : Sets) {
        SetUp();
        WipeRecorder Wipes;
        setenv("ZEMBREL_KEY2", "ask", 1);
        setenv("ZEMBREL_KEY_COMPONENTS", std::to_string(Components.size()).c_str(), 1);
        // Two of the combined keys are DES weak keys (000377000377...: semi-weak,
        // 000...001: weak); their refusal is shown in WeakKeys.*.
        setenv("ZEMBREL_ALLOW_WEAK_KEYS", "1", 1);
        std::string Combined = std::string(24, '0');
        for (const std::string &C : Components) {
            Con->Type(C + "\r\r");
            Combined = OracleCombine(Combined, C);
        }
        Con->Type("\r");
        ASSERT_EQ(Start(), -1000) << Masked(Con->Errors());
        EXPECT_TRUE(Same(Value(SECRET_KEY2), Combined));

        std::string Expected;
        int N = static_cast<int>(Components.size());
        for (int I = 0; I < N; ++I) {
            std::string What = "ZEMBREL_KEY2 component " + std::to_string(I + 1) + " of " + std::to_string(N);
            Expected += "intlzr: type " + What +
                        " (24 octal digits, eight triplets 000 to 377), then Enter: " + std::string(24, '*') + "\n" +
                        "intlzr: " + What + ": check value " + OracleCheckValue(Components[static_cast<size_t>(I)]) +
                        CONFIRM;
        }
        Expected += "intlzr: ZEMBREL_KEY2, " + std::to_string(N) + " components combined: check value " +
                    OracleCheckValue(Combined) + CONFIRM;
        EXPECT_TRUE(Same(Con->Errors(), Expected));
        std::vector<std::string> Pieces(Components);
        Pieces.push_back(Combined);
        ExpectNoPieceOf(Pieces, Con->Errors());
        // No component is kept once combined: each was wiped where it was
        // held, and the combined bytes too.
        for (const std::string &C : Components) {
            bool Wiped = false;
            for (const auto &W : Wipes.Wipes)
                Wiped = Wiped || W.Before == C;  // the buffer of the checked component, 24 characters
            EXPECT_TRUE(Wiped) << "a component not wiped once combined";
        }
    }
}

TEST_F(Typing, OnlyOnATerminal) {
    Con->Terminal = false;
    setenv("ZEMBREL_KEY1", "ask", 1);
    EXPECT_EQ(Start(), 2);
    EXPECT_TRUE(Same(Con->Errors(),
                     "intlzr: ZEMBREL_KEY1: typing a secret needs a terminal on standard input; supply it through "
                     "ZEMBREL_SECRETS_FILE or the environment instead.\n"));

    // --ask takes the unset ones; without a terminal they are refused in
    // one line, with the other problems of the settings in the same go.
    SetUp();
    Con->Terminal = false;
    unsetenv("ZEMBREL_PIN");
    unsetenv("ZEMBREL_BACKDOOR");
    setenv("ZEMBREL_KEY2", "1", 1);
    EXPECT_EQ(Start({"--ask"}), 2);
    EXPECT_TRUE(
        Same(Con->Errors(),
             "intlzr: ZEMBREL_KEY2 is malformed: it needs exactly 24 octal digits, eight triplets 000 to 377.\n"
             "intlzr: ZEMBREL_PIN, ZEMBREL_BACKDOOR: typing a secret needs a terminal on standard input; supply "
             "it through ZEMBREL_SECRETS_FILE or the environment instead.\n"));

    // On a terminal --ask asks for exactly the unset ones.
    SetUp();
    unsetenv("ZEMBREL_PIN");
    Con->Type(std::string(TEST_PIN) + "\r" + TEST_PIN + "\r");
    EXPECT_EQ(Start({"--ask"}), -1000) << Masked(Con->Errors());
    EXPECT_TRUE(Same(Value(SECRET_PIN), TEST_PIN));
    EXPECT_EQ(Lines(Con->Errors()), 2u) << Masked(Con->Errors());  // the entry and its confirmation

    // Without --ask an unset secret is not set, terminal or not.
    SetUp();
    unsetenv("ZEMBREL_PIN");
    EXPECT_EQ(Start(), 2);
    EXPECT_TRUE(Same(Con->Errors(), "intlzr: ZEMBREL_PIN is not set: it needs 8 decimal digits.\n"));
}

TEST_F(Typing, CtrlCStopsThroughTheStopPathEndOfInputWithStatusTwo) {
    setenv("ZEMBREL_PIN", "ask", 1);
    Con->Type("12\x03");  // Ctrl-C as a character, where the terminal does not make it a signal
    EXPECT_EQ(Start(), 128 + 2);
    EXPECT_NE(Con->Errors().find("intlzr: stopped (Interrupt)"), std::string::npos) << Masked(Con->Errors());

    SetUp();
    setenv("ZEMBREL_PIN", "ask", 1);
    R.Clk.At(5000000, [] { PlatformRequestStop(15); });  // SIGTERM while the operator types
    Con->AddKey(0, '1');
    Con->AddKey(9000000, '2');
    EXPECT_EQ(Start(), 128 + 15);

    SetUp();
    setenv("ZEMBREL_PIN", "ask", 1);
    Con->Type("1234");
    EXPECT_EQ(Start(), 2);
    EXPECT_NE(Con->Errors().find("input ended while ZEMBREL_PIN was typed"), std::string::npos)
        << Masked(Con->Errors());
}

TEST_F(Typing, TheComponentsSettingIsChecked) {
    struct Case {
        const char *Value, *Key1, *Says;
    } Cases[] = {
        {"4", "ask", "ZEMBREL_KEY_COMPONENTS is malformed: it needs 2 or 3"},
        {"1", "ask", "ZEMBREL_KEY_COMPONENTS is malformed: it needs 2 or 3"},
        {"2", TEST_KEY1, "ZEMBREL_KEY_COMPONENTS applies to keys typed at the start"},
    };
    for (const Case &C : Cases) {
        SetUp();
        setenv("ZEMBREL_KEY_COMPONENTS", C.Value, 1);
        setenv("ZEMBREL_KEY1", C.Key1, 1);
        EXPECT_EQ(Start(), 2) << C.Value;
        EXPECT_NE(Con->Errors().find(C.Says), std::string::npos) << Masked(Con->Errors());
        EXPECT_EQ(Con->Errors().find("type ZEMBREL"), std::string::npos) << "nothing asked before the checks pass";
    }
}

TEST_F(Typing, APinOrBackDoorCodeIsTypedTwiceAndBothEntriesMustAgree) {
    struct Case {
        const char *Name;
        enum Secret Which;
        std::string Good, Other;
        const char *Form;
    } Cases[] = {
        {"ZEMBREL_PIN", SECRET_PIN, TEST_PIN, "97531864", "(8 decimal digits)"},
        {"ZEMBREL_PIN", SECRET_PIN, TEST_PIN, std::string(TEST_PIN).substr(0, 7), "(8 decimal digits)"},
        {"ZEMBREL_BACKDOOR", SECRET_BACKDOOR, TEST_BACKDOOR, "271828", "(6 decimal digits)"},
    };
    for (const Case &C : Cases) {
        const std::string Again =
            std::string("intlzr: type ") + C.Name + " again to confirm " + C.Form + ", then Enter: ";
        const std::string Differ = std::string("intlzr: ") + C.Name + ": the two entries differ; type it again.\n";
        // A second entry that differs: asked again from the start.
        SetUp();
        setenv(C.Name, "ask", 1);
        Con->Type(C.Good + "\r" + C.Other + "\r" + C.Good + "\r" + C.Good + "\r");
        EXPECT_EQ(Start(), -1000) << Masked(Con->Errors());
        EXPECT_TRUE(Same(Value(C.Which), C.Good));
        std::string Errors = Con->Errors();
        size_t At = Errors.find(Again);
        ASSERT_NE(At, std::string::npos) << Masked(Errors);
        EXPECT_EQ(Errors.find(Differ), At + Again.size() + C.Other.size() + 1) << Masked(Errors);
        EXPECT_NE(Errors.find(Again, At + 1), std::string::npos) << Masked(Errors);
        ExpectNoPieceOf({C.Good, C.Other}, Errors);

        // Three disagreeing pairs end the start with status 2.
        SetUp();
        setenv(C.Name, "ask", 1);
        for (int I = 0; I < 3; ++I)
            Con->Type(C.Good + "\r" + C.Other + "\r");
        Con->Type(C.Good + "\r" + C.Good + "\r");
        EXPECT_EQ(Start(), 2);
        Errors = Con->Errors();
        EXPECT_NE(Errors.find(std::string("intlzr: ") + C.Name + ": 3 entries refused; stopping.\n"), std::string::npos)
            << Masked(Errors);
        EXPECT_EQ(Con->KeysLeft(), 2 * (C.Good.size() + 1)) << "nothing read after the third pair";
        EXPECT_TRUE(Same(Value(C.Which), std::string(C.Good.size(), '\0'))) << "a refused entry was kept";
    }
}

// A malformed key names where it is wrong (the triplet's position), never
// what was typed, wherever the key comes from.
TEST_F(Typing, AMalformedKeyNamesThePositionOfItsBadTriplet) {
    const std::string Good = TEST_KEY2;
    const char *Bad[] = {"400", "378", "09a", "3 7", "777"};
    for (int Position = 1; Position <= 8; ++Position) {
        std::string Key = Good;
        Key.replace(static_cast<size_t>(3 * (Position - 1)), 3, Bad[Position % 5]);
        // A second bad triplet later on: the first is named.
        if (Position < 8) Key.replace(21, 3, "999");
        const std::string At = "is malformed at triplet " + std::to_string(Position) +
                               " of 8: it needs exactly 24 octal digits, eight triplets 000 to 377.\n";
        SetUp();
        std::string Environment = EnvironmentMessage("ZEMBREL_KEY2", Key);
        EXPECT_TRUE(Same(Environment, "intlzr: ZEMBREL_KEY2 " + At)) << Position;

        SetUp();
        UnsetSecrets();
        setenv("ZEMBREL_PIN", TEST_PIN, 1);
        setenv("ZEMBREL_BACKDOOR", TEST_BACKDOOR, 1);
        std::string Path = File(std::string("KEY1=") + TEST_KEY1 + "\nKEY2=" + Key + "\n");
        setenv("ZEMBREL_SECRETS_FILE", Path.c_str(), 1);
        EXPECT_EQ(Start(), 2);
        EXPECT_TRUE(Same(Con->Errors(), "intlzr: ZEMBREL_SECRETS_FILE=" + Path + " line 2: KEY2 " + At));

        SetUp();
        setenv("ZEMBREL_KEY2", "ask", 1);
        Con->Type(Key + "\r" + Good + "\r\r");
        EXPECT_EQ(Start(), -1000) << Masked(Con->Errors());
        EXPECT_NE(Con->Errors().find("intlzr: ZEMBREL_KEY2 " + At), std::string::npos) << Masked(Con->Errors());
        for (const std::string &Errors : {Environment, Con->Errors()})
            ExpectNoPieceOf({Key, Good}, Errors);
    }
    // A key of the wrong length names no triplet.
    SetUp();
    EXPECT_TRUE(
        Same(EnvironmentMessage("ZEMBREL_KEY1", "9" + Good),
             "intlzr: ZEMBREL_KEY1 is malformed: it needs exactly 24 octal digits, eight triplets 000 to 377.\n"));
}

// --- DES weak keys ---------------------------------------------------------------

// DES's four weak and twelve semi-weak keys, from their published hexadecimal
// values written as 24 octal digits (eight triplets, one a byte): first with
// the published parity bits, then with every byte's low bit (parity) clear.
struct WeakKey {
    const char *WithParity, *WithoutParity, *Kind;
};
const WeakKey WEAK_KEYS[16] = {
    {"001001001001001001001001", "000000000000000000000000", "weak"},       // 0101010101010101
    {"376376376376376376376376", "376376376376376376376376", "weak"},       // FEFEFEFEFEFEFEFE
    {"340340340340361361361361", "340340340340360360360360", "weak"},       // E0E0E0E0F1F1F1F1
    {"037037037037016016016016", "036036036036016016016016", "weak"},       // 1F1F1F1F0E0E0E0E
    {"001376001376001376001376", "000376000376000376000376", "semi-weak"},  // 01FE01FE01FE01FE
    {"376001376001376001376001", "376000376000376000376000", "semi-weak"},  // FE01FE01FE01FE01
    {"037340037340016361016361", "036340036340016360016360", "semi-weak"},  // 1FE01FE00EF10EF1
    {"340037340037361016361016", "340036340036360016360016", "semi-weak"},  // E01FE01FF10EF10E
    {"001340001340001361001361", "000340000340000360000360", "semi-weak"},  // 01E001E001F101F1
    {"340001340001361001361001", "340000340000360000360000", "semi-weak"},  // E001E001F101F101
    {"037376037376016376016376", "036376036376016376016376", "semi-weak"},  // 1FFE1FFE0EFE0EFE
    {"376037376037376016376016", "376036376036376016376016", "semi-weak"},  // FE1FFE1FFE0EFE0E
    {"001037001037001016001016", "000036000036000016000016", "semi-weak"},  // 011F011F010E010E
    {"037001037001016001016001", "036000036000016000016000", "semi-weak"},  // 1F011F010E010E01
    {"340376340376361376361376", "340376340376360376360376", "semi-weak"},  // E0FEE0FEF1FEF1FE
    {"376340376340376361376361", "376340376340376360376360", "semi-weak"},  // FEE0FEE0FEF1FEF1
};

using WeakKeys = SecretsTest;

// Each of the sixteen, with and without its parity bits, as either key, from
// the environment, the secrets file, an inherited pipe (--secrets-fd), typed
// whole and combined from components: refused with one line naming the key
// and why, never its value; accepted as it is with ZEMBREL_ALLOW_WEAK_KEYS=1.
TEST_F(WeakKeys, EachIsRefusedFromEverySourceAndAcceptedOnlyWithTheSetting) {
    enum Source { ENVIRONMENT, FILE, PIPE, TYPED, COMPONENTS };
    const char *SourceNames[] = {"environment", "file", "pipe", "typed", "components"};
    std::mt19937 Gen(5);
    int Run = 0;
    for (const WeakKey &W : WEAK_KEYS) {
        for (const std::string Key : {W.WithParity, W.WithoutParity}) {
            for (Source From : {ENVIRONMENT, FILE, PIPE, TYPED, COMPONENTS}) {
                for (bool Allowed : {false, true}) {
                    SCOPED_TRACE(std::string(SourceNames[From]) + (Allowed ? ", allowed" : "") + ": key " + Key);
                    bool Second = ++Run % 2 == 0;
                    const char *Name = Second ? "ZEMBREL_KEY2" : "ZEMBREL_KEY1";
                    enum Secret Which = Second ? SECRET_KEY2 : SECRET_KEY1;
                    std::string What = Name;
                    SetUp();
                    if (Allowed) setenv("ZEMBREL_ALLOW_WEAK_KEYS", "1", 1);
                    std::string Component = RandomKey(Gen);
                    int Status = 0;
                    if (From == ENVIRONMENT) {
                        setenv(Name, Key.c_str(), 1);
                        Status = Start();
                    } else if (From == FILE) {
                        unsetenv(Name);
                        std::string Path = File(std::string(Second ? "KEY2=" : "KEY1=") + Key + "\n");
                        setenv("ZEMBREL_SECRETS_FILE", Path.c_str(), 1);
                        What = "ZEMBREL_SECRETS_FILE=" + Path + " line 1: " + (Second ? "KEY2" : "KEY1");
                        Status = Start();
                    } else if (From == PIPE) {
                        unsetenv(Name);
                        int Ends[2];
                        ASSERT_EQ(pipe(Ends), 0);
                        std::string Line = std::string(Second ? "KEY2=" : "KEY1=") + Key + "\n";
                        ASSERT_EQ(write(Ends[1], Line.data(), Line.size()), static_cast<ssize_t>(Line.size()));
                        close(Ends[1]);
                        // The program reads the pipe to its end and closes it.
                        What = "--secrets-fd " + std::to_string(Ends[0]) + " line 1: " + (Second ? "KEY2" : "KEY1");
                        Status = Start({"--secrets-fd", std::to_string(Ends[0])});
                    } else if (From == TYPED) {
                        // Refused, then asked again: a good key is taken.
                        setenv(Name, "ask", 1);
                        Con->Type(Key + "\r" + (Allowed ? "\r" : std::string(TEST_KEY1) + "\r\r"));
                        Status = Start();
                    } else {
                        setenv(Name, "ask", 1);
                        setenv("ZEMBREL_KEY_COMPONENTS", "2", 1);
                        Con->Type(Component + "\r\r" + OracleCombine(Key, Component) + "\r\r\r");
                        What += ", 2 components combined";
                        Status = Start();
                    }
                    const std::string Refusal = "intlzr: " + What + ", the " + (Second ? "second" : "first") +
                                                " key, is a DES " + W.Kind + " key (";
                    const std::string &Errors = Con->Errors();
                    ExpectNoPieceOf({Key}, Errors);
                    if (Allowed) {
                        EXPECT_EQ(Status, -1000) << Masked(Errors);
                        EXPECT_TRUE(Same(Value(Which), Key));
                        EXPECT_EQ(Errors.find("DES"), std::string::npos) << Masked(Errors);
                        continue;
                    }
                    size_t At = Errors.find(Refusal);
                    ASSERT_NE(At, std::string::npos) << Masked(Errors);
                    EXPECT_NE(
                        Errors.find("; choose another key, or set ZEMBREL_ALLOW_WEAK_KEYS=1 on a test bench.\n", At),
                        std::string::npos)
                        << Masked(Errors);
                    EXPECT_EQ(Errors.find(Refusal, At + 1), std::string::npos) << "one line";
                    if (From == TYPED) {
                        EXPECT_EQ(Status, -1000) << Masked(Errors);
                        EXPECT_TRUE(Same(Value(Which), TEST_KEY1)) << "the key typed after the refusal";
                        EXPECT_EQ(Errors.find("check value"), Errors.rfind("check value"))
                            << "no check value of the weak key";
                    } else {
                        EXPECT_EQ(Status, 2);
                        EXPECT_EQ(Errors.find("check value " + OracleCheckValue(Key)), std::string::npos);
                    }
                }
            }
        }
    }
}

// Keys a bit away from a weak one (not a parity bit) are ordinary keys; the
// setting takes 1 or 0 only.
TEST_F(WeakKeys, NearKeysPassAndTheSettingIsChecked) {
    for (const char *Key :
         {"002000000000000000000000", "376376376376376376376374", "340340340340360360360362", TEST_KEY1, TEST_KEY2}) {
        SetUp();
        setenv("ZEMBREL_KEY1", Key, 1);
        EXPECT_EQ(Start(), -1000) << Key << Masked(Con->Errors());
        EXPECT_TRUE(Same(Con->Errors(), ""));
        EXPECT_EQ(WeakKeyKind(Key), nullptr) << Key;
    }
    for (const char *Setting : {"2", "yes", "1 "}) {
        SetUp();
        setenv("ZEMBREL_ALLOW_WEAK_KEYS", Setting, 1);
        EXPECT_EQ(Start(), 2) << Setting;
        EXPECT_TRUE(Same(Con->Errors(),
                         "intlzr: ZEMBREL_ALLOW_WEAK_KEYS is malformed: it needs 1 (DES weak keys allowed, a test "
                         "bench) or 0.\n"));
    }
    SetUp();
    setenv("ZEMBREL_ALLOW_WEAK_KEYS", "0", 1);
    setenv("ZEMBREL_KEY1", WEAK_KEYS[0].WithParity, 1);
    EXPECT_EQ(Start(), 2) << "0 is the default: refused";
}

// --- the secrets file ------------------------------------------------------------

using SecretsFile = SecretsTest;

const std::string GOOD_FILE = std::string("# bench 3, custodians A and B\n\nKEY1=") + TEST_KEY1 +
                              "\r\n  KEY2 = " + TEST_KEY2 + "  \n\t# the PIN of this batch\nPIN=" + TEST_PIN +
                              "\nBACKDOOR=" + TEST_BACKDOOR;

TEST_F(SecretsFile, AGoodFileSuppliesTheSecrets) {
    UnsetSecrets();
    setenv("ZEMBREL_SECRETS_FILE", File(GOOD_FILE).c_str(), 1);
    EXPECT_EQ(Start(), -1000) << Masked(Con->Errors());
    EXPECT_TRUE(Same(Con->Errors(), ""));
    EXPECT_TRUE(Same(Value(SECRET_KEY1), TEST_KEY1));
    EXPECT_TRUE(Same(Value(SECRET_KEY2), TEST_KEY2));
    EXPECT_TRUE(Same(Value(SECRET_PIN), TEST_PIN));
    EXPECT_TRUE(Same(Value(SECRET_BACKDOOR), TEST_BACKDOOR));

    // Some secrets from the file, the others from the environment or typed.
    SetUp();
    unsetenv("ZEMBREL_KEY1");
    unsetenv("ZEMBREL_KEY2");
    setenv("ZEMBREL_PIN", "ask", 1);
    setenv("ZEMBREL_SECRETS_FILE",
           File(std::string("KEY1=") + TEST_KEY2 + "\nKEY2=" + TEST_KEY1 + "\n", S_IRUSR).c_str(), 1);
    Con->Type(std::string(TEST_PIN) + "\r" + TEST_PIN + "\r");
    EXPECT_EQ(Start(), -1000) << Masked(Con->Errors());
    EXPECT_TRUE(Same(Value(SECRET_KEY1), TEST_KEY2));
    EXPECT_TRUE(Same(Value(SECRET_KEY2), TEST_KEY1));
    EXPECT_TRUE(Same(Value(SECRET_PIN), TEST_PIN));
    EXPECT_TRUE(Same(Value(SECRET_BACKDOOR), TEST_BACKDOOR));
}

TEST_F(SecretsFile, EachRefusalIsOneLineNamingTheLineNeverTheValue) {
    const std::string Good = std::string("KEY1=") + TEST_KEY1 + "\nKEY2=" + TEST_KEY2 + "\n";
    struct Case {
        std::string Text;
        mode_t Mode;
        const char *Environment;  // also set in the environment (or nullptr)
        std::string Says;         // "PATH" stands for the file's path
    } Cases[] = {
        {Good, 0644, nullptr,
         "ZEMBREL_SECRETS_FILE=PATH: readable or writable by group or others (mode 0644); "
         "chmod 600 PATH.\n"},
        {Good, 0640, nullptr, "(mode 0640); chmod 600 PATH.\n"},
        {Good, 0620, nullptr, "(mode 0620); chmod 600 PATH.\n"},
        {Good, 0602, nullptr, "(mode 0602); chmod 600 PATH.\n"},
        {Good, 0604, nullptr, "(mode 0604); chmod 600 PATH.\n"},
        {Good + "SECRET=314159\n", 0600, nullptr,
         "ZEMBREL_SECRETS_FILE=PATH line 3: unknown name; the file takes KEY1=, KEY2=, PIN= and BACKDOOR= lines.\n"},
        {Good + "pin=24681357\n", 0600, nullptr, "line 3: unknown name"},
        {Good + "PIN=2468135x\n", 0600, nullptr,
         "ZEMBREL_SECRETS_FILE=PATH line 3: PIN is malformed: it needs exactly 8 decimal digits.\n"},
        {"# keys\nKEY1=413023045067101123145167\n", 0600, nullptr, "line 2: KEY1 is malformed"},
        {"PIN=\n", 0600, nullptr, "line 1: PIN is empty: it needs 8 decimal digits.\n"},
        {"24681357\n", 0600, nullptr, "line 1: not NAME=VALUE"},
        {Good + "\nKEY1=" + TEST_KEY2 + "\n", 0600, nullptr, "line 4: KEY1 is given again (first on line 1)"},
        {Good + "PIN=" + TEST_PIN + "\n", 0600, "ZEMBREL_PIN",
         "intlzr: ZEMBREL_PIN is set in the environment and PIN in ZEMBREL_SECRETS_FILE (line 3): supply each secret "
         "one way only.\n"},
        {Good + std::string(4096, '#'), 0600, nullptr, "longer than 4096 bytes"},
    };
    for (const Case &C : Cases) {
        SetUp();
        UnsetSecrets();
        setenv("ZEMBREL_PIN", TEST_PIN, 1);
        setenv("ZEMBREL_BACKDOOR", TEST_BACKDOOR, 1);
        if (C.Text.find("PIN=") != std::string::npos && !C.Environment) unsetenv("ZEMBREL_PIN");
        std::string Path = File(C.Text, C.Mode);
        setenv("ZEMBREL_SECRETS_FILE", Path.c_str(), 1);
        std::string Says = C.Says;
        for (size_t At; (At = Says.find("PATH")) != std::string::npos;)
            Says.replace(At, 4, Path);
        EXPECT_EQ(Start(), 2) << Says;
        const std::string &Errors = Con->Errors();
        EXPECT_NE(Errors.find(Says), std::string::npos) << Masked(Errors);
        EXPECT_EQ(Lines(Errors), 1u) << Masked(Errors);
        ExpectNoPieceOf({TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR, "2468135x", "413023045067"}, Errors);
    }
}

TEST_F(SecretsFile, OnlyTheUsersOwnRegularFile) {
    std::string Theirs = "/etc/passwd";  // a regular file of root's
    if (geteuid() == 0) {
        Theirs = File(std::string("KEY1=") + TEST_KEY1 + "\n");
        ASSERT_EQ(chown(Theirs.c_str(), 65534, 65534), 0);
    }
    // A link to a good file of the user's own: never followed.
    std::string Own = File(std::string("KEY1=") + TEST_KEY1 + "\n"), Link = Own + ".link";
    unlink(Link.c_str());
    ASSERT_EQ(symlink(Own.c_str(), Link.c_str()), 0);
    struct Case {
        std::string Path, Says;
    } Cases[] = {
        {Theirs, "ZEMBREL_SECRETS_FILE=" + Theirs + ": owned by uid "},
        {Theirs, "then chmod 600 " + Theirs + ".\n"},
        {"/nonexistent/secrets", "cannot be read (No such file or directory)"},
        {"/tmp", "not a regular file"},
        {"/dev/null", "not a regular file"},  // a device is refused before it is opened
        {Link, "ZEMBREL_SECRETS_FILE=" + Link + ": a symbolic link, which is never followed; name the file itself.\n"},
    };
    for (const Case &C : Cases) {
        SetUp();
        unsetenv("ZEMBREL_KEY1");
        setenv("ZEMBREL_SECRETS_FILE", C.Path.c_str(), 1);
        EXPECT_EQ(Start(), 2) << C.Path;
        EXPECT_NE(Con->Errors().find(C.Says), std::string::npos) << Masked(Con->Errors());
        EXPECT_EQ(Lines(Con->Errors()), 1u) << Masked(Con->Errors());
    }
    unlink(Link.c_str());
}

// A file replaced between the look at its path and its open (by a file of
// the user's own, private, even the same lines) is refused: what was looked
// at is not what was opened.
TEST_F(SecretsFile, AFileReplacedBetweenItsLookAndItsOpenIsRefused) {
    UnsetSecrets();
    std::string Path = File(GOOD_FILE), Other = File(GOOD_FILE);
    setenv("ZEMBREL_SECRETS_FILE", Path.c_str(), 1);
    SwapAt = Path.c_str();
    SwapIn = Other.c_str();
    int Status = Start();
    bool Swapped = SwapIn == nullptr;
    SwapIn = SwapAt = nullptr;
    ASSERT_TRUE(Swapped) << "the file was never opened by its path";
    EXPECT_EQ(Status, 2);
    EXPECT_TRUE(Same(Con->Errors(),
                     "intlzr: ZEMBREL_SECRETS_FILE=" + Path + ": changed while it was opened; try again.\n"));
}

TEST_F(SecretsFile, ItsContentsAreWipedOnceRead) {
    struct Case {
        std::string Text;
        int Status;
    } Cases[] = {
        {GOOD_FILE, -1000}, {GOOD_FILE + "\nPIN=1\n", 2},  // refused: wiped all the same
    };
    for (const Case &C : Cases) {
        SetUp();
        UnsetSecrets();
        setenv("ZEMBREL_SECRETS_FILE", File(C.Text).c_str(), 1);
        WipeRecorder Wipes;
        EXPECT_EQ(Start(), C.Status) << Masked(Con->Errors());
        const WipeRecorder::Wipe *Buffer = Wipes.Holding("KEY1=" + std::string(TEST_KEY1));
        ASSERT_NE(Buffer, nullptr) << "the file's buffer was never wiped";
        EXPECT_TRUE(Same(Buffer->Before, C.Text)) << "the whole file, as read";
        const char *Now = static_cast<const char *>(Buffer->Where);
        EXPECT_TRUE(Same(std::string(Now, Buffer->Before.size()), std::string(Buffer->Before.size(), '\0')));
    }
}

// --- locked memory ---------------------------------------------------------------------

// The kilobytes locked of the mapping that begins at Start (/proc/self/smaps).
long LockedKbOfMapping(const void *Start) {
    char Begin[32];
    std::snprintf(Begin, sizeof Begin, "%lx-", reinterpret_cast<unsigned long>(Start));
    std::ifstream Maps("/proc/self/smaps");
    std::string Line;
    bool Inside = false;
    while (std::getline(Maps, Line)) {
        if (Line.find('-') != std::string::npos && Line.find(' ') > Line.find('-') && std::isxdigit(Line[0]))
            Inside = Line.rfind(Begin, 0) == 0;
        if (Inside && Line.rfind("Locked:", 0) == 0) return std::stol(Line.substr(7));
    }
    return -1;
}

TEST(LockedMemory, ABufferOfSecretsIsLockedIntoMemory) {
    long Page = sysconf(_SC_PAGESIZE);
    // Two pages between two that cannot be touched: a mapping of their own,
    // which the kernel cannot merge with a neighbour that would begin it
    // (another anonymous mapping just below).
    void *Area = mmap(nullptr, static_cast<size_t>(4 * Page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(Area, MAP_FAILED);
    char *Mapping = static_cast<char *>(Area) + Page;
    ASSERT_EQ(mprotect(Mapping, static_cast<size_t>(2 * Page), PROT_READ | PROT_WRITE), 0);
    EXPECT_EQ(LockedKbOfMapping(Mapping), 0);
    // A record across the boundary of two pages locks both.
    LockSecret(Mapping + Page - 50, 113);
    EXPECT_EQ(LockedKbOfMapping(Mapping), 2 * Page / 1024);
    WipeSecretsOnExit();  // takes the buffer out before it is unmapped
    munmap(Area, static_cast<size_t>(4 * Page));
}

// --- the way out ---------------------------------------------------------------------

TEST(SecretsWayOut, TheProfileRecordAndTheSettingsAreWipedOnEveryWayOut) {
    struct Case {
        const char *How;
        int Status;
    } Cases[] = {{"end of input", 0}, {"SIGTERM", 128 + 15}};
    for (const Case &C : Cases) {
        Rig R(TestBench("ok"));
        UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
        R.Con.AddPipedKeys(1);  // the summary; the program ends at the first card's key
        if (std::strcmp(C.How, "SIGTERM") == 0) R.Clk.At(2000000, [] { PlatformRequestStop(15); });
        WipeRecorder Wipes;
        char Name[] = "intlzr";
        char *Argv[] = {Name, nullptr};
        int Status = R.RunUntilExit([&] { IntlzrMain(1, Argv); });
        EXPECT_EQ(Status, C.Status) << C.How;
        bool Record = false;
        for (const auto &W : Wipes.Wipes)
            Record = Record || (W.Before.size() == sizeof(Zembrel) && W.Before.find(TEST_KEY1) != std::string::npos &&
                                W.Before.find(TEST_PIN) != std::string::npos);
        EXPECT_TRUE(Record) << C.How << ": the profile record was not wiped on the way out";
        char BackDoor[6];
        CopySecret(SECRET_BACKDOOR, BackDoor);
        EXPECT_TRUE(Same(std::string(BackDoor, 6), std::string(6, '\0'))) << C.How;
    }
}

// --- more of the typed entry ------------------------------------------------------

// Only Enter goes on from a check value: a NUL (Ctrl-@, Ctrl-Space) is a
// key like any other, not the end of input.
TEST_F(Typing, ANulKeyAtACheckValueIsNeitherEnterNorTheEnd) {
    setenv("ZEMBREL_KEY1", "ask", 1);
    Con->Type(std::string(TEST_KEY1) + "\r");
    Con->AddKey(0, 0);
    Con->Type("\r");
    EXPECT_EQ(Start(), -1000) << Masked(Con->Errors());
    EXPECT_TRUE(Same(Value(SECRET_KEY1), TEST_KEY1));
    EXPECT_EQ(Con->Errors().find("input ended"), std::string::npos) << Masked(Con->Errors());
    EXPECT_EQ(Con->KeysLeft(), 0u);
}

// What was typed ahead is dropped just before each prompt and each check
// value is shown, and nowhere else: only keys typed after it answer it.
TEST_F(Typing, TypedAheadKeysAreDroppedBeforeEachPromptAndCheckValue) {
    setenv("ZEMBREL_KEY1", "ask", 1);
    setenv("ZEMBREL_PIN", "ask", 1);
    Con->Type(std::string(TEST_KEY1) + "\r\r" + TEST_PIN + "\r" + TEST_PIN + "\r");
    ASSERT_EQ(Start(), -1000) << Masked(Con->Errors());
    const std::string &Errors = Con->Errors();
    std::vector<size_t> Expected;  // where each line that asks for keys begins
    for (size_t At = 0; At < Errors.size();) {
        if (Errors.compare(At, 13, "intlzr: type ") == 0 || Errors.compare(At, 34, "intlzr: ZEMBREL_KEY1: check value ") == 0)
            Expected.push_back(At);
        size_t End = Errors.find('\n', At);
        At = End == std::string::npos ? Errors.size() : End + 1;
    }
    EXPECT_EQ(Expected.size(), 4u) << Masked(Errors);  // three prompts and one check value
    EXPECT_EQ(Con->DiscardsAt, Expected) << Masked(Errors);
}

// The eight bytes of a key of 24 octal digits.
std::string KeyBytes(const std::string &Key) {
    std::string Bytes;
    for (size_t I = 0; I < 24; I += 3)
        Bytes += static_cast<char>((Key[I] - '0') * 64 + (Key[I + 1] - '0') * 8 + (Key[I + 2] - '0'));
    return Bytes;
}

// A buffer of the program's own, not a passing copy on this thread's stack
// (a call's locals, wiped as it returns).
bool NotOnTheStack(const void *Where) {
    char Here = 0;
    uintptr_t At = reinterpret_cast<uintptr_t>(Where), Stack = reinterpret_cast<uintptr_t>(&Here);
    uintptr_t Reach = 8u << 20;  // far more than the calls of a test ever take
    return At > Stack + Reach || At + Reach < Stack;
}

// The bytes a key's components are combined into: wiped once the key is
// written out, and on the way out when the entry is stopped half done (they
// hold the components typed so far).
TEST_F(Typing, TheCombinedBytesOfTheComponentsAreWipedOnceUsedAndOnTheWayOut) {
    std::mt19937 Gen(29);
    const std::string First = RandomKey(Gen), Second = RandomKey(Gen);
    const std::string Combined = OracleCombine(OracleCombine(std::string(24, '0'), First), Second);

    // Stopped at the second component: the first's bytes are wiped on the
    // way out.
    {
        setenv("ZEMBREL_KEY2", "ask", 1);
        setenv("ZEMBREL_KEY_COMPONENTS", "2", 1);
        WipeRecorder Wipes;
        Con->Type(First + "\r\r" + "12\x03");
        EXPECT_EQ(Start(), 128 + 2) << Masked(Con->Errors());
        bool Wiped = false;
        for (const auto &W : Wipes.Wipes)
            Wiped = Wiped || (W.Before == KeyBytes(First) && NotOnTheStack(W.Where));
        EXPECT_TRUE(Wiped) << "the combined bytes of the first component were not wiped on the way out";
    }
    // Done: the combined bytes are wiped at once, and hold nothing after.
    SetUp();
    setenv("ZEMBREL_KEY2", "ask", 1);
    setenv("ZEMBREL_KEY_COMPONENTS", "2", 1);
    WipeRecorder Wipes;
    Con->Type(First + "\r\r" + Second + "\r\r\r");
    ASSERT_EQ(Start(), -1000) << Masked(Con->Errors());
    EXPECT_TRUE(Same(Value(SECRET_KEY2), Combined));
    const WipeRecorder::Wipe *Bytes = nullptr;
    for (const auto &W : Wipes.Wipes)
        if (W.Before == KeyBytes(Combined) && NotOnTheStack(W.Where)) Bytes = &W;
    ASSERT_NE(Bytes, nullptr) << "the combined key's bytes were not wiped once it was written";
    EXPECT_TRUE(Same(std::string(static_cast<const char *>(Bytes->Where), 8), std::string(8, '\0')));
}

// --- the inherited pipe ------------------------------------------------------------

// A stop check that also bounds the read: it says "stop" once the read has
// asked more often than a pipe whose bytes and end are there needs (a read
// that never moves on fails at once, not at the test's time limit).
int Asked = 0;
int AskedLimit = 50;
int ErrnoToLeave = 0;
int StopAfterTooManyLooks() {
    if (ErrnoToLeave) errno = ErrnoToLeave;  // as an interrupted call before may leave it
    return ++Asked > AskedLimit ? 15 : 0;
}

// A pipe holding Text, its write end closed; the read end.
int PipeHolding(const std::string &Text) {
    int Ends[2];
    if (pipe(Ends) != 0) return -1;
    if (write(Ends[1], Text.data(), Text.size()) != static_cast<ssize_t>(Text.size())) return -1;
    close(Ends[1]);
    return Ends[0];
}

using SecretsPipe = SecretsTest;

TEST_F(SecretsPipe, ReadToItsEndWithTheStopLookedAtInBetween) {
    char Buffer[SECRETS_FILE_MAX];
    struct Case {
        const char *What;
        std::string Text;
        int Errno;
        bool Ok;
        const char *Problem;
    } Cases[] = {
        {"four lines", GOOD_FILE, 0, true, ""},
        {"nothing", "", 0, true, ""},
        {"exactly the buffer", std::string(SECRETS_FILE_MAX, '#'), 0, true, ""},
        {"one byte more", std::string(SECRETS_FILE_MAX + 1, '#'), 0, false,
         "more than 4096 bytes; the pipe takes the four lines of a secrets file"},
        {"an interruption's errno left behind", GOOD_FILE, EINTR, true, ""},
    };
    for (const Case &C : Cases) {
        int Fd = PipeHolding(C.Text);
        ASSERT_GE(Fd, 0);
        Asked = 0;
        ErrnoToLeave = C.Errno;
        size_t Length = 0;
        std::string Problem;
        bool Ok = ReadInheritedPipe(Fd, Buffer, sizeof Buffer, Length, Problem, StopAfterTooManyLooks);
        ErrnoToLeave = 0;
        EXPECT_LE(Asked, AskedLimit) << C.What << ": the read did not move on";
        EXPECT_EQ(Ok, C.Ok) << C.What << ": " << Problem;
        EXPECT_EQ(Problem, C.Problem) << C.What;
        if (C.Ok) {
            EXPECT_EQ(std::string(Buffer, Length), C.Text) << C.What;
        }
        EXPECT_EQ(fcntl(Fd, F_GETFD), -1) << C.What << ": the pipe was not closed";
    }
}

// What is refused as the pipe: each with its reason, a file closed unread.
TEST_F(SecretsPipe, NotAPipeIsRefusedWithItsReason) {
    char Buffer[64];
    std::string File = this->File(GOOD_FILE);
    int FileFd = open(File.c_str(), O_RDONLY);
    ASSERT_GE(FileFd, 3);
    int Closed = dup(FileFd);
    close(Closed);
    struct Case {
        long long Fd;
        const char *Problem;
    } Cases[] = {
        {2, "it needs a descriptor number from 3 up"},
        {-4, "it needs a descriptor number from 3 up"},
        {1000001, "it needs a descriptor number from 3 up"},
        {Closed, "not an open descriptor; pass the read end of a pipe"},
        {FileFd, "not a pipe; the secrets never come from a file this way, pass the read end of a pipe"},
    };
    for (const Case &C : Cases) {
        size_t Length = 7;
        std::string Problem;
        EXPECT_FALSE(ReadInheritedPipe(C.Fd, Buffer, sizeof Buffer, Length, Problem, nullptr)) << C.Fd;
        EXPECT_EQ(Problem, C.Problem) << C.Fd;
        EXPECT_EQ(Length, 0u) << C.Fd;
    }
    EXPECT_EQ(fcntl(FileFd, F_GETFD), -1) << "the file was not closed";
}

// A stop noted while the writer holds the pipe open ends the read: false,
// and nothing said (the caller takes the stop and says so).
TEST_F(SecretsPipe, AStopWhileTheWriterHoldsThePipeEndsTheReadSayingNothing) {
    int Ends[2];
    ASSERT_EQ(pipe(Ends), 0);
    ASSERT_EQ(write(Ends[1], "PIN=", 4), 4);  // and the writer never ends it
    // Were the stop not looked at, the read would wait for good: the writer
    // gives up after ten seconds, and the read's end then shows it.
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
    std::thread Writer([&] {
        std::unique_lock<std::mutex> Hold(Lock);
        Ended.wait_for(Hold, std::chrono::seconds(10), [&] { return Done; });
        close(Ends[1]);
    });
    Asked = 0;
    AskedLimit = 3;
    SecretsUseStopCheck(StopAfterTooManyLooks);
    FileSecret Found[4];
    auto Began = std::chrono::steady_clock::now();
    bool Ok = ReadSecretsPipe(Ends[0], Found);
    bool Soon = std::chrono::steady_clock::now() - Began < std::chrono::seconds(10);
    SecretsUseStopCheck(nullptr);
    AskedLimit = 50;
    {
        std::lock_guard<std::mutex> Hold(Lock);
        Done = true;
    }
    Ended.notify_one();
    Writer.join();
    EXPECT_FALSE(Ok);
    EXPECT_TRUE(Soon) << "the read ended only when the writer gave up, not at the stop";
    EXPECT_TRUE(Same(Con->Errors(), ""));
    for (const FileSecret &F : Found)
        EXPECT_EQ(F.Line, 0);
}

// --- the buffers held ------------------------------------------------------------

// Four buffers of the program's are held for the way out; a fifth is locked
// all the same but not held, and nothing else is touched.
TEST(LockedMemory, FourHeldBuffersAreWipedOnTheWayOutAndAFifthIsLeftAsItIs) {
    WipeSecretsOnExit();  // nothing held from before
    char Buffers[6][16];
    for (auto &B : Buffers)
        std::memset(B, 'x', sizeof B);
    for (auto &B : Buffers)
        LockSecret(B, sizeof B);
    WipeSecretsOnExit();
    for (int I = 0; I < 6; ++I)
        EXPECT_EQ(std::string(Buffers[I], 16), std::string(16, I < 4 ? '\0' : 'x')) << "buffer " << I;
    std::memset(Buffers[0], 'y', 16);
    WipeSecretsOnExit();  // held once: a second way out touches none
    EXPECT_EQ(std::string(Buffers[0], 16), std::string(16, 'y'));
}

// Where the system refuses to lock (here an address with no memory behind
// it), the reason says so, with the locked-memory limit when there is one.
TEST(LockedMemory, ARefusalNamesTheReasonAndTheLimit) {
    long Page = sysconf(_SC_PAGESIZE);
    void *Area = mmap(nullptr, static_cast<size_t>(Page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(Area, MAP_FAILED);
    munmap(Area, static_cast<size_t>(Page));
    struct rlimit Old;
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &Old), 0);
    struct rlimit Finite = Old;
    Finite.rlim_cur = 64 * 1024;
    if (Old.rlim_max != RLIM_INFINITY && Old.rlim_max < Finite.rlim_cur) Finite.rlim_cur = Old.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &Finite), 0);
    std::string Why;
    bool Locked = LockMemory(Area, static_cast<size_t>(Page), Why);
    std::string WithLimit = Why;
    bool Unlimited = false;
    if (Old.rlim_max == RLIM_INFINITY) {
        struct rlimit None = Old;
        None.rlim_cur = RLIM_INFINITY;
        Unlimited = setrlimit(RLIMIT_MEMLOCK, &None) == 0;
        Why.clear();
        EXPECT_FALSE(LockMemory(Area, static_cast<size_t>(Page), Why));
    }
    setrlimit(RLIMIT_MEMLOCK, &Old);
    EXPECT_FALSE(Locked);
    EXPECT_EQ(WithLimit, std::string("mlock: ") + std::strerror(ENOMEM) + "; locked-memory limit " +
                             std::to_string(Finite.rlim_cur / 1024) + " KiB");
    if (Unlimited) {
        EXPECT_EQ(Why, std::string("mlock: ") + std::strerror(ENOMEM));
    }
}

}  // namespace
