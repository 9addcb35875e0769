// The built intlzr on a terminal, under job control as a shell runs it:
// Ctrl-Z gives the terminal back as it was and fg sets the key mode again,
// with nothing else dropped; Ctrl-\ takes the one way out, as Ctrl-C does.
// The program's own terminal is refused as the device, and a stop while
// an RFC 2217 server takes no data ends at once.
// A session leader stands in for the shell: it puts intlzr in a process
// group of its own in the foreground of a pseudo-terminal (a group whose
// parent is in the same session, so that a stop signal really stops it).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Demo values, not secret. RunPiped takes the first four (the secrets).
const char *const DEMO_ENV[] = {"ZEMBREL_KEY1=013023045067101123145167",
                                "ZEMBREL_KEY2=376354332310276254232210",
                                "ZEMBREL_PIN=24681357",
                                "ZEMBREL_BACKDOOR=314159",
                                "ZEMBREL_DEVICE=sim",
                                "ZEMBREL_SIM_TIME=1",
                                "ZEMBREL_SIM_CARDS=ok,ok",
                                "PATH=/usr/bin:/bin",
                                nullptr};

// intlzr in the foreground of a pseudo-terminal, its output on a pipe.
class Job {
  public:
    Job() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(slave_, &before_);
        int Out[2], Pid[2];
        if (pipe(Out) != 0 || pipe(Pid) != 0) return;
        leader_ = fork();
        if (leader_ == 0) {
            // The shell's part: a session with the terminal, the job in a
            // group of its own in the foreground, its status passed on.
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            signal(SIGTTOU, SIG_IGN);
            pid_t Program = fork();
            if (Program == 0) {
                setpgid(0, 0);
                dup2(slave_, 0);
                dup2(Out[1], 1);
                dup2(Out[1], 2);
                for (int Fd : {master_, slave_, Out[0], Out[1], Pid[0], Pid[1]})
                    close(Fd);
                signal(SIGTTOU, SIG_DFL);
                char Name[] = "intlzr";
                char *Argv[] = {Name, nullptr};
                execve(INTLZR_BIN, Argv, const_cast<char **>(DEMO_ENV));
                _exit(127);
            }
            setpgid(Program, Program);
            tcsetpgrp(slave_, Program);
            if (write(Pid[1], &Program, sizeof Program) != sizeof Program) _exit(126);
            int Status = 0;
            while (waitpid(Program, &Status, 0) < 0 && errno == EINTR) {
            }
            _exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status));
        }
        close(Out[1]);
        close(Pid[1]);
        out_ = Out[0];
        pollfd P = {Pid[0], POLLIN, 0};
        if (poll(&P, 1, 5000) > 0 && read(Pid[0], &program_, sizeof program_) != sizeof program_) program_ = -1;
        close(Pid[0]);
    }
    ~Job() {
        if (program_ > 0) kill(program_, SIGKILL);
        if (leader_ > 0) {
            kill(leader_, SIGKILL);
            waitpid(leader_, nullptr, 0);
        }
        for (int Fd : {master_, slave_, out_})
            if (Fd >= 0) close(Fd);
    }
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    bool Started() const { return program_ > 0; }
    pid_t Program() const { return program_; }
    const struct termios &Before() const { return before_; }
    struct termios Now() const {
        struct termios T;
        std::memset(&T, 0, sizeof T);
        tcgetattr(master_, &T);
        return T;
    }
    bool KeyMode() const { return (Now().c_lflag & (ICANON | ECHO)) == 0; }
    void Type(const char *Keys) {
        ASSERT_EQ(write(master_, Keys, std::strlen(Keys)), static_cast<ssize_t>(std::strlen(Keys)));
    }
    // Reads the output until it holds Text (bounded); the output so far.
    bool WaitForOutput(const std::string &Text, size_t From = 0, int Ms = 10000) {
        return Until([&] { return output_.find(Text, From) != std::string::npos; }, Ms);
    }
    // Waits until Done holds, reading output meanwhile (bounded).
    bool Until(const std::function<bool()> &Done, int Ms = 5000) {
        auto End = Clock::now() + std::chrono::milliseconds(Ms);
        while (!Done()) {
            if (Clock::now() > End) return false;
            pollfd P = {out_, POLLIN, 0};
            if (poll(&P, 1, 10) > 0) {
                char Buffer[512];
                ssize_t N = read(out_, Buffer, sizeof Buffer);
                if (N > 0) output_.append(Buffer, static_cast<size_t>(N));
            }
            // Keep the terminal's output queue from filling (echo, if any).
            pollfd M = {master_, POLLIN, 0};
            if (poll(&M, 1, 0) > 0) {
                char Echo[256];
                ssize_t N = read(master_, Echo, sizeof Echo);
                if (N > 0) echoed_.append(Echo, static_cast<size_t>(N));
            }
        }
        return true;
    }
    // The program's state letter in /proc ('T' stopped), or '?' once gone.
    char State() const {
        std::ifstream Stat("/proc/" + std::to_string(program_) + "/stat");
        std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
        size_t Paren = Text.rfind(')');
        return Paren == std::string::npos || Paren + 2 >= Text.size() ? '?' : Text[Paren + 2];
    }
    // The program's exit status (bounded wait; -1 if it had to be killed).
    int Status(int Ms = 5000) {
        auto End = Clock::now() + std::chrono::milliseconds(Ms);
        int S = 0;
        for (;;) {
            Until([] { return false; }, 0);
            pid_t R = waitpid(leader_, &S, WNOHANG);
            if (R == leader_) break;
            if (Clock::now() > End) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        leader_ = -1;
        program_ = -1;
        Until([] { return false; }, 100);
        return WIFEXITED(S) ? WEXITSTATUS(S) : -1;
    }
    const std::string &Output() const { return output_; }
    const std::string &Echoed() const { return echoed_; }

  private:
    int master_ = -1, slave_ = -1, out_ = -1;
    pid_t leader_ = -1, program_ = -1;
    struct termios before_ {};
    std::string output_, echoed_;
};

