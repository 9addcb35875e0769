/*
 * fuzz_chain_verify.cpp - libFuzzer target: the records' chain verifier
 * over any lines.
 *
 * Input: the first byte's low bit picks a record key (or none); the rest is
 * a record file, split at newlines.
 *
 * Beyond the sanitizers it checks what must hold whatever the lines hold:
 * every line is counted once (a session's lines, strays, cut short); a
 * broken session names a line that was given; and the same lines, each
 * carried in a card record of a session sealed here, verify intact.
 */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "record_chain.h"
#include "records.h"
#include "verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size == 0) return 0;
    ChainMac Key;
    const uint8_t Bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    if (Data[0] & 1) Key.UseKey(Bytes, sizeof Bytes);
    std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
    std::vector<std::string> Lines;
    for (size_t At = 0; At <= Text.size();) {
        size_t End = Text.find('\n', At);
        if (End == std::string::npos) End = Text.size();
        Lines.push_back(Text.substr(At, End - At));
        At = End + 1;
    }
    ChainVerifier V(Key.Keyed() ? &Key : nullptr);
    long long Given = 0;
    for (size_t I = 0; I < Lines.size(); ++I) {
        std::string L = Lines[I];
        if (!L.empty() && L.back() == '\r') L.pop_back();
        if (!L.empty()) ++Given;
        V.Line(0, static_cast<long long>(I + 1), Lines[I].data(), Lines[I].size());
    }
    std::vector<SessionCheck> Checks = V.Finish();
    long long Counted = V.Strays() + V.CutShort();
    for (const SessionCheck &C : Checks) {
        Counted += C.Lines;
        if (C.Verdict == ChainVerdict::Broken &&
            (C.Line < 1 || C.Line > static_cast<long long>(Lines.size()) || C.Misfit == ChainMisfit::None))
            std::abort();
    }
    if (Counted != Given) std::abort();

    // Round trip: the lines as texts of sealed records fit their chain.
    ChainState State;
    ChainBegin(Key, "fuzz/1", State);
    ChainVerifier Again(Key.Keyed() ? &Key : nullptr);
    long long N = 0;
    std::string Head = "{\"record\":\"session\",\"session\":\"fuzz/1\",\"chain_keyed\":";
    std::string First = ChainSeal(Key, State, Head + (Key.Keyed() ? "true" : "false") + "}");
    Again.Line(0, ++N, First.data(), First.size());
    for (const std::string &L : Lines) {
        JsonLine J;
        J.Add("record", "card").Add("session", "fuzz/1").Add("meaning", L);
        std::string Sealed = ChainSeal(Key, State, J.Object());
        Again.Line(0, ++N, Sealed.data(), Sealed.size());
    }
    std::string End = ChainSeal(Key, State, "{\"record\":\"end\",\"session\":\"fuzz/1\"}");
    Again.Line(0, ++N, End.data(), End.size());
    std::vector<SessionCheck> Sealed = Again.Finish();
    if (Sealed.size() != 1 || Sealed[0].Verdict != ChainVerdict::Intact) std::abort();
    return 0;
}
