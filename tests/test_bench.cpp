// The simulated card on its own: its firmware texts against the program's
// table, its cipher, a wrong byte of the program's table failing a whole
// card, the card state machine under any byte sequence in any state, and
// its records bounded.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "card_cipher.h"
#include "card_firmware.h"
#include "harness.h"
#include "zembrel.h"

namespace {

// The first byte where the bench's texts and a table in the program's
// layout differ, named; "" when all 640 display bytes agree.
std::string FirstDifference(const uint8_t (&Bench)[CARD_LANGUAGES][CARD_PROMPTS][CARD_TEXT_BYTES],
                            const char (&Program)[8][10][9]) {
    for (int L = 0; L < CARD_LANGUAGES; ++L)
        for (int P = 0; P < CARD_PROMPTS; ++P)
            for (int I = 0; I < CARD_TEXT_BYTES; ++I) {
                uint8_t Theirs = static_cast<uint8_t>(Program[L][P][I]);
                if (Bench[L][P][I] == Theirs) continue;
                char Text[128];
                std::snprintf(Text, sizeof Text, "language %d, prompt %d, byte %d: bench 0x%02X, program 0x%02X", L, P,
                              I, Bench[L][P][I], Theirs);
                return Text;
            }
    return "";
}

TEST(BenchFirmware, TextsAreTheProgramsTableByteForByte) {
    EXPECT_EQ(FirstDifference(CardFirmwareTexts, LanguageTable), "");
    // The check names the byte: one changed in a copy of the program's table.
    char Copy[8][10][9];
    std::memcpy(Copy, LanguageTable, sizeof Copy);
    Copy[5][4][1] = 'o';
    EXPECT_EQ(FirstDifference(CardFirmwareTexts, Copy), "language 5, prompt 4, byte 1: bench 0xBD, program 0x6F");
    EXPECT_EQ(CardText(5, PROMPT_NEW_PIN), "N\xBDvo PIN");
    EXPECT_EQ(CardText(8, 0), "");
    EXPECT_EQ(CardText(0, CARD_PROMPTS), "");
}

// Known answers of DES (NIST SP 800-17, variable key and variable plaintext).
TEST(BenchCipher, DesKnownAnswers) {
    struct Case {
        uint8_t Key[8], In[8], Out[8];
    } Cases[] = {
        {{0x80, 1, 1, 1, 1, 1, 1, 1}, {0}, {0x95, 0xA8, 0xD7, 0x28, 0x13, 0xDA, 0xA9, 0x4D}},
        {{1, 1, 1, 1, 1, 1, 1, 1}, {0x80, 0, 0, 0, 0, 0, 0, 0}, {0x95, 0xF8, 0xA5, 0xE5, 0xDD, 0x31, 0xD9, 0x00}},
        // Parity bits are ignored: 0x81 is 0x80 with its lowest bit set.
        {{0x81, 0, 0, 0, 0, 0, 0, 0}, {0}, {0x95, 0xA8, 0xD7, 0x28, 0x13, 0xDA, 0xA9, 0x4D}},
    };
    for (const Case &C : Cases) {
        uint8_t Out[8];
        CardEncryptBlock(C.Key, C.In, Out);
        EXPECT_EQ(Hex(std::vector<uint8_t>(Out, Out + 8)), Hex(std::vector<uint8_t>(C.Out, C.Out + 8)));
    }
}

// The program's table made writable for a moment, one byte changed, and
// put back as it was (and read-only again) however the test ends.
class PatchedTable {
  public:
    PatchedTable(int Language, int Prompt, int Index)
        : at_(const_cast<char *>(&LanguageTable[Language][Prompt][Index])) {
        long Page = sysconf(_SC_PAGESIZE);
        start_ =
            reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(&LanguageTable) & ~static_cast<uintptr_t>(Page - 1));
        length_ = static_cast<size_t>(reinterpret_cast<const char *>(&LanguageTable) + sizeof LanguageTable - start_);
        ok_ = mprotect(start_, length_, PROT_READ | PROT_WRITE) == 0;
        if (ok_) {
            was_ = *at_;
            *at_ = static_cast<char>(was_ ^ 0x01);  // never a zero byte: that would shorten the text
        }
    }
    ~PatchedTable() {
        if (!ok_) return;
        *at_ = was_;
        mprotect(start_, length_, PROT_READ);
    }
    bool Ok() const { return ok_; }

  private:
    char *at_;
    char *start_ = nullptr;
    size_t length_ = 0;
    bool ok_ = false;
    char was_ = 0;
};

