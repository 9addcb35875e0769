// The process on Linux: not dumpable (no core file, no ptrace by other
// processes of the same user), signals for the stops, explicit_bzero.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "process.h"

void ProcessProtect() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit NoCore = {0, 0};
    setrlimit(RLIMIT_CORE, &NoCore);
}

void ProcessCatchStops(void (*OnStop)(int Stop)) {
    std::signal(SIGPIPE, SIG_IGN);  // output errors are ignored, never fatal
    struct sigaction Action;
    std::memset(&Action, 0, sizeof Action);
    Action.sa_handler = OnStop;  // no SA_RESTART: blocking waits wake up
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGHUP, &Action, nullptr);
    sigaction(SIGQUIT, &Action, nullptr);  // Ctrl-\ takes the same way out as Ctrl-C
}

const char *ProcessStopName(int Stop) {
    return strsignal(Stop);
}

void ProcessWipe(void *Buffer, size_t Length) {
    explicit_bzero(Buffer, Length);
}

void ProcessDropEnvironment(const char *Name) {
    // The value getenv() finds is also what /proc/PID/environ shows.
    char *Value = std::getenv(Name);
    if (Value) explicit_bzero(Value, std::strlen(Value));
    unsetenv(Name);
}

void ProcessSetEnvironment(const char *Name, const char *Value) {
    setenv(Name, Value, 1);
}

// Linux lets a sleep or a wait's time-out end up to the thread's timer slack
// late (50 us by default) to gather wake-ups; a card waits for some 128
// answers, and a line paced in real time wakes for every character.
void ProcessPreciseTimers() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // 1 ns: the least there is (0 would mean the default)
}

bool ProcessPathIsDevice(const char *Path) {
    struct stat St;
    return stat(Path, &St) == 0 && !S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode);
}

std::string ProcessResolvedPath(const char *Path) {
    char *Resolved = realpath(Path, nullptr);  // looks the links up; opens nothing
    if (!Resolved) return "";
    std::string Text = Resolved;
    std::free(Resolved);
    return Text;
}

std::string ProcessErrorText(unsigned long Code) {
    return std::strerror(static_cast<int>(Code));
}

std::string HostName() {
    char Name[256];  // host names are at most 255 bytes (HOST_NAME_MAX 64 on Linux)
    if (gethostname(Name, sizeof Name) != 0) return "";
    Name[sizeof Name - 1] = '\0';
    return Name;
}

long ProcessId() {
    return static_cast<long>(getpid());
}
