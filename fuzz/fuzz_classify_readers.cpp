/*
 * fuzz_classify_readers.cpp - libFuzzer target: the shipper's classifier,
 * its one-pass way against its full parser's, over any line (the input is
 * the line, without its newline). Where the one-pass way takes the line, the
 * row (kind, session, card, fields, nulls, extra fields, reason) must be the
 * full parser's; ClassifyLine must always be.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "classify.h"

namespace {

void Check(bool Holds) {
    if (!Holds) std::abort();
}

bool Same(const Classified &A, const Classified &B) {
    return A.Kind == B.Kind && A.Session == B.Session && A.Card == B.Card && A.Fields == B.Fields &&
           A.Null == B.Null && A.Extra == B.Extra && A.Reason == B.Reason;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    const std::string Line(reinterpret_cast<const char *>(Data), Size);
    const Classified Full = ClassifyLineFully(Line);
    Check(Same(ClassifyLine(Line), Full));
    Classified Fast;
    if (ClassifyPlainLine(Line, Fast)) Check(Same(Fast, Full));
    return 0;
}
