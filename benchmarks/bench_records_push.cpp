/*
 * bench_records_push.cpp - how fast intlzr-records stores card records.
 *
 * Generates a record file of --cards card records (default 1,000,000; in
 * ten sessions, lines interleaved, as a busy station writes them) into a
 * temporary directory, starts a throw-away PostgreSQL server on a Unix socket
 * (tests/records_db/pg_server.sh), and pushes the file with the shipper into
 * a fresh database: records per second printed (goal: at least 50,000).
 * Then times the built intlzr-report --by day over the database (the figures
 * computed by PostgreSQL) beside the same report over the file.
 *
 * Options: --cards N, --lines-per-transaction N (default the
 *          shipper's), --goal RATE (exit status 1 below it, default: report only).
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "connection.h"
#include "shipper.h"

namespace {

// Runs Command (standard output to /dev/null); its exit status, or -1.
int Run(const std::string &Command) {
    int St = std::system((Command + " >/dev/null").c_str());
    return WIFEXITED(St) ? WEXITSTATUS(St) : -1;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Session(int S) {
    return "2026-12-25T08:00:00.000Z/" + std::to_string(5000 + S);
}

}  // namespace

int main(int argc, char **argv) {
    long Cards = 1000000, Batch = 0;
    double Goal = 0;
    for (int I = 1; I + 1 < argc; I += 2) {
        std::string A = argv[I];
        if (A == "--cards") Cards = std::atol(argv[I + 1]);
        else if (A == "--lines-per-transaction") Batch = std::atol(argv[I + 1]);
        else if (A == "--goal") Goal = std::atof(argv[I + 1]);
        else {
            std::fprintf(stderr, "usage: bench_records_push [--cards N] [--lines-per-transaction N] [--goal RATE]\n");
            return 2;
        }
    }
    char Dir[] = "/tmp/intlzr-bench-push.XXXXXX";
    if (!mkdtemp(Dir)) return 1;
    std::string Base = Dir, File = Base + "/records.jsonl", State = Base + "/server";
    auto Cleanup = [&] {
        std::system(("bash '" PG_SERVER_SH "' stop '" + State + "'").c_str());
        std::system(("rm -rf '" + Base + "'").c_str());
    };

    const int Sessions = 10;
    double T0 = Now();
    {
        std::ofstream Out(File);
        for (int S = 0; S < Sessions; ++S)
            Out << "{\"record\":\"session\",\"session\":\"" << Session(S)
                << "\",\"version\":\"1.0.0\",\"host\":\"bench\",\"pid\":" << 5000 + S
                << ",\"device\":\"sim\",\"device_words\":\"simulated bench\",\"options\":\"110134002\",\"keys\":2,"
                   "\"check_values\":[\"FE006512\",\"225696EB\"],\"user_id\":\"111112113114115116117120\","
                   "\"language\":0,\"continuous\":true,\"start\":\"2026-12-25T08:00:00.000Z\"}\n";
        for (long N = 0; N < Cards; ++N) {
            int S = static_cast<int>(N % Sessions);
            long Card = N / Sessions + 1;
            bool Pass = N % 13 != 0;
            long Day = 1 + (N * 28 / (Cards > 0 ? Cards : 1));  // spread over four weeks
            char Date[96];
            std::snprintf(Date, sizeof Date, "2026-11-%02ldT10:%02ld:%02ld.%03ldZ", Day, (N / 60) % 60, N % 60,
                          N % 1000);
            Out << "{\"record\":\"card\",\"session\":\"" << Session(S) << "\",\"card\":" << Card << ",\"start\":\""
                << Date << "\",\"seated\":\"" << Date << "\",\"end\":\"" << Date
                << "\",\"wait_ms\":1004,\"duration_ms\":" << 3500 + N % 200 << ",\"code\":" << (Pass ? 0 : -5)
                << ",\"passed\":" << (Pass ? "true" : "false") << ",\"meaning\":\""
                << (Pass ? "all stages passed" : "the card did not show the check value of key 1 after it was keyed in")
                << "\",\"stage\":\"" << (Pass ? "release\"" : "key\",\"key\":1") << ",\"device\":\"sim\"}\n";
        }
    }
    double T1 = Now();
    std::printf("generated %ld card records in %.1f s\n", Cards, T1 - T0);
    if (std::system(("bash '" PG_SERVER_SH "' start '" + State + "' " + std::to_string(getpid())).c_str()) != 0) {
        Cleanup();
        return 1;
    }
    std::ifstream In(State);
    std::string Socket, User;
    std::getline(In, Socket);
    std::getline(In, User);
    std::string Server = "host=" + Socket + " user=" + User;
    {
        Database Admin;
        if (!Admin.Connect(Server + " dbname=postgres").empty() || !Admin.Exec("CREATE DATABASE bench")) {
            std::fprintf(stderr, "bench_records_push: %s\n", Admin.Error().c_str());
            Cleanup();
            return 1;
        }
    }
    ShipperOptions O;
    O.Conninfo = Server + " dbname=bench";
    O.Files = {File};
    O.Init = true;
    O.StatusSeconds = 0;
    if (Batch > 0) O.Batch = static_cast<size_t>(Batch);
    ShipperCounts Counts;
    double T2 = Now();
    int Status = RunShipper(O, &Counts);
    double T3 = Now();
    double Rate = static_cast<double>(Counts.Records) / (T3 - T2);
    std::printf("pushed %lld records (%lld unparsed) in %.2f s: %.0f records/s (goal: at least 50000), status %d\n",
                Counts.Records, Counts.Unparsed, T3 - T2, Rate, Status);

    // The same report over the database and over the file; the fastest of
    // three runs each.
    {
        Database Db;
        if (Db.Connect(O.Conninfo).empty()) Db.Exec("ANALYZE");
    }
    double Best[2] = {-1, -1};
    int Said[2] = {0, 0};
    const std::string Report = std::string("'") + INTLZR_REPORT_BIN + "' --by day ";
    const std::string Commands[2] = {Report + "--database '" + O.Conninfo + "'", Report + "'" + File + "'"};
    for (int Round = 0; Round < 3; ++Round)
        for (int I = 0; I < 2; ++I) {
            double T4 = Now();
            Said[I] = Run(Commands[I]);
            double Took = Now() - T4;
            if (Best[I] < 0 || Took < Best[I]) Best[I] = Took;
        }
    std::printf("intlzr-report --by day over %ld cards: the database %.3f s (status %d), the file %.3f s (status %d)\n",
                Cards, Best[0], Said[0], Best[1], Said[1]);
    if (Said[0] != Said[1]) Status = 1;
    Cleanup();
    if (Status != 0 || Counts.Records != Cards + Sessions) return 1;
    return Goal > 0 && Rate < Goal ? 1 : 0;
}
