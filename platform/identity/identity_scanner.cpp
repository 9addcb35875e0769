// A barcode or 2D-code scanner on a serial line of its own: the line of any
// kind COM1 takes (a serial device, a network serial port, a
// pseudo-terminal), read through a register file of its own, as COM1 is.
// Scanners send a scan as one line, at 9600 baud 8N1 unless set otherwise.

#include <memory>

#include "clock.h"
#include "identity.h"
#include "line.h"
#include "protocol.h"
#include "uart8250.h"

namespace {

class ScannerIdentities : public IdentitySource {
  public:
    ScannerIdentities(Clock &Clk, Line *Ln, const std::string &Device)
        : clock_(Clk), line_(Ln), uart_(Clk, *Ln), device_(Device) {}

    void Seated() override {
        if (!opened_) Open();
        Pull();
        reader_.Drop();  // scanned while no card was seated: no card's
    }
    IdentityNext Next(IdentityLine &Out) override {
        if (!opened_) Open();
        Pull();
        if (reader_.Take(Out)) return IDENTITY_LINE;
        return line_->Failure().empty() ? IDENTITY_NONE : IDENTITY_FAILED;
    }
    void Wait(int64_t MaxUs) override {
        if (!clock_.Simulated()) return uart_.Idle(MaxUs);
        // Simulated time (tests): a short real look at the device, then the
        // clock moves on as a real wait would have seen it.
        int64_t Before = clock_.Now();
        uart_.Idle(MaxUs < REAL_LOOK_US ? MaxUs : REAL_LOOK_US);
        if (clock_.Now() == Before) clock_.Idle(MaxUs);
    }
    std::string Failure() const override { return line_->Failure(); }
    void Close() override { uart_.Close(); }
    std::string Words() const override { return "the scanner " + device_; }

  private:
    void Open() {
        opened_ = true;
        uart_.Write(protocol::UART_LCR, 0x80);  // DLAB: the divisor follows
        uart_.Write(protocol::UART_DATA, 12);                    // 115200 / 12: 9600 baud
        uart_.Write(protocol::UART_IER, 0);
        uart_.Write(protocol::UART_LCR, 0x03);  // 8N1
        uart_.Write(protocol::UART_MCR, 0x03);  // DTR and RTS on: some scanners send only then
    }
    void Pull() {
        while (line_->Failure().empty() && (uart_.Read(protocol::UART_LSR) & 0x01)) {
            char Byte = static_cast<char>(uart_.Read(protocol::UART_DATA));
            reader_.Push(&Byte, 1);
        }
    }

    static constexpr int64_t REAL_LOOK_US = 10000;
    Clock &clock_;
    std::unique_ptr<Line> line_;
    Uart8250 uart_;
    std::string device_;
    bool opened_ = false;
    IdentityLineReader reader_;
};

}  // namespace

IdentitySource *MakeScannerIdentities(Clock &Clk, Line *Ln, const std::string &Device) {
    return new ScannerIdentities(Clk, Ln, Device);
}
