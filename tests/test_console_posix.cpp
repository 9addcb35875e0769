// The system console on a terminal: a key that poll saw and that is gone
// by the read (Ctrl-C flushes the terminal's input in between) must not
// leave GetKey blocked in read, where the stop that follows is never taken;
// a resize signal, caught to redraw the status line, must not cut a pause
// short.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "clock.h"
#include "platform.h"
#include "terminal.h"
#include "test_hooks.h"

namespace {

bool FlushAfterPoll = false;

}  // namespace

// Every poll of this test program goes through here: with FlushAfterPoll
// set, the terminal's input is flushed once poll has answered, as Ctrl-C
// does when it lands between GetKey's poll and its read.
extern "C" int poll(struct pollfd *Fds, nfds_t N, int TimeoutMs) {
    using PollFn = int (*)(struct pollfd *, nfds_t, int);
    static PollFn Real = reinterpret_cast<PollFn>(dlsym(RTLD_NEXT, "poll"));
    int Ready = Real(Fds, N, TimeoutMs);
    if (FlushAfterPoll && Ready > 0) tcflush(STDIN_FILENO, TCIFLUSH);
    return Ready;
}

namespace {

// Runs Body in a child whose standard input is the slave of a new
// pseudo-terminal holding Typed; the child's exit status, or -1 when it
// had not ended within LimitS seconds (then it is killed).
int InChildOnTerminal(const char *Typed, int (*Body)(), int LimitS) {
    int Master = -1, Slave = -1;
    if (openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0) return -2;
    pid_t Child = fork();
    if (Child == 0) {
        dup2(Slave, STDIN_FILENO);
        close(Slave);
        close(Master);
        _exit(Body());
    }
    close(Slave);
    if (write(Master, Typed, strlen(Typed)) < 0) return -3;
    int Status = 0;
    for (int Tenth = 0; Tenth < LimitS * 10; ++Tenth) {
        if (waitpid(Child, &Status, WNOHANG) == Child) {
            close(Master);
            return WIFEXITED(Status) ? WEXITSTATUS(Status) : 100 + WTERMSIG(Status);
        }
        usleep(100000);
    }
    kill(Child, SIGKILL);
    waitpid(Child, &Status, 0);
    close(Master);
    return -1;
}

// 0 when GetKey came back from a key flushed under it as a woken wait
// (-2) and then still reads the next key; else what went wrong.
int FlushedKeyThenNext() {
    std::unique_ptr<Console> Con(MakeSystemConsole());
    if (!Con->InputIsTerminal()) return 10;
    FlushAfterPoll = true;
    int First = Con->GetKey();
    FlushAfterPoll = false;
    Con->Restore();
    return First == -2 ? 0 : 11;
}

// A key that stays is read as before.
int KeyRead() {
    std::unique_ptr<Console> Con(MakeSystemConsole());
    int Key = Con->GetKey();
    Con->Restore();
    return Key == 'k' ? 0 : 12;
}

TEST(SystemConsole, AKeyFlushedBetweenPollAndReadWakesTheWaitInsteadOfBlockingIt) {
    // The old key mode (a read waits for one byte) blocks here for good.
    EXPECT_EQ(InChildOnTerminal("x", FlushedKeyThenNext, 5), 0);
    EXPECT_EQ(InChildOnTerminal("k", KeyRead, 5), 0);
}

// A resize of the terminal (SIGWINCH, caught with a handler so that the
// status line is redrawn) wakes a sleep early; the program's pauses (the
// card's one-second wake pulse) keep their length all the same. The signal
// comes every 50 ms for as long as the pause lasts.
TEST(SystemConsole, AResizeSignalDoesNotShortenAPause) {
    struct sigaction Action, Old;
    std::memset(&Action, 0, sizeof Action);
    Action.sa_handler = [](int) {};
    Action.sa_flags = SA_RESTART;  // as the console's own
    sigemptyset(&Action.sa_mask);
    sigaction(SIGWINCH, &Action, &Old);
    Clock Real(false, 0);
    PlatformInstall(&Real, nullptr, nullptr);
    std::atomic<bool> Done{false};
    pthread_t Sleeper = pthread_self();
    std::thread Resizer([&] {
        while (!Done) {
            pthread_kill(Sleeper, SIGWINCH);
            usleep(50000);
        }
    });
    auto Start = std::chrono::steady_clock::now();
    PauseSeconds(1);
    auto Took = std::chrono::steady_clock::now() - Start;
    Done = true;
    Resizer.join();
    PlatformUninstall();
    sigaction(SIGWINCH, &Old, nullptr);
    EXPECT_GE(Took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(Took).count() << " ms";
}

// Runs Body in a child with In as its standard input and Out (when not -1)
// as its standard output, TERM set; its exit status, or -1 when it had not
// ended within LimitS seconds (then it is killed).
int InChildWith(int In, int Out, int (*Body)(), int LimitS) {
    pid_t Child = fork();
    if (Child == 0) {
        dup2(In, STDIN_FILENO);
        if (Out >= 0) dup2(Out, STDOUT_FILENO);
        setenv("TERM", "xterm", 1);
        _exit(Body());
    }
    int Status = 0;
    for (int Tenth = 0; Tenth < LimitS * 10; ++Tenth) {
        if (waitpid(Child, &Status, WNOHANG) == Child)
            return WIFEXITED(Status) ? WEXITSTATUS(Status) : 100 + WTERMSIG(Status);
        usleep(100000);
    }
    kill(Child, SIGKILL);
    waitpid(Child, &Status, 0);
    return -1;
}

void SetWidth(int Fd, unsigned short Columns) {
    struct winsize Size;
    std::memset(&Size, 0, sizeof Size);
    Size.ws_row = 24;
    Size.ws_col = Columns;
    ioctl(Fd, TIOCSWINSZ, &Size);
}

// The width as the terminal has it at the start; a resize noted once (the
// width read again then), never before one came.
int WidthAndResize() {
    std::unique_ptr<Console> Con(MakeSystemConsole());
    if (Con->Columns() != 40) return 20;
    if (Con->TakeResize()) return 21;  // no resize yet
    SetWidth(STDOUT_FILENO, 100);
    raise(SIGWINCH);
    if (!Con->TakeResize()) return 22;
    if (Con->Columns() != 100) return 23;
    if (Con->TakeResize()) return 24;  // once only
    SetWidth(STDOUT_FILENO, 72);
    raise(SIGWINCH);
    if (!Con->TakeResize() || Con->Columns() != 72) return 25;
    Con->Restore();
    return 0;
}

TEST(SystemConsole, TheWidthAtTheStartAndAfterEachResize) {
    int Master = -1, Slave = -1;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    SetWidth(Slave, 40);
    // 20: the width at the start; 21: a resize before any; 22, 25: one
    // not seen; 23: the width not read again; 24: one seen twice.
    EXPECT_EQ(InChildWith(Slave, Slave, WidthAndResize, 10), 0);
    close(Slave);
    close(Master);
}

// On a terminal: the key typed before the start is waiting and is read;
// then none is waiting.
int KeyWaitingOnTerminal() {
    std::unique_ptr<Console> Con(MakeSystemConsole());
    bool Waiting = Con->KeyWaiting();
    int Key = Con->GetKey();
    bool After = Con->KeyWaiting();
    Con->Restore();
    if (!Waiting) return 31;
    if (Key != 'q') return 32;
    return After ? 33 : 0;
}

// Piped input: never a waiting key (the fixture's exchanges must not eat
// it), the keys in order, then the end of input, for good.
int PipedKeysThenTheEnd() {
    std::unique_ptr<Console> Con(MakeSystemConsole());
    if (Con->InputIsTerminal()) return 40;
    if (Con->KeyWaiting()) return 41;
    int First = Con->GetKey(), Second = Con->GetKey();
    if (First != 'a' || Second != 'b') return 42;
    int End = Con->GetKey(), Again = Con->GetKey();
    if (End != -1 || Again != -1) return 43;
    return 0;
}

TEST(SystemConsole, KeysOnATerminalAndOnPipedInput) {
    int Master = -1, Slave = -1;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(write(Master, "q", 1), 1);
    // 31: the typed key not seen waiting; 32: not read; 33: still waiting once read.
    EXPECT_EQ(InChildWith(Slave, -1, KeyWaitingOnTerminal, 10), 0);
    close(Slave);
    close(Master);

    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    ASSERT_EQ(write(Pipe[1], "ab", 2), 2);
    close(Pipe[1]);
    // 41: a key waiting on piped input; 42: the keys; 43: the end of input.
    EXPECT_EQ(InChildWith(Pipe[0], -1, PipedKeysThenTheEnd, 10), 0);
    close(Pipe[0]);
}

// A SIGCONT that comes without the program's own stop (kill -STOP, then
// fg, with the shell's modes on the terminal meanwhile) sets the key mode
// again, each time: no key typed next is echoed.
int KeyModeAgainAfterEachContinue() {
    if (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) return 50;
    std::unique_ptr<Console> Con(MakeSystemConsole());
    struct termios Shell, Now;
    if (tcgetattr(STDIN_FILENO, &Now) != 0 || (Now.c_lflag & (ECHO | ICANON))) return 51;
    for (int Time = 0; Time < 2; ++Time) {
        Shell = Now;
        Shell.c_lflag |= ECHO | ICANON;  // what the shell set while the program was stopped
        tcsetattr(STDIN_FILENO, TCSANOW, &Shell);
        raise(SIGCONT);
        if (tcgetattr(STDIN_FILENO, &Now) != 0 || (Now.c_lflag & (ECHO | ICANON))) return 52 + Time;
    }
    Con->Restore();
    if (tcgetattr(STDIN_FILENO, &Now) != 0 || !(Now.c_lflag & ECHO)) return 54;
    return 0;
}

TEST(SystemConsole, AContinueSetsTheKeyModeAgain) {
    int Master = -1, Slave = -1;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    // 51: no key mode at the start; 52, 53: echo on after the first or the
    // second SIGCONT; 54: the terminal not given back.
    EXPECT_EQ(InChildWith(Slave, -1, KeyModeAgainAfterEachContinue, 10), 0);
    close(Slave);
    close(Master);
}

// Ctrl-Z where the kernel drops the stop (the leader of a session: its
// process group is orphaned): the terminal is given back for the stop that
// does not come, then the key mode set again, and the program goes on, each
// time.
int SuspendDroppedThenGoOn() {
    if (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) return 60;
    std::unique_ptr<Console> Con(MakeSystemConsole());
    struct termios Now;
    for (int Time = 0; Time < 2; ++Time) {
        raise(SIGTSTP);
        if (tcgetattr(STDIN_FILENO, &Now) != 0 || (Now.c_lflag & (ECHO | ICANON))) return 61 + Time;
    }
    Con->Restore();
    return 0;
}

TEST(SystemConsole, ACtrlZThatCannotStopTheProgramLeavesTheKeyModeAsItWas) {
    int Master = -1, Slave = -1;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    // 61, 62: echo on after the first or second Ctrl-Z; 100 and more: ended
    // by that signal.
    EXPECT_EQ(InChildWith(Slave, -1, SuspendDroppedThenGoOn, 10), 0);
    close(Slave);
    close(Master);
}

}  // namespace
