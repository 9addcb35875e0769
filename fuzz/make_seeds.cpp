/*
 * make_seeds.cpp - writes the fuzzer's seed corpus: for each of a few bench
 * scenarios, one card runs on the simulated bench while a line in front of
 * it notes, for every byte the program sends, what the bench sent back and
 * after how long; that is written in the fuzzer's input format (see
 * fuzz_line.h), replayed through the fuzz line, and kept only when the
 * replay ends with the bench run's result code.
 *
 * Usage: make_seeds DIR   (writes DIR/<scenario>; exit status 1 when the
 * good card's seed does not replay to 0).
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "fuzz_line.h"
#include "harness.h"

namespace {

// The simulated bench's line, noting the replies to each byte sent.
class OracleLine : public Line {
  public:
    struct Slot {
        int64_t AtUs = 0;
        int64_t DelayUs = -1;  // until the first reply byte
        bool Stuck = false;
        std::vector<uint8_t> Reply;
    };

    OracleLine(Clock &Clk, BenchOptions Options)
        : clock_(Clk), wire_(Clk), bench_(Clk, std::move(Options), [this](uint8_t B) { FromBench(B); }) {}

    void Open(Uart8250 &Uart) override { wire_.Attach(Uart); }
    void Configure(const LineSettings &Settings) override { wire_.SetCharTime(Settings.CharTimeUs()); }
    void SetModem(bool Dtr, bool Rts) override {
        rts_ = Rts;
        if (Rts) stuck_ = false;
        bench_.OnModem(Dtr, Rts);
    }
    bool TakesByteAtEnd() const override { return true; }
    void Transmit(uint8_t Byte) override {
        Slot S;
        S.AtUs = clock_.Now();
        if (!bench_.TakesBytes()) {
            stuck_ = true;
            S.Stuck = true;
            Slots.push_back(S);
            return;
        }
        Slots.push_back(S);
        bench_.OnByte(Byte, rts_);
    }
    bool TxDrained() override { return !stuck_; }

    std::vector<Slot> Slots;

  private:
    void FromBench(uint8_t B) {
        if (!Slots.empty()) {
            Slot &S = Slots.back();
            if (S.DelayUs < 0) S.DelayUs = clock_.Now() - S.AtUs;
            S.Reply.push_back(B);
        }
        wire_.Send(B);
    }

    Clock &clock_;
    Wire wire_;
    SimBench bench_;
    bool rts_ = false;
    bool stuck_ = false;
};

std::vector<uint8_t> Encode(const std::vector<OracleLine::Slot> &Slots) {
    std::vector<uint8_t> Out;
    for (const OracleLine::Slot &S : Slots) {
        size_t N = S.Reply.size() > 31 ? 31 : S.Reply.size();
        if (S.Stuck) {
            Out.push_back(static_cast<uint8_t>(7 << 5));
            continue;
        }
        if (N == 0 || S.DelayUs == 100) {
            Out.push_back(static_cast<uint8_t>(N));
        } else if (S.DelayUs == 0) {
            Out.push_back(static_cast<uint8_t>((1 << 5) | N));
        } else {
            int64_t Steps = (S.DelayUs + 10000) / 20000;
            Out.push_back(static_cast<uint8_t>((6 << 5) | N));
            Out.push_back(static_cast<uint8_t>(Steps > 255 ? 255 : Steps));
        }
        Out.insert(Out.end(), S.Reply.begin(), S.Reply.begin() + static_cast<long>(N));
    }
    return Out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    setenv("ZEMBREL_DEVICE", "sim", 1);
    const std::string Dir = argv[1];
    const char *Scenarios[] = {
        "ok",      "lockedsecond", "nowake+failedzero:2", "badkey:1+failedbit0:2", "lateseat:2", "fixmute:4", "short",
        "surplus", "baduserid",    "pinstop:3",           "lineblocked:5",         "slow"};
    int Status = 0;
    for (const char *Name : Scenarios) {
        std::vector<uint8_t> Input;
        int Code = 0;
        {
            OracleLine *Oracle = nullptr;
            Rig R([&](Clock &Clk) -> Line * {
                Oracle = new OracleLine(Clk, TestBench(Name));
                return Oracle;
            });
            const Zembrel &Card = FuzzProfile();
            SetPort(COM1_BASE);
            Code = InitializeCard(&Card);
            Input = Encode(Oracle->Slots);
        }
        FuzzOutcome Replay = RunFuzzCard(Input.data(), Input.size());
        bool Kept = Replay.Broken.empty() && Replay.Code == Code;
        std::printf(
            "%-24s bench %3d, replay %3d, %4zu bytes%s%s\n", Name, Code, Replay.Code, Input.size(),
            Kept ? "" : "  not kept: ", Kept ? "" : (Replay.Broken.empty() ? "other result" : Replay.Broken.c_str()));
        if (!Kept) {
            if (std::string(Name) == "ok") Status = 1;
            continue;
        }
        std::string File = Dir + "/" + Name;
        for (char &C : File)
            if (C == ':' || C == '+') C = '_';
        FILE *F = std::fopen(File.c_str(), "wb");
        if (!F || std::fwrite(Input.data(), 1, Input.size(), F) != Input.size()) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", File.c_str());
            Status = 1;
        }
        if (F) std::fclose(F);
    }
    return Status;
}
