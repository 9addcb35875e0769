// The status line: one line of the screen, redrawn in place and cut to the
// terminal's width.

#include "status_line.h"

#include <cstdint>

#include "console.h"

namespace {

// The length of the escape sequence at Text[At] (an ESC): CSI (ESC [,
// parameters, intermediates, a final byte), OSC and the other strings (up to
// BEL or ESC \), or ESC with intermediates and a final byte. A sequence cut
// off by the end of the text runs to the end.
size_t EscapeLength(const std::string &Text, size_t At) {
    size_t N = Text.size(), I = At + 1;
    if (I >= N) return 1;
    unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C == '[') {
        ++I;
        while (I < N && Text[I] >= 0x20 && Text[I] <= 0x3F)
            ++I;
        return (I < N && Text[I] >= 0x40 && Text[I] <= 0x7E ? I + 1 : I) - At;
    }
    if (C == ']' || C == 'P' || C == '^' || C == '_' || C == 'X') {
        for (++I; I < N; ++I) {
            if (Text[I] == '\a') return I + 1 - At;
            if (Text[I] == '\033' && I + 1 < N && Text[I + 1] == '\\') return I + 2 - At;
        }
        return N - At;
    }
    while (I < N && Text[I] >= 0x20 && Text[I] <= 0x2F)
        ++I;
    return (I < N && Text[I] >= 0x30 && Text[I] <= 0x7E ? I + 1 : I) - At;
}

// The UTF-8 character at Text[At]: its length in bytes and its code point;
// a byte that starts no well-formed character is one byte of its own
// (Code -1).
size_t CharacterAt(const std::string &Text, size_t At, int32_t &Code) {
    unsigned char B = static_cast<unsigned char>(Text[At]);
    size_t Length = B >= 0xF0 && B <= 0xF4 ? 4 : B >= 0xE0 && B <= 0xEF ? 3 : B >= 0xC2 && B <= 0xDF ? 2 : 1;
    if (B < 0x80 || Length == 1 || At + Length > Text.size()) {
        Code = B < 0x80 ? B : -1;
        return 1;
    }
    int32_t Value = B & (Length == 2 ? 0x1F : Length == 3 ? 0x0F : 0x07);
    for (size_t I = 1; I < Length; ++I) {
        unsigned char Next = static_cast<unsigned char>(Text[At + I]);
        if ((Next & 0xC0) != 0x80) {
            Code = -1;
            return 1;
        }
        Value = (Value << 6) | (Next & 0x3F);
    }
    bool Overlong = (Length == 3 && Value < 0x800) || (Length == 4 && Value < 0x10000);
    if (Overlong || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) {
        Code = -1;
        return 1;
    }
    Code = Value;
    return Length;
}

bool Within(int32_t Code, const int32_t (*Ranges)[2], size_t Count) {
    for (size_t I = 0; I < Count; ++I)
        if (Code >= Ranges[I][0] && Code <= Ranges[I][1]) return true;
    return false;
}

// Columns of one character (Code -1: a stray byte, shown as one mark).
int CharacterColumns(int32_t Code) {
    static const int32_t Zero[][2] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                                      {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
                                      {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E},
                                      {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
                                      {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF}};
    static const int32_t Wide[][2] = {{0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},
                                      {0x23E9, 0x23EC},   {0x2614, 0x2615},   {0x2E80, 0x303E},
                                      {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
                                      {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
                                      {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
                                      {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
                                      {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    if (Code < 0) return 1;
    if (Code < 0x20 || (Code >= 0x7F && Code < 0xA0)) return 0;
    if (Within(Code, Zero, sizeof Zero / sizeof Zero[0])) return 0;
    if (Within(Code, Wide, sizeof Wide / sizeof Wide[0])) return 2;
    return 1;
}

// Walks Text, calling Take(start, length, columns) for each escape (0
// columns) and each character.
template <typename Fn>
void Walk(const std::string &Text, Fn Take) {
    for (size_t At = 0; At < Text.size();) {
        if (Text[At] == '\033') {
            size_t Length = EscapeLength(Text, At);
            Take(At, Length, -1);
            At += Length;
            continue;
        }
        int32_t Code = 0;
        size_t Length = CharacterAt(Text, At, Code);
        Take(At, Length, CharacterColumns(Code));
        At += Length;
    }
}

}  // namespace

int DisplayColumns(const std::string &Text) {
    int Columns = 0;
    Walk(Text, [&](size_t, size_t, int Width) {
        if (Width > 0) Columns += Width;
    });
    return Columns;
}

std::string CutToColumns(const std::string &Text, int Columns) {
    std::string Cut;
    int Used = 0;
    bool Full = false;  // once a character is left out, the rest are too
    Walk(Text, [&](size_t At, size_t Length, int Width) {
        if (Width < 0) {
            Cut.append(Text, At, Length);  // an escape: kept wherever it stands
            return;
        }
        if (Full || Used + Width > Columns) {
            Full = true;
            return;
        }
        Used += Width;
        Cut.append(Text, At, Length);
    });
    return Cut;
}

void StatusLine::Show(Console &Con, const std::string &Text, bool Force) {
    int Width = Con.Columns();
    std::string Drawn = CutToColumns(Text, (Width > 0 ? Width : 80) - 1);
    if (shown_ && !Force && Drawn == drawn_) return;
    drawn_ = Drawn;
    shown_ = true;
    // Back to the line's start, the text, the rest of the line erased: no
    // flicker, and a shorter text leaves nothing of a longer one.
    Con.Out(("\r" + Drawn + "\033[K").c_str());
}

void StatusLine::Erase(Console &Con) {
    if (!shown_) return;
    shown_ = false;
    Con.Out("\r\033[K");
}
