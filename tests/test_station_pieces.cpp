// The station's pieces at their edges: the guard before the station file's
// parser (depths at the limit, where a refusal lands after headers and
// strings, that it ends and never reads past the text on any text), a
// child's event lines at the edges of their numbers, and a fixture's line
// at the width where a failed card's words first fit.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_events.h"
#include "screen.h"
#include "station_file.h"
#include "temp_path.h"
#include "toml_guard.h"

namespace {

// A key of Names names joined by dots ("k.k.k").
std::string DottedKey(int Names) {
    std::string K = "k";
    for (int I = 1; I < Names; ++I) K += ".k";
    return K;
}

struct GuardOutcome {
    bool Ended = false;  // the guard returned (within the bound)
    bool Taken = false;
    int Line = 0, Column = 0;
    std::string Why;
};

// The guard run on Text in a child process of its own, bounded: a guard
// that never ends on a text fails the test as that, within seconds,
// instead of hanging it. The text is the last bytes of a readable page
// with an unreadable one after it, so that a read past its end is a fault.
GuardOutcome GuardInChild(const std::string &Text) {
    GuardOutcome Out;
    int Pipe[2];
    if (pipe(Pipe) != 0) return Out;
    pid_t Pid = fork();
    if (Pid == 0) {
        close(Pipe[0]);
        alarm(10);  // the guard takes microseconds on these texts
        const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t Pages = Text.size() / Page + 2;
        void *Map = mmap(nullptr, Pages * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Map == MAP_FAILED) _exit(3);
        char *Base = static_cast<char *>(Map);
        char *End = Base + (Pages - 1) * Page;
        if (mprotect(End, Page, PROT_NONE) != 0) _exit(3);
        char *Begin = End - Text.size();
        std::memcpy(Begin, Text.data(), Text.size());
        TomlGuardRefusal R;
        bool Taken = TomlGuard(std::string_view(Begin, Text.size()), R);
        std::string Said = std::to_string(Taken) + " " + std::to_string(R.Line) + " " + std::to_string(R.Column) +
                           " " + R.Why;
        if (write(Pipe[1], Said.data(), Said.size()) != static_cast<ssize_t>(Said.size())) _exit(3);
        _exit(0);
    }
    close(Pipe[1]);
    std::string Said;
    char Buffer[512];
    for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Said.append(Buffer, static_cast<size_t>(N));
    close(Pipe[0]);
    int Status = 0;
    if (Pid < 0 || waitpid(Pid, &Status, 0) != Pid) return Out;
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        Out.Why = WIFSIGNALED(Status) ? std::string("ended by signal ") + strsignal(WTERMSIG(Status))
                                      : "ended with status " + std::to_string(WEXITSTATUS(Status));
        return Out;
    }
    Out.Ended = true;
    size_t A = Said.find(' '), B = Said.find(' ', A + 1), C = Said.find(' ', B + 1);
    Out.Taken = Said.substr(0, A) == "1";
    Out.Line = std::stoi(Said.substr(A + 1, B - A - 1));
    Out.Column = std::stoi(Said.substr(B + 1, C - B - 1));
    Out.Why = Said.substr(C + 1);
    return Out;
}

const std::string DEEP = "tables, lists or dotted keys nested more than 32 deep";
const std::string NOT_ASCII = "a character that is not ASCII outside quotes";

