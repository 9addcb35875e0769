// The report's figures at their edges, through its public interface: cycle
// histograms of many distinct cycles (past the few kept as pairs), leap years
// of every kind and the earliest years a time can have, the text report whole
// for running times of seconds, minutes and hours, outside text made safe
// for a terminal, every kind of note; the HTML page's write refused where
// its folder is not one, and one that cannot go on ending at once.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "report.h"
#include "support/folder_test.h"

using report::Report;
using report::Summary;

namespace {

TEST(ReportFigures, HistogramOfManyDistinctCycles) {
    // 1 to 1000 ms, one card each, then 61 to 70 s (1 s buckets): the
    // nearest rank of each, exact below 60 s.
    report::CycleHistogram H;
    for (int64_t V = 1; V <= 1000; ++V) H.Add(V);
    EXPECT_EQ(H.Count(), 1000u);
    EXPECT_EQ(H.Percentile(50), 500);
    EXPECT_EQ(H.Percentile(95), 950);
    EXPECT_EQ(H.Percentile(99), 990);
    EXPECT_EQ(H.Percentile(0.1), 1);
    EXPECT_EQ(H.Percentile(100), 1000);
    EXPECT_EQ(H.CountBetween(100, 200), 100u);
    EXPECT_EQ(H.CountBetween(0, 1001), 1000u);
    EXPECT_EQ(H.MinMs(), 1);
    EXPECT_EQ(H.MaxMs(), 1000);
    report::CycleHistogram Slow;
    for (int64_t S = 61; S <= 100; ++S) Slow.Add(S * 1000 + 500);
    EXPECT_EQ(Slow.Percentile(50), 80000);  // 80.5 s in the bucket of 80 s
    EXPECT_EQ(Slow.CountBetween(61000, 71000), 10u);
    // Merged: the sum of both, ranks across both.
    H.Merge(Slow);
    EXPECT_EQ(H.Count(), 1040u);
    EXPECT_EQ(H.Percentile(100), 100000);  // 100.5 s in the bucket of 100 s
    EXPECT_EQ(H.MaxMs(), 100500);
    EXPECT_EQ(H.Percentile(99), 90000);  // rank 1030: the 30th of the slow ones, 90.5 s
    EXPECT_EQ(H.CountBetween(900, 62000), 102u);  // 900 to 1000 ms, 61.5 s
    // Through the report: a group's figures from its cards.
    std::string F;
    for (int I = 1; I <= 200; ++I)
        F += "{\"record\":\"card\",\"session\":\"s\",\"card\":" + std::to_string(I) +
             ",\"end\":\"2027-03-01T08:00:00.000Z\",\"duration_ms\":" + std::to_string(2000 + 10 * I) +
             ",\"code\":0}\n";
    Report R;
    R.ReadText("f", F);
    Summary S = R.Sum();
    EXPECT_EQ(S.Total.Cycle.MedianMs, 3000);
    EXPECT_EQ(S.Total.Cycle.P95Ms, 3900);
    EXPECT_EQ(S.Total.Cycle.P99Ms, 3980);
    EXPECT_EQ(S.Total.Cycle.ShortestMs, 2010);
    EXPECT_EQ(S.Total.Cycle.LongestMs, 4000);
}

TEST(ReportFigures, HistogramPastItsPairsUpToTheTopBucket) {
    // Past the pairs, cycles in the last seconds' buckets below an hour and
    // above it (the top bucket) are counted where they belong; a negative
    // cycle counts as 0 ms.
    report::CycleHistogram H;
    for (int64_t V = 1; V <= 40; ++V) H.Add(V);
    for (int64_t S : {2999, 3000, 3598, 3599}) H.Add(S * 1000 + 700);
    H.Add(5000000);
    H.Add(9000000);
    H.Add(-5);
    EXPECT_EQ(H.Count(), 47u);
    EXPECT_EQ(H.MinMs(), 0);
    EXPECT_EQ(H.Percentile(1), 0);
    EXPECT_EQ(H.CountBetween(0, 1), 1u);
    EXPECT_EQ(H.CountBetween(2999000, 3600000), 4u);
    EXPECT_EQ(H.CountBetween(3599000, 3600000), 1u);
    EXPECT_EQ(H.CountBetween(3600000, INT64_MAX), 2u);
    EXPECT_EQ(H.Percentile(100.0 * 42 / 47), 2999000);
    EXPECT_EQ(H.Percentile(100.0 * 45 / 47), 3599000);
    EXPECT_EQ(H.Percentile(100.0 * 46 / 47), 9000000);  // the top bucket answers the longest
    EXPECT_EQ(H.Percentile(100), 9000000);
}

TEST(ReportFigures, CycleBinLayoutAtEachWidth) {
    // About 30 bins of a round width from the shortest cycle's bucket (its
    // second above 60 s) to the 99th percentile; above 30 min a bin, whole
    // minutes enough for 30 bins.
    struct {
        int64_t Shortest, P99, From, Width;
        size_t Bins;
    } Cases[] = {
        {3000, 3020, 3000, 1, 21},          {3000, 3040, 3000, 2, 21},          {3000, 3100, 3000, 5, 21},
        {3003, 3100, 3000, 5, 21},          {3000, 3300, 3000, 10, 31},         {3000, 3600, 3000, 20, 31},
        {3000, 4500, 3000, 50, 31},         {3000, 6000, 3000, 100, 31},        {3000, 9000, 3000, 200, 31},
        {3000, 18000, 3000, 500, 31},       {3000, 33000, 3000, 1000, 31},      {3000, 63000, 2000, 2000, 31},
        {3000, 153000, 0, 5000, 31},        {3000, 303000, 0, 10000, 31},       {3000, 903000, 0, 30000, 31},
        {3000, 1803000, 0, 60000, 31},      {3000, 3603000, 0, 180000, 21},     {61234, 61300, 61000, 10, 31},
        {5000, 4000, 5000, 1, 2},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::to_string(C.Shortest) + " to " + std::to_string(C.P99));
        report::CycleBins B = report::CycleBinLayout(C.Shortest, C.P99);
        EXPECT_EQ(B.FromMs, C.From);
        EXPECT_EQ(B.WidthMs, C.Width);
        EXPECT_EQ(B.Counts, std::vector<uint64_t>(C.Bins, 0));
    }
}

