// zembrel-bench: the simulated fixture and cards (the same model and
// scenarios as ZEMBREL_DEVICE=sim) served as a network serial port
// (RFC 2217), in real time at the rate the client sets.
//
// This file is the sockets (net.h): one event loop, waiting on the listening socket
// and the client until the clock's next event, no busy waiting. What the
// client's stream does, and every bound on what a client can make the bench
// hold, is BenchServer's (bench_server.h).
//
// One client at a time; a second is turned away, and once the client leaves
// the next one is served (the bench stays as it was, with RTS and DTR low).
// A client held back (it sends faster than the line takes it) is left
// unread, so TCP holds it back, as a port server's full buffer would.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_server.h"
#include "clock.h"
#include "intlzr_version.h"
#include "net.h"
#include "process.h"

namespace {

volatile sig_atomic_t StopSignal = 0;
void OnStopSignal(int Signal) {
    StopSignal = Signal;
}

// The stop as the bench says it: SIGINT and SIGTERM by name, any other
// signal by its number and the system's words for it.
std::string StopName(int Signal) {
    if (Signal == STOP_INTERRUPT) return "SIGINT";
    if (Signal == STOP_TERMINATE) return "SIGTERM";
    return "signal " + std::to_string(Signal) + ", " + ProcessStopName(Signal);
}

constexpr int64_t MAX_WAIT_US = 1000000;
constexpr long DEFAULT_IDLE_S = 60;
constexpr long MAX_IDLE_S = 86400;

void Usage(FILE *To) {
    std::fprintf(To,
                 "Usage: zembrel-bench [--listen ADDR] [--idle-timeout S] PORT [CARDS]\n"
                 "Serves the simulated Zembrel fixture and cards as a network serial port\n"
                 "(RFC 2217), in real time, for intlzr with ZEMBREL_DEVICE=rfc2217://HOST:PORT.\n"
                 "\n"
                 "  PORT               TCP port to listen on (0: any free port; the port taken\n"
                 "                     is printed)\n"
                 "  CARDS              card scenarios, one per card, cycled; faults combine with\n"
                 "                     '+' (default: all good), e.g. ok,badkey:2,lateseat:3+slow\n"
                 "  --listen ADDR      address to listen on (default 127.0.0.1, this machine\n"
                 "                     only)\n"
                 "  --idle-timeout S   close a client's connection when it has sent nothing for\n"
                 "                     S seconds (default 60, at most 86400; 0: never), so that\n"
                 "                     a silent client cannot hold the one client slot\n"
                 "  --adapter MODEL    behave as a USB serial adapter: none (default), ftdi:MS\n"
                 "                     (latency timer MS 1 to 255), cp210x, ch340 or pl2303:\n"
                 "                     bytes to the client held as the chip holds them, each\n"
                 "                     DTR or RTS change taking a USB control transfer\n"
                 "  -h, --help         this text\n"
                 "  --version          the program's version\n"
                 "\n"
                 "Setting (environment):\n"
                 "  ZEMBREL_BACKDOOR   the cards' back-door code, 6 decimal digits (required;\n"
                 "                     never on the command line, where every user of the\n"
                 "                     machine can read it)\n"
                 "\n"
                 "Scenarios: ok, lateseat[:S], nowake, badcode, lockedsecond, badkey[:N], skipuid,\n"
                 "  baduserid, pinstop:N, short[:N], slow, surplus, fixmute[:S], failedbit0[:N],\n"
                 "  failedzero[:N], leftin, outlate[:S], lineblocked[:N]; each is described in\n"
                 "  man zembrel-bench.\n"
                 "\n"
                 "Line rates from 50 to 921600 baud are taken; any other is refused in the answer\n"
                 "and the line stays as it was. Prints what happens on each card: fixture commands\n"
                 "and answers, what the card showed, key check values (never a key, the PIN or\n"
                 "the code), clients coming, going and being closed. RFC 2217 carries the keys,\n"
                 "the PIN and the code in the clear: serve on loopback, a bench-local network or\n"
                 "through an SSH tunnel. Ends on Ctrl-C or SIGTERM. Reference: man zembrel-bench.\n");
}

class Server {
  public:
    Server(const std::vector<CardScenario> &Cards, const char *BackDoor, int64_t IdleTimeoutUs,
           const AdapterModel &Adapter)
        : start_(clock_.Now()) {
        ServerOptions Options;
        Options.Adapter = Adapter;
        Options.Cards = Cards;
        std::memcpy(Options.BackDoor, BackDoor, sizeof Options.BackDoor);
        Options.IdleTimeoutUs = IdleTimeoutUs;
        Options.Report = [this](const std::string &Text) { Say(Text); };
        bench_ = std::make_unique<BenchServer>(clock_, std::move(Options));
        ProcessWipe(Options.BackDoor, sizeof Options.BackDoor);
    }
    ~Server() {
        NetClose(client_);
        NetClose(listen_);
    }

