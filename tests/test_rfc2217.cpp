// Network serial ports (RFC 2217): the Telnet codec and negotiation shared
// by client and server; intlzr's client, with the unchanged driver on top,
// against a device served by pyserial's RFC 2217 server (a peer we did not
// write) in real time; the client's way out on every failure; and the
// command line of zembrel-bench.
//
// Python peers run as /usr/bin/python3 (Debian's, which has python3-serial);
// a missing pyserial fails the test with the line that says how to install it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_hooks.h"
#include "clock.h"
#include "harness.h"
#include "rfc2217_line.h"
#include "serial_line.h"
#include "platform.h"
#include "rfc2217.h"
#include "uart8250.h"
#include "zembrel.h"
#include "support/temp_path.h"

#ifndef RFC2217_DIR
#define RFC2217_DIR "tests/rfc2217"
#endif
#ifndef ZEMBREL_BENCH
#define ZEMBREL_BENCH "zembrel-bench"
#endif

extern char **environ;

namespace {

using namespace telnet;

const char *const PYTHON = "/usr/bin/python3";

std::vector<uint8_t> Bytes(std::initializer_list<int> List) {
    std::vector<uint8_t> Out;
    for (int B : List)
        Out.push_back(static_cast<uint8_t>(B));
    return Out;
}

std::string HexOf(const std::string &S) {
    return Hex(S);
}

std::string ReadFile(const std::string &Path) {
    std::ifstream In(Path);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

std::vector<std::string> Lines(const std::string &Text) {
    std::vector<std::string> Out;
    std::stringstream S(Text);
    std::string L;
    while (std::getline(S, L))
        Out.push_back(L);
    return Out;
}

std::string Join(const std::vector<std::string> &Items) {
    std::string Out;
    for (const std::string &I : Items)
        Out += I + "\n";
    return Out;
}

// ---------------------------------------------------------------- codec

// The events a parser finds, as text.
class Recorder : public Sink {
  public:
    std::string Events;
    void OnData(uint8_t B) override { Add("d" + Two(B)); }
    void OnOption(uint8_t Command, uint8_t Option) override {
        static const char *Names[] = {"WILL", "WONT", "DO", "DONT"};
        Add(std::string(Names[Command - WILL]) + " " + std::to_string(Option));
    }
    void OnSubnegotiation(uint8_t Option, const uint8_t *P, size_t Length) override {
        std::string S = "sb " + std::to_string(Option) + ":";
        for (size_t I = 0; I < Length; ++I)
            S += " " + Two(P[I]);
        Add(S);
    }
    void OnCommand(uint8_t Command) override { Add("cmd " + std::to_string(Command)); }

  private:
    static std::string Two(uint8_t B) {
        char T[4];
        std::snprintf(T, sizeof T, "%02x", B);
        return T;
    }
    void Add(const std::string &E) { Events += (Events.empty() ? "" : ", ") + E; }
};

struct ParseCase {
    const char *What;
    std::vector<uint8_t> Stream;
    std::string Events;
};

std::string Spaces64() {
    std::string S;
    for (int I = 0; I < 64; ++I)
        S += " 20";
    return S;
}

std::vector<uint8_t> LongSubnegotiation() {
    std::vector<uint8_t> S = Bytes({IAC, SB, 44});
    S.insert(S.end(), 100, 0x20);
    S.insert(S.end(), {IAC, SE, 0x41});
    return S;
}

TEST(rfc2217Codec, ParserNeverTakesTelnetForDataWhereverTheStreamIsSplit) {
    const ParseCase Cases[] = {
        {"doubled IAC is one 0xFF", Bytes({0x41, IAC, IAC, 0x42}), "d41, dff, d42"},
        {"option requests", Bytes({IAC, WILL, 0, IAC, DO, 44, IAC, WONT, 1, IAC, DONT, 3}),
         "WILL 0, DO 44, WONT 1, DONT 3"},
        {"other commands", Bytes({0x41, IAC, NOP, 0x42, IAC, GA, IAC, AYT}), "d41, cmd 241, d42, cmd 249, cmd 246"},
        {"an answer with a doubled IAC in its value", Bytes({IAC, SB, 44, 101, 0, 0, 0, IAC, IAC, IAC, SE, 0x41}),
         "sb 44: 65 00 00 00 ff, d41"},
        {"a notification, then data 0xFF", Bytes({IAC, SB, 44, 107, 0x30, IAC, SE, IAC, IAC}), "sb 44: 6b 30, dff"},
        {"a stray SE ends nothing", Bytes({IAC, SE, 0x41}), "d41"},
        {"a subnegotiation cut short by a command", Bytes({IAC, SB, 44, 106, 1, IAC, WILL, 1, 0x41}),
         "sb 44: 6a 01, WILL 1, d41"},
        {"bytes that look like commands inside data", Bytes({SE, SB, WILL, 0x00, DO}), "df0, dfa, dfb, d00, dfd"},
        {"a long subnegotiation is cut to the limit", LongSubnegotiation(), "sb 44:" + Spaces64() + ", d41"},
    };
    for (const ParseCase &C : Cases) {
        SCOPED_TRACE(C.What);
        for (size_t Split = 0; Split <= C.Stream.size(); ++Split) {
            Recorder R;
            Parser P(R);
            P.Feed(C.Stream.data(), Split);
            P.Feed(C.Stream.data() + Split, C.Stream.size() - Split);
            EXPECT_EQ(R.Events, C.Events) << "split at " << Split;
            EXPECT_FALSE(P.Inside());
        }
        Recorder One;
        Parser P(One);
        for (uint8_t B : C.Stream)
            P.Feed(&B, 1);
        EXPECT_EQ(One.Events, C.Events) << "byte by byte";
    }
}

TEST(rfc2217Codec, EncodersDoubleEveryIacAndRoundTripThroughTheParser) {
    struct Case {
        const char *What;
        std::string Encoded;
        const char *Hex;
    };
    auto Data = [](std::vector<uint8_t> B) {
        std::string S;
        AppendData(S, B.data(), B.size());
        return S;
    };
    auto Baud = [](uint32_t Rate) {
        std::string S;
        AppendBaudRate(S, CPO_SET_BAUDRATE, Rate);
        return S;
    };
    auto Com = [](uint8_t Code, uint8_t Value) {
        std::string S;
        AppendComPort(S, Code, Value);
        return S;
    };
    auto Opt = [](uint8_t Command, uint8_t Option) {
        std::string S;
        AppendOption(S, Command, Option);
        return S;
    };
    const Case Cases[] = {
        {"data", Data(Bytes({0x00, 0xFF, 0x0D, 0xFF, 0xFF})), "00 FF FF 0D FF FF FF FF"},
        {"2400 baud", Baud(2400), "FF FA 2C 01 00 00 09 60 FF F0"},
        {"a rate with 0xFF in it", Baud(0x0000FFFF), "FF FA 2C 01 00 00 FF FF FF FF FF F0"},
        {"RTS on", Com(CPO_SET_CONTROL, CTL_RTS_ON), "FF FA 2C 05 0B FF F0"},
        {"a value of 0xFF", Com(CPO_SET_MODEMSTATE_MASK, 0xFF), "FF FA 2C 0B FF FF FF F0"},
        {"WILL COM-PORT-OPTION", Opt(WILL, OPT_COM_PORT), "FF FB 2C"},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(HexOf(C.Encoded), C.Hex) << C.What;

    // Every byte value as data, between settings, comes back as it went.
    std::string Stream;
    std::string Expected;
    for (int B = 0; B < 256; ++B) {
        uint8_t Byte = static_cast<uint8_t>(B);
        AppendData(Stream, Byte);
        char T[4];
        std::snprintf(T, sizeof T, "%02x", Byte);
        Expected += std::string(Expected.empty() ? "" : ", ") + "d" + T;
        if (B % 64 == 63) {
            AppendBaudRate(Stream, CPO_SET_BAUDRATE, 0xFFu * static_cast<uint32_t>(B));
            uint32_t V = 0xFFu * static_cast<uint32_t>(B);
            std::snprintf(T, sizeof T, "%02x", static_cast<unsigned>((V >> 8) & 0xFF));
            std::string Mid = T;
            std::snprintf(T, sizeof T, "%02x", static_cast<unsigned>(V & 0xFF));
            Expected += ", sb 44: 01 00 00 " + Mid + " " + T;
        }
    }
    Recorder R;
    Parser P(R);
    P.Feed(reinterpret_cast<const uint8_t *>(Stream.data()), Stream.size());
    EXPECT_EQ(R.Events, Expected);
}

TEST(rfc2217Codec, NegotiationAnswersOnceAndNeverLoops) {
    struct Step {
        const char *What;
        bool RequestLocal, RequestRemote;  // asked for before the answer comes
        uint8_t Command, Option;           // received
        const char *Reply;                 // hex, "" for none
        bool Remote;                       // which side of Option to look at
        Options::State After;
    };
    // This end does BINARY and SGA itself and wants BINARY from the peer;
    // ECHO it refuses.
    const Step Steps[] = {
        {"our WILL answered DO", true, false, DO, OPT_BINARY, "", false, Options::YES},
        {"our WILL answered DONT", true, false, DONT, OPT_BINARY, "", false, Options::REFUSED},
        {"our DO answered WILL", false, true, WILL, OPT_BINARY, "", true, Options::YES},
        {"our DO answered WONT", false, true, WONT, OPT_BINARY, "", true, Options::REFUSED},
        {"asked to do an accepted option", false, false, DO, OPT_SGA, "FF FB 03", false, Options::YES},
        {"offered an accepted option", false, false, WILL, OPT_BINARY, "FF FD 00", true, Options::YES},
        {"offered an option not accepted", false, false, WILL, OPT_ECHO, "FF FE 01", true, Options::NO},
        {"asked to do an option not accepted", false, false, DO, OPT_ECHO, "FF FC 01", false, Options::NO},
        {"a refusal of what was never on", false, false, WONT, OPT_ECHO, "", true, Options::NO},
    };
    for (const Step &S : Steps) {
        SCOPED_TRACE(S.What);
        Options O;
        O.AcceptLocal(OPT_BINARY);
        O.AcceptLocal(OPT_SGA);
        O.AcceptRemote(OPT_BINARY);
        std::string Sent;
        if (S.RequestLocal) O.RequestLocal(S.Option, Sent);
        if (S.RequestRemote) O.RequestRemote(S.Option, Sent);
        std::string Reply;
        O.Receive(S.Command, S.Option, Reply);
        EXPECT_EQ(HexOf(Reply), S.Reply);
        EXPECT_EQ(S.Remote ? O.Remote(S.Option) : O.Local(S.Option), S.After);
        // The same answer again changes nothing and is not answered back.
        std::string Again;
        O.Receive(S.Command, S.Option, Again);
        if (S.After == Options::YES || S.Reply[0] == '\0') {
            EXPECT_EQ(HexOf(Again), "");
        }
    }
    // An option turned off by the peer is acknowledged once.
    Options O;
    O.AcceptRemote(OPT_BINARY);
    std::string Out;
    O.Receive(WILL, OPT_BINARY, Out);
    Out.clear();
    O.Receive(WONT, OPT_BINARY, Out);
    EXPECT_EQ(HexOf(Out), "FF FE 00");
    Out.clear();
    O.Receive(WONT, OPT_BINARY, Out);
    EXPECT_EQ(HexOf(Out), "");
}

// ---------------------------------------------------------------- processes

struct Finished {
    int Status = -1;  // exit status, 128+signal, or -1 when it had to be killed
    std::string Output;
};

// A child process with standard output and error in a file, ended by pid.
class Child {
  public:
    Child(const std::vector<std::string> &Argv, const std::vector<std::string> &Env, const std::string &OutPath)
        : out_(OutPath) {
        std::vector<std::string> Environment;
        for (char **E = environ; *E; ++E)
            Environment.push_back(*E);
        for (const std::string &E : Env) {
            std::string Name = E.substr(0, E.find('=') + 1);
            for (auto It = Environment.begin(); It != Environment.end();)
                It = It->rfind(Name, 0) == 0 ? Environment.erase(It) : It + 1;
            if (E.back() != '=') Environment.push_back(E);  // NAME= alone: unset
        }
        std::vector<char *> A, En;
        for (const std::string &S : Argv)
            A.push_back(const_cast<char *>(S.c_str()));
        A.push_back(nullptr);
        for (const std::string &S : Environment)
            En.push_back(const_cast<char *>(S.c_str()));
        En.push_back(nullptr);
        posix_spawn_file_actions_t Files;
        posix_spawn_file_actions_init(&Files);
        posix_spawn_file_actions_addopen(&Files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&Files, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&Files, 1, 2);
        if (posix_spawn(&pid_, A[0], &Files, nullptr, A.data(), En.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&Files);
    }
    ~Child() { Kill(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool Started() const { return pid_ > 0; }
    bool Running() {
        if (pid_ <= 0) return false;
        int S;
        pid_t R = waitpid(pid_, &S, WNOHANG);
        if (R == 0) return true;
        Reap(S);
        return false;
    }
    // Waits up to Seconds for it to end by itself; then kills it.
    Finished Wait(double Seconds) {
        auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
        while (Running() && std::chrono::steady_clock::now() < End)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Running()) Kill();
        return Finished{status_, ReadFile(out_)};
    }
    void Signal(int Sig) {
        if (Running()) kill(pid_, Sig);
    }
    void Kill() {
        if (!Running()) return;
        kill(pid_, SIGKILL);
        int S;
        waitpid(pid_, &S, 0);
        pid_ = -1;
        status_ = -1;
    }
    std::string Output() const { return ReadFile(out_); }

  private:
    void Reap(int S) {
        status_ = WIFEXITED(S) ? WEXITSTATUS(S) : WIFSIGNALED(S) ? 128 + WTERMSIG(S) : -1;
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_;
};

// A scratch directory, removed with what is in it.
class Scratch {
  public:
    Scratch() {
        std::string TemplateName = TempPath("intlzr-rfc2217-XXXXXX");
        char *Template = &TemplateName[0];
        dir_ = mkdtemp(Template) ? Template : "/tmp";
    }
    ~Scratch() {
        for (const std::string &F : files_)
            unlink(F.c_str());
        rmdir(dir_.c_str());
    }
    std::string File(const std::string &Name) {
        files_.push_back(dir_ + "/" + Name);
        files_.push_back(dir_ + "/" + Name + ".tmp");
        return dir_ + "/" + Name;
    }

  private:
    std::string dir_;
    std::vector<std::string> files_;
};

// The pyserial-served device (fake_device_server.py) in one of its modes.
class Peer {
  public:
    explicit Peer(const std::string &Mode)
        : portFile_(scratch_.File("port")),
          log_(scratch_.File("log")),
          child_({PYTHON, std::string(RFC2217_DIR) + "/fake_device_server.py", portFile_, log_, Mode},
                 {"ZEMBREL_DEVICE=sim"}, scratch_.File("output")) {}

    // The port it listens on, once it does (bounded); "" with a failure
    // recorded when it never does.
    std::string Port() {
        for (int I = 0; I < 500; ++I) {
            std::string P = ReadFile(portFile_);
            if (!P.empty() && P.back() == '\n') return P.substr(0, P.size() - 1);
            if (!child_.Running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the pyserial peer did not start (is python3-serial installed? apt-get install "
                         "python3-serial):\n"
                      << child_.Output();
        return "";
    }
    bool Running() { return child_.Running(); }
    // Waits for it to end (it ends when the client closes); its log.
    std::vector<std::string> Log(double Seconds = 10) {
        Finished F = child_.Wait(Seconds);
        EXPECT_EQ(F.Status, 0) << F.Output;
        return Lines(ReadFile(log_));
    }

  private:
    Scratch scratch_;
    std::string portFile_, log_;
    Child child_;
};

// ---------------------------------------------------------------- the client

// The program's platform with a real clock and an RFC 2217 line at COM1.
class NetRig {
  public:
    NetRig(const std::string &Host, const std::string &Port) : Ln(MakeRfc2217Line(Clk, Host, Port)), Uart(Clk, *Ln) {
        PlatformInstall(&Clk, &Con, &Uart);
        PlatformSetExitHook(ThrowProgramExit);
        _Port = 0x2F8;
    }
    ~NetRig() {
        PlatformUninstall();
        PlatformSetExitHook(nullptr);
    }
    NetRig(const NetRig &) = delete;
    NetRig &operator=(const NetRig &) = delete;

    // Runs Fn; the exit status if the program left through PlatformExit.
    int Run(const std::function<void()> &Fn) {
        try {
            Fn();
        } catch (const ProgramExit &E) {
            return E.Status;
        }
        return -1000;
    }

    Clock Clk{false};
    ScriptedConsole Con{Clk};
    std::unique_ptr<Line> Ln;
    Uart8250 Uart;
};

// What the device saw, without the lines of no interest here.
std::vector<std::string> Without(const std::vector<std::string> &Log, const std::vector<std::string> &Prefixes) {
    std::vector<std::string> Out;
    for (const std::string &L : Log) {
        bool Drop = false;
        for (const std::string &P : Prefixes)
            Drop = Drop || L.rfind(P, 0) == 0;
        if (!Drop) Out.push_back(L);
    }
    return Out;
}

TEST(rfc2217Client, DriverTalksToAPyserialServedDeviceInOrderWithTheRightLineSettings) {
    Peer Device("play");
    std::string Port = Device.Port();
    ASSERT_FALSE(Port.empty());
    NetRig R("127.0.0.1", Port);
    std::vector<uint8_t> Echo(4), Display(6);
    int Status = R.Run([&] {
        SetPort(COM1_BASE);
        EXPECT_EQ(SendByteToFixture(FIX_CARD_STATUS), FIX_CARD_STATUS + 1);
        EXPECT_EQ(SendByteToFixture(0xFE), 0xFF);  // an answer of 0xFF, doubled on the way
        EXPECT_EQ(SendByteToCard(0xFF), 1);
        EXPECT_EQ(GetBufFromCard(reinterpret_cast<char *>(Echo.data()), 4), 1);
        EXPECT_EQ(SendDec("0123456789", 10), 1);
        EXPECT_EQ(SendByteToCard(CARD_READ_DISPLAY), 1);
        EXPECT_EQ(GetBufFromCard(reinterpret_cast<char *>(Display.data()), 6), 1);
        R.Uart.Close();  // as the way out does: RTS dropped, connection closed
    });
    EXPECT_EQ(Status, -1000) << R.Con.Errors();
    // Telnet NOP, an option offer and a notification came between these bytes.
    EXPECT_EQ(Hex(Echo), "FF F0 FA 2C");
    EXPECT_EQ(Hex(Display), "00 01 FE FF 0D 0A");

    std::vector<std::string> Log = Device.Log();
    std::vector<std::string> Telnet;
    for (const std::string &L : Log)
        if (L.rfind("telnet ", 0) == 0) Telnet.push_back(L);
    // Binary both ways and com port control asked for first; the server's
    // mid-stream offer of ECHO refused.
    ASSERT_GE(Telnet.size(), 3u) << Join(Log);
    EXPECT_EQ(std::vector<std::string>(Telnet.begin(), Telnet.begin() + 3),
              (std::vector<std::string>{"telnet WILL 0", "telnet DO 0", "telnet WILL 44"}));
    EXPECT_NE(std::find(Telnet.begin(), Telnet.end(), "telnet DONT 1"), Telnet.end()) << Join(Telnet);

    // Settings, modem lines and data in the order the program made them: the
    // register file's power-on framing for the byte InitPort writes first,
    // then 2400 8N1; RTS up around each fixture command, never under a byte.
    const std::vector<std::string> Expected = {"baudrate 9600",
                                               "bytesize 5",
                                               "parity N",
                                               "stopbits 1",
                                               "xonxoff 0",
                                               "rtscts 0",
                                               "dtr 0",
                                               "rts 0",
                                               "data 00 rts=0 dtr=0",
                                               "baudrate 2400",
                                               "bytesize 8",
                                               "dtr 1",
                                               "rts 1",
                                               "data 02 rts=1 dtr=1",
                                               "rts 0",
                                               "rts 1",
                                               "data fe rts=1 dtr=1",
                                               "rts 0",
                                               "data ff rts=0 dtr=1",
                                               "data 00 rts=0 dtr=1",
                                               "data 01 rts=0 dtr=1",
                                               "data 02 rts=0 dtr=1",
                                               "data 03 rts=0 dtr=1",
                                               "data 04 rts=0 dtr=1",
                                               "data 05 rts=0 dtr=1",
                                               "data 06 rts=0 dtr=1",
                                               "data 07 rts=0 dtr=1",
                                               "data 08 rts=0 dtr=1",
                                               "data 09 rts=0 dtr=1",
                                               "data 0c rts=0 dtr=1",
                                               "end"};
    EXPECT_EQ(Join(Without(Log, {"telnet "})), Join(Expected));
}

struct FailureCase {
    const char *What;
    const char *Mode;  // the peer's, or nullptr for none
    std::string Host;
    std::string Message;  // after "intlzr: rfc2217://HOST:PORT: "
};

// A port on 127.0.0.1 that nothing listens on: held bound while it lives,
// so that no other program can take it, and never listening, so that every
// connection to it is refused.
class UnusedPort {
  public:
    UnusedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        struct sockaddr_in A;
        std::memset(&A, 0, sizeof A);
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Len = sizeof A;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr *>(&A), sizeof A) != 0 ||
            getsockname(fd_, reinterpret_cast<struct sockaddr *>(&A), &Len) != 0)
            ADD_FAILURE() << "no port to leave unused: " << std::strerror(errno);
        port_ = std::to_string(ntohs(A.sin_port));
    }
    ~UnusedPort() {
        if (fd_ >= 0) close(fd_);
    }
    UnusedPort(const UnusedPort &) = delete;
    UnusedPort &operator=(const UnusedPort &) = delete;
    const std::string &Port() const { return port_; }

  private:
    int fd_;
    std::string port_;
};

TEST(rfc2217Client, EveryFailureEndsTheProgramWithOneClearLineAndStatusOne) {
    // "no such host!" is no host name at all: the resolver refuses it without
    // asking any name server, so the test sends nothing beyond loopback.
    const FailureCase Cases[] = {
        {"nothing listens", nullptr, "127.0.0.1", "connection refused; is the serial server running?"},
        {"the name does not resolve", nullptr, "no such host!",
         "host name no such host! not found (Name or service not known); check the host in ZEMBREL_DEVICE."},
        {"no com port control", "refuse", "127.0.0.1",
         "the server refuses com port control (RFC 2217); is this an RFC 2217 serial server?"},
        {"the server goes away mid-run", "close-after:2", "127.0.0.1", "connection lost (the server closed it)."},
    };
    for (const FailureCase &C : Cases) {
        SCOPED_TRACE(C.What);
        std::unique_ptr<Peer> Server;
        UnusedPort Unused;
        std::string Port = Unused.Port();
        if (C.Mode) {
            Server.reset(new Peer(C.Mode));
            Port = Server->Port();
            ASSERT_FALSE(Port.empty());
        }
        NetRig R(C.Host, Port);
        int Status = R.Run([&] {
            SetPort(COM1_BASE);
            SendByteToFixture(FIX_CARD_STATUS);
        });
        EXPECT_EQ(Status, 1);
        EXPECT_EQ(R.Con.Errors(), "intlzr: rfc2217://" + C.Host + ":" + Port + ": " + C.Message + "\n");
        // The way out ran (PlatformExit closed the line): nothing more goes out.
        R.Uart.Close();
        if (Server) Server->Log();
    }
}

TEST(rfc2217Client, WritesToAClosedConnectionDoNotKillTheProgramAndAreReportedAtTheNextLook) {
    Peer Device("close-after:1");
    std::string Port = Device.Port();
    ASSERT_FALSE(Port.empty());
    NetRig R("127.0.0.1", Port);
    int Status = R.Run([&] {
        R.Ln->Open(R.Uart);
        R.Ln->Configure(R.Uart.Settings());
        R.Ln->Transmit(0x01);  // the peer closes on this one
        R.Ln->Flush();         // what the program wrote goes out when it turns away
        // Until the program looks at the line again, every write fails
        // quietly: first reset, then a broken pipe (no SIGPIPE). Writes go
        // on until the peer has gone (bounded) and a few after that.
        auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int AfterItWent = 0;
        for (int I = 0; AfterItWent < 5 && std::chrono::steady_clock::now() < End; ++I) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            R.Ln->Transmit(0x02);
            R.Ln->SetModem(true, I % 2 == 0);
            R.Ln->Flush();
            if (!Device.Running()) ++AfterItWent;
        }
        EXPECT_EQ(AfterItWent, 5) << "the peer never closed the connection";
        R.Ln->TxDrained();
        // The line says why and leaves the way out to the seam, which takes
        // it at the program's next look at the UART.
        EXPECT_EQ(R.Ln->Failure().rfind("rfc2217://127.0.0.1:" + Port + ": connection lost (", 0), 0u)
            << R.Ln->Failure();
        EXPECT_TRUE(R.Con.Errors().empty()) << R.Con.Errors();
        PortIn(0x3F8 + 5);
    });
    EXPECT_EQ(Status, 1);
    EXPECT_EQ(R.Con.Errors().rfind("intlzr: rfc2217://127.0.0.1:" + Port + ": connection lost (", 0), 0u)
        << R.Con.Errors();
    EXPECT_EQ(Lines(R.Con.Errors()).size(), 1u) << R.Con.Errors();
    R.Ln->Close();  // idempotent, and never back into PlatformExit
    R.Ln->Close();
    std::vector<std::string> Log = Device.Log();
    EXPECT_EQ(Log.back(), "closing");
}

// The program's platform over one end of a local packet socket pair: each
// send of the line is one record at the other end, so a test sees how the
// line's output is cut into sends. Simulated time.
class PairRig {
  public:
    PairRig() {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair_) != 0) ADD_FAILURE() << "no socket pair";
        // The server's answers to the three requests, ready before the
        // client asks: DO BINARY, WILL BINARY, DO COM-PORT-OPTION.
        const uint8_t Answers[] = {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x2C};
        EXPECT_EQ(send(Pair_[1], Answers, sizeof Answers, 0), static_cast<ssize_t>(sizeof Answers));
        Ln.reset(MakeRfc2217LineOnSocket(Clk, Pair_[0], "rfc2217://pair:1"));
        Uart.reset(new Uart8250(Clk, *Ln));
        PlatformInstall(&Clk, &Con, Uart.get());
        PlatformSetExitHook(ThrowProgramExit);
    }
    ~PairRig() {
        PlatformUninstall();
        PlatformSetExitHook(nullptr);
        Uart.reset();
        Ln.reset();
        close(Pair_[1]);
    }
    PairRig(const PairRig &) = delete;
    PairRig &operator=(const PairRig &) = delete;

    // Every record the line has sent since the last call, in hex.
    std::vector<std::string> Sends() {
        std::vector<std::string> Out;
        uint8_t Buffer[4096];
        ssize_t N;
        while ((N = recv(Pair_[1], Buffer, sizeof Buffer, MSG_DONTWAIT)) > 0)
            Out.push_back(Hex(std::vector<uint8_t>(Buffer, Buffer + N)));
        return Out;
    }
    void Answer(uint8_t Byte) { EXPECT_EQ(send(Pair_[1], &Byte, 1, 0), 1); }

    Clock Clk{true, 1};
    ScriptedConsole Con{Clk};
    std::unique_ptr<Line> Ln;
    std::unique_ptr<Uart8250> Uart;

  private:
    int Pair_[2] = {-1, -1};
};

const char *const SET_DTR_ON = "FF FA 2C 05 08 FF F0";
const char *const SET_RTS_ON = "FF FA 2C 05 0B FF F0";
const char *const SET_RTS_OFF = "FF FA 2C 05 0C FF F0";

bool EndsWith(const std::string &Text, const std::string &End) {
    return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

TEST(rfc2217Client, WhatTheProgramWritesGoesOutInOneSendWhenItWaits) {
    PairRig R;
    // The first access negotiates at once; the line settings, DTR and RTS
    // and the byte are held while the program only writes and reads
    // registers.
    PortOut(COM1_BASE + 4, 0x03);
    std::vector<std::string> Negotiation = R.Sends();
    ASSERT_EQ(Negotiation.size(), 1u);
    EXPECT_EQ(Negotiation[0], "FF FB 00 FF FD 00 FF FB 2C");
    PortOut(COM1_BASE, 0x41);
    EXPECT_TRUE(R.Sends().empty());
    EXPECT_EQ(PortIn(COM1_BASE + 5), 0x20);  // the byte is in the shift register

    // A byte of the far end arrives while the program's byte is leaving,
    // more than a character time (real) after the line last found nothing.
    R.Answer(0x5A);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    R.Uart->Idle(1000000);
    std::vector<std::string> Sent = R.Sends();
    ASSERT_EQ(Sent.size(), 1u) << Join(Sent);
    EXPECT_TRUE(EndsWith(Sent[0], std::string(SET_DTR_ON) + " " + SET_RTS_ON + " 41")) << Sent[0];
    EXPECT_EQ(Sent[0].rfind("FF FA 2C 01 00 00 25 80 FF F0", 0), 0u) << Sent[0];  // 9600 baud first
    // The wait was a sleep to the byte's end, not a wake on the socket: the
    // transmitter is empty after the one wait, and the byte that came is
    // there at the next look.
    EXPECT_FALSE(R.Uart->TxBusy());
    EXPECT_EQ(PortIn(COM1_BASE + 5), 0x61);
    EXPECT_EQ(PortIn(COM1_BASE), 0x5A);
}

TEST(rfc2217Client, HeldOutputGoesOutWhenTheProgramTurnsAwayAndBeforeTheWayOut) {
    struct Turn {
        const char *What;
        std::function<void()> Do;
    };
    const std::vector<Turn> Turns = {
        {"a look at the keyboard", [] { ConsoleKeyWaiting(); }},
        {"a pause", [] { PauseSeconds(1); }},
        {"a stage", [] { PlatformStage(STAGE_LINK, 0, 0); }},
    };
    for (const Turn &T : Turns) {
        SCOPED_TRACE(T.What);
        PairRig R;
        PortOut(COM1_BASE + 4, 0x01);
        R.Uart->Idle(0);
        R.Sends();  // negotiation, settings, DTR
        PortOut(COM1_BASE + 4, 0x03);
        EXPECT_TRUE(R.Sends().empty());
        T.Do();
        EXPECT_EQ(R.Sends(), std::vector<std::string>{SET_RTS_ON});
    }
    {
        // A program that only polls, never waiting, still gets its output
        // out a millisecond after it wrote it.
        SCOPED_TRACE("a program that spins");
        PairRig R;
        PortOut(COM1_BASE + 4, 0x01);
        R.Uart->Idle(0);
        R.Sends();
        PortOut(COM1_BASE + 4, 0x03);
        EXPECT_EQ(PortIn(COM1_BASE + 5), 0x60);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(PortIn(COM1_BASE + 5), 0x60);
        EXPECT_EQ(R.Sends(), std::vector<std::string>{SET_RTS_ON});
    }
    // The way out sends what is held, in order, and then drops RTS.
    PairRig R;
    int Status = -1;
    try {
        PortOut(COM1_BASE + 4, 0x03);
        R.Uart->Idle(0);
        R.Sends();
        PortOut(COM1_BASE, 0x42);
        PlatformExit(7);
    } catch (const ProgramExit &E) {
        Status = E.Status;
    }
    EXPECT_EQ(Status, 7);
    EXPECT_EQ(R.Sends(), std::vector<std::string>{std::string("42 ") + SET_RTS_OFF});
}

// ---------------------------------------------------------------- zembrel-bench

TEST(rfc2217Bench, CommandLineAndSettingsAreCheckedBeforeAnythingIsServed) {
    struct Case {
        const char *What;
        std::vector<std::string> Args;
        const char *BackDoor;  // nullptr: not set
        int Status;
        const char *Says;
    };
    const Case Cases[] = {
        {"help", {"--help"}, nullptr, 0, "Usage: zembrel-bench [--listen ADDR] [--idle-timeout S] PORT [CARDS]"},
        {"help names the idle time-out", {"--help"}, nullptr, 0, "(default 60, at most 86400; 0: never)"},
        {"idle time-out without a value", {"0", "--idle-timeout"}, "314159", 2, "--idle-timeout needs whole seconds"},
        {"idle time-out too long", {"--idle-timeout", "86401", "0"}, "314159", 2, "0 to 86400 (0: never)"},
        {"idle time-out not a number", {"--idle-timeout", "-5", "0"}, "314159", 2, "needs whole seconds"},
        {"help names the adapter models", {"--help"}, nullptr, 0, "--adapter MODEL    behave as a USB serial adapter"},
        {"adapter without a value", {"0", "--adapter"}, "314159", 2, "--adapter needs none, ftdi:MS"},
        {"adapter timer out of range", {"--adapter", "ftdi:0", "0"}, "314159", 2, "--adapter needs none, ftdi:MS"},
        {"adapter unknown", {"--adapter", "ft232", "0"}, "314159", 2, "cp210x, ch340 or pl2303"},
        {"no port", {}, "314159", 2, "needs a TCP port (0-65535)"},
        {"port out of range", {"70000"}, "314159", 2, "needs a TCP port (0-65535)"},
        {"unknown option", {"--cards", "ok", "0"}, "314159", 2, "unknown option --cards"},
        {"unknown option escaped", {"--x\x1b[2J", "0"}, "314159", 2, "unknown option --x\\x1b[2J;"},
        {"unknown scenario", {"0", "ok,nosuch"}, "314159", 2, "unknown card scenario 'nosuch'"},
        {"scenario number out of range", {"0", "badkey:9"}, "314159", 2, "'badkey:9': the number must be 1 to 3"},
        {"no back-door code", {"0"}, nullptr, 2, "ZEMBREL_BACKDOOR is not set"},
        {"a short back-door code", {"0"}, "27182", 2, "ZEMBREL_BACKDOOR is malformed: it needs exactly 6"},
        {"a back-door code with a letter", {"0"}, "27182x", 2, "ZEMBREL_BACKDOOR is malformed"},
    };
    Scratch Dir;
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        std::vector<std::string> Argv = {ZEMBREL_BENCH};
        Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
        std::string BackDoor = std::string("ZEMBREL_BACKDOOR=") + (C.BackDoor ? C.BackDoor : "");
        Child Bench(Argv, {"ZEMBREL_DEVICE=sim", BackDoor}, Dir.File("bench"));
        ASSERT_TRUE(Bench.Started());
        Finished F = Bench.Wait(10);
        EXPECT_EQ(F.Status, C.Status) << F.Output;
        EXPECT_NE(F.Output.find(C.Says), std::string::npos) << F.Output;
        if (C.BackDoor) {
            EXPECT_EQ(F.Output.find(C.BackDoor), std::string::npos) << "the code was echoed";
        }
        EXPECT_EQ(F.Output.find("serving"), std::string::npos) << "it served with a bad setting";
    }
}

TEST(rfc2217Bench, ASecondClientIsToldAnotherClientMayBeConnected) {
    Scratch Dir;
    std::string Output = Dir.File("bench");
    Child Bench({ZEMBREL_BENCH, "0"}, {"ZEMBREL_DEVICE=sim", "ZEMBREL_BACKDOOR=314159"}, Output);
    ASSERT_TRUE(Bench.Started());
    std::string Port;
    for (int I = 0; I < 500 && Port.empty() && Bench.Running(); ++I) {
        std::string Text = Bench.Output();
        const std::string Serving = "serving the simulated bench on rfc2217://127.0.0.1:";
        size_t At = Text.find(Serving);
        size_t End = At == std::string::npos ? At : Text.find(' ', At + Serving.size());
        if (End != std::string::npos) Port = Text.substr(At + Serving.size(), End - At - Serving.size());
        if (Port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(Port.empty()) << Bench.Output();
    // The first client holds the bench's one client slot.
    int First = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in A;
    std::memset(&A, 0, sizeof A);
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(static_cast<uint16_t>(std::stoi(Port)));
    ASSERT_EQ(connect(First, reinterpret_cast<struct sockaddr *>(&A), sizeof A), 0);
    for (int I = 0; I < 500 && Bench.Output().find("connected") == std::string::npos; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    NetRig R("127.0.0.1", Port);
    int Status = R.Run([&] {
        SetPort(COM1_BASE);
        SendByteToFixture(FIX_CARD_STATUS);
    });
    EXPECT_EQ(Status, 1);
    EXPECT_EQ(R.Con.Errors(), "intlzr: rfc2217://127.0.0.1:" + Port +
                                  ": the server closed the connection during the Telnet negotiation; another client "
                                  "may be connected to it.\n");
    close(First);
    Bench.Signal(SIGTERM);
    Finished F = Bench.Wait(10);
    EXPECT_NE(F.Output.find("turned away"), std::string::npos) << F.Output;
}

}  // namespace
