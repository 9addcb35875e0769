// zembrel-bench: the simulated fixture and cards (the same model and
// scenarios as ZEMBREL_DEVICE=sim) served as a network serial port
// (RFC 2217), in real time at the rate the client sets.
//
// The received stream is taken strictly in order: each data byte reaches the
// bench one character time after the one before it has (as it would cross
// the wire) with RTS as the stream had set it by then; a change of DTR, RTS,
// rate or framing takes effect once the data before it has crossed. Bytes
// from the bench go to the client one character time apart. One event loop:
// poll(2) on the sockets until the clock's next event, no busy waiting.
//
// One client at a time; a second is turned away, and once the client leaves
// the next one is served (the bench stays as it was, with RTS and DTR low;
// what the client sent that had not crossed yet goes with it). A client that
// sends more than two seconds of line ahead is held back: the rest waits in
// the connection. The server's side of flow control (FLOWCONTROL-SUSPEND /
// RESUME from the client) is honoured; the line itself has none, and a card
// line that takes no byte (lineblocked) drops it, since the client cannot be
// told to hold it.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "intlzr_version.h"
#include "line.h"
#include "net.h"
#include "process.h"
#include "rfc2217.h"

namespace {

using namespace telnet;

volatile sig_atomic_t StopSignal = 0;
void OnStopSignal(int Signal) {
    StopSignal = Signal;
}

constexpr size_t OUT_LIMIT = 1 << 20;  // bytes a client may leave unread before it is dropped
constexpr int64_t MAX_WAIT_US = 1000000;
// Data from the client still to cross beyond this is left in the socket
// (TCP holds the client back), as a port server's full buffer would.
constexpr int64_t MAX_BACKLOG_US = 2000000;
const char SIGNATURE[] = "zembrel-bench (simulated Zembrel bench)";

void Usage(FILE *To) {
    std::fprintf(To,
                 "Usage: zembrel-bench [--listen ADDR] PORT [CARDS]\n"
                 "Serves the simulated Zembrel fixture and cards as a network serial port (RFC 2217),\n"
                 "in real time, for intlzr with ZEMBREL_DEVICE=rfc2217://HOST:PORT.\n"
                 "\n"
                 "  PORT           TCP port to listen on (0: any free port; the port taken is printed)\n"
                 "  CARDS          card scenarios, one per card, cycled; faults combine with '+'\n"
                 "                 (default: all good), e.g. ok,badkey:2,nowake,lateseat:3+slow\n"
                 "  --listen ADDR  address to listen on (default 127.0.0.1, this machine only)\n"
                 "  --help         this text\n"
                 "  --version      the program's version\n"
                 "\n"
                 "Setting (environment):\n"
                 "  ZEMBREL_BACKDOOR  the cards' back-door code, 6 decimal digits (required; never on the\n"
                 "                    command line, where every user of the machine can read it)\n"
                 "\n"
                 "Scenarios: ok, lateseat[:S], nowake, badcode, lockedsecond, badkey[:N], skipuid,\n"
                 "  baduserid, pinstop:N, short[:N], slow, surplus, fixmute[:S], failedbit0[:N],\n"
                 "  failedzero[:N], leftin, lineblocked[:N] (see bench/bench.h).\n"
                 "\n"
                 "Prints what happens on each card: fixture commands and answers, what the card\n"
                 "showed, key check values (never a key, the PIN or the code). RFC 2217 carries the\n"
                 "keys, the PIN and the code in the clear: serve on loopback, a bench-local network or\n"
                 "through an SSH tunnel. Ends on Ctrl-C or SIGTERM.\n");
}

class Server : private Sink {
  public:
    Server(const std::vector<CardScenario> &Cards, const char *BackDoor) : start_(clock_.Now()) {
        BenchOptions Options;
        Options.Cards = Cards;
        std::memcpy(Options.BackDoor, BackDoor, sizeof Options.BackDoor);
        Options.Report = [this](const std::string &Text) { Say(Text); };
        bench_ = std::make_unique<SimBench>(clock_, std::move(Options), [this](uint8_t Byte) { ToClient(Byte); });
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
            int64_t Wait = MAX_WAIT_US;
            int64_t Next = clock_.NextEvent();
            int64_t Now = clock_.Now();
            if (Next >= 0 && Next - Now < Wait) Wait = Next - Now;
            if (Wait < 0) Wait = 0;
            bool Backlogged = inEnd_ - Now > MAX_BACKLOG_US;
            // Held back, the client is watched only for leaving.
            int ClientWhat = 0;
            if (client_ != NET_NONE)
                ClientWhat = (Backlogged ? NET_HANGUP : NET_READ) | (pending_.empty() || suspended_ ? 0 : NET_WRITE);
            int ListenGot = 0, ClientGot = 0;
            int N = NetWaitTwo(listen_, NET_READ, client_, ClientWhat, Wait, ListenGot, ClientGot);
            if (N < 0) continue;  // a signal: the loop looks at it
            clock_.RunDue();
            if (client_ != NET_NONE && Backlogged && (ClientGot & NET_HANGUP)) {
                Drop("disconnected");
            } else if (client_ != NET_NONE && (ClientGot & (NET_READ | NET_HANGUP))) {
                ReadClient();
            }
            if (ListenGot & NET_READ) Accept();
            Flush();
        }
        if (client_ != NET_NONE) Drop("connection closed, the bench stops");
    }

