// The built intlzr as an operator on a terminal and a script on pipes see
// it: the status line, the meaning of a code and the totals on a terminal
// only; on pipes, standard output carries exactly the program's own lines,
// and the record file the rest. The simulated bench, in simulated time.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "demo_env.h"
#include "mask_seconds.h"
#include "../support/temp_path.h"

namespace {


const char *const SUMMARY =
    "Options:\n 110 134 002\nKeys(2):\n *** *** *** *** *** *** *** ***\n *** *** *** *** *** *** *** ***\n"
    "UserID:\n 111 112 113 114 115 116 117 120\nPIN:\n ********\n\nPress any key to continue...\n\n";

// Forks and runs intlzr with Env and Args; In, Out, Err become its 0, 1, 2.
// FileLimit >= 0: no file it writes can grow beyond that many bytes.
pid_t Spawn(const Env &E, const std::vector<std::string> &Args, int In, int Out, int Err, bool Terminal,
            long FileLimit = -1) {
    std::vector<std::string> Keep = {"PATH=/usr/bin:/bin"};
    for (const auto &KV : E)
        Keep.push_back(KV.first + "=" + KV.second);
    std::vector<std::string> ArgKeep = {"intlzr"};
    ArgKeep.insert(ArgKeep.end(), Args.begin(), Args.end());
    pid_t Pid = fork();
    if (Pid == 0) {
        if (Terminal) {
            setsid();
            ioctl(In, TIOCSCTTY, 0);
        }
        dup2(In, 0);
        dup2(Out, 1);
        dup2(Err, 2);
        if (FileLimit >= 0) {
            struct rlimit Limit = {static_cast<rlim_t>(FileLimit), static_cast<rlim_t>(FileLimit)};
            setrlimit(RLIMIT_FSIZE, &Limit);
            signal(SIGXFSZ, SIG_IGN);  // a write beyond it fails with EFBIG instead
        }
        ExecExactly(INTLZR_BIN, ArgKeep, Keep);
    }
    return Pid;
}

// Screen with each check value that has the right form (eight upper-case
// hexadecimal digits after "check value: ") shown as "########".
std::string CheckValuesHidden(std::string Screen) {
    const std::string Label = "check value: ";
    for (size_t At = Screen.find(Label); At != std::string::npos; At = Screen.find(Label, At + 1)) {
        size_t Value = At + Label.size();
        if (Screen.size() - Value < 8) break;
        bool Hex = true;
        for (size_t I = Value; I < Value + 8; ++I)
            Hex = Hex && ((Screen[I] >= '0' && Screen[I] <= '9') || (Screen[I] >= 'A' && Screen[I] <= 'F'));
        if (Hex) Screen.replace(Value, 8, 8, '#');
    }
    return Screen;
}

// intlzr on a pseudo-terminal (standard output and error both on it).
class OnTerminal {
  public:
    OnTerminal(const Env &E, const std::vector<std::string> &Args = {}, unsigned short Columns = 80) {
        struct winsize Size = {24, Columns, 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &Size) != 0) ADD_FAILURE() << "openpty";
        pid_ = Spawn(E, Args, slave_, slave_, slave_, true);
        close(slave_);
    }
    ~OnTerminal() {
        if (pid_ > 0) WaitStatus(pid_, 5000);
        close(master_);
    }
    // Reads until Text has appeared after From (in the screen with "\r\n"
    // as "\n"); false when it does not come within the time.
    bool WaitFor(const std::string &Text, size_t From = 0, int TimeoutMs = 20000) {
        auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (Screen().find(Text, From) == std::string::npos) {
            if (std::chrono::steady_clock::now() > End) return false;
            pollfd P = {master_, POLLIN, 0};
            if (poll(&P, 1, 100) <= 0) continue;
            char Buf[4096];
            ssize_t N = read(master_, Buf, sizeof Buf);
            if (N <= 0) return Screen().find(Text, From) != std::string::npos;  // the program has ended
            raw_.append(Buf, static_cast<size_t>(N));
        }
        return true;
    }
    void Send(const char *Keys) { ASSERT_EQ(write(master_, Keys, strlen(Keys)), static_cast<ssize_t>(strlen(Keys))); }
    int Finish() {
        WaitFor("\x01never", 0, 300);  // what is still on its way
        int Status = WaitStatus(pid_, 5000);
        pid_ = -1;
        return Status;
    }
    // The terminal takes a new size (the kernel tells the program with
    // SIGWINCH, as a terminal window does; sent here too, as xterm does).
    void Resize(unsigned short Columns) {
        struct winsize Size = {24, Columns, 0, 0};
        ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &Size), 0);
        kill(pid_, SIGWINCH);
    }
    // Everything the terminal received, as it came.
    const std::string &Raw() const { return raw_; }
    std::string Screen() const {
        std::string S;
        for (size_t I = 0; I < raw_.size(); ++I)
            if (raw_[I] != '\r' || I + 1 == raw_.size() || raw_[I + 1] != '\n') S += raw_[I];
        return S;
    }

  private:
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    std::string raw_;
};

