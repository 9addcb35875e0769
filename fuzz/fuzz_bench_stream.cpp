/*
 * fuzz_bench_stream.cpp - libFuzzer target: zembrel-bench's handling of a
 * client's stream (the Telnet parser, the com port options, the line's
 * timing and the simulated card's state machine) driven as its sockets drive
 * it, in simulated time, by a client whose every move comes from the input.
 *
 * The input is a list of moves, one byte each, some followed by bytes:
 *   0x00-0x3F  the next (low 6 bits + 1) bytes, sent as they are
 *   0x40-0x5F  RTS raised; 0x60-0x7F RTS low (SET-CONTROL, as a client sends it)
 *   0x80-0x9F  time moves on (low 5 bits + 1) x 10 ms
 *   0xA0-0xBF  time moves on (low 5 bits + 1) s
 *   0xC0-0xDF  the next (low 5 bits + 1) bytes as data, every 0xFF doubled
 *   0xE0-0xE7  the client stops reading (even) or reads again (odd)
 *   0xE8-0xEF  the six digits of the cards' (demo) back-door code, as data
 *   0xF0-0xF7  SET-BAUDRATE with the next four bytes
 *   0xF8-0xFF  the client goes (and another connects at once when odd)
 * The first byte chooses the bench's card scenarios. FUZZ_BENCH_REPORT=1
 * prints the server's report (replaying an input).
 * Sending waits, as the socket loop does, while the server holds the client
 * back. Beyond the sanitizers it checks after every move: the card's
 * counters within their arrays, the server's queues within their bounds, the
 * line rate within 50 to 921,600 baud, no back-door code in the report; and
 * at the end that the next client is served.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench.h"
#include "bench_server.h"
#include "clock.h"
#include "rfc2217.h"

namespace {

using namespace telnet;

// Demo code of the tests, never a real card's.
const char DEMO_BACKDOOR[] = "314159";
const size_t INPUT_LIMIT = 4096;
// FUZZ_BENCH_REPORT=1: the server's report on standard error (replaying an input).
const bool Verbose = std::getenv("FUZZ_BENCH_REPORT") != nullptr;
// Bench scenarios the first byte chooses from.
const char *const CARD_LISTS[] = {"ok",
                                  "ok,badkey:1",
                                  "lockedsecond,ok",
                                  "lineblocked:3,ok",
                                  "surplus+leftin,ok",
                                  "pinstop:2,ok",
                                  "short:3,slow",
                                  "fixmute:1+failedbit0:2,nowake+failedzero:1"};

[[noreturn]] void Broken(const char *What, const std::string &Detail = "") {
    std::fprintf(stderr, "fuzz_bench_stream: %s %s\n", What, Detail.c_str());
    std::abort();
}

class Client {
  public:
    explicit Client(const char *Cards) {
        ServerOptions O;
        ParseScenarios(Cards, O.Cards);
        std::memcpy(O.BackDoor, DEMO_BACKDOOR, 6);
        O.IdleTimeoutUs = 60000000;
        O.Report = [this](const std::string &Line) {
            if (Line.find(DEMO_BACKDOOR) != std::string::npos)
                Broken("the back-door code in the report", "(line not shown)");
            if (Verbose) std::fprintf(stderr, "%9.3f  %s\n", static_cast<double>(clock_.Now()) / 1e6, Line.c_str());
        };
        server_ = std::make_unique<BenchServer>(clock_, std::move(O));
        server_->Connect("fuzz");
    }

    // Sends Bytes, waiting while the server holds the client back.
    void Send(const uint8_t *Bytes, size_t Length) {
        while (Length > 0 && server_->Connected()) {
            size_t Room = server_->Room();
            if (Room == 0) {
                int64_t Next = clock_.NextEvent();
                if (Next < 0) Broken("held back with nothing pending");
                Advance(std::max<int64_t>(Next - clock_.Now(), 1));
                continue;
            }
            size_t Piece = std::min(Room, Length);
            server_->Receive(Bytes, Piece);
            Bytes += Piece;
            Length -= Piece;
            Check();
        }
    }
    void Send(const std::string &Bytes) { Send(reinterpret_cast<const uint8_t *>(Bytes.data()), Bytes.size()); }

    void Advance(int64_t Us) {
        int64_t End = clock_.Now() + Us;
        // From event to event, so that a reading client reads as it goes.
        while (clock_.Now() < End) {
            int64_t Next = clock_.NextEvent();
            int64_t To = Next < 0 || Next > End ? End : std::max(Next, clock_.Now() + 1);
            clock_.AdvanceTo(To);
            Read();
            Check();
        }
    }
    void Read() {
        if (reading_) server_->Sent(server_->Output().size());
    }
    void Again() {
        if (!server_->Connected()) server_->Connect("fuzz");
    }

    void Check() {
        if (!server_->Bench().Consistent()) Broken("a card counter outside its array");
        long Baud = server_->Settings().Baud;
        if (Baud < BenchServer::BAUD_MIN || Baud > BenchServer::BAUD_MAX) Broken("line rate", std::to_string(Baud));
        if (server_->Output().size() > BenchServer::OUTPUT_LIMIT + 4096) Broken("output beyond its bound");
    }

    // The next client is served: it connects and gets the signature.
    void NextClientServed() {
        server_->Disconnect("fuzz end");
        clock_.AdvanceTo(clock_.Now() + 3000000);
        if (!server_->Connect("next")) Broken("the next client was turned away");
        std::string Ask;
        AppendComPort(Ask, CPO_SIGNATURE, nullptr, 0);
        reading_ = false;
        Send(Ask);
        if (server_->Output().find("zembrel-bench") == std::string::npos) Broken("the next client got no answer");
    }

    bool reading_ = true;
    Clock clock_{true, 1};
    std::unique_ptr<BenchServer> server_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size == 0) return 0;
    if (Size > INPUT_LIMIT) Size = INPUT_LIMIT;
    Client C(CARD_LISTS[Data[0] % (sizeof CARD_LISTS / sizeof CARD_LISTS[0])]);
    size_t I = 1;
    while (I < Size) {
        uint8_t Move = Data[I++];
        size_t Left = Size - I;
        if (Move < 0x40) {
            size_t N = std::min<size_t>(static_cast<size_t>(Move & 0x3F) + 1, Left);
            C.Send(Data + I, N);
            I += N;
        } else if (Move < 0x80) {
            std::string Out;
            AppendComPort(Out, CPO_SET_CONTROL, Move < 0x60 ? CTL_RTS_ON : CTL_RTS_OFF);
            C.Send(Out);
        } else if (Move < 0xA0) {
            C.Advance((Move & 0x1F) * 10000 + 10000);
        } else if (Move < 0xC0) {
            C.Advance((Move & 0x1F) * 1000000LL + 1000000);
        } else if (Move < 0xE0) {
            size_t N = std::min<size_t>(static_cast<size_t>(Move & 0x1F) + 1, Left);
            std::string Out;
            AppendData(Out, Data + I, N);
            C.Send(Out);
            I += N;
        } else if (Move < 0xE8) {
            C.reading_ = Move & 1;
        } else if (Move < 0xF0) {
            std::string Code;
            for (const char *D = DEMO_BACKDOOR; *D; ++D)
                Code += static_cast<char>(*D - '0');
            C.Send(Code);
        } else if (Move < 0xF8) {
            if (Left < 4) break;
            uint32_t Baud = static_cast<uint32_t>(Data[I]) << 24 | static_cast<uint32_t>(Data[I + 1]) << 16 |
                            static_cast<uint32_t>(Data[I + 2]) << 8 | Data[I + 3];
            I += 4;
            std::string Out;
            AppendBaudRate(Out, CPO_SET_BAUDRATE, Baud);
            C.Send(Out);
        } else {
            C.server_->Disconnect("fuzz move");
            if (Move & 1) C.Again();
        }
        C.Read();
        C.Check();
        if (!C.server_->Connected()) C.Again();  // ended by the server: the client comes back
    }
    C.Advance(100000);
    C.NextClientServed();
    return 0;
}
