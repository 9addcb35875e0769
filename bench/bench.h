/*
 * bench.h - the simulated bench: a fixture and the cards seated in it, on
 * one serial line where RTS selects the partner. Used in-process behind the
 * emulated UART (ZEMBREL_DEVICE=sim) and served over RFC 2217 by
 * zembrel-bench.
 *
 * What it does, seen from the line:
 * - RTS raised: each byte is a fixture command, answered by one byte after
 *   the fixture's latency, unless RTS has dropped by then (that answer is
 *   never sent). FIX_CARD_STATUS bit 0 tells a seated card; FIX_FAILED is
 *   answered 0x02 (non-zero, bit 0 clear); every other command 0x01.
 * - RTS low: each byte is a card code. A sleeping card ignores it. A card
 *   woken by FIX_PULSE_ON then FIX_PULSE_OFF sends its blank display once RTS
 *   is low, takes the six back-door digits (no reply) and sends the locked
 *   display, then shows "Options?". Digits and Enter of a triplet get one
 *   reply byte each; PIN digits none; a display request gets the display's
 *   characters up to its first zero byte. The display moves on once read.
 * - FIX_RELEASE takes the card out; the next one is seated after the swap
 *   time. After a failed link the same happens once FIX_FAILED was answered
 *   non-zero.
 *
 * The card has its own firmware: its display texts (card_firmware.h) and its
 * DES (card_cipher.h); of the program it knows only the fixture commands and
 * card codes. It takes any byte sequence in any state: every counter starts
 * afresh at each change of state, every index is checked against its array
 * (Consistent() says so), and keys it has no use for are ignored as a real
 * keypad's would be. Records of what each card saw are kept for as many
 * cards as BenchOptions::KeepRecords says, each list at most
 * RECORD_LIST_LIMIT entries.
 *
 * Scenarios, one per card, cycled; faults combine with '+':
 *   ok              a good card
 *   lateseat[:S]    seated S seconds late (default 6)
 *   nowake          never shows the blank display
 *   badcode         expects another back-door code
 *   lockedsecond    shows the locked display only on the second attempt
 *   badkey[:N]      takes a digit of key N (default 1) wrongly
 *   skipuid         never shows the user-ID prompt
 *   baduserid       shows the user ID wrongly
 *   pinstop:N       the PIN dialogue stops at its display N (1 new PIN,
 *                   2 verify, 3 card OK, 4 PIN)
 *   short[:N]       its "Options?" reply stops after N bytes (default 5)
 *   slow            shows its first key prompt after 5 seconds
 *   surplus         sends one reply byte too many after the options
 *   fixmute[:S]     the fixture is mute for S seconds (default 5)
 *   failedbit0[:N]  FIX_FAILED answered with bit 0 set N times (default 3)
 *   failedzero[:N]  FIX_FAILED answered 0 N times (default 3)
 *   leftin          stays in the fixture after its release
 *   outlate[:S]     taken out S seconds after its release (default 60), as
 *                   by an operator slow to come; the next seated after the
 *                   swap time
 *   lineblocked[:N] the card line takes N card codes after FIX_LOADING,
 *                   then none until its release (default 0, at most 12)
 */
#ifndef BENCH_BENCH_H
#define BENCH_BENCH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clock.h"

enum CardFault {
    FAULT_LATE_SEAT,
    FAULT_NO_WAKE,
    FAULT_BAD_CODE,
    FAULT_LOCKED_SECOND,
    FAULT_BAD_KEY,
    FAULT_SKIP_UID,
    FAULT_BAD_USERID,
    FAULT_PIN_STOP,
    FAULT_SHORT_REPLY,
    FAULT_SLOW,
    FAULT_SURPLUS,
    FAULT_FIXTURE_MUTE,
    FAULT_FAILED_BIT0,
    FAULT_FAILED_ZERO,
    FAULT_LEFT_IN,
    FAULT_OUT_LATE,
    FAULT_LINE_BLOCKED,
    FAULT_COUNT
};

struct CardScenario {
    bool Has[FAULT_COUNT] = {};
    int Param[FAULT_COUNT] = {};
    std::string Text;  // as written, for reports
};

// Parses a comma-separated list; "" when fine, else a message naming the
// bad entry and the names that exist.
std::string ParseScenarios(const std::string &List, std::vector<CardScenario> &Out);

struct BenchOptions {
    std::vector<CardScenario> Cards;  // used card by card, cycled; empty: all good
    char BackDoor[6] = {};            // what the cards expect
    int64_t CardLatencyUs = 100;      // a card's reply starts this long after the key
    int64_t FixtureLatencyUs = 100;   // the fixture's answer likewise
    int64_t SwapUs = 1000000;         // card out to next card seated
    // Tests: rewrites a text before the card sends it.
    std::function<std::string(const std::string &)> DisplayFilter;
    // Cards whose record is kept, the current card's included (0: none;
    // zembrel-bench keeps none, the program's own simulated line one).
    size_t KeepRecords = SIZE_MAX;
    // One line for each thing that happens (no key, PIN or code in it).
    std::function<void(const std::string &)> Report;
};