// The status lines drawn in Raw at or after From: each text between a
// carriage return and the erase to the end of the line, with no line break.
std::vector<std::string> StatusLines(const std::string &Raw, size_t From = 0) {
    std::vector<std::string> Lines;
    for (size_t At = Raw.find('\r', From); At != std::string::npos; At = Raw.find('\r', At + 1)) {
        size_t End = Raw.find("\033[K", At);
        if (End == std::string::npos) break;
        std::string Text = Raw.substr(At + 1, End - At - 1);
        if (!Text.empty() && Text.find_first_of("\r\n") == std::string::npos) Lines.push_back(Text);
    }
    return Lines;
}

// On a terminal the device and the key check values stand between the
// profile and the prompt that asks for the key: all on the screen before
// the program waits for it, nothing after the prompt until the key.
TEST(ProductionBinary, OnATerminalTheDeviceAndCheckValuesComeBeforeThePromptForTheKey) {
    const std::string Head =
        "Options:\n 110 134 002\nKeys(2):\n *** *** *** *** *** *** *** ***\n *** *** *** *** *** *** *** ***\n"
        "UserID:\n 111 112 113 114 115 116 117 120\nPIN:\n ********\n";
    const std::string Prompt = "\nPress any key to continue...\n\n";
    ASSERT_EQ(Head + Prompt, SUMMARY);
    struct Case {
        std::vector<std::string> Args;
        std::string Lines;  // between the profile and the prompt
    } Cases[] = {
        {{}, "COM1: simulated bench\nKey 1 check value: ########\nKey 2 check value: ########\n"},
        {{"--batch", "lot 7"}, "COM1: simulated bench\nBatch: lot 7\nKey 1 check value: ########\nKey 2 check value: ########\n"},
    };
    for (const Case &C : Cases) {
        Env E = GoodEnv("ok");
        E["TERM"] = "xterm";
        OnTerminal T(E, C.Args);
        ASSERT_TRUE(T.WaitFor(Prompt)) << T.Screen();
        T.WaitFor("\x01never", 0, 300);  // anything more that would come before the key
        EXPECT_EQ(CheckValuesHidden(T.Screen()), "\033[H\033[2J" + Head + C.Lines + Prompt);
        T.Send(" ");
        ASSERT_TRUE(T.WaitFor("Press any key...\n")) << T.Screen();
        T.Send("\x03");
        ASSERT_TRUE(T.WaitFor("port released.\n")) << T.Screen();
        EXPECT_EQ(T.Finish(), 130);
        // Shown once: not again before the prompt after each card.
        EXPECT_EQ(T.Screen().find("COM1: "), T.Screen().rfind("COM1: ")) << T.Screen();
    }
}

