/*
 * soak.cpp - the long soak: many simulated cards (default 100,000) in
 * simulated time, one after the other on one bench as the main loop runs
 * them, each with a scenario drawn from a seeded mix of the bench's faults
 * and their combinations. Every card's result code and folded fixture
 * commands are checked against ExpectedCode / ExpectedCommands; memory (RSS
 * and the heap in use) is taken after the first thousand cards, every tenth
 * of the run and at the end.
 *
 * Options: --cards N (100000), --seed S (1), --keep-records (keep the
 * bench's record of every card, as the bench does by default; the memory
 * figures then include that history).
 * Exit status: 0 no mismatch and the heap in use at the end within 4 KiB of
 * its size after the first thousand cards; 1 otherwise.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness.h"

int main(int argc, char **argv) {
    SoakOptions O;
    O.Cards = 100000;
    for (int I = 1; I < argc; ++I) {
        if (std::strcmp(argv[I], "--cards") == 0 && I + 1 < argc) {
            O.Cards = std::atol(argv[++I]);
        } else if (std::strcmp(argv[I], "--seed") == 0 && I + 1 < argc) {
            O.Seed = std::strtoull(argv[++I], nullptr, 10);
        } else if (std::strcmp(argv[I], "--keep-records") == 0) {
            O.DropRecords = false;
        } else {
            std::fprintf(stderr, "usage: soak [--cards N] [--seed S] [--keep-records]\n");
            return 2;
        }
    }
    if (O.Cards < 1) O.Cards = 1;
    setenv("ZEMBREL_DEVICE", "sim", 1);
    O.MemoryAfter = O.Cards < 1000 ? O.Cards : 1000;
    O.MemoryEvery = O.Cards >= 10000 ? O.Cards / 10 : 0;

    std::printf("Soak: %ld cards, seed %llu, simulated bench in simulated time, built-in profile\n", O.Cards,
                static_cast<unsigned long long>(O.Seed));
    std::printf("  bench records %s\n", O.DropRecords ? "dropped once checked" : "kept (the bench's default)");
    std::fflush(stdout);
    auto T0 = std::chrono::steady_clock::now();
    SoakResult R = RunSoak(O);
    double Real = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();

    std::printf("  cards run: %ld, simulated time %.0f s (%.2f days), real time %.1f s (%.1f us a card)\n", R.Cards,
                static_cast<double>(R.SimulatedUs) / 1e6, static_cast<double>(R.SimulatedUs) / 86400e6, Real,
                Real * 1e6 / static_cast<double>(R.Cards));
    std::printf("  mismatches: %ld\n", R.Mismatches);
    for (size_t I = 0; I < R.First.size() && I < 5; ++I)
        std::printf("  %s\n", Describe(R.First[I]).c_str());
    std::printf("  scenarios:");
    int Column = 0;
    for (const auto &P : R.PerScenario) {
        if (Column++ % 4 == 0) std::printf("\n   ");
        std::printf(" %-30s %6ld", P.first.c_str(), P.second);
    }
    std::printf("\n  memory:        cards     RSS KiB   heap in use B\n");
    for (const SoakMemory &M : R.Memory)
        std::printf("              %7ld  %10ld  %14zu\n", M.Cards, M.RssKb, M.HeapInUse);
    bool MemoryFlat = true;
    if (R.Memory.size() >= 2) {
        const SoakMemory &First = R.Memory.front(), &Last = R.Memory.back();
        long long Heap = static_cast<long long>(Last.HeapInUse) - static_cast<long long>(First.HeapInUse);
        std::printf("  from card %ld to card %ld: RSS %+ld KiB, heap in use %+lld B\n", First.Cards, Last.Cards,
                    Last.RssKb - First.RssKb, Heap);
        MemoryFlat = Heap <= 4096 && Heap >= -4096;
    }
    return R.Mismatches == 0 && (MemoryFlat || !O.DropRecords) ? 0 : 1;
}
