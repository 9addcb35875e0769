// A test gone wrong, for the launcher's tests:
//
//   runaway env                 prints TMPDIR, INTLZR_TEST_RUN, whether it leads its
//                               process group, and the file-size limit in bytes
//   runaway write BYTES         writes BYTES to $TMPDIR/big; status 0 and the
//                               bytes written when a write failed with EFBIG
//   runaway detach PIDFILE [wait]
//                               leaves two processes that sleep: one in a session
//                               of its own (setsid), one that also dropped its
//                               environment; writes "KEEPER DETACHED BARE SELF" (its
//                               parent's process id, theirs, its own) to PIDFILE, then
//                               ends, or with wait sleeps too
//   runaway polite PIDFILE FILE [wait|deaf]
//                               leaves a process in a session of its own that,
//                               asked to end (SIGTERM), writes "asked" to FILE
//                               and ends (deaf: ignores it); writes its process
//                               id to PIDFILE, then ends, or with wait or deaf
//                               sleeps too
//   runaway exit N | signal N   ends with status N, or by signal N
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// A grandchild in a session of its own, which sleeps; with Bare, its
// environment dropped too. Its process id comes back through a pipe.
pid_t Detached(bool Bare) {
    int Pipe[2];
    if (pipe(Pipe) != 0) return -1;
    pid_t Child = fork();
    if (Child == 0) {
        setsid();
        pid_t Grandchild = fork();
        if (Grandchild == 0) {
            close(Pipe[0]);
            close(Pipe[1]);
            char Sleep[] = "sleep", Long[] = "600";
            char *Argv[] = {Sleep, Long, nullptr};
            char *NoEnv[] = {nullptr};
            char *const *Env = Bare ? NoEnv : environ;
            execve("/bin/sleep", Argv, Env);
            _exit(127);
        }
        if (write(Pipe[1], &Grandchild, sizeof Grandchild) != sizeof Grandchild) _exit(1);
        _exit(0);
    }
    close(Pipe[1]);
    pid_t Grandchild = -1;
    if (read(Pipe[0], &Grandchild, sizeof Grandchild) != sizeof Grandchild) Grandchild = -1;
    close(Pipe[0]);
    waitpid(Child, nullptr, 0);
    return Grandchild;
}

const char *AskedFile = nullptr;

void Asked(int) {
    int Fd = open(AskedFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (Fd >= 0 && write(Fd, "asked", 5) == 5) close(Fd);
    _exit(0);
}

} // namespace

int main(int Argc, char **Argv) {
    std::string Mode = Argc > 1 ? Argv[1] : "";
    if (Mode == "env") {
        struct rlimit Limit;
        getrlimit(RLIMIT_FSIZE, &Limit);
        const char *Tmp = getenv("TMPDIR"), *Run = getenv("INTLZR_TEST_RUN");
        printf("%s\n%s\n%d\n%llu\n", Tmp ? Tmp : "", Run ? Run : "", getpgrp() == getpid(),
               static_cast<unsigned long long>(Limit.rlim_cur));
        return 0;
    }
    if (Mode == "write" && Argc == 3) {
        std::string Path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : ".") + "/big";
        int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (Fd < 0) return 3;
        long long Want = atoll(Argv[2]), Written = 0;
        static char Block[65536];
        while (Written < Want) {
            ssize_t N = write(Fd, Block, sizeof Block);
            if (N < 0) {
                printf("%lld %s\n", Written, strerror(errno));
                return errno == EFBIG ? 0 : 1;
            }
            Written += N;
        }
        printf("%lld written\n", Written);
        return 1;
    }
    if (Mode == "detach" && Argc >= 3) {
        pid_t A = Detached(false), B = Detached(true);
        std::string Part = std::string(Argv[2]) + ".part";
        FILE *Out = fopen(Part.c_str(), "w");
        if (!Out) return 3;
        fprintf(Out, "%d %d %d %d\n", static_cast<int>(getppid()), static_cast<int>(A), static_cast<int>(B),
                static_cast<int>(getpid()));
        if (fclose(Out) != 0 || rename(Part.c_str(), Argv[2]) != 0) return 3;
        if (Argc > 3) pause();
        return 0;
    }
    if (Mode == "polite" && Argc >= 4) {
        bool Deaf = Argc > 4 && std::string(Argv[4]) == "deaf";
        int Pipe[2];
        if (pipe(Pipe) != 0) return 3;
        pid_t Child = fork();
        if (Child == 0) {
            setsid();
            pid_t Grandchild = fork();
            if (Grandchild == 0) {
                AskedFile = Argv[3];
                signal(SIGTERM, Deaf ? SIG_IGN : Asked);
                if (write(Pipe[1], "", 1) != 1) _exit(1);
                for (;;) pause();
            }
            FILE *Out = fopen((std::string(Argv[2]) + ".part").c_str(), "w");
            if (!Out) _exit(3);
            fprintf(Out, "%d\n", static_cast<int>(Grandchild));
            if (fclose(Out) != 0) _exit(3);
            _exit(0);
        }
        close(Pipe[1]);
        char Ready;
        if (read(Pipe[0], &Ready, 1) != 1) return 3;  // its handler is in place
        waitpid(Child, nullptr, 0);
        if (rename((std::string(Argv[2]) + ".part").c_str(), Argv[2]) != 0) return 3;
        if (Argc > 4) pause();
        return 0;
    }
    if (Mode == "exit" && Argc == 3) return atoi(Argv[2]);
    if (Mode == "signal" && Argc == 3) {
        struct rlimit NoCore = {0, 0};
        setrlimit(RLIMIT_CORE, &NoCore);
        int Signal = atoi(Argv[2]);
        signal(Signal, SIG_DFL);
        raise(Signal);
    }
    return 2;
}
