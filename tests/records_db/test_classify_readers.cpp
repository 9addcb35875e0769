// The shipper's classifier: its one-pass way over plain record lines gives
// the same rows as the full JSON parser's, over a large generated file and
// lines made to tell them apart.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classify.h"
#include "record_lines.h"

namespace {

std::vector<std::string> ClassifierLines() {
    const std::string S = "\"session\":\"c/1\"";
    return {
        "{\"record\":\"end\"," + S + ",\"end\":\"2026-12-25T08:00:00.000Z\",\"reason\":\"end of input\",\"status\":3,"
        "\"cards\":4,\"passed\":3,\"failed\":1,\"interrupted\":{\"card\":5,\"stage\":\"pin\"}}",
        "{\"record\":\"end\"," + S + ",\"interrupted\":{\"card\":5}}",
        "{\"record\":\"end\"," + S + ",\"interrupted\":{\"stage\":\"pin\",\"other\":[1]}}",
        "{\"record\":\"end\"," + S + ",\"interrupted\":{\"stage\":\"pin\",\"other\":1,\"card\":-2}}",
        "{\"record\":\"end\"," + S + ",\"interrupted\":{\"card\":5,\"card\":6}}",
        "{\"record\":\"end\"," + S + ",\"interrupted\":{\"card\":null}}",
        "{\"record\":\"end\"," + S + ",\"interrupted\":{\"card\":3000000000}}",
        "{\"record\":\"end\"," + S + ",\"interrupted\":{\"stage\":5}}",
        "{\"record\":\"end\"," + S + ",\"interrupted\":[]}",
        "{\"record\":\"end\"," + S + ",\"interrupted\":null,\"card\":3}",
        "{\"record\":\"end\"," + S + ",\"interrupted\":{}}",
        "{\"record\":\"end\"," + S + ",\"status\":-2147483648,\"cards\":-9223372036854775808}",
        "{\"record\":\"end\"," + S + ",\"status\":2147483648}",
        "{\"record\":\"end\"," + S + ",\"cards\":9223372036854775808}",
        "{\"record\":\"end\"," + S + ",\"cards\":-0}",
        "{\"record\":\"end\"," + S + ",\"end\":\"2026-12-25T08:00:00.1234567Z\"}",
        "{\"record\":\"end\"," + S + ",\"end\":\"1969-12-31T23:59:59Z\"}",
        "{\"record\":\"end\"," + S + ",\"end\":\"2026-12-25T08:00:00\"}",
        "{\"record\":\"end\"," + S + ",\"end\":\"2026-12-25T08:00:60Z\"}",
        "{\"record\":\"session\"," + S + ",\"host\":\"h\",\"pid\":12,\"version\":\"1\",\"device\":\"/dev/ttyUSB0\","
        "\"device_words\":\"w\",\"options\":\"o\",\"keys\":2,\"check_values\":[\"A\\\"B\",\"C\"],\"user_id\":\"u\","
        "\"language\":1,\"continuous\":false,\"start\":\"2026-12-25T08:00:00Z\",\"batch\":\"b\",\"operator\":\"o\","
        "\"fixture\":\"f\",\"station\":\"s\"}",
        "{\"record\":\"session\"," + S + ",\"check_values\":[\"A\",\"B\"]}",
        "{\"record\":\"session\"," + S + ",\"check_values\":[]}",
        "{\"record\":\"session\"," + S + ",\"check_values\":[\"A\",1]}",
        "{\"record\":\"session\"," + S + ",\"check_values\":\"A\"}",
        "{\"record\":\"session\"," + S + ",\"check_values\":{\"a\":\"b\"}}",
        "{\"record\":\"session\"," + S + ",\"continuous\":1}",
        "{\"record\":\"session\"," + S + ",\"host\":5}",
        "{\"record\":\"session\"," + S + ",\"host\":null,\"pid\":null}",
        "{\"record\":\"session\"," + S + ",\"zeta\":1,\"alpha\":\"x\",\"Beta\":true,\"beta\":null,\"\xC3\xA9t\xC3\xA9\":-7,"
        "\"b\":false,\"ab\":\"\xE2\x82\xAC\",\"a\":18446744073709551615,\"card\":4}",
        "{\"record\":\"session\"," + S + ",\"later\":[1,2]}",
        "{\"record\":\"session\"," + S + ",\"later\":{}}",
        "{\"record\":\"session\"," + S + ",\"later\":1.5}",
        "{\"record\":\"session\"," + S + ",\"later\":\"a\\u0041\"}",
        "{\"record\":\"session\"," + S + ",\"later\":\"\x7F\"}",
        "{\"record\":\"session\"," + S + ",\"host\":\"a\",\"host\":\"b\"}",
        "{\"record\":\"session\"," + S + ",\"later\":1,\"later\":2}",
        "{\"record\":\"session\",\"session\":\"\"}",
        "{\"record\":\"session\",\"session\":null}",
        "{\"record\":\"Session\"," + S + "}",
        "{\"record\":\"card\"," + S + ",\"card\":2147483647,\"start\":\"2026-12-25T08:00:00.000Z\",\"seated\":"
        "\"2026-12-25T08:00:01.000Z\",\"end\":\"2026-12-25T08:00:05.000Z\",\"wait_ms\":1000,\"duration_ms\":4000,"
        "\"code\":-5,\"passed\":false,\"meaning\":\"m\",\"stage\":\"key\",\"key\":2,\"device\":\"d\",\"fixture\":\"f\"}",
        "{\"record\":\"card\"," + S + ",\"card\":2147483648}",
        "{\"record\":\"card\"," + S + ",\"card\":0}",
        "{\"record\":\"card\"," + S + ",\"card\":\"1\"}",
        "{\"record\":\"card\"," + S + "}",
        "{\"record\":\"card\"," + S + ",\"card\":1,\"passed\":null,\"key\":null,\"later\":null}",
        "{\"record\":\"card\"," + S + ",\"card\":1,\"seated\":\"soon\"}",
        "{\"record\":\"card\"," + S + ",\"card\":1,\"batch\":\"b\",\"operator\":\"o\",\"station\":\"s\"}",
        " {\"record\" : \"card\" , " + S + " , \"card\" : 1 } ",
    };
}

void ExpectSame(const Classified &A, const Classified &B, const std::string &Line) {
    const std::string Shown = PrintableText(Line.substr(0, 300));
    EXPECT_EQ(static_cast<int>(A.Kind), static_cast<int>(B.Kind)) << Shown;
    EXPECT_EQ(A.Session, B.Session) << Shown;
    EXPECT_EQ(A.Card, B.Card) << Shown;
    EXPECT_EQ(A.Fields, B.Fields) << Shown;
    EXPECT_EQ(A.Null, B.Null) << Shown;
    EXPECT_EQ(A.Extra, B.Extra) << Shown;
    EXPECT_EQ(A.Reason, B.Reason) << Shown;
}

TEST(RecordsDbClassify, SameRowsFromBothWays) {
    std::vector<std::string> Lines = record_lines::RecordLines(11, 20000);
    for (const std::string &L : ClassifierLines()) Lines.push_back(L);
    for (const std::string &L : record_lines::OddLines()) Lines.push_back(L);
    size_t Plain = 0;
    for (const std::string &L : Lines) {
        const Classified Full = ClassifyLineFully(L);
        ExpectSame(ClassifyLine(L), Full, L);
        Classified Fast;
        if (ClassifyPlainLine(L, Fast)) {
            ++Plain;
            ExpectSame(Fast, Full, L);
        }
    }
    // The one-pass way takes nearly every line of a record file, and leaves
    // the odd ones to the parser.
    EXPECT_GT(Plain, Lines.size() * 9 / 10);
    EXPECT_LT(Plain + ClassifierLines().size() / 2, Lines.size());
}

}  // namespace
