/*
 * bench_records.cpp - what the record file costs a card.
 *
 * The built intlzr runs cards in real time on the simulated bench, piped keys
 * (one for the summary, one after each card), once with --log to a file in
 * the benchmark's folder and once without, in turns; the wall time of each
 * run is taken and the ratio of the medians printed (goal: at most 1.01). It
 * also times one record's write and fdatasync alone, on the same file system,
 * and one record's chain value alone (chain/record_chain.h, plain and keyed),
 * beside it. With --against PATH (an intlzr built without the records' chain)
 * it times the built intlzr and that one, both with the record file, in
 * turns (goal: the chain within 1 %).
 *
 * Options: --cards N (per run, default 4), --runs N (each way, default 2),
 *          --against PATH,
 *          --dir PATH (where the record file goes, default TMPDIR or /tmp),
 *          --goal RATIO (exit status 1 above it, default: report only).
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "record_chain.h"
#include "records.h"
#include "sha256.h"

namespace {

double Seconds() {
    struct timespec T;
    clock_gettime(CLOCK_MONOTONIC, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// One run of intlzr over Cards cards; its wall time in seconds, or -1.
double RunCards(int Cards, const std::string &Log, const char *Bin = INTLZR_BIN) {
    int In[2];
    if (pipe(In) != 0) return -1;
    double Start = Seconds();
    pid_t Pid = fork();
    if (Pid == 0) {
        dup2(In[0], 0);
        close(In[0]);
        close(In[1]);
        int Null = open("/dev/null", O_WRONLY);
        dup2(Null, 1);
        dup2(Null, 2);
        // Demo values of the project's tests and scripts, never a real bench's.
        const char *Env[] = {"ZEMBREL_KEY1=013023045067101123145167",
                             "ZEMBREL_KEY2=376354332310276254232210",
                             "ZEMBREL_PIN=24681357",
                             "ZEMBREL_BACKDOOR=314159",
                             "ZEMBREL_DEVICE=sim",
                             "ZEMBREL_SIM_TIME=0",
                             "PATH=/usr/bin:/bin",
                             nullptr};
        std::string LogArg = Log;
        char Name[] = "intlzr", Option[] = "--log";
        char *WithLog[] = {Name, Option, &LogArg[0], nullptr};
        char *WithoutLog[] = {Name, nullptr};
        execve(Bin, Log.empty() ? WithoutLog : WithLog, const_cast<char **>(Env));
        _exit(127);
    }
    close(In[0]);
    std::string Keys(static_cast<size_t>(Cards) + 1, ' ');
    if (write(In[1], Keys.data(), Keys.size()) != static_cast<ssize_t>(Keys.size())) std::perror("write");
    close(In[1]);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        std::fprintf(stderr, "bench_records: intlzr ended with status %d\n", Status);
        return -1;
    }
    return Seconds() - Start;
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    int Cards = 4, Runs = 2;
    double Goal = 0;
    std::string Against;
    const char *Tmp = std::getenv("TMPDIR");
    std::string Dir = Tmp && *Tmp ? Tmp : "/tmp";
    for (int I = 1; I + 1 < argc; I += 2) {
        if (!std::strcmp(argv[I], "--cards"))
            Cards = std::atoi(argv[I + 1]);
        else if (!std::strcmp(argv[I], "--runs"))
            Runs = std::atoi(argv[I + 1]);
        else if (!std::strcmp(argv[I], "--dir"))
            Dir = argv[I + 1];
        else if (!std::strcmp(argv[I], "--goal"))
            Goal = std::atof(argv[I + 1]);
        else if (!std::strcmp(argv[I], "--against"))
            Against = argv[I + 1];
    }
    std::string Log = Dir + "/bench_records_" + std::to_string(getpid()) + ".jsonl";

    // One record alone: write and fdatasync.
    RecordFile File;
    std::string Why = File.Open(Log);
    if (!Why.empty()) {
        std::fprintf(stderr, "bench_records: %s: %s\n", Log.c_str(), Why.c_str());
        return 2;
    }
    std::string Line = JsonLine().Add("record", "card").Add("card", 1).Add("meaning", "all stages passed").Text();
    Line.resize(300, ' ');  // a card record's size
    Line.back() = '\n';
    std::vector<double> Appends;
    for (int I = 0; I < 200; ++I) {
        double T0 = Seconds();
        if (!File.Append(Line).empty()) return 1;
        Appends.push_back(Seconds() - T0);
    }
    File.Close();
    unlink(Log.c_str());

    // One record's chain value alone, plain and keyed.
    std::string Object = Line.substr(0, Line.find('}') + 1);
    double Seal[2] = {0, 0};
    for (int Keyed = 0; Keyed < 2; ++Keyed) {
        ChainMac Mac;
        const uint8_t Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        if (Keyed) Mac.UseKey(Key, sizeof Key);
        ChainState State;
        ChainBegin(Mac, "bench/1", State);
        std::string Card = Object.substr(0, Object.size() - 1) + ",\"device\":\"" + std::string(200, 'x') + "\"}";
        const int N = 100000;
        double T0 = Seconds();
        size_t Sum = 0;
        for (int I = 0; I < N; ++I) Sum += ChainSeal(Mac, State, Card).size();
        Seal[Keyed] = (Seconds() - T0) / N;
        if (Sum == 0) return 1;
    }

    std::vector<double> With, Without;
    for (int R = 0; R < Runs; ++R) {
        double A = Against.empty() ? RunCards(Cards, "") : RunCards(Cards, Log, Against.c_str());
        unlink(Log.c_str());
        double B = RunCards(Cards, Log);
        unlink(Log.c_str());
        if (A < 0 || B < 0) return 1;
        Without.push_back(A);
        With.push_back(B);
    }
    double Ratio = Median(With) / Median(Without);
    std::printf("record write + fdatasync (%s): median %.3f ms, max %.3f ms over %zu\n", Dir.c_str(),
                Median(Appends) * 1e3, *std::max_element(Appends.begin(), Appends.end()) * 1e3, Appends.size());
    std::printf("a record's chain value (%s SHA extensions): %.2f us plain, %.2f us keyed\n",
                Sha256Fast() ? "with the" : "without", Seal[0] * 1e6, Seal[1] * 1e6);
    if (Against.empty())
        std::printf("%d cards in real time, median of %d runs: without the record file %.3f s, with it %.3f s\n",
                    Cards, Runs, Median(Without), Median(With));
    else
        std::printf("%d cards in real time with the record file, median of %d runs: %s (no chain) %.3f s, with the "
                    "chain %.3f s\n",
                    Cards, Runs, Against.c_str(), Median(Without), Median(With));
    std::printf("ratio with / without: %.4f%s\n", Ratio,
                Goal > 0 ? (Ratio <= Goal ? " (within the goal)" : " (ABOVE THE GOAL)") : "");
    return Goal > 0 && Ratio > Goal ? 1 : 0;
}