  private:
    // The receiving end's view of the line, in stream order.
    struct LineState {
        LineSettings Settings;
        bool Dtr = false, Rts = false;
    };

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
        std::string Who = Name(Peer, Len, false);
        if (client_ != NET_NONE) {
            Say("client " + Who + " turned away: one client at a time (" + peer_ + " is connected)");
            NetClose(Fd);
            return;
        }
        NetSetNoDelay(Fd);
        client_ = Fd;
        peer_ = Who;
        parser_ = std::make_unique<Parser>(static_cast<Sink &>(*this));
        options_ = Options();
        options_.AcceptLocal(OPT_BINARY);
        options_.AcceptLocal(OPT_SGA);
        options_.AcceptRemote(OPT_BINARY);
        options_.AcceptRemote(OPT_SGA);
        options_.AcceptRemote(OPT_COM_PORT);
        suspended_ = false;
        heldBack_ = false;
        pending_.clear();
        Say("client " + Who + " connected");
    }

    void ReadClient() {
        for (int Round = 0; Round < 16 && client_ != NET_NONE; ++Round) {
            // No more than fits in the backlog (and at least one byte).
            int64_t Room = MAX_BACKLOG_US - (inEnd_ - clock_.Now());
            int64_t Fits = Room / std::max<int64_t>(1, stream_.Settings.CharTimeUs()) + 1;
            uint8_t Buffer[4096];
            size_t Want = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(Fits, 1), sizeof Buffer));
            long N = NetRecv(client_, Buffer, Want, true);
            if (N == 0) return Drop("disconnected");
            if (N < 0) {
                int Error = NetError();
                if (Error == EAGAIN || Error == EWOULDBLOCK || Error == EINTR) return;
                return Drop("connection lost (" + NetErrorText(Error) + ")");
            }
            parser_->Feed(Buffer, static_cast<size_t>(N));
            if (inEnd_ - clock_.Now() > MAX_BACKLOG_US) {
                if (!heldBack_) Say("client " + peer_ + " sends faster than the line takes it: the rest waits");
                heldBack_ = true;
                return;
            }
            if (static_cast<size_t>(N) < Want) return;
        }
    }

    // The client is gone: its port closes (DTR and RTS low) and what it sent
    // that had not crossed yet goes with it, as does what the bench sends
    // until the next client comes.
    void Drop(const std::string &Why) {
        NetClose(client_);
        client_ = NET_NONE;
        pending_.clear();
        outGeneration_++;
        outEnd_ = 0;
        session_++;
        inEnd_ = 0;
        stream_.Dtr = stream_.Rts = false;
        Apply(stream_);
        Say("client " + peer_ + ": " + Why + (StopSignal ? "" : "; waiting for the next client"));
    }

    void Flush() {
        if (client_ == NET_NONE || pending_.empty() || suspended_) return;
        long N = NetSend(client_, pending_.data(), pending_.size());  // the socket does not block
        int Error = N < 0 ? NetError() : 0;
        if (N > 0) {
            pending_.erase(0, static_cast<size_t>(N));
        } else if (N < 0 && Error != EAGAIN && Error != EWOULDBLOCK && Error != EINTR) {
            Drop("connection lost (" + NetErrorText(Error) + ")");
            return;
        }
        if (pending_.size() > OUT_LIMIT) Drop("dropped, it reads nothing");
    }

    // A byte from the bench: on the wire behind the one before it, at the
    // client once its stop bit has left.
    void ToClient(uint8_t Byte) {
        int64_t Start = std::max(clock_.Now(), outEnd_);
        outEnd_ = Start + applied_.Settings.CharTimeUs();
        uint64_t Generation = outGeneration_;
        clock_.At(outEnd_, [this, Byte, Generation] {
            if (Generation != outGeneration_ || client_ == NET_NONE) return;  // purged, or nobody there
            AppendData(pending_, Byte);
        });
    }

    // Something from the client that takes effect in stream order: once the
    // data before it has crossed.
    void Inbound(std::function<void()> Fn) {
        uint64_t Session = session_;
        clock_.At(std::max(clock_.Now(), inEnd_), [this, Session, Fn] {
            if (Session == session_) Fn();  // void once its client has left
        });
    }

    void Apply(const LineState &S) {
        bool ModemChanged = S.Dtr != applied_.Dtr || S.Rts != applied_.Rts;
        bool SettingsChanged = Describe(S.Settings) != Describe(applied_.Settings);
        applied_ = S;
        if (ModemChanged) bench_->OnModem(S.Dtr, S.Rts);
        if (SettingsChanged && !reportQueued_) {
            // Settings come one subnegotiation each: report them once all
            // that came together have been applied.
            reportQueued_ = true;
            clock_.At(clock_.Now(), [this] {
                reportQueued_ = false;
                std::string Now = Describe(applied_.Settings);
                if (Now != reported_) Say("line: " + Now);
                reported_ = Now;
            });
        }
    }

    void StreamChange(const LineState &S) {
        stream_ = S;
        Inbound([this, S] { Apply(S); });
    }

    // Sink: the client's stream.
    void OnData(uint8_t Byte) override {
        int64_t Start = std::max(clock_.Now(), inEnd_);
        inEnd_ = Start + stream_.Settings.CharTimeUs();
        uint64_t Generation = inGeneration_, Session = session_;
        clock_.At(inEnd_, [this, Byte, Generation, Session] {
            if (Generation != inGeneration_ || Session != session_) return;  // purged, or its client left
            if (!bench_->TakesBytes()) {
                Say("card line blocked: a byte was not taken");
                return;
            }
            bench_->OnByte(Byte, applied_.Rts);
        });
    }

    void OnOption(uint8_t Command, uint8_t Option) override { options_.Receive(Command, Option, pending_); }

    void Answer(uint8_t Code, const uint8_t *Value, size_t Length) {
        AppendComPort(pending_, static_cast<uint8_t>(Code + CPO_SERVER_OFFSET), Value, Length);
    }
    void Answer(uint8_t Code, uint8_t Value) { Answer(Code, &Value, 1); }

    void OnSubnegotiation(uint8_t Option, const uint8_t *P, size_t Length) override {
        if (Option != OPT_COM_PORT || Length < 1) return;
        uint8_t Code = P[0];
        const uint8_t *Value = P + 1;
        size_t Size = Length - 1;
        LineState S = stream_;
        switch (Code) {
            case CPO_SIGNATURE:
                if (Size == 0) Answer(Code, reinterpret_cast<const uint8_t *>(SIGNATURE), sizeof SIGNATURE - 1);
                return;
            case CPO_SET_BAUDRATE: {
                if (Size < 4) return;
                uint32_t Baud = static_cast<uint32_t>(Value[0]) << 24 | static_cast<uint32_t>(Value[1]) << 16 |
                                static_cast<uint32_t>(Value[2]) << 8 | Value[3];
                if (Baud != 0) {
                    S.Settings.Baud = static_cast<long>(Baud);
                    StreamChange(S);
                }
                std::string Out;
                AppendBaudRate(Out, static_cast<uint8_t>(Code + CPO_SERVER_OFFSET),
                               static_cast<uint32_t>(stream_.Settings.Baud));
                pending_ += Out;
                return;
            }
            case CPO_SET_DATASIZE:
                if (Size < 1) return;
                if (Value[0] >= 5 && Value[0] <= 8) {
                    S.Settings.DataBits = Value[0];
                    StreamChange(S);
                }
                Answer(Code, static_cast<uint8_t>(stream_.Settings.DataBits));
                return;
            case CPO_SET_PARITY:
                if (Size < 1) return;
                if (ParityLetter(Value[0])) {
                    S.Settings.Parity = ParityLetter(Value[0]);
                    StreamChange(S);
                }
                Answer(Code, ParityCode(stream_.Settings.Parity));
                return;
            case CPO_SET_STOPSIZE:
                if (Size < 1) return;
                if (Value[0] == 1 || Value[0] == 2) {
                    S.Settings.StopBits = Value[0];
                    StreamChange(S);
                }
                Answer(Code, static_cast<uint8_t>(stream_.Settings.StopBits));
                return;
            case CPO_SET_CONTROL:
                if (Size < 1) return;
                Control(Value[0]);
                return;
            case CPO_FLOWCONTROL_SUSPEND:
                suspended_ = true;
                return;
            case CPO_FLOWCONTROL_RESUME:
                suspended_ = false;
                return;
            case CPO_SET_LINESTATE_MASK:
            case CPO_SET_MODEMSTATE_MASK:
                if (Size >= 1) Answer(Code, Value[0]);
                return;
            case CPO_PURGE_DATA:
                if (Size < 1) return;
                if (Value[0] == 1 || Value[0] == 3) {  // towards the client, not yet sent
                    outGeneration_++;
                    outEnd_ = 0;
                    pending_.clear();
                }
                if (Value[0] == 2 || Value[0] == 3) {  // from the client, still crossing
                    inGeneration_++;
                    inEnd_ = 0;
                }
                Answer(Code, Value[0]);
                return;
            default:
                return;  // notifications and codes of no use here
        }
    }

    void Control(uint8_t V) {
        LineState S = stream_;
        uint8_t Reply = V;
        switch (V) {
            case CTL_REQUEST_FLOW:
                Reply = flow_;
                break;
            case CTL_NO_FLOW:
            case CTL_XONXOFF_FLOW:
            case CTL_HARDWARE_FLOW:
                flow_ = V;
                break;  // taken; the bench needs none
            case CTL_REQUEST_BREAK:
                Reply = S.Settings.Break ? CTL_BREAK_ON : CTL_BREAK_OFF;
                break;
            case CTL_BREAK_ON:
            case CTL_BREAK_OFF:
                S.Settings.Break = V == CTL_BREAK_ON;
                StreamChange(S);
                break;
            case CTL_REQUEST_DTR:
                Reply = S.Dtr ? CTL_DTR_ON : CTL_DTR_OFF;
                break;
            case CTL_DTR_ON:
            case CTL_DTR_OFF:
                S.Dtr = V == CTL_DTR_ON;
                StreamChange(S);
                break;
            case CTL_REQUEST_RTS:
                Reply = S.Rts ? CTL_RTS_ON : CTL_RTS_OFF;
                break;
            case CTL_RTS_ON:
            case CTL_RTS_OFF:
                S.Rts = V == CTL_RTS_ON;
                StreamChange(S);
                break;
            default:
                break;  // inbound flow control and the like: taken as asked
        }
        Answer(CPO_SET_CONTROL, Reply);
    }

    Clock clock_{false};
    int64_t start_;
    std::unique_ptr<SimBench> bench_;
    NetSocket listen_ = NET_NONE;
    NetSocket client_ = NET_NONE;
    std::string url_, peer_;
    std::unique_ptr<Parser> parser_;
    Options options_;
    std::string pending_;  // to the client, ready now
    bool suspended_ = false;
    bool heldBack_ = false;  // reported that the client sends too fast
    uint8_t flow_ = CTL_NO_FLOW;
    LineState stream_;   // as the received stream has set it so far
    LineState applied_;  // as the bench sees it now
    int64_t inEnd_ = 0, outEnd_ = 0;
    uint64_t inGeneration_ = 0, outGeneration_ = 0;
    uint64_t session_ = 0;  // one per client
    bool reportQueued_ = false;
    std::string reported_;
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

bool IsLoopback(const std::string &Address) {
    return Address == "127.0.0.1" || Address == "::1" || Address == "localhost" || Address.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string Address = "127.0.0.1";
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
        } else if (A.size() > 1 && A[0] == '-') {
            std::fprintf(stderr, "zembrel-bench: unknown option %s; see zembrel-bench --help.\n", A.c_str());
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

    ProcessCatchStops(OnStopSignal);
    ProcessPreciseTimers();

    int Status = 0;
    {
        Server S(Cards, BackDoor);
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
            std::fflush(stdout);
            S.Run();
            std::printf("zembrel-bench: stopped (%s).\n", StopSignal == STOP_INTERRUPT ? "SIGINT" : "SIGTERM");
            std::fflush(stdout);
        }
    }
    return Status;
}
