/*
 * bench_des.cpp - the DES module beside OpenSSL's DES on the two jobs the
 * initializer gives it: a key check value (set the key, encrypt one zero
 * block) and one block encrypted under a key already set. After the runs it
 * prints, for each job, the time per operation of ours over OpenSSL's.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zembrel.h"

// OpenSSL 3 marks the single-DES calls deprecated; here they are only the
// yardstick.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/des.h>

static const byte BenchKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
static const byte BenchBlock[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

static void KeyCheckOpenSsl(benchmark::State &State) {
    DES_cblock Key, Zero = {0}, Out;
    std::memcpy(Key, BenchKey, 8);
    for (auto _ : State) {
        DES_key_schedule Schedule;
        DES_set_key_unchecked(&Key, &Schedule);
        DES_ecb_encrypt(&Zero, &Out, &Schedule, DES_ENCRYPT);
        benchmark::DoNotOptimize(Out);
        benchmark::ClobberMemory();
    }
}

// Each result is the next input, for ours and OpenSSL's alike.
static void EncryptOpenSsl(benchmark::State &State) {
    DES_cblock Key, Block;
    std::memcpy(Key, BenchKey, 8);
    std::memcpy(Block, BenchBlock, 8);
    DES_key_schedule Schedule;
    DES_set_key_unchecked(&Key, &Schedule);
    for (auto _ : State) {
        DES_ecb_encrypt(&Block, &Block, &Schedule, DES_ENCRYPT);
        benchmark::DoNotOptimize(Block);
        benchmark::ClobberMemory();
    }
}
#pragma GCC diagnostic pop

static void KeyCheckOurs(benchmark::State &State) {
    const byte Zero[8] = {0};
    byte Out[8];
    for (auto _ : State) {
        DES(Out, Zero, BenchKey, 0);
        benchmark::DoNotOptimize(Out);
        benchmark::ClobberMemory();
    }
}

static void EncryptOurs(benchmark::State &State) {
    byte Block[8];
    std::memcpy(Block, BenchBlock, 8);
    SETKEY(BenchKey);
    for (auto _ : State) {
        ENCRYPT(Block, Block);
        benchmark::DoNotOptimize(Block);
        benchmark::ClobberMemory();
    }
}

static void KeyScheduleOurs(benchmark::State &State) {
    for (auto _ : State) {
        SETKEY(BenchKey);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(KeyCheckOurs)->Unit(benchmark::kNanosecond);
BENCHMARK(KeyCheckOpenSsl)->Unit(benchmark::kNanosecond);
BENCHMARK(EncryptOurs)->Unit(benchmark::kNanosecond);
BENCHMARK(EncryptOpenSsl)->Unit(benchmark::kNanosecond);
BENCHMARK(KeyScheduleOurs)->Unit(benchmark::kNanosecond);

// The console report, keeping each benchmark's CPU time per iteration by
// name for the ratios: every plain run, and the mean aggregate when only
// aggregates are reported.
class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    // Colour only on a terminal, so that a piped report stays plain text.
    RecordingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &Runs) override {
        for (const Run &Each : Runs) {
            if (Each.error_occurred) continue;
            const std::string &Name = Each.run_name.function_name;
            if (Each.run_type == Run::RT_Iteration)
                Times[Name].push_back(Each.GetAdjustedCPUTime());
            else if (Each.aggregate_name == "mean")
                MeanAggregate[Name] = Each.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(Runs);
    }

    // Mean over the runs of Name; 0 when it did not run (filtered out).
    double Mean(const std::string &Name) const {
        auto Found = Times.find(Name);
        if (Found != Times.end() && !Found->second.empty()) {
            double Sum = 0;
            for (double Time : Found->second)
                Sum += Time;
            return Sum / static_cast<double>(Found->second.size());
        }
        auto Aggregate = MeanAggregate.find(Name);
        return Aggregate == MeanAggregate.end() ? 0 : Aggregate->second;
    }

  private:
    std::map<std::string, std::vector<double>> Times;
    std::map<std::string, double> MeanAggregate;
};

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();

    static const char *const Pairs[][3] = {
        {"key-check", "KeyCheckOurs", "KeyCheckOpenSsl"},
        {"encrypt", "EncryptOurs", "EncryptOpenSsl"},
    };
    for (const auto &Pair : Pairs) {
        double Ours = Reporter.Mean(Pair[1]);
        double Theirs = Reporter.Mean(Pair[2]);
        if (Ours > 0 && Theirs > 0)
            std::printf("ratio %s ours/openssl: %.2f (%.1f ns / %.1f ns)\n", Pair[0], Ours / Theirs, Ours, Theirs);
    }
    return 0;
}
