/*
 * fuzz_trace_reader.cpp - libFuzzer target: the trace reader over any text.
 *
 * Input: the first byte's low bit picks the view (timeline or summary); the
 * rest is the trace.
 *
 * Beyond the sanitizers it checks what must hold whatever the trace holds:
 * the output holds nothing but printable ASCII and newlines (outside text
 * escaped), and ends with a newline when it is not empty.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size == 0) return 0;
    bool Summary = (Data[0] & 1) != 0;
    std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
    std::string Out = ExplainTraceText(Text, Summary);
    for (char Ch : Out) {
        unsigned char C = static_cast<unsigned char>(Ch);
        if (C != '\n' && (C < 0x20 || C >= 0x7F)) std::abort();
    }
    if (!Out.empty() && Out.back() != '\n') std::abort();
    return 0;
}
