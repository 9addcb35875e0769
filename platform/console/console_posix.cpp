// The console on a POSIX terminal or on piped input.
//
// On a terminal, keys are read with canonical mode and echo off and nothing
// else changed (Ctrl-C still interrupts, output is still processed); the
// terminal is given back on every way out, and while the program is stopped
// by Ctrl-Z (SIGTSTP): the port stays open and RTS as it is, since the
// program is only paused, and the key mode is set again when it goes on
// (SIGCONT, from fg), and also where the stop never came (a session whose
// process group is orphaned, as under xterm -e or ssh -t: the kernel drops
// the stop). Piped input serves only the waits that block for a key: it
// never reports a waiting key, so the fixture exchanges do not eat it.
//
// The screen's width is read at the start and again after SIGWINCH, whose
// handler only notes the change: the status line is redrawn at its next
// redraw point, within the wait under way (a wait for a key wakes on the
// signal).

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal.h"

namespace {

// A signal woke the wait, or it looks again: the platform takes a pending
// stop and asks again.
constexpr int WOKEN = -2;

// The terminal's modes for the signal handlers (only async-signal-safe calls
// there): as the program found them, and with keys unechoed.
struct termios FoundModes, KeyModes;
volatile sig_atomic_t HaveTerminal = 0;
// The screen changed its size since its width was last read.
volatile sig_atomic_t Resized = 0;

void OnResize(int) {
    Resized = 1;
}

// The width of the terminal on standard output; 80 when it cannot be told.
int ScreenColumns() {
    struct winsize Size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0) return 80;
    return Size.ws_col;
}

void OnSuspend(int);

void CatchSuspend() {
    struct sigaction Action;
    std::memset(&Action, 0, sizeof Action);
    Action.sa_handler = OnSuspend;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGTSTP, &Action, nullptr);
}

// Ctrl-Z: the terminal as it was, then the stop itself (the default action);
// execution goes on here after SIGCONT, or at once where the kernel dropped
// the stop (an orphaned process group): either way the key mode is set
// again before the handler returns, so no key typed next is echoed.
void OnSuspend(int) {
    int Saved = errno;
    if (HaveTerminal && tcgetpgrp(STDIN_FILENO) == getpgrp()) tcsetattr(STDIN_FILENO, TCSANOW, &FoundModes);
    struct sigaction Default;
    std::memset(&Default, 0, sizeof Default);
    Default.sa_handler = SIG_DFL;
    sigemptyset(&Default.sa_mask);
    sigaction(SIGTSTP, &Default, nullptr);
    raise(SIGTSTP);  // held until this handler unblocks it
    sigset_t Suspend;
    sigemptyset(&Suspend);
    sigaddset(&Suspend, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &Suspend, nullptr);
    CatchSuspend();
    if (HaveTerminal && tcgetpgrp(STDIN_FILENO) == getpgrp()) tcsetattr(STDIN_FILENO, TCSANOW, &KeyModes);
    errno = Saved;
}

// Going on (fg, or any SIGCONT): keys unechoed again, unless the program now
// runs in the background (setting the terminal would stop it again).
void OnResume(int) {
    int Saved = errno;
    if (HaveTerminal && tcgetpgrp(STDIN_FILENO) == getpgrp()) tcsetattr(STDIN_FILENO, TCSANOW, &KeyModes);
    errno = Saved;
}

