// Every test runs under this launcher (tests/CMakeLists.txt puts it in front
// of every test's command):
//
//   test_launcher PROGRAM [ARGUMENT...]
//
// The test gets a temporary folder of its own (TMPDIR), a limit on the size
// of any file it writes (RLIMIT_FSIZE, 1 GiB or INTLZR_TEST_FILE_LIMIT_MB;
// SIGXFSZ ignored, so a write past it fails with EFBIG) and a marker in its
// environment (INTLZR_TEST_RUN); python writes no byte code beside the
// scripts (PYTHONDONTWRITEBYTECODE). It runs in a process group of its own
// under a keeper process, which is the reaper of every process the test leaves
// behind: once the test ends, or the launcher is gone (CTest kills it with
// SIGKILL at the time limit; ctest itself killed), the keeper kills every
// process left of the test, however it detached itself (setsid, a double
// fork, an environment of its own), and removes the folder.
//
// CTest ends a test at its time limit by stopping and killing the whole tree
// of the launcher's descendants, the keeper too. A watchdog outside that
// tree (in a session of its own, its parent gone) waits for the keeper to
// end; when the keeper has not cleaned up, it kills what carries the
// marker and removes the folder.
//
// Only a keeper and its watchdog both killed with SIGKILL leave something
// behind: the folder (TMPDIR/intlzr-test.PID.START) stays, and the next
// launcher to start, or scripts/check-leftovers.sh --sweep, kills the
// processes that carry its marker and removes the folder.
//
// What the test left is asked to end first (SIGTERM), and killed only when
// it has not within a few seconds: a database server a test started stops
// as it should then, giving back its shared memory and removing its folder.
//
// The exit status is the test's; a test ended by a signal is ended by the
// same signal here. Each process left running at the end is named on
// standard error.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char MarkerName[] = "INTLZR_TEST_RUN";
const char FolderPrefix[] = "intlzr-test.";

// How long what a test left has to end once asked (SIGTERM) before it is
// killed.
const int GraceMs = 10000;  // a PostgreSQL server's stop on a loaded machine fits in it

// True until GraceMs have passed since Start, by the clock: a look at every
// process can take far longer than its 10 ms pause on a loaded machine.
bool WithinGrace(std::chrono::steady_clock::time_point Start) {
    return std::chrono::steady_clock::now() - Start < std::chrono::milliseconds(GraceMs);
}

// The start time of a process in clock ticks since boot (field 22 of
// /proc/PID/stat), or empty when there is no such process.
std::string StartTime(pid_t Pid) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    if (!std::getline(In, Line)) return "";
    size_t Close = Line.rfind(')');
    if (Close == std::string::npos) return "";
    std::istringstream Fields(Line.substr(Close + 2));
    std::string Field;
    for (int I = 3; I <= 22 && Fields >> Field; ++I)
        if (I == 22) return Field;
    return "";
}

// The parent of a process, and whether it has ended (a zombie).
pid_t ParentOf(pid_t Pid, bool &Ended) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    if (!std::getline(In, Line)) return -1;
    size_t Close = Line.rfind(')');
    if (Close == std::string::npos) return -1;
    std::istringstream Fields(Line.substr(Close + 2));
    std::string State;
    pid_t Parent = -1;
    Fields >> State >> Parent;
    Ended = State == "Z";
    return Parent;
}

std::string CommandName(pid_t Pid) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/comm");
    std::string Name;
    std::getline(In, Name);
    return Name;
}

std::vector<pid_t> Processes() {
    std::vector<pid_t> Pids;
    DIR *Proc = opendir("/proc");
    if (!Proc) return Pids;
    while (dirent *E = readdir(Proc)) {
        char *End = nullptr;
        long Pid = strtol(E->d_name, &End, 10);
        if (End != E->d_name && *End == '\0' && Pid > 0) Pids.push_back(static_cast<pid_t>(Pid));
    }
    closedir(Proc);
    return Pids;
}

bool CarriesMarker(pid_t Pid, const std::string &Marker) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/environ", std::ios::binary);
    std::string Entry;
    while (std::getline(In, Entry, '\0'))
        if (Entry == Marker) return true;
    return false;
}

