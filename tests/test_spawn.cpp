// Child processes with inherited pipes (child_process.h), against the
// helper spawn_helper (built beside this test): the environment and the
// arguments as given, only the child's own ends inherited, the statuses,
// the stop, the ends of the pipes, and the waits woken by what happens.
// The same source runs on Linux and, built for Windows, under wine.
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Long enough never to be reached when things work; a wait that is not
// woken runs into it and fails.
constexpr int GUARD_MS = 20000;

long long MsSince(Clock::time_point Start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

std::string HelperPath() {
#ifdef _WIN32
    char Path[MAX_PATH];
    DWORD N = GetModuleFileNameA(nullptr, Path, MAX_PATH);
    std::string Self(Path, N);
    return Self.substr(0, Self.find_last_of("\\/") + 1) + "spawn_helper.exe";
#else
    char Path[4096];
    ssize_t N = readlink("/proc/self/exe", Path, sizeof Path);
    std::string Self(Path, N > 0 ? static_cast<size_t>(N) : 0);
    return Self.substr(0, Self.find_last_of('/') + 1) + "spawn_helper";
#endif
}

std::string Escaped(const std::string &Text) {
    std::string E;
    for (char C : Text)
        E += C == '\\' ? std::string("\\\\") : C == '\n' ? std::string("\\n") : std::string(1, C);
    return E;
}

// One helper: pipe 0 the child reads (IN), pipe 1 the child writes (OUT).
struct HelperRun {
    Child C;
    std::vector<ChildPipe> Pipes;
    std::string Out;
    bool OutEnded = false;
};

// Starts the helper: IN (the child reads) unless WithIn is false, then
// OUT (the child writes), told their numbers on the command line as the
// station tells intlzr.
bool Start(HelperRun &R, const std::string &Action, const std::vector<std::string> &Extra,
           const std::vector<std::string> &Environment, bool WithIn = true, int InNumber = 4, int OutNumber = 3) {
    R.Pipes.assign(WithIn ? 2 : 1, ChildPipe());
    if (WithIn) {
        R.Pipes[0].ChildWrites = false;
        R.Pipes[0].ChildNumber = InNumber;
    }
    R.Pipes.back().ChildWrites = true;
    R.Pipes.back().ChildNumber = OutNumber;
    std::string Why;
    if (!MakeChildPipes(R.Pipes, Why)) {
        ADD_FAILURE() << Why;
        return false;
    }
    std::vector<std::string> Arguments = {"spawn_helper", WithIn ? ChildNumberText(R.Pipes[0].Number) : "-",
                                          ChildNumberText(R.Pipes.back().Number), Action};
    Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
    bool Started = SpawnChild(HelperPath(), Arguments, Environment, R.Pipes, false, R.C, Why);
    EXPECT_TRUE(Started) << Why;
    return Started;
}

PipeEnd InEnd(HelperRun &R) {
    return R.Pipes.size() == 2 ? R.Pipes[0].ParentEnd : NO_PIPE;
}
PipeEnd OutEnd(HelperRun &R) {
    return R.Pipes.back().ParentEnd;
}

// Reads OUT until Until appears in it (or, Until empty, to its end).
void ReadOut(HelperRun &R, const std::string &Until = "") {
    Clock::time_point Start = Clock::now();
    char Buffer[4096];
    while (!R.OutEnded && (Until.empty() || R.Out.find(Until) == std::string::npos)) {
        ASSERT_LT(MsSince(Start), GUARD_MS) << "the child's output so far: " << R.Out;
        long N = ReadPipe(OutEnd(R), Buffer, sizeof Buffer);
        if (N > 0)
            R.Out.append(Buffer, static_cast<size_t>(N));
        else if (N == 0)
            R.OutEnded = true;
        else
            WaitForActivity({OutEnd(R)}, GUARD_MS);
    }
}

int WaitForEnd(HelperRun &R) {
    Clock::time_point Start = Clock::now();
    while (!ChildEnded(R.C)) {
        if (MsSince(Start) > GUARD_MS) {
            ChildKill(R.C);
            ADD_FAILURE() << "the child did not end";
            while (!ChildEnded(R.C))
                WaitForActivity({}, 100);
            break;
        }
        WaitForActivity({}, GUARD_MS);
    }
    return R.C.Status;
}

void Finish(HelperRun &R) {
    if (!R.C.Ended) {
        ChildKill(R.C);
        WaitForEnd(R);
    }
    CloseChildPipes(R.Pipes);
    ClosePipe(R.C.StdinEnd);
}

// The lines of Out that start with Tag and a space, without them.
std::vector<std::string> Tagged(const std::string &Out, const std::string &Tag) {
    std::vector<std::string> Found;
    size_t At = 0;
    while (At < Out.size()) {
        size_t End = Out.find('\n', At);
        if (End == std::string::npos) End = Out.size();
        std::string Line = Out.substr(At, End - At);
        if (Line.rfind(Tag + " ", 0) == 0) Found.push_back(Line.substr(Tag.size() + 1));
        At = End + 1;
    }
    return Found;
}

std::vector<std::string> EscapedAll(const std::vector<std::string> &Texts) {
    std::vector<std::string> E;
    for (const std::string &T : Texts)
        E.push_back(Escaped(T));
    return E;
}

#ifdef _WIN32
// What wine adds to every process's environment for itself (its own
// folders and the system's), whatever the block given.
bool AddedByWine(const std::string &Entry) {
    return Entry.rfind("WINE", 0) == 0 || Entry.rfind("SystemDrive=", 0) == 0 || Entry.rfind("SystemRoot=", 0) == 0;
}

// Windows keeps its environment block sorted by name, case aside.
std::vector<std::string> AsWindowsSorts(std::vector<std::string> V) {
    std::stable_sort(V.begin(), V.end(), [](const std::string &A, const std::string &B) {
        std::string NA = A.substr(0, A.find('=')), NB = B.substr(0, B.find('='));
        return _stricmp(NA.c_str(), NB.c_str()) < 0;
    });
    return V;
}
#endif

}  // namespace

