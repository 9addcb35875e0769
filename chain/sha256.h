/*
 * sha256.h - SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), our own: the
 * Windows build has no crypto library. The compression runs on the x86 SHA
 * extensions where the processor has them (checked once, at run time),
 * else in portable code; both give the same digests.
 *
 *   Sha256          incremental: Add bytes, Finish into 32 bytes
 *   Sha256Of        one buffer's digest
 *   HmacSha256      a key's inner and outer states, kept to MAC many
 *                   messages; Wipe clears them (they stand for the key)
 *   Sha256Fast      whether the SHA extensions are in use
 *   Sha256UsePortable  tests: force the portable compression (true) or
 *                   let the processor decide (false)
 */
#ifndef CHAIN_SHA256_H
#define CHAIN_SHA256_H

#include <cstddef>
#include <cstdint>

class Sha256 {
  public:
    Sha256();
    void Add(const void *Data, size_t Length);
    void Finish(uint8_t Digest[32]);
    void Wipe();

  private:
    friend class HmacSha256;
    uint32_t State_[8];
    uint8_t Block_[64];
    size_t Filled_ = 0;
    uint64_t Bytes_ = 0;
};

void Sha256Of(const void *Data, size_t Length, uint8_t Digest[32]);

class HmacSha256 {
  public:
    HmacSha256() = default;
    HmacSha256(const void *Key, size_t Length) { SetKey(Key, Length); }
    ~HmacSha256() { Wipe(); }
    void SetKey(const void *Key, size_t Length);
    // The MAC of the message given in Parts pieces (pointer, length).
    void Mac(const void *const *Data, const size_t *Lengths, int Parts, uint8_t Out[32]) const;
    void Wipe();

  private:
    Sha256 Inner_, Outer_;  // after the key's padded block
};

bool Sha256Fast();
void Sha256UsePortable(bool Portable);

// The compression of Blocks 64-byte blocks into State, each way.
void Sha256BlocksPortable(uint32_t State[8], const uint8_t *Data, size_t Blocks);
bool Sha256ExtensionsPresent();
void Sha256BlocksExtensions(uint32_t State[8], const uint8_t *Data, size_t Blocks);

#endif
