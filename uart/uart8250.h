/*
 * uart8250.h - the 8250 register file at a base address, with a line
 * behind it.
 *
 * Registers (offset from the base): 0 THR/RBR, or divisor low with DLAB set;
 * 1 IER, or divisor high with DLAB set; 2 IIR (reads 0x01, no interrupt);
 * 3 LCR; 4 MCR; 5 LSR; 6 MSR (reads 0); 7 scratch.
 *
 * Transmitter: a holding register and a shift register. A written byte
 * occupies the shift register for one character time at the programmed rate
 * (start, data, parity, stop bits at 115200/divisor baud), LSR bit 5 is set
 * while the holding register is empty, bit 6 while both are empty and the
 * line reports itself drained.
 * Receiver: one byte, no FIFO; a byte delivered while the previous one is
 * unread replaces it (the old one is lost) and sets the overrun bit.
 * Modem control: a change of DTR or RTS reaches the line once the character
 * in the transmitter has left, never under it (data and control keep their
 * order, on every kind of line).
 * Power-on: divisor 12 (9600 baud), LCR 0x00, MCR 0x00 (DTR and RTS off).
 */
#ifndef UART_UART8250_H
#define UART_UART8250_H

#include <cstdint>

#include "clock.h"
#include "line.h"

class Uart8250 {
  public:
    Uart8250(Clock &Clk, Line &Ln);

    uint8_t Read(int Offset);
    void Write(int Offset, uint8_t Value);

    // A byte's stop bit has arrived at the receiver (lines that push).
    void Deliver(uint8_t Byte);
    // The program is polling and found nothing ready; blocks up to MaxUs.
    void Idle(int64_t MaxUs);
    // The program turns from the line (see Line::Flush); nothing before the
    // line is opened.
    void Flush() {
        if (opened_) line_.Flush();
    }
    // Way out: drop RTS and release the line.
    void Close();
    // The program waits at the console (see Line::KeepAlive); nothing before
    // the line is opened.
    void KeepAlive(int64_t QuietUs) {
        if (opened_) line_.KeepAlive(QuietUs);
    }

    const LineSettings &Settings() const { return settings_; }
    uint8_t Mcr() const { return mcr_; }
    uint8_t Lcr() const { return lcr_; }
    uint16_t Divisor() const { return divisor_; }
    // As the program wrote them (the line may still be on the old value
    // while a character is leaving).
    bool Rts() const { return (mcr_ & 0x02) != 0; }
    bool Dtr() const { return (mcr_ & 0x01) != 0; }
    bool TxBusy() const { return thrFull_ || tsrBusy_; }
    Clock &GetClock() { return clock_; }
    Line &GetLine() { return line_; }

  private:
    void EnsureOpen();
    void UpdateSettings();
    void StartShift(uint8_t Byte, int64_t At);
    void ShiftDone();
    void PullReceived();
    void ApplyModem();

    Clock &clock_;
    Line &line_;
    bool opened_ = false;
    uint16_t divisor_ = 12;
    uint8_t lcr_ = 0x00;
    uint8_t mcr_ = 0x00;
    bool lineDtr_ = false, lineRts_ = false;  // what the line has been told
    bool modemPending_ = false;
    bool modemBeforeThr_ = false;  // the pending change came before the held byte
    uint8_t ier_ = 0x00;
    uint8_t scratch_ = 0x00;
    LineSettings settings_;
    bool thrFull_ = false;
    uint8_t thr_ = 0;
    bool tsrBusy_ = false;
    uint8_t tsr_ = 0;
    int64_t tsrEnd_ = 0;
    bool dataReady_ = false;
    bool overrun_ = false;
    uint8_t rbr_ = 0;
};

#endif
