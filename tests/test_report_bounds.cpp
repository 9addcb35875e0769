// The report against hostile and damaged record files: numbers out of range
// (never an allocation sized by them), records read twice (a file named
// twice, a hard link, a copy, rotated files that overlap), the text report
// compared whole for files with every kind of bad line, dates at their
// edges, the grouping by station; the HTML page's mode under the umask, a
// failed write leaving nothing behind, another user's file.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "report.h"
#include "support/folder_test.h"

using report::Grouping;
using report::Report;
using report::Summary;

namespace {

const std::string Id = "2027-03-01T00:00:00.000Z/41";

// A card record as intlzr writes it, the numbers given as text (so that a
// test can give what no int64 holds).
std::string Card(const std::string &Session, const std::string &Number, const std::string &Duration,
                 const std::string &Code = "0", const std::string &End = "2027-03-01T00:00:05.000Z",
                 const std::string &Extra = "") {
    return "{\"record\":\"card\",\"session\":\"" + Session + "\",\"card\":" + Number +
           ",\"start\":\"2027-03-01T00:00:01.000Z\",\"end\":\"" + End + "\",\"duration_ms\":" + Duration +
           ",\"code\":" + Code + ",\"passed\":" + (Code == "0" ? "true" : "false") +
           ",\"meaning\":\"m\",\"stage\":\"release\",\"device\":\"sim\"" + Extra + "}\n";
}

std::string Session(const std::string &S, const std::string &Extra = "") {
    return "{\"record\":\"session\",\"session\":\"" + S +
           "\",\"device\":\"sim\",\"check_values\":[\"FE006512\"],\"start\":\"2027-03-01T00:00:00.000Z\"" + Extra +
           "}\n";
}

std::string End(const std::string &S, const std::string &Cards, const std::string &Extra = "") {
    return "{\"record\":\"end\",\"session\":\"" + S + "\",\"cards\":" + Cards + Extra + "}\n";
}

TEST(ReportBounds, NumbersOutOfRange) {
    struct {
        const char *What;
        std::string Line;
        bool Taken;
        const char *Problem;  // the words naming it ("" when taken)
    } Cases[] = {
        {"duration the largest int64", Card(Id, "1", "9223372036854775807"), false, "\"duration_ms\" is out of range"},
        {"duration 10^14", Card(Id, "1", "100000000000000"), false, "\"duration_ms\" is out of range"},
        {"duration beyond 64 bits", Card(Id, "1", "18446744073709551615"), false, "\"duration_ms\" is out of range"},
        {"duration negative", Card(Id, "1", "-1"), false, "\"duration_ms\" is out of range"},
        {"duration a week", Card(Id, "1", "604800000"), true, ""},
        {"duration a week and 1 ms", Card(Id, "1", "604800001"), false, "\"duration_ms\" is out of range"},
        {"duration 0", Card(Id, "1", "0"), true, ""},
        {"code beyond 32 bits", Card(Id, "1", "3000", "4294967291"), false, "\"code\" is out of range"},
        {"code below 32 bits", Card(Id, "1", "3000", "-2147483649"), false, "\"code\" is out of range"},
        {"code the least int32", Card(Id, "1", "3000", "-2147483648"), true, ""},
        {"key beyond 32 bits", Card(Id, "1", "3000", "-5", "2027-03-01T00:00:05.000Z", ",\"key\":4294967298"),
         false, "\"key\" is out of range"},
        {"card number 0", Card(Id, "0", "3000"), false, "\"card\" number is out of range"},
        {"card number beyond 64 bits", Card(Id, "99999999999999999999", "3000"), false, "\"card\" number is out of range"},
        {"card number the largest int64", Card(Id, "9223372036854775807", "3000"), true, ""},
        {"card number with a fraction", Card(Id, "1.5", "3000"), false, "\"card\" number is out of range"},
        {"duration with a fraction", Card(Id, "1", "3000.5"), false, "\"duration_ms\" is out of range"},
        {"end record's cards beyond 64 bits", End(Id, "18446744073709551615"), false, "\"cards\" is out of range"},
        {"end record's cards negative", End(Id, "-3"), false, "\"cards\" is out of range"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.What);
        Report R;
        R.ReadText("f", C.Line);
        Summary S = R.Sum();
        EXPECT_EQ(S.OutOfRange, C.Taken ? 0u : 1u);
        EXPECT_EQ(S.ProblemsTotal(), C.Taken ? 0u : 1u);
        if (!C.Taken) {
            ASSERT_EQ(S.Problems.size(), 1u);
            EXPECT_NE(S.Problems[0].What.find(C.Problem), std::string::npos) << S.Problems[0].What;
            EXPECT_EQ(S.Problems[0].Line, 1u);
        }
        if (C.Line.find("\"card\"") != std::string::npos) {
            EXPECT_EQ(S.Total.Cards, C.Taken ? 1u : 0u);
        }
        EXPECT_FALSE(report::HtmlReport(S).empty());
    }
}

TEST(ReportBounds, ChartBinsBoundedWhateverTheFigures) {
    // Two cards of 2^63-1 ms and 3 s made bins sized by the input; a figure
    // of a database is not checked by the reader either.
    Report R;
    R.ReadText("f", Card(Id, "1", "604800000") + Card(Id, "2", "3000"));
    Summary S = R.Sum();
    ASSERT_EQ(S.Total.Cards, 2u);
    EXPECT_LE(S.TotalCycles.Counts.size(), report::CycleBinsMost);
    EXPECT_EQ(S.TotalCycles.Counts.back() + S.TotalCycles.Counts.front(), 2u);
    // Every cycle in a bin, whatever the shortest (a cycle above 60 s counts
    // by its second, one above an hour in the top bucket).
    for (const std::vector<std::string> &Ms :
         {std::vector<std::string>{"61234"}, {"61234", "61999"}, {"7200000"}, {"3700000", "4000"}, {"59999", "60001"}}) {
        SCOPED_TRACE(Ms[0]);
        Report One;
        std::string F;
        for (size_t I = 0; I < Ms.size(); ++I) F += Card(Id, std::to_string(I + 1), Ms[I]);
        One.ReadText("f", F);
        Summary O = One.Sum();
        uint64_t Binned = 0;
        for (uint64_t N : O.TotalCycles.Counts) Binned += N;
        EXPECT_EQ(Binned, Ms.size());
    }
    const int64_t Max = INT64_MAX;
    struct {
        int64_t Shortest, P99;
    } Figures[] = {{3000, Max}, {0, Max}, {Max, Max}, {-5, 10}, {Max, 0}, {3000, 3000}, {0, 1859999}, {0, 1860000},
                   {0, 3600000}, {59999, 604800000}};
    for (const auto &F : Figures) {
        SCOPED_TRACE(std::to_string(F.Shortest) + " to " + std::to_string(F.P99));
        report::CycleBins B = report::CycleBinLayout(F.Shortest, F.P99);
        EXPECT_GE(B.Counts.size(), 1u);
        EXPECT_LE(B.Counts.size(), report::CycleBinsMost);
        EXPECT_GT(B.WidthMs, 0);
        if (F.Shortest >= 0 && F.P99 <= 604800000 && F.Shortest <= F.P99) {
            // The bins start at or below the shortest and reach the 99th
            // percentile.
            EXPECT_LE(B.FromMs, F.Shortest);
            EXPECT_GT(B.FromMs + static_cast<int64_t>(B.Counts.size()) * B.WidthMs, F.P99);
        }
    }
}

TEST(ReportBounds, EachRecordCountedOnce) {
    // Three cards, one of them failed, and the end record of an interrupted
    // session: read once, twice, and as rotated files that overlap.
    const std::string Head = Session(Id, ",\"batch\":\"b1\"");
    const std::string C1 = Card(Id, "1", "3000"), C2 = Card(Id, "2", "4000", "-7"), C3 = Card(Id, "3", "5000");
    const std::string Tail = End(Id, "3", ",\"interrupted\":{\"card\":4}");
    const std::string Whole = Head + C1 + C2 + C3 + Tail;
    struct {
        const char *What;
        std::vector<std::string> Files;
        uint64_t Again;
    } Cases[] = {
        {"once", {Whole}, 0},
        {"the same file twice", {Whole, Whole}, 5},
        {"three times", {Whole, Whole, Whole}, 10},
        {"rotated files that overlap", {Head + C1 + C2, C2 + C3 + Tail}, 1},
        {"cards out of order, one twice", {Head + C3 + C1 + C3 + C2 + Tail}, 1},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.What);
        Report R(Grouping::Batch);
        for (size_t I = 0; I < C.Files.size(); ++I) R.ReadText("f" + std::to_string(I), C.Files[I]);
        Summary S = R.Sum();
        EXPECT_EQ(S.Total.Cards, 3u);
        EXPECT_EQ(S.Total.Failed, 1u);
        EXPECT_EQ(S.Total.Cycle.Count, 3u);
        ASSERT_EQ(S.Groups.size(), 1u);
        EXPECT_EQ(S.Groups[0].Name, "b1");
        EXPECT_EQ(S.Groups[0].Cards, 3u);
        EXPECT_EQ(S.InterruptedCards, 1u);
        EXPECT_EQ(S.ProblemsTotal(), 0u);
        // No note that the end record disagrees; one that records came again.
        std::vector<std::string> Expected;
        if (C.Again)
            Expected.push_back(std::to_string(C.Again) +
                               " record(s) were read again (a file named twice, a copy, or rotated files that "
                               "overlap): each record is counted once");
        EXPECT_EQ(S.Notes, Expected);
    }
    // Cards of two sessions with the same numbers are two cards each.
    const std::string Other = "2027-03-01T00:00:00.000Z/42";
    Report R;
    R.ReadText("f", Session(Id) + Session(Other) + Card(Id, "1", "3000") + Card(Other, "1", "3000"));
    EXPECT_EQ(R.Sum().Total.Cards, 2u);
}