TEST(Spawn, TheEnvironmentIsExactlyTheOneGiven) {
    // A marker in the caller's own environment must not reach the child.
    setenv("SPAWN_TEST_MARKER", "leaked", 1);
    const std::vector<std::vector<std::string>> Cases = {
        {"A=1", "SPACE=x y", "EMPTY=", "QUOTES=\"q\" 'r'", "Z_LAST=\\back\\"},
        {"ONLY=one"},
    };
    for (const std::vector<std::string> &Environment : Cases) {
        HelperRun R;
        if (!Start(R, "exit:0", {}, Environment)) return;
        ClosePipe(R.Pipes[0].ParentEnd);
        ReadOut(R);
        std::vector<std::string> Expected = Environment;
#ifdef _WIN32
        Expected = AsWindowsSorts(Expected);
#endif
        std::vector<std::string> Seen = Tagged(R.Out, "env");
#ifdef _WIN32
        if (std::getenv("WINELOADER") || std::getenv("WINECONFIGDIR"))
            Seen.erase(std::remove_if(Seen.begin(), Seen.end(), AddedByWine), Seen.end());
#endif
        EXPECT_EQ(Seen, EscapedAll(Expected)) << R.Out;
        EXPECT_EQ(R.Out.find("SPAWN_TEST_MARKER"), std::string::npos);
        EXPECT_EQ(WaitForEnd(R), 0);
        Finish(R);
    }
    unsetenv("SPAWN_TEST_MARKER");
}

TEST(Spawn, EveryArgumentArrivesIntact) {
    const std::vector<std::string> Extra = {
        "plain",
        "with space",
        "",
        "quo\"te",
        "\"",
        "trailing\\",
        "trailing space\\",
        "a\\\\b",
        "\\\"at start",
        "two  spaces",
        "\ttab",
        "mixed \"q\" and \\\" too\\\\",
        "-dash",
        "ends with quote\"",
#ifndef _WIN32
        "\xc3\xa9t\xc3\xa9",
        "new\nline",
#endif
    };
    HelperRun R;
    if (!Start(R, "exit:0", Extra, {}, false)) return;
    ReadOut(R);
    std::vector<std::string> Expected = {"spawn_helper", "-", ChildNumberText(R.Pipes.back().Number), "exit:0"};
    Expected.insert(Expected.end(), Extra.begin(), Extra.end());
    EXPECT_EQ(Tagged(R.Out, "arg"), EscapedAll(Expected));
    EXPECT_EQ(WaitForEnd(R), 0);
    Finish(R);
}

