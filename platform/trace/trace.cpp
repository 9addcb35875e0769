// The protocol trace: what the program does at COM1, told in the line's own
// terms (partner, command or code, display text, drains, time-outs), with
// every digit of a secret and the card's replies to them left out. See
// trace.h for the lines it writes.

#include "trace.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "files.h"
#include "platform.h"
#include "protocol.h"
#include "stages.h"
#include "text.h"
#include "time_text.h"
#include "trace_file.h"

using namespace protocol;

bool TraceOn = false;

namespace {

// A card's lines are kept in memory until the card ends, so that no file
// write happens while the card is on the line. A good card's trace is about
// 15 KB (some 440 lines); 1 MiB holds some 70 of those, and a card that goes
// past it (a bench that keeps timing out for many minutes) loses its later
// lines, counted in one closing line. While the program waits for a card
// nothing is timed, so a full buffer is written out then instead.
constexpr size_t CARD_BUFFER_LIMIT = 1 << 20;
// The longest line: a time-out naming the wait, well under 200 bytes.
constexpr size_t LINE_MAX = 256;

// The driver gives up on a wait at the first clock reading more than this
// many whole seconds after the reading that began it.
constexpr long WAIT_LIMIT_S = 3;
// So the longest a wait of the driver takes a byte: more than the limit and
// at most one whole second more. A peer that answers or echoes a digit of a
// secret within its reply time-out does so within this of the stage's end.
constexpr int64_t REPLY_WINDOW_US = (WAIT_LIMIT_S + 1) * 1000000;

struct State {
    int Fd = -1;
    std::string Buffer;
    bool WriteFailed = false;  // reported once
    long Card = 0;             // cards begun since the trace was opened
    bool InCard = false;
    int64_t OriginUs = 0;  // times are counted from here
    long Dropped = 0;

    // The line as the program set it.
    bool Dlab = false;
    uint8_t DivisorLow = 12, DivisorHigh = 0;
    int Mcr = -1;  // -1: not written yet
    bool Rts = false;

    // What was sent last to each partner, for the meaning of what comes back.
    int LastCommand = -1;
    bool LastCardRedacted = false;
    int LastCardCode = -1;

    // A fixture exchange drains the receiver before its command.
    bool Draining = false;
    long Drained = 0;

    // The wait the driver is in: begun by a clock reading, ended by its byte
    // (or the transmitter going idle), by anything else the program does, or
    // by a reading past the limit (a time-out).
    bool WaitOpen = false;
    long WaitBeginS = 0;
    int64_t WaitBeginUs = 0;
    bool TxPending = false;  // a byte written has not been seen leave yet
    uint8_t LastLsr = LSR_TX_IDLE;

    // Redaction: the stage told and the digits keyed in it.
    int Stage = -1;
    bool Secret = false;
    long SecretWrites = 0;
    // After a secret stage, replies and echoes of its digits may still come,
    // from either partner: see StatusRead.
    bool AfterSecret = false;
    int64_t SecretEndUs = 0;  // when the last secret stage ended

