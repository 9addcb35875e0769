// The built intlzr's ways out that no key and no Ctrl-C starts: the terminal
// goes away while the program waits for a key (a hang-up: 129, whether or
// not SIGHUP comes with it), and the signals that would end any program
// (SIGUSR1, SIGALRM, the real-time signals, ...): each takes the one way out
// with 128 + its number, the closing record, RTS dropped and the terminal
// given back. RTS is watched on a network serial port (RFC 2217) served
// here, in front of a fixture that never answers, so that the program holds
// RTS raised when the signal comes.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo_env.h"
#include "masked.h"
#include "terminal_child.h"
#include "../support/temp_path.h"

namespace {

// A folder of its own for a record file; removed with what it holds.
class RecordFolder {
  public:
    RecordFolder() {
        std::string TemplateName = TempPath("intlzr-ends-XXXXXX");
        char *Template = &TemplateName[0];
        if (mkdtemp(Template)) dir_ = Template;
    }
    ~RecordFolder() {
        if (dir_.empty()) return;
        std::remove(Path().c_str());
        rmdir(dir_.c_str());
    }
    RecordFolder(const RecordFolder &) = delete;
    RecordFolder &operator=(const RecordFolder &) = delete;
    std::string Path() const { return dir_ + "/cards.jsonl"; }

  private:
    std::string dir_;
};

TEST(EndsBinary, TheTerminalGoneAtAKeyWaitIsAHangUp) {
    struct Case {
        const char *Where;
        bool AfterACard;
        bool Controlling;  // SIGHUP comes with the end of input
    } Cases[] = {
        {"at the summary, controlling terminal", false, true},
        {"at the summary, not the controlling terminal", false, false},
        {"after a card, controlling terminal", true, true},
        {"after a card, not the controlling terminal", true, false},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Where);
        RecordFolder Folder;
        Env E = GoodEnv("ok");
        E["ZEMBREL_LOG"] = Folder.Path();
        TerminalChild T(E, {}, C.Controlling);
        size_t At = T.Until("Press any key to continue...");
        ASSERT_NE(At, std::string::npos) << Masked(T.Seen);
        if (C.AfterACard) {
            T.Type(" ");
            ASSERT_NE(T.Until("Zembrel initialized successfully.\r\nPress any key...\r\n", At), std::string::npos)
                << Masked(T.Seen);
        }
        T.HangUp();
        Ending End = T.Wait();
        EXPECT_TRUE(End.Exited && End.Code == 128 + SIGHUP) << End;
        std::string Record = LastLine(Folder.Path());
        EXPECT_EQ(Record.find("\"record\":\"end\""), 1u) << Record;
        EXPECT_NE(Record.find("\"reason\":\"stopped (Hangup)\",\"status\":129,"), std::string::npos) << Record;
        EXPECT_NE(Record.find(C.AfterACard ? "\"cards\":1,\"passed\":1," : "\"cards\":0,"), std::string::npos)
            << Record;
    }
}