TEST(ReportBounds, RunsOfCardNumbers) {
    // Numbers met in any order: each counted once, however the runs join.
    std::vector<int> Order = {5, 3, 4, 1, 2, 9, 7, 8, 6, 10, 3, 7, 1, 10, 5};
    std::string F = Session(Id);
    for (int N : Order) F += Card(Id, std::to_string(N), "3000");
    Report R;
    R.ReadText("f", F);
    Summary S = R.Sum();
    EXPECT_EQ(S.Total.Cards, 10u);
    ASSERT_EQ(S.Notes.size(), 1u);
    EXPECT_EQ(S.Notes[0].substr(0, 2), "5 ");
}

TEST(ReportBounds, ByStation) {
    // The station comes from the session record (a card's own field first);
    // a session without it goes to "(none)", listed last.
    const std::string S1 = "2027-03-01T00:00:00.000Z/1", S2 = "2027-03-01T00:00:00.000Z/2",
                      S3 = "2027-03-01T00:00:00.000Z/3";
    std::string F = Session(S1, ",\"station\":\"line 3\",\"fixture\":\"A\"") +
                    Session(S2, ",\"station\":\"line 4\",\"fixture\":\"A\"") + Session(S3, ",\"fixture\":\"A\"") +
                    Card(S1, "1", "3000") + Card(S1, "2", "3000", "-7") + Card(S2, "1", "3000") +
                    Card(S3, "1", "3000") + Card(S3, "2", "3000", "0", "2027-03-01T00:00:05.000Z",
                                                  ",\"station\":\"line 4\"");
    Report R(Grouping::Station);
    R.ReadText("f", F);
    Summary S = R.Sum();
    std::vector<std::pair<std::string, uint64_t>> Got;
    for (const auto &G : S.Groups) Got.push_back({G.Name, G.Cards});
    std::vector<std::pair<std::string, uint64_t>> Want = {{"line 3", 2}, {"line 4", 2}, {"(none)", 1}};
    EXPECT_EQ(Got, Want);
    std::string Text = report::TextReport(S);
    EXPECT_NE(Text.find("grouped by station\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\nStation line 3\n  Cards 2: passed 1, failed 1"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\nStation (none)\n  Cards 1: passed 1, failed 0"), std::string::npos) << Text;
    report::Grouping G;
    ASSERT_TRUE(report::GroupingByName("station", G));
    EXPECT_EQ(G, Grouping::Station);
    EXPECT_STREQ(report::GroupingName(Grouping::Station), "station");
}

// Days since 1970 counted month by month: a way of its own, not the
// report's.
int64_t DaysSince1970(int Y, int M, int D) {
    auto Leap = [](int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; };
    const int Len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t Days = 0;
    for (int I = 1970; I < Y; ++I) Days += Leap(I) ? 366 : 365;
    for (int I = 1; I < M; ++I) Days += Len[I - 1] + (I == 2 && Leap(Y));
    return Days + D - 1;
}

TEST(ReportBounds, DatesAtTheirEdges) {
    // The 1st and the last day of every month, of a common and a leap year.
    const int Last[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                             {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
    for (int Year : {2027, 2028}) {
        for (int M = 1; M <= 12; ++M) {
            int LastDay = Last[Year == 2028][M - 1];
            for (int D : {1, LastDay, LastDay + 1}) {
                char Text[32];
                std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT23:59:59.999Z", Year, M, D);
                SCOPED_TRACE(Text);
                int64_t Ms = 0;
                bool Ok = report::ParseTime(Text, Ms);
                EXPECT_EQ(Ok, D <= LastDay);
                if (D <= LastDay) {
                    EXPECT_EQ(Ms, DaysSince1970(Year, M, D) * 86400000 + 86399999);
                    EXPECT_EQ(report::TimeText(Ms), Text);
                }
            }
        }
    }
    struct {
        const char *Text;
        bool Ok;
        int64_t Ms;
    } Cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"1970-01-01", true, 0},
        {"1969-12-31T23:59:59.999Z", true, -1},
        {"2038-01-19T03:14:07Z", true, 2147483647000LL},
        {"2038-01-19T03:14:08Z", true, 2147483648000LL},
        {"9999-12-31T23:59:59.999Z", true, DaysSince1970(9999, 12, 31) * 86400000 + 86399999},
        {"2000-02-29", true, DaysSince1970(2000, 2, 29) * 86400000},
        {"2028-02-29", true, DaysSince1970(2028, 2, 29) * 86400000},
        {"2028-02-30", false, 0},
        {"2027-02-29", false, 0},
        {"2100-02-29", false, 0},
        {"2027-00-10", false, 0},
        {"2027-13-01", false, 0},
        {"2027-01-00", false, 0},
        {"2027-01-32", false, 0},
        {"2027-04-31", false, 0},
        {"2027-06-31", false, 0},
        {"2027-09-31", false, 0},
        {"2027-11-31", false, 0},
        {"2027-03-01T23:60", false, 0},
        {"2027-03-01T12:00:60", false, 0},
        {"2027-03-01T12:00+24:00", false, 0},
        {"2027-03-01T12:00+01:60", false, 0},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Text);
        int64_t Ms = 0;
        EXPECT_EQ(report::ParseTime(C.Text, Ms), C.Ok);
        if (C.Ok) {
            EXPECT_EQ(Ms, C.Ms);
        }
    }
    // A card that ended on the 1st of a month, or on the last, counts.
    Report R;
    R.ReadText("f", Session(Id) + Card(Id, "1", "3000", "0", "2027-03-01T00:00:00.000Z") +
                        Card(Id, "2", "3000", "0", "2027-02-28T23:59:59.999Z") +
                        Card(Id, "3", "3000", "0", "2028-02-29T12:00:00.000Z") +
                        Card(Id, "4", "3000", "0", "2028-02-30T12:00:00.000Z"));
    Summary S = R.Sum();
    EXPECT_EQ(S.Total.Cards, 3u);
    EXPECT_EQ(S.NotRecords, 1u);
}

// Record files with every kind of line not taken, the report compared whole.
std::string Files(int Extra) {
    std::string F = Session(Id, ",\"batch\":\"b1\"") + Card(Id, "1", "3000") + "not a record\n" +
                    Card(Id, "2", "4500", "-7") + "[1,2]\n" + "{\"record\":\"card\",\"session\":\"x\"}\n" +
                    "{\"record\":\"card\",\"session\":\"" + std::string(70000, 'x') + "\"}\n" +
                    Card(Id, "3", "-20") + Card(Id, "4", "5000") + End(Id, "5");
    for (int I = 0; I < Extra; ++I) F += "junk\n";
    return F + "{\"record\":\"card\",\"sess";  // cut off by a crash
}

TEST(ReportBounds, TextReportWhole) {
    const std::string Head = "Record files: 1, ";
    // Each card from 00:00:01 to 00:00:05: the session ran 4 s.
    const std::string Cards3 =
        "\n"
        "Total\n"
        "  Cards 3: passed 2, failed 1, yield 66.7 %\n"
        "  Cycle time (seated to result): median 4.500 s, 95th percentile 5.000 s, longest 5.000 s (3 cards)\n"
        "  Cards per hour while running: 2700.0 (3 cards in 4.0 s of sessions running)\n"
        "  Time on the bench: 5.0 s (first card seated to last card's end): working 5.0 s, idle 0.0 s in 0 stop(s) "
        "over 5 min 00 s\n"
        "  Cards per hour: 2160.0 over the time working, 2160.0 over wall time\n"
        "  Key check values: FE006512 (3 cards)\n"
        "  Result codes, most frequent first (1 failed cards):\n"
        "     count  share   cum.   code  where       meaning\n"
        "         1 100.0% 100.0%     -7  release     m\n";
    const std::string Problems =
        "  f.jsonl:3: not JSON\n"
        "  f.jsonl:5: JSON, but not a record (an object with \"record\" and \"session\")\n"
        "  f.jsonl:6: a card record without its result code or end time\n"
        "  f.jsonl:7: a line longer than 64 KiB (not a record)\n"
        "  f.jsonl:8: a card record whose \"duration_ms\" is out of range (negative or more than a week)\n";
    const std::string Notes =
        "\nNotes:\n"
        "  session 2027-03-01T00:00:00.000Z/41: its end record counts 5 card(s), 3 card record(s) were read\n";
    {
        Report R;
        R.ReadText("f.jsonl", Files(0));
        std::string Want = Head + "11 lines, 5 records; no grouping\n" +
                           "Not taken: 6 line(s) (1 not JSON, 1 cut off, 2 not records, 1 too long, 1 out of range), "
                           "left out of every figure below; each is listed at the end\n"
                           "Notes: 1, at the end\n" +
                           Cards3 +
                           "\nLines not taken: 6 (1 not JSON, 1 cut off, 2 not records, 1 too long, 1 out of range)\n" +
                           Problems + "  f.jsonl:11: the last line is cut off (no end of line: the program stopped "
                                      "while writing it)\n" +
                           Notes;
        EXPECT_EQ(report::TextReport(R.Sum()), Want);
    }
    {
        // Exactly as many lines not taken as are listed: no "... and 0 more".
        Report R;
        R.ReadText("f.jsonl", Files(static_cast<int>(Report::ProblemsKept) - 6));
        std::string Text = report::TextReport(R.Sum());
        EXPECT_NE(Text.find("\nLines not taken: 100 (95 not JSON, 1 cut off"), std::string::npos) << Text;
        EXPECT_EQ(Text.find("more\n"), std::string::npos) << Text;
        EXPECT_NE(Text.find("  f.jsonl:104: not JSON\n  f.jsonl:105: the last line is cut off"), std::string::npos);
    }
    {
        // One more: the last is counted, not listed.
        Report R;
        R.ReadText("f.jsonl", Files(static_cast<int>(Report::ProblemsKept) - 5));
        std::string Text = report::TextReport(R.Sum());
        EXPECT_NE(Text.find("\nLines not taken: 101 (96 not JSON, 1 cut off"), std::string::npos) << Text;
        EXPECT_NE(Text.find("  f.jsonl:105: not JSON\n  ... and 1 more\n\nNotes:"), std::string::npos) << Text;
        EXPECT_EQ(Text.find("f.jsonl:106"), std::string::npos);
    }
    {
        // A clean file: neither warning nor list.
        Report R;
        R.ReadText("f.jsonl", Session(Id) + Card(Id, "1", "3000") + End(Id, "1"));
        std::string Text = report::TextReport(R.Sum());
        EXPECT_EQ(Text.substr(0, Text.find("\n\nTotal\n")), "Record files: 1, 3 lines, 3 records; no grouping");
        EXPECT_EQ(Text.find("not taken"), std::string::npos);
        EXPECT_EQ(Text.find("Notes"), std::string::npos);
    }
}

TEST(ReportBounds, HtmlSaysAtTheTopThatLinesWereNotTaken) {
    Report R;
    R.ReadText("f.jsonl", Files(0));
    std::string Html = report::HtmlReport(R.Sum());
    size_t Warning = Html.find("<div class=\"warning\" id=\"warning\"><p><b>Not taken: 6 line(s)</b> (1 not JSON, 1 "
                               "cut off, 2 not records, 1 too long, 1 out of range), left out of every figure below");
    ASSERT_NE(Warning, std::string::npos) << Html;
    EXPECT_NE(Html.find("<p><b>Notes: 1</b>", Warning), std::string::npos);
    // Before the first figure and the first chart.
    EXPECT_LT(Warning, Html.find("<div class=\"tiles\">"));
    EXPECT_LT(Warning, Html.find("<svg"));
    EXPECT_NE(Html.find("<ul class=\"problems\" id=\"not-taken\">"), std::string::npos);
    Report Clean;
    Clean.ReadText("f.jsonl", Session(Id) + Card(Id, "1", "3000") + End(Id, "1"));
    EXPECT_EQ(report::HtmlReport(Clean.Sum()).find("class=\"warning\""), std::string::npos);
}

#ifndef _WIN32
// The folder's files made under the umask 022, the one before put back.
class PageFiles : public folder_test::FolderTest {
  protected:
    void TearDown() override {
        umask(old_mask_);
        FolderTest::TearDown();
    }
    mode_t old_mask_ = umask(022);
};

TEST_F(PageFiles, ModeFollowsTheUmask) {
    struct {
        mode_t Mask, Mode;
    } Cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}, {0, 0666}};
    std::string Page = dir_ + "/report.html";
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Mask);
        umask(C.Mask);
        // Made anew and replacing the one before: the mode the umask gives.
        ASSERT_EQ(report::WriteFileReplacing(Page, "page"), "");
        struct stat St;
        ASSERT_EQ(stat(Page.c_str(), &St), 0);
        EXPECT_EQ(St.st_mode & 07777, C.Mode);
        umask(022);
    }
}