TEST(BenchFirmware, AWrongByteInTheProgramsTableFailsAWholeCard) {
    struct Case {
        int Language, Prompt, Index;
        int Code;  // of a good card, the built-in profile (language 0)
    } Cases[] = {
        {0, 9, 0, -3}, {0, 9, 7, -3}, {0, 0, 0, -4},  {0, 1, 6, -4},  {0, 3, 4, -6},
        {0, 4, 0, -8}, {0, 5, 7, -9}, {0, 6, 2, -10}, {0, 7, 7, -11}, {0, 8, 0, -1},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE("LanguageTable[" + std::to_string(C.Language) + "][" + std::to_string(C.Prompt) + "][" +
                     std::to_string(C.Index) + "]");
        int Code = 0;
        {
            PatchedTable Patch(C.Language, C.Prompt, C.Index);
            ASSERT_TRUE(Patch.Ok()) << "mprotect failed";
            Zembrel Card;
            TestProfile(&Card);
            Rig R(TestBench("ok"));
            SetPort(COM1_BASE);
            Code = InitializeCard(&Card);
        }
        EXPECT_EQ(Code, C.Code);
    }
    // And unpatched, the same card passes.
    Zembrel Card;
    TestProfile(&Card);
    Rig R(TestBench("ok"));
    SetPort(COM1_BASE);
    EXPECT_EQ(InitializeCard(&Card), 0);
}

// ---------------------------------------------------------------- the card

// Plays the program's side of the line against a bench in simulated time.
class CardDriver {
  public:
    explicit CardDriver(BenchOptions Options = TestBench("ok")) {
        bench_ = std::make_unique<SimBench>(clock_, std::move(Options),
                                            [this](uint8_t B) { received_ += static_cast<char>(B); });
        clock_.AdvanceTo(1);
    }

    void Wait(int64_t Us) { clock_.AdvanceTo(clock_.Now() + Us); }
    // One byte with RTS as given, a character time on the line.
    void Byte(uint8_t B, bool Rts) {
        if (Rts != rts_) bench_->OnModem(true, Rts);
        rts_ = Rts;
        bench_->OnByte(B, Rts);
        Wait(4167);
        if (!bench_->Consistent()) ++inconsistent_;
    }
    void Fixture(uint8_t Command) {
        Byte(Command, true);
        Wait(10000);
    }
    void Codes(const std::vector<uint8_t> &Bytes) {
        for (uint8_t B : Bytes)
            Byte(B, false);
    }
    // A display request: what the card sent back.
    std::string Read() {
        received_.clear();
        Byte(CARD_READ_DISPLAY, false);
        Wait(100000);
        std::string Got = received_;
        received_.clear();
        return Got;
    }
    void Triplet(int A, int B, int C) {
        Codes({static_cast<uint8_t>(A), static_cast<uint8_t>(B), static_cast<uint8_t>(C), CARD_ENTER});
    }

    // Link: wakes the card and keys in the code; the locked display read.
    std::string Link() {
        Fixture(FIX_CARD_STATUS);
        Fixture(FIX_PULSE_ON);
        Wait(1000000);
        Fixture(FIX_PULSE_OFF);
        bench_->OnModem(true, false);
        rts_ = false;
        Wait(100000);
        received_.clear();
        for (char C : std::string(TEST_BACKDOOR))
            Byte(static_cast<uint8_t>(C - '0'), false);
        Wait(100000);
        std::string Got = received_;
        received_.clear();
        return Got;
    }
    // Options: Decimal/Phone off, user ID as given, language 0, Keys keys.
    void Options(bool UserId, int Keys) {
        Fixture(FIX_LOADING);
        Read();  // "Options?"
        Triplet(0, 0, 0);
        Triplet(UserId ? 1 : 0, 0, 0);
        Triplet(0, 0, Keys);
    }
    void Key() {
        for (int I = 0; I < 8; ++I)
            Triplet(0, I, 1);
    }
    void UserId() {
        for (char C : std::string("ZB-00001"))
            Triplet(C / 64, C / 8 % 8, C % 8);
    }
    void Pin() { Codes({2, 4, 6, 8, 1, 3, 5, 7}); }

    SimBench &Bench() { return *bench_; }
    int Inconsistent() const { return inconsistent_; }

  private:
    Clock clock_{true, 1};
    std::unique_ptr<SimBench> bench_;
    std::string received_;
    bool rts_ = false;
    int inconsistent_ = 0;
};

