// The built intlzr with its secrets supplied without the environment: typed
// on a pseudo-terminal (no echo, stars, Backspace, malformed entries, check
// values, key components, Ctrl-C), refused on piped input, read from a
// protected file; the secret buffers locked into memory, or one warning
// where the limit does not allow it. The bench is the simulated one, in
// simulated time.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "child.h"
#include "demo_env.h"
#include "des_oracle.h"
#include "masked.h"
#include "../support/temp_path.h"

namespace {

// The child's side, after fork: the environment block, the arguments and the
// program, opened here: a child that has become another user (nobody) runs it
// from this descriptor, wherever the build tree lies (under root's home or a
// folder only its owner may enter, which that user could not pass).
struct Exec {
    std::vector<std::string> Strings, Args;
    std::vector<char *> Block, Argv;
    int Program = open(INTLZR_BIN, O_RDONLY | O_CLOEXEC);
    Exec(const Env &E, const std::vector<std::string> &Arguments) {
        for (const auto &KV : E)
            Strings.push_back(KV.first + "=" + KV.second);
        Strings.push_back("PATH=/usr/bin:/bin");
        for (std::string &S : Strings)
            Block.push_back(&S[0]);
        Block.push_back(nullptr);
        Args.push_back("intlzr");
        Args.insert(Args.end(), Arguments.begin(), Arguments.end());
        for (std::string &A : Args)
            Argv.push_back(&A[0]);
        Argv.push_back(nullptr);
    }
    ~Exec() {
        if (Program >= 0) close(Program);
    }
    Exec(const Exec &) = delete;
    Exec &operator=(const Exec &) = delete;
    [[noreturn]] void Run() {
        if (Program >= 0) fexecve(Program, Argv.data(), Block.data());
        _exit(127);
    }
};

const std::vector<std::string> SECRETS = {KEY1, KEY2, PIN, BACKDOOR};

// intlzr on a pseudo-terminal: standard input, output and error all on it,
// as an operator at a terminal has them.
class PtyRun {
  public:
    PtyRun(const Env &E, const std::vector<std::string> &Args = {}) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(slave_, &Before);
        Exec X(E, Args);
        Pid = fork();
        if (Pid == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            for (int Fd = 0; Fd < 3; ++Fd)
                dup2(slave_, Fd);
            close(master_);
            close(slave_);
            X.Run();
        }
    }
    ~PtyRun() {
        if (Pid > 0 && Status < -1) Wait(100);
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    PtyRun(const PtyRun &) = delete;
    PtyRun &operator=(const PtyRun &) = delete;

    // Reads what the program shows until Text has appeared after From (a
    // position in Seen); its position, or npos after TimeoutMs, or at once
    // once the program has ended and all it showed is read (what it never
    // showed will not come).
    size_t Until(const std::string &Text, size_t From = 0, int TimeoutMs = 10000) {
        auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (;;) {
            size_t At = Seen.find(Text, From);
            if (At != std::string::npos || std::chrono::steady_clock::now() > End) return At;
            pollfd P = {master_, POLLIN, 0};
            if (poll(&P, 1, 50) > 0) {
                char Buf[1024];
                ssize_t N = read(master_, Buf, sizeof Buf);
                if (N > 0) Seen.append(Buf, static_cast<size_t>(N));
                if (N <= 0) usleep(10000);
            } else if (Ended()) {
                return std::string::npos;
            }
        }
    }
    // True once the program has ended (its status kept for Wait).
    bool Ended() {
        if (Status >= -1) return true;
        int Raw = 0;
        if (Pid <= 0 || waitpid(Pid, &Raw, WNOHANG) != Pid) return false;
        Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128 + WTERMSIG(Raw);
        return true;
    }
    void Type(const std::string &Keys) {
        EXPECT_EQ(write(master_, Keys.data(), Keys.size()), static_cast<ssize_t>(Keys.size()));
    }
    int Wait(int TimeoutMs = 10000) {
        if (Status < -1) Status = WaitStatus(Pid, TimeoutMs);
        Until("\x01never", 0, 50);  // what is left to read
        return Status;
    }
    struct termios Now() {
        struct termios T {};
        tcgetattr(master_, &T);
        return T;
    }

    pid_t Pid = -1;
    int Status = -2;
    struct termios Before {};
    std::string Seen;  // everything the terminal showed

  private:
    int master_ = -1, slave_ = -1;
};

const std::string KEY_FORM = "(24 octal digits, eight triplets 000 to 377), then Enter: ";
const std::string CONFIRM = "; compare it with the sheet: Enter goes on, Ctrl-C stops.";

TEST(SecretsBinary, ATypedKeyNoEchoOneStarEachBackspaceItsCheckValueThenTheCards) {
    Env E = GoodEnv();
    E["ZEMBREL_KEY1"] = "ask";
    E["ZEMBREL_SIM_CARDS"] = "ok";
    PtyRun P(E);
    size_t Prompt = P.Until("intlzr: type ZEMBREL_KEY1 " + KEY_FORM);
    ASSERT_NE(Prompt, std::string::npos) << Masked(P.Seen);
    struct termios During = P.Now();
    EXPECT_EQ(During.c_lflag & (ECHO | ICANON), 0u) << "echo or line editing left on while a secret is typed";
    std::string Key = KEY1;
    P.Type(Key.substr(0, 10) + "7\x7f" + Key.substr(10) + "\r");
    size_t Shown = P.Until("intlzr: ZEMBREL_KEY1: check value " + OracleCheckValue(KEY1) + CONFIRM, Prompt);
    ASSERT_NE(Shown, std::string::npos) << Masked(P.Seen);
    std::string Entry = P.Seen.substr(Prompt, Shown - Prompt);
    EXPECT_TRUE(Same(Entry, "intlzr: type ZEMBREL_KEY1 " + KEY_FORM + std::string(11, '*') + "\b \b" +
                                std::string(14, '*') + "\r\n"));
    EXPECT_EQ(P.Until("Press any key to continue", Shown, 300), std::string::npos) << "went on before Enter";
    P.Type("\r");
    size_t Summary = P.Until("Press any key to continue...", Shown);
    ASSERT_NE(Summary, std::string::npos) << Masked(P.Seen);
    P.Type(" ");
    ASSERT_NE(P.Until("Zembrel initialized successfully.", Summary), std::string::npos) << Masked(P.Seen);
    P.Type("\x03");
    EXPECT_EQ(P.Wait(), 128 + SIGINT);
    EXPECT_EQ(P.Now().c_lflag, P.Before.c_lflag);
    ExpectNoPieceOf(SECRETS, P.Seen);
}

TEST(SecretsBinary, MalformedEntriesAreAskedAgainThreeEndWithStatusTwo) {
    Env E = GoodEnv();
    E["ZEMBREL_PIN"] = "ask";
    PtyRun P(E);
    const std::string Prompt = "intlzr: type ZEMBREL_PIN (8 decimal digits), then Enter: ";
    const std::string Refusal = "intlzr: ZEMBREL_PIN is malformed: it needs exactly 8 decimal digits.\r\n";
    size_t At = 0;
    for (const char *Bad : {"2468135", "2468135x", "246813570"}) {
        At = P.Until(Prompt, At);
        ASSERT_NE(At, std::string::npos) << Masked(P.Seen);
        P.Type(std::string(Bad) + "\r");
        At = P.Until(Refusal, At);
        ASSERT_NE(At, std::string::npos) << Masked(P.Seen);
    }
    EXPECT_EQ(P.Wait(), 2);
    EXPECT_NE(P.Seen.find("intlzr: ZEMBREL_PIN: 3 malformed entries; stopping.\r\n"), std::string::npos)
        << Masked(P.Seen);
    EXPECT_EQ(P.Seen.find("Options:"), std::string::npos) << "no summary after a refusal";
    EXPECT_EQ(P.Now().c_lflag, P.Before.c_lflag) << "terminal not given back";
    ExpectNoPieceOf(SECRETS, P.Seen);
    ExpectNoPieceOf({"2468135x", "246813570"}, P.Seen);
}

TEST(SecretsBinary, CtrlCWhileTypingStopsAndGivesTheTerminalBack) {
    for (const char *Stop : {"ctrl-c", "SIGTERM"}) {
        Env E = GoodEnv();
        E["ZEMBREL_BACKDOOR"] = "ask";
        PtyRun P(E);
        ASSERT_NE(P.Until("intlzr: type ZEMBREL_BACKDOOR"), std::string::npos) << Masked(P.Seen);
        P.Type("314");
        ASSERT_NE(P.Until("***"), std::string::npos) << Masked(P.Seen);
        if (std::strcmp(Stop, "ctrl-c") == 0) {
            P.Type("\x03");
        } else {
            kill(P.Pid, SIGTERM);
        }
        EXPECT_EQ(P.Wait(), std::strcmp(Stop, "ctrl-c") == 0 ? 128 + SIGINT : 128 + SIGTERM) << Stop << Masked(P.Seen);
        EXPECT_EQ(P.Now().c_lflag, P.Before.c_lflag) << Stop;
        EXPECT_NE(P.Seen.find("intlzr: stopped"), std::string::npos) << Masked(P.Seen);
        EXPECT_EQ(P.Seen.find("Options:"), std::string::npos) << Masked(P.Seen);
    }
}

TEST(SecretsBinary, KeyComponentsEachWithItsCheckValueThenTheCombinedKeys) {
    std::mt19937 Gen(2024);
    auto Random = [&Gen] {
        std::string K;
        for (int I = 0; I < 8; ++I) {
            char T[4];
            std::snprintf(T, sizeof T, "%03o", static_cast<unsigned>(Gen() % 256));
            K += T;
        }
        return K;
    };
    for (int N : {2, 3}) {
        Env E = GoodEnv();
        E["ZEMBREL_KEY1"] = "ask";
        E["ZEMBREL_KEY2"] = "ask";
        E["ZEMBREL_KEY_COMPONENTS"] = std::to_string(N);
        E["ZEMBREL_SIM_CARDS"] = "ok";
        PtyRun P(E);
        std::vector<std::string> Typed;
        size_t At = 0;
        for (const char *Name : {"ZEMBREL_KEY1", "ZEMBREL_KEY2"}) {
            std::string Combined(24, '0');
            for (int I = 1; I <= N; ++I) {
                std::string What = std::string(Name) + " component " + std::to_string(I) + " of " + std::to_string(N);
                At = P.Until("intlzr: type " + What + " " + KEY_FORM, At);
                ASSERT_NE(At, std::string::npos) << Masked(P.Seen);
                std::string Component = Random();
                Typed.push_back(Component);
                Combined = OracleCombine(Combined, Component);
                P.Type(Component + "\r");
                At = P.Until("intlzr: " + What + ": check value " + OracleCheckValue(Component) + CONFIRM, At);
                ASSERT_NE(At, std::string::npos) << What << "\n" << Masked(P.Seen);
                P.Type("\r");
            }
            Typed.push_back(Combined);
            At = P.Until("intlzr: " + std::string(Name) + ", " + std::to_string(N) +
                             " components combined: check value " + OracleCheckValue(Combined) + CONFIRM,
                         At);
            ASSERT_NE(At, std::string::npos) << Masked(P.Seen);
            P.Type("\r");
        }
        ASSERT_NE(P.Until("Press any key to continue...", At), std::string::npos) << Masked(P.Seen);
        P.Type(" ");
        ASSERT_NE(P.Until("Zembrel initialized successfully.", At), std::string::npos) << Masked(P.Seen);
        P.Type("\x03");
        EXPECT_EQ(P.Wait(), 128 + SIGINT);
        ExpectNoPieceOf(Typed, P.Seen);
        ExpectNoPieceOf(SECRETS, P.Seen);
    }
}

struct Piped {
    int Status = -1;
    std::string Out, Err;
};

// intlzr with pipes for its standard streams; Input is written, then
// standard input is closed. Before runs in the child before the program.
Piped RunPiped(const Env &E, const std::vector<std::string> &Args, const std::string &Input,
               const std::function<void(pid_t)> &WhileRunning = nullptr,
               const std::function<void()> &Before = nullptr) {
    int In[2], Out[2], Err[2];
    Piped R;
    if (pipe(In) || pipe(Out) || pipe(Err)) return R;
    Exec X(E, Args);
    pid_t Pid = fork();
    if (Pid == 0) {
        dup2(In[0], 0);
        dup2(Out[1], 1);
        dup2(Err[1], 2);
        for (int Fd : {In[0], In[1], Out[0], Out[1], Err[0], Err[1]})
            close(Fd);
        if (Before) Before();
        X.Run();
    }
    close(In[0]);
    close(Out[1]);
    close(Err[1]);
    signal(SIGPIPE, SIG_IGN);
    // A program that ends without reading its input (a refusal at the start)
    // may have closed the pipe before this write: EPIPE is no failure.
    if (!Input.empty() && write(In[1], Input.data(), Input.size()) < 0 && errno != EPIPE)
        ADD_FAILURE() << "write: " << std::strerror(errno);
    pollfd Fds[2] = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
    // Reads both outputs until Until is on standard output (empty: until
    // both end) or TimeoutMs is over.
    auto Read = [&](int TimeoutMs, const std::string &Until) {
        auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (std::chrono::steady_clock::now() < End && (Fds[0].fd >= 0 || Fds[1].fd >= 0)) {
            if (!Until.empty() && R.Out.find(Until) != std::string::npos) return;
            if (poll(Fds, 2, 50) <= 0) continue;
            for (pollfd &F : Fds) {
                if (F.fd < 0 || !(F.revents & (POLLIN | POLLHUP))) continue;
                char Buf[4096];
                ssize_t N = read(F.fd, Buf, sizeof Buf);
                if (N <= 0) {
                    close(F.fd);
                    F.fd = -1;
                    continue;
                }
                (F.fd == Out[0] ? R.Out : R.Err).append(Buf, static_cast<size_t>(N));
            }
        }
    };
    if (WhileRunning) {
        Read(10000, "Press any key to continue");
        WhileRunning(Pid);
    }
    close(In[1]);
    Read(20000, "");
    for (pollfd &F : Fds)
        if (F.fd >= 0) close(F.fd);
    R.Status = WaitStatus(Pid, 5000);
    return R;
}

TEST(SecretsBinary, TypingIsRefusedOnPipedInput) {
    struct Case {
        const char *Setting;  // set to ask, or unset with --ask
        bool AskOption;
        const char *Line;
    } Cases[] = {
        {"ZEMBREL_KEY2", false, "intlzr: ZEMBREL_KEY2: typing a secret needs a terminal on standard input"},
        {"ZEMBREL_PIN", true, "intlzr: ZEMBREL_PIN: typing a secret needs a terminal on standard input"},
    };
    for (const Case &C : Cases) {
        Env E = GoodEnv();
        if (C.AskOption) {
            E.erase(C.Setting);
        } else {
            E[C.Setting] = "ask";
        }
        Piped R = RunPiped(E, C.AskOption ? std::vector<std::string>{"--ask"} : std::vector<std::string>{}, "  ");
        EXPECT_EQ(R.Status, 2) << C.Setting;
        EXPECT_TRUE(Same(R.Out, ""));
        EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << Masked(R.Err);
        EXPECT_EQ(R.Err.rfind(C.Line, 0), 0u) << Masked(R.Err);
    }
}

class SecretsFileBinary : public ::testing::Test {
  protected:
    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    std::string File(const std::string &Text, mode_t Mode) {
        std::string PathName = TempPath("intlzr-secrets-XXXXXX");
        char *Path = &PathName[0];
        int Fd = mkstemp(Path);
        EXPECT_GE(Fd, 0);
        EXPECT_EQ(write(Fd, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
        close(Fd);
        chmod(Path, Mode);
        path_ = Path;
        return path_;
    }
    std::string path_;
};

TEST_F(SecretsFileBinary, AGoodFileRunsTheCardsAnOpenOneIsRefused) {
    const std::string Text = std::string("# demo values of the tests\nKEY1=") + KEY1 + "\nKEY2=" + KEY2 +
                             "\nPIN=" + PIN + "\nBACKDOOR=" + BACKDOOR + "\n";
    Env E = {{"ZEMBREL_DEVICE", "sim"}, {"ZEMBREL_SIM_TIME", "1"}, {"ZEMBREL_SIM_CARDS", "ok,badkey:1"}};
    E["ZEMBREL_SECRETS_FILE"] = File(Text, 0600);
    Piped R = RunPiped(E, {}, "abc");
    EXPECT_EQ(R.Status, 3) << Masked(R.Err);  // the end of input after a failed card
    EXPECT_NE(R.Out.find("Zembrel initialized successfully.\nPress any key...\n"
                         "Zembrel was not initialized.\nError return code: -5.\n"),
              std::string::npos)
        << Masked(R.Out);
    ExpectNoPieceOf(SECRETS, R.Out + R.Err);

    chmod(path_.c_str(), 0644);
    R = RunPiped(E, {}, "abc");
    EXPECT_EQ(R.Status, 2);
    EXPECT_TRUE(Same(R.Out, ""));
    EXPECT_TRUE(Same(R.Err, "intlzr: ZEMBREL_SECRETS_FILE=" + path_ +
                                ": readable or writable by group or others (mode 0644); chmod 600 " + path_ + ".\n"));
}

// The secret buffers are locked: the running program has locked memory; with
// a locked-memory limit of nothing it says so once and goes on.
TEST(SecretsBinary, SecretBuffersLockedOrOneWarning) {
    long LockedKb = -1;
    Piped R = RunPiped(GoodEnv(), {}, "", [&LockedKb](pid_t Pid) {
        std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
        std::string Line;
        while (std::getline(Status, Line))
            if (Line.rfind("VmLck:", 0) == 0) LockedKb = std::stol(Line.substr(6));
    });
    EXPECT_EQ(R.Status, 0) << Masked(R.Err);
    EXPECT_GT(LockedKb, 0) << "no memory locked";

    R = RunPiped(GoodEnv(), {}, "", nullptr, [] {
        struct rlimit None = {0, 0};
        setrlimit(RLIMIT_MEMLOCK, &None);
        if (geteuid() == 0) {  // root may lock beyond any limit; nobody may not
            setgroups(0, nullptr);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        }
    });
    EXPECT_EQ(R.Status, 0) << Masked(R.Err);
    EXPECT_NE(R.Out.find("Press any key to continue"), std::string::npos) << "it goes on";
    const std::string Warning = "intlzr: warning: secrets cannot be locked into memory (mlock: ";
    ASSERT_EQ(R.Err.rfind(Warning, 0), 0u) << Masked(R.Err);
    EXPECT_EQ(R.Err.find(Warning, 1), std::string::npos) << "one warning only:\n" << Masked(R.Err);
    EXPECT_NE(R.Err.find("ulimit -l"), std::string::npos) << Masked(R.Err);
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 2) << "the warning and the end of input:\n"
                                                               << Masked(R.Err);
}

}  // namespace