// The status line is cut to one column short of the terminal's width, so it
// never wraps; after a resize (SIGWINCH) the next redraw fits the new width,
// during a card and in the hands-free pause, where nothing but the resize
// draws the line again.
TEST(ProductionBinary, TheStatusLineFitsTheTerminalAndFollowsAResize) {
    // During a card: a long wait for the card, 30 columns, then 20 (should
    // the first card be done before the resize is taken, the second shows it).
    {
        Env E = GoodEnv("lateseat:3600,lateseat:3600");
        E["TERM"] = "xterm";
        OnTerminal T(E, {}, 30);
        ASSERT_TRUE(T.WaitFor("Press any key to continue...\n\n")) << T.Screen();
        T.Send(" ");
        ASSERT_TRUE(T.WaitFor("\rCard 1: waiting for a card (")) << T.Screen();
        size_t Mark = T.Raw().size();
        T.Resize(20);
        // Lines already on their way may still have the old width: wait for
        // the first that fits the new one; from there on every line fits.
        size_t Fits = std::string::npos;
        ASSERT_TRUE(T.WaitFor("Press any key...\n")) << T.Screen();
        T.Send(" ");
        size_t Card2 = T.Screen().find("Press any key...\n");
        ASSERT_TRUE(T.WaitFor("Press any key...\n", Card2 + 1)) << T.Screen();
        T.Send("\x03");
        ASSERT_TRUE(T.WaitFor("port released.\n")) << T.Screen();
        EXPECT_EQ(T.Finish(), 130);
        std::vector<std::string> Before = StatusLines(T.Raw().substr(0, Mark));
        ASSERT_FALSE(Before.empty());
        for (const std::string &L : Before) EXPECT_LT(L.size(), 30u) << L;
        EXPECT_NE(std::find(Before.begin(), Before.end(), "Card 1: waiting for a card (0"), Before.end());
        std::vector<std::string> After = StatusLines(T.Raw(), Mark);
        for (size_t I = 0; I < After.size(); ++I)
            if (Fits == std::string::npos && After[I].size() < 20) Fits = I;
        ASSERT_NE(Fits, std::string::npos) << T.Raw().substr(Mark);
        for (size_t I = Fits; I < After.size(); ++I) EXPECT_LT(After[I].size(), 20u) << After[I];
        EXPECT_EQ(After[Fits].size(), 19u) << After[Fits];  // cut, not merely short
        EXPECT_EQ(After[Fits].rfind("Card ", 0), 0u) << After[Fits];
    }
    // In the hands-free pause: the line stands still until the resize.
    {
        Env E = GoodEnv("leftin,ok");
        E["TERM"] = "xterm";
        OnTerminal T(E, {"--continuous"}, 60);
        ASSERT_TRUE(T.WaitFor("Press any key to continue...\n\n")) << T.Screen();
        T.Send(" ");
        ASSERT_TRUE(T.WaitFor("take the card out (")) << T.Screen();
        T.Send(" ");
        const std::string Paused = "\rCard 1 done: paused, press any key to go on\033[K";
        ASSERT_TRUE(T.WaitFor(Paused)) << T.Screen();
        size_t Mark = T.Screen().size();
        T.Resize(30);
        ASSERT_TRUE(T.WaitFor("\rCard 1 done: paused, press an\033[K", Mark)) << T.Screen().substr(Mark);
        T.Resize(120);
        size_t Wide = T.Screen().size();
        ASSERT_TRUE(T.WaitFor(Paused, Wide)) << T.Screen().substr(Wide);
        T.Send("\x03");
        ASSERT_TRUE(T.WaitFor("port released.\n")) << T.Screen();
        EXPECT_EQ(T.Finish(), 130);
    }
}

