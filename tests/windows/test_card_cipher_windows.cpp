// The simulated card's DES in the Windows build (libgcrypt) against known
// answers, as hex strings through one checker.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "card_cipher.h"

namespace {

void FromHex(const char *Hex, uint8_t Out[8]) {
    for (int I = 0; I < 8; ++I) {
        unsigned Byte = 0;
        std::sscanf(Hex + 2 * I, "%2x", &Byte);
        Out[I] = static_cast<uint8_t>(Byte);
    }
}

std::string ToHex(const uint8_t In[8]) {
    char Text[17];
    for (int I = 0; I < 8; ++I)
        std::snprintf(Text + 2 * I, 3, "%02X", In[I]);
    return Text;
}

TEST(WindowsCardCipher, DesKnownAnswers) {
    struct Case {
        const char *Key, *Plain, *Cipher;
    } Cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},  // the worked example of DES
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
        {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},  // SP 800-17, a weak key
        {"0101010101010101", "0000000000000000", "8CA64DE9C1B123A7"},  // SP 800-17, a check value
    };
    for (const Case &C : Cases) {
        uint8_t Key[8], Plain[8], Out[8];
        FromHex(C.Key, Key);
        FromHex(C.Plain, Plain);
        CardEncryptBlock(Key, Plain, Out);
        EXPECT_EQ(ToHex(Out), C.Cipher) << "key " << C.Key << ", plaintext " << C.Plain;
    }
}

}  // namespace
