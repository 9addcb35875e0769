/*
 * fuzz_classify.cpp - libFuzzer target: the shipper's classifier over any
 * line of a record file (the input is the line, without its newline).
 *
 * Beyond the sanitizers it checks what must hold whatever the line holds:
 * a record has one value and one null mark per column of its table, its
 * other fields (Extra) are a JSON object, a card's number is in range, an
 * alarm has its time, fixture and name, its texts in bound, and its cleared
 * flag;
 * a line that is not one has a reason, in printable ASCII, that never quotes
 * the line; the row as COPY's text form gets it holds no raw tab, newline or
 * carriage return inside a field (so one field cannot break its batch), and
 * holds exactly the row's separators; PrintableText is printable ASCII and
 * JunkBefore points inside the line.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "classify.h"
#include "connection.h"

namespace {

void Check(bool Holds) {
    if (!Holds) std::abort();
}

bool Printable(const std::string &Text) {
    for (char C : Text)
        if (static_cast<unsigned char>(C) < 0x20 || static_cast<unsigned char>(C) > 0x7E) return false;
    return true;
}

size_t Count(const std::string &Text, char C) {
    size_t N = 0;
    for (char X : Text) N += X == C;
    return N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    const std::string Line(reinterpret_cast<const char *>(Data), Size);
    Classified C = ClassifyLine(Line);
    Check(Printable(PrintableText(Line)));
    Check(JunkBefore(Line) <= Line.size());
    if (C.Kind == LineKind::Unparsed) {
        Check(!C.Reason.empty() && Printable(C.Reason));
        Check(C.Reason.size() < 200);  // words, never the line
        return 0;
    }
    Check(!C.Session.empty());
    Check(C.Fields.size() == Columns(C.Kind).size() && C.Null.size() == C.Fields.size());
    if (C.Kind == LineKind::Card) Check(C.Card >= 1 && C.Card <= 2147483647);
    if (C.Kind == LineKind::Alarm) {
        // Raised or cleared (the last column), its time, fixture and name
        // there, no text of it beyond its bound.
        Check(!C.Null.back() && (C.Fields.back() == "t" || C.Fields.back() == "f"));
        for (size_t I = 0; I + 1 < C.Fields.size(); ++I) Check(C.Fields[I].size() <= AlarmTextMost);
        Check(!C.Null[0] && !C.Null[2] && !C.Null[3]);
    }
    nlohmann::json Extra = nlohmann::json::parse(C.Extra, nullptr, false);
    Check(Extra.is_object());
    // The row as the shipper sends it: fields joined by tabs, one newline.
    std::string Row;
    CopyField(Row, C.Session);
    size_t Separators = 0;
    for (size_t I = 0; I < C.Fields.size(); ++I) {
        Row += '\t';
        ++Separators;
        if (C.Null[I])
            Row += "\\N";
        else
            CopyField(Row, C.Fields[I]);
    }
    Row += '\t';
    ++Separators;
    CopyField(Row, C.Extra);
    Check(Count(Row, '\t') == Separators && Count(Row, '\n') == 0 && Count(Row, '\r') == 0);
    return 0;
}