// An RFC 2217 server whose fixture never answers: it takes the Telnet
// negotiation and answers every com port setting, and notes in order what
// the client asks of the line: "rts on", "rts off", "data XX" (hex), and
// "end" when the client has closed the connection.
class MuteFixture {
  public:
    MuteFixture() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in A;
        std::memset(&A, 0, sizeof A);
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listen_, reinterpret_cast<struct sockaddr *>(&A), sizeof A) != 0 || listen(listen_, 1) != 0) return;
        socklen_t Len = sizeof A;
        getsockname(listen_, reinterpret_cast<struct sockaddr *>(&A), &Len);
        port_ = ntohs(A.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~MuteFixture() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        close(listen_);
    }
    MuteFixture(const MuteFixture &) = delete;
    MuteFixture &operator=(const MuteFixture &) = delete;

    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> Lock(mutex_);
        return events_;
    }
    // True once Events holds First and, later, Then.
    bool Seen(const std::string &First, const std::string &Then) {
        std::vector<std::string> E = Events();
        for (size_t I = 0; I < E.size(); ++I)
            if (E[I] == First)
                for (size_t J = I + 1; J < E.size(); ++J)
                    if (E[J] == Then) return true;
        return false;
    }
    bool Ended() {
        std::vector<std::string> E = Events();
        return !E.empty() && E.back() == "end";
    }

  private:
    static constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
    static constexpr uint8_t BINARY = 0, COM_PORT = 44, SET_CONTROL = 5, RTS_ON = 11, RTS_OFF = 12;

    void Note(const std::string &Event) {
        std::lock_guard<std::mutex> Lock(mutex_);
        events_.push_back(Event);
    }
    void Send(int Fd, const std::string &Bytes) {
        if (send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) < 0) Note("send failed");
    }
    void Serve() {
        pollfd P = {listen_, POLLIN, 0};
        while (!done_ && poll(&P, 1, 50) == 0) {
        }
        if (done_) return;
        int Client = accept(listen_, nullptr, nullptr);
        enum { DATA, COMMAND, OPTION, SUB, SUB_IAC } State = DATA;
        uint8_t Verb = 0;
        std::string Sub;
        while (!done_) {
            pollfd C = {Client, POLLIN, 0};
            if (poll(&C, 1, 50) <= 0) continue;
            uint8_t Buffer[512];
            ssize_t N = recv(Client, Buffer, sizeof Buffer, 0);
            if (N <= 0) break;
            for (ssize_t I = 0; I < N; ++I) {
                uint8_t B = Buffer[I];
                switch (State) {
                    case DATA:
                        if (B == IAC) {
                            State = COMMAND;
                        } else {
                            Data(B);
                        }
                        break;
                    case COMMAND:
                        State = DATA;
                        if (B == IAC) Data(B);
                        if (B == SB) {
                            State = SUB;
                            Sub.clear();
                        }
                        if (B == WILL || B == WONT || B == DO || B == DONT) {
                            State = OPTION;
                            Verb = B;
                        }
                        break;
                    case OPTION:
                        State = DATA;
                        if (Verb == WILL)
                            Send(Client, {char(IAC), char(B == BINARY || B == COM_PORT ? DO : DONT), char(B)});
                        if (Verb == DO) Send(Client, {char(IAC), char(B == BINARY ? WILL : WONT), char(B)});
                        break;
                    case SUB:
                        if (B == IAC) {
                            State = SUB_IAC;
                        } else {
                            Sub += char(B);
                        }
                        break;
                    case SUB_IAC:
                        if (B == IAC) {
                            Sub += char(B);
                            State = SUB;
                        } else {
                            State = DATA;
                            Subnegotiation(Client, Sub);
                        }
                        break;
                }
            }
        }
        Note("end");
        close(Client);
    }
    void Data(uint8_t B) {
        char Hex[8];
        std::snprintf(Hex, sizeof Hex, "data %02x", B);
        Note(Hex);
    }
    // A com port setting: answered as a server does (its code + 100, the
    // value as taken); a change of RTS noted.
    void Subnegotiation(int Client, const std::string &Sub) {
        if (Sub.size() < 2 || uint8_t(Sub[0]) != COM_PORT) return;
        uint8_t Code = uint8_t(Sub[1]);
        if (Code == SET_CONTROL && Sub.size() >= 3 && uint8_t(Sub[2]) == RTS_ON) Note("rts on");
        if (Code == SET_CONTROL && Sub.size() >= 3 && uint8_t(Sub[2]) == RTS_OFF) Note("rts off");
        std::string Answer = {char(IAC), char(SB), char(COM_PORT), char(Code + 100)};
        for (size_t I = 2; I < Sub.size(); ++I) {
            Answer += Sub[I];
            if (uint8_t(Sub[I]) == IAC) Answer += Sub[I];
        }
        Send(Client, Answer + std::string{char(IAC), char(SE)});
    }

    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<std::string> events_;
};

