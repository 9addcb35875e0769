// The simulated card's DES through libgcrypt (Debian's
// libgcrypt-mingw-w64-dev, linked statically): the Windows build, for which
// Debian has no OpenSSL. Wine's CNG has no single DES to use instead.
//
// libgcrypt refuses a weak or semi-weak key (an all-zero key among them:
// GPG_ERR_WEAK_KEY, and the block is not encrypted) unless told to allow it;
// the card takes any key.

#include <gcrypt.h>

#include <cstdlib>

#include "card_cipher.h"

void CardEncryptBlock(const uint8_t Key[8], const uint8_t In[8], uint8_t Out[8]) {
    static const bool Ready = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);  // nothing here needs locked memory
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)Ready;
    gcry_cipher_hd_t Handle;
    if (gcry_cipher_open(&Handle, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0) != 0) std::abort();  // DES is built in
    gcry_cipher_ctl(Handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    gcry_error_t Set = gcry_cipher_setkey(Handle, Key, 8);
    if (Set != 0 && gcry_err_code(Set) != GPG_ERR_WEAK_KEY) std::abort();  // allowed, but still said
    gcry_cipher_encrypt(Handle, Out, 8, In, 8);
    gcry_cipher_close(Handle);  // wipes the key schedule
}
