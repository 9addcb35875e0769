/*
 * des_oracle.h - key check values computed with OpenSSL's DES, independently
 * of the program's cipher and conversions, and key components combined the
 * same independent way (tests of typed keys).
 */
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

// OpenSSL 3 marks the single-DES calls deprecated; they serve here only as an
// independent oracle.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/des.h>

// The eight key bytes of 24 octal digits.
inline void OracleKeyBytes(const std::string &Triplets, unsigned char Bytes[8]) {
    for (int I = 0; I < 8; ++I)
        Bytes[I] = static_cast<unsigned char>(std::stoi(Triplets.substr(static_cast<size_t>(3 * I), 3), nullptr, 8));
}

// The check value: the first four bytes of the zero block encrypted under the
// key, as eight upper-case hexadecimal digits.
inline std::string OracleCheckValue(const std::string &Triplets) {
    DES_cblock Key, Zero = {0}, Out;
    OracleKeyBytes(Triplets, Key);
    DES_key_schedule Schedule;
    DES_set_key_unchecked(&Key, &Schedule);
    DES_ecb_encrypt(&Zero, &Out, &Schedule, DES_ENCRYPT);
    char Hex[9];
    std::snprintf(Hex, sizeof Hex, "%02X%02X%02X%02X", Out[0], Out[1], Out[2], Out[3]);
    return Hex;
}
#pragma GCC diagnostic pop

// The exclusive-or of keys given as 24 octal digits, as 24 octal digits.
inline std::string OracleCombine(const std::string &A, const std::string &B) {
    unsigned char X[8], Y[8];
    OracleKeyBytes(A, X);
    OracleKeyBytes(B, Y);
    std::string Out;
    for (int I = 0; I < 8; ++I) {
        char T[4];
        std::snprintf(T, sizeof T, "%03o", static_cast<unsigned>(X[I] ^ Y[I]));
        Out += T;
    }
    return Out;
}