TEST(Spawn, TheInPipeArrivesAndItsEndIsTheEnd) {
    HelperRun R;
    if (!Start(R, "exit:0", {}, {})) return;
    const std::string Secrets = "line one\nline two\n";
    EXPECT_TRUE(WritePipe(InEnd(R), Secrets.data(), Secrets.size()));
    ClosePipe(R.Pipes[0].ParentEnd);
    ReadOut(R);
    EXPECT_EQ(Tagged(R.Out, "in"), std::vector<std::string>{Escaped(Secrets)});
    EXPECT_TRUE(R.OutEnded);
    char Byte;
    EXPECT_EQ(ReadPipe(OutEnd(R), &Byte, 1), 0) << "a read at the end stays 0";
    EXPECT_EQ(WaitForEnd(R), 0);
    Finish(R);
}

#ifndef _WIN32
TEST(Spawn, OnlyTheChildsOwnEndsAreInherited) {
    // The caller's own descriptors without close-on-exec: a file and a pipe.
    int File = open("/dev/null", O_RDONLY);
    int Loose[2];
    ASSERT_EQ(pipe(Loose), 0);
    ASSERT_GE(File, 0);
    struct Numbers {
        int In, Out;
    };
    // Numbers that the caller's own descriptors may hold as well.
    const Numbers Cases[] = {{4, 3}, {3, 4}, {File, Loose[1]}, {9, 20}};
    for (const Numbers &N : Cases) {
        HelperRun R;
        if (!Start(R, "exit:0", {}, {}, true, N.In, N.Out)) break;
        ClosePipe(R.Pipes[0].ParentEnd);
        ReadOut(R);
        std::vector<std::string> Fds = Tagged(R.Out, "fd");
        std::sort(Fds.begin(), Fds.end(), [](const std::string &A, const std::string &B) {
            return std::atoi(A.c_str()) < std::atoi(B.c_str());
        });
        std::vector<int> Expected = {0, 1, 2, N.In, N.Out};
        std::sort(Expected.begin(), Expected.end());
        std::vector<std::string> ExpectedText;
        for (int E : Expected)
            ExpectedText.push_back(std::to_string(E));
        EXPECT_EQ(Fds, ExpectedText) << "in " << N.In << ", out " << N.Out;
        // IN reached the child's IN number: its end is read there.
        EXPECT_EQ(Tagged(R.Out, "in"), std::vector<std::string>{""});
        EXPECT_EQ(Tagged(R.Out, "group"), std::vector<std::string>{"own"});
        EXPECT_EQ(Tagged(R.Out, "stdin"), std::vector<std::string>{"terminal"});
        EXPECT_EQ(WaitForEnd(R), 0);
        Finish(R);
    }
    close(File);
    close(Loose[0]);
    close(Loose[1]);
}
#else
TEST(Spawn, OnlyTheChildsOwnHandlesAreInherited) {
    SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, nullptr, TRUE};
    HANDLE Event = CreateEventW(&Inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(Event, nullptr);
    std::string Value = std::to_string(reinterpret_cast<intptr_t>(Event));
    HelperRun R;
    if (!Start(R, "probe:" + Value, {}, {})) return;
    ClosePipe(R.Pipes[0].ParentEnd);
    ReadOut(R);
    EXPECT_EQ(Tagged(R.Out, "handle"), std::vector<std::string>{Value + " closed"}) << R.Out;
    EXPECT_EQ(Tagged(R.Out, "in"), std::vector<std::string>{""});
    EXPECT_EQ(WaitForEnd(R), 0);
    Finish(R);
    CloseHandle(Event);
}
#endif

TEST(Spawn, TheStatusIsAsAShellShowsIt) {
    struct Case {
        const char *Action;
        int Status;
    };
    const Case Cases[] = {
        {"exit:0", 0},
        {"exit:3", 3},
        {"exit:2", 2},
#ifndef _WIN32
        {"raise:15", 128 + SIGTERM},
        {"raise:9", 128 + SIGKILL},
        {"raise:6", 128 + SIGABRT},
#endif
    };
    for (const Case &K : Cases) {
        HelperRun R;
        if (!Start(R, K.Action, {}, {}, false)) return;
        EXPECT_EQ(WaitForEnd(R), K.Status) << K.Action;
        EXPECT_TRUE(ChildEnded(R.C)) << "stays ended";
        EXPECT_EQ(R.C.Status, K.Status);
        Finish(R);
    }
}

