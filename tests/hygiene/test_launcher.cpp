// The test launcher (support/test_launcher.cpp) against a test gone wrong
// (runaway.cpp): its folder, its file-size limit, its process group, the
// processes it leaves when it ends and when the launcher or its keeper is
// killed, its exit status passed on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_path.h"

namespace {

struct Outcome {
    int Status = -1;  // as a shell shows it: the exit status, or 128 + the signal
    bool Signalled = false;
    std::string Out, Err;
};

std::string ReadAll(const std::string &Path) {
    std::ifstream In(Path);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// The watchdog of the launcher run on PidFile (its command line names it),
// looked for up to 10 s: it names itself only once it has left the keeper's
// tree, which a loaded machine may take a while to get to; -1 if none.
pid_t Watchdog(const std::string &PidFile) {
    auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        DIR *Proc = opendir("/proc");
        pid_t Found = -1;
        while (dirent *E = Proc ? readdir(Proc) : nullptr) {
            pid_t Pid = static_cast<pid_t>(atoi(E->d_name));
            if (Pid <= 0) continue;
            std::string Comm = ReadAll("/proc/" + std::to_string(Pid) + "/comm");
            std::string Cmdline = ReadAll("/proc/" + std::to_string(Pid) + "/cmdline");
            if (Comm == "launcher-watch\n" && Cmdline.find(PidFile) != std::string::npos) Found = Pid;
        }
        if (Proc) closedir(Proc);
        if (Found > 0 || std::chrono::steady_clock::now() > End) return Found;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A folder of this test's own, under its TMPDIR: the base of the launcher
// runs here, so that no other test's launcher sweeps it.
class Launcher : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string Template = TempPath("launcher-XXXXXX");
        ASSERT_NE(mkdtemp(&Template[0]), nullptr);
        Base = Template;
    }
    void TearDown() override {
        for (pid_t Pid : Started)
            if (Alive(Pid)) kill(Pid, SIGKILL);
        std::string Cmd = "chmod -R u+rwx '" + Base + "' 2>/dev/null; rm -rf '" + Base + "'";
        if (system(Cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << Base;
    }

    // The launcher run on the runaway with Args, its output collected;
    // Env ("NAME=VALUE") added to the environment. Bounded at 20 s.
    pid_t Start(const std::vector<std::string> &Args, const std::vector<std::string> &Env = {}) {
        std::string OutPath = Base + "/out", ErrPath = Base + "/err";
        pid_t Pid = fork();
        if (Pid == 0) {
            setenv("TMPDIR", Base.c_str(), 1);
            for (const std::string &E : Env)
                putenv(strdup(E.c_str()));
            int Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(Out, 1);
            dup2(Err, 2);
            std::vector<std::string> Strings = {LAUNCHER, RUNAWAY};
            Strings.insert(Strings.end(), Args.begin(), Args.end());
            std::vector<char *> Argv;
            for (std::string &S : Strings)
                Argv.push_back(&S[0]);
            Argv.push_back(nullptr);
            execv(LAUNCHER, Argv.data());
            _exit(127);
        }
        return Pid;
    }
    Outcome Finish(pid_t Pid, int TimeoutMs = 20000) {
        Outcome R;
        auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        int Status = 0;
        while (waitpid(Pid, &Status, WNOHANG) != Pid) {
            if (std::chrono::steady_clock::now() > End) {
                kill(Pid, SIGKILL);
                waitpid(Pid, &Status, 0);
                ADD_FAILURE() << "the launcher did not end within " << TimeoutMs << " ms";
                return R;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
        R.Signalled = WIFSIGNALED(Status);
        R.Out = ReadAll(Base + "/out");
        R.Err = ReadAll(Base + "/err");
        return R;
    }
    Outcome Launch(const std::vector<std::string> &Args, const std::vector<std::string> &Env = {}) {
        return Finish(Start(Args, Env));
    }

    // A launcher run on the runaway's detach, the four process ids it
    // writes and the launcher's watchdog.
    struct DetachedRun {
        pid_t Launcher = -1;
        std::vector<pid_t> Pids;
        pid_t Watch = -1;
    };
    void StartDetached(DetachedRun &Run) {
        std::string PidFile = Base + "/pids";
        Run.Launcher = Start({"detach", PidFile, "wait"});
        Run.Pids = Detached(PidFile);
        ASSERT_EQ(Run.Pids.size(), 4u);
        Run.Watch = Watchdog(PidFile);
        ASSERT_GT(Run.Watch, 0) << "no watchdog of the launcher";
    }

    // The four process ids the runaway's detach writes, once it has.
    std::vector<pid_t> Detached(const std::string &PidFile) {
        auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (access(PidFile.c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() > End) {
                ADD_FAILURE() << "the runaway did not write " << PidFile << " within 10 s";
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::istringstream In(ReadAll(PidFile));
        std::vector<pid_t> Pids(4, -1);
        In >> Pids[0] >> Pids[1] >> Pids[2] >> Pids[3];
        Started.insert(Started.end(), Pids.begin() + 1, Pids.end());
        return Pids;
    }

    // Whether Pid is a process that has not ended (a zombie has).
    static bool Alive(pid_t Pid) {
        std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
        std::string Line;
        if (Pid <= 0 || !std::getline(In, Line)) return false;
        size_t Close = Line.rfind(')');
        return Close != std::string::npos && Close + 2 < Line.size() && Line[Close + 2] != 'Z';
    }
    // Waits up to 5 s for Pid to end; whether it did.
    static bool Ends(pid_t Pid) {
        auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Alive(Pid)) {
            if (std::chrono::steady_clock::now() > End) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The keepers' folders left under the base.
    std::vector<std::string> Folders() {
        std::vector<std::string> Names;
        if (DIR *D = opendir(Base.c_str())) {
            while (dirent *E = readdir(D))
                if (std::string(E->d_name).rfind("intlzr-test.", 0) == 0) Names.push_back(E->d_name);
            closedir(D);
        }
        return Names;
    }

    std::string Base;
    std::vector<pid_t> Started;
};

TEST_F(Launcher, GivesTheTestAFolderAGroupAndAFileLimitOfItsOwn) {
    Outcome R = Launch({"env"});
    ASSERT_EQ(R.Status, 0) << R.Err;
    std::istringstream In(R.Out);
    std::string Tmp, Marker, Leader, Limit;
    std::getline(In, Tmp);
    std::getline(In, Marker);
    std::getline(In, Leader);
    std::getline(In, Limit);
    EXPECT_EQ(Tmp.rfind(Base + "/intlzr-test.", 0), 0u) << Tmp;
    EXPECT_EQ(Tmp.substr(Tmp.size() - 4), "/tmp") << Tmp;
    EXPECT_EQ(Tmp, Base + "/intlzr-test." + Marker + "/tmp");
    EXPECT_EQ(Leader, "1") << "the test is not the leader of a process group of its own";
    EXPECT_EQ(Limit, std::to_string(1ULL << 30));
    EXPECT_TRUE(Folders().empty()) << "the test's folder is left: " << Folders()[0];
}

TEST_F(Launcher, AWriteBeyondTheFileLimitFailsWithEFBIG) {
    Outcome R = Launch({"write", std::to_string(3 << 20)}, {"INTLZR_TEST_FILE_LIMIT_MB=1"});
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    EXPECT_EQ(R.Out, std::to_string(1 << 20) + " " + strerror(EFBIG) + "\n");
    EXPECT_TRUE(Folders().empty());
}

TEST_F(Launcher, EndsWhatTheTestLeftRunningWhenItEnds) {
    std::string PidFile = Base + "/pids";
    pid_t L = Start({"detach", PidFile});
    std::vector<pid_t> Pids = Detached(PidFile);
    Outcome R = Finish(L);
    ASSERT_EQ(Pids.size(), 4u);
    EXPECT_EQ(R.Status, 0) << R.Err;
    // Both are gone by the time the launcher ends, not only soon after.
    EXPECT_FALSE(Alive(Pids[1])) << "the process in a session of its own outlived the test";
    EXPECT_FALSE(Alive(Pids[2])) << "the process without the environment outlived the test";
    // Each named once (by its command's name, or the runaway's before it ran sleep).
    for (int I : {1, 2}) {
        std::string Named = "left process " + std::to_string(Pids[static_cast<size_t>(I)]) + " (";
        size_t At = R.Err.find(Named);
        EXPECT_NE(At, std::string::npos) << R.Err;
        if (At != std::string::npos) {
            EXPECT_EQ(R.Err.find(Named, At + 1), std::string::npos) << R.Err;
        }
    }
    EXPECT_TRUE(Folders().empty());
}

// CTest ends a test at its time limit with SIGKILL to the launcher; ctest
// killed ends the launcher too.
TEST_F(Launcher, EndsEverythingOfTheTestWhenTheLauncherIsKilled) {
    std::string PidFile = Base + "/pids";
    pid_t L = Start({"detach", PidFile, "wait"});
    std::vector<pid_t> Pids = Detached(PidFile);
    ASSERT_EQ(Pids.size(), 4u);
    kill(L, SIGKILL);
    Finish(L);
    EXPECT_TRUE(Ends(Pids[1])) << "the process in a session of its own still runs 5 s after the launcher was killed";
    EXPECT_TRUE(Ends(Pids[2])) << "the process without the environment still runs 5 s after the launcher was killed";
    EXPECT_TRUE(Ends(Pids[0])) << "the keeper still runs 5 s after the launcher was killed";
    EXPECT_TRUE(Ends(Pids[3])) << "the test itself still runs 5 s after the launcher was killed";
    EXPECT_TRUE(Folders().empty());
}

// The same through CTest itself, as a test that passes its time limit.
TEST_F(Launcher, EndsEverythingOfATestCTestEndsAtItsTimeLimit) {
    std::string PidFile = Base + "/pids", Project = Base + "/project";
    ASSERT_EQ(mkdir(Project.c_str(), 0700), 0);
    std::ofstream(Project + "/CTestTestfile.cmake")
        << "add_test(hang \"" LAUNCHER "\" \"" RUNAWAY "\" detach \"" << PidFile << "\" wait)\n"
        << "set_tests_properties(hang PROPERTIES TIMEOUT 1)\n";
    pid_t Ctest = fork();
    if (Ctest == 0) {
        setenv("TMPDIR", Base.c_str(), 1);
        int Null = open("/dev/null", O_WRONLY);
        dup2(Null, 1);
        dup2(Null, 2);
        if (chdir(Project.c_str()) != 0) _exit(126);
        execl(CTEST, CTEST, static_cast<char *>(nullptr));
        _exit(127);
    }
    Outcome R = Finish(Ctest, 30000);
    EXPECT_EQ(R.Status, 8) << "ctest did not report the test failed (its time limit)";
    std::vector<pid_t> Pids = Detached(PidFile);
    ASSERT_EQ(Pids.size(), 4u);
    EXPECT_TRUE(Ends(Pids[1])) << "the process in a session of its own still runs 5 s after CTest ended the test";
    EXPECT_TRUE(Ends(Pids[2])) << "the process without the environment still runs 5 s after CTest ended the test";
    EXPECT_TRUE(Ends(Pids[3])) << "the test still runs 5 s after CTest ended it";
    auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Folders().empty() && std::chrono::steady_clock::now() < End)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Folders().empty()) << "the test's folder is left";
}

// A keeper killed alone: its watchdog ends what it kept and removes the folder.
TEST_F(Launcher, AKilledKeepersWatchdogEndsWhatItKept) {
    DetachedRun Run;
    ASSERT_NO_FATAL_FAILURE(StartDetached(Run));
    pid_t L = Run.Launcher, Watch = Run.Watch;
    const std::vector<pid_t> &Pids = Run.Pids;
    kill(Pids[0], SIGKILL);
    Finish(L);
    EXPECT_TRUE(Ends(Pids[1])) << "the marked process still runs 5 s after its keeper was killed";
    EXPECT_TRUE(Ends(Watch)) << "the watchdog still runs 5 s after the keeper was killed";
    EXPECT_TRUE(Folders().empty()) << "the killed keeper's folder is left";
    // Without the marker and its session, outside the keeper's reach.
    kill(Pids[2], SIGKILL);
}

// A keeper and its watchdog killed outright leave the folder and what the
// keeper kept; the next launcher's start kills what carries the marker and
// removes the folder.
TEST_F(Launcher, TheNextRunSweepsWhatAKilledKeeperLeft) {
    DetachedRun Run;
    ASSERT_NO_FATAL_FAILURE(StartDetached(Run));
    pid_t L = Run.Launcher, Watch = Run.Watch;
    const std::vector<pid_t> &Pids = Run.Pids;
    kill(Watch, SIGKILL);
    ASSERT_TRUE(Ends(Watch));
    kill(Pids[0], SIGKILL);
    kill(L, SIGKILL);
    Finish(L);
    ASSERT_TRUE(Ends(Pids[0]));
    ASSERT_EQ(Folders().size(), 1u);
    ASSERT_TRUE(Alive(Pids[1]));

    Outcome R = Launch({"exit", "0"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(Ends(Pids[1])) << "the marked process of the killed run still runs";
    EXPECT_TRUE(Folders().empty()) << "the killed run's folder is left";
    EXPECT_NE(R.Err.find("removed what the run "), std::string::npos) << R.Err;
    // The one that dropped its environment and its session cannot be told
    // from any other process once its keeper is gone.
    kill(Pids[2], SIGKILL);
}

// What the test left is asked to end (SIGTERM) before it is killed: a
// server it started stops as it should (its shared memory given back, its
// folder removed). When the test ends, and when the launcher is killed (ctest
// killed); one that does not listen is killed all the same once the grace
// of a few seconds is over.
TEST_F(Launcher, WhatTheTestLeftIsAskedToEndBeforeItIsKilled) {
    struct Case {
        const char *What;
        const char *Then;  // "" the test ends; "wait" or "deaf" it waits, and the launcher is killed
        bool Asked;
    } Cases[] = {
        {"the test ended", "", true},
        {"the launcher killed", "wait", true},
        {"the launcher killed, the process deaf to SIGTERM", "deaf", false},
    };
    int N = 0;
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        std::string PidFile = Base + "/polite-" + std::to_string(++N), AskedFile = PidFile + ".asked";
        std::vector<std::string> Args = {"polite", PidFile, AskedFile};
        if (*C.Then) Args.push_back(C.Then);
        pid_t L = Start(Args);
        auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (access(PidFile.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < End)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pid_t Left = static_cast<pid_t>(atoi(ReadAll(PidFile).c_str()));
        ASSERT_GT(Left, 0) << "the runaway did not write " << PidFile << " within 10 s";
        Started.push_back(Left);
        if (*C.Then) kill(L, SIGKILL);
        Outcome R = Finish(L);
        if (!*C.Then) {
            EXPECT_EQ(R.Status, 0) << R.Err;
            EXPECT_FALSE(Alive(Left)) << "the process the test left outlived the launcher";
            EXPECT_NE(R.Err.find("left process " + std::to_string(Left) + " ("), std::string::npos) << R.Err;
        }
        // The grace (10 s) and a bound of 5 s more.
        auto Gone = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (Alive(Left) && std::chrono::steady_clock::now() < Gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(Alive(Left)) << "the process the test left still runs 10 s after the launcher ended";
        EXPECT_EQ(ReadAll(AskedFile), C.Asked ? "asked" : "");
        auto Cleared = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!Folders().empty() && std::chrono::steady_clock::now() < Cleared)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(Folders().empty()) << "the test's folder is left";
    }
}

TEST_F(Launcher, PassesOnTheTestsStatus) {
    struct Case {
        std::vector<std::string> Args;
        int Status;
    } Cases[] = {
        {{"exit", "0"}, 0}, {{"exit", "1"}, 1}, {{"exit", "77"}, 77},
        {{"signal", std::to_string(SIGABRT)}, 128 + SIGABRT}, {{"signal", std::to_string(SIGSEGV)}, 128 + SIGSEGV},
    };
    for (const Case &C : Cases) {
        Outcome R = Launch(C.Args);
        EXPECT_EQ(R.Status, C.Status) << C.Args[0] << " " << C.Args[1] << ": " << R.Err;
        EXPECT_EQ(R.Signalled, C.Args[0] == "signal") << C.Args[0] << " " << C.Args[1] << ": ended by a signal or not";
    }
    Outcome Missing = Finish([&] {
        pid_t Pid = fork();
        if (Pid == 0) {
            setenv("TMPDIR", Base.c_str(), 1);
            int Null = open("/dev/null", O_WRONLY);
            dup2(Null, 2);
            execl(LAUNCHER, LAUNCHER, "/nonexistent/program", static_cast<char *>(nullptr));
            _exit(126);
        }
        return Pid;
    }());
    EXPECT_EQ(Missing.Status, 127);
    EXPECT_TRUE(Folders().empty());
}

} // namespace
