// The trace's file calls (every byte written, read to its end, on any
// descriptor) and the reader on small traces written out by hand, each
// compared whole: a display compared, a stage that cuts a comparison short,
// a card's end in words and its duration, the line's format and the gaps it
// marks, files that begin as no trace does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "clock.h"
#include "in_child.h"
#include "stages.h"
#include "trace.h"
#include "trace_file.h"
#include "support/temp_path.h"

namespace {

std::string ReadAll(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

std::string ReadAll(FILE *F) {
    std::string Text;
    std::rewind(F);
    char Buf[4096];
    size_t N;
    while ((N = std::fread(Buf, 1, sizeof Buf, F)) > 0)
        Text.append(Buf, N);
    return Text;
}

// ExplainTrace on Path: "status S" and what it printed, then what it told
// on standard error.
std::string Explain(const std::string &Path, bool Summary = false) {
    FILE *Out = std::tmpfile(), *Err = std::tmpfile();
    std::fflush(stderr);
    int Saved = dup(2);
    dup2(fileno(Err), 2);
    int Status = ExplainTrace(Path, Out, Summary);
    std::fflush(stderr);
    dup2(Saved, 2);
    close(Saved);
    std::string Text = "status " + std::to_string(Status) + "\n" + ReadAll(Out) + "--\n" + ReadAll(Err);
    std::fclose(Out);
    std::fclose(Err);
    return Text;
}

// --- The file ----------------------------------------------------------------

// Every byte is written, a write of nothing returns at once, a descriptor
// that cannot be written is said with its reason. Run in a child within a
// bound: a write loop that never ends fails the test instead of hanging it.
TEST(TraceFile, WritesEveryByteAndSaysWhyItCannot) {
    std::string Path = TempPath("written");
    std::string Report = InChild("writes the trace's bytes", [&Path] {
        int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string Why;
        bool Some = TraceFileWrite(Fd, "card 1\n", 7, Why);
        bool None = TraceFileWrite(Fd, "", 0, Why);
        close(Fd);
        int ReadOnly = open(Path.c_str(), O_RDONLY);
        bool Refused = TraceFileWrite(ReadOnly, "x", 1, Why);
        close(ReadOnly);
        return std::to_string(Some) + std::to_string(None) + std::to_string(Refused) + " " + Why;
    });
    EXPECT_EQ(Report, "110 Bad file descriptor");
    EXPECT_EQ(ReadAll(Path), "card 1\n");
}

TEST(TraceFile, ReadsToTheEndAndSaysWhyItCannot) {
    std::string Path = TempPath("to-read");
    std::ofstream(Path) << "# intlzr trace\n";
    std::string Why;
    int Fd = TraceFileOpenToRead(Path, Why);
    ASSERT_GE(Fd, 0) << Why;
    char Buf[64];
    EXPECT_EQ(TraceFileRead(Fd, Buf, sizeof Buf, Why), 15);
    EXPECT_EQ(std::string(Buf, 15), "# intlzr trace\n");
    EXPECT_EQ(TraceFileRead(Fd, Buf, sizeof Buf, Why), 0);
    TraceFileClose(Fd);
    int WriteOnly = open(Path.c_str(), O_WRONLY);
    EXPECT_LT(TraceFileRead(WriteOnly, Buf, sizeof Buf, Why), 0);
    EXPECT_EQ(Why, "Bad file descriptor");
    close(WriteOnly);
    for (const std::string &Bad : {std::string("/dev/null"), TempPath("missing")}) {
        Why.clear();
        EXPECT_LT(TraceFileOpenToRead(Bad, Why), 0) << Bad;
        EXPECT_EQ(Why, Bad == "/dev/null" ? "not a regular file" : "No such file or directory") << Bad;
    }
}

// Started with its standard input closed, the program's trace is
// descriptor 0: written and read like any other.
TEST(TraceFile, ATraceOnDescriptorZeroIsWrittenAndReadLikeAnyOther) {
    std::string Path = TempPath("zero.trace");
    std::string Report = InChild("traces with its standard input closed", [&Path] {
        FILE *Out = std::tmpfile();
        close(0);
        std::string Why;
        if (!TraceOpen(Path, Why)) return "not opened: " + Why;
        TraceHeader("intlzr 1.0 on a test");
        TraceExit(3);
        // The reader takes descriptor 0 too, now free again.
        int Status = ExplainTrace(Path, Out, false);
        return "status " + std::to_string(Status) + "\n" + ReadAll(Out);
    });
    std::string Text = ReadAll(Path);
    ASSERT_EQ(Text.rfind("# intlzr trace, opened ", 0), 0u) << Text;
    std::string Opened = Text.substr(0, Text.find('\n') + 1);
    EXPECT_EQ(Text, Opened + "# intlzr 1.0 on a test\n0 exit status 3\n");
    EXPECT_EQ(Report, "status 0\n" + Opened + "# intlzr 1.0 on a test\n        0.000000 s  exit status 3\n");
}

// The line's settings as the program writes them to the UART (the 8250's
// registers: 0 data or divisor low, 1 divisor high, 3 line control with its
// bit 7 for the divisor, 4 modem control), each told in the line's terms; a
// card's end after its time on the program's clock since its start.
TEST(TraceFile, TheLinesSettingsAndACardsEndAsTheProgramMadeThem) {
    const struct {
        int Low, High, Lcr;
        const char *Says;
    } Cases[] = {
        {48, 0, 0x03, "line 2400 baud (divisor 48)\n0 line format 8N1 (LCR 0x03)"},
        {12, 0, 0x1F, "line 9600 baud (divisor 12)\n0 line format 8E2 (LCR 0x1F)"},
        {1, 0, 0x0A, "line 115200 baud (divisor 1)\n0 line format 7O1 (LCR 0x0A)"},
        {0, 1, 0x2C, "line 450 baud (divisor 256)\n0 line format 5M2 (LCR 0x2C)"},
        {0, 0, 0x39, "line 0 baud (divisor 0)\n0 line format 6S1 (LCR 0x39)"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Says);
        std::string Path = TempPath("settings.trace");
        unlink(Path.c_str());
        TraceUseClock(nullptr);
        std::string Why;
        ASSERT_TRUE(TraceOpen(Path, Why)) << Why;
        TracePortOut(3, 0x80);  // the divisor's registers
        TracePortOut(0, static_cast<unsigned char>(C.Low));
        TracePortOut(1, static_cast<unsigned char>(C.High));
        TracePortOut(3, static_cast<unsigned char>(C.Lcr));
        TraceClose();
        std::string Text = ReadAll(Path);
        EXPECT_EQ(Text.substr(Text.find('\n') + 1), "0 " + std::string(C.Says) + "\n");
    }
    Clock Clk(true, 1);
    TraceUseClock(&Clk);
    std::string Path = TempPath("end.trace");
    std::string Why;
    ASSERT_TRUE(TraceOpen(Path, Why)) << Why;
    for (int64_t Start : {5000000, 9000000}) {
        Clk.AdvanceTo(Start);
        TraceStage(STAGE_WAIT_CARD, 0, 0);
        Clk.AdvanceTo(Start + 2500000);
        TraceCardResult(Start == 5000000 ? 0 : -3);
    }
    TraceClose();
    TraceUseClock(nullptr);
    std::string Text = ReadAll(Path);
    EXPECT_NE(Text.find("\n0 stage WAIT_CARD\ncard 1 end result 0 after 2500000 us\ncard 2 start "), std::string::npos)
        << Text;
    EXPECT_NE(Text.find("\n0 stage WAIT_CARD\ncard 2 end result -3 after 2500000 us\n"), std::string::npos) << Text;
}

// --- The reader ----------------------------------------------------------------

const char HEAD[] = "# intlzr trace, opened 2027-01-04T10:00:00.000000Z\n";

// One card: a one-byte display as expected, a comparison that a new stage
// cuts short (the byte after it is no part of it), a display that differs,
// the end with the key that failed; its duration from the card seated.
const char CARD[] =
    "5 line 2400 baud (divisor 48)\n"
    "5 line format 8N1 (LCR 0x03)\n"
    "card 1 start 2027-01-04T10:00:00.000100Z\n"
    "0 stage WAIT_CARD\n"
    "9164 stage LINK\n"
    "9200 send card 0x0C CARD_READ_DISPLAY\n"
    "13400 expect \"*\"\n"
    "17600 recv card 0x2A \"*\"\n"
    "17600 compared: equal\n"
    "17700 expect \"        \"\n"
    "17800 stage OPTIONS\n"
    "22000 recv card 0x20 \" \"\n"
    "1022000 stage KEY key 2 of 2\n"
    "1022100 expect \"Key2?   \"\n"
    "1026300 recv card 0x4B \"K\"\n"
    "1026300 compared: differs, 1 of 8 bytes received\n"
    "1030000 stage RELEASE\n"
    "card 1 end result -5 after 5009164 us\n";

TEST(TraceReading, ACardsDisplaysStagesAndEndWhole) {
    const std::string Meaning = "the card did not show the check value of key 2 after it was keyed in";
    EXPECT_EQ(ExplainTraceText(std::string(HEAD) + CARD),
              std::string(HEAD) +
                  "        0.000005 s  line 2400 baud (divisor 48)\n"
                  "        0.000005 s  line format 8N1 (LCR 0x03)\n"
                  "\n"
                  "Card 1, started 2027-01-04T10:00:00.000100Z (UTC)\n"
                  "  WAIT_CARD at 0.000000 s\n"
                  "  ... WAIT_CARD took 0.009164 s\n"
                  "  LINK at 0.009164 s\n"
                  "        0.009200 s  send card 0x0C CARD_READ_DISPLAY\n"
                  "        0.017600 s  card showed \"*\" (as expected)\n"
                  "  ... LINK took 0.008636 s\n"
                  "  OPTIONS at 0.017800 s\n"
                  "        0.022000 s  recv card 0x20 \" \"\n"
                  "  ... OPTIONS took 1.004200 s\n"
                  "  KEY key 2 of 2 at 1.022000 s\n"
                  "        1.026300 s  card showed \"K\", 1 of 8 bytes; expected \"Key2?   \": differs\n"
                  "  ... KEY key 2 of 2 took 0.008000 s\n"
                  "  RELEASE at 1.030000 s\n"
                  "  ... RELEASE took 3.979164 s\n"
                  "  Card 1 ended: result -5, 5.009164 s\n"
                  "  Failed: " + Meaning + "\n"
                  "    in KEY key 2 of 2 at 1.026300 s: card showed \"K\", 1 of 8 bytes; expected \"Key2?   \": differs\n");
    EXPECT_EQ(ExplainTraceText(std::string(HEAD) + CARD, true),
              "Card 1: result -5, ended in KEY key 2 of 2, 5.000 s: " + Meaning + "\n");
}

// A trace cut off during a comparison, and appended to by the next run: the
// next card's bytes are its own, no part of the comparison left open.
TEST(TraceReading, AComparisonCutOffEndsWithItsCard) {
    std::string Text = std::string(HEAD) +
                       "card 1 start 2027-01-04T10:00:00.000100Z\n"
                       "0 stage OPTIONS\n"
                       "100 expect \"Options?\"\n"
                       "4300 recv card 0x4F \"O\"\n" +
                       HEAD +
                       "card 1 start 2027-01-04T10:01:00.000100Z\n"
                       "5 recv card 0x2A \"*\"\n";
    EXPECT_EQ(ExplainTraceText(Text), std::string(HEAD) +
                                          "\nCard 1, started 2027-01-04T10:00:00.000100Z (UTC)\n"
                                          "  OPTIONS at 0.000000 s\n" +
                                          HEAD +
                                          "  Card 1: no end in the trace (cut off) after 0.004300 s, in OPTIONS\n"
                                          "\nCard 1, started 2027-01-04T10:01:00.000100Z (UTC)\n"
                                          "        0.000005 s  recv card 0x2A \"*\"\n"
                                          "  Card 1: no end in the trace (cut off) after 0.000005 s, in no stage\n");
}

// The line's format sets a character's time, and so which gaps are marked
// (more than a character idle): two bytes sent Gap us apart. A format no
// line has is ignored (the 8N1 of 2400 baud stays).
TEST(TraceReading, TheLinesFormatSetsWhichGapsAreMarked) {
    const struct {
        const char *Format;
        int Gap;
        bool Marked;
    } Cases[] = {
        {"8N1", 8800, true},   // ten bits: 4167 us a character
        {"7E2", 8800, false},  // eleven bits
        {"5N1", 6000, true},   // seven bits
        {"0N1", 6000, false},  // no such format
        {"9N1", 6000, false},
        {"x", 6000, false},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Format);
        std::string Text = std::string(HEAD) + "5 line 2400 baud (divisor 48)\n5 line format " + C.Format +
                           " (LCR 0x03)\ncard 1 start 2027-01-04T10:00:00.000100Z\n0 stage LINK\n"
                           "1000 send card 0x0C CARD_READ_DISPLAY\n" +
                           std::to_string(1000 + C.Gap) + " send card 0x0C CARD_READ_DISPLAY\n";
        std::string Out = ExplainTraceText(Text);
        std::string Tail = Out.substr(Out.find("  LINK at 0.000000 s\n") + 21);
        int Bits = C.Format[0] == '7' ? 11 : C.Format[0] == '5' ? 7 : 10;
        char Idle[80], At[32];
        std::snprintf(Idle, sizeof Idle, "%20s^ %.3f ms idle\n", "", (C.Gap - Bits * 1e6 / 2400) / 1000.0);
        std::snprintf(At, sizeof At, "%.6f", (1000 + C.Gap) / 1e6);
        EXPECT_EQ(Tail, "        0.001000 s  send card 0x0C CARD_READ_DISPLAY\n" + std::string(C.Marked ? Idle : "") +
                            "        " + At + " s  send card 0x0C CARD_READ_DISPLAY\n" +
                            "  Card 1: no end in the trace (cut off) after " + At + " s, in LINK\n");
    }
}

// Files that begin as no trace does are told apart by their first line,
// however it ends: status 2 and one line.
TEST(TraceReading, AFirstLineThatIsNoTracesIsRefused) {
    const struct {
        const char *Text;
        const char *Says;
    } Cases[] = {
        {"# intlzr\n# intlzr trace, opened 2027-01-04T10:00:00.000000Z\n", "is not a protocol trace"},
        {"\n# intlzr trace, opened 2027-01-04T10:00:00.000000Z\n", "is not a protocol trace"},
        {"# intlzr", "is not a protocol trace"},
        {"", "is empty, no trace in it"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Text);
        std::string Path = TempPath("first-line");
        std::ofstream(Path, std::ios::binary | std::ios::trunc) << C.Text;
        std::string Got = Explain(Path);
        EXPECT_EQ(Got.substr(0, Got.find("intlzr: ")), "status 2\n--\n");
        EXPECT_NE(Got.find("intlzr: " + Path + " " + C.Says), std::string::npos) << Got;
        EXPECT_EQ(std::count(Got.begin(), Got.end(), '\n'), 3) << Got;
    }
}

}  // namespace
