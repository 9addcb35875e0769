// The station's terminal and its own folder on POSIX.

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "terminal_size.h"

namespace {

volatile sig_atomic_t Resized = 0;

void OnResize(int) {
    Resized = 1;
}

}  // namespace

size_t TerminalColumns() {
    struct winsize W;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &W) == 0 && W.ws_col > 0) return W.ws_col;
    return 80;
}

size_t TerminalRows() {
    struct winsize W;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &W) == 0 && W.ws_row > 0) return W.ws_row;
    return 24;
}

void CatchResize() {
    struct sigaction Action;
    std::memset(&Action, 0, sizeof Action);
    Action.sa_handler = OnResize;  // no SA_RESTART: the wait wakes up to redraw
    sigemptyset(&Action.sa_mask);
    sigaction(SIGWINCH, &Action, nullptr);
}

bool TakeResize() {
    if (!Resized) return false;
    Resized = 0;
    return true;
}

bool ChildTakesKeys() {
    return true;
}

std::string ProgramBeside(const std::string &Name) {
    char Self[4096];
    ssize_t N = readlink("/proc/self/exe", Self, sizeof Self - 1);
    if (N <= 0) return "";
    std::string Path(Self, static_cast<size_t>(N));
    size_t Slash = Path.rfind('/');
    if (Slash == std::string::npos) return "";
    return Path.substr(0, Slash + 1) + Name;
}
