#include "bench.h"

#include <cstdio>
#include <cstring>

#include "card_cipher.h"
#include "card_firmware.h"
#include "process.h"
#include "protocol.h"
#include "text.h"

using namespace protocol;

namespace {

struct FaultName {
    const char *Name;
    CardFault Fault;
    int Default;    // parameter when none is given
    bool Needs;     // the parameter must be given
    int Low, High;  // allowed parameter range
};

const FaultName Names[] = {
    {"lateseat", FAULT_LATE_SEAT, 6, false, 0, 3600},
    {"nowake", FAULT_NO_WAKE, 0, false, 0, 0},
    {"badcode", FAULT_BAD_CODE, 0, false, 0, 0},
    {"lockedsecond", FAULT_LOCKED_SECOND, 0, false, 0, 0},
    {"badkey", FAULT_BAD_KEY, 1, false, 1, 3},
    {"skipuid", FAULT_SKIP_UID, 0, false, 0, 0},
    {"baduserid", FAULT_BAD_USERID, 0, false, 0, 0},
    {"pinstop", FAULT_PIN_STOP, 1, true, 1, 4},
    {"short", FAULT_SHORT_REPLY, 5, false, 0, 7},
    {"slow", FAULT_SLOW, 0, false, 0, 0},
    {"surplus", FAULT_SURPLUS, 0, false, 0, 0},
    {"fixmute", FAULT_FIXTURE_MUTE, 5, false, 0, 3600},
    {"failedbit0", FAULT_FAILED_BIT0, 3, false, 0, 1000},
    {"failedzero", FAULT_FAILED_ZERO, 3, false, 0, 1000},
    {"leftin", FAULT_LEFT_IN, 0, false, 0, 0},
    {"outlate", FAULT_OUT_LATE, 60, false, 0, 86400},
    {"lineblocked", FAULT_LINE_BLOCKED, 0, false, 0, 12},
};

std::string KnownNames() {
    std::string All = "ok";
    for (const FaultName &N : Names)
        All += std::string(", ") + N.Name;
    return All;
}

const char *CommandName(uint8_t Byte) {
    const char *Name = FixtureCommandName(Byte);
    return Name ? Name : "unknown command";
}

}  // namespace

std::string ParseScenarios(const std::string &List, std::vector<CardScenario> &Out) {
    Out.clear();
    size_t Start = 0;
    while (Start <= List.size() && !List.empty()) {
        size_t Comma = List.find(',', Start);
        std::string Item = List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        CardScenario Card;
        Card.Text = Item;
        size_t PartStart = 0;
        while (PartStart <= Item.size()) {
            size_t Plus = Item.find('+', PartStart);
            std::string Part = Item.substr(PartStart, Plus == std::string::npos ? std::string::npos : Plus - PartStart);
            std::string Name = Part.substr(0, Part.find(':'));
            bool HasParam = Part.find(':') != std::string::npos;
            std::string ParamText = HasParam ? Part.substr(Part.find(':') + 1) : "";
            if (Name != "ok") {
                const FaultName *Found = nullptr;
                for (const FaultName &N : Names)
                    if (Name == N.Name) Found = &N;
                if (!Found)
                    return "unknown card scenario '" + Part + "'; known: " + KnownNames() + " (faults combine with +)";
                int Value = Found->Default;
                if (HasParam) {
                    if (ParamText.empty() || ParamText.size() > 5 ||
                        ParamText.find_first_not_of("0123456789") != std::string::npos)
                        return "scenario '" + Part + "' needs a whole number after the colon";
                    Value = std::stoi(ParamText);
                } else if (Found->Needs) {
                    return "scenario '" + Name + "' needs a number, e.g. " + Name + ":" + std::to_string(Found->Low);
                }
                if (Value < Found->Low || Value > Found->High)
                    return "scenario '" + Part + "': the number must be " + std::to_string(Found->Low) + " to " +
                           std::to_string(Found->High);
                Card.Has[Found->Fault] = true;
                Card.Param[Found->Fault] = Value;
            } else if (HasParam) {
                return "scenario 'ok' takes no number";
            }
            if (Plus == std::string::npos) break;
            PartStart = Plus + 1;
        }
        Out.push_back(Card);
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
    }
    return "";
}