    // A display comparison under way: the bytes its reply has brought.
    bool Expecting = false;
    size_t ExpectLength = 0, ExpectGot = 0;
};
State S;
Clock *Time = nullptr;  // the seam's clock

int64_t NowUs() {
    return Time ? Time->Now() : 0;
}

void WriteOut() {
    if (S.Buffer.empty() || S.Fd < 0) return;
    std::string Why;
    if (!TraceFileWrite(S.Fd, S.Buffer.data(), S.Buffer.size(), Why) && !S.WriteFailed) {
        S.WriteFailed = true;
        ConsoleError(
            "intlzr: the trace file cannot be written (%s): the cards go on without it; free space or "
            "choose another ZEMBREL_TRACE.\n",
            Why.c_str());
    }
    S.Buffer.clear();
}

void Append(const char *Line, size_t Length, bool Always = false) {
    if (!Always && S.Buffer.size() + Length > CARD_BUFFER_LIMIT) {
        if (S.InCard && S.Stage != STAGE_WAIT_CARD) {
            S.Dropped++;
            return;
        }
        WriteOut();
    }
    S.Buffer.append(Line, Length);
}

__attribute__((format(printf, 1, 2))) void Event(const char *Format, ...) {
    char Line[LINE_MAX];
    int N = std::snprintf(Line, sizeof Line, "%" PRId64 " ", NowUs() - S.OriginUs);
    va_list Args;
    va_start(Args, Format);
    int M = std::vsnprintf(Line + N, sizeof Line - static_cast<size_t>(N) - 1, Format, Args);
    va_end(Args);
    size_t Length = static_cast<size_t>(N) + static_cast<size_t>(M);
    if (Length > sizeof Line - 2) Length = sizeof Line - 2;
    Line[Length++] = '\n';
    Append(Line, Length);
}

const char *CommandName(int Byte) {
    return FixtureCommandName(Byte);
}

const char *Partner() {
    return S.Rts ? "fixture" : "card";
}

// A display character as text: printable ASCII as it is, the rest escaped.
std::string AsText(uint8_t Byte) {
    return "\"" + Printable(std::string(1, static_cast<char>(Byte))) + "\"";
}

std::string CardCodeText(int Byte) {
    if (const char *N = CardCodeName(Byte)) return N;
    if (Byte <= 9) return "digit " + std::to_string(Byte);
    return "card code";
}

// In the stages that key a secret, a byte sent is a digit of it, except the
// Enter that closes each triplet of a key (every fourth byte there).
bool SecretPosition(uint8_t Byte) {
    if (S.Stage == STAGE_KEY_DIGITS && S.SecretWrites % 4 == 3 && Byte == CARD_ENTER) return false;
    return true;
}

void CloseWait() {
    S.WaitOpen = false;
}

void TimeOut(int64_t Now) {
    long long After = static_cast<long long>(Now - S.WaitBeginUs);
    if ((S.LastLsr & LSR_TX_IDLE) != LSR_TX_IDLE) {
        Event("timeout transmitter busy, the byte to the %s not gone, after %lld us", Partner(), After);
    } else if (S.Rts) {
        const char *N = S.LastCommand >= 0 ? CommandName(S.LastCommand) : nullptr;
        if (N)
            Event("timeout fixture answer to %s after %lld us", N, After);
        else
            Event("timeout fixture answer after %lld us", After);
    } else if (S.LastCardCode < 0) {
        Event("timeout card reply after %lld us", After);
    } else if (S.LastCardRedacted) {
        Event("timeout card reply to a digit (redacted) after %lld us", After);
    } else {
        Event("timeout card reply to %s after %lld us", CardCodeText(S.LastCardCode).c_str(), After);
    }
    CloseWait();
    // An answer wait that timed out in a fixture exchange is followed by
    // another drain and the command again.
    if (S.Rts) {
        S.Draining = true;
        S.Drained = 0;
    }
}

void Send(uint8_t Byte) {
    CloseWait();
    S.TxPending = true;
    if (S.Draining) {
        Event("drain %ld bytes discarded", S.Drained);
        S.Draining = false;
    }
    bool Hide = S.Secret && SecretPosition(Byte);
    if (S.Secret) S.SecretWrites++;
    if (S.Rts) {
        S.LastCommand = Hide ? -1 : Byte;
    } else {
        S.LastCardCode = Byte;
        S.LastCardRedacted = Hide;
    }
    if (Hide) {
        Event("send %s digit (redacted)", Partner());
    } else if (S.Rts) {
        const char *N = CommandName(Byte);
        Event("send fixture 0x%02X %s", Byte, N ? N : "unknown command");
    } else {
        Event("send card 0x%02X %s", Byte, CardCodeText(Byte).c_str());
    }
}

void Receive(uint8_t Byte) {
    CloseWait();
    if (S.Expecting && !S.Rts) S.ExpectGot++;
    const char *Drained = S.Draining ? " drained" : "";
    if (S.Draining) S.Drained++;
    if (S.Secret || S.AfterSecret) {
        Event("recv %s reply (redacted)%s", Partner(), Drained);
        return;
    }
    if (S.Rts) {
        const char *N = S.LastCommand >= 0 ? CommandName(S.LastCommand) : nullptr;
        if (N && !S.Draining)
            Event("recv fixture 0x%02X answer to %s", Byte, N);
        else
            Event("recv fixture 0x%02X %s%s", Byte, AsText(Byte).c_str(), Drained);
    } else {
        Event("recv card 0x%02X %s%s", Byte, AsText(Byte).c_str(), Drained);
    }
}

// Every byte read while a secret is keyed, or within the reply window after
// the stage has ended, may be a reply to a digit or its echo, whoever RTS
// selects: a card or a line may echo each digit as late as the peer's reply
// time-out. Bytes that came in the window and wait unread are replies too,
// so the window closes only at the first status read past it that finds the
// receiver empty.
void StatusRead(uint8_t Lsr) {
    S.LastLsr = Lsr;
    bool Ready = (Lsr & LSR_DATA_READY) != 0;
    if (Lsr & LSR_OVERRUN) Event("overrun: a byte from the %s was lost before it was read", Partner());
    if (S.TxPending && (Lsr & LSR_TX_IDLE) == LSR_TX_IDLE) {
        S.TxPending = false;
        CloseWait();  // the wait for the byte to leave is over
    }
    if (S.AfterSecret && !Ready && NowUs() - S.SecretEndUs > REPLY_WINDOW_US) S.AfterSecret = false;
    if (Ready) CloseWait();
}

void LineSettings() {
    unsigned Divisor = static_cast<unsigned>(S.DivisorHigh) << 8 | S.DivisorLow;
    Event("line %u baud (divisor %u)", Divisor ? 115200u / Divisor : 0u, Divisor);
}

void Format(uint8_t Lcr) {
    static const char Parity[] = {'N', 'O', 'N', 'E', 'N', 'M', 'N', 'S'};
    Event("line format %d%c%d (LCR 0x%02X)", 5 + (Lcr & 0x03), Parity[(Lcr >> 3) & 0x07], (Lcr & 0x04) ? 2 : 1, Lcr);
}

void Modem(uint8_t Mcr) {
    int Old = S.Mcr;
    S.Mcr = Mcr;
    S.Rts = (Mcr & MCR_RTS) != 0;
    if (Old >= 0 && ((Old ^ Mcr) & (MCR_DTR | MCR_RTS)) == 0) return;
    Event("modem DTR %s RTS %s (%s)", (Mcr & MCR_DTR) ? "on" : "off", S.Rts ? "on" : "off", Partner());
    S.LastCardCode = -1;  // what the card sends next answers nothing sent yet
    if (S.Rts && (Old < 0 || !(Old & MCR_RTS))) {
        // RTS raised: a fixture exchange begins with a drain.
        S.Draining = true;
        S.Drained = 0;
    } else if (!S.Rts) {
        S.Draining = false;
    }
}

void CardEnd(const char *How) {
    char Line[LINE_MAX];
    if (S.Dropped) {
        int N = std::snprintf(Line, sizeof Line,
                              "%" PRId64 " dropped %ld events (the card's buffer of %zu bytes was full)\n",
                              NowUs() - S.OriginUs, S.Dropped, CARD_BUFFER_LIMIT);
        Append(Line, static_cast<size_t>(N), true);
        S.Dropped = 0;
    }
    int N =
        std::snprintf(Line, sizeof Line, "card %ld end %s after %" PRId64 " us\n", S.Card, How, NowUs() - S.OriginUs);
    Append(Line, static_cast<size_t>(N), true);
    S.InCard = false;
    WriteOut();
}

}  // namespace

