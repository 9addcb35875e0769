/*
 * line.h - what is behind the 8250 register file: one file per kind of line
 * (simulated bench, Linux serial device, RFC 2217 port), one interface.
 *
 * The register file decides what a register write means; a line only has to
 * open, configure, send, receive, drain and set DTR and RTS.
 *
 * Failure: a line that cannot go on (cannot open, device gone, connection
 * lost) says why once, in Failure(), and from then on does nothing more on
 * its device; it never ends the program itself. The platform seam looks at
 * Failure() after every access and turns it into the message and the one way
 * out. A line that waits (connect, negotiation, a full send buffer) gives up
 * early when StopRequested() says a stop is pending; the seam takes it then.
 */
#ifndef UART_LINE_H
#define UART_LINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

struct LineSettings {
    long Baud = 9600;   // 115200 / divisor
    int DataBits = 8;   // 5 to 8
    char Parity = 'N';  // N, O, E, M, S
    int StopBits = 1;   // 1 or 2 (1.5 for 5 data bits is reported as 2)
    bool Break = false;
    // One character on the wire: start bit, data, parity, stop bits.
    int BitsPerChar() const { return 1 + DataBits + (Parity == 'N' ? 0 : 1) + StopBits; }
    int64_t CharTimeUs() const { return (BitsPerChar() * 1000000LL + Baud - 1) / Baud; }
};

class Uart8250;

class Line {
  public:
    virtual ~Line() = default;

    // Called once, at the program's first access to the UART (nothing opens
    // a device before that). Uart is the register file in front.
    virtual void Open(Uart8250 &Uart) { (void)Uart; }
    // The program changed divisor or line control.
    virtual void Configure(const LineSettings &Settings) = 0;
    // The program wrote the modem control register.
    virtual void SetModem(bool Dtr, bool Rts) = 0;
    // True: the register file hands each byte over when its last bit has
    // left the transmitter (the line then sees the RTS of that moment).
    // False: at the moment it is written to the transmit register, the line
    // doing its own timing.
    virtual bool TakesByteAtEnd() const { return false; }
    virtual void Transmit(uint8_t Byte) = 0;
    // The line's own say on whether everything handed over has left it.
    virtual bool TxDrained() { return true; }
    // One received byte, or -1. Lines that push bytes into the register file
    // (Uart8250::Deliver) at their arrival time return -1.
    virtual int Receive() { return -1; }
    // The program polls and finds nothing ready: block up to MaxUs for line
    // activity or the clock's next event (Clock::NextEvent), whichever comes
    // first. Return false to leave the waiting to the clock (Clock::Idle).
    virtual bool Idle(int64_t MaxUs) {
        (void)MaxUs;
        return false;
    }
    // The program waits at the console, not on the line: a line whose far
    // end closes quiet connections (a network serial server) shows it is
    // still there once nothing has gone out for QuietUs.
    virtual void KeepAlive(int64_t QuietUs) { (void)QuietUs; }
    // The program turns from the line to something else (a pause, the
    // console): a line that holds its output back until the program waits
    // sends it now.
    virtual void Flush() {}
    // The way out: drop RTS, restore the device, release it. Idempotent.
    virtual void Close() {}

    // Why the line cannot go on: "" while it works, else one line without
    // the program's name and without a newline, e.g. "/dev/ttyUSB0: the
    // device went away (unplugged?); stopping."
    const std::string &Failure() const { return failure_; }
    // The seam tells the line how to see a pending stop.
    void SetStopCheck(std::function<bool()> Check) { stopCheck_ = std::move(Check); }

  protected:
    // Keeps the first failure only.
    void Fail(const std::string &Why) {
        if (failure_.empty()) failure_ = Why;
    }
    bool Failed() const { return !failure_.empty(); }
    bool StopRequested() const { return stopCheck_ && stopCheck_(); }

  private:
    std::string failure_;
    std::function<bool()> stopCheck_;
};

#endif