// What one card saw and did, for tests and reports. Each list holds at most
// RECORD_LIST_LIMIT entries (a whole card of the program is a few hundred
// codes; an hour of fixture polls about 430,000 commands); Truncated tells
// that one filled up.
constexpr size_t RECORD_LIST_LIMIT = 1 << 20;
struct CardRecord {
    int Number = 0;  // 1, 2, ...
    CardScenario Scenario;
    std::vector<uint8_t> Commands;         // every fixture command received
    std::vector<uint8_t> CardBytes;        // every card code received
    std::vector<std::string> Displays;     // every text the card sent
    std::vector<std::string> CheckValues;  // per key, as shown
    bool Released = false;
    bool Truncated = false;
};

class SimBench {
  public:
    // SendToHost queues one byte on the wire towards the program.
    SimBench(Clock &Clk, BenchOptions Options, std::function<void(uint8_t)> SendToHost);

    // A byte from the program, with RTS as it was when its last bit arrived.
    void OnByte(uint8_t Byte, bool Rts);
    void OnModem(bool Dtr, bool Rts);
    // False while the card line does not take bytes (RTS low, lineblocked).
    bool TakesBytes() const;

    const std::vector<CardRecord> &Records() const { return records_; }
    // True while every counter of the card is within the array it indexes
    // (the fuzzer and the tests look at it after every byte).
    bool Consistent() const;
    // Forgets every record but the current card's (long runs).
    void DropOldRecords() {
        if (records_.size() > 1) records_.erase(records_.begin(), records_.end() - 1);
    }
    // Cards seated so far, the current one included.
    int CardNumber() const { return cardNumber_; }
    bool Rts() const { return rts_; }

  private:
    enum CardState {
        CARD_ABSENT,
        CARD_ASLEEP,
        CARD_PULSED,
        CARD_CODE,
        CARD_OPTIONS,
        CARD_KEY,
        CARD_USERID,
        CARD_NEWPIN,
        CARD_VERIFY,
        CARD_DONE,
        CARD_DEAD
    };
    void SetState(CardState State);
    void SeatNext(int64_t DelayUs);
    void Remove();
    void FixtureCommand(uint8_t Byte);
    void CardCode(uint8_t Byte);
    void Digit(uint8_t Byte);
    void Enter();
    void ShowDisplay();
    void SendText(const std::string &Text, int64_t DelayUs);
    void SendReply();
    void Wake();
    void TripletDone(int Value);
    void AfterOptions();
    void NextAfterKeys();
    void AfterDisplayRead();
    std::string CheckValue(const uint8_t *KeyBytes) const;
    bool Fault(CardFault F) const { return current_.Has[F]; }
    int Param(CardFault F) const { return current_.Param[F]; }
    void Say(const std::string &Line);
    // The current card's record, or null when none is kept.
    CardRecord *Record() {
        return records_.empty() || records_.back().Number != cardNumber_ ? nullptr : &records_.back();
    }
    template <typename T>
    void Note(std::vector<T> CardRecord::*List, const T &Item);

    Clock &clock_;
    BenchOptions options_;
    std::function<void(uint8_t)> send_;
    std::vector<CardRecord> records_;
    size_t nextCard_ = 0;
    int cardNumber_ = 0;
    CardScenario current_;
    bool rts_ = false;
    bool seated_ = false;
    int64_t seatAt_ = 0;
    int64_t fixtureMuteUntil_ = 0;
    bool linkFailed_ = false;  // FIX_FAILED after the link: swap once answered non-zero
    int failedAnswers_ = 0;
    std::vector<uint64_t> pendingAnswers_;  // fixture answers not sent yet
    uint64_t answerToken_ = 0;
    bool pulseOn_ = false;
    bool wakePending_ = false;
    int attempt_ = 0;

    CardState state_ = CARD_ABSENT;
    std::string display_;
    // Every counter below is set back to zero by SetState, on every change
    // of state; each index is checked against its array before a write.
    int digits_[3] = {};  // an octal triplet's digits
    int digitCount_ = 0;  // digits keyed in this state since the last Enter or completed entry
    int triplets_ = 0;    // triplets of the options (3), a key or the user ID (8 each)
    uint8_t tripletValues_[8] = {};
    char code_[6] = {};      // the back-door code's six digits
    char pin_[8] = {};       // the PIN's eight digits as keyed in
    char firstPin_[8] = {};  // the new PIN, kept from the new-PIN to the verify state
    uint8_t cardOptions_[3] = {};
    int lang_ = 0, numKeys_ = 0, key_ = 0;
    bool userIdOn_ = false, decimal_ = false, phone_ = false;
    bool showingCheck_ = false, showingUserId_ = false, showingCardOk_ = false;
    int loadingCodes_ = -1;  // card codes taken since FIX_LOADING; -1 before it
    int64_t replyReadyAt_ = 0;
};

#endif