SimBench::SimBench(Clock &Clk, BenchOptions Options, std::function<void(uint8_t)> SendToHost)
    : clock_(Clk), options_(std::move(Options)), send_(std::move(SendToHost)) {
    SeatNext(0);
}

void SimBench::Say(const std::string &Line) {
    if (options_.Report) options_.Report(Line);
}

template <typename T>
void SimBench::Note(std::vector<T> CardRecord::*List, const T &Item) {
    CardRecord *R = Record();
    if (!R) return;
    std::vector<T> &L = R->*List;
    if (L.size() < RECORD_LIST_LIMIT) {
        L.push_back(Item);
    } else {
        R->Truncated = true;
    }
}

bool SimBench::Consistent() const {
    // Digits held in this state before its entry completes, and triplets.
    int MaxDigits = 0, MaxTriplets = 0;
    switch (state_) {
        case CARD_CODE:
            MaxDigits = static_cast<int>(sizeof code_) - 1;
            break;
        case CARD_NEWPIN:
        case CARD_VERIFY:
            MaxDigits = static_cast<int>(sizeof pin_) - 1;
            break;
        case CARD_OPTIONS:
            MaxDigits = 1000000;  // counted, only the first three kept
            MaxTriplets = static_cast<int>(sizeof cardOptions_) - 1;
            break;
        case CARD_KEY:
        case CARD_USERID:
            MaxDigits = 1000000;
            MaxTriplets = static_cast<int>(sizeof tripletValues_) - 1;
            break;
        default:
            break;
    }
    return digitCount_ >= 0 && digitCount_ <= MaxDigits && triplets_ >= 0 && triplets_ <= MaxTriplets && lang_ >= 0 &&
           lang_ < CARD_LANGUAGES && numKeys_ >= 0 && numKeys_ <= 3 && key_ >= 0 && key_ <= 3 &&
           (state_ != CARD_KEY || key_ < numKeys_) && display_.size() <= 2 * CARD_TEXT_BYTES;
}

// Every change of state starts the new state's entry afresh: no digit, no
// triplet and no partial code or PIN is carried over. Only the new PIN lives
// on, from the new-PIN state into the verify state. Digits, code, PIN and
// key bytes are wiped with a call the compiler keeps.
void SimBench::SetState(CardState State) {
    if (State != CARD_VERIFY) ProcessWipe(firstPin_, sizeof firstPin_);
    ProcessWipe(pin_, sizeof pin_);
    ProcessWipe(code_, sizeof code_);
    ProcessWipe(digits_, sizeof digits_);
    ProcessWipe(tripletValues_, sizeof tripletValues_);
    digitCount_ = 0;
    triplets_ = 0;
    state_ = State;
}

