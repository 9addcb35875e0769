/*
 * card_cipher.h - the simulated card's own cipher: DES (FIPS 46-3) of one
 * block under one key, as the card computes the check value of a key it has
 * taken. One file stands behind it per platform (card_cipher_openssl.cpp:
 * OpenSSL's libcrypto).
 *
 * CardEncryptBlock cannot fail; the key schedule it makes is wiped before it
 * returns. The lowest bit of each key byte is parity, which DES ignores.
 */
#ifndef BENCH_CARD_CIPHER_H
#define BENCH_CARD_CIPHER_H

#include <cstdint>

void CardEncryptBlock(const uint8_t Key[8], const uint8_t In[8], uint8_t Out[8]);

#endif