// Removes Path and everything under it, folders a test made unreadable too.
void RemoveTree(const std::string &Path) {
    struct stat St;
    if (lstat(Path.c_str(), &St) != 0) return;
    if (S_ISDIR(St.st_mode)) {
        chmod(Path.c_str(), 0700);
        if (DIR *Dir = opendir(Path.c_str())) {
            std::vector<std::string> Names;
            while (dirent *E = readdir(Dir))
                if (strcmp(E->d_name, ".") != 0 && strcmp(E->d_name, "..") != 0) Names.push_back(E->d_name);
            closedir(Dir);
            for (const std::string &Name : Names)
                RemoveTree(Path + "/" + Name);
        }
        rmdir(Path.c_str());
    } else {
        unlink(Path.c_str());
    }
}

// Kills the processes that carry the marker of the run Id and removes its
// folder; whether there was a folder.
bool EndRun(const std::string &Base, const std::string &Id) {
    std::string Folder = Base + "/" + FolderPrefix + Id;
    struct stat St;
    if (lstat(Folder.c_str(), &St) != 0) return false;
    std::string Marker = std::string(MarkerName) + "=" + Id;
    // Asked first, as the keeper asks (not this process's children: their
    // ends are seen by their being gone).
    const auto Start = std::chrono::steady_clock::now();
    for (bool First = true; First || WithinGrace(Start); First = false) {
        int Asked = 0;
        for (pid_t Pid : Processes())
            if (CarriesMarker(Pid, Marker) && kill(Pid, First ? SIGTERM : 0) == 0) {
                bool Ended = false;
                ParentOf(Pid, Ended);
                if (!Ended) ++Asked;
            }
        if (!Asked) break;
        usleep(10000);
    }
    for (int Round = 0; Round < 10; ++Round) {
        int Killed = 0;
        for (pid_t Pid : Processes())
            if (CarriesMarker(Pid, Marker) && kill(Pid, SIGKILL) == 0) ++Killed;
        if (!Killed) break;
        usleep(10000);
    }
    RemoveTree(Folder);
    return true;
}

// In a child of the keeper, before the keeper reaps anything: a watchdog
// whose parent is gone at once (so that it is in no tree CTest kills), in a
// session of its own, which waits for the end of file on Alive (the keeper
// gone) and ends what the keeper left.
void StartWatchdog(const std::string &Base, const std::string &Id, int Alive[2]) {
    pid_t Middle = fork();
    if (Middle != 0) {
        if (Middle > 0) waitpid(Middle, nullptr, 0);
        return;
    }
    setsid();
    if (fork() != 0) _exit(0);
    close(Alive[1]);
    prctl(PR_SET_NAME, "launcher-watch");
    // None of the test's output: ctest reads it to its end.
    int Null = open("/dev/null", O_RDWR);
    for (int Fd = 0; Fd < 3; ++Fd)
        dup2(Null, Fd);
    char Byte;
    while (read(Alive[0], &Byte, 1) < 0 && errno == EINTR) {
    }
    EndRun(Base, Id);
    _exit(0);
}

// What a keeper killed outright left: each folder of a keeper no longer
// running, the processes that carry its marker killed and the folder removed.
void SweepLeftovers(const std::string &Base) {
    DIR *Dir = opendir(Base.c_str());
    if (!Dir) return;
    std::vector<std::string> Dead;
    while (dirent *E = readdir(Dir)) {
        std::string Name = E->d_name;
        if (Name.compare(0, sizeof FolderPrefix - 1, FolderPrefix) != 0) continue;
        std::string Id = Name.substr(sizeof FolderPrefix - 1);
        size_t Dot = Id.find('.');
        if (Dot == std::string::npos) continue;
        pid_t Keeper = static_cast<pid_t>(atol(Id.c_str()));
        // A keeper still running is its run's own; a killed one may stay a
        // zombie until whoever inherited it reaps it, and is gone all the same.
        bool Ended = false;
        if (Keeper > 0 && StartTime(Keeper) == Id.substr(Dot + 1) && ParentOf(Keeper, Ended) > 0 && !Ended) continue;
        struct stat St;
        if (lstat((Base + "/" + Name).c_str(), &St) != 0 || St.st_uid != getuid()) continue;
        Dead.push_back(Id);
    }
    closedir(Dir);
    for (const std::string &Id : Dead)
        if (EndRun(Base, Id))
            fprintf(stderr, "test_launcher: removed what the run %s left (its keeper was killed)\n", Id.c_str());
}