    // "" when listening, else why not.
    std::string Listen(const std::string &Address, const std::string &Port) {
        struct addrinfo Hints;
        std::memset(&Hints, 0, sizeof Hints);
        Hints.ai_family = AF_UNSPEC;
        Hints.ai_socktype = SOCK_STREAM;
        Hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        struct addrinfo *Found = nullptr;
        if (!NetStart()) return "no network here (" + NetErrorText(NetError()) + ")";
        int Rc = getaddrinfo(Address.c_str(), Port.c_str(), &Hints, &Found);
        if (Rc != 0) return "cannot use address " + Address + " (" + NetResolveText(Rc) + ")";
        std::string Why = "no address";
        for (struct addrinfo *A = Found; A && listen_ == NET_NONE; A = A->ai_next) {
            NetSocket Fd = NetOpen(A->ai_family, A->ai_socktype, A->ai_protocol);
            if (Fd == NET_NONE) {
                Why = NetErrorText(NetError());
                continue;
            }
            NetSetReuseAddress(Fd);
            if (NetBind(Fd, A->ai_addr, static_cast<socklen_t>(A->ai_addrlen)) == 0 && NetListen(Fd, 4) == 0) {
                listen_ = Fd;
            } else {
                Why = NetErrorText(NetError());
                NetClose(Fd);
            }
        }
        freeaddrinfo(Found);
        if (listen_ == NET_NONE) return "cannot listen on " + Address + ":" + Port + " (" + Why + ")";
        struct sockaddr_storage Bound;
        socklen_t Len = sizeof Bound;
        getsockname(listen_, reinterpret_cast<struct sockaddr *>(&Bound), &Len);
        url_ = "rfc2217://" + Name(Bound, Len, true);
        return "";
    }
    const std::string &Url() const { return url_; }

    // Serves until a stop; a stop wakes the wait (see NetWait).
    void Run() {
        while (!StopSignal) {
            clock_.RunDue();
            CloseEnded();
            int64_t Wait = MAX_WAIT_US;
            int64_t Next = clock_.NextEvent();
            int64_t Now = clock_.Now();
            if (Next >= 0 && Next - Now < Wait) Wait = Next - Now;
            if (Wait < 0) Wait = 0;
            size_t Room = client_ != NET_NONE ? bench_->Room() : 0;
            // Held back, the client is watched only for leaving.
            int ClientWhat = 0;
            if (client_ != NET_NONE)
                ClientWhat = (Room == 0 ? NET_HANGUP : NET_READ) | (bench_->Output().empty() ? 0 : NET_WRITE);
            int ListenGot = 0, ClientGot = 0;
            int N = NetWaitTwo(listen_, NET_READ, client_, ClientWhat, Wait, ListenGot, ClientGot);
            if (N < 0) continue;  // a signal: the loop looks at it
            clock_.RunDue();
            CloseEnded();
            if (client_ != NET_NONE && Room == 0 && (ClientGot & NET_HANGUP)) {
                Drop("disconnected");
            } else if (client_ != NET_NONE && (ClientGot & (NET_READ | NET_HANGUP))) {
                ReadClient();
            }
            if (ListenGot & NET_READ) Accept();
            Flush();
        }
        if (client_ != NET_NONE) {
            bench_->Disconnect("connection closed, the bench stops", true);
            CloseEnded();
        }
    }