// Every text here ends (none hangs the guard), is read no further than its
// last byte, and is taken or refused on the line and column given.
TEST(StationTomlGuard, TakenOrRefusedWhereItSaysOnEveryText) {
    struct Case {
        const char *What;
        std::string Text;
        int Line, Column;  // 0: taken
        std::string Words;
    } Cases[] = {
        // As deep as is taken, and one more: a header opens one level, a
        // header of a list of tables two; each dot of a key one more.
        {"a table, a key 32 deep", "[a]\n" + DottedKey(31) + " = 1\n", 0, 0, ""},
        {"a table, a key 33 deep", "[a]\n" + DottedKey(32) + " = 1\n", 2, 62, DEEP},
        {"a list of tables, a key 32 deep", "[[a]]\n" + DottedKey(30) + " = 1\n", 0, 0, ""},
        {"a list of tables, a key 33 deep", "[[a]]\n" + DottedKey(31) + " = 1\n", 2, 60, DEEP},
        {"no header, a key 32 deep", DottedKey(32) + " = 1\n", 0, 0, ""},
        {"no header, a key 33 deep", DottedKey(33) + " = 1\n", 1, 64, DEEP},
        // The lines and columns counted on past headers, comments and
        // strings of every kind.
        {"after a table's header", "[a]\nb = \xc3\xa4\n", 2, 5, NOT_ASCII},
        {"after a list of tables' header", "[[a]]\nb = \xc3\xa4\n", 2, 5, NOT_ASCII},
        {"after a header and a comment", "[a] # x\n# y\n\nb = \xc3\xa4\n", 4, 5, NOT_ASCII},
        {"after quotes within triple quotes", "a = \"\"\"x\"\"y\"\"\"\nb = \xc3\xa4\n", 2, 5, NOT_ASCII},
        {"after a quote within triple single quotes", "a = '''x'y'''\nb = \xc3\xa4\n", 2, 5, NOT_ASCII},
        {"after two lines of a triple-quoted string", "a = \"\"\"x\ny\"\"\"\nb = \xc3\xa4\n", 3, 5, NOT_ASCII},
        {"after an inline table", "a = {b = 1, c = 2}\nd = \xc3\xa4\n", 2, 5, NOT_ASCII},
        // Outside ASCII within quotes: the parser's to judge.
        {"a quoted header", "[\"caf\xc3\xa9\"]\nx = 1\n", 0, 0, ""},
        {"a quoted header in single quotes", "['caf\xc3\xa9']\nx = 1\n", 0, 0, ""},
        {"a quoted header of a list of tables", "[[\"caf\xc3\xa9\"]]\nx = 1\n", 0, 0, ""},
        // Texts cut off anywhere: the guard reads to their last byte only.
        {"a comment at the end", "a = 1 # comment", 0, 0, ""},
        {"a string left open", "a = \"abc", 0, 0, ""},
        {"a string in single quotes left open", "a = 'abc", 0, 0, ""},
        {"a triple-quoted string left open", "a = \"\"\"abc\ndef", 0, 0, ""},
        {"a backslash at the end", "a = \"abc\\", 0, 0, ""},
        {"a backslash at the end of triple quotes", "a = \"\"\"abc\\", 0, 0, ""},
        {"a quote at the end", "a = \"", 0, 0, ""},
        {"two quotes at the end of triple quotes", "a = \"\"\"abc\"\"", 0, 0, ""},
        {"a header left open", "[a", 0, 0, ""},
        {"a list of tables' header left open", "[[a]", 0, 0, ""},
        {"a bracket at the end", "[", 0, 0, ""},
        {"a number at the end", "a = 12", 0, 0, ""},
        {"a list left open", "a = [1,", 0, 0, ""},
        {"an inline table left open", "a = {b = ", 0, 0, ""},
        {"a key without a value", "a.b", 0, 0, ""},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        GuardOutcome G = GuardInChild(C.Text);
        ASSERT_TRUE(G.Ended) << "the guard did not end within 10 s, or read past the text's end: " << G.Why;
        EXPECT_EQ(G.Taken, C.Line == 0);
        EXPECT_EQ(G.Line, C.Line);
        EXPECT_EQ(G.Column, C.Column);
        if (C.Line) EXPECT_EQ(G.Why.rfind(C.Words, 0), 0u) << G.Why;
        else EXPECT_EQ(G.Why, "");
    }
}

// The numbers of a child's events within a million either way are taken
// as they are; further out, as missing (0). A card's passed is read as the
// event says it, true or false.
TEST(StationEvents, TheEdgesOfTheNumbersAndPassedBothWays) {
    struct Case {
        const char *Line;
        int Card, Code, Status;
        bool Passed;
    } Cases[] = {
        {R"J({"event":"card","card":1000000,"code":-1000000,"passed":true})J", 1000000, -1000000, 0, true},
        {R"J({"event":"card","card":1000001,"code":-1000001,"passed":false})J", 0, 0, 0, false},
        {R"J({"event":"card","card":-1000000,"code":1000000,"passed":true})J", -1000000, 1000000, 0, true},
        {R"J({"event":"card","card":-1000001,"code":1000001})J", 0, 0, 0, false},
        {R"J({"event":"end","status":1000000,"cards":1000001})J", 0, 0, 1000000, false},
        {R"J({"event":"end","status":-1000001})J", 0, 0, 0, false},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Line);
        ChildEvent E;
        ASSERT_TRUE(ParseChildEvent(C.Line, E));
        EXPECT_EQ(E.Card, C.Card);
        EXPECT_EQ(E.Code, C.Code);
        EXPECT_EQ(E.Status, C.Status);
        EXPECT_EQ(E.Passed, C.Passed);
    }
}

// A failed card's words are shown once 22 columns are left for them (": "
// and 20 of the words, cut at a word); with one column fewer, the state's
// padding gives way first.
TEST(StationScreen, AFailedCardsWordsFromTwentyTwoColumnsLeftOn) {
    FixtureRun F;
    F.Conf.Name = "A";
    F.Conf.Device = "sim";
    F.Running = true;
    F.Stage = "take the card out";
    F.Cards = 2;
    F.Passed = 1;
    F.Failed = 1;
    F.Last = CardWords(-1, "the card did not answer the reader");
    LineLayout L;
    const struct {
        size_t Width;
        const char *Line;
    } Cases[] = {
        {103, "1 A     sim     take the card out 0 s   cards 2, yield 50.0 %  last: FAIL code -1: the card did not..."},
        {102, "1 A     sim     take the card out 0 s  cards 2, yield 50.0 %  last: FAIL code -1: the card did not..."},
        {101, "1 A     sim     take the card out 0 s  cards 2  last: FAIL code -1: the card did not answer the..."},
    };
    for (const auto &C : Cases) {
        L.Width = C.Width;
        EXPECT_EQ(FixtureLine(0, F, 0, L), C.Line) << C.Width;
    }
}

