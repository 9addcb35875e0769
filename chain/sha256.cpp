// SHA-256 as FIPS 180-4 defines it (section 6.2), HMAC as RFC 2104 does,
// the compression chosen once: the processor's SHA extensions, or the
// portable rounds below.

#include "sha256.h"

#include <cstring>

extern const uint32_t Sha256RoundConstants[64];
const uint32_t Sha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

const uint32_t Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t Rotr(uint32_t X, int N) {
    return (X >> N) | (X << (32 - N));
}

// Which compression: decided at the first use, or by a test.
enum class Way { Unknown, Portable, Extensions };
Way Chosen = Way::Unknown;

void Blocks(uint32_t State[8], const uint8_t *Data, size_t Count) {
    if (Chosen == Way::Unknown) Chosen = Sha256ExtensionsPresent() ? Way::Extensions : Way::Portable;
    if (Chosen == Way::Extensions)
        Sha256BlocksExtensions(State, Data, Count);
    else
        Sha256BlocksPortable(State, Data, Count);
}

}  // namespace

void Sha256BlocksPortable(uint32_t State[8], const uint8_t *Data, size_t Count) {
    for (; Count; --Count, Data += 64) {
        uint32_t W[64];
        for (int T = 0; T < 16; ++T)
            W[T] = uint32_t(Data[4 * T]) << 24 | uint32_t(Data[4 * T + 1]) << 16 | uint32_t(Data[4 * T + 2]) << 8 |
                   uint32_t(Data[4 * T + 3]);
        for (int T = 16; T < 64; ++T) {
            uint32_t S0 = Rotr(W[T - 15], 7) ^ Rotr(W[T - 15], 18) ^ (W[T - 15] >> 3);
            uint32_t S1 = Rotr(W[T - 2], 17) ^ Rotr(W[T - 2], 19) ^ (W[T - 2] >> 10);
            W[T] = W[T - 16] + S0 + W[T - 7] + S1;
        }
        uint32_t A = State[0], B = State[1], C = State[2], D = State[3];
        uint32_t E = State[4], F = State[5], G = State[6], H = State[7];
        for (int T = 0; T < 64; ++T) {
            uint32_t T1 = H + (Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25)) + ((E & F) ^ (~E & G)) +
                          Sha256RoundConstants[T] + W[T];
            uint32_t T2 = (Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
            H = G;
            G = F;
            F = E;
            E = D + T1;
            D = C;
            C = B;
            B = A;
            A = T1 + T2;
        }
        State[0] += A;
        State[1] += B;
        State[2] += C;
        State[3] += D;
        State[4] += E;
        State[5] += F;
        State[6] += G;
        State[7] += H;
    }
}

bool Sha256Fast() {
    if (Chosen == Way::Unknown) Chosen = Sha256ExtensionsPresent() ? Way::Extensions : Way::Portable;
    return Chosen == Way::Extensions;
}

void Sha256UsePortable(bool Portable) {
    Chosen = Portable ? Way::Portable : Way::Unknown;
}

Sha256::Sha256() {
    std::memcpy(State_, Initial, sizeof State_);
}

void Sha256::Add(const void *Data, size_t Length) {
    const uint8_t *P = static_cast<const uint8_t *>(Data);
    Bytes_ += Length;
    if (Filled_) {
        size_t Take = 64 - Filled_ < Length ? 64 - Filled_ : Length;
        std::memcpy(Block_ + Filled_, P, Take);
        Filled_ += Take;
        P += Take;
        Length -= Take;
        if (Filled_ < 64) return;
        Blocks(State_, Block_, 1);
        Filled_ = 0;
    }
    if (Length >= 64) {
        Blocks(State_, P, Length / 64);
        P += Length / 64 * 64;
        Length %= 64;
    }
    if (Length) std::memcpy(Block_, P, Length);
    Filled_ = Length;
}

void Sha256::Finish(uint8_t Digest[32]) {
    uint64_t Bits = Bytes_ * 8;
    uint8_t Pad[72] = {0x80};
    size_t PadLength = (Filled_ < 56 ? 56 : 120) - Filled_;
    for (int I = 0; I < 8; ++I)
        Pad[PadLength + size_t(I)] = uint8_t(Bits >> (56 - 8 * I));
    Add(Pad, PadLength + 8);
    for (int I = 0; I < 8; ++I)
        for (int J = 0; J < 4; ++J)
            Digest[4 * I + J] = uint8_t(State_[I] >> (24 - 8 * J));
    Wipe();
}

void Sha256::Wipe() {
    std::memset(static_cast<void *>(this), 0, sizeof *this);
    // The clearing is kept: the compiler must take the memory as read after it.
    __asm__ __volatile__("" : : "r"(this) : "memory");
}

void Sha256Of(const void *Data, size_t Length, uint8_t Digest[32]) {
    Sha256 H;
    H.Add(Data, Length);
    H.Finish(Digest);
}

void HmacSha256::SetKey(const void *Key, size_t Length) {
    uint8_t Block[64] = {};
    if (Length > 64) {
        Sha256Of(Key, Length, Block);
    } else if (Length) {
        std::memcpy(Block, Key, Length);
    }
    uint8_t Pad[64];
    for (int I = 0; I < 64; ++I)
        Pad[I] = uint8_t(Block[I] ^ 0x36);
    Inner_ = Sha256();
    Inner_.Add(Pad, 64);
    for (int I = 0; I < 64; ++I)
        Pad[I] = uint8_t(Block[I] ^ 0x5c);
    Outer_ = Sha256();
    Outer_.Add(Pad, 64);
    volatile uint8_t *V = Block;
    for (int I = 0; I < 64; ++I)
        V[I] = 0;
    V = Pad;
    for (int I = 0; I < 64; ++I)
        V[I] = 0;
}

void HmacSha256::Mac(const void *const *Data, const size_t *Lengths, int Parts, uint8_t Out[32]) const {
    Sha256 H = Inner_;
    for (int I = 0; I < Parts; ++I)
        H.Add(Data[I], Lengths[I]);
    uint8_t Inside[32];
    H.Finish(Inside);
    Sha256 O = Outer_;
    O.Add(Inside, 32);
    O.Finish(Out);
}

void HmacSha256::Wipe() {
    Inner_.Wipe();
    Outer_.Wipe();
}
