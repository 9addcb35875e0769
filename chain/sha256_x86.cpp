// SHA-256's compression on the x86 SHA extensions (SHA-NI), compiled for
// them function by function, used only where CPUID says they are present;
// on other processors the portable compression stands alone.

#include "sha256.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

extern const uint32_t Sha256RoundConstants[64];

bool Sha256ExtensionsPresent() {
    unsigned A = 0, B = 0, C = 0, D = 0;
    if (!__get_cpuid(1, &A, &B, &C, &D)) return false;
    bool Ssse3 = C & (1u << 9), Sse41 = C & (1u << 19);
    if (!__get_cpuid_count(7, 0, &A, &B, &C, &D)) return false;
    bool Sha = B & (1u << 29);
    return Ssse3 && Sse41 && Sha;
}

__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksExtensions(uint32_t State[8], const uint8_t *Data,
                                                                        size_t Count) {
    const __m128i Swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i Tmp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(State));
    __m128i State1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(State + 4));
    Tmp = _mm_shuffle_epi32(Tmp, 0xB1);            // CDAB
    State1 = _mm_shuffle_epi32(State1, 0x1B);      // EFGH
    __m128i State0 = _mm_alignr_epi8(Tmp, State1, 8);  // ABEF
    State1 = _mm_blend_epi16(State1, Tmp, 0xF0);   // CDGH
    for (; Count; --Count, Data += 64) {
        __m128i Abef = State0, Cdgh = State1;
        __m128i W[4];
        for (int I = 0; I < 16; ++I) {
            __m128i &Now = W[I & 3];
            if (I < 4) {
                Now = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Data + 16 * I)), Swap);
            } else {
                // W[t-16] + s0(W[t-15]) + W[t-7], then + s1(W[t-2]).
                __m128i Back7 = _mm_alignr_epi8(W[(I - 1) & 3], W[(I - 2) & 3], 4);
                __m128i Sum = _mm_add_epi32(_mm_sha256msg1_epu32(W[I & 3], W[(I - 3) & 3]), Back7);
                Now = _mm_sha256msg2_epu32(Sum, W[(I - 1) & 3]);
            }
            __m128i Msg =
                _mm_add_epi32(Now, _mm_loadu_si128(reinterpret_cast<const __m128i *>(Sha256RoundConstants + 4 * I)));
            State1 = _mm_sha256rnds2_epu32(State1, State0, Msg);
            State0 = _mm_sha256rnds2_epu32(State0, State1, _mm_shuffle_epi32(Msg, 0x0E));
        }
        State0 = _mm_add_epi32(State0, Abef);
        State1 = _mm_add_epi32(State1, Cdgh);
    }
    Tmp = _mm_shuffle_epi32(State0, 0x1B);         // FEBA
    State1 = _mm_shuffle_epi32(State1, 0xB1);      // DCHG
    State0 = _mm_blend_epi16(Tmp, State1, 0xF0);   // DCBA
    State1 = _mm_alignr_epi8(State1, Tmp, 8);      // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i *>(State), State0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(State + 4), State1);
}

#else

bool Sha256ExtensionsPresent() {
    return false;
}

void Sha256BlocksExtensions(uint32_t State[8], const uint8_t *Data, size_t Count) {
    Sha256BlocksPortable(State, Data, Count);
}

#endif
