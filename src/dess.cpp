/*
 * dess.cpp - DESS: the Data Encryption Standard (FIPS PUB 46-3), single DES,
 * one 64-bit block per call.
 *
 * Bit 1 of a block or key is the most significant bit of its first byte, bit
 * 64 the least significant bit of its eighth byte; output is packed the same
 * way. The key's parity bits (the low bit of each byte) take no part and are
 * not checked; weak keys are accepted.
 *
 * Every working value is held one bit per byte (0 or 1): the key halves C and
 * D, the sixteen subkeys, the block, its halves L and R, the expanded and
 * key-mixed 48 bits and the 32 bits out of the S-boxes. The tables below are
 * those of the standard, quoted with its 1-based bit positions.
 *
 * One key schedule serves the whole module. It starts as the schedule of the
 * all-zero key, and SETKEY or DES replaces it; CLEARKEY sets it, and every
 * work area that held bits of the key or of a block, back to zeros (the
 * all-zero key's schedule). Not reentrant.
 */
#include <cstring>

#include "platform.h"
#include "zembrel.h"

/* IP[x] tells which bit of the input block becomes bit x+1 of the permuted
   block; its first 32 bits are L0, its last 32 bits R0. */
static const byte IP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  //
    60, 52, 44, 36, 28, 20, 12, 4,  //
    62, 54, 46, 38, 30, 22, 14, 6,  //
    64, 56, 48, 40, 32, 24, 16, 8,  //
    57, 49, 41, 33, 25, 17, 9,  1,  //
    59, 51, 43, 35, 27, 19, 11, 3,  //
    61, 53, 45, 37, 29, 21, 13, 5,  //
    63, 55, 47, 39, 31, 23, 15, 7,
};

/* IPInverse[x] tells which bit of the preoutput R16||L16 becomes bit x+1 of
   the output block. */
static const byte IPInverse[64] = {
    40, 8, 48, 16, 56, 24, 64, 32,  //
    39, 7, 47, 15, 55, 23, 63, 31,  //
    38, 6, 46, 14, 54, 22, 62, 30,  //
    37, 5, 45, 13, 53, 21, 61, 29,  //
    36, 4, 44, 12, 52, 20, 60, 28,  //
    35, 3, 43, 11, 51, 19, 59, 27,  //
    34, 2, 42, 10, 50, 18, 58, 26,  //
    33, 1, 41, 9,  49, 17, 57, 25,
};

/* E[x] tells which bit of R becomes bit x+1 of the 48-bit expanded value;
   row j is the 6-bit group that goes to S-box j+1. */
static const byte E[48] = {
    32, 1,  2,  3,  4,  5,   //
    4,  5,  6,  7,  8,  9,   //
    8,  9,  10, 11, 12, 13,  //
    12, 13, 14, 15, 16, 17,  //
    16, 17, 18, 19, 20, 21,  //
    20, 21, 22, 23, 24, 25,  //
    24, 25, 26, 27, 28, 29,  //
    28, 29, 30, 31, 32, 1,
};

/* P[x] tells which bit of the 32 S-box output bits becomes bit x+1 of
   f(R, K). */
static const byte P[32] = {
    16, 7,  20, 21,  //
    29, 12, 28, 17,  //
    1,  15, 23, 26,  //
    5,  18, 31, 10,  //
    2,  8,  24, 14,  //
    32, 27, 3,  9,   //
    19, 13, 30, 6,   //
    22, 11, 4,  25,
};

/* PC1[x] tells which bit of the 64-bit key becomes bit x+1 of C0||D0: the
   first 28 entries make C0, the last 28 D0. Bits 8, 16, .., 64 (parity) are
   never chosen. */
static const byte PC1[56] = {
    57, 49, 41, 33, 25, 17, 9,   //
    1,  58, 50, 42, 34, 26, 18,  //
    10, 2,  59, 51, 43, 35, 27,  //
    19, 11, 3,  60, 52, 44, 36,  //
    63, 55, 47, 39, 31, 23, 15,  //
    7,  62, 54, 46, 38, 30, 22,  //
    14, 6,  61, 53, 45, 37, 29,  //
    21, 13, 5,  28, 20, 12, 4,
};

/* PC2[x] tells which bit of Cn||Dn becomes bit x+1 of the subkey Kn. */
static const byte PC2[48] = {
    14, 17, 11, 24, 1,  5,   //
    3,  28, 15, 6,  21, 10,  //
    23, 19, 12, 4,  26, 8,   //
    16, 7,  27, 20, 13, 2,   //
    41, 52, 31, 37, 47, 55,  //
    30, 40, 51, 45, 33, 48,  //
    44, 49, 39, 56, 34, 53,  //
    46, 42, 50, 36, 29, 32,
};