// Days since 1970-01-01, counted here year by year and month by month.
int64_t Days(int Year, int Month, int Day) {
    auto Leap = [](int Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; };
    const int Lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t N = 0;
    for (int Y = 1970; Y < Year; ++Y) N += Leap(Y) ? 366 : 365;
    for (int Y = Year; Y < 1970; ++Y) N -= Leap(Y) ? 366 : 365;
    for (int M = 1; M < Month; ++M) N += Lengths[M - 1] + (M == 2 && Leap(Year));
    return N + Day - 1;
}

TEST(ReportFigures, LeapYearsOfEveryKindAndTheEarliestYears) {
    // Leap: divisible by 4 but not by 100, or by 400; a year divisible by 3
    // is nothing special.
    struct {
        int Year;
        bool Leap;
    } Years[] = {{2024, true}, {2025, false}, {2026, false}, {2027, false}, {2030, false}, {2032, true},
                 {2036, true}, {1900, false}, {2100, false}, {1600, true}, {2000, true}, {2400, true},
                 {1972, true}, {1971, false}, {9996, true}, {9999, false}, {1, false}, {4, true}, {0, true}};
    for (const auto &Y : Years) {
        char Feb29[40], Mar1[40];
        std::snprintf(Feb29, sizeof Feb29, "%04d-02-29T12:00:00.000Z", Y.Year);
        std::snprintf(Mar1, sizeof Mar1, "%04d-03-01T00:00:00.000Z", Y.Year);
        SCOPED_TRACE(Feb29);
        int64_t Ms = 0;
        EXPECT_EQ(report::ParseTime(Feb29, Ms), Y.Leap);
        if (Y.Leap) {
            EXPECT_EQ(Ms, Days(Y.Year, 2, 29) * 86400000 + 43200000);
            EXPECT_EQ(report::TimeText(Ms), Feb29);
        }
        ASSERT_TRUE(report::ParseTime(Mar1, Ms));
        EXPECT_EQ(Ms, Days(Y.Year, 3, 1) * 86400000);
        EXPECT_EQ(report::TimeText(Ms), Mar1);
        EXPECT_EQ(report::TimeText(Ms - 1).substr(0, 10),
                  std::string(Mar1).substr(0, 5) + (Y.Leap ? "02-29" : "02-28"));
    }
    // The first day a time can name, and every 1st of a month of year 0.
    for (int M = 1; M <= 12; ++M) {
        char Text[40];
        std::snprintf(Text, sizeof Text, "0000-%02d-01T00:00:00.000Z", M);
        SCOPED_TRACE(Text);
        int64_t Ms = 0;
        ASSERT_TRUE(report::ParseTime(Text, Ms));
        EXPECT_EQ(Ms, Days(0, M, 1) * 86400000);
        EXPECT_EQ(report::TimeText(Ms), Text);
    }
}

