/*
 * fuzz_identity_lines.cpp - libFuzzer target: a card identity source's line
 * reader and the identity's check, over any bytes (a scanner's port, a
 * feeder's pipe and the terminal all give outside bytes).
 *
 * Input: its first byte splits the rest into two pushes (as reads of any
 * size cut a stream); up to the first NUL of the rest, a pattern.
 *
 * Beyond the sanitizers it checks the lines against a plain model read on
 * its own (CR, LF or CR LF end a line; an LF right after a CR ends none; the
 * unended rest at the input's end is one more line): the same lines, in
 * order, each with its whole length and its first 65 bytes, no CR or LF in
 * one; the queue's bound kept. A line the check accepts is 1 to 64 bytes of
 * printable ASCII that the pattern matches; a refused one has a reason.
 */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "identity.h"

namespace {

std::vector<std::string> Model(const std::string &Bytes) {
    std::vector<std::string> Lines;
    std::string Line;
    bool InLine = false, AfterCr = false;
    for (char C : Bytes) {
        bool WasCr = AfterCr;
        AfterCr = C == '\r';
        if (C == '\n' && WasCr) continue;
        if (C == '\r' || C == '\n') {
            Lines.push_back(Line);
            Line.clear();
            InLine = false;
        } else {
            Line += C;
            InLine = true;
        }
    }
    if (InLine) Lines.push_back(Line);
    return Lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size < 1) return 0;
    std::string Bytes(reinterpret_cast<const char *>(Data) + 1, Size - 1);
    size_t Cut = Bytes.empty() ? 0 : Data[0] % (Bytes.size() + 1);
    const size_t KEEP = 1000;
    IdentityLineReader R(KEEP);
    R.Push(Bytes.data(), Cut);
    R.Push(Bytes.data() + Cut, Bytes.size() - Cut);
    R.EndInput();
    std::vector<std::string> Want = Model(Bytes);
    std::string Pattern = Bytes.substr(0, Bytes.find('\0'));
    bool PatternOk = IdentityPatternProblem(Pattern).empty();
    size_t I = 0;
    for (IdentityLine L; R.Take(L); ++I) {
        if (I >= Want.size() || I >= KEEP) std::abort();
        if (L.Length != Want[I].size()) std::abort();
        if (L.Text != Want[I].substr(0, IDENTITY_MAX + 1)) std::abort();
        if (L.Text.find_first_of("\r\n") != std::string::npos) std::abort();
        std::string Why = IdentityProblem(L, PatternOk ? Pattern : "");
        bool Printable = true;
        for (char C : L.Text)
            Printable = Printable && C >= 0x20 && C <= 0x7E;
        bool Good = L.Length >= 1 && L.Length <= IDENTITY_MAX && Printable &&
                    (!PatternOk || Pattern.empty() || IdentityPatternMatches(Pattern, L.Text));
        if (Why.empty() != Good) std::abort();
    }
    if (I != (Want.size() < KEEP ? Want.size() : KEEP)) std::abort();
    return 0;
}