int TraceFileOpen(const std::string &Path, std::string &Why) {
    // The user's own file that nobody else may read or write (files.h): made
    // 0600 exactly whatever the umask, on Windows with an access list of its
    // own; an existing one is never changed.
    FileRefusal Refusal;
    int Fd = FileOpenOwn(Path.c_str(), FILE_APPEND | FILE_PRIVATE, Refusal);
    if (Fd < 0) Why = FileRefusalText(Refusal, Path, FILE_APPEND | FILE_PRIVATE);
    return Fd;
}

void TraceUseClock(Clock *Clk) {
    Time = Clk;
}

bool TraceOpen(const std::string &Path, std::string &Why) {
    TraceClose();
    int Fd = TraceFileOpen(Path, Why);
    if (Fd < 0) return false;
    S = State();
    S.Fd = Fd;
    S.Buffer.reserve(CARD_BUFFER_LIMIT + LINE_MAX * 2);
    S.OriginUs = NowUs();
    std::string Head = "# intlzr trace, opened " + UtcText(CalendarUs(NowUs()), 6) + "\n";
    Append(Head.data(), Head.size(), true);
    TraceOn = true;
    return true;
}

void TraceHeader(const std::string &Text) {
    if (S.Fd < 0) return;
    std::string Line = "# " + Printable(Text) + "\n";
    Append(Line.data(), Line.size(), true);
}