class PosixConsole : public Console {
  public:
    PosixConsole() {
        terminalIn_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0;
        terminalOut_ = TerminalWanted();
        if (terminalOut_) {
            // Restarted, so that no call of the line's is cut short by it.
            struct sigaction Action;
            std::memset(&Action, 0, sizeof Action);
            Action.sa_handler = OnResize;
            Action.sa_flags = SA_RESTART;
            sigemptyset(&Action.sa_mask);
            sigaction(SIGWINCH, &Action, nullptr);
            columns_ = ScreenColumns();
        }
        if (terminalIn_) {
            struct termios Keys = saved_;
            Keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            // A read takes what is there and never waits: GetKey waits in
            // poll, and a key that poll saw can be gone by the read (Ctrl-C
            // flushes the input), which must not block the way out.
            Keys.c_cc[VMIN] = 0;
            Keys.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &Keys);
            FoundModes = saved_;
            KeyModes = Keys;
            HaveTerminal = 1;
            CatchSuspend();
            struct sigaction Action;
            std::memset(&Action, 0, sizeof Action);
            Action.sa_handler = OnResume;
            sigemptyset(&Action.sa_mask);
            sigaction(SIGCONT, &Action, nullptr);
        }
    }
    void Clear() override {
        if (terminalOut_) Out("\033[H\033[2J");
    }
    void Out(const char *Text) override { Write(stdout, Text); }
    void Err(const char *Text) override { Write(stderr, Text); }
    // Standard output takes a write now: not while the terminal is stopped
    // (Ctrl-S) or its buffer is full (a stuck connection).
    bool OutReady() override {
        struct pollfd P = {STDOUT_FILENO, POLLOUT, 0};
        return poll(&P, 1, 0) > 0 && (P.revents & POLLOUT);
    }
    bool KeyWaiting() override {
        if (!terminalIn_) return false;
        struct pollfd P = {STDIN_FILENO, POLLIN, 0};
        return poll(&P, 1, 0) > 0 && (P.revents & POLLIN);
    }
    int GetKey() override {
        if (endOfInput_) return -1;
        for (;;) {
            // A stop that comes just before the read would not wake it: look
            // again at least every quarter second.
            struct pollfd P = {STDIN_FILENO, POLLIN, 0};
            int Ready = poll(&P, 1, 250);
            if (Ready == 0 || (Ready < 0 && errno == EINTR)) return WOKEN;
            unsigned char Key;
            ssize_t N = read(STDIN_FILENO, &Key, 1);
            if (N == 1) return Key;
            if (N < 0 && errno == EINTR) return WOKEN;
            // Nothing there on a terminal that has not hung up: the key poll
            // saw was flushed before the read.
            if (N == 0 && terminalIn_ && !(P.revents & (POLLHUP | POLLERR))) return WOKEN;
            endOfInput_ = true;  // end of input, or input that cannot be read
            return -1;
        }
    }
    // What was typed and not read yet is dropped (typed ahead, or pasted).
    void DiscardInput() override {
        if (terminalIn_) tcflush(STDIN_FILENO, TCIFLUSH);
    }
    void Restore() override {
        HaveTerminal = 0;  // a SIGCONT on the way out sets no key mode
        if (terminalIn_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    bool InputIsTerminal() override { return terminalIn_; }
    int Columns() override { return columns_; }
    bool TakeResize() override {
        if (!Resized) return false;
        Resized = 0;
        columns_ = ScreenColumns();
        return true;
    }

  private:
    static void Write(FILE *F, const char *Text) {
        std::fputs(Text, F);  // errors are ignored
        std::fflush(F);
    }
    struct termios saved_ {};
    bool terminalIn_ = false;
    bool terminalOut_ = false;
    bool endOfInput_ = false;
    int columns_ = 80;
};

}  // namespace

bool TerminalWanted() {
    const char *Term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && Term && *Term && std::strcmp(Term, "dumb") != 0;
}

Console *MakeSystemConsole() {
    return new PosixConsole();
}

bool IsOwnTerminal(const std::string &Path) {
    struct stat Device, Own;
    if (stat(Path.c_str(), &Device) != 0 || !S_ISCHR(Device.st_mode)) return false;
    if (stat("/dev/tty", &Own) == 0 && S_ISCHR(Own.st_mode) && Own.st_rdev == Device.st_rdev) return true;
    for (int Fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (isatty(Fd) && fstat(Fd, &Own) == 0 && S_ISCHR(Own.st_mode) && Own.st_rdev == Device.st_rdev) return true;
    return false;
}