TEST(ProductionBinary, OnATerminalTheStatusLineGoesBeforeTheResultLinesAndTotalsFollowThem) {
    Env E = GoodEnv("ok,badkey:2,lateseat:3600");
    E["TERM"] = "xterm";
    OnTerminal T(E);
    ASSERT_TRUE(T.WaitFor("Press any key to continue...\n\n")) << T.Screen();
    T.Send(" ");
    ASSERT_TRUE(T.WaitFor("Press any key...\n")) << T.Screen();
    T.Send(" ");
    size_t Card2 = T.Screen().find("Press any key...\n");
    ASSERT_TRUE(T.WaitFor("Press any key...\n", Card2 + 1)) << T.Screen();
    T.Send(" ");
    ASSERT_TRUE(T.WaitFor("\rCard 3: waiting for a card (")) << T.Screen();
    T.Send("\x03");
    ASSERT_TRUE(T.WaitFor("port released.\n")) << T.Screen();
    EXPECT_EQ(T.Finish(), 130);
    std::string S = MaskSeconds(T.Screen());

    EXPECT_NE(CheckValuesHidden(S).find(" ********\nCOM1: simulated bench\n"
                                        "Key 1 check value: ########\n"
                                        "Key 2 check value: ########\n"
                                        "\nPress any key to continue...\n\n"
                                        "\rCard 1: waiting for a card (0 s)\033[K"),
              std::string::npos)
        << S;
    size_t At = 0;
    for (const char *Step :
         {"\rCard 1: linking (", "\rCard 1: options (", "\rCard 1: key 1 of 2 (", "\rCard 1: key 2 of 2 (",
          "\rCard 1: user ID (", "\rCard 1: PIN (", "\rCard 1: releasing (",
          "\033[K\r\033[KZembrel initialized successfully.\n\033[1;32mPASS\033[0m card 1, cycle N s\n"
          "Cards so far: 1, passed 1, failed 0.\nPress any key...\n\rCard 2: waiting",
          "\rCard 2: key 2 of 2 (",
          "\033[K\r\033[KZembrel was not initialized.\nError return code: -5.\n"
          "\033[1;31mFAIL\033[0m card 2, code -5, cycle N s\n"
          "What failed: the card did not show the check value of key 2 after it was keyed in.\n"
          "Cards so far: 2, passed 1, failed 1.\nPress any key...\n\rCard 3: waiting",
          // Ctrl-C makes the terminal discard the output still on its way
          // (no NOFLSH): the status line may end anywhere before the erase.
          "\r\033[K\nintlzr: stopped (Interrupt); RTS dropped, port released.\n"}) {
        size_t Found = S.find(Step, At);
        EXPECT_NE(Found, std::string::npos) << "after " << At << ": " << Step << "\n" << S;
        if (Found != std::string::npos) At = Found;
    }
    for (const char *Secret : {KEY1, KEY2, PIN, BACKDOOR})
        EXPECT_EQ(S.find(std::string(Secret).substr(0, 6)), std::string::npos);
}

// Ctrl-C on a terminal: the program's stop line, then the session's totals
// with the batch and the operator as given (escaped).
TEST(ProductionBinary, CtrlCOnATerminalEndsWithTheClosingSummary) {
    Env E = GoodEnv("ok,badkey:2,lateseat:3600");
    E["TERM"] = "xterm";
    E["ZEMBREL_OPERATOR"] = "Ana\x1b";
    OnTerminal T(E, {"--batch", "lot 7"});
    ASSERT_TRUE(T.WaitFor("Press any key to continue...\n\n")) << T.Screen();
    EXPECT_NE(T.Screen().find("\nBatch: lot 7\nOperator: Ana\\x1b\nKey 1 check value: "), std::string::npos)
        << T.Screen();
    T.Send(" ");
    ASSERT_TRUE(T.WaitFor("Press any key...\n")) << T.Screen();
    T.Send(" ");
    size_t Card2 = T.Screen().find("Press any key...\n");
    ASSERT_TRUE(T.WaitFor("Press any key...\n", Card2 + 1)) << T.Screen();
    T.Send(" ");
    ASSERT_TRUE(T.WaitFor("\rCard 3: waiting for a card (")) << T.Screen();
    T.Send("\x03");
    ASSERT_TRUE(T.WaitFor("longest ")) << T.Screen();
    EXPECT_EQ(T.Finish(), 130);
    std::string S = T.Screen();
    const std::string Ending =
        "\nintlzr: stopped (Interrupt); RTS dropped, port released.\n"
        "Session ended (stopped (Interrupt)). Cards: 2, passed 1, failed 1, yield 50.0 %.\n"
        "Batch: lot 7\nOperator: Ana\\x1b\n"
        "Result codes (code: cards): 0: 1, -5: 1.\n"
        "Cycle: median N s, longest N s.\n";
    std::string Masked = MaskSeconds(S);
    EXPECT_TRUE(Masked.size() >= Ending.size() && Masked.compare(Masked.size() - Ending.size(), Ending.size(), Ending) == 0)
        << S;
}