// Kills the test's group (its leader not yet reaped, so that the number
// cannot have been given to another) and every process reparented to the
// keeper, until none is left; each one found after the test ended is named.
// The test's wait status.
int KillEverything(pid_t Test, bool Name) {
    kill(-Test, SIGKILL);
    int TestStatus = 0;
    std::set<pid_t> Killed;  // a process killed may still be on its way out at the next look
    // First each one is asked to end (once, as it comes: a server's stop
    // may leave more), reaped as it does, for at most GraceMs.
    std::set<pid_t> Asked;
    for (const auto Start = std::chrono::steady_clock::now(); WithinGrace(Start);) {
        bool Left = false;
        for (pid_t Pid : Processes()) {
            bool Ended = false;
            if (Pid == Test || ParentOf(Pid, Ended) != getpid() || Ended) continue;
            Left = true;
            if (!Asked.insert(Pid).second) continue;
            if (Name && Killed.insert(Pid).second)
                fprintf(stderr, "test_launcher: the test left process %d (%s) running; ended\n",
                        static_cast<int>(Pid), CommandName(Pid).c_str());
            kill(Pid, SIGTERM);
        }
        int Status;
        pid_t P;
        while ((P = waitpid(-1, &Status, WNOHANG)) > 0)
            if (P == Test) TestStatus = Status;
        if (P < 0 && errno == ECHILD) return TestStatus;
        if (!Left) break;
        usleep(10000);
    }
    for (;;) {
        for (pid_t Pid : Processes()) {
            bool Ended = false;
            if (Pid == Test || ParentOf(Pid, Ended) != getpid() || Ended) continue;
            if (Name && Killed.insert(Pid).second)
                fprintf(stderr, "test_launcher: the test left process %d (%s) running; killed\n",
                        static_cast<int>(Pid), CommandName(Pid).c_str());
            kill(Pid, SIGKILL);
        }
        int Status;
        pid_t P = waitpid(-1, &Status, 0);
        if (P == Test) TestStatus = Status;
        if (P < 0 && errno == ECHILD) break;
    }
    return TestStatus;
}

unsigned long long FileLimit() {
    const char *Mb = getenv("INTLZR_TEST_FILE_LIMIT_MB");
    unsigned long long Limit = 1024;
    if (Mb && *Mb) {
        char *End = nullptr;
        unsigned long long V = strtoull(Mb, &End, 10);
        if (*End == '\0' && V > 0) Limit = V;
    }
    return Limit << 20;
}

[[noreturn]] void RunTest(char **Argv, const std::string &Tmp, const std::string &Marker, pid_t Keeper) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != Keeper) _exit(125);
    setenv("TMPDIR", Tmp.c_str(), 1);
    setenv(MarkerName, Marker.substr(sizeof MarkerName).c_str(), 1);
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);  // no __pycache__ in the source tree
    struct rlimit Limit;
    Limit.rlim_cur = Limit.rlim_max = FileLimit();
    setrlimit(RLIMIT_FSIZE, &Limit);
    signal(SIGXFSZ, SIG_IGN);
    sigset_t None;
    sigemptyset(&None);
    sigprocmask(SIG_SETMASK, &None, nullptr);
    execvp(Argv[0], Argv);
    fprintf(stderr, "test_launcher: cannot run %s: %s\n", Argv[0], strerror(errno));
    _exit(127);
}

} // namespace

