/*
 * record_chain.h - the chain of a session's record lines.
 *
 * Every line a session writes (session, card, end; a station's alarm and
 * cleared lines) ends with the member "chain", its value 64 lowercase
 * hexadecimal digits:
 *
 *   c_0 = MAC("intlzr record chain 1\n" || S)        S: the session's id
 *   c_n = MAC(c_(n-1) || N(n) || SHA-256(B_n))        n = 1, 2, ...
 *
 * where c_(n-1) is the 32 bytes of the value before, N(n) the line's number
 * in its session (the n-th line of that session, counted from 1) as 8 bytes
 * big-endian, and B_n the line's bytes from its "{" up to, not including,
 * the "," before "chain". (The lines' digests need not wait for each other:
 * a verifier computes them on several threads, and only the short MAC over
 * 72 bytes runs in order.) The line is B_n ,"chain":"hex(c_n)"} and its
 * newline. MAC is HMAC-SHA256 under the record key when one is given (the
 * chain is keyed), plain SHA-256 otherwise; the session record (a station's
 * alarm lines each) says which in "chain_keyed".
 *
 *   ChainMac        the MAC in use: keyed (UseKey) or plain
 *   ChainState      one session's last value and line number
 *   ChainSeal       a line's object with its chain member, the state moved on
 *   SplitChainLine  a line's B_n and its stated value
 *   ParseRecordKey  the record key's text (32 hexadecimal digits) as bytes
 */
#ifndef CHAIN_RECORD_CHAIN_H
#define CHAIN_RECORD_CHAIN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "sha256.h"

// The record key: 32 hexadecimal digits, 16 bytes.
constexpr size_t RECORD_KEY_DIGITS = 32;
constexpr size_t RECORD_KEY_BYTES = 16;
// The chain member as it follows B_n.
extern const char CHAIN_MEMBER[];  // ,"chain":"
constexpr size_t CHAIN_MEMBER_LENGTH = 10;
// A line's tail from the member on: ,"chain":" 64 digits "}
constexpr size_t CHAIN_TAIL_LENGTH = CHAIN_MEMBER_LENGTH + 64 + 2;

class ChainMac {
  public:
    void UseKey(const uint8_t *Key, size_t Length);
    bool Keyed() const { return Keyed_; }
    void Start(const char *Session, size_t Length, uint8_t C0[32]) const;
    // c_n from c_(n-1) and SHA-256(B_n).
    void Next(const uint8_t Prev[32], uint64_t Number, const uint8_t Digest[32], uint8_t Out[32]) const;
    void Wipe();

  private:
    bool Keyed_ = false;
    HmacSha256 Hmac_;
};

struct ChainState {
    uint8_t Last[32] = {};
    uint64_t Number = 0;  // lines sealed so far
};

void ChainBegin(const ChainMac &Mac, const std::string &Session, ChainState &State);
// Object: "{...}" without a chain; returns it with ,"chain":"..." before its
// closing brace.
std::string ChainSeal(const ChainMac &Mac, ChainState &State, const std::string &Object);

// Line (no newline): true when it ends with a well-formed chain member;
// BodyLength is the length of B_n, Value the stated value's bytes.
bool SplitChainLine(const char *Line, size_t Length, size_t &BodyLength, uint8_t Value[32]);

void ChainHex(const uint8_t Value[32], char Out[64]);
// False when Text is not 32 hexadecimal digits.
bool ParseRecordKey(const char *Text, size_t Length, uint8_t Key[RECORD_KEY_BYTES]);

#endif