// A zembrel-bench server on loopback serving Cards; its port once it serves.
struct BenchServer {
    explicit BenchServer(const std::string &Cards) {
        int Out[2];
        if (pipe(Out) != 0) return;
        Pid = fork();
        if (Pid == 0) {
            dup2(Out[1], 1);
            dup2(Out[1], 2);
            ExecExactly(ZEMBREL_BENCH_BIN, {"zembrel-bench", "0", Cards},
                        {"PATH=/usr/bin:/bin", "ZEMBREL_BACKDOOR=314159", "ZEMBREL_DEVICE=sim"});
        }
        close(Out[1]);
        Output = Out[0];
        std::string Seen;
        auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Port.empty() && std::chrono::steady_clock::now() < End) {
            pollfd P = {Output, POLLIN, 0};
            if (poll(&P, 1, 100) <= 0) continue;
            char Buf[512];
            ssize_t N = read(Output, Buf, sizeof Buf);
            if (N <= 0) break;
            Seen.append(Buf, static_cast<size_t>(N));
            size_t At = Seen.find("rfc2217://127.0.0.1:");
            size_t Digits = At == std::string::npos ? At : Seen.find_first_not_of("0123456789", At + 20);
            if (Digits != std::string::npos && Digits > At + 20) Port = Seen.substr(At + 20, Digits - At - 20);
        }
    }
    ~BenchServer() {
        Kill();
        if (Output >= 0) close(Output);
    }
    void Kill() {
        if (Pid <= 0) return;
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Pid = -1;
    }
    pid_t Pid = -1;
    int Output = -1;
    std::string Port;
};