// Standard error through a pipe of its own: what the child says there
// arrives whole, and its standard output still goes nowhere.
TEST(Spawn, StandardErrorThroughAPipe) {
    HelperRun R;
    R.Pipes.assign(2, ChildPipe());
    R.Pipes[0].StandardError = true;
    R.Pipes[1].ChildWrites = true;
    R.Pipes[1].ChildNumber = 3;
    std::string Why;
    ASSERT_TRUE(MakeChildPipes(R.Pipes, Why)) << Why;
    std::vector<std::string> Arguments = {"spawn_helper", "-", ChildNumberText(R.Pipes[1].Number),
                                          "say:intlzr: the record file cannot be opened"};
    ASSERT_TRUE(SpawnChild(HelperPath(), Arguments, {}, R.Pipes, false, R.C, Why)) << Why;
    ReadOut(R);
    EXPECT_NE(R.Out.find("ready\n"), std::string::npos) << R.Out;
    std::string Said;
    Clock::time_point Start = Clock::now();
    char Buffer[512];
    for (;;) {
        ASSERT_LT(MsSince(Start), GUARD_MS) << Said;
        long N = ReadPipe(R.Pipes[0].ParentEnd, Buffer, sizeof Buffer);
        if (N == 0) break;
        if (N > 0) Said.append(Buffer, static_cast<size_t>(N));
        else WaitForActivity({R.Pipes[0].ParentEnd}, GUARD_MS);
    }
    EXPECT_EQ(Said, "intlzr: the record file cannot be opened\n");
    EXPECT_EQ(WaitForEnd(R), 0);
    Finish(R);
}

TEST(Spawn, ChildStopEndsItAsCtrlCWould) {
#ifndef _WIN32
    // Ignored here: the child must still have the default (and end by it).
    struct sigaction Ignore, Before;
    std::memset(&Ignore, 0, sizeof Ignore);
    Ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &Ignore, &Before);
#endif
    HelperRun R;
    bool Started = Start(R, "wait", {}, {}, false);
#ifndef _WIN32
    sigaction(SIGINT, &Before, nullptr);
#endif
    if (!Started) return;
    ReadOut(R, "ready\n");
    ChildStop(R.C);
    EXPECT_EQ(WaitForEnd(R), 130);
#ifdef _WIN32
    ReadOut(R);
    EXPECT_EQ(Tagged(R.Out, "stop"), std::vector<std::string>{std::to_string(CTRL_BREAK_EVENT)}) << R.Out;
#endif
    Finish(R);
}

TEST(Spawn, ChildKillEndsItForGood) {
    HelperRun R;
    if (!Start(R, "wait", {}, {}, false)) return;
    ReadOut(R, "ready\n");
    ChildKill(R.C);
    EXPECT_EQ(WaitForEnd(R), 137);
    Finish(R);
}

TEST(Spawn, ReadsTellNothingYetFromTheEnd) {
    HelperRun R;
    if (!Start(R, "keys", {}, {}, false)) return;
    ReadOut(R, "ready\n");
    char Buffer[64];
    EXPECT_EQ(ReadPipe(OutEnd(R), Buffer, sizeof Buffer), -1) << "nothing written yet";
    ClosePipe(R.C.StdinEnd);
    ReadOut(R);
    EXPECT_TRUE(R.OutEnded);
    EXPECT_EQ(ReadPipe(OutEnd(R), Buffer, sizeof Buffer), 0);
    EXPECT_EQ(WaitForEnd(R), 0);
    Finish(R);
}