void SimBench::SeatNext(int64_t DelayUs) {
    CardScenario Next;
    Next.Text = "ok";
    if (!options_.Cards.empty()) Next = options_.Cards[nextCard_ % options_.Cards.size()];
    nextCard_++;
    cardNumber_++;
    current_ = Next;
    if (options_.KeepRecords > 0) {
        CardRecord R;
        R.Number = cardNumber_;
        R.Scenario = Next;
        records_.push_back(R);
        if (records_.size() > options_.KeepRecords)
            records_.erase(records_.begin(), records_.end() - static_cast<long>(options_.KeepRecords));
    }
    if (Fault(FAULT_LATE_SEAT)) DelayUs += static_cast<int64_t>(Param(FAULT_LATE_SEAT)) * 1000000;
    seatAt_ = clock_.Now() + DelayUs;
    fixtureMuteUntil_ =
        Fault(FAULT_FIXTURE_MUTE) ? seatAt_ + static_cast<int64_t>(Param(FAULT_FIXTURE_MUTE)) * 1000000 : 0;
    seated_ = false;
    SetState(CARD_ABSENT);
    display_.clear();
    key_ = numKeys_ = lang_ = 0;
    userIdOn_ = decimal_ = phone_ = false;
    showingCheck_ = showingUserId_ = showingCardOk_ = false;
    linkFailed_ = false;
    failedAnswers_ = 0;
    attempt_ = 0;
    loadingCodes_ = -1;
    pulseOn_ = wakePending_ = false;
    int64_t At = seatAt_;
    int Number = cardNumber_;
    clock_.At(At, [this, Number] {
        if (cardNumber_ != Number) return;
        seated_ = true;
        SetState(CARD_ASLEEP);
        Say("card " + std::to_string(Number) + " (" + current_.Text + "): seated");
    });
}

void SimBench::Remove() {
    Say("card " + std::to_string(cardNumber_) + ": taken out");
    seated_ = false;
    SetState(CARD_ABSENT);
    SeatNext(options_.SwapUs);
}

bool SimBench::TakesBytes() const {
    if (rts_) return true;
    return !(Fault(FAULT_LINE_BLOCKED) && loadingCodes_ >= Param(FAULT_LINE_BLOCKED));
}

void SimBench::OnModem(bool Dtr, bool Rts) {
    (void)Dtr;
    bool Was = rts_;
    rts_ = Rts;
    if (Was && !Rts) {
        // The fixture sends nothing while RTS is low: unsent answers are dropped.
        if (!pendingAnswers_.empty()) Say("fixture: answer dropped (RTS fell before it was sent)");
        pendingAnswers_.clear();
        if (wakePending_) {
            wakePending_ = false;
            Wake();
        }
    }
}

void SimBench::OnByte(uint8_t Byte, bool Rts) {
    if (Rts) {
        FixtureCommand(Byte);
    } else {
        CardCode(Byte);
    }
}

void SimBench::FixtureCommand(uint8_t Byte) {
    Note(&CardRecord::Commands, Byte);
    if (clock_.Now() < fixtureMuteUntil_) {
        Say(std::string("fixture: ") + CommandName(Byte) + " not answered (mute)");
        return;
    }
    uint8_t Answer = 0x01;
    bool AfterAnswer = false;
    switch (Byte) {
        case FIX_CARD_STATUS:
            Answer = seated_ ? 0x01 : 0x00;
            break;
        case FIX_PULSE_ON:
            if (seated_) pulseOn_ = true;
            break;
        case FIX_PULSE_OFF:
            if (pulseOn_) {
                pulseOn_ = false;
                wakePending_ = true;  // the card wakes once RTS is low
            }
            break;
        case FIX_LOADING:
            loadingCodes_ = 0;
            break;
        case FIX_FAILED:
            linkFailed_ = loadingCodes_ < 0;
            if (Fault(FAULT_FAILED_BIT0) && failedAnswers_ < Param(FAULT_FAILED_BIT0)) {
                Answer = 0x03;
            } else if (Fault(FAULT_FAILED_ZERO) && failedAnswers_ < Param(FAULT_FAILED_ZERO)) {
                Answer = 0x00;
            } else {
                Answer = 0x02;
            }
            if (failedAnswers_ < 1000000) failedAnswers_++;  // past every scenario's count
            AfterAnswer = seated_ && linkFailed_ && Answer != 0;
            break;
        case FIX_RELEASE:
            if (CardRecord *R = Record()) R->Released = true;
            AfterAnswer = seated_;  // a repeated release takes out no second card
            break;
        default:
            break;
    }
    uint64_t Token = ++answerToken_;
    pendingAnswers_.push_back(Token);
    int Number = cardNumber_;
    clock_.After(options_.FixtureLatencyUs, [this, Answer, Byte, AfterAnswer, Token, Number] {
        bool Pending = false;
        for (size_t I = 0; I < pendingAnswers_.size(); ++I) {
            if (pendingAnswers_[I] == Token) {
                pendingAnswers_.erase(pendingAnswers_.begin() + static_cast<long>(I));
                Pending = true;
                break;
            }
        }
        if (Pending && rts_) {
            send_(Answer);
            if (Byte != FIX_CARD_STATUS) {
                char Line[64];
                std::snprintf(Line, sizeof Line, "fixture: %s -> 0x%02X", CommandName(Byte), Answer);
                Say(Line);
            }
        }
        // What the command does happens whether or not its answer got out,
        // to the card it was meant for.
        if (AfterAnswer && Number == cardNumber_ && seated_) {
            if (Byte == FIX_RELEASE && Fault(FAULT_LEFT_IN)) {
                Say("card " + std::to_string(cardNumber_) + ": left in the fixture");
                SeatNext(0);
            } else if (Byte == FIX_RELEASE && Fault(FAULT_OUT_LATE)) {
                // Released, the card waits for the operator's hand.
                Say("card " + std::to_string(cardNumber_) + ": released, still in the fixture");
                clock_.After(static_cast<int64_t>(Param(FAULT_OUT_LATE)) * 1000000, [this, Number] {
                    if (Number == cardNumber_ && seated_) Remove();
                });
            } else {
                Remove();
            }
        }
    });
}