// The device lost mid-card on a terminal (the server gone): the closing
// summary of the cards done, and the same figures in the end record.
TEST(ProductionBinary, ADeviceLostOnATerminalEndsWithTheClosingSummary) {
    BenchServer Bench("ok,badkey:2");
    ASSERT_FALSE(Bench.Port.empty()) << "zembrel-bench did not serve";
    std::string Log = TempPath("intlzr-lost-" + std::to_string(getpid()) + ".jsonl");
    unlink(Log.c_str());
    Env E = GoodEnv("ok");
    E.erase("ZEMBREL_SIM_CARDS");
    E.erase("ZEMBREL_SIM_TIME");
    E["ZEMBREL_DEVICE"] = "rfc2217://127.0.0.1:" + Bench.Port;
    E["ZEMBREL_LOG"] = Log;
    E["TERM"] = "xterm";
    OnTerminal T(E);
    ASSERT_TRUE(T.WaitFor("Press any key to continue...\n\n")) << T.Screen();
    T.Send(" ");
    ASSERT_TRUE(T.WaitFor("Cards so far: 1,", 0, 60000)) << T.Screen();
    T.Send(" ");
    ASSERT_TRUE(T.WaitFor("Cards so far: 2,", 0, 60000)) << T.Screen();
    T.Send(" ");
    size_t Third = T.Screen().size();
    ASSERT_TRUE(T.WaitFor("Card 3: key 1 of 2", Third, 60000)) << T.Screen();
    Bench.Kill();
    ASSERT_TRUE(T.WaitFor("longest ", Third, 60000)) << T.Screen();
    EXPECT_EQ(T.Finish(), 1);
    std::string Masked = MaskSeconds(T.Screen());
    size_t At = Masked.find("Session ended (device lost: rfc2217://127.0.0.1:" + Bench.Port, Third);
    ASSERT_NE(At, std::string::npos) << T.Screen();
    const std::string Figures =
        "). Cards: 2, passed 1, failed 1, yield 50.0 %.\n"
        "Result codes (code: cards): 0: 1, -5: 1.\n"
        "Cycle: median N s, longest N s.\n";
    size_t Close = Masked.find(Figures, At);
    ASSERT_NE(Close, std::string::npos) << T.Screen();
    EXPECT_EQ(Close + Figures.size(), Masked.size()) << T.Screen();
    std::ifstream In(Log);
    std::string Line, End;
    while (std::getline(In, Line))
        if (Line.find("\"record\":\"end\"") != std::string::npos) End = Line;
    for (const char *Field : {"\"status\":1,", "\"cards\":2,", "\"passed\":1,", "\"failed\":1,",
                              "\"yield_percent\":50.0,", "\"codes\":{\"0\":1,\"-5\":1}", "\"card\":3"})
        EXPECT_NE(End.find(Field), std::string::npos) << Field << "\n" << End;
    EXPECT_NE(End.find("\"reason\":\"device lost: rfc2217://127.0.0.1:" + Bench.Port), std::string::npos) << End;
    unlink(Log.c_str());
}

// Each result gets its marker and cycle time on a terminal, in colour unless
// NO_COLOR is set (and not empty).
TEST(ProductionBinary, PassAndFailMarkersWithTheCycleTimeInColourUnlessNoColor) {
    struct Case {
        const char *NoColor;  // nullptr: unset
        std::string Pass, Fail;
    } Cases[] = {
        {nullptr, "\033[1;32mPASS\033[0m card 1, cycle ", "\033[1;31mFAIL\033[0m card 2, code -1, cycle "},
        {"", "\033[1;32mPASS\033[0m card 1, cycle ", "\033[1;31mFAIL\033[0m card 2, code -1, cycle "},
        {"1", "\nPASS card 1, cycle ", "\nFAIL card 2, code -1, cycle "},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.NoColor ? C.NoColor : "(unset)");
        Env E = GoodEnv("ok,nowake");
        E["TERM"] = "xterm";
        if (C.NoColor) E["NO_COLOR"] = C.NoColor;
        OnTerminal T(E);
        ASSERT_TRUE(T.WaitFor("Press any key to continue...\n\n")) << T.Screen();
        T.Send(" ");
        ASSERT_TRUE(T.WaitFor("Press any key...\n")) << T.Screen();
        T.Send(" ");
        ASSERT_TRUE(T.WaitFor("Cards so far: 2")) << T.Screen();
        T.Send("\x03");
        ASSERT_TRUE(T.WaitFor("longest ")) << T.Screen();
        EXPECT_EQ(T.Finish(), 130);
        std::string S = T.Screen();
        for (const std::string &Marker : {C.Pass, C.Fail}) {
            size_t At = S.find(Marker);
            ASSERT_NE(At, std::string::npos) << Marker << "\n" << S;
            EXPECT_EQ(MaskSeconds(S.substr(At + Marker.size(), 12)).rfind("N s\n", 0), 0u) << S;
        }
        if (C.NoColor && *C.NoColor) {
            EXPECT_EQ(S.find("\033[1;3"), std::string::npos) << S;
        }
    }
}

