/*
 * bench_records_push.cpp - how fast intlzr-records stores card records, and
 * how fast the report over the database reads them, each beside what it is
 * measured against, side by side in one run.
 *
 * Generates a record file of --cards card records (default 1,000,000; in
 * ten sessions, lines interleaved, as a busy station writes them) into a
 * temporary directory, starts a throw-away PostgreSQL server on a Unix socket
 * (tests/records_db/pg_server.sh), and measures, the fastest of --rounds
 * runs each (default 2; the two sides alternate):
 *   - the push of the file with the shipper into a fresh database, beside
 *     psql's \copy of the same rows (those the push stored, as COPY text)
 *     into the intlzr.cards table of another fresh database (goal: the push
 *     at most 1.2 times the copy);
 *   - intlzr-report --by day over the whole table beside the same report over
 *     the file (goal: the database no slower);
 *   - intlzr-report over one hour's window at the table's size, then at
 *     --big cards (default 5,000,000; the cards added copied from the first
 *     ones, weeks earlier, outside the window) and at --bigger cards (default
 *     none; 10000000 for ten million): the same cards in the window each time
 *     (goal: at most 1.2 times the first).
 * Each ratio is printed beside its goal.
 *
 * Options: --cards N, --big N (0: none), --bigger N, --rounds N,
 *          --lines-per-transaction N (default the shipper's), --goal RATE
 *          (exit status 1 below that many records a second, default: report
 *          only).
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "connection.h"
#include "record_chain.h"
#include "schema.h"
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

// The columns the shipper's COPY fills.
const char *const CardColumns =
    "session, card, start_at, seated_at, end_at, wait_ms, duration_ms, code, passed, meaning, stage, key, device,"
    " fixture, chain, extra, file_key, line, chain_line";

struct Bench {
    std::string Server;  // conninfo without dbname
    std::string Psql;    // psql with the server's host and user
    int Databases = 0;

    std::string Conninfo(const std::string &Db) const { return Server + " dbname=" + Db; }
    // A fresh database of the program's schema: its name, "" on failure.
    std::string FreshDatabase() {
        std::string Name = "bench" + std::to_string(++Databases);
        Database Admin, Db;
        if (!Admin.Connect(Conninfo("postgres")).empty() || !Admin.Exec("CREATE DATABASE " + Name) ||
            !Db.Connect(Conninfo(Name)).empty() || !InitSchema(Db).empty()) {
            std::fprintf(stderr, "bench_records_push: %s\n", Admin.Error().c_str());
            return "";
        }
        return Name;
    }
    bool Sql(const std::string &Db, const std::string &Statement) {
        Database D;
        if (!D.Connect(Conninfo(Db)).empty() || !D.Exec(Statement)) {
            std::fprintf(stderr, "bench_records_push: %s\n", D.Error().c_str());
            return false;
        }
        return true;
    }
};

// The fastest of Rounds runs of What (seconds), or -1 when one fails.
double Fastest(int Rounds, const std::function<bool()> &What) {
    double Best = -1;
    for (int I = 0; I < Rounds; ++I) {
        double T = Now();
        if (!What()) return -1;
        double Took = Now() - T;
        if (Best < 0 || Took < Best) Best = Took;
    }
    return Best;
}

void Ratio(const char *What, double Value, double Goal, const char *GoalWords, bool &Met) {
    bool Ok = Value <= Goal;
    Met = Met && Ok;
    std::printf("  ratio %-44s %6.2f   goal %s: %s\n", What, Value, GoalWords, Ok ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char **argv) {
    long Cards = 1000000, Batch = 0, Big = 5000000, Bigger = 0;
    int Rounds = 2;
    double Goal = 0;
    for (int I = 1; I + 1 < argc; I += 2) {
        std::string A = argv[I];
        if (A == "--cards") Cards = std::atol(argv[I + 1]);
        else if (A == "--big") Big = std::atol(argv[I + 1]);
        else if (A == "--bigger") Bigger = std::atol(argv[I + 1]);
        else if (A == "--rounds") Rounds = std::max(1, std::atoi(argv[I + 1]));
        else if (A == "--lines-per-transaction") Batch = std::atol(argv[I + 1]);
        else if (A == "--goal") Goal = std::atof(argv[I + 1]);
        else {
            std::fprintf(stderr, "usage: bench_records_push [--cards N] [--big N] [--bigger N] [--rounds N]"
                                 " [--lines-per-transaction N] [--goal RATE]\n");
            return 2;
        }
    }
    char Dir[] = "/tmp/intlzr-bench-push.XXXXXX";
    if (!mkdtemp(Dir)) return 1;
    std::string Base = Dir, File = Base + "/records.jsonl", Rows = Base + "/cards.copy", State = Base + "/server";
    auto Cleanup = [&] {
        std::system(("bash '" PG_SERVER_SH "' stop '" + State + "'").c_str());
        std::system(("rm -rf '" + Base + "'").c_str());
    };

    const int Sessions = 10;
    double T0 = Now();
    {
        // Each line with its chain, as intlzr writes them (plain SHA-256).
        std::ofstream File_(File);
        ChainMac Mac;
        std::vector<ChainState> Chain(Sessions);
        std::ostringstream Out;
        auto Put = [&](int S) {
            std::string Object = Out.str();
            Object.pop_back();  // its newline
            File_ << ChainSeal(Mac, Chain[static_cast<size_t>(S)], Object) << '\n';
            Out.str("");
        };
        for (int S = 0; S < Sessions; ++S) {
            ChainBegin(Mac, Session(S), Chain[static_cast<size_t>(S)]);
            Out << "{\"record\":\"session\",\"session\":\"" << Session(S)
                << "\",\"version\":\"1.0.0\",\"host\":\"bench\",\"pid\":" << 5000 + S
                << ",\"device\":\"sim\",\"device_words\":\"simulated bench\",\"options\":\"110134002\",\"keys\":2,"
                   "\"check_values\":[\"FE006512\",\"225696EB\"],\"user_id\":\"111112113114115116117120\","
                   "\"language\":0,\"continuous\":true,\"start\":\"2026-12-25T08:00:00.000Z\",\"chain_keyed\":false}\n";
            Put(S);
        }
        for (long N = 0; N < Cards; ++N) {
            int S = static_cast<int>(N % Sessions);
            long Card = N / Sessions + 1;
            bool Pass = N % 13 != 0;
            long Day = 1 + (N * 28 / (Cards > 0 ? Cards : 1));  // spread over four weeks, 10:00 to 11:00
            char Date[96];
            std::snprintf(Date, sizeof Date, "2026-11-%02ldT10:%02ld:%02ld.%03ldZ", Day, (N / 60) % 60, N % 60,
                          N % 1000);
            Out << "{\"record\":\"card\",\"session\":\"" << Session(S) << "\",\"card\":" << Card << ",\"start\":\""
                << Date << "\",\"seated\":\"" << Date << "\",\"end\":\"" << Date
                << "\",\"wait_ms\":1004,\"duration_ms\":" << 3500 + N % 200 << ",\"code\":" << (Pass ? 0 : -5)
                << ",\"passed\":" << (Pass ? "true" : "false") << ",\"meaning\":\""
                << (Pass ? "all stages passed" : "the card did not show the check value of key 1 after it was keyed in")
                << "\",\"stage\":\"" << (Pass ? "release\"" : "key\",\"key\":1") << ",\"device\":\"sim\"}\n";
            Put(S);
        }
    }
    std::printf("generated %ld card records in %.1f s\n", Cards, Now() - T0);
    if (std::system(("bash '" PG_SERVER_SH "' start '" + State + "' " + std::to_string(getpid())).c_str()) != 0) {
        Cleanup();
        return 1;
    }
    Bench B;
    {
        std::ifstream In(State);
        std::string Socket, User;
        std::getline(In, Socket);
        std::getline(In, User);
        B.Server = "host=" + Socket + " user=" + User;
        B.Psql = "psql -X -q -v ON_ERROR_STOP=1 -h '" + Socket + "' -U '" + User + "'";
    }
    bool Met = true;
    int Status = 0;

    // The push beside \copy of the same rows, into fresh databases.
    ShipperCounts Counts;
    std::string Pushed;
    bool Exported = false;
    double PushTook = 0;
    auto Push = [&] {
        std::string Db = B.FreshDatabase();
        if (Db.empty()) return false;
        ShipperOptions O;
        O.Conninfo = B.Conninfo(Db);
        O.Files = {File};
        O.StatusSeconds = 0;
        if (Batch > 0) O.Batch = static_cast<size_t>(Batch);
        Counts = ShipperCounts();
        double T = Now();
        Status = RunShipper(O, &Counts);
        T = Now() - T;
        PushTook = T;
        std::printf("  push into %s: %.2f s, %.0f records/s, status %d\n", Db.c_str(), T,
                    static_cast<double>(Counts.Records) / T, Status);
        Pushed = Db;
        if (Status != 0 || Counts.Records != Cards + Sessions) return false;
        if (!Exported) {  // the rows the push stored, as COPY text
            Exported = Run(B.Psql + " -d " + Db + " -c \"\\copy (SELECT " + CardColumns +
                           " FROM intlzr.cards ORDER BY stored) TO '" + Rows + "'\"") == 0;
        }
        return Exported;
    };
    double CopyBest = -1, PushBest = -1;
    std::printf("push beside \\copy (%ld cards, the fastest of %d each):\n", Cards, Rounds);
    for (int R = 0; R < Rounds; ++R) {
        double P = Push() ? PushTook : -1;
        std::string Db = B.FreshDatabase();
        double T = Now();
        bool Copied = !Db.empty() && Run(B.Psql + " -d " + Db + " -c \"\\copy intlzr.cards (" + CardColumns +
                                         ") FROM '" + Rows + "'\"") == 0;
        T = Now() - T;
        if (P < 0 || !Copied) {
            std::fprintf(stderr, "bench_records_push: the push or the copy failed\n");
            Cleanup();
            return 1;
        }
        std::printf("  \\copy into %s: %.2f s\n", Db.c_str(), T);
        if (PushBest < 0 || P < PushBest) PushBest = P;
        if (CopyBest < 0 || T < CopyBest) CopyBest = T;
        if (R + 1 < Rounds) B.Sql("postgres", "DROP DATABASE " + Db);
    }
    double Rate = static_cast<double>(Counts.Records) / PushBest;
    std::printf("pushed %lld records (%lld unparsed) in %.2f s: %.0f records/s; \\copy of its cards %.2f s\n",
                Counts.Records, Counts.Unparsed, PushBest, Rate, CopyBest);
    Ratio("push / \\copy", PushBest / CopyBest, 1.2, "<= 1.20", Met);

    // The reports, over the last push's database.
    B.Sql(Pushed, "VACUUM ANALYZE");
    const std::string Report = std::string("'") + INTLZR_REPORT_BIN + "' ";
    const std::string Over = "--database '" + B.Conninfo(Pushed) + "'";
    int Said[2] = {0, 0};
    double Whole[2] = {-1, -1};
    const std::string Commands[2] = {Report + "--by day " + Over, Report + "--by day '" + File + "'"};
    for (int R = 0; R < 3; ++R)
        for (int I = 0; I < 2; ++I) {
            double T = Now();
            Said[I] = Run(Commands[I]);
            T = Now() - T;
            if (Whole[I] < 0 || T < Whole[I]) Whole[I] = T;
        }
    std::printf("intlzr-report --by day over %ld cards: the database %.3f s (status %d), the file %.3f s (status %d)\n",
                Cards, Whole[0], Said[0], Whole[1], Said[1]);
    if (Said[0] != Said[1]) Status = 1;
    Ratio("whole table: database / file", Whole[0] / Whole[1], 1.0, "<= 1.00", Met);

    // One hour's window as the table grows around it.
    const std::string Window = Report + "--since 2026-11-14T10:00 --until 2026-11-14T11:00 " + Over;
    auto Hour = [&] { return Fastest(5, [&] { return Run(Window) == 0; }); };
    double First = Hour();
    std::printf("one hour's window: %.3f s at %ld cards\n", First, Cards);
    long Have = Cards, Copies = 0;
    for (long Size : {Big, Bigger}) {
        if (Size <= Have || Cards <= 0) continue;
        // Copies of the cards weeks earlier per round (35 days each), with
        // their sessions, until the table holds Size.
        double T = Now();
        while (Have < Size) {
            const long K = ++Copies;
            long Take = std::min(Cards, Size - Have);
            std::string Shift = std::to_string(35 * K) + " * interval '1 day'";
            std::string Tag = "'#" + std::to_string(K) + "'";
            if (!B.Sql(Pushed, "INSERT INTO intlzr.sessions (session, host, device, check_values, start_at, file_key, line)"
                               " SELECT session || " + Tag + ", host, device, check_values, start_at - " + Shift +
                                   ", file_key, line FROM intlzr.sessions WHERE session NOT LIKE '%#%';"
                               " INSERT INTO intlzr.cards (" + CardColumns + ") SELECT session || " + Tag +
                                   ", card, start_at - " + Shift + ", seated_at - " + Shift + ", end_at - " + Shift +
                                   ", wait_ms, duration_ms, code, passed, meaning, stage, key, device, fixture, extra,"
                                   " file_key, line FROM intlzr.cards WHERE session NOT LIKE '%#%' ORDER BY stored"
                                   " LIMIT " + std::to_string(Take)) ||
                !B.Sql(Pushed, "VACUUM ANALYZE")) {
                Cleanup();
                return 1;
            }
            Have += Take;
        }
        std::printf("  (%ld cards now, added in %.1f s)\n", Have, Now() - T);
        double At = Hour();
        std::printf("one hour's window: %.3f s at %ld cards\n", At, Have);
        std::string What = "window at " + std::to_string(Have / 1000000) + "M / at " + std::to_string(Cards / 1000000) + "M";
        Ratio(What.c_str(), At / First, 1.2, "<= 1.20", Met);
    }
    std::printf("%s\n", Met ? "every goal met" : "a goal NOT met");
    Cleanup();
    if (Status != 0) return 1;
    return Goal > 0 && Rate < Goal ? 1 : 0;
}