void SimBench::SendText(const std::string &Shown, int64_t DelayUs) {
    std::string Text = options_.DisplayFilter ? options_.DisplayFilter(Shown) : Shown;
    int Number = cardNumber_;
    clock_.After(DelayUs, [this, Text, Number] {
        if (!seated_ || cardNumber_ != Number) return;  // a card taken out sends nothing
        Note(&CardRecord::Displays, Text);
        Say("card showed \"" + Printable(Text, Escapes::Hex) + "\"");
        for (char C : Text)
            send_(static_cast<uint8_t>(C));
    });
}

void SimBench::SendReply() {
    int Number = cardNumber_;
    clock_.After(options_.CardLatencyUs, [this, Number] {
        if (seated_ && cardNumber_ == Number) send_('*');  // a card taken out sends nothing
    });
}

void SimBench::Wake() {
    if (!seated_) return;
    if (attempt_ < 1000000) attempt_++;  // only the first two count
    if (Fault(FAULT_NO_WAKE)) {
        SetState(CARD_ASLEEP);
        return;
    }
    SetState(CARD_CODE);
    SendText("        ", options_.CardLatencyUs);
}

void SimBench::CardCode(uint8_t Byte) {
    if (!seated_) return;
    Note(&CardRecord::CardBytes, Byte);
    if (loadingCodes_ >= 0 && loadingCodes_ < 1000000) loadingCodes_++;  // past every lineblocked count
    if (Byte <= 9) {
        Digit(Byte);
    } else if (Byte == CARD_ENTER) {
        Enter();
    } else if (Byte == CARD_READ_DISPLAY) {
        ShowDisplay();
    }
}