// A terminal that cannot take escapes gets the program's own lines only.
TEST(ProductionBinary, TermUnsetOrDumbNoEscapesNoStatusLine) {
    for (const char *Term : {"dumb", ""}) {
        Env E = GoodEnv("ok");
        if (*Term) E["TERM"] = Term;
        OnTerminal T(E);
        ASSERT_TRUE(T.WaitFor("Press any key to continue...\n\n")) << Term << T.Screen();
        T.Send(" ");
        ASSERT_TRUE(T.WaitFor("Press any key...\n")) << Term << T.Screen();
        T.Send("\x03");
        ASSERT_TRUE(T.WaitFor("port released.\n")) << Term << T.Screen();
        EXPECT_EQ(T.Finish(), 130) << Term;
        EXPECT_EQ(T.Screen(), std::string(SUMMARY) +
                                  "Zembrel initialized successfully.\nPress any key...\n"
                                  "\nintlzr: stopped (Interrupt); RTS dropped, port released.\n")
            << Term;
    }
}

struct Piped {
    int Status = -1;
    std::string Out, Err;
};

// intlzr with Input on a pipe and its output on two pipes.
Piped RunPiped(const Env &E, const std::vector<std::string> &Args, const std::string &Input, long FileLimit = -1) {
    int In[2], Out[2], Err[2];
    if (pipe(In) || pipe(Out) || pipe(Err)) return {};
    pid_t Pid = Spawn(E, Args, In[0], Out[1], Err[1], false, FileLimit);
    close(In[0]);
    close(Out[1]);
    close(Err[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!Input.empty() && write(In[1], Input.data(), Input.size()) < 0) {
        // the program may have ended already
    }
    close(In[1]);
    Piped R;
    std::vector<pollfd> Fds = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
    auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Fds.empty() && std::chrono::steady_clock::now() < End) {
        if (poll(Fds.data(), Fds.size(), 100) <= 0) continue;
        for (size_t I = 0; I < Fds.size(); ++I) {
            if (!(Fds[I].revents & (POLLIN | POLLHUP))) continue;
            char Buf[4096];
            ssize_t N = read(Fds[I].fd, Buf, sizeof Buf);
            if (N <= 0) {
                close(Fds[I].fd);
                Fds.erase(Fds.begin() + static_cast<long>(I));
                break;
            }
            (Fds[I].fd == Out[0] ? R.Out : R.Err).append(Buf, static_cast<size_t>(N));
        }
    }
    for (pollfd &P : Fds)
        close(P.fd);
    R.Status = WaitStatus(Pid, 5000);
    return R;
}

std::string TempPath(const std::string &Name) {
    const char *Dir = getenv("TMPDIR");
    std::string Path = std::string(Dir && *Dir ? Dir : "/tmp") + "/intlzr_e2e_" + std::to_string(getpid()) + Name;
    unlink(Path.c_str());
    return Path;
}

TEST(ProductionBinary, OnPipesStandardOutputIsExactlyTheProgramsLinesAndTheLogHasTheRest) {
    std::string Log = TempPath("cards.jsonl");
    Env E = GoodEnv("ok,badkey:2,nowake");
    E["TERM"] = "xterm";  // not a terminal all the same
    Piped R = RunPiped(E, {"--log", Log}, "abc");
    EXPECT_EQ(R.Status, 3);
    EXPECT_EQ(R.Out, std::string(SUMMARY) +
                         "Zembrel initialized successfully.\nPress any key...\n"
                         "Zembrel was not initialized.\nError return code: -5.\nPress any key...\n"
                         "Zembrel was not initialized.\nError return code: -1.\nPress any key...\n");
    EXPECT_EQ(R.Err, "intlzr: end of input, no more keys: stopping.\n");
    std::ifstream In(Log);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Lines = Text.str();
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), '\n'), 5) << Lines;  // session, three cards, end
    EXPECT_NE(Lines.find("\"record\":\"end\""), std::string::npos) << Lines;
    for (const char *Secret : {KEY1, KEY2, PIN, BACKDOOR})
        EXPECT_EQ(Lines.find(std::string(Secret).substr(0, 6)), std::string::npos);
    unlink(Log.c_str());
}

