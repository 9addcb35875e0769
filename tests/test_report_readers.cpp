// The report's two line readers, the one-pass scanner for plain record lines
// and the full JSON parser, give the same report byte for byte over a large
// varied file, by every grouping and through a window.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "record_lines.h"
#include "report.h"
#include "scan.h"
#include "temp_path.h"

namespace {

std::string Joined(const std::vector<std::string> &Lines) {
    std::string All;
    for (size_t I = 0; I < Lines.size(); ++I) {
        if (I) All += '\n';
        All += Lines[I];
    }
    return All;  // no newline after the last: a line cut off
}

struct Both {
    std::string Text, Html;
};

Both ReportOf(const std::string &Path, report::Grouping By, bool Full, int64_t Since = INT64_MIN,
              int64_t Until = INT64_MAX) {
    report::Report R(By, Since, Until);
    R.UseFullParser(Full);
    EXPECT_EQ(R.Read(Path), "");
    report::Summary S = R.Sum();
    return {report::TextReport(S), report::HtmlReport(S)};
}

// Counts the lines the scanner takes by itself.
struct Counter {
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

TEST(ReportReaders, SameReportFromScannerAndParser) {
    const std::vector<std::string> Lines = record_lines::RecordLines(7, 60000);
    size_t Scanned = 0;
    for (const std::string &L : Lines) {
        Counter C;
        Scanned += scan::ScanFlatLine(L.data(), L.size(), C);
    }
    // Both readers are at work: the scanner takes most lines, the parser the odd ones.
    ASSERT_GT(Scanned, Lines.size() * 9 / 10);
    ASSERT_LT(Scanned + record_lines::OddLines().size() / 2, Lines.size());

    const std::string Path = TempPath("report-readers.jsonl");
    {
        std::ofstream Out(Path, std::ios::binary);
        Out << Joined(Lines);
    }
    const int64_t Since = 1798156800000LL, Until = Since + 3 * 3600000LL;  // 2026-12-25, three hours
    for (report::Grouping By :
         {report::Grouping::None, report::Grouping::Session, report::Grouping::Day, report::Grouping::Batch,
          report::Grouping::Operator, report::Grouping::Fixture, report::Grouping::Station, report::Grouping::Device}) {
        SCOPED_TRACE(report::GroupingName(By));
        Both Fast = ReportOf(Path, By, false), Full = ReportOf(Path, By, true);
        EXPECT_EQ(Fast.Text, Full.Text);
        EXPECT_EQ(Fast.Html, Full.Html);
        EXPECT_NE(Fast.Text.find("not JSON"), std::string::npos);
        Both FastWindow = ReportOf(Path, By, false, Since, Until), FullWindow = ReportOf(Path, By, true, Since, Until);
        EXPECT_EQ(FastWindow.Text, FullWindow.Text);
        EXPECT_NE(FastWindow.Text, Fast.Text);
    }
    std::remove(Path.c_str());
}

// Each odd line alone after a plain one: what either reader makes of it
// (a record, a line not taken and why) is the same.
TEST(ReportReaders, EachOddLineAlike) {
    for (const std::string &Odd : record_lines::OddLines()) {
        const std::string Text =
            "{\"record\":\"card\",\"session\":\"s\",\"card\":1,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0,"
            "\"stage\":\"release\",\"meaning\":\"ok\"}\n" + Odd + "\n";
        std::string Shown[2];
        for (int Full = 0; Full < 2; ++Full) {
            report::Report R(report::Grouping::Session);
            R.UseFullParser(Full == 1);
            R.ReadText("f", Text);
            Shown[Full] = report::TextReport(R.Sum());
        }
        EXPECT_EQ(Shown[0], Shown[1]) << report::Printable(Odd.substr(0, 200));
    }
}

}  // namespace
