// The status line cut to the screen's width: columns counted as a terminal
// shows them (escapes none, wide characters two), escapes kept wherever they
// stand, and the line drawn one column short of the width so that it never
// wraps; drawn again when the width changes what it shows.
#include <gtest/gtest.h>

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

}  // namespace
