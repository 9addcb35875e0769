// What the end-to-end tests share about a child process they started.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Waits up to TimeoutMs for the child to end: its exit status, 128 + the
// signal that ended it, or -1 when it had to be killed (with its process
// group: what it started goes too).
inline int WaitStatus(pid_t Pid, int TimeoutMs) {
    auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    int Status = 0;
    for (;;) {
        pid_t R = waitpid(Pid, &Status, WNOHANG);
        if (R == Pid) break;
        if (std::chrono::steady_clock::now() > End) {
            kill(-Pid, SIGKILL);
            kill(Pid, SIGKILL);
            waitpid(Pid, &Status, 0);
            return -1;
        }
        usleep(2000);
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// In a child just forked: a process group of its own (unless it leads a
// session already), killed when the test ends, every descriptor above
// standard error closed, then Program run with exactly Args (Args[0] its
// name) and Env ("NAME=VALUE" each); status 127 when it cannot be run.
[[noreturn]] inline void ExecExactly(const std::string &Program, std::vector<std::string> Args,
                                     std::vector<std::string> Env) {
    if (getsid(0) != getpid()) setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int Fd = 3; Fd < 64; ++Fd)
        close(Fd);
    std::vector<char *> Envp, Argv;
    for (std::string &S : Env)
        Envp.push_back(&S[0]);
    Envp.push_back(nullptr);
    for (std::string &S : Args)
        Argv.push_back(&S[0]);
    Argv.push_back(nullptr);
    execve(Program.c_str(), Argv.data(), Envp.data());
    _exit(127);
}
