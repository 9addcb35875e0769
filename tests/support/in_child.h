// Runs a piece of a test in a child process of its own, for what the test
// process must not do to itself (close its standard input, lower its
// file-size limit) and for a call that might never return: the child's
// report, or a failure naming what did not come within the bound.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

// Fn runs in a forked child and returns its report (a line of text); the
// parent waits for it at most BoundMs. What: what the child does, for the
// failure's words. The report, or "" with the test failed.
inline std::string InChild(const std::string &What, const std::function<std::string()> &Fn, int BoundMs = 10000) {
    int Ends[2];
    if (pipe(Ends) != 0) {
        ADD_FAILURE() << "pipe";
        return "";
    }
    std::fflush(nullptr);
    pid_t Pid = fork();
    if (Pid == 0) {
        close(Ends[0]);
        std::string Report = Fn() + "\n";
        ssize_t Written = write(Ends[1], Report.data(), Report.size());
        _exit(Written == static_cast<ssize_t>(Report.size()) ? 0 : 1);
    }
    close(Ends[1]);
    std::string Got;
    auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(BoundMs);
    bool Ended = false;
    while (!Ended) {
        auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
        if (Left.count() <= 0) break;
        pollfd P = {Ends[0], POLLIN, 0};
        if (poll(&P, 1, static_cast<int>(Left.count())) <= 0) continue;
        char Buf[4096];
        ssize_t N = read(Ends[0], Buf, sizeof Buf);
        if (N <= 0) {
            Ended = true;
        } else {
            Got.append(Buf, static_cast<size_t>(N));
        }
    }
    close(Ends[0]);
    if (!Ended) kill(Pid, SIGKILL);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    if (!Ended) {
        ADD_FAILURE() << "timed out waiting " << BoundMs << " ms for the child that " << What << " to report";
        return "";
    }
    if (Got.empty() || Got.back() != '\n') {
        ADD_FAILURE() << "the child that " << What << " ended without its report ("
                      << (WIFSIGNALED(Status) ? "signal " + std::to_string(WTERMSIG(Status))
                                              : "status " + std::to_string(WEXITSTATUS(Status)))
                      << "): " << Got;
        return "";
    }
    Got.pop_back();
    return Got;
}
