// The chain values of record lines, as record_chain.h defines them.

#include "record_chain.h"

#include <cstring>

const char CHAIN_MEMBER[] = ",\"chain\":\"";

namespace {

const char START[] = "intlzr record chain 1\n";

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// Each byte's value as a lowercase hexadecimal digit, -1 for any other.
struct HexTable {
    signed char Value[256];
    HexTable() {
        for (int C = 0; C < 256; ++C)
            Value[C] = static_cast<signed char>(C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1);
    }
};
const HexTable LowerHex;

}  // namespace

void ChainMac::UseKey(const uint8_t *Key, size_t Length) {
    Hmac_.SetKey(Key, Length);
    Keyed_ = true;
}

void ChainMac::Wipe() {
    Hmac_.Wipe();
    Keyed_ = false;
}

void ChainMac::Start(const char *Session, size_t Length, uint8_t C0[32]) const {
    const void *Parts[2] = {START, Session};
    const size_t Lengths[2] = {sizeof START - 1, Length};
    if (Keyed_) {
        Hmac_.Mac(Parts, Lengths, 2, C0);
        return;
    }
    Sha256 H;
    H.Add(START, sizeof START - 1);
    H.Add(Session, Length);
    H.Finish(C0);
}

void ChainMac::Next(const uint8_t Prev[32], uint64_t Number, const uint8_t Digest[32], uint8_t Out[32]) const {
    uint8_t M[72];
    std::memcpy(M, Prev, 32);
    for (int I = 0; I < 8; ++I)
        M[32 + I] = uint8_t(Number >> (56 - 8 * I));
    std::memcpy(M + 40, Digest, 32);
    if (Keyed_) {
        const void *Parts[1] = {M};
        const size_t Lengths[1] = {sizeof M};
        Hmac_.Mac(Parts, Lengths, 1, Out);
        return;
    }
    Sha256Of(M, sizeof M, Out);
}

void ChainBegin(const ChainMac &Mac, const std::string &Session, ChainState &State) {
    Mac.Start(Session.data(), Session.size(), State.Last);
    State.Number = 0;
}

std::string ChainSeal(const ChainMac &Mac, ChainState &State, const std::string &Object) {
    size_t Body = Object.empty() ? 0 : Object.size() - 1;  // up to the closing brace
    uint8_t Digest[32], Next[32];
    Sha256Of(Object.data(), Body, Digest);
    Mac.Next(State.Last, State.Number + 1, Digest, Next);
    std::memcpy(State.Last, Next, 32);
    State.Number++;
    char Hex[64];
    ChainHex(Next, Hex);
    std::string Line;
    Line.reserve(Body + CHAIN_TAIL_LENGTH);
    Line.append(Object, 0, Body).append(CHAIN_MEMBER).append(Hex, 64).append("\"}");
    return Line;
}

bool SplitChainLine(const char *Line, size_t Length, size_t &BodyLength, uint8_t Value[32]) {
    if (Length < CHAIN_TAIL_LENGTH + 1) return false;
    const char *Tail = Line + Length - CHAIN_TAIL_LENGTH;
    if (std::memcmp(Tail, CHAIN_MEMBER, CHAIN_MEMBER_LENGTH) != 0 || Line[Length - 2] != '"' ||
        Line[Length - 1] != '}')
        return false;
    const unsigned char *Hex = reinterpret_cast<const unsigned char *>(Tail + CHAIN_MEMBER_LENGTH);
    // Only the writer's form, lowercase: another spelling is another line.
    int Bad = 0;
    for (int I = 0; I < 32; ++I) {
        int High = LowerHex.Value[Hex[2 * I]], Low = LowerHex.Value[Hex[2 * I + 1]];
        Bad |= High | Low;
        Value[I] = uint8_t((High & 15) << 4 | (Low & 15));
    }
    if (Bad < 0) return false;
    BodyLength = Length - CHAIN_TAIL_LENGTH;
    return true;
}

void ChainHex(const uint8_t Value[32], char Out[64]) {
    static const char Digits[] = "0123456789abcdef";
    for (int I = 0; I < 32; ++I) {
        Out[2 * I] = Digits[Value[I] >> 4];
        Out[2 * I + 1] = Digits[Value[I] & 15];
    }
}

bool ParseRecordKey(const char *Text, size_t Length, uint8_t Key[RECORD_KEY_BYTES]) {
    if (Length != RECORD_KEY_DIGITS) return false;
    for (size_t I = 0; I < RECORD_KEY_BYTES; ++I) {
        int High = HexValue(Text[2 * I]), Low = HexValue(Text[2 * I + 1]);
        if (High < 0 || Low < 0) return false;
        Key[I] = uint8_t(High << 4 | Low);
    }
    return true;
}
