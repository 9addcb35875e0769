// The console on Windows: a console window, or piped input.
//
// In a console window keys are read one at a time without echo through the
// console API (line input and echo off, Ctrl-C still a stop); the input mode
// is given back on every way out. Piped input (or a file) serves only the
// waits that block for a key, as on a POSIX terminal: it never reports a
// waiting key, and its end ends the program. Clearing the screen uses the
// terminal sequences where the console takes them (Windows 10 and later),
// else the console API. The window's width is read at each redraw of the
// status line.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "terminal.h"

namespace {

// A stop may have come, or it looks again: the platform takes a pending
// stop and asks again.
constexpr int WOKEN = -2;
// How often a wait for a key looks at a pending stop.
constexpr DWORD STOP_SLICE_MS = 250;
// How often piped input is looked at while it has nothing (a pipe cannot be
// waited on together with a time-out).
constexpr DWORD PIPE_SLICE_MS = 50;

class WindowsConsole : public Console {
  public:
    WindowsConsole() {
        // The same bytes as on Linux: "\n" stays "\n" in a pipe or file (a
        // console window starts a new line on it all the same).
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        in_ = GetStdHandle(STD_INPUT_HANDLE);
        out_ = GetStdHandle(STD_OUTPUT_HANDLE);
        consoleIn_ = in_ != INVALID_HANDLE_VALUE && in_ && GetConsoleMode(in_, &savedIn_);
        DWORD OutMode = 0;
        consoleOut_ = out_ != INVALID_HANDLE_VALUE && out_ && GetConsoleMode(out_, &OutMode);
        if (consoleIn_) {
            DWORD Keys = savedIn_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
            SetConsoleMode(in_, Keys | ENABLE_PROCESSED_INPUT);
        }
        if (consoleOut_)
            terminalSequences_ = SetConsoleMode(out_, OutMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        pipeIn_ = !consoleIn_ && GetFileType(in_) == FILE_TYPE_PIPE;
    }
    void Clear() override {
        if (!consoleOut_) return;
        if (terminalSequences_) return Out("\033[H\033[2J");
        CONSOLE_SCREEN_BUFFER_INFO Info;
        if (!GetConsoleScreenBufferInfo(out_, &Info)) return;
        DWORD Cells = static_cast<DWORD>(Info.dwSize.X) * static_cast<DWORD>(Info.dwSize.Y), Done = 0;
        COORD Home = {0, 0};
        FillConsoleOutputCharacterA(out_, ' ', Cells, Home, &Done);
        FillConsoleOutputAttribute(out_, Info.wAttributes, Cells, Home, &Done);
        SetConsoleCursorPosition(out_, Home);
    }
    void Out(const char *Text) override { Write(stdout, Text); }
    void Err(const char *Text) override { Write(stderr, Text); }
    bool KeyWaiting() override {
        if (!consoleIn_) return false;
        return NextKey(false) >= 0;
    }
    int GetKey() override {
        if (endOfInput_) return -1;
        if (consoleIn_) {
            if (WaitForSingleObject(in_, STOP_SLICE_MS) != WAIT_OBJECT_0) return WOKEN;
            int Key = NextKey(true);
            return Key >= 0 ? Key : WOKEN;
        }
        if (pipeIn_) {
            // Waits in slices, so that a stop is seen (a read would block).
            for (DWORD Waited = 0; Waited < STOP_SLICE_MS; Waited += PIPE_SLICE_MS) {
                DWORD Ready = 0;
                if (!PeekNamedPipe(in_, nullptr, 0, nullptr, &Ready, nullptr)) {
                    if (GetLastError() == ERROR_BROKEN_PIPE) return EndOfInput();
                    pipeIn_ = false;  // a pipe that cannot be looked into (wine's): read it
                    return ReadOne();
                }
                if (Ready > 0) return ReadOne();
                Sleep(PIPE_SLICE_MS);
            }
            return WOKEN;
        }
        return ReadOne();  // a file (or nothing): a read returns at once
    }
    // What was typed and not read yet is dropped (typed ahead, or pasted).
    void DiscardInput() override {
        if (consoleIn_) FlushConsoleInputBuffer(in_);
    }
    void Restore() override {
        if (consoleIn_) SetConsoleMode(in_, savedIn_);
    }
    // The visible window's width (not the buffer's: a wider buffer scrolls
    // sideways); 80 when it cannot be told.
    int Columns() override {
        CONSOLE_SCREEN_BUFFER_INFO Info;
        if (!consoleOut_ || !GetConsoleScreenBufferInfo(out_, &Info)) return 80;
        int Width = Info.srWindow.Right - Info.srWindow.Left + 1;
        return Width > 0 ? Width : 80;
    }

  private:
    static void Write(FILE *F, const char *Text) {
        std::fputs(Text, F);  // errors are ignored
        std::fflush(F);
    }
    int EndOfInput() {
        endOfInput_ = true;
        return -1;
    }
    int ReadOne() {
        unsigned char Key;
        DWORD N = 0;
        if (ReadFile(in_, &Key, 1, &N, nullptr) && N == 1) return Key;
        return EndOfInput();  // end of input, or input that cannot be read
    }
    // The character of the first key press waiting in the console's input,
    // or -1; other events before it are dropped. Take: consume it too.
    int NextKey(bool Take) {
        for (;;) {
            INPUT_RECORD Record;
            DWORD N = 0;
            if (!PeekConsoleInputA(in_, &Record, 1, &N) || N == 0) return -1;
            bool Press = Record.EventType == KEY_EVENT && Record.Event.KeyEvent.bKeyDown &&
                         Record.Event.KeyEvent.uChar.AsciiChar != 0;
            if (Press && !Take) return static_cast<unsigned char>(Record.Event.KeyEvent.uChar.AsciiChar);
            ReadConsoleInputA(in_, &Record, 1, &N);
            if (Press) return static_cast<unsigned char>(Record.Event.KeyEvent.uChar.AsciiChar);
        }
    }

    HANDLE in_ = INVALID_HANDLE_VALUE, out_ = INVALID_HANDLE_VALUE;
    DWORD savedIn_ = 0;
    bool consoleIn_ = false, consoleOut_ = false, pipeIn_ = false;
    bool terminalSequences_ = false;
    bool endOfInput_ = false;
};

// Standard output is a console that takes terminal sequences (Windows 10
// and later), turned on here.
bool ConsoleTakesSequences() {
    HANDLE Out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD Mode = 0;
    if (Out == INVALID_HANDLE_VALUE || !Out || !GetConsoleMode(Out, &Mode)) return false;
    return (Mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) || SetConsoleMode(Out, Mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

bool IsOwnTerminal(const std::string &Path) {
    std::string Name;
    for (char C : Path)
        Name += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    if (Name.rfind("\\\\.\\", 0) == 0) Name = Name.substr(4);
    return Name == "CON" || Name == "CONIN$" || Name == "CONOUT$";
}

bool TerminalWanted() {
    return ConsoleTakesSequences();
}

Console *MakeSystemConsole() {
    return new WindowsConsole();
}
