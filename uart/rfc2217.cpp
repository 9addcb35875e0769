#include "rfc2217.h"

#include <cstdio>

namespace telnet {

uint8_t ParityCode(char Parity) {
    switch (Parity) {
        case 'N':
            return 1;
        case 'O':
            return 2;
        case 'E':
            return 3;
        case 'M':
            return 4;
        case 'S':
            return 5;
        default:
            return 0;
    }
}

char ParityLetter(uint8_t Code) {
    static const char Letters[] = "NOEMS";
    return Code >= 1 && Code <= 5 ? Letters[Code - 1] : 0;
}

void Parser::Feed(const uint8_t *Bytes, size_t Length) {
    for (size_t I = 0; I < Length; ++I) {
        uint8_t B = Bytes[I];
        switch (state_) {
            case DATA:
                if (B == IAC) {
                    state_ = AFTER_IAC;
                } else {
                    out_.OnData(B);
                }
                break;
            case AFTER_IAC:
                state_ = DATA;
                if (B == IAC) {
                    out_.OnData(IAC);
                } else if (B >= WILL) {
                    command_ = B;
                    state_ = OPTION;
                } else if (B == SB) {
                    state_ = SB_OPTION;
                } else if (B != SE) {  // a stray SE ends nothing
                    out_.OnCommand(B);
                }
                break;
            case OPTION:
                state_ = DATA;
                out_.OnOption(command_, B);
                break;
            case SB_OPTION:
                sbOption_ = B;
                sbLength_ = 0;
                state_ = SB_BODY;
                break;
            case SB_BODY:
                if (B == IAC) {
                    state_ = SB_AFTER_IAC;
                } else if (sbLength_ < SB_LIMIT) {
                    sb_[sbLength_++] = B;
                }
                break;
            case SB_AFTER_IAC:
                if (B == IAC) {
                    if (sbLength_ < SB_LIMIT) sb_[sbLength_++] = IAC;
                    state_ = SB_BODY;
                } else {
                    // IAC SE ends it; IAC and anything else is a peer that
                    // forgot SE: end it there and take the command as one.
                    state_ = DATA;
                    out_.OnSubnegotiation(sbOption_, sb_, sbLength_);
                    if (B != SE) {
                        state_ = AFTER_IAC;
                        Feed(&B, 1);
                    }
                }
                break;
        }
    }
}

void AppendData(std::string &Out, const uint8_t *Bytes, size_t Length) {
    for (size_t I = 0; I < Length; ++I) {
        Out += static_cast<char>(Bytes[I]);
        if (Bytes[I] == IAC) Out += static_cast<char>(IAC);
    }
}

void AppendOption(std::string &Out, uint8_t Command, uint8_t Option) {
    Out += static_cast<char>(IAC);
    Out += static_cast<char>(Command);
    Out += static_cast<char>(Option);
}

void AppendComPort(std::string &Out, uint8_t Code, const uint8_t *Value, size_t Length) {
    Out += static_cast<char>(IAC);
    Out += static_cast<char>(SB);
    Out += static_cast<char>(OPT_COM_PORT);
    Out += static_cast<char>(Code);
    AppendData(Out, Value, Length);
    Out += static_cast<char>(IAC);
    Out += static_cast<char>(SE);
}

void AppendBaudRate(std::string &Out, uint8_t Code, uint32_t Baud) {
    const uint8_t Value[4] = {static_cast<uint8_t>(Baud >> 24), static_cast<uint8_t>(Baud >> 16),
                              static_cast<uint8_t>(Baud >> 8), static_cast<uint8_t>(Baud)};
    AppendComPort(Out, Code, Value, 4);
}

void Options::RequestLocal(uint8_t Option, std::string &Out) {
    if (local_[Option] == YES || local_[Option] == WANT_YES) return;
    local_[Option] = WANT_YES;
    AppendOption(Out, WILL, Option);
}

void Options::RequestRemote(uint8_t Option, std::string &Out) {
    if (remote_[Option] == YES || remote_[Option] == WANT_YES) return;
    remote_[Option] = WANT_YES;
    AppendOption(Out, DO, Option);
}

// RFC 1143's rules for the states this end can be in: a request answered
// is never answered back, a refusal is acknowledged only when it turns an
// option off.
void Options::Receive(uint8_t Command, uint8_t Option, std::string &Out) {
    bool Remote = Command == WILL || Command == WONT;
    bool Yes = Command == WILL || Command == DO;
    State &S = Remote ? remote_[Option] : local_[Option];
    bool Accept = Remote ? acceptRemote_[Option] : acceptLocal_[Option];
    uint8_t Agree = Remote ? DO : WILL;
    uint8_t Refuse = Remote ? DONT : WONT;
    if (Yes) {
        if (S == YES) return;
        if (S == WANT_YES) {
            S = YES;
        } else if (Accept) {
            S = YES;
            AppendOption(Out, Agree, Option);
        } else {
            AppendOption(Out, Refuse, Option);
        }
    } else {
        if (S == YES) {
            S = NO;
            AppendOption(Out, Refuse, Option);
        } else if (S == WANT_YES) {
            S = REFUSED;
        }
    }
}

std::string Describe(const LineSettings &Settings) {
    char Text[48];
    std::snprintf(Text, sizeof Text, "%ld baud %d%c%d%s", Settings.Baud, Settings.DataBits, Settings.Parity,
                  Settings.StopBits, Settings.Break ? " break" : "");
    return Text;
}

}  // namespace telnet
