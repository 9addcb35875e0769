// What the end-to-end tests share about a child process they started.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

// Waits up to TimeoutMs for the child to end: its exit status, 128 + the
// signal that ended it, or -1 when it had to be killed.
inline int WaitStatus(pid_t Pid, int TimeoutMs) {
    auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    int Status = 0;
    for (;;) {
        pid_t R = waitpid(Pid, &Status, WNOHANG);
        if (R == Pid) break;
        if (std::chrono::steady_clock::now() > End) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &Status, 0);
            return -1;
        }
        usleep(2000);
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}