void SimBench::Digit(uint8_t Byte) {
    switch (state_) {
        case CARD_CODE: {
            if (digitCount_ < 0 || digitCount_ >= static_cast<int>(sizeof code_)) digitCount_ = 0;
            code_[digitCount_++] = static_cast<char>('0' + Byte);
            if (digitCount_ < static_cast<int>(sizeof code_)) return;
            bool Right = std::memcmp(code_, options_.BackDoor, sizeof code_) == 0 && !Fault(FAULT_BAD_CODE);
            if (!Right || (Fault(FAULT_LOCKED_SECOND) && attempt_ < 2)) {
                SetState(CARD_ASLEEP);  // stays dark; the program's wait times out
                Say("card: back-door code not taken");
                return;
            }
            SetState(CARD_OPTIONS);
            SendText(std::string("        ") + CardText(0, PROMPT_LOCKED), options_.CardLatencyUs);
            display_ = CardText(0, PROMPT_OPTIONS);
            return;
        }
        case CARD_OPTIONS:
        case CARD_KEY:
        case CARD_USERID:
            // A triplet takes its first three digits; the card answers every
            // key, and Enter closes the triplet.
            if (digitCount_ >= 0 && digitCount_ < 3) digits_[digitCount_] = Byte;
            if (digitCount_ < 1000000) digitCount_++;
            SendReply();
            return;
        case CARD_NEWPIN:
        case CARD_VERIFY: {
            char *Pin = state_ == CARD_NEWPIN ? firstPin_ : pin_;
            if (digitCount_ < 0 || digitCount_ >= static_cast<int>(sizeof pin_)) digitCount_ = 0;
            Pin[digitCount_++] = static_cast<char>('0' + Byte);
            if (digitCount_ < static_cast<int>(sizeof pin_)) return;
            if (state_ == CARD_NEWPIN) {
                SetState(CARD_VERIFY);
                display_ = CardText(lang_, PROMPT_VERIFY);
                if (Fault(FAULT_PIN_STOP) && Param(FAULT_PIN_STOP) == 2) SetState(CARD_DEAD);
            } else {
                bool Same = std::memcmp(firstPin_, pin_, sizeof pin_) == 0;
                if (Same) {
                    SetState(CARD_DONE);
                    display_ = CardText(lang_, PROMPT_CARD_OK);
                    showingCardOk_ = true;
                    if (Fault(FAULT_PIN_STOP) && Param(FAULT_PIN_STOP) == 3) SetState(CARD_DEAD);
                } else {
                    SetState(CARD_NEWPIN);
                    display_ = CardText(lang_, PROMPT_NEW_PIN);
                }
            }
            return;
        }
        default:
            return;  // a sleeping or finished card ignores keys
    }
}

void SimBench::Enter() {
    if (state_ != CARD_OPTIONS && state_ != CARD_KEY && state_ != CARD_USERID) return;
    int Value = (digits_[0] * 64 + digits_[1] * 8 + digits_[2]) & 0xFF;
    int Digits[3] = {digits_[0], digits_[1], digits_[2]};
    digitCount_ = 0;
    ProcessWipe(digits_, sizeof digits_);
    SendReply();
    if (triplets_ < 0) triplets_ = 0;
    if (state_ == CARD_OPTIONS) {
        if (triplets_ >= static_cast<int>(sizeof cardOptions_)) triplets_ = 0;
        cardOptions_[triplets_] = static_cast<uint8_t>(Value);
        if (triplets_ == 0) {
            decimal_ = Digits[1] != 0;
            phone_ = Digits[2] != 0;
        } else if (triplets_ == 1) {
            userIdOn_ = Digits[0] != 0;
        } else {
            lang_ = Digits[1] & (CARD_LANGUAGES - 1);
            numKeys_ = Digits[2] > 3 ? 3 : Digits[2];
        }
        if (++triplets_ == static_cast<int>(sizeof cardOptions_)) AfterOptions();
        return;
    }
    if (triplets_ >= static_cast<int>(sizeof tripletValues_)) triplets_ = 0;
    tripletValues_[triplets_] = static_cast<uint8_t>(Value);
    if (++triplets_ < static_cast<int>(sizeof tripletValues_)) return;
    triplets_ = 0;
    if (state_ == CARD_KEY) {
        if (Fault(FAULT_BAD_KEY) && Param(FAULT_BAD_KEY) == key_ + 1)
            tripletValues_[0] ^= 0x08;  // a digit taken wrongly
        display_ = CheckValue(tripletValues_);
        Note(&CardRecord::CheckValues, display_);
        Say("card: check value of key " + std::to_string(key_ + 1) + ": " + display_);
        ProcessWipe(tripletValues_, sizeof tripletValues_);
        showingCheck_ = true;
    } else {
        std::string Text;
        for (size_t I = 0; I < sizeof tripletValues_ && tripletValues_[I] != 0; I++)
            Text += static_cast<char>(tripletValues_[I]);
        ProcessWipe(tripletValues_, sizeof tripletValues_);
        if (Fault(FAULT_BAD_USERID)) Text = Text.empty() ? "?" : Text.substr(0, Text.size() - 1) + "?";
        display_ = Text;
        showingUserId_ = true;
    }
}

