// The station's console and its own folder on Windows.

#include <windows.h>

#include <string>

#include "terminal_size.h"

namespace {

// The console sends no resize event the station waits for: its width is
// looked at on every redraw and a change taken as a resize.
size_t LastColumns = 0;

// The console window's visible part (not its buffer); false without one.
bool ConsoleWindow(SMALL_RECT &Window) {
    CONSOLE_SCREEN_BUFFER_INFO Info;
    HANDLE Out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (Out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(Out, &Info)) return false;
    Window = Info.srWindow;
    return true;
}

size_t ConsoleColumns() {
    SMALL_RECT W;
    long Columns = ConsoleWindow(W) ? static_cast<long>(W.Right) - W.Left + 1 : 0;
    return Columns > 0 ? static_cast<size_t>(Columns) : 80;
}

std::string Narrow(const wchar_t *Text, int Length) {
    int N = WideCharToMultiByte(CP_UTF8, 0, Text, Length, nullptr, 0, nullptr, nullptr);
    if (N <= 0) return "";
    std::string Out(static_cast<size_t>(N), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text, Length, &Out[0], N, nullptr, nullptr);
    return Out;
}

}  // namespace

size_t TerminalColumns() {
    return ConsoleColumns();
}

size_t TerminalRows() {
    SMALL_RECT W;
    long Rows = ConsoleWindow(W) ? static_cast<long>(W.Bottom) - W.Top + 1 : 0;
    return Rows > 0 ? static_cast<size_t>(Rows) : 24;
}

void CatchResize() {
    LastColumns = ConsoleColumns();
}

bool TakeResize() {
    size_t Now = ConsoleColumns();
    if (Now == LastColumns) return false;
    LastColumns = Now;
    return true;
}

bool ChildTakesKeys() {
    return false;
}

std::string ProgramBeside(const std::string &Name) {
    wchar_t Self[32768];
    DWORD N = GetModuleFileNameW(nullptr, Self, sizeof Self / sizeof Self[0]);
    if (N == 0 || N >= sizeof Self / sizeof Self[0]) return "";
    std::string Path = Narrow(Self, static_cast<int>(N));
    size_t Slash = Path.find_last_of("\\/");
    if (Slash == std::string::npos) return "";
    return Path.substr(0, Slash + 1) + Name;
}