/* ShiftSchedule[n-1] is how many places Cn-1 and Dn-1 rotate left to give
   Cn and Dn. */
static const byte ShiftSchedule[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

/* The S-boxes as the standard draws them: SBoxRows[j][r][c] is the output of
   S(j+1) for row r (first and last input bit) and column c (middle four
   input bits). Only the folding below reads this form, at compile time. */
static constexpr byte SBoxRows[8][4][16] = {
    {
        {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
        {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
        {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
        {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    },
    {
        {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
        {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
        {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
        {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    },
    {
        {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
        {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
        {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
        {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    },
    {
        {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
        {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
        {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
        {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    },
    {
        {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
        {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
        {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
        {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    },
    {
        {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
        {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
        {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
        {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    },
    {
        {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
        {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
        {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
        {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    },
    {
        {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
        {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
        {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
        {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
    },
};

struct FoldedSBoxes {
    byte Entry[8][64];
};

/* Folds each 4x16 box into 64 entries indexed by the 6-bit input group read
   as a number, its first bit most significant: row = bits 5 and 0 of the
   index, column = bits 4..1. The output goes to the upper half of the byte. */
static constexpr FoldedSBoxes FoldSBoxes() {
    FoldedSBoxes Folded{};
    for (int Box = 0; Box < 8; ++Box)
        for (int Index = 0; Index < 64; ++Index) {
            int Row = ((Index >> 4) & 2) | (Index & 1);
            int Column = (Index >> 1) & 15;
            Folded.Entry[Box][Index] = static_cast<byte>(SBoxRows[Box][Row][Column] << 4);
        }
    return Folded;
}

/* SBox.Entry[j][v] holds, in its upper four bits (most significant output bit
   highest), the output of S(j+1) for the input group v; lower half zero. */
static constexpr FoldedSBoxes SBox = FoldSBoxes();

struct SpreadBytes {
    byte Bits[256][8];
};

/* Spread.Bits[b] is the byte b as eight bit entries, most significant first. */
static constexpr SpreadBytes MakeSpread() {
    SpreadBytes Table{};
    for (int Value = 0; Value < 256; ++Value)
        for (int Bit = 0; Bit < 8; ++Bit)
            Table.Bits[Value][Bit] = static_cast<byte>((Value >> (7 - Bit)) & 1);
    return Table;
}

static constexpr SpreadBytes Spread = MakeSpread();

/* The subkeys K1..K16, KeySchedule[n-1] = Kn; all zero (the all-zero key's
   schedule) until a key is set. */
static byte KeySchedule[16][48];

/* Cn in the first 28 entries, Dn in the last 28, rotated in place from C0||D0
   to C16||D16 while the schedule is built. */
static byte KeyHalves[56];

/* The block as 64 bit entries: the input after spreading, the output before
   packing. */
static byte Block[64];

/* The two 32-bit half areas. IP puts L0 in Halves[32..63] and R0 in
   Halves[0..31]; each iteration swaps which area plays L and which R, so
   after the sixteenth the areas hold R16||L16, the preoutput, in order. */
static byte Halves[64];

/* E(R) XOR Kn, then the eight S-box outputs one after another. */
static byte Expanded[48];
static byte SBoxOutput[32];

static void SpreadBytesToBits(byte *Bits, const byte *Bytes) {
    for (int Index = 0; Index < 8; ++Index)
        std::memcpy(Bits + 8 * Index, Spread.Bits[Bytes[Index]], 8);
}

static void PackBitsToBytes(byte *Bytes, const byte *Bits) {
    for (int Index = 0; Index < 8; ++Index, Bits += 8)
        Bytes[Index] = static_cast<byte>(Bits[0] << 7 | Bits[1] << 6 | Bits[2] << 5 | Bits[3] << 4 | Bits[4] << 3 |
                                         Bits[5] << 2 | Bits[6] << 1 | Bits[7]);
}

/* Rotates a 28-entry key half left by Count (1 or 2) places. */
static inline void RotateHalf(byte *Half, int Count) {
    byte First = Half[0];
    if (Count == 1) {
        std::memmove(Half, Half + 1, 27);
        Half[27] = First;
    } else {
        byte Second = Half[1];
        std::memmove(Half, Half + 2, 26);
        Half[26] = First;
        Half[27] = Second;
    }
}

/* The permutation loops below are unrolled so that each becomes a fixed run
   of byte moves with constant offsets; bench_des measures the effect. */

void SETKEY(const byte *Key) {
    byte KeyBits[64];
    SpreadBytesToBits(KeyBits, Key);
#pragma GCC unroll 56
    for (int Bit = 0; Bit < 56; ++Bit)
        KeyHalves[Bit] = KeyBits[PC1[Bit] - 1];
    for (int Round = 0; Round < 16; ++Round) {
        RotateHalf(KeyHalves, ShiftSchedule[Round]);
        RotateHalf(KeyHalves + 28, ShiftSchedule[Round]);
        byte *Subkey = KeySchedule[Round];
#pragma GCC unroll 48
        for (int Bit = 0; Bit < 48; ++Bit)
            Subkey[Bit] = KeyHalves[PC2[Bit] - 1];
    }
    WipeSecret(KeyBits, sizeof KeyBits);
}

void CLEARKEY(void) {
    WipeSecret(KeySchedule, sizeof KeySchedule);
    WipeSecret(KeyHalves, sizeof KeyHalves);
    WipeSecret(Block, sizeof Block);
    WipeSecret(Halves, sizeof Halves);
    WipeSecret(Expanded, sizeof Expanded);
    WipeSecret(SBoxOutput, sizeof SBoxOutput);
}

/* L = L XOR f(R, Subkey).
   Kept out of line: inlined into the round loop, GCC tries to hold R's bytes
   in registers from one iteration to the next and spills most of them, which
   costs more than the loads it saves. The subkey never overlaps a work area;
   saying so lets the XOR run on whole words. */
[[gnu::noinline]] static void MixHalf(byte *L, const byte *R, const byte *__restrict Subkey) {
#pragma GCC unroll 48
    for (int Bit = 0; Bit < 48; ++Bit)
        Expanded[Bit] = R[E[Bit] - 1];
    for (int Bit = 0; Bit < 48; ++Bit)
        Expanded[Bit] ^= Subkey[Bit];
    const byte *Group = Expanded;
    byte *Out = SBoxOutput;
#pragma GCC unroll 8
    for (int Box = 0; Box < 8; ++Box, Group += 6, Out += 4) {
        unsigned Index = static_cast<unsigned>(Group[0] << 5 | Group[1] << 4 | Group[2] << 3 | Group[3] << 2 |
                                               Group[4] << 1 | Group[5]);
        unsigned Value = SBox.Entry[Box][Index];
        Out[0] = static_cast<byte>(Value >> 7);
        Out[1] = static_cast<byte>((Value >> 6) & 1);
        Out[2] = static_cast<byte>((Value >> 5) & 1);
        Out[3] = static_cast<byte>((Value >> 4) & 1);
    }
#pragma GCC unroll 32
    for (int Bit = 0; Bit < 32; ++Bit)
        L[Bit] ^= SBoxOutput[P[Bit] - 1];
}

/* Subkeys K1..K16 in turn when encrypting, K16..K1 when decrypting. */
static void CryptBlock(byte *Output, const byte *Input, bool Decrypting) {
    SpreadBytesToBits(Block, Input);
    byte *L = Halves + 32;
    byte *R = Halves;
#pragma GCC unroll 32
    for (int Bit = 0; Bit < 32; ++Bit)
        L[Bit] = Block[IP[Bit] - 1];
#pragma GCC unroll 32
    for (int Bit = 0; Bit < 32; ++Bit)
        R[Bit] = Block[IP[32 + Bit] - 1];
    for (int Round = 0; Round < 16; ++Round) {
        // Ln = Rn-1 and Rn = Ln-1 XOR f(Rn-1, K): the L area takes the new
        // R, then the areas trade roles.
        MixHalf(L, R, KeySchedule[Decrypting ? 15 - Round : Round]);
        byte *Swap = L;
        L = R;
        R = Swap;
    }
#pragma GCC unroll 64
    for (int Bit = 0; Bit < 64; ++Bit)
        Block[Bit] = Halves[IPInverse[Bit] - 1];
    PackBitsToBytes(Output, Block);
}

void ENCRYPT(byte *Output, const byte *Input) {
    CryptBlock(Output, Input, false);
}

void DECRYPT(byte *Output, const byte *Input) {
    CryptBlock(Output, Input, true);
}

void DES(byte *Output, const byte *Input, const byte *Key, uint16_t Direction) {
    SETKEY(Key);
    if (Direction == 0)
        ENCRYPT(Output, Input);
    else
        DECRYPT(Output, Input);
}