void SimBench::AfterOptions() {
    key_ = 0;
    if (Fault(FAULT_SURPLUS)) SendReply();
    if (numKeys_ > 0) {
        SetState(CARD_KEY);
        display_ = CardText(lang_, PROMPT_KEY1);
    } else {
        NextAfterKeys();
    }
}

void SimBench::NextAfterKeys() {
    if (userIdOn_ && !Fault(FAULT_SKIP_UID)) {
        SetState(CARD_USERID);
        display_ = CardText(lang_, PROMPT_USER_ID);
    } else {
        SetState(CARD_NEWPIN);
        display_ = CardText(lang_, PROMPT_NEW_PIN);
        if (Fault(FAULT_PIN_STOP) && Param(FAULT_PIN_STOP) == 1) SetState(CARD_DEAD);
    }
}

void SimBench::ShowDisplay() {
    if (state_ == CARD_ABSENT || state_ == CARD_ASLEEP || state_ == CARD_CODE || state_ == CARD_PULSED ||
        state_ == CARD_DEAD)
        return;
    std::string Text = display_;
    int64_t Delay = options_.CardLatencyUs;
    if (state_ == CARD_OPTIONS && triplets_ == 0 && Fault(FAULT_SHORT_REPLY))
        Text = Text.substr(0, static_cast<size_t>(Param(FAULT_SHORT_REPLY)));
    if (state_ == CARD_KEY && key_ == 0 && !showingCheck_ && Fault(FAULT_SLOW)) Delay = 5000000;
    SendText(Text, Delay);
    AfterDisplayRead();
}

// The display moves on once read: a check value to the next prompt, the
// user ID to the new-PIN prompt, the card-OK message to the PIN prompt.
void SimBench::AfterDisplayRead() {
    if (showingCheck_) {
        showingCheck_ = false;
        if (++key_ < numKeys_) {
            SetState(CARD_KEY);
            display_ = CardText(lang_, PROMPT_KEY1 + key_);
        } else {
            NextAfterKeys();
        }
    } else if (showingUserId_) {
        showingUserId_ = false;
        SetState(CARD_NEWPIN);
        display_ = CardText(lang_, PROMPT_NEW_PIN);
        if (Fault(FAULT_PIN_STOP) && Param(FAULT_PIN_STOP) == 1) SetState(CARD_DEAD);
    } else if (showingCardOk_) {
        showingCardOk_ = false;
        display_ = CardText(lang_, PROMPT_PIN);
        if (Fault(FAULT_PIN_STOP) && Param(FAULT_PIN_STOP) == 4) SetState(CARD_DEAD);
    }
}

// The card's own check value: DES of the zero block under the key it took,
// first four bytes in hexadecimal, in the display form its options select
// (Decimal: A-F shown as 0-5; Phone: a dash for the fourth character).
std::string SimBench::CheckValue(const uint8_t *KeyBytes) const {
    const uint8_t Zeros[8] = {};
    uint8_t Out[8];
    CardEncryptBlock(KeyBytes, Zeros, Out);
    char Text[9];
    std::snprintf(Text, sizeof Text, "%02X%02X%02X%02X", Out[0], Out[1], Out[2], Out[3]);
    if (decimal_)
        for (int I = 0; I < 8; I++)
            if (Text[I] >= 'A') Text[I] = static_cast<char>(Text[I] - 0x11);
    if (phone_) Text[3] = '-';
    return Text;
}