// A fixture's name of 32 characters is taken whole (33 are refused); a
// second file read into the same station holds that file's fixtures only.
TEST(StationFileText, ANameOf32AndASecondReadInTheSameStation) {
    const std::string Name32 = "abcdefghijabcdefghijabcdefghijab";
    Station St;
    std::string Error;
    ASSERT_TRUE(ReadStationText("[[fixture]]\nname = \"" + Name32 + "\"\ndevice = \"sim\"\n", "s.toml", St, Error))
        << Error;
    ASSERT_EQ(St.Fixtures.size(), 1u);
    EXPECT_EQ(St.Fixtures[0].Name, Name32);
    EXPECT_FALSE(ReadStationText("[[fixture]]\nname = \"" + Name32 + "c\"\ndevice = \"sim\"\n", "s.toml", St, Error));
    EXPECT_NE(Error.find("longer than 32"), std::string::npos) << Error;
    ASSERT_TRUE(ReadStationText("batch = \"b\"\n[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n[[fixture]]\n"
                                "name = \"B\"\ndevice = \"sim\"\n",
                                "s.toml", St, Error))
        << Error;
    ASSERT_TRUE(ReadStationText("[[fixture]]\nname = \"C\"\ndevice = \"sim\"\n", "s.toml", St, Error)) << Error;
    ASSERT_EQ(St.Fixtures.size(), 1u);
    EXPECT_EQ(St.Fixtures[0].Name, "C");
    EXPECT_EQ(St.Batch, "");
}

// A station file that is there but cannot be opened (here: no descriptor
// left to open it with) is refused with the system's reason and the fix,
// the station it was read into left empty.
TEST(StationFileText, AFileThatCannotBeOpenedSaysWhy) {
    const std::string Path = TempPath("intlzr-station-pieces.XXXXXX");
    std::string Made = Path;
    int Fd = mkstemp(&Made[0]);
    ASSERT_GE(Fd, 0);
    const std::string Text = "[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n";
    ASSERT_EQ(write(Fd, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
    close(Fd);
    Station St;
    std::string Error;
    ASSERT_TRUE(ReadStationText(Text, "earlier.toml", St, Error)) << Error;
    // The lowest free descriptor made the limit: the next open fails.
    int Next = dup(0);
    ASSERT_GE(Next, 0);
    close(Next);
    struct rlimit Was;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Was), 0);
    struct rlimit Low = Was;
    Low.rlim_cur = static_cast<rlim_t>(Next);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Low), 0);
    bool Read = ReadStationFile(Made.c_str(), St, Error);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Was), 0);
    std::remove(Made.c_str());
    EXPECT_FALSE(Read);
    EXPECT_EQ(Error, Made + ": the station file cannot be read: " + std::strerror(EMFILE) + "; name a file you may read");
    EXPECT_TRUE(St.Fixtures.empty()) << "the station read before is left empty";
}

// Narrower than a fixture's state and its count together: the state stays
// whole (its stage, then its seconds), and what is cut is the count after
// it, then the state itself where even that does not fit; words after the
// stage too long for what is left are cut at a word.
TEST(StationScreen, NarrowerThanTheStateAndItsCountTheStateStaysWhole) {
    FixtureRun F;
    F.Conf.Name = "A";
    F.Conf.Device = "sim";
    F.Running = true;
    F.Stage = "linking";
    LineLayout L;
    const struct {
        size_t Width;
        bool PauseWanted;  // the state's words longer: " (pause after this card) 0 s"
        const char *Line;
    } Cases[] = {
        {36, false, "1 A     sim     linking 0 s  cards 0"},
        {35, false, "1 A     sim     linking 0 s  cards "},
        {30, false, "1 A     sim     linking 0 s  c"},
        {20, false, "1 A     sim     link"},
        // Too long to stay whole: the words after the stage cut at a word
        // to what the count leaves, and to "..." where it leaves nothing.
        {45, true, "1 A     sim     linking (pause...  cards 0"},
        {30, true, "1 A     sim     linking ...  c"},
    };
    for (const auto &C : Cases) {
        L.Width = C.Width;
        F.PauseWanted = C.PauseWanted;
        EXPECT_EQ(FixtureLine(0, F, 0, L), C.Line) << C.Width;
    }
}

}  // namespace