TEST(Spawn, WaitForActivityWakesOnOutputOnTheEndAndOnAWake) {
    HelperRun R;
    if (!Start(R, "keys", {}, {}, false)) return;
    ReadOut(R, "ready\n");
    R.Out.clear();

    // Nothing happens: the whole wait is waited.
    Clock::time_point Start = Clock::now();
    WaitForActivity({OutEnd(R)}, 150);
    EXPECT_GE(MsSince(Start), 140);

    // A key in, a line out: woken by the line.
    Start = Clock::now();
    ASSERT_TRUE(WritePipe(R.C.StdinEnd, "k1\n", 3));  // a whole line: a terminal as it starts
    WaitForActivity({OutEnd(R)}, GUARD_MS);
    EXPECT_LT(MsSince(Start), GUARD_MS / 2);
    ReadOut(R, "key k1");

    // Woken at once by a wake that came before the wait (as from a stop
    // handler that ran just before it).
    WakeWaitForActivity();
    Start = Clock::now();
    WaitForActivity({OutEnd(R)}, GUARD_MS);
    EXPECT_LT(MsSince(Start), GUARD_MS / 2);

    // The child ends (its standard input closed): woken by its end alone,
    // no pipe in the wait.
    ClosePipe(R.C.StdinEnd);
    Start = Clock::now();
    while (!ChildEnded(R.C) && MsSince(Start) < GUARD_MS)
        WaitForActivity({}, GUARD_MS);
    EXPECT_LT(MsSince(Start), GUARD_MS / 2);
    EXPECT_TRUE(R.C.Ended);
    EXPECT_EQ(R.C.Status, 0);
    Finish(R);
}

#ifndef _WIN32
namespace {
void WakeOnSignal(int) {
    WakeWaitForActivity();
}
}  // namespace

TEST(Spawn, AStopHandlerThatWakesEndsTheWait) {
    struct sigaction Action, Before;
    std::memset(&Action, 0, sizeof Action);
    Action.sa_handler = WakeOnSignal;
    sigaction(SIGUSR1, &Action, &Before);
    raise(SIGUSR1);
    Clock::time_point Start = Clock::now();
    WaitForActivity({}, GUARD_MS);
    EXPECT_LT(MsSince(Start), GUARD_MS / 2);
    sigaction(SIGUSR1, &Before, nullptr);
}

int OpenDescriptors() {
    int Count = 0;
    if (DIR *D = opendir("/proc/self/fd")) {
        while (struct dirent *Entry = readdir(D))
            Count += Entry->d_name[0] != '.';
        closedir(D);
    }
    return Count;
}
#endif

TEST(Spawn, AProgramThatCannotStartLeavesNothingOpen) {
#ifndef _WIN32
    HelperRun Warm;  // the wake pipe made once, before counting
    if (!Start(Warm, "exit:0", {}, {}, false)) return;
    WaitForEnd(Warm);
    Finish(Warm);
    int Before = OpenDescriptors();
#endif
    std::vector<ChildPipe> Pipes(2);
    Pipes[0].ChildWrites = false;
    Pipes[0].ChildNumber = 4;
    std::string Why;
    ASSERT_TRUE(MakeChildPipes(Pipes, Why)) << Why;
    Child C;
    EXPECT_FALSE(SpawnChild(HelperPath() + ".missing", {"missing"}, {}, Pipes, false, C, Why));
    EXPECT_NE(Why, "");
    for (const ChildPipe &P : Pipes) {
        EXPECT_EQ(P.ParentEnd, NO_PIPE);
        EXPECT_EQ(P.ChildEnd, NO_PIPE);
    }
    EXPECT_EQ(C.StdinEnd, NO_PIPE);
#ifndef _WIN32
    EXPECT_EQ(OpenDescriptors(), Before);
#endif
}

TEST(Spawn, AWriteToAChildGoneFailsWithoutEndingTheCaller) {
    HelperRun R;
    R.Pipes.assign(2, ChildPipe());
    R.Pipes[0].ChildWrites = false;
    R.Pipes[0].ChildNumber = 4;
    std::string Why;
    ASSERT_TRUE(MakeChildPipes(R.Pipes, Why)) << Why;
    // Told "-" for IN: it never reads it, and ends.
    ASSERT_TRUE(SpawnChild(HelperPath(), {"spawn_helper", "-", ChildNumberText(R.Pipes[1].Number), "exit:0"}, {},
                           R.Pipes, false, R.C, Why))
        << Why;
    EXPECT_EQ(WaitForEnd(R), 0);
    std::string Big(1 << 17, 'x');  // more than a pipe holds
    EXPECT_FALSE(WritePipe(InEnd(R), Big.data(), Big.size()));
    Finish(R);
}