void TraceClose() {
    if (S.Fd < 0) return;
    if (S.InCard) CardEnd("unfinished");
    WriteOut();
    TraceFileClose(S.Fd);
    S = State();
    TraceOn = false;
}

void TracePortOut(int Offset, unsigned char Value) {
    switch (Offset) {
        case UART_DATA:
            if (S.Dlab)
                S.DivisorLow = Value;
            else
                Send(Value);
            break;
        case UART_IER:
            if (S.Dlab)
                S.DivisorHigh = Value;
            else
                Event("write IER 0x%02X", Value);
            break;
        case UART_LCR: {
            bool WasDlab = S.Dlab;
            S.Dlab = (Value & LCR_DLAB) != 0;
            if (WasDlab && !S.Dlab) LineSettings();
            if (!S.Dlab) Format(Value);
            break;
        }
        case UART_MCR:
            CloseWait();
            Modem(Value);
            break;
        default:
            Event("write register %d 0x%02X", Offset, Value);
    }
}

void TracePortIn(int Offset, unsigned char Value) {
    if (Offset == UART_LSR) {
        StatusRead(Value);
    } else if (Offset == UART_DATA && !S.Dlab) {
        Receive(Value);
    }
}

void TraceClock(long Seconds) {
    int64_t Now = NowUs();
    if (!S.WaitOpen) {
        S.WaitOpen = true;
        S.WaitBeginS = Seconds;
        S.WaitBeginUs = Now;
    } else if (Seconds - S.WaitBeginS > WAIT_LIMIT_S) {
        TimeOut(Now);
    }
}

void TraceStage(int Stage, int Number, int Of) {
    CloseWait();
    if (Stage == STAGE_WAIT_CARD) {
        if (S.InCard) CardEnd("without a result");
        WriteOut();  // what came before (the line's set-up) goes out now
        S.Card++;
        S.InCard = true;
        S.Dropped = 0;
        std::string Head = "card " + std::to_string(S.Card) + " start " + UtcText(CalendarUs(NowUs()), 6) + "\n";
        Append(Head.data(), Head.size(), true);
        S.OriginUs = NowUs();
    }
    bool WasSecret = S.Secret;
    S.Stage = Stage;
    S.Secret = Stage == STAGE_LINK_CODE || Stage == STAGE_KEY_DIGITS || Stage == STAGE_PIN_DIGITS;
    if (WasSecret && !S.Secret) {
        S.AfterSecret = true;
        S.SecretEndUs = NowUs();
    }
    if (S.Secret) S.AfterSecret = false;
    S.SecretWrites = 0;
    const char *N = StageRow(Stage).Trace;
    if (Of > 0)
        Event("stage %s key %d of %d", N, Number, Of);
    else
        Event("stage %s", N);
}

void TraceExpect(const char *Text) {
    std::string Expected = Text ? Text : "";
    S.Expecting = true;
    S.ExpectLength = Expected.size();
    S.ExpectGot = 0;
    Event("expect \"%s\"", Printable(Expected).c_str());
}

void TraceCompared(bool Equal) {
    if (Equal)
        Event("compared: equal");
    else
        Event("compared: differs, %lu of %lu bytes received", static_cast<unsigned long>(S.ExpectGot),
              static_cast<unsigned long>(S.ExpectLength));
    S.Expecting = false;
}

void TraceCardResult(int Error) {
    CloseWait();
    std::string How = "result " + std::to_string(Error);
    CardEnd(How.c_str());
}

void TraceExit(int Status) {
    if (S.Fd < 0) return;
    Event("exit status %d", Status);
    TraceClose();
}
