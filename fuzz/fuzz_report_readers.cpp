/*
 * fuzz_report_readers.cpp - libFuzzer target: the report's one-pass scanner
 * against its full JSON parser over any record file.
 *
 * Input: the first byte picks the grouping (its value modulo 8, as
 * fuzz_report); the rest is the file. The text and HTML reports of the two
 * readers must be the same byte for byte; each line the scanner takes alone
 * must be one the parser takes as JSON too.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "report.h"
#include "scan.h"

namespace {

void Check(bool Holds) {
    if (!Holds) std::abort();
}

struct Nothing {
    bool Key(int, const char *, size_t) { return true; }
    bool String(int, const char *, size_t) { return true; }
    bool Unsigned(int, uint64_t) { return true; }
    bool Integer(int, int64_t) { return true; }
    bool Boolean(int, bool) { return true; }
    bool Null(int) { return true; }
    bool StartObject(int) { return true; }
    bool EndObject() { return true; }
    bool StartArray(int) { return true; }
    bool EndArray() { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size < 1) return 0;
    const report::Grouping By = static_cast<report::Grouping>(Data[0] % 8);
    const std::string File(reinterpret_cast<const char *>(Data + 1), Size - 1);
    std::string Text[2], Html[2];
    for (int Full = 0; Full < 2; ++Full) {
        report::Report R(By);
        R.UseFullParser(Full == 1);
        R.ReadText("fuzz.jsonl", File);
        report::Summary S = R.Sum();
        Text[Full] = report::TextReport(S);
        Html[Full] = report::HtmlReport(S);
    }
    Check(Text[0] == Text[1]);
    Check(Html[0] == Html[1]);
    size_t At = 0;
    while (At <= File.size()) {
        size_t End = File.find('\n', At);
        if (End == std::string::npos) End = File.size();
        Nothing N;
        if (scan::ScanFlatLine(File.data() + At, End - At, N))
            Check(nlohmann::json::accept(File.begin() + static_cast<long>(At), File.begin() + static_cast<long>(End)));
        At = End + 1;
    }
    return 0;
}