int main(int Argc, char **Argv) {
    if (Argc < 2) {
        fprintf(stderr, "usage: test_launcher PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const char *Env = getenv("TMPDIR");
    std::string Base = Env && *Env ? Env : "/tmp";
    SweepLeftovers(Base);

    // The keeper reports the test's wait status through this pipe; nothing
    // read means the keeper was killed.
    int Report[2];
    if (pipe2(Report, O_CLOEXEC) != 0) {
        perror("test_launcher: pipe");
        return 2;
    }
    pid_t Launcher = getpid();
    pid_t Keeper = fork();
    if (Keeper < 0) {
        perror("test_launcher: fork");
        return 2;
    }
    if (Keeper == 0) {
        close(Report[0]);
        // Its own group, so that a signal to the launcher's group (ctest's)
        // leaves it to clean up.
        setpgid(0, 0);
        sigset_t Waited;
        sigemptyset(&Waited);
        for (int S : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            sigaddset(&Waited, S);
        sigprocmask(SIG_BLOCK, &Waited, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        pid_t Self = getpid();
        std::string Id = std::to_string(Self) + "." + StartTime(Self);
        std::string Folder = Base + "/" + FolderPrefix + Id;
        std::string Tmp = Folder + "/tmp";
        if (mkdir(Folder.c_str(), 0700) != 0 || mkdir(Tmp.c_str(), 0700) != 0) {
            fprintf(stderr, "test_launcher: cannot make %s: %s\n", Tmp.c_str(), strerror(errno));
            _exit(2);
        }
        // The watchdog first: started once the keeper is the reaper, it
        // would be the keeper's again.
        int Alive[2];
        if (pipe2(Alive, O_CLOEXEC) == 0) {
            StartWatchdog(Base, Id, Alive);
            close(Alive[0]);
        }
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        bool LauncherGone = getppid() != Launcher;
        pid_t Test = LauncherGone ? -1 : fork();
        if (Test == 0) RunTest(Argv + 1, Tmp, std::string(MarkerName) + "=" + Id, Self);
        int TestStatus = 0;
        bool Ended = Test < 0;
        if (Test > 0) setpgid(Test, Test);
        while (!Ended && !LauncherGone) {
            siginfo_t Info;
            int S = sigwaitinfo(&Waited, &Info);
            if (S == SIGCHLD) {
                // Processes the test left to the keeper are reaped as they
                // end; the test itself only once its group is killed.
                for (;;) {
                    siginfo_t Child{};
                    if (waitid(P_ALL, 0, &Child, WEXITED | WNOHANG | WNOWAIT) != 0 || Child.si_pid == 0) break;
                    if (Child.si_pid == Test) {
                        Ended = true;
                        break;
                    }
                    waitpid(Child.si_pid, nullptr, 0);
                }
            } else if (S > 0) {
                LauncherGone = true;
            }
        }
        if (Test > 0) TestStatus = KillEverything(Test, !LauncherGone);
        RemoveTree(Folder);
        if (!LauncherGone && write(Report[1], &TestStatus, sizeof TestStatus) != sizeof TestStatus) _exit(2);
        _exit(0);
    }
    close(Report[1]);
    // Ended with ctest: the keeper sees this launcher go and ends the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int TestStatus = 0;
    ssize_t Got;
    do
        Got = read(Report[0], &TestStatus, sizeof TestStatus);
    while (Got < 0 && errno == EINTR);
    int KeeperStatus;
    waitpid(Keeper, &KeeperStatus, 0);
    if (Got != sizeof TestStatus) {
        fprintf(stderr, "test_launcher: the keeper of the test ended without its status\n");
        return 2;
    }
    if (WIFSIGNALED(TestStatus)) {
        int Signal = WTERMSIG(TestStatus);
        struct rlimit NoCore = {0, 0};
        setrlimit(RLIMIT_CORE, &NoCore);
        signal(Signal, SIG_DFL);
        sigset_t One;
        sigemptyset(&One);
        sigaddset(&One, Signal);
        sigprocmask(SIG_UNBLOCK, &One, nullptr);
        raise(Signal);
        return 128 + Signal;
    }
    return WIFEXITED(TestStatus) ? WEXITSTATUS(TestStatus) : 2;
}
