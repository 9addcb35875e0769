// zembrel-bench started by a benchmark: on a port of its own choosing, with
// its report on a pipe the benchmark reads and the port it serves on read
// from its first lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern char **environ;

struct BenchProcess {
    pid_t Pid = -1;  // -1: it could not be started
    int Out = -1;    // its standard output (its report); standard error goes to /dev/null
    int Port = 0;    // 0: it never said where it serves (within 10 s)
};

// Starts the zembrel-bench at Path with BackDoor as its back-door code, in
// the environment the benchmark has set.
inline BenchProcess StartBenchProcess(const std::string &Path, const char *BackDoor) {
    BenchProcess B;
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) return B;
    posix_spawn_file_actions_t Files;
    posix_spawn_file_actions_init(&Files);
    posix_spawn_file_actions_adddup2(&Files, Pipe[1], 1);
    posix_spawn_file_actions_addopen(&Files, 2, "/dev/null", O_WRONLY, 0);
    std::string P = Path;
    char Port[] = "0";
    char *Argv[] = {&P[0], Port, nullptr};
    setenv("ZEMBREL_BACKDOOR", BackDoor, 1);
    if (posix_spawn(&B.Pid, Argv[0], &Files, nullptr, Argv, environ) != 0) B.Pid = -1;
    posix_spawn_file_actions_destroy(&Files);
    close(Pipe[1]);
    B.Out = Pipe[0];
    auto NowUs = [] {
        struct timespec Ts;
        clock_gettime(CLOCK_MONOTONIC, &Ts);
        return static_cast<int64_t>(Ts.tv_sec) * 1000000 + Ts.tv_nsec / 1000;
    };
    std::string Seen;
    int64_t End = NowUs() + 10000000;
    while (B.Pid > 0 && B.Port == 0 && NowUs() < End) {
        struct pollfd Pf = {B.Out, POLLIN, 0};
        if (poll(&Pf, 1, 100) <= 0) continue;
        char Buffer[512];
        ssize_t N = read(B.Out, Buffer, sizeof Buffer);
        if (N <= 0) break;
        Seen.append(Buffer, static_cast<size_t>(N));
        size_t At = Seen.find("rfc2217://127.0.0.1:");
        if (At != std::string::npos && Seen.find(' ', At) != std::string::npos)
            B.Port = std::atoi(Seen.c_str() + At + 20);
    }
    return B;
}