const std::string Id = "2027-03-01T00:00:00.000Z/5";

std::string Card(int Number, const std::string &Start, const std::string &End, int Code = 0) {
    return "{\"record\":\"card\",\"session\":\"" + Id + "\",\"card\":" + std::to_string(Number) + ",\"start\":\"" +
           Start + "\",\"end\":\"" + End + "\",\"duration_ms\":3000,\"code\":" + std::to_string(Code) +
           ",\"meaning\":\"m\",\"stage\":\"release\"}\n";
}

TEST(ReportFigures, TextReportOfRunningTimesAndNotes) {
    // One session's two cards from 08:00:00 to the end of the second: the
    // time the session ran in each of the report's forms.
    struct {
        const char *SecondEnd;
        const char *Running;
    } Cases[] = {
        {"2027-03-01T08:00:09.500Z", "9.5 s"},
        {"2027-03-01T08:00:59.999Z", "60.0 s"},
        {"2027-03-01T08:01:00.000Z", "1 min 00 s"},
        {"2027-03-01T08:02:05.000Z", "2 min 05 s"},
        {"2027-03-01T08:59:59.000Z", "59 min 59 s"},
        {"2027-03-01T09:00:00.000Z", "1 h 00 min"},
        {"2027-03-01T09:01:59.000Z", "1 h 01 min"},
        {"2027-03-03T10:10:00.000Z", "50 h 10 min"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.SecondEnd);
        Report R;
        R.ReadText("f", "{\"record\":\"session\",\"session\":\"" + Id + "\",\"check_values\":[]}\n" +
                            Card(1, "2027-03-01T08:00:00.000Z", "2027-03-01T08:00:04.000Z") +
                            Card(2, "2027-03-01T08:00:05.000Z", C.SecondEnd));
        std::string Text = report::TextReport(R.Sum());
        std::string Running(C.Running);
        size_t In = Text.find("(2 cards in ");
        ASSERT_NE(In, std::string::npos) << Text;
        EXPECT_EQ(Text.substr(In + 1, Text.find('\n', In) - In - 1), "2 cards in " + Running + " of sessions running)");
    }
    // A session of 1 ms, and one whose cards give no start: cards per hour
    // from that millisecond, and none.
    struct {
        std::string Cards;
        const char *Line;
    } Short[] = {
        {Card(1, "2027-03-01T08:00:00.000Z", "2027-03-01T08:00:00.001Z"),
         "  Cards per hour while running: 3600000.0 (1 cards in 0.0 s of sessions running)\n"},
        {"{\"record\":\"card\",\"session\":\"" + Id +
             "\",\"card\":1,\"end\":\"2027-03-01T08:00:00.000Z\",\"code\":0}\n",
         "  Cards per hour while running: - (no time between the first card's start and the last card's end)\n"},
    };
    for (const auto &C : Short) {
        SCOPED_TRACE(C.Line);
        Report R;
        R.ReadText("f", C.Cards);
        std::string Text = report::TextReport(R.Sum());
        EXPECT_NE(Text.find(std::string("\n  Cards 1: passed 1, failed 0, yield 100.0 %\n")), std::string::npos) << Text;
        EXPECT_NE(Text.find(C.Line), std::string::npos) << Text;
    }
    // Lines of blanks alone (spaces, tabs, a Windows line end) carry
    // nothing: neither records nor lines not taken.
    {
        Report R;
        R.ReadText("f", "  \t \n\t\n \r\n\r\n" + Card(1, "2027-03-01T08:00:00.000Z", "2027-03-01T08:00:01.000Z") +
                            "   \n");
        Summary S = R.Sum();
        EXPECT_EQ(S.Lines, 6u);
        EXPECT_EQ(S.Records, 1u);
        EXPECT_EQ(S.ProblemsTotal(), 0u);
        EXPECT_EQ(S.Total.Cards, 1u);
    }
    // Every kind of note, the text whole: a card before its session record
    // and one of a session without one, a session stopped with a card in the fixture, an end record that
    // disagrees, a record read again, a kind this report does not know
    // (twice); outside text with '~', DEL and a control byte made safe.
    const std::string Late = "2027-03-01T00:00:00.000Z/6";
    std::string F = "{\"record\":\"card\",\"session\":\"" + Late +
                    "\",\"card\":1,\"start\":\"2027-03-01T08:00:00.000Z\",\"end\":\"2027-03-01T08:00:04.000Z\","
                    "\"duration_ms\":4000,\"code\":-7,\"meaning\":\"a~b\\u007fc\\u0001\",\"stage\":\"x~\"}\n" +
                    "{\"record\":\"session\",\"session\":\"" + Late + "\",\"check_values\":[\"AB~\\u007f\"]}\n" +
                    Card(1, "2027-03-01T08:00:00.000Z", "2027-03-01T08:00:04.000Z") +
                    Card(1, "2027-03-01T08:00:00.000Z", "2027-03-01T08:00:04.000Z") +
                    "{\"record\":\"end\",\"session\":\"" + Id + "\",\"cards\":2,\"interrupted\":{\"card\":2}}\n" +
                    "{\"record\":\"later\",\"session\":\"" + Id + "\"}\n" + "{\"record\":\"later\",\"session\":\"" +
                    Id + "\"}\n";
    Report R;
    R.ReadText("d~\x7f.jsonl", F);
    EXPECT_EQ(report::TextReport(R.Sum()),
              "Record files: 1, 7 lines, 7 records; no grouping\n"
              "Notes: 5, at the end\n"
              "\n"
              "Total\n"
              "  Cards 2: passed 1, failed 1, yield 50.0 %\n"
              "  Cycle time (seated to result): median 3.000 s, 95th percentile 4.000 s, longest 4.000 s (2 cards)\n"
              "  Cards per hour while running: 1800.0 (2 cards in 4.0 s of sessions running)\n"
        "  Time on the bench: 4.0 s (first card seated to last card's end): working 4.0 s, idle 0.0 s in 0 stop(s) "
        "over 5 min 00 s\n"
        "  Cards per hour: 1800.0 over the time working, 1800.0 over wall time\n"
              "  Key check values: (no session record) (1 cards)\n"
              "  Key check values: AB~\\x7F (1 cards)\n"
              "  Result codes, most frequent first (1 failed cards):\n"
              "     count  share   cum.   code  where       meaning\n"
              "         1 100.0% 100.0%     -7  x~          a~b\\x7Fc\\x01\n"
              "\n"
              "Notes:\n"
              "  2 card(s) came before their session record (a file that starts within a session, or a damaged "
              "session line): their batch, operator, fixture and station are (none)\n"
              "  1 card(s) were in the fixture when their session stopped (not counted as cards)\n"
              "  1 record(s) were read again (a file named twice, a copy, or rotated files that overlap): each "
              "record is counted once\n"
              "  2 record(s) of kind \"later\", which this report does not know, were skipped\n"
              "  session " + Id + ": its end record counts 2 card(s), 1 card record(s) were read\n");
    // A file's name made safe where the report names it.
    Report Bad;
    Bad.ReadText("d~\x7f\x1b.jsonl", "junk\n");
    std::string Text = report::TextReport(Bad.Sum());
    EXPECT_NE(Text.find("\n  d~\\x7F\\x1B.jsonl:1: not JSON\n"), std::string::npos) << Text;
    EXPECT_EQ(report::Printable(std::string("\x20~\x7f\x1f\xc3\xa9", 6)), " ~\\x7F\\x1F\\xC3\\xA9");
}

