// The simulated bench on an emulated wire: bytes from the program reach the
// bench when their last bit has left the UART, with RTS as it is then; bytes
// from the bench cross the wire one character time each, one after the
// other, and land in the UART's receiver.

#include <deque>
#include <memory>

#include "bench.h"
#include "line.h"
#include "sim.h"
#include "uart8250.h"

namespace {

class SimLine : public Line {
  public:
    SimLine(Clock &Clk, BenchOptions Options)
        : clock_(Clk), bench_(Clk, std::move(Options), [this](uint8_t Byte) { ToHost(Byte); }) {}

    void Open(Uart8250 &Uart) override { uart_ = &Uart; }
    void Configure(const LineSettings &Settings) override { charUs_ = Settings.CharTimeUs(); }
    void SetModem(bool Dtr, bool Rts) override {
        rts_ = Rts;
        if (Rts) stuck_ = false;  // the fixture still takes its commands
        bench_.OnModem(Dtr, Rts);
    }
    bool TakesByteAtEnd() const override { return true; }
    void Transmit(uint8_t Byte) override {
        if (!bench_.TakesBytes()) {
            stuck_ = true;  // the card line does not take it: the transmitter stays busy
            return;
        }
        bench_.OnByte(Byte, rts_);
    }
    bool TxDrained() override { return !stuck_; }

    SimBench &Bench() { return bench_; }

  private:
    void ToHost(uint8_t Byte) {
        queue_.push_back(Byte);
        if (!wireBusy_) StartNext();
    }
    void StartNext() {
        if (queue_.empty()) {
            wireBusy_ = false;
            return;
        }
        wireBusy_ = true;
        uint8_t Byte = queue_.front();
        queue_.pop_front();
        clock_.After(charUs_, [this, Byte] {
            if (uart_) uart_->Deliver(Byte);
            StartNext();
        });
    }

    Clock &clock_;
    SimBench bench_;
    Uart8250 *uart_ = nullptr;
    int64_t charUs_ = LineSettings().CharTimeUs();
    bool rts_ = false;
    bool stuck_ = false;
    bool wireBusy_ = false;
    std::deque<uint8_t> queue_;
};

}  // namespace

std::string CheckSimCards(const std::string &Cards) {
    std::vector<CardScenario> Parsed;
    return ParseScenarios(Cards, Parsed);
}

Line *MakeSimLine(Clock &Clk, const std::string &Cards, const char *BackDoor) {
    BenchOptions Options;
    ParseScenarios(Cards, Options.Cards);
    for (int I = 0; I < 6; ++I) Options.BackDoor[I] = BackDoor[I];
    return new SimLine(Clk, std::move(Options));
}

SimBench *SimLineBench(Line *Ln) {
    SimLine *Sim = dynamic_cast<SimLine *>(Ln);
    return Sim ? &Sim->Bench() : nullptr;
}