// Ctrl-S stops the terminal's output before the summary's key is read: the
// status line is left out while it is stopped, so the card runs to its end
// (its record is written before its result line, which waits for Ctrl-Q).
TEST(ProductionBinary, AStoppedTerminalDoesNotHoldUpTheCard) {
    std::string Log = TempPath("stopped.jsonl");
    Env E = GoodEnv("ok,ok");
    E["TERM"] = "xterm";
    OnTerminal T(E, {"--log", Log});
    ASSERT_TRUE(T.WaitFor("Press any key to continue...\n\n")) << T.Screen();
    T.Send("\x13 ");
    bool Recorded = false;
    for (auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !Recorded && std::chrono::steady_clock::now() < End; usleep(10000)) {
        std::ifstream In(Log);
        std::stringstream Text;
        Text << In.rdbuf();
        Recorded = Text.str().find("\"record\":\"card\"") != std::string::npos;
    }
    T.Send("\x11");
    EXPECT_TRUE(Recorded);
    ASSERT_TRUE(
        T.WaitFor(" s\nCards so far: 1, passed 1, failed 0.\nPress any key...\n"))
        << T.Screen();
    T.Send("\x03");
    ASSERT_TRUE(T.WaitFor("port released.\n")) << T.Screen();
    EXPECT_EQ(T.Finish(), 130);
    unlink(Log.c_str());
}

TEST(ProductionBinary, ExitStatusOfEachWayOut) {
    // A FIFO nobody reads: opening it to write would wait for ever.
    std::string Fifo = TempPath("log.fifo");
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    std::string Full = TempPath("full.jsonl");
    auto WithLog = [](Env E, const std::string &Path) {
        E["ZEMBREL_LOG"] = Path;
        return E;
    };
    struct Case {
        const char *What;
        Env E;
        std::vector<std::string> Args;
        std::string Input;
        int Status;
        const char *ErrHas;  // on standard error, one line
        long FileLimit;
    } Cases[] = {
        {"all passed", GoodEnv("ok"), {}, "ab", 0, "end of input", -1},
        {"none ran", GoodEnv("ok"), {}, "", 0, "end of input", -1},
        {"one failed", GoodEnv("ok,nowake"), {}, "abc", 3, "end of input", -1},
        {"unknown option, no setting read",
         {{"ZEMBREL_DEVICE", "sim"}},
         {"--frobnicate"},
         "",
         2,
         "see intlzr --help",
         -1},
        {"a log that cannot be opened", GoodEnv("ok"), {"--log", "/"}, "ab", 2, "intlzr: --log: the record file", -1},
        {"a log on a FIFO", GoodEnv("ok"), {"--log", Fifo}, "ab", 2, "intlzr: --log: the record file", -1},
        {"a log by the setting on a FIFO", WithLog(GoodEnv("ok"), Fifo), {}, "ab", 2,
         "intlzr: ZEMBREL_LOG: the record file", -1},
        {"a log on a device", GoodEnv("ok"), {"--log", "/dev/full"}, "ab", 2, "(not a regular file)", -1},
        {"a log that cannot be written",
         GoodEnv("ok"),
         {"--log", Full},
         "ab",
         1,
         "cannot be written (File too large)",
         0},
    };
    for (const Case &C : Cases) {
        Piped R = RunPiped(C.E, C.Args, C.Input, C.FileLimit);
        EXPECT_EQ(R.Status, C.Status) << C.What << "\n" << R.Err;
        EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << C.What << "\n" << R.Err;
        EXPECT_NE(R.Err.find(C.ErrHas), std::string::npos) << C.What << "\n" << R.Err;
        // Refused, or the session's own record not written: nothing of the
        // profile is shown (the program stops before it goes on).
        if (C.Status == 2 || C.FileLimit == 0) {
            EXPECT_EQ(R.Out, "") << C.What;
        }
    }
    unlink(Fifo.c_str());
    unlink(Full.c_str());
}

}  // namespace
