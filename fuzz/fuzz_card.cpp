/*
 * fuzz_card.cpp - libFuzzer target: one whole card of the built-in profile
 * through InitializeCard against a fixture and card whose every reply and
 * its timing come from the input (see fuzz_line.h for the format). Beyond
 * the sanitizers it checks what must hold whatever the line does: a result
 * code of 0 or -1 .. -11 equal to _ErrorCode, RTS low at the end, only
 * fixture commands sent with RTS raised and only card codes with it low, the
 * run ending with the release (after the pass exactly for a good card) or,
 * for a failed link, with FIX_FAILED; and that the run ends at all.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_line.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("ZEMBREL_DEVICE", "sim", 1);
    FuzzProfile();
    return 0;
}

// Only the first 4 KiB of an input are used: with every byte sent taking at
// least one input byte, that bounds a run to well under 100 ms.
const size_t INPUT_LIMIT = 4096;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size > INPUT_LIMIT) Size = INPUT_LIMIT;
    FuzzOutcome O = RunFuzzCard(Data, Size);
    if (!O.Broken.empty()) {
        std::fprintf(stderr, "fuzz_card: %s (result %d, %zu bytes sent, %.3f s simulated)\n", O.Broken.c_str(), O.Code,
                     O.BytesSent, static_cast<double>(O.SimulatedUs) / 1e6);
        std::abort();
    }
    return 0;
}
