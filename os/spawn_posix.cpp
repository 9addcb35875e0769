// Child processes on POSIX: fork and execve.
//
// Every descriptor made here is close-on-exec; in the child, between fork
// and execve (async-signal-safe calls only), the child's own ends are moved
// to their numbers (through numbers above all of them first, so that no end
// is overwritten by another), and every other descriptor from 3 up is
// closed, the caller's own that lack close-on-exec included. The child gets
// the default handling of every signal and an empty signal mask, and a
// process group of its own (set in both processes, so it holds whichever
// runs first): the terminal's Ctrl-C goes to the caller's group alone.
// A failed execve reports its errno through a close-on-exec pipe.
//
// Standard input is a pseudo-terminal (the caller holds its master): intlzr
// takes a key while it waits only from a terminal. It is not the child's
// controlling terminal, so the child may set its modes from its own group.
//
// SIGCHLD writes a byte into a self-pipe that WaitForActivity polls with
// the caller's ends, so a child that ends wakes it without a race; so does
// WakeWaitForActivity. A signal the caller catches without SA_RESTART wakes
// poll too (EINTR), but one that lands just before poll starts is seen only
// at the timeout: a stop handler calls WakeWaitForActivity for that.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "child_process.h"

namespace {

int WakeRead = -1, WakeWrite = -1;
volatile sig_atomic_t WakePending = 0;  // a wake from before the pipe was made
struct sigaction EarlierChildAction;

void OnChildSignal(int Signal, siginfo_t *Info, void *Context) {
    int SavedErrno = errno;
    if (WakeWrite >= 0) {
        char Byte = 1;
        ssize_t Ignored = write(WakeWrite, &Byte, 1);
        (void)Ignored;
    }
    // A handler the caller had before keeps working.
    if (EarlierChildAction.sa_flags & SA_SIGINFO) {
        if (EarlierChildAction.sa_sigaction) EarlierChildAction.sa_sigaction(Signal, Info, Context);
    } else if (EarlierChildAction.sa_handler != SIG_DFL && EarlierChildAction.sa_handler != SIG_IGN) {
        EarlierChildAction.sa_handler(Signal);
    }
    errno = SavedErrno;
}

bool MakePipe(int Ends[2], bool ParentNonBlocking, int ParentIndex) {
    if (pipe2(Ends, O_CLOEXEC) != 0) return false;
    if (ParentNonBlocking) {
        int Flags = fcntl(Ends[ParentIndex], F_GETFL);
        fcntl(Ends[ParentIndex], F_SETFL, Flags | O_NONBLOCK);
    }
    return true;
}

bool SetUpOnce(std::string &Why) {
    if (WakeRead >= 0) return true;
    int Ends[2];
    if (pipe2(Ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        Why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    WakeRead = Ends[0];
    WakeWrite = Ends[1];
    struct sigaction Action;
    std::memset(&Action, 0, sizeof Action);
    Action.sa_sigaction = OnChildSignal;
    Action.sa_flags = SA_SIGINFO | SA_NOCLDSTOP | SA_RESTART;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGCHLD, &Action, &EarlierChildAction);
    // A child gone is a failed write, never the end of the caller.
    struct sigaction Pipe;
    if (sigaction(SIGPIPE, nullptr, &Pipe) == 0 && !(Pipe.sa_flags & SA_SIGINFO) && Pipe.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
    return true;
}

void CloseQuietly(int &Fd) {
    if (Fd >= 0) close(Fd);
    Fd = -1;
}

// In the child: everything from 3 up except the numbers kept (sorted).
void CloseOthers(const int *Kept, size_t Count) {
    long Max = sysconf(_SC_OPEN_MAX);
    if (Max < 0 || Max > 65536) Max = 65536;
    int From = 3;
    for (size_t I = 0; I <= Count; ++I) {
        int To = I < Count ? Kept[I] - 1 : INT_MAX;
        bool Closed = false;
#ifdef SYS_close_range
        Closed = To < From || syscall(SYS_close_range, static_cast<unsigned>(From), static_cast<unsigned>(To), 0u) == 0;
#endif
        for (long Fd = From; !Closed && Fd <= To && Fd < Max; ++Fd)
            close(static_cast<int>(Fd));
        if (I < Count) From = Kept[I] + 1;
    }
}

// A pseudo-terminal: Ends[0] the child's side, Ends[1] the master, ours
// (non-blocking).
bool OpenTerminal(int Ends[2]) {
    Ends[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Ends[1] < 0) return false;
    char Name[128];
    if (grantpt(Ends[1]) != 0 || unlockpt(Ends[1]) != 0 || ptsname_r(Ends[1], Name, sizeof Name) != 0 ||
        (Ends[0] = open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
        int Error = errno;
        CloseQuietly(Ends[1]);
        errno = Error;
        return false;
    }
    int Flags = fcntl(Ends[1], F_GETFL);
    fcntl(Ends[1], F_SETFL, Flags | O_NONBLOCK);
    return true;
}

[[noreturn]] void ChildFails(int Report, int Error) {
    ssize_t Ignored = write(Report, &Error, sizeof Error);
    (void)Ignored;
    _exit(127);
}

}  // namespace

bool MakeChildPipes(std::vector<ChildPipe> &Pipes, std::string &Why) {
    // The numbers the child's ends take: each from 3 up, each once.
    std::vector<int> Numbers;
    for (const ChildPipe &P : Pipes) {
        if (P.StandardError) continue;
        if (P.ChildNumber < 3 || P.ChildNumber > 1000 ||
            std::find(Numbers.begin(), Numbers.end(), P.ChildNumber) != Numbers.end()) {
            Why = "descriptor number " + std::to_string(P.ChildNumber) + " (each from 3 to 1000, each once)";
            return false;
        }
        Numbers.push_back(P.ChildNumber);
    }
    for (ChildPipe &P : Pipes) {
        int Ends[2];
        int ParentIndex = P.ChildWrites ? 0 : 1;
        if (!MakePipe(Ends, true, ParentIndex)) {
            Why = std::string("no pipe: ") + std::strerror(errno);
            CloseChildPipes(Pipes);
            return false;
        }
        P.ParentEnd = Ends[ParentIndex];
        P.ChildEnd = Ends[1 - ParentIndex];
        P.Number = P.StandardError ? STDERR_FILENO : P.ChildNumber;
    }
    return true;
}

void CloseChildPipes(std::vector<ChildPipe> &Pipes) {
    for (ChildPipe &P : Pipes) {
        ClosePipe(P.ParentEnd);
        ClosePipe(P.ChildEnd);
    }
}

bool SpawnChild(const std::string &Program, const std::vector<std::string> &Arguments,
                const std::vector<std::string> &Environment, std::vector<ChildPipe> &Pipes, bool OutputInherit,
                Child &C, std::string &Why) {
    C = Child();
    if (Arguments.empty()) {
        Why = "no arguments (the first is the program's name)";
        CloseChildPipes(Pipes);
        return false;
    }
    if (!SetUpOnce(Why)) {
        CloseChildPipes(Pipes);
        return false;
    }
    bool Made = true;
    for (const ChildPipe &P : Pipes)
        Made = Made && P.ParentEnd != NO_PIPE && P.ChildEnd != NO_PIPE;
    if (!Made && !MakeChildPipes(Pipes, Why)) return false;
    std::vector<int> Numbers, ChildEnds;
    for (const ChildPipe &P : Pipes) {
        // Standard error's pipe goes onto 2 after the null device does.
        Numbers.push_back(P.StandardError ? STDERR_FILENO : P.ChildNumber);
        ChildEnds.push_back(static_cast<int>(P.ChildEnd));
    }
    std::vector<int> Sorted = Numbers;
    std::sort(Sorted.begin(), Sorted.end());
    int Above = Sorted.empty() ? 3 : Sorted.back() + 1;

    int Stdin[2] = {-1, -1}, Report[2] = {-1, -1}, Null = -1;
    auto CloseAll = [&]() {
        CloseChildPipes(Pipes);
        CloseQuietly(Stdin[0]);
        CloseQuietly(Stdin[1]);
        CloseQuietly(Report[0]);
        CloseQuietly(Report[1]);
        CloseQuietly(Null);
    };
    Made = OpenTerminal(Stdin) && pipe2(Report, O_CLOEXEC) == 0;
    if (Made && !OutputInherit) Made = (Null = open("/dev/null", O_WRONLY | O_CLOEXEC)) >= 0;
    if (!Made) {
        Why = std::string("no pipe or terminal: ") + std::strerror(errno);
        CloseAll();
        return false;
    }

    // Everything the child needs is made before fork: it may only call
    // async-signal-safe functions.
    std::vector<char *> Argv, Envp;
    for (const std::string &A : Arguments)
        Argv.push_back(const_cast<char *>(A.c_str()));
    Argv.push_back(nullptr);
    for (const std::string &E : Environment)
        Envp.push_back(const_cast<char *>(E.c_str()));
    Envp.push_back(nullptr);
    const char *Path = Program.c_str();

    // All signals blocked across fork: no handler of the caller's runs in
    // the child before the dispositions are reset.
    sigset_t All, Before;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, &Before);
    pid_t Pid = fork();
    if (Pid == 0) {
        struct sigaction Default;
        std::memset(&Default, 0, sizeof Default);
        Default.sa_handler = SIG_DFL;
        sigemptyset(&Default.sa_mask);
        for (int Signal = 1; Signal < NSIG; ++Signal)
            sigaction(Signal, &Default, nullptr);
        setpgid(0, 0);
        // Every end first above the numbers the child's ends take, then onto
        // those numbers, so that none is overwritten before it is moved.
        int Base = std::max(Above, 10);
        int ReportFd = fcntl(Report[1], F_DUPFD_CLOEXEC, Base + static_cast<int>(Pipes.size()) + 3);
        if (ReportFd < 0) _exit(127);
        int StdinFd = fcntl(Stdin[0], F_DUPFD_CLOEXEC, Base);
        int NullFd = OutputInherit ? -1 : fcntl(Null, F_DUPFD_CLOEXEC, Base);
        if (StdinFd < 0 || (!OutputInherit && NullFd < 0)) ChildFails(ReportFd, errno);
        for (size_t I = 0; I < ChildEnds.size(); ++I) {
            int Moved = fcntl(ChildEnds[I], F_DUPFD_CLOEXEC, Base);
            if (Moved < 0) ChildFails(ReportFd, errno);
            ChildEnds[I] = Moved;
        }
        if (dup2(StdinFd, 0) < 0) ChildFails(ReportFd, errno);
        if (!OutputInherit && (dup2(NullFd, 1) < 0 || dup2(NullFd, 2) < 0)) ChildFails(ReportFd, errno);
        for (size_t I = 0; I < ChildEnds.size(); ++I)
            if (dup2(ChildEnds[I], Numbers[I]) < 0) ChildFails(ReportFd, errno);
        // The rest from 3 up closed, the moved copies too; the report end
        // (above them all) stays open until execve.
        int KeptNumbers[1001];
        size_t KeptCount = 0;
        for (int N : Sorted)
            KeptNumbers[KeptCount++] = N;
        KeptNumbers[KeptCount++] = ReportFd;
        CloseOthers(KeptNumbers, KeptCount);
        sigset_t None;
        sigemptyset(&None);
        sigprocmask(SIG_SETMASK, &None, nullptr);
        execve(Path, Argv.data(), Envp.data());
        ChildFails(ReportFd, errno);
    }
    int ForkError = errno;
    pthread_sigmask(SIG_SETMASK, &Before, nullptr);
    if (Pid < 0) {
        Why = std::string("cannot start a process: ") + std::strerror(ForkError);
        CloseAll();
        return false;
    }
    setpgid(Pid, Pid);  // fails harmlessly once the child has run execve
    CloseQuietly(Report[1]);
    int ExecError = 0;
    ssize_t Got;
    do {
        Got = read(Report[0], &ExecError, sizeof ExecError);
    } while (Got < 0 && errno == EINTR);
    if (Got > 0) {
        int Status;
        while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
        }
        Why = Program + ": " + std::strerror(ExecError);
        CloseAll();
        return false;
    }
    CloseQuietly(Report[0]);
    CloseQuietly(Stdin[0]);
    CloseQuietly(Null);
    for (ChildPipe &P : Pipes)
        ClosePipe(P.ChildEnd);
    C.Process = Pid;
    C.Pid = Pid;
    C.StdinEnd = Stdin[1];
    return true;
}

std::string ChildNumberText(int64_t Number) {
    return std::to_string(Number);
}

long ReadPipe(PipeEnd End, char *Buffer, size_t Size) {
    if (End == NO_PIPE) return 0;
    ssize_t N;
    do {
        N = read(static_cast<int>(End), Buffer, Size);
    } while (N < 0 && errno == EINTR);
    if (N < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    return static_cast<long>(N);
}

bool WritePipe(PipeEnd End, const char *Data, size_t Length) {
    if (End == NO_PIPE) return false;
    int Fd = static_cast<int>(End);
    while (Length > 0) {
        ssize_t N = write(Fd, Data, Length);
        if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd P = {Fd, POLLOUT, 0};
            poll(&P, 1, -1);
            continue;
        }
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return false;
        Data += N;
        Length -= static_cast<size_t>(N);
    }
    return true;
}

void ClosePipe(PipeEnd &End) {
    if (End != NO_PIPE) close(static_cast<int>(End));
    End = NO_PIPE;
}

void ChildStop(Child &C) {
    if (C.Pid > 0 && !C.Ended) kill(static_cast<pid_t>(C.Pid), SIGINT);
}

void ChildKill(Child &C) {
    if (C.Pid > 0 && !C.Ended) kill(static_cast<pid_t>(C.Pid), SIGKILL);
}

bool ChildEnded(Child &C) {
    if (C.Ended) return true;
    if (C.Pid <= 0) return false;
    int Status = 0;
    pid_t Got;
    do {
        Got = waitpid(static_cast<pid_t>(C.Pid), &Status, WNOHANG);
    } while (Got < 0 && errno == EINTR);
    if (Got == 0) return false;
    C.Ended = true;
    if (Got < 0)
        C.Status = 127;  // reaped by someone else: nothing known
    else if (WIFEXITED(Status))
        C.Status = WEXITSTATUS(Status);
    else if (WIFSIGNALED(Status))
        C.Status = 128 + WTERMSIG(Status);
    return true;
}

void WaitForActivity(const std::vector<PipeEnd> &Ends, int Ms) {
    std::string Why;
    SetUpOnce(Why);
    auto Drain = []() {
        WakePending = 0;
        char Bytes[64];
        while (read(WakeRead, Bytes, sizeof Bytes) > 0) {
        }
    };
    if (WakePending && WakeRead >= 0) {
        Drain();
        return;
    }
    std::vector<struct pollfd> Polls;
    for (PipeEnd E : Ends)
        if (E != NO_PIPE) Polls.push_back({static_cast<int>(E), POLLIN, 0});
    if (WakeRead >= 0) Polls.push_back({WakeRead, POLLIN, 0});
    int N = poll(Polls.data(), static_cast<nfds_t>(Polls.size()), Ms);
    if (N > 0 && WakeRead >= 0 && (Polls.back().revents & POLLIN)) Drain();
}

void WakeWaitForActivity() {
    WakePending = 1;
    if (WakeWrite >= 0) {
        char Byte = 1;
        ssize_t Ignored = write(WakeWrite, &Byte, 1);
        (void)Ignored;
    }
}