TEST(WaysOut, CtrlZGivesTheTerminalBackAndFgSetsTheKeyModeAgainDroppingNothing) {
    Job J;
    ASSERT_TRUE(J.Started());
    ASSERT_TRUE(J.WaitForOutput("Press any key to continue")) << J.Output();
    ASSERT_TRUE(J.KeyMode());

    J.Type("\x1a");  // Ctrl-Z
    ASSERT_TRUE(J.Until([&] { return J.State() == 'T'; })) << "not stopped; state " << J.State();
    struct termios Stopped = J.Now();
    EXPECT_EQ(Stopped.c_lflag, J.Before().c_lflag) << "the terminal was not given back while stopped";
    EXPECT_EQ(Stopped.c_oflag, J.Before().c_oflag);
    EXPECT_EQ(J.Output().find("stopped"), std::string::npos) << "a pause took the way out:\n" << J.Output();

    kill(J.Program(), SIGCONT);  // fg
    ASSERT_TRUE(J.Until([&] { return J.KeyMode(); })) << "the key mode was not set again";
    // One key, no Enter, and it is not echoed: the run goes on as before.
    size_t Mark = J.Output().size();
    J.Type(" ");
    EXPECT_TRUE(J.WaitForOutput("Zembrel initialized successfully.\nPress any key...", Mark)) << J.Output();
    EXPECT_EQ(J.Echoed().find(' '), std::string::npos) << "the key was echoed";

    // Stopped and resumed again, then Ctrl-C: the one way out.
    J.Type("\x1a");
    ASSERT_TRUE(J.Until([&] { return J.State() == 'T'; }));
    kill(J.Program(), SIGCONT);
    ASSERT_TRUE(J.Until([&] { return J.KeyMode(); }));
    J.Type("\x03");
    EXPECT_EQ(J.Status(), 128 + SIGINT) << J.Output();
    EXPECT_EQ(J.Now().c_lflag, J.Before().c_lflag);
}

TEST(WaysOut, CtrlBackslashTakesTheSameWayOutAsCtrlC) {
    Job J;
    ASSERT_TRUE(J.Started());
    ASSERT_TRUE(J.WaitForOutput("Press any key to continue")) << J.Output();
    ASSERT_TRUE(J.KeyMode());
    J.Type("\x1c");  // Ctrl-\, SIGQUIT
    EXPECT_EQ(J.Status(), 128 + SIGQUIT) << J.Output();
    EXPECT_NE(J.Output().find("intlzr: stopped (Quit)"), std::string::npos) << J.Output();
    EXPECT_EQ(J.Now().c_lflag, J.Before().c_lflag) << "the terminal was left without echo";
}

struct Ran {
    int Status = -1;  // exit status, or -1 when it had to be killed
    std::string Err;
    double StopToEnd = -1;  // seconds from the signal to the end
};

