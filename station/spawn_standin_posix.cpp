// A stand-in for os/spawn_posix.cpp until that file is in the tree: the
// same calls, fork and exec, nothing more. The build takes it only while
// os/spawn_posix.cpp is missing. Standard input is a pseudo-terminal:
// intlzr takes a key in its hands-free wait only from a terminal (piped
// input never reports a waiting key).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "spawn.h"

namespace {

void Close(int &Fd) {
    if (Fd >= 0) close(Fd);
    Fd = -1;
}

}  // namespace

bool SpawnChild(const std::string &Program, const std::vector<std::string> &Arguments,
                const std::vector<std::string> &Environment, std::vector<ChildPipe> &Pipes, bool OutputInherit,
                Child &C, std::string &Why) {
    std::vector<int> ChildEnds(Pipes.size(), -1), ParentEnds(Pipes.size(), -1);
    int In[2] = {-1, -1};  // the terminal's far end (the child's), and ours
    In[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    bool Ok = In[1] >= 0 && grantpt(In[1]) == 0 && unlockpt(In[1]) == 0;
    if (Ok) {
        const char *Name = ptsname(In[1]);
        In[0] = Name ? open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        Ok = In[0] >= 0;
    }
    for (size_t I = 0; Ok && I < Pipes.size(); ++I) {
        int P[2];
        if (pipe2(P, O_CLOEXEC) != 0) {
            Ok = false;
            break;
        }
        ChildEnds[I] = Pipes[I].ChildWrites ? P[1] : P[0];
        ParentEnds[I] = Pipes[I].ChildWrites ? P[0] : P[1];
    }
    if (!Ok) {
        Why = std::strerror(errno);
        for (size_t I = 0; I < Pipes.size(); ++I) {
            Close(ChildEnds[I]);
            Close(ParentEnds[I]);
        }
        Close(In[0]);
        Close(In[1]);
        return false;
    }
    std::vector<char *> Argv, Envp;
    for (const std::string &A : Arguments)
        Argv.push_back(const_cast<char *>(A.c_str()));
    Argv.push_back(nullptr);
    for (const std::string &E : Environment)
        Envp.push_back(const_cast<char *>(E.c_str()));
    Envp.push_back(nullptr);
    int Report[2];
    if (pipe2(Report, O_CLOEXEC) != 0) Report[0] = Report[1] = -1;
    pid_t Pid = fork();
    if (Pid == 0) {
        // Each inherited end first moved above every number asked for, then
        // put in its place: no dup2 overwrites an end still to be placed.
        for (size_t I = 0; I < Pipes.size(); ++I)
            ChildEnds[I] = fcntl(ChildEnds[I], F_DUPFD, 100);
        dup2(In[0], 0);
        if (!OutputInherit) {
            int Null = open("/dev/null", O_WRONLY);
            dup2(Null, 1);
            dup2(Null, 2);
        }
        for (size_t I = 0; I < Pipes.size(); ++I)
            dup2(ChildEnds[I], Pipes[I].ChildNumber);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        execve(Program.c_str(), Argv.data(), Envp.data());
        int E = errno;
        if (write(Report[1], &E, sizeof E) < 0) _exit(127);
        _exit(127);
    }
    int Error = Pid < 0 ? errno : 0;
    Close(Report[1]);
    if (Pid > 0 && Report[0] >= 0) {
        ssize_t N;
        do {
            N = read(Report[0], &Error, sizeof Error);
        } while (N < 0 && errno == EINTR);
        if (N != sizeof Error) Error = 0;
    }
    Close(Report[0]);
    Close(In[0]);
    for (size_t I = 0; I < Pipes.size(); ++I)
        Close(ChildEnds[I]);
    if (Error) {
        if (Pid > 0) waitpid(Pid, nullptr, 0);
        Why = std::strerror(Error);
        Close(In[1]);
        for (size_t I = 0; I < Pipes.size(); ++I)
            Close(ParentEnds[I]);
        return false;
    }
    fcntl(In[1], F_SETFL, fcntl(In[1], F_GETFL) | O_NONBLOCK);
    for (size_t I = 0; I < Pipes.size(); ++I) {
        fcntl(ParentEnds[I], F_SETFL, fcntl(ParentEnds[I], F_GETFL) | O_NONBLOCK);
        Pipes[I].ParentEnd = ParentEnds[I];
        Pipes[I].Number = Pipes[I].ChildNumber;
    }
    C = Child();
    C.Process = Pid;
    C.Pid = Pid;
    C.StdinEnd = In[1];
    return true;
}

std::string ChildNumberText(int64_t Number) {
    return std::to_string(Number);
}

long ReadPipe(PipeEnd End, char *Buffer, size_t Size) {
    ssize_t N;
    do {
        N = read(static_cast<int>(End), Buffer, Size);
    } while (N < 0 && errno == EINTR);
    if (N < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    return static_cast<long>(N);
}

bool WritePipe(PipeEnd End, const char *Data, size_t Length) {
    int Fd = static_cast<int>(End);
    while (Length > 0) {
        ssize_t N = write(Fd, Data, Length);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd P = {Fd, POLLOUT, 0};
            poll(&P, 1, 100);
            continue;
        }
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
    if (!C.Ended && C.Pid > 0) kill(static_cast<pid_t>(C.Pid), SIGINT);
}

void ChildKill(Child &C) {
    if (!C.Ended && C.Pid > 0) kill(static_cast<pid_t>(C.Pid), SIGKILL);
}

bool ChildEnded(Child &C) {
    if (C.Ended) return true;
    int Status = 0;
    pid_t R = waitpid(static_cast<pid_t>(C.Pid), &Status, WNOHANG);
    if (R != static_cast<pid_t>(C.Pid)) return false;
    C.Ended = true;
    C.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return true;
}

void WaitForActivity(const std::vector<PipeEnd> &Ends, int Ms) {
    std::vector<struct pollfd> P;
    for (PipeEnd E : Ends)
        P.push_back({static_cast<int>(E), POLLIN, 0});
    if (isatty(0)) P.push_back({0, POLLIN, 0});
    poll(P.data(), P.size(), Ms);
}
