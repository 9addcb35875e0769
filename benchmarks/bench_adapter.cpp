/*
 * bench_adapter.cpp - the card cycle behind each USB serial adapter model
 * (bench/usb_adapter.h), in simulated time and in real time on the
 * simulated line, against the limit the protocol sets:
 *
 *   limit = characters x 4166.67 us + 2 s + replies x latency
 *
 * as bench_cycle defines it (every character at 2400 baud 8N1, the link's
 * two one-second pauses, the bench's 100 us before each reply). Prints one
 * row per model: the card's time and its ratio to the limit, simulated and
 * real, and what the adapter adds to the card.
 *
 *   bench_adapter [--real-cards N]  real-time cards per model (default 1; 0: none)
 *                 [--goal RATIO]    exit status 1 when ftdi:1 is above it in simulated time
 *                                   (real time is this machine's, printed as it is)
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "harness.h"
#include "platform.h"
#include "process.h"
#include "sim_line.h"
#include "test_hooks.h"
#include "uart8250.h"
#include "usb_adapter.h"
#include "zembrel.h"

namespace {

const double CHAR_US = 10.0 * 1e6 / 2400.0;  // 8N1 at 2400 baud
const double PAUSES_US = 2e6;                // the link's two PauseSeconds(1)
// A good card of the built-in profile (bench_cycle's ProtocolCount): 148
// characters sent, 227 received, 128 replies.
const long SENT = 148, RECEIVED = 227, REPLIES = 128;
const int64_t LATENCY_US = 100;  // BenchOptions' card and fixture latency

struct Card {
    int Code = -1;
    int64_t Us = 0;
    long Sent = 0, Received = 0;
};

// One good card on a fresh simulated line behind Model, on a simulated or a
// real clock.
Card OneCard(const AdapterModel &Model, bool Simulated) {
    Card C;
    Clock Clk(Simulated, SIM_STEP_US);
    ScriptedConsole Con(Clk);
    SimLineTap Tap;
    Tap.ToBench = [&C](uint8_t, bool, bool Taken) {
        if (Taken) C.Sent++;
    };
    Tap.FromBench = [&C](uint8_t) { C.Received++; };
    std::unique_ptr<Line> Ln(MakeSimLine(Clk, TestBench("ok"), Model, Tap));
    Uart8250 Uart(Clk, *Ln);
    PlatformInstall(&Clk, &Con, &Uart);
    Zembrel Z;
    TestProfile(&Z);
    SetPort(COM1_BASE);
    Clk.Sleep(20000);  // InitPort's byte leaves before the card's time starts
    C.Sent = C.Received = 0;
    int64_t Start = Clk.Now();
    C.Code = InitializeCard(&Z);
    C.Us = Clk.Now() - Start;
    PlatformUninstall();
    return C;
}

}  // namespace

int main(int argc, char **argv) {
    long RealCards = 1;
    double Goal = 0;
    for (int I = 1; I < argc; ++I) {
        if (std::strcmp(argv[I], "--real-cards") == 0 && I + 1 < argc) {
            RealCards = std::atol(argv[++I]);
        } else if (std::strcmp(argv[I], "--goal") == 0 && I + 1 < argc) {
            Goal = std::atof(argv[++I]);
        } else {
            std::fprintf(stderr, "usage: bench_adapter [--real-cards N] [--goal RATIO]\n");
            return 2;
        }
    }
    setenv("ZEMBREL_DEVICE", "sim", 1);  // nothing here may reach a real serial port
    PlatformSetExitHook(ThrowProgramExit);
    ProcessPreciseTimers();  // as the program does at its start

    double Limit = static_cast<double>(SENT + RECEIVED) * CHAR_US + PAUSES_US +
                   static_cast<double>(REPLIES) * static_cast<double>(LATENCY_US);
    std::printf("Good card of the built-in profile behind each USB adapter model, simulated line\n");
    std::printf("  line limit %.0f us (%ld characters, 2 s of pauses, %ld replies x %lld us)\n", Limit,
                SENT + RECEIVED, REPLIES, static_cast<long long>(LATENCY_US));
    std::printf("  real time: mean of %ld card(s) a model\n\n", RealCards);
    std::printf("| adapter | simulated ms | ratio | adds ms | real ms | ratio |\n");
    std::printf("|---|---|---|---|---|---|\n");

    bool Bad = false;
    double None = 0;
    for (const char *Name : {"none", "ftdi:1", "ftdi:2", "ftdi:4", "ftdi:16", "cp210x", "ch340", "pl2303"}) {
        AdapterModel M;
        ParseAdapterModel(Name, M);
        Card Sim = OneCard(M, true);
        if (Sim.Code != 0 || Sim.Sent != SENT || Sim.Received != RECEIVED) {
            std::printf("  ERROR %s: result %d, %ld sent, %ld received\n", Name, Sim.Code, Sim.Sent, Sim.Received);
            Bad = true;
        }
        double SimRatio = static_cast<double>(Sim.Us) / Limit;
        if (std::strcmp(Name, "none") == 0) None = static_cast<double>(Sim.Us);
        double RealUs = 0;
        for (long I = 0; I < RealCards; ++I) {
            Card Real = OneCard(M, false);
            if (Real.Code != 0) {
                std::printf("  ERROR %s in real time: result %d\n", Name, Real.Code);
                Bad = true;
            }
            RealUs += static_cast<double>(Real.Us);
        }
        char RealText[64] = "-", RealRatio[32] = "-";
        if (RealCards > 0) {
            RealUs /= static_cast<double>(RealCards);
            std::snprintf(RealText, sizeof RealText, "%.1f", RealUs / 1000.0);
            std::snprintf(RealRatio, sizeof RealRatio, "%.4f", RealUs / Limit);
        }
        std::printf("| %s | %.1f | %.4f | %.1f | %s | %s |\n", Name, static_cast<double>(Sim.Us) / 1000.0, SimRatio,
                    (static_cast<double>(Sim.Us) - None) / 1000.0, RealText, RealRatio);
        std::fflush(stdout);
        if (Goal > 0 && std::strcmp(Name, "ftdi:1") == 0 && SimRatio > Goal) {
            std::printf("  ftdi:1 above the goal of %.2f\n", Goal);
            Bad = true;
        }
    }
    return Bad ? 1 : 0;
}
