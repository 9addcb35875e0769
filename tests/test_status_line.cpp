// The status line cut to the screen's width: columns counted as a terminal
// shows them (escapes none, wide characters two), escapes kept wherever they
// stand, and the line drawn one column short of the width so that it never
// wraps; drawn again when the width changes what it shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "console.h"
#include "status_line.h"

namespace {

const std::string RED = "\033[1;31m", OFF = "\033[0m";
const std::string CJK = "\xE4\xB8\xAD";   // U+4E2D, two columns
const std::string ACUTE = "\xCC\x81";     // U+0301, combining: none
const std::string E_ACUTE = "\xC3\xA9";   // U+00E9, one

std::string Repeat(const std::string &Part, int Times) {
    std::string S;
    for (int I = 0; I < Times; ++I)
        S += Part;
    return S;
}

// Digits 1234567890 repeated to Count characters.
std::string Digits(int Count) {
    std::string S;
    for (int I = 0; I < Count; ++I)
        S += static_cast<char>('0' + (I + 1) % 10);
    return S;
}

TEST(StatusLineColumns, CountsWhatTheTerminalShows) {
    struct Case {
        const char *Name;
        std::string Text;
        int Columns;
    } Cases[] = {
        {"plain", "Card 1: linking (3 s)", 21},
        {"empty", "", 0},
        {"colour escapes take none", RED + "FAIL" + OFF + " card 2", 11},
        {"cursor and erase escapes", "\r\033[K\033[12;40Habc\033[2J", 3},
        {"a title string up to BEL", "\033]0;intlzr\a" + std::string("ab"), 2},
        {"a title string up to ST", "\033]0;intlzr\033\\" + std::string("ab"), 2},
        {"two-byte characters one each", Repeat(E_ACUTE, 5), 5},
        {"wide characters two each", Repeat(CJK, 4), 8},
        {"combining marks none", "e" + ACUTE + "e" + ACUTE, 2},
        {"an emoji two", "\xF0\x9F\x98\x80", 2},
        {"a byte that is no UTF-8 one", "a\xFF" "b\xC3", 4},
        {"an overlong form byte by byte", "\xE0\x80\xAF", 3},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(DisplayColumns(C.Text), C.Columns) << C.Name;
}

TEST(StatusLineColumns, CutToTheWidthKeepingEveryEscape) {
    struct Case {
        const char *Name;
        std::string Text;
        int Width;
        std::string Cut;
    } Cases[] = {
        {"20: longer, cut", Digits(30), 20, Digits(20)},
        {"40: longer, cut", Digits(50), 40, Digits(40)},
        {"80: longer, cut", Digits(100), 80, Digits(80)},
        {"20: fits exactly, whole", Digits(20), 20, Digits(20)},
        {"40: fits exactly, whole", Digits(40), 40, Digits(40)},
        {"80: fits exactly, whole", Digits(80), 80, Digits(80)},
        {"20: one over", Digits(21), 20, Digits(20)},
        {"40: shorter, whole", Digits(39), 40, Digits(39)},
        {"20: colour, fits exactly", RED + Digits(20) + OFF, 20, RED + Digits(20) + OFF},
        {"20: colour cut, still turned off", RED + Digits(30) + OFF, 20, RED + Digits(20) + OFF},
        {"40: colour in the middle", Digits(10) + RED + Digits(40) + OFF + "tail", 40,
         Digits(10) + RED + Digits(30) + OFF},
        {"80: colour after the edge", Digits(85) + RED + "x" + OFF, 80, Digits(80) + RED + OFF},
        {"20: a line that starts with erases", "\r\033[K" + Digits(25), 20, "\r\033[K" + Digits(20)},
        {"20: wide, fits exactly", Repeat(CJK, 10), 20, Repeat(CJK, 10)},
        {"20: wide across the edge left out whole", "a" + Repeat(CJK, 10), 20, "a" + Repeat(CJK, 9)},
        {"40: two-byte characters by column", Repeat(E_ACUTE, 45), 40, Repeat(E_ACUTE, 40)},
        {"20: combining mark at the edge kept", Digits(20) + ACUTE + "x", 20, Digits(20) + ACUTE},
        {"no room", "abc", 0, ""},
    };
    for (const Case &C : Cases) {
        std::string Cut = CutToColumns(C.Text, C.Width);
        EXPECT_EQ(Cut, C.Cut) << C.Name;
        EXPECT_LE(DisplayColumns(Cut), C.Width) << C.Name;
    }
}

// A screen of a given width that keeps what was written to it.
class NarrowScreen : public Console {
  public:
    void Clear() override {}
    void Out(const char *Text) override { Written += Text; }
    void Err(const char *) override {}
    bool KeyWaiting() override { return false; }
    int GetKey() override { return -1; }
    int Columns() override { return Width; }
    int Width = 80;
    std::string Written;
};

TEST(StatusLineDrawn, OneColumnShortOfTheWidthAndDrawnAgainWhenTheWidthChangesIt) {
    NarrowScreen Screen;
    StatusLine Line;
    const std::string Text = "Card 12: key 2 of 2 (37 s)";  // 26 columns
    struct Step {
        int Width;
        bool Force;
        std::string Drawn;  // "" when nothing is drawn
    } Steps[] = {
        {80, false, "\r" + Text + "\033[K"},
        {80, false, ""},                                // unchanged: not drawn again
        {20, false, "\r" + Text.substr(0, 19) + "\033[K"},  // narrower: drawn cut
        {20, false, ""},
        {20, true, "\r" + Text.substr(0, 19) + "\033[K"},   // forced: drawn again
        {27, false, "\r" + Text + "\033[K"},            // 26 columns fit in 27
        {26, false, "\r" + Text.substr(0, 25) + "\033[K"},  // exactly the width: cut by one
        {1, false, "\r\033[K"},                          // one column: nothing fits
        {0, false, "\r" + Text + "\033[K"},              // no width told: 80
    };
    for (const Step &S : Steps) {
        Screen.Width = S.Width;
        Screen.Written.clear();
        Line.Show(Screen, Text, S.Force);
        EXPECT_EQ(Screen.Written, S.Drawn) << "width " << S.Width;
    }
    Screen.Written.clear();
    Line.Erase(Screen);
    EXPECT_EQ(Screen.Written, "\r\033[K");
}

// The edges of UTF-8 and of the tables of zero and wide characters: the
// first and last character of a range and the ones just outside it, each
// byte that starts no character, and the last code point before the
// surrogates.
TEST(StatusLineColumns, EachCharacterAtTheEdgeOfItsKind) {
    struct Case {
        const char *Name;
        std::string Text;
        int Columns;
    } Cases[] = {
        {"U+00B0, two bytes from the first lead byte C2", "\xC2\xB0", 1},
        {"a lone continuation byte", "\x80", 1},
        {"C0 and C1 lead nothing: a byte each", "\xC0\xAF\xC1\xBF", 4},
        {"F5 and above lead nothing", "\xF5\x80\x80\x80", 4},
        {"U+D7FF, the last before the surrogates", "\xED\x9F\xBF", 1},
        {"U+D800, a surrogate: byte by byte", "\xED\xA0\x80", 3},
        {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", 1},
        {"above U+10FFFF: byte by byte", "\xF4\x90\x80\x80", 4},
        {"U+060F, before the Arabic marks", "\xD8\x8F", 1},
        {"U+0610, the first Arabic mark", "\xD8\x90", 0},
        {"U+0E3A, the last Thai mark of its range", "\xE0\xB8\xBA", 0},
        {"U+0E3B, after it", "\xE0\xB8\xBB", 1},
        {"U+FDFF, before the variation selectors", "\xEF\xB7\xBF", 1},
        {"U+FE00, the first variation selector", "\xEF\xB8\x80", 0},
        {"U+303E, the last of the CJK symbols' range", "\xE3\x80\xBE", 2},
        {"U+303F, after it", "\xE3\x80\xBF", 1},
        {"U+3400, the first CJK extension A", "\xE3\x90\x80", 2},
        {"U+0080, a control character of C1", "\xC2\x80", 0},
        {"U+10000, the first of four bytes", "\xF0\x90\x80\x80", 1},
        {"U+DFFF, the last surrogate: byte by byte", "\xED\xBF\xBF", 3},
        {"U+E000, after the surrogates", "\xEE\x80\x80", 1},
        {"U+0590, before the Hebrew marks", "\xD6\x90", 1},
        {"U+0591, the first Hebrew mark", "\xD6\x91", 0},
        {"U+0E31, a Thai mark alone in its range", "\xE0\xB8\xB1", 0},
        {"U+0E32, after it", "\xE0\xB8\xB2", 1},
        {"U+2064, the last invisible operator", "\xE2\x81\xA4", 0},
        {"U+2065, after it", "\xE2\x81\xA5", 1},
        {"U+2615, hot beverage", "\xE2\x98\x95", 2},
        {"U+2616, after it", "\xE2\x98\x96", 1},
        {"U+3040, before the kana", "\xE3\x81\x80", 1},
        {"U+3041, the first hiragana", "\xE3\x81\x81", 2},
        {"U+3FFFD, the last of plane 3's wide range", "\xF0\xBF\xBF\xBD", 2},
        {"U+3FFFE, after it", "\xF0\xBF\xBF\xBE", 1},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(DisplayColumns(C.Text), C.Columns) << C.Name;
}

// Every kind of escape ends at its own terminator, whatever follows: the
// characters after it are counted and kept. Computed in a child under a
// bound, so that an escape taken as no bytes at all (the walk would never
// move on) fails here, naming the case, instead of hanging the test.
TEST(StatusLineColumns, EveryEscapeEndsAtItsTerminator) {
    struct Case {
        const char *Name;
        std::string Escape;
    } Cases[] = {
        {"CSI", "\033[1;31m"},
        {"CSI with intermediates", "\033[ q"},
        {"OSC to BEL", "\033]0;title\a"},
        {"OSC to ST", "\033]0;title\033\\"},
        {"DCS to ST", "\033Pq#0\033\\"},
        {"APC to ST", "\033_x\033\\"},
        {"PM to ST", "\033^x\033\\"},
        {"SOS to ST", "\033Xx\033\\"},
        {"ESC with an intermediate", "\033(B"},
        {"ESC and a final byte", "\0337"},
    };
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        close(Pipe[0]);
        for (const Case &C : Cases) {
            // The case's name first: what the parent names if this one hangs.
            std::string Line = std::string(C.Name) + "\n";
            if (write(Pipe[1], Line.data(), Line.size()) < 0) _exit(3);
            std::string Result = DisplayColumns(C.Escape + "abc") == 3 &&
                                         CutToColumns(C.Escape + "abc" + C.Escape, 2) == C.Escape + "ab" + C.Escape
                                     ? "ok\n"
                                     : "wrong\n";
            if (write(Pipe[1], Result.data(), Result.size()) < 0) _exit(3);
        }
        _exit(0);
    }
    close(Pipe[1]);
    std::string Said;
    int Status = -1;
    // Ten seconds for microseconds of work: only a walk that never ends
    // reaches it.
    for (int Tenth = 0; Tenth < 100 && Status < 0; ++Tenth) {
        if (waitpid(Child, &Status, WNOHANG) != Child) {
            Status = -1;
            usleep(100000);
        }
    }
    if (Status < 0) {
        kill(Child, SIGKILL);
        waitpid(Child, &Status, 0);
        Status = -1;
    }
    char Buffer[4096];
    for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
        Said.append(Buffer, static_cast<size_t>(N));
    close(Pipe[0]);
    std::string Expected;
    for (const Case &C : Cases)
        Expected += std::string(C.Name) + "\nok\n";
    EXPECT_EQ(Said, Expected) << (Status < 0 ? "the walk did not end after the last case named" : "");
    EXPECT_EQ(Status, 0);
}

}  // namespace