std::string Joined(const std::vector<std::string> &Events) {
    std::string Text;
    for (const std::string &E : Events)
        Text += E + "\n";
    return Text;
}

// The signal comes while the program polls the fixture, RTS raised.
TEST(EndsBinary, EverySignalThatWouldEndTheProgramTakesTheOneWayOut) {
    const int Signals[] = {SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF,  SIGXCPU, SIGXFSZ,
                           SIGIO,   SIGSTKFLT, SIGPWR,  SIGSYS,    SIGRTMIN, SIGRTMAX};
    for (int Signal : Signals) {
        SCOPED_TRACE(std::to_string(Signal) + " " + strsignal(Signal));
        MuteFixture Fixture;
        RecordFolder Folder;
        Env E = GoodEnv();
        E["ZEMBREL_DEVICE"] = Fixture.Url();
        E.erase("ZEMBREL_SIM_TIME");
        E["ZEMBREL_LOG"] = Folder.Path();
        TerminalChild T(E, {});
        size_t At = T.Until("Press any key to continue...");
        ASSERT_NE(At, std::string::npos) << Masked(T.Seen);
        T.Type(" ");
        ASSERT_TRUE(T.UntilTrue([&] { return Fixture.Seen("rts on", "data 02"); }))
            << "no fixture poll under RTS:\n"
            << Joined(Fixture.Events()) << Masked(T.Seen);
        ASSERT_EQ(kill(T.Pid, Signal), 0);
        Ending End = T.Wait();
        EXPECT_TRUE(End.Exited && End.Code == 128 + Signal) << End;

        const std::string Name = strsignal(Signal);
        EXPECT_NE(T.Seen.find("intlzr: stopped (" + Name + "); RTS dropped, port released.\r\n", At), std::string::npos)
            << Masked(T.Seen);
        struct termios Now = T.Now();
        EXPECT_EQ(Now.c_lflag, T.Before.c_lflag) << "the terminal was not given back";
        EXPECT_EQ(Now.c_iflag, T.Before.c_iflag);
        EXPECT_EQ(Now.c_oflag, T.Before.c_oflag);

        ASSERT_TRUE(T.UntilTrue([&] { return Fixture.Ended(); })) << Joined(Fixture.Events());
        std::vector<std::string> Events = Fixture.Events();
        std::string LastRts;
        for (const std::string &Ev : Events)
            if (Ev.rfind("rts ", 0) == 0) LastRts = Ev;
        EXPECT_EQ(LastRts, "rts off") << "RTS left raised:\n" << Joined(Events);

        std::string Record = LastLine(Folder.Path());
        EXPECT_EQ(Record.find("\"record\":\"end\""), 1u) << Record;
        EXPECT_NE(Record.find("\"reason\":\"stopped (" + Name + ")\",\"status\":" + std::to_string(128 + Signal) + ","),
                  std::string::npos)
            << Record;
        EXPECT_NE(Record.find("\"interrupted\":{\"card\":1,"), std::string::npos) << Record;
    }
}

// A signal that whoever started the program ignored stays ignored: the
// program goes on to its card (the signal is taken, if at all, before the
// key typed after it is read).
TEST(EndsBinary, ASignalIgnoredAtTheStartStaysIgnored) {
    TerminalChild T(GoodEnv("ok"), {}, true, {SIGUSR1});
    size_t At = T.Until("Press any key to continue...");
    ASSERT_NE(At, std::string::npos) << Masked(T.Seen);
    ASSERT_EQ(kill(T.Pid, SIGUSR1), 0);
    T.Type(" ");
    EXPECT_NE(T.Until("Zembrel initialized successfully.", At), std::string::npos) << Masked(T.Seen);
    T.Type("\x03");
    Ending End = T.Wait();
    EXPECT_TRUE(End.Exited && End.Code == 128 + SIGINT) << End;
}

}  // namespace
