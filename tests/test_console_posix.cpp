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
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

}  // namespace