#ifndef _WIN32
using ReportPageFolders = folder_test::FolderTest;

TEST_F(ReportPageFolders, APageWhoseFolderIsNotOneIsRefused) {
    std::string File = dir_ + "/r.jsonl";
    ASSERT_EQ(report::WriteFileReplacing(File, "records"), "");
    struct {
        std::string Path, Why;
    } Cases[] = {
        {File + "/report.html", "Not a directory"},
        {dir_ + "/none/report.html", "No such file or directory"},
        {dir_ + "/none/", "it names a folder, not a file"},
        {dir_, "it exists and is not a regular file"},
        {"", "no file name"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Path);
        std::string Why = report::WriteFileReplacing(C.Path, "page");
        EXPECT_NE(Why.find(C.Why), std::string::npos) << Why;
    }
    EXPECT_EQ(Listing(dir_), "r.jsonl\n");
    EXPECT_EQ(folder_test::Slurp(File), "records");
}

TEST_F(ReportPageFolders, AWriteThatCannotGoOnEndsAtOnce) {
    // A page beyond the file-size limit (SIGXFSZ ignored: EFBIG): the write
    // gives up instead of trying again and again. Made in a child, so that
    // one that never ends fails here within a bound, saying so.
    std::string Page = dir_ + "/report.html";
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit Small;
        getrlimit(RLIMIT_FSIZE, &Small);
        Small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &Small);
        std::string Why = report::WriteFileReplacing(Page, std::string(100000, 'x'));
        _exit(Why.find("File too large") != std::string::npos ? 0 : 1);
    }
    int Status = 0;
    bool Ended = false;
    for (int Tenth = 0; Tenth < 100 && !Ended; ++Tenth) {  // 10 s
        Ended = waitpid(Child, &Status, WNOHANG) == Child;
        if (!Ended) usleep(100000);
    }
    if (!Ended) {
        kill(Child, SIGKILL);
        waitpid(Child, &Status, 0);
        FAIL() << "the write of a page beyond the file-size limit had not ended after 10 s";
    }
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the write did not fail with EFBIG's words";
    EXPECT_EQ(Listing(dir_), "");
}
#endif

TEST(ReportFigures, ParetoOrderGathersThoseBeyondKeptInOneOther) {
    // Five codes, three kept: the most frequent three in order, the other
    // two's cards (2 + 1) in one "other" line after them.
    std::vector<report::CodeCount> Codes;
    for (const auto &C : std::vector<std::pair<int, uint64_t>>{{-1, 2}, {-2, 9}, {-3, 1}, {-4, 5}, {-5, 7}}) {
        report::CodeCount K;
        K.Code = C.first;
        K.Count = C.second;
        Codes.push_back(K);
    }
    report::ParetoOrder(Codes, 3);
    ASSERT_EQ(Codes.size(), 4u);
    EXPECT_EQ(Codes[0].Code, -2);
    EXPECT_EQ(Codes[1].Code, -5);
    EXPECT_EQ(Codes[2].Code, -4);
    EXPECT_TRUE(Codes[3].Other);
    EXPECT_EQ(Codes[3].Count, 3u);
    EXPECT_EQ(Codes[3].Meaning, "other result codes");
}

}  // namespace