// intlzr with the demo secrets and Device, a key on a pipe as standard input
// and Stdin (when >= 0) in its place; Signal sent once Ready says so.
Ran RunPiped(const std::string &Device, const std::function<bool()> &Ready, int Signal, int Stdin = -1) {
    int In[2], Err[2];
    Ran R;
    if (pipe(In) != 0 || pipe(Err) != 0) return R;
    std::vector<std::string> Env(DEMO_ENV, DEMO_ENV + 4);
    Env.push_back("ZEMBREL_DEVICE=" + Device);
    Env.push_back("PATH=/usr/bin:/bin");
    std::vector<char *> Block;
    for (std::string &E : Env)
        Block.push_back(&E[0]);
    Block.push_back(nullptr);
    pid_t Pid = fork();
    if (Pid == 0) {
        dup2(Stdin >= 0 ? Stdin : In[0], 0);
        dup2(Err[1], 1);
        dup2(Err[1], 2);
        for (int Fd : {In[0], In[1], Err[0], Err[1]})
            close(Fd);
        char Name[] = "intlzr";
        char *Argv[] = {Name, nullptr};
        execve(INTLZR_BIN, Argv, Block.data());
        _exit(127);
    }
    close(In[0]);
    close(Err[1]);
    signal(SIGPIPE, SIG_IGN);
    if (write(In[1], " ", 1) != 1) {
    }  // a child already gone is seen below
    auto Read = [&](int Ms) {
        pollfd P = {Err[0], POLLIN, 0};
        if (poll(&P, 1, Ms) > 0) {
            char Buffer[512];
            ssize_t N = read(Err[0], Buffer, sizeof Buffer);
            if (N > 0) R.Err.append(Buffer, static_cast<size_t>(N));
            return N > 0;
        }
        return true;
    };
    auto End = Clock::now() + std::chrono::seconds(10);
    while (Signal && !Ready() && Clock::now() < End)
        Read(5);
    auto Stopped = Clock::now();
    if (Signal) kill(Pid, Signal);
    int S = 0;
    End = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        Read(5);
        if (waitpid(Pid, &S, WNOHANG) == Pid) break;
        if (Clock::now() > End) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &S, 0);
            S = -1;
            break;
        }
    }
    R.StopToEnd = std::chrono::duration<double>(Clock::now() - Stopped).count();
    while (Read(50) && !R.Err.empty() && R.Err.size() < 65536) {
        pollfd P = {Err[0], POLLIN, 0};
        if (poll(&P, 1, 0) <= 0) break;
    }
    close(In[1]);
    close(Err[0]);
    R.Status = S == -1 ? -1 : WIFEXITED(S) ? WEXITSTATUS(S) : 128 + WTERMSIG(S);
    return R;
}

TEST(WaysOut, TheTerminalOfStandardInputIsRefusedAsTheDevice) {
    int Master, Slave;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    std::string Name = ttyname(Slave);
    Ran R = RunPiped(
        Name, [] { return true; }, 0, Slave);
    EXPECT_EQ(R.Status, 1) << R.Err;
    EXPECT_EQ(R.Err, "intlzr: ZEMBREL_DEVICE=" + Name +
                         ": this is the program's own terminal (its keys and screen), not the fixture's serial "
                         "port; name the fixture's device\n");
    close(Master);
    close(Slave);
}

TEST(WaysOut, SigtermWhileAnRfc2217ServerTakesNoDataEndsAtOnceWithItsStatus) {
    // The server asks again and again for an option the client refuses, and
    // reads nothing: the client's refusals fill the connection, its send
    // blocks. SIGTERM then must end the program at once with 128+15.
    int Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in A;
    std::memset(&A, 0, sizeof A);
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(Listen, reinterpret_cast<struct sockaddr *>(&A), sizeof A), 0);
    ASSERT_EQ(listen(Listen, 1), 0);
    socklen_t Len = sizeof A;
    getsockname(Listen, reinterpret_cast<struct sockaddr *>(&A), &Len);
    std::atomic<bool> Blocked{false}, Done{false};
    std::thread Server([&] {
        pollfd P = {Listen, POLLIN, 0};
        if (poll(&P, 1, 10000) <= 0) return;
        int Client = accept(Listen, nullptr, nullptr);
        std::string Flood;
        for (int I = 0; I < 4096; ++I)
            Flood += "\xff\xfd\x01";  // DO ECHO
        auto Moved = Clock::now();
        while (!Done) {
            ssize_t N = send(Client, Flood.data(), Flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (N > 0) {
                Moved = Clock::now();
            } else if (N < 0 && errno != EAGAIN) {
                break;
            } else {
                if (Clock::now() - Moved > std::chrono::milliseconds(300)) Blocked = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        close(Client);
    });
    Ran R = RunPiped(
        "rfc2217://127.0.0.1:" + std::to_string(ntohs(A.sin_port)), [&] { return Blocked.load(); }, SIGTERM);
    Done = true;
    Server.join();
    close(Listen);
    EXPECT_TRUE(Blocked.load()) << "the client's sends never blocked";
    EXPECT_EQ(R.Status, 128 + SIGTERM) << R.Err;
    EXPECT_LT(R.StopToEnd, 1.5) << "the stop waited for the send time-out";
    RecordProperty("seconds_from_sigterm_to_end", std::to_string(R.StopToEnd));
    EXPECT_NE(R.Err.find("intlzr: stopped (Terminated)"), std::string::npos) << R.Err;
}

}  // namespace
