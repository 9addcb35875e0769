/*
 * fuzz_line.h - a line whose far end is the fuzzer's input: every byte the
 * program sends is answered with bytes, after a delay, read from the input,
 * so that the program sees arbitrary byte streams at arbitrary times from
 * the fixture and the card alike.
 *
 * Input format, one record per byte the program sends (InitPort's first
 * character included), consumed in order:
 *
 *   control byte  bits 0-4: reply length N (0-31); bits 5-7: delay class
 *                 0 100 us        1 at once       2 one character (4167 us)
 *                 3 1 s           4 2.5 s         5 3.9 s (about the time-out)
 *                 6 the next input byte x 20 ms (0-5.1 s)
 *                 7 with RTS low the card line takes the byte but holds the
 *                   transmitter busy until RTS rises; with RTS high silence
 *   N bytes       the reply, put on the wire one after the other
 *
 * Once the input is used up the far end acts as a willing bench, so that
 * every open-ended wait of the program (card-present poll, repeated fixture
 * command, FIX_FAILED until the fixture agrees) ends: the fixture answers
 * FIX_CARD_STATUS 0x01, FIX_FAILED 0x02 and every other command 0x01; the
 * card is silent (it costs only time-outs, which end).
 *
 * RunFuzzCard runs one card of the built-in profile through InitializeCard
 * on such a line, in simulated time, and checks what must hold whatever the
 * line did; it bounds the run (watchdogs, below) and reports a run that
 * would not end.
 */
#ifndef FUZZ_FUZZ_LINE_H
#define FUZZ_FUZZ_LINE_H

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "line.h"
#include "platform.h"
#include "wire.h"
#include "zembrel.h"

class FuzzLine : public Line {
  public:
    FuzzLine(Clock &Clk, const uint8_t *Data, size_t Size) : clock_(Clk), wire_(Clk), data_(Data), size_(Size) {}

    void Open(Uart8250 &Uart) override { wire_.Attach(Uart); }
    void Configure(const LineSettings &Settings) override { wire_.SetCharTime(Settings.CharTimeUs()); }
    void SetModem(bool Dtr, bool Rts) override {
        (void)Dtr;
        rts_ = Rts;
        if (Rts) stuck_ = false;
    }
    bool TakesByteAtEnd() const override { return true; }
    bool TxDrained() override { return !stuck_; }

    void Transmit(uint8_t Byte) override {
        Sent.push_back({Byte, rts_, clock_.Now()});
        LastTransmitUs = clock_.Now();
        if (pos_ >= size_) {
            // Past this many bytes on a willing bench the run would not end.
            if (++AfterInput > AfterInputLimit) PlatformRequestStop(SIGALRM);
            if (rts_)
                Reply({Byte == FIX_CARD_STATUS ? uint8_t{0x01}
                       : Byte == FIX_FAILED    ? uint8_t{0x02}
                                               : uint8_t{0x01}},
                      100);
            return;
        }
        uint8_t Control = data_[pos_++];
        int Count = Control & 0x1F;
        int Kind = Control >> 5;
        int64_t Delay = 100;
        switch (Kind) {
            case 1:
                Delay = 0;
                break;
            case 2:
                Delay = 4167;
                break;
            case 3:
                Delay = 1000000;
                break;
            case 4:
                Delay = 2500000;
                break;
            case 5:
                Delay = 3900000;
                break;
            case 6:
                Delay = pos_ < size_ ? data_[pos_++] * 20000LL : 0;
                break;
            default:
                break;
        }
        std::vector<uint8_t> Bytes;
        for (int I = 0; I < Count && pos_ < size_; ++I)
            Bytes.push_back(data_[pos_++]);
        if (Kind == 7) {
            if (!rts_) stuck_ = true;
            return;
        }
        Reply(Bytes, Delay);
    }

    // One byte as the program sent it.
    struct Out {
        uint8_t Byte;
        bool Rts;
        int64_t AtUs;
    };
    std::vector<Out> Sent;
    int64_t LastTransmitUs = 0;
    long AfterInput = 0;  // bytes sent once the input was used up
    long AfterInputLimit = 1L << 30;
    bool InputLeft() const { return pos_ < size_; }

  private:
    void Reply(const std::vector<uint8_t> &Bytes, int64_t DelayUs) {
        if (Bytes.empty()) return;
        clock_.After(DelayUs, [this, Bytes] {
            for (uint8_t B : Bytes)
                wire_.Send(B);
        });
    }

    Clock &clock_;
    Wire wire_;
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    bool rts_ = false;
    bool stuck_ = false;
};

// Watchdogs of a fuzz run; either one firing means the run would not end.
constexpr int64_t FUZZ_QUIET_LIMIT_US = 1000000000LL;  // 1000 s without a byte sent
constexpr long FUZZ_AFTER_INPUT_LIMIT = 5000;          // bytes sent once the input ran out

