/*
 * bench_report.cpp - intlzr-report over a large record file.
 *
 * A generator writes record files as intlzr writes them (a session record,
 * card records, an end record, each line with its chain; 20 sessions interleaved, 1 card in 25 failing
 * with one of six codes, cycle times of 3 to 12 s) into a temporary folder,
 * which is removed afterwards. For each size (default 100,000 and
 * 1,000,000 cards) it times, over the same file in the same run: `wc -l`,
 * the built intlzr-report --by day, intlzr-report --by session with --html,
 * intlzr-records verify (the records' chain, on Linux), and DuckDB single-threaded computing every figure of the report by day
 * (report_duckdb.mjs, started from node with npm's @duckdb/node-api; the row
 * says why it is skipped where node or the package is absent). It reads
 * each one's peak memory (the child's maximum resident set size). Memory is
 * flat when the report's peak stays the same from the small file to the
 * large one.
 *
 * Options: --cards N[,N...] (default 100000,1000000), --dir PATH (where the
 *          files go, default TMPDIR or /tmp), --runs N (each timed N times,
 *          the fastest kept; default 3), --goal MBPS (exit status 1 when
 *          the report --by day is slower on the largest file; default:
 *          report only), --report PATH (another intlzr-report to time, an
 *          older build say), --duckdb DIR (the node_modules folder of
 *          @duckdb/node-api; default the build's duckdb/node_modules, made
 *          by `npm install --prefix BUILD/duckdb @duckdb/node-api`),
 *          --identities 1 (each card record with an "identity", a failed
 *          card's tried again as the next card: 1 card in 25 a retest),
 *          --sessions N[,N...] (instead of the cards: N sessions of one card
 *          each, the memory of many groups: intlzr-report --by session as
 *          text and with --html, each run's peak and exit status; at the
 *          report's bound of groups, 400000, the peak is the most a report
 *          of that many groups takes; past it the report stops with status 2
 *          and says why; --cards and DuckDB are then not run).
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "record_chain.h"

namespace {

double Seconds() {
    struct timespec T;
    clock_gettime(CLOCK_MONOTONIC, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

std::string Utc(long long Ms) {
    time_t S = static_cast<time_t>(Ms / 1000);
    struct tm T;
    gmtime_r(&S, &T);
    char Out[64];
    std::snprintf(Out, sizeof Out, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", T.tm_year + 1900, T.tm_mon + 1,
                  T.tm_mday, T.tm_hour, T.tm_min, T.tm_sec, Ms % 1000);
    return Out;
}

struct Code {
    int Value;
    const char *Stage, *Meaning;
    int Key;
};
const Code Failures[] = {
    {-1, "link", "the card was not linked in two attempts (no blank display, or the back-door code not taken)", -1},
    {-5, "key", "the card did not show the check value of key 2 after it was keyed in", 2},
    {-7, "user_id", "the card did not show the user ID back after it was keyed in", -1},
    {-4, "key", "the card did not show the prompt for key 1", 1},
    {-9, "pin", "the card did not show the verify prompt after the PIN", -1},
    {-10, "pin", "the card did not show the card-OK message after the PIN was verified", -1},
};

// printf into a string.
__attribute__((format(printf, 1, 2))) std::string Fmt(const char *Form, ...) {
    char Out[1024];
    va_list A;
    va_start(A, Form);
    std::vsnprintf(Out, sizeof Out, Form, A);
    va_end(A);
    return Out;
}

// Writes Cards card records of 20 interleaved sessions to Path, each line
// with its chain (plain SHA-256), as intlzr writes them.
bool Generate(const std::string &Path, long Cards, bool Identities) {
    FILE *F = std::fopen(Path.c_str(), "w");
    if (!F) return false;
    const size_t Sessions = 20;
    long long T0 = 1798185600000LL;  // 2026-12-25T00:00:00Z
    std::vector<long long> Now(Sessions);
    std::vector<long> Count(Sessions), Passed(Sessions);
    std::vector<std::string> Id(Sessions);
    ChainMac Mac;
    std::vector<ChainState> Chain(Sessions);
    auto Put = [&](size_t S, const std::string &Object) {
        std::string Line = ChainSeal(Mac, Chain[S], Object) + "\n";
        std::fwrite(Line.data(), 1, Line.size(), F);
    };
    for (size_t S = 0; S < Sessions; ++S) {
        int N = static_cast<int>(S);
        Now[S] = T0 + N * 1000;
        Id[S] = Utc(Now[S]) + "/" + std::to_string(1000 + N);
        ChainBegin(Mac, Id[S], Chain[S]);
        Put(S, Fmt("{\"record\":\"session\",\"session\":\"%s\",\"version\":\"1.0.0\",\"host\":\"bench%d\",\"pid\":%d,"
                   "\"device\":\"/dev/ttyUSB%d\",\"device_words\":\"/dev/ttyUSB%d (serial device)\","
                   "\"options\":\"110134002\",\"keys\":2,\"check_values\":[\"FE006512\",\"225696EB\"],"
                   "\"user_id\":\"111112113114115116117120\",\"language\":0,\"continuous\":true,\"start\":\"%s\","
                   "\"chain_keyed\":false}",
                   Id[S].c_str(), N % 4, 1000 + N, N % 4, N % 4, Utc(Now[S]).c_str()));
    }
    unsigned long Random = 12345;
    long Identity = 0;
    bool Retry = false;
    for (long I = 0; I < Cards; ++I) {
        Random = Random * 6364136223846793005UL + 1442695040888963407UL;
        size_t S = static_cast<size_t>((Random >> 33) % Sessions);
        long Wait = 900 + static_cast<long>((Random >> 20) % 400);
        long Duration = 3000 + static_cast<long>((Random >> 8) % 9000);
        bool Fail = (Random >> 40) % 25 == 0;
        const Code &C = Failures[(Random >> 45) % 6];
        long long Start = Now[S], Seated = Start + Wait, End = Seated + Duration;
        Now[S] = End + 200;
        Count[S]++;
        Passed[S] += !Fail;
        std::string Line = Fmt("{\"record\":\"card\",\"session\":\"%s\",\"card\":%ld,\"start\":\"%s\",\"seated\":\"%s\","
                               "\"end\":\"%s\",\"wait_ms\":%ld,\"duration_ms\":%ld,\"code\":%d,\"passed\":%s,"
                               "\"meaning\":\"%s\",\"stage\":\"%s\"",
                               Id[S].c_str(), Count[S], Utc(Start).c_str(), Utc(Seated).c_str(), Utc(End).c_str(), Wait,
                               Duration, Fail ? C.Value : 0, Fail ? "false" : "true", Fail ? C.Meaning : "all stages passed",
                               Fail ? C.Stage : "release");
        if (Fail && C.Key > 0) Line += Fmt(",\"key\":%d", C.Key);
        if (Identities) {
            if (!Retry) ++Identity;
            Line += Fmt(",\"identity\":\"ZC-%08ld\"", Identity);
            Retry = Fail;
        }
        Line += Fmt(",\"device\":\"/dev/ttyUSB%d\"}", static_cast<int>(S % 4));
        Put(S, Line);
    }
    for (size_t S = 0; S < Sessions; ++S)
        Put(S, Fmt("{\"record\":\"end\",\"session\":\"%s\",\"end\":\"%s\",\"reason\":\"end of input\","
                   "\"status\":3,\"cards\":%ld,\"passed\":%ld,\"failed\":%ld}",
                   Id[S].c_str(), Utc(Now[S]).c_str(), Count[S], Passed[S], Count[S] - Passed[S]));
    return std::fclose(F) == 0;
}

// Writes Sessions sessions of one card each to Path: session record, card
// record, end record; fixtures and operators of 30 names, 1 card in 25
// failing, every 7th card with an identity, the sessions a minute apart.
bool GenerateSessions(const std::string &Path, long Sessions) {
    FILE *F = std::fopen(Path.c_str(), "w");
    if (!F) return false;
    long long T0 = 1798185600000LL;  // 2026-12-25T00:00:00Z
    for (long S = 0; S < Sessions; ++S) {
        long long Start = T0 + S * 60000LL, Seated = Start + 1000, End = Seated + 3000 + (S * 7919) % 9000;
        std::string Id = Utc(Start) + "/" + std::to_string(1000 + S % 30000);
        bool Fail = S % 25 == 7;
        const Code &C = Failures[S % 6];
        std::fprintf(F,
                     "{\"record\":\"session\",\"session\":\"%s\",\"version\":\"1.0.0\",\"host\":\"bench\",\"pid\":%ld,"
                     "\"device\":\"/dev/ttyUSB%ld\",\"fixture\":\"F%02ld\",\"operator\":\"op%02ld\","
                     "\"options\":\"110134002\",\"keys\":2,\"check_values\":[\"FE006512\",\"225696EB\"],"
                     "\"start\":\"%s\"}\n",
                     Id.c_str(), 1000 + S % 30000, S % 4, S % 30, S % 29, Utc(Start).c_str());
        std::fprintf(F,
                     "{\"record\":\"card\",\"session\":\"%s\",\"card\":1,\"start\":\"%s\",\"seated\":\"%s\","
                     "\"end\":\"%s\",\"duration_ms\":%lld,\"code\":%d,\"passed\":%s,\"meaning\":\"%s\",\"stage\":\"%s\"",
                     Id.c_str(), Utc(Start).c_str(), Utc(Seated).c_str(), Utc(End).c_str(), End - Seated,
                     Fail ? C.Value : 0, Fail ? "false" : "true", Fail ? C.Meaning : "all stages passed",
                     Fail ? C.Stage : "release");
        if (S % 7 == 0) std::fprintf(F, ",\"identity\":\"ZC-%08ld\"", S / 7);
        std::fprintf(F,
                     "}\n{\"record\":\"end\",\"session\":\"%s\",\"end\":\"%s\",\"reason\":\"end of input\","
                     "\"status\":3,\"cards\":1,\"passed\":%d,\"failed\":%d}\n",
                     Id.c_str(), Utc(End + 100).c_str(), Fail ? 0 : 1, Fail ? 1 : 0);
    }
    return std::fclose(F) == 0;
}
struct Run {
    double Seconds = -1;
    long PeakKiB = 0;
    int Status = -1;
};

// Runs Argv with standard output to /dev/null; wall time and peak memory.
Run Time(const std::vector<std::string> &Argv) {
    std::vector<char *> Args;
    for (const std::string &A : Argv) Args.push_back(const_cast<char *>(A.c_str()));
    Args.push_back(nullptr);
    Run R;
    double Start = Seconds();
    pid_t Pid = fork();
    if (Pid == 0) {
        int Null = open("/dev/null", O_WRONLY);
        dup2(Null, 1);
        execvp(Args[0], Args.data());
        _exit(127);
    }
    int Status = 0;
    struct rusage Use;
    if (wait4(Pid, &Status, 0, &Use) != Pid) return R;
    R.Seconds = Seconds() - Start;
    R.PeakKiB = Use.ru_maxrss;
    R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return R;
}

Run Fastest(const std::vector<std::string> &Argv, int Runs) {
    Run Best;
    for (int I = 0; I < Runs; ++I) {
        Run R = Time(Argv);
        if (R.Status != 0) return R;
        if (Best.Seconds < 0 || R.Seconds < Best.Seconds) Best = R;
    }
    return Best;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long> Sizes = {100000, 1000000}, SessionCounts;
    const char *Tmp = std::getenv("TMPDIR");
    std::string Dir = Tmp && *Tmp ? Tmp : "/tmp";
    int Runs = 3;
    double Goal = 0;
    bool Identities = false;
    std::string ReportBin = INTLZR_REPORT_BIN, DuckDbModules = DUCKDB_MODULES;
    for (int I = 1; I + 1 < argc; I += 2) {
        std::string A = argv[I];
        if (A == "--report") {
            ReportBin = argv[I + 1];
            continue;
        }
        if (A == "--duckdb") {
            DuckDbModules = argv[I + 1];
            continue;
        }
        if (A == "--cards") {
            Sizes.clear();
            for (char *P = argv[I + 1]; *P;) {
                Sizes.push_back(std::strtol(P, &P, 10));
                if (*P == ',') ++P;
            }
        } else if (A == "--sessions") {
            for (char *P = argv[I + 1]; *P;) {
                SessionCounts.push_back(std::strtol(P, &P, 10));
                if (*P == ',') ++P;
            }
        } else if (A == "--dir") {
            Dir = argv[I + 1];
        } else if (A == "--runs") {
            Runs = std::max(1, std::atoi(argv[I + 1]));
        } else if (A == "--identities") {
            Identities = std::atoi(argv[I + 1]) != 0;
        } else if (A == "--goal") {
            Goal = std::atof(argv[I + 1]);
        } else {
            std::fprintf(stderr, "bench_report: unknown option %s\n", argv[I]);
            return 2;
        }
    }
    std::string Folder = Dir + "/bench-report-XXXXXX";
    std::vector<char> Name(Folder.begin(), Folder.end());
    Name.push_back('\0');
    if (!mkdtemp(Name.data())) {
        std::perror("bench_report: mkdtemp");
        return 2;
    }
    Folder = Name.data();
    if (!SessionCounts.empty()) {
        // Many groups: the peak at and past the report's bound of groups.
        std::printf("intlzr-report --by session over one-card sessions (%s), fastest of %d runs each\n",
                    Folder.c_str(), Runs);
        std::printf("%-42s %10s %9s %10s %10s %7s\n", "program", "sessions", "MB", "seconds", "peak MiB", "status");
        int Status = 0;
        for (long N : SessionCounts) {
            std::string Path = Folder + "/sessions.jsonl", Html = Folder + "/report.html";
            if (!GenerateSessions(Path, N)) {
                std::fprintf(stderr, "bench_report: the file cannot be written in %s\n", Folder.c_str());
                Status = 2;
                break;
            }
            struct stat St;
            stat(Path.c_str(), &St);
            const std::vector<std::pair<const char *, std::vector<std::string>>> Rows = {
                {"intlzr-report --by session", {ReportBin, "--by", "session", Path}},
                {"intlzr-report --by session --html", {ReportBin, "--by", "session", "--html", Html, Path}},
            };
            for (const auto &Rw : Rows) {
                Run Best;
                for (int I = 0; I < Runs; ++I) {
                    Run R = Time(Rw.second);
                    if (Best.Seconds < 0 || R.Seconds < Best.Seconds) Best = R;
                }
                std::printf("%-42s %10ld %9.1f %10.3f %10.1f %7d\n", Rw.first, N,
                            static_cast<double>(St.st_size) / 1e6, Best.Seconds,
                            static_cast<double>(Best.PeakKiB) / 1024.0, Best.Status);
                if (Best.Status != 0 && Best.Status != 2) Status = 2;
            }
            unlink(Path.c_str());
            unlink(Html.c_str());
        }
        rmdir(Folder.c_str());
        return Status;
    }
    // DuckDB where it is installed: node and the package.
    std::string NoDuckDb;
    struct stat Mod;
    if (std::system("node --version >/dev/null 2>&1") != 0)
        NoDuckDb = "node is not installed";
    else if (stat((DuckDbModules + "/@duckdb/node-api").c_str(), &Mod) != 0)
        NoDuckDb = "@duckdb/node-api is not in " + DuckDbModules + " (npm install --prefix " + DuckDbModules +
                   "/.. @duckdb/node-api)";
    std::printf("intlzr-report over generated record files (%s), fastest of %d runs each\n", Folder.c_str(), Runs);
    std::printf("%-42s %10s %9s %10s %9s %10s\n", "program", "cards", "MB", "seconds", "MB/s", "peak MiB");
    double LastRate = 0;
    int Status = 0;
    for (long Cards : Sizes) {
        std::string Path = Folder + "/records.jsonl", Html = Folder + "/report.html";
        if (!Generate(Path, Cards, Identities)) {
            std::fprintf(stderr, "bench_report: the file cannot be written in %s\n", Folder.c_str());
            Status = 2;
            break;
        }
        struct stat St;
        stat(Path.c_str(), &St);
        double Mb = static_cast<double>(St.st_size) / 1e6;
        struct Row {
            const char *Name;
            std::vector<std::string> Argv;
        };
        std::vector<Row> Rows = {
            {"wc -l", {"wc", "-l", Path}},
            {"intlzr-report --by day", {ReportBin, "--by", "day", Path}},
            {"intlzr-report --by session --html", {ReportBin, "--by", "session", "--html", Html, Path}},
        };
#ifdef INTLZR_RECORDS_BIN
        Rows.push_back({"intlzr-records verify", {INTLZR_RECORDS_BIN, "verify", Path}});
#endif
        if (NoDuckDb.empty())
            Rows.push_back({"DuckDB 1 thread, every figure by day", {"node", DUCKDB_SCRIPT, Path, DuckDbModules}});
        double ReportSeconds = 0, DuckDbSeconds = 0;
        for (const Row &Rw : Rows) {
            Run R = Fastest(Rw.Argv, Runs);
            if (R.Status != 0) {
                std::fprintf(stderr, "bench_report: %s ended with %d\n", Rw.Name, R.Status);
                Status = 2;
                break;
            }
            std::printf("%-42s %10ld %9.1f %10.3f %9.0f %10.1f\n", Rw.Name, Cards, Mb, R.Seconds, Mb / R.Seconds,
                        static_cast<double>(R.PeakKiB) / 1024.0);
            if (Rw.Argv.size() == 4 && Rw.Argv[2] == "day") ReportSeconds = R.Seconds;
            if (Rw.Argv[0] == "node") DuckDbSeconds = R.Seconds;
        }
        if (Status) break;
        if (!NoDuckDb.empty())
            std::printf("%-42s %10ld   skipped: %s\n", "DuckDB 1 thread, every figure by day", Cards, NoDuckDb.c_str());
        else
            std::printf("%-42s %10ld %9.1f   %.2fx as fast as DuckDB\n", "intlzr-report --by day", Cards, Mb,
                        DuckDbSeconds / ReportSeconds);
        LastRate = Mb / ReportSeconds;
        unlink(Path.c_str());
        unlink(Html.c_str());
    }
    rmdir(Folder.c_str());
    if (Status == 0 && Goal > 0 && LastRate < Goal) {
        std::printf("below the goal of %.0f MB/s\n", Goal);
        Status = 1;
    }
    return Status;
}