// Stray digits after the last Enter of the key or user-ID stage, the
// display read, then the PIN dialogue: the new PIN starts afresh.
TEST(BenchCard, DigitsLeftOverFromAStageNeverReachTheNextOne) {
    struct Case {
        bool UserId;
        int Stray;
    } Cases[] = {{true, 1}, {true, 3}, {true, 7}, {true, 14}, {true, 100}, {false, 5}, {false, 14}};
    for (const Case &C : Cases) {
        SCOPED_TRACE(std::string(C.UserId ? "after the user ID, " : "after the key, ") + std::to_string(C.Stray) +
                     " stray digits");
        CardDriver D;
        ASSERT_EQ(D.Link(), "        Locked  ");
        D.Options(C.UserId, 1);
        EXPECT_EQ(D.Read(), "Key1?   ");
        D.Key();
        if (C.UserId) {
            EXPECT_EQ(D.Read().size(), 8u);  // the check value
            EXPECT_EQ(D.Read(), "User ID?");
            D.UserId();
        }
        D.Codes(std::vector<uint8_t>(static_cast<size_t>(C.Stray), 7));
        EXPECT_EQ(D.Read().size(), 8u);  // the user ID or the check value
        EXPECT_EQ(D.Read(), "New PIN?");
        D.Pin();
        EXPECT_EQ(D.Read(), "Verify  ");
        D.Pin();
        EXPECT_EQ(D.Read(), "Card OK ");
        EXPECT_EQ(D.Read(), "PIN?    ");
        EXPECT_EQ(D.Inconsistent(), 0);
    }
}

// Into each state, then digits, Enters, every byte value and a seeded
// random stream; every counter stays within its array after every byte, and
// the next card goes through as a good card does.
TEST(BenchCard, AnyByteSequenceInAnyStateStaysWithinTheCardsArrays) {
    const char *const States[] = {"asleep", "code", "options", "key", "user ID", "new PIN", "verify", "done"};
    for (int S = 0; S < 8; ++S) {
        SCOPED_TRACE(States[S]);
        CardDriver D;
        if (S >= 1) {
            D.Fixture(FIX_CARD_STATUS);
            D.Fixture(FIX_PULSE_ON);
            D.Fixture(FIX_PULSE_OFF);
            D.Byte(3, false);  // the first digit of the code: the card is in its code state
        }
        if (S >= 2) D.Codes({1, 4, 1, 5, 9});
        if (S == 2) D.Codes({0, 0, 0, CARD_ENTER});
        if (S >= 3) {
            D.Triplet(0, 0, 0);
            D.Triplet(1, 0, 0);
            D.Triplet(0, 0, 2);
        }
        if (S >= 4) {
            D.Key();
            D.Read();
            D.Read();
            D.Key();
            D.Read();
            EXPECT_EQ(D.Read(), "User ID?");
        }
        if (S >= 5) {
            D.UserId();
            D.Read();
            EXPECT_EQ(D.Read(), "New PIN?");
        }
        if (S >= 6) {
            D.Pin();
            EXPECT_EQ(D.Read(), "Verify  ");
        }
        if (S >= 7) {
            D.Pin();
            EXPECT_EQ(D.Read(), "Card OK ");
        }
        D.Codes(std::vector<uint8_t>(1000, 9));
        D.Codes(std::vector<uint8_t>(20, CARD_ENTER));
        for (int B = 0; B < 256; ++B)
            D.Byte(static_cast<uint8_t>(B), false);
        std::mt19937 Random(static_cast<unsigned>(S + 1));
        std::uniform_int_distribution<int> Code(0, 13);
        for (int I = 0; I < 5000; ++I)
            D.Byte(static_cast<uint8_t>(Code(Random)), false);
        EXPECT_EQ(D.Inconsistent(), 0);
        // Released, the next card is a good card from its start.
        D.Fixture(FIX_RELEASE);
        D.Wait(1500000);
        EXPECT_EQ(D.Link(), "        Locked  ");
        D.Options(false, 0);
        EXPECT_EQ(D.Read(), "New PIN?");
        EXPECT_EQ(D.Inconsistent(), 0);
    }
}

TEST(BenchRecords, KeptForTheCardsAskedForAndEachListBounded) {
    struct Case {
        size_t Keep;
        size_t Left;  // records after the sixth card is seated
    } Cases[] = {{SIZE_MAX, 6}, {2, 2}, {1, 1}, {0, 0}};
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Keep);
        BenchOptions O = TestBench("ok");
        O.KeepRecords = C.Keep;
        CardDriver D(O);
        for (int Card = 0; Card < 5; ++Card) {
            D.Fixture(FIX_RELEASE);
            D.Wait(1500000);
        }
        EXPECT_EQ(D.Bench().CardNumber(), 6);
        ASSERT_EQ(D.Bench().Records().size(), C.Left);
        if (C.Left > 0) {
            EXPECT_EQ(D.Bench().Records().back().Number, 6);
        }
    }
    // A flood on one card fills its list up to the limit, then no further.
    CardDriver D;
    for (size_t I = 0; I < RECORD_LIST_LIMIT + 10; ++I)
        D.Bench().OnByte(5, false);  // a sleeping card takes codes without a word
    EXPECT_EQ(D.Bench().Records().back().CardBytes.size(), RECORD_LIST_LIMIT);
    EXPECT_TRUE(D.Bench().Records().back().Truncated);
}

}  // namespace
