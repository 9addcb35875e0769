#include "uart8250.h"

Uart8250::Uart8250(Clock &Clk, Line &Ln) : clock_(Clk), line_(Ln) { UpdateSettings(); }

void Uart8250::EnsureOpen() {
    if (opened_) return;
    opened_ = true;
    line_.Open(*this);
    line_.Configure(settings_);
    line_.SetModem(lineDtr_, lineRts_);
}

void Uart8250::UpdateSettings() {
    LineSettings S;
    S.Baud = divisor_ == 0 ? 115200L * 2 : 115200L / divisor_;  // divisor 0 acts as the fastest rate
    S.DataBits = 5 + (lcr_ & 0x03);
    S.StopBits = (lcr_ & 0x04) ? 2 : 1;
    if (!(lcr_ & 0x08)) {
        S.Parity = 'N';
    } else {
        static const char Kind[4] = {'O', 'E', 'M', 'S'};
        S.Parity = Kind[(lcr_ >> 4) & 0x03];
    }
    S.Break = (lcr_ & 0x40) != 0;
    bool Changed = S.Baud != settings_.Baud || S.DataBits != settings_.DataBits || S.StopBits != settings_.StopBits ||
                   S.Parity != settings_.Parity || S.Break != settings_.Break;
    settings_ = S;
    if (Changed && opened_) line_.Configure(settings_);
}

void Uart8250::StartShift(uint8_t Byte, int64_t At) {
    tsrBusy_ = true;
    tsr_ = Byte;
    tsrEnd_ = At + settings_.CharTimeUs();
    if (!line_.TakesByteAtEnd()) line_.Transmit(Byte);
    clock_.At(tsrEnd_, [this] { ShiftDone(); });
}

// The last bit of the shift register has left: hand the byte over where the
// line wants it then, and move a waiting holding byte on.
void Uart8250::ShiftDone() {
    tsrBusy_ = false;
    if (line_.TakesByteAtEnd()) line_.Transmit(tsr_);
    if (thrFull_) {
        thrFull_ = false;
        if (modemPending_ && modemBeforeThr_) ApplyModem();  // written before the held byte
        StartShift(thr_, tsrEnd_);
    } else if (modemPending_) {
        ApplyModem();
    }
}

void Uart8250::ApplyModem() {
    modemPending_ = false;
    bool NewDtr = Dtr(), NewRts = Rts();
    if (NewDtr == lineDtr_ && NewRts == lineRts_) return;
    lineDtr_ = NewDtr;
    lineRts_ = NewRts;
    line_.SetModem(NewDtr, NewRts);
}

void Uart8250::PullReceived() {
    if (dataReady_) return;
    int Byte = line_.Receive();
    if (Byte >= 0) {
        rbr_ = static_cast<uint8_t>(Byte);
        dataReady_ = true;
    }
}

void Uart8250::Deliver(uint8_t Byte) {
    if (dataReady_) overrun_ = true;
    rbr_ = Byte;
    dataReady_ = true;
}

uint8_t Uart8250::Read(int Offset) {
    EnsureOpen();
    clock_.RunDue();
    bool Dlab = (lcr_ & 0x80) != 0;
    switch (Offset & 7) {
        case 0:
            if (Dlab) return static_cast<uint8_t>(divisor_ & 0xFF);
            PullReceived();
            dataReady_ = false;
            return rbr_;
        case 1:
            return Dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
        case 2:
            return 0x01;
        case 3:
            return lcr_;
        case 4:
            return mcr_;
        case 5: {
            PullReceived();
            uint8_t Lsr = 0;
            if (dataReady_) Lsr |= 0x01;
            if (overrun_) Lsr |= 0x02;
            overrun_ = false;  // cleared by reading
            if (!thrFull_) Lsr |= 0x20;
            if (!thrFull_ && !tsrBusy_ && line_.TxDrained()) Lsr |= 0x40;
            return Lsr;
        }
        case 6:
            return 0x00;
        default:
            return scratch_;
    }
}

void Uart8250::Write(int Offset, uint8_t Value) {
    EnsureOpen();
    clock_.RunDue();
    bool Dlab = (lcr_ & 0x80) != 0;
    switch (Offset & 7) {
        case 0:
            if (Dlab) {
                divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | Value);
                UpdateSettings();
            } else if (!tsrBusy_) {
                StartShift(Value, clock_.Now());
            } else {
                thr_ = Value;  // a second write before the first moved on replaces it
                thrFull_ = true;
            }
            break;
        case 1:
            if (Dlab) {
                divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (Value << 8));
                UpdateSettings();
            } else {
                ier_ = Value & 0x0F;
            }
            break;
        case 3:
            lcr_ = Value;
            UpdateSettings();
            break;
        case 4:
            mcr_ = Value & 0x1F;
            // A change of DTR or RTS never cuts short the character in the
            // transmitter: it reaches the line once that has left.
            if (TxBusy()) {
                modemPending_ = true;
                modemBeforeThr_ = !thrFull_;
            } else {
                ApplyModem();
            }
            break;
        case 7:
            scratch_ = Value;
            break;
        default:
            break;  // IIR/FCR and MSR: nothing of ours
    }
}

void Uart8250::Idle(int64_t MaxUs) {
    if (!opened_ || !line_.Idle(MaxUs)) clock_.Idle(MaxUs);
}

void Uart8250::Close() {
    if (!opened_) return;
    mcr_ = static_cast<uint8_t>(mcr_ & ~0x02);
    if (lineRts_) {
        lineRts_ = false;
        line_.SetModem(lineDtr_, false);
    }
    line_.Close();
}