struct FuzzOutcome {
    int Code = 0;
    bool Ended = true;   // false: a watchdog stopped the run
    std::string Broken;  // what does not hold, or "" (also the reason it was stopped)
    int64_t SimulatedUs = 0;
    size_t BytesSent = 0;
};

inline bool IsFixtureCommand(uint8_t B) {
    return B == FIX_RELEASE || B == FIX_CARD_STATUS || B == FIX_PASSED || B == FIX_FAILED || B == FIX_PULSE_OFF ||
           B == FIX_PULSE_ON || B == FIX_LOADING;
}

inline bool IsCardCode(uint8_t B) {
    return B <= 9 || B == CARD_ENTER || B == CARD_READ_DISPLAY;
}

// The built-in profile with the test secrets, read once.
inline const Zembrel &FuzzProfile() {
    static Zembrel Card;
    static bool Made = false;
    if (!Made) {
        TestProfile(&Card);
        Made = true;
    }
    return Card;
}

inline FuzzOutcome RunFuzzCard(const uint8_t *Data, size_t Size) {
    FuzzOutcome O;
    const Zembrel &Card = FuzzProfile();
    FuzzLine *Ln = nullptr;
    Rig R([&](Clock &Clk) -> Line * {
        Ln = new FuzzLine(Clk, Data, Size);
        return Ln;
    });
    Ln->AfterInputLimit = FUZZ_AFTER_INPUT_LIMIT;
    bool Quiet = false;
    std::function<void()> Watch = [&] {
        if (R.Clk.Now() - Ln->LastTransmitUs >= FUZZ_QUIET_LIMIT_US) {
            Quiet = true;
            PlatformRequestStop(SIGALRM);
            return;
        }
        R.Clk.At(Ln->LastTransmitUs + FUZZ_QUIET_LIMIT_US, Watch);
    };
    R.Clk.At(FUZZ_QUIET_LIMIT_US, Watch);
    SetPort(COM1_BASE);
    int Code = 0;
    int Exit = R.RunUntilExit([&] { Code = InitializeCard(&Card); });
    O.SimulatedUs = R.Clk.Now();
    O.BytesSent = Ln->Sent.size();
    if (Exit != -1000) {
        O.Ended = false;
        O.Broken = Quiet ? "no byte sent for " + std::to_string(FUZZ_QUIET_LIMIT_US / 1000000) + " s of simulated time"
                   : Ln->AfterInput > FUZZ_AFTER_INPUT_LIMIT
                       ? "more than " + std::to_string(FUZZ_AFTER_INPUT_LIMIT) + " bytes sent after the input"
                       : "stopped (exit status " + std::to_string(Exit) + ")";
        return O;
    }
    O.Code = Code;
    auto Fail = [&](const std::string &What) {
        if (O.Broken.empty()) O.Broken = What;
    };
    if (Code > 0 || Code < -11) Fail("result code " + std::to_string(Code) + " outside 0, -1 .. -11");
    if (_ErrorCode != Code) Fail("_ErrorCode " + std::to_string(_ErrorCode) + " but returned " + std::to_string(Code));
    if (R.Uart->Mcr() != 0x01) Fail("modem control register left at " + std::to_string(R.Uart->Mcr()));
    std::vector<uint8_t> Commands;
    for (const FuzzLine::Out &B : Ln->Sent) {
        if (B.Rts && !IsFixtureCommand(B.Byte))
            Fail("byte " + Hex(std::vector<uint8_t>{B.Byte}) + " sent to the fixture");
        if (!B.Rts && !IsCardCode(B.Byte)) Fail("byte " + Hex(std::vector<uint8_t>{B.Byte}) + " sent to the card");
        // A command goes out again until answered: repeats count once.
        if (B.Rts && (Commands.empty() || Commands.back() != B.Byte)) Commands.push_back(B.Byte);
    }
    // A run ends with the release, after the pass for a good card; a link
    // that failed ends with FIX_FAILED and -1.
    if (Commands.empty()) {
        Fail("no fixture command");
    } else if (Commands.back() == FIX_FAILED) {
        if (Code != -1) Fail("ended with FIX_FAILED but result " + std::to_string(Code));
        if (std::find(Commands.begin(), Commands.end(), FIX_LOADING) != Commands.end())
            Fail("ended with FIX_FAILED after loading started");
    } else if (Commands.back() != FIX_RELEASE) {
        Fail("last fixture command " + Hex(std::vector<uint8_t>{Commands.back()}));
    } else if (Code == 0 && (Commands.size() < 2 || Commands[Commands.size() - 2] != FIX_PASSED)) {
        Fail("result 0 without FIX_PASSED before the release");
    } else if (Code != 0 && std::find(Commands.begin(), Commands.end(), FIX_PASSED) != Commands.end()) {
        Fail("FIX_PASSED sent for a card that failed");
    }
    return O;
}

#endif