TEST_F(PageFiles, AnotherUsersFileIsNotReplaced) {
    std::string Page = dir_ + "/report.html";
    if (geteuid() == 0) {
        ASSERT_EQ(report::WriteFileReplacing(Page, "theirs"), "");
        ASSERT_EQ(chown(Page.c_str(), 4242, 4242), 0);
    } else {
        Page = "/etc/passwd";  // root's: refused before anything is made
    }
    std::string Why = report::WriteFileReplacing(Page, "mine");
    EXPECT_NE(Why.find("belongs to another user"), std::string::npos) << Why;
    if (geteuid() == 0) {
        std::ifstream In(Page);
        std::string Text;
        std::getline(In, Text);
        EXPECT_EQ(Text, "theirs");
        EXPECT_EQ(Listing(dir_), "report.html\n");
    }
}

TEST_F(PageFiles, FailedWriteLeavesNothingAndTheTemporaryFileIsBesideThePage) {
    // The page d/report.html larger than the file-size limit: the write
    // fails (EFBIG; SIGXFSZ ignored here), the temporary file made in d/
    // (d's time changes) and removed (nothing left), and nothing at the
    // page's name.
    std::string D = dir_ + "/d";
    ASSERT_EQ(mkdir(D.c_str(), 0700), 0);
    struct timeval Old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
    ASSERT_EQ(utimes(D.c_str(), Old), 0);
    std::string Page = D + "/report.html", Content(200000, 'x');
    struct sigaction Ignore, Before;
    std::memset(&Ignore, 0, sizeof Ignore);
    Ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &Ignore, &Before);
    struct rlimit Was, Small;
    getrlimit(RLIMIT_FSIZE, &Was);
    Small = Was;
    Small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    std::string Why = report::WriteFileReplacing(Page, Content);
    setrlimit(RLIMIT_FSIZE, &Was);
    sigaction(SIGXFSZ, &Before, nullptr);
    EXPECT_NE(Why, "");
    EXPECT_EQ(Listing(D), "");
    struct stat St;
    ASSERT_EQ(stat(D.c_str(), &St), 0);
    EXPECT_GT(St.st_mtime, 946684800) << "no temporary file was made in " << D;
    EXPECT_EQ(Listing(dir_), "d\n");
    // Without the limit, the page is there and nothing else.
    EXPECT_EQ(report::WriteFileReplacing(Page, Content), "");
    EXPECT_EQ(Listing(D), "report.html\n");
}

TEST_F(PageFiles, TheSameRecordsUnderOtherNames) {
    // A file named twice, its hard link, its copy: the cards of one.
    const std::string Whole = Session(Id) + Card(Id, "1", "3000") + Card(Id, "2", "3000", "-7") + End(Id, "2");
    std::string F = dir_ + "/r.jsonl", Link = dir_ + "/hard.jsonl", Copy = dir_ + "/copy.jsonl";
    std::ofstream(F, std::ios::binary) << Whole;
    std::ofstream(Copy, std::ios::binary) << Whole;
    ASSERT_EQ(link(F.c_str(), Link.c_str()), 0);
    for (const std::vector<std::string> &Names :
         {std::vector<std::string>{F}, {F, F}, {F, Link}, {Copy, F, Link}, {dir_ + "/./r.jsonl", F}}) {
        SCOPED_TRACE(Names.size());
        Report R;
        for (const std::string &N : Names) ASSERT_EQ(R.Read(N), "");
        Summary S = R.Sum();
        EXPECT_EQ(S.Total.Cards, 2u);
        EXPECT_EQ(S.Total.Failed, 1u);
        EXPECT_EQ(S.Notes.size(), Names.size() > 1 ? 1u : 0u);
    }
}
#endif

}  // namespace