  private:
    static std::string Name(const struct sockaddr_storage &Addr, socklen_t Len, bool Url) {
        char Host[NI_MAXHOST], Port[NI_MAXSERV];
        if (getnameinfo(reinterpret_cast<const struct sockaddr *>(&Addr), Len, Host, sizeof Host, Port, sizeof Port,
                        NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            return "?";
        bool Six = Addr.ss_family == AF_INET6;
        return (Six && Url ? std::string("[") + Host + "]" : std::string(Host)) + ":" + Port;
    }

    void Say(const std::string &Text) {
        double Seconds = static_cast<double>(clock_.Now() - start_) / 1e6;
        std::printf("%9.3f  %s\n", Seconds, Text.c_str());
        std::fflush(stdout);
    }

    void Accept() {
        struct sockaddr_storage Peer;
        socklen_t Len = sizeof Peer;
        NetSocket Fd = NetAccept(listen_, Peer, Len);
        if (Fd == NET_NONE) return;
        if (!bench_->Connect(Name(Peer, Len, false))) {
            NetClose(Fd);
            return;
        }
        NetSetNoDelay(Fd);
        client_ = Fd;
    }

    void ReadClient() {
        for (int Round = 0; Round < 16 && client_ != NET_NONE; ++Round) {
            size_t Room = bench_->Room();
            if (Room == 0) return;
            uint8_t Buffer[4096];
            size_t Want = std::min(Room, sizeof Buffer);
            long N = NetRecv(client_, Buffer, Want);
            if (N == 0) return Drop("disconnected");
            if (N < 0) {
                int Error = NetError();
                if (Error == EAGAIN || Error == EWOULDBLOCK || Error == EINTR) return;
                return Drop("connection lost (" + NetErrorText(Error) + ")");
            }
            bench_->Receive(Buffer, static_cast<size_t>(N));
            CloseEnded();
            if (static_cast<size_t>(N) < Want) return;
        }
    }

    void Drop(const std::string &Why) {
        bench_->Disconnect(Why);
        CloseEnded();
    }

    // The server ended the client's session (it left, idled, or broke a
    // bound): its socket goes.
    void CloseEnded() {
        if (client_ != NET_NONE && !bench_->Connected()) {
            NetClose(client_);
            client_ = NET_NONE;
        }
    }

    void Flush() {
        if (client_ == NET_NONE) return;
        const std::string &Out = bench_->Output();
        if (Out.empty()) return;
        long N = NetSend(client_, Out.data(), Out.size());  // the socket does not block
        int Error = N < 0 ? NetError() : 0;
        if (N > 0) {
            bench_->Sent(static_cast<size_t>(N));
        } else if (N < 0 && Error != EAGAIN && Error != EWOULDBLOCK && Error != EINTR) {
            Drop("connection lost (" + NetErrorText(Error) + ")");
        }
    }

    Clock clock_{false};
    int64_t start_;
    std::unique_ptr<BenchServer> bench_;
    NetSocket listen_ = NET_NONE;
    NetSocket client_ = NET_NONE;
    std::string url_;
};

bool ReadBackDoor(char *Code) {
    const char *Value = std::getenv("ZEMBREL_BACKDOOR");
    if (!Value || !*Value) {
        std::fprintf(stderr,
                     "zembrel-bench: ZEMBREL_BACKDOOR is not set: the cards need their back-door code, 6 decimal "
                     "digits (from the environment, never the command line).\n");
        return false;
    }
    bool Ok = std::strlen(Value) == 6;
    for (int I = 0; Ok && I < 6; ++I)
        Ok = Value[I] >= '0' && Value[I] <= '9';
    if (!Ok) {
        std::fprintf(stderr, "zembrel-bench: ZEMBREL_BACKDOOR is malformed: it needs exactly 6 decimal digits.\n");
        return false;
    }
    std::memcpy(Code, Value, 6);
    // What the environment held is also what /proc/PID/environ shows.
    ProcessDropEnvironment("ZEMBREL_BACKDOOR");
    return true;
}

// Outside text for a message: every byte outside printable ASCII escaped.
std::string Escaped(const std::string &Text) {
    std::string Out;
    for (char Ch : Text) {
        unsigned char C = static_cast<unsigned char>(Ch);
        if (C >= 0x20 && C < 0x7F && C != '\\') {
            Out += Ch;
        } else {
            char Hex[8];
            std::snprintf(Hex, sizeof Hex, "\\x%02x", C);
            Out += Hex;
        }
    }
    return Out;
}

bool IsLoopback(const std::string &Address) {
    return Address == "127.0.0.1" || Address == "::1" || Address == "localhost" || Address.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string Address = "127.0.0.1";
    long IdleSeconds = DEFAULT_IDLE_S;
    AdapterModel Adapter;
    std::vector<std::string> Args;
    for (int I = 1; I < argc; ++I) {
        std::string A = argv[I];
        if (A == "--help" || A == "-h") {
            Usage(stdout);
            return 0;
        }
        if (A == "--version") {
            std::printf("zembrel-bench %s\n", INTLZR_VERSION_TEXT);
            return 0;
        }
        if (A == "--listen") {
            if (I + 1 >= argc) {
                std::fprintf(stderr, "zembrel-bench: --listen needs an address.\n");
                return 2;
            }
            Address = argv[++I];
        } else if (A == "--idle-timeout") {
            std::string V = I + 1 < argc ? argv[++I] : "";
            if (V.empty() || V.size() > 5 || V.find_first_not_of("0123456789") != std::string::npos ||
                std::stol(V) > MAX_IDLE_S) {
                std::fprintf(stderr, "zembrel-bench: --idle-timeout needs whole seconds, 0 to %ld (0: never).\n",
                             MAX_IDLE_S);
                return 2;
            }
            IdleSeconds = std::stol(V);
        } else if (A == "--adapter") {
            std::string V = I + 1 < argc ? argv[++I] : "";
            if (V.empty() || !ParseAdapterModel(V, Adapter).empty()) {
                std::fprintf(stderr, "zembrel-bench: --adapter needs %s.\n", ADAPTER_FORMS);
                return 2;
            }
        } else if (A.size() > 1 && A[0] == '-') {
            std::fprintf(stderr, "zembrel-bench: unknown option %s; see zembrel-bench --help.\n", Escaped(A).c_str());
            return 2;
        } else {
            Args.push_back(A);
        }
    }
    if (Args.empty() || Args.size() > 2 || Args[0].empty() || Args[0].size() > 5 ||
        Args[0].find_first_not_of("0123456789") != std::string::npos || std::stol(Args[0]) > 65535) {
        std::fprintf(stderr, "zembrel-bench: needs a TCP port (0-65535) and at most a scenario list; see --help.\n");
        return 2;
    }
    std::string CardList = Args.size() > 1 ? Args[1] : "";
    std::vector<CardScenario> Cards;
    std::string Problem = ParseScenarios(CardList, Cards);
    if (!Problem.empty()) {
        std::fprintf(stderr, "zembrel-bench: %s\n", Problem.c_str());
        return 2;
    }

    // The code must never land in a core file.
    ProcessProtect();
    char BackDoor[6];
    if (!ReadBackDoor(BackDoor)) return 2;

    // Every signal that would end the bench ends it the way Ctrl-C does:
    // the client's connection closed, the stop said, status 0.
    ProcessCatchStops(OnStopSignal);
    CatchEndingSignals(OnStopSignal);
    ProcessPreciseTimers();

    int Status = 0;
    {
        Server S(Cards, BackDoor, static_cast<int64_t>(IdleSeconds) * 1000000, Adapter);
        ProcessWipe(BackDoor, sizeof BackDoor);
        std::string Why = S.Listen(Address, Args[0]);
        if (!Why.empty()) {
            std::fprintf(stderr, "zembrel-bench: %s.\n", Why.c_str());
            Status = 1;
        } else {
            if (!IsLoopback(Address))
                std::fprintf(stderr,
                             "zembrel-bench: listening on %s: RFC 2217 carries the keys, the PIN and the back-door "
                             "code in the clear; keep it to a bench-local network.\n",
                             Address.c_str());
            std::printf("zembrel-bench: serving the simulated bench on %s (cards: %s)\n", S.Url().c_str(),
                        CardList.empty() ? "all good" : CardList.c_str());
            if (!Adapter.None()) std::printf("zembrel-bench: behaving as a USB adapter: %s\n", Adapter.Name.c_str());
            std::fflush(stdout);
            S.Run();
            std::printf("zembrel-bench: stopped (%s).\n", StopName(StopSignal).c_str());
            std::fflush(stdout);
        }
    }
    return Status;
}
