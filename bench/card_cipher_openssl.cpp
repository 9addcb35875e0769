// The simulated card's DES through OpenSSL's libcrypto (its single-DES calls
// are deprecated in OpenSSL 3, not removed; the EVP route would need the
// legacy provider loaded).

#include <cstring>

#include "card_cipher.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/crypto.h>
#include <openssl/des.h>

void CardEncryptBlock(const uint8_t Key[8], const uint8_t In[8], uint8_t Out[8]) {
    DES_cblock KeyBlock, InBlock, OutBlock;
    std::memcpy(KeyBlock, Key, sizeof KeyBlock);
    std::memcpy(InBlock, In, sizeof InBlock);
    DES_key_schedule Schedule;
    DES_set_key_unchecked(&KeyBlock, &Schedule);
    DES_ecb_encrypt(&InBlock, &OutBlock, &Schedule, DES_ENCRYPT);
    std::memcpy(Out, OutBlock, sizeof OutBlock);
    OPENSSL_cleanse(&Schedule, sizeof Schedule);
    OPENSSL_cleanse(KeyBlock, sizeof KeyBlock);
}

#pragma GCC diagnostic pop
