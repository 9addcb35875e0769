// intlzr-records: the record files of the benches stored in PostgreSQL.
// The options are read here; the work is records_db's.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection.h"
#include "intlzr_version.h"
#include "process.h"
#include "record_chain.h"
#include "schema.h"
#include "secrets.h"
#include "shipper.h"
#include "verify_files.h"

namespace {

const char *const Usage =
    "Usage: intlzr-records push --database URL [--init] [--follow]\n"
    "                           [--lines-per-transaction N] [--tries N]\n"
    "                           [--status-interval SECONDS] FILE...\n"
    "       intlzr-records init --database URL\n"
    "       intlzr-records verify [--key [--secrets-fd N]] [--database URL] FILE...\n"
    "       intlzr-records --help | --version\n"
    "\n"
    "Stores the records of intlzr's record files (ZEMBREL_LOG) in PostgreSQL, each\n"
    "record exactly once, resuming where the database says it stopped.\n"
    "\n"
    "Commands:\n"
    "  push                 store the records of FILE...; with --follow, go on as\n"
    "                       they grow and rotate (as tail -F) until stopped\n"
    "  init                 create the schema intlzr, or upgrade it\n"
    "  verify               check the chain of each session of FILE... (oldest\n"
    "                       first): intact, not closed (cut off, as a crash\n"
    "                       leaves it) or broken, with the first line that does\n"
    "                       not fit and what was done; with --database, each\n"
    "                       line against the row the shipper stored, and the rows\n"
    "                       against their chain\n"
    "\n"
    "Options:\n"
    "  --database URL       a connection URI (postgresql://HOST/DB?sslmode=verify-full),\n"
    "                       key=value conninfo, or a service name of pg_service.conf;\n"
    "                       never a password: put it in ~/.pgpass or PGPASSFILE\n"
    "  --init               push: create or upgrade the schema first\n"
    "  --follow             push: follow the files until SIGTERM or Ctrl-C, trying\n"
    "                       the database again without end when it is lost\n"
    "  --lines-per-transaction N\n"
    "                       push: lines stored per transaction (1 to 100000; 10000)\n"
    "  --tries N            push without --follow: tries of the database in a row\n"
    "                       before giving up (1 to 100; 8, about 30 s)\n"
    "  --status-interval SECONDS\n"
    "                       push: a status line at most this often, and a repeated\n"
    "                       problem at most once as often (60; 0: no status line)\n"
    "  --key                verify: the chains are keyed with the record key, taken\n"
    "                       from ZEMBREL_RECORD_KEY, or the RECORD_KEY= line of\n"
    "                       ZEMBREL_SECRETS_FILE or of --secrets-fd N (never an\n"
    "                       argument)\n"
    "  -h, --help           this text\n"
    "  --version            the program's version\n"
    "\n"
    "Exit status: 0 stored, 1 the database's schema or a file is not usable,\n"
    "2 wrong usage, 3 the database could not be reached (or was lost) --tries\n"
    "times in a row, 128+N stopped by signal N. verify: 0 every session intact,\n"
    "1 one broken, 2 wrong usage, a file or the database not usable or a keyed\n"
    "session without the key, 3 none broken but one not closed or without a\n"
    "chain. See intlzr-records(1).\n";

volatile std::sig_atomic_t StopRequested = 0;

// The first ending signal: stop at the next transaction's edge (the one in
// hand commits or rolls back whole). A second: at once, with 128 + N (the
// server rolls back what was in flight).
void OnStop(int Signal) {
    if (StopRequested) _exit(128 + Signal);
    StopRequested = Signal;
}

int Wrong(const std::string &Text) {
    std::fprintf(stderr, "intlzr-records: %s\nTry 'intlzr-records --help'.\n", Text.c_str());
    return 2;
}

bool Number(const std::string &Text, long Low, long High, long &Value) {
    if (Text.empty() || Text.size() > 9) return false;
    for (char C : Text)
        if (C < '0' || C > '9') return false;
    Value = std::strtol(Text.c_str(), nullptr, 10);
    return Value >= Low && Value <= High;
}

// intlzr-records verify [--key [--secrets-fd N]] [--database URL] FILE...
int Verify(const std::vector<std::string> &Args) {
    VerifyOptions O;
    bool Key = false, OptionsEnd = false, HaveDatabase = false;
    std::string SecretsFd, DatabaseArg;
    bool HaveSecretsFd = false;
    for (size_t I = 1; I < Args.size(); ++I) {
        const std::string &A = Args[I];
        if (OptionsEnd || A.empty() || A[0] != '-' || A == "-") {
            O.Files.push_back(A);
        } else if (A == "--") {
            OptionsEnd = true;
        } else if (A == "--help" || A == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (A == "--key") {
            Key = true;
        } else if (A.rfind("--key=", 0) == 0) {
            return Wrong("--key takes no value: the record key is never an argument (give it in "
                         "ZEMBREL_RECORD_KEY, ZEMBREL_SECRETS_FILE or --secrets-fd)");
        } else if (A == "--secrets-fd" && I + 1 < Args.size()) {
            SecretsFd = Args[++I];
            HaveSecretsFd = true;
        } else if (A == "--database" && I + 1 < Args.size()) {
            DatabaseArg = Args[++I];
            HaveDatabase = true;
        } else {
            return Wrong("unknown option for verify: " + A);
        }
    }
    if (O.Files.empty()) return Wrong("verify needs at least one FILE");
    if (HaveSecretsFd && !Key) return Wrong("--secrets-fd goes with --key");
    if (HaveDatabase) {
        std::string Why = DatabaseConninfo(DatabaseArg, O.Conninfo);
        if (!Why.empty()) return Wrong(Why);
    }
    static ChainMac Mac;
    LockSecretBuffer(&Mac, sizeof Mac);
    if (Key) {
        if (!ReadRecordKeyAlone(HaveSecretsFd ? SecretsFd.c_str() : nullptr)) return 2;
        unsigned char Bytes[RECORD_KEY_BYTES];
        LockSecretBuffer(Bytes, sizeof Bytes);
        if (RecordKeyBytes(Bytes)) Mac.UseKey(Bytes, sizeof Bytes);
        WipeSecret(Bytes, sizeof Bytes);
        WipeRecordKey();
        O.Key = &Mac;
    }
    int Status = RunVerify(O);
    Mac.Wipe();
    return Status;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> Args(argv + 1, argv + argc);
    if (Args.empty()) return Wrong("a command is missing (push, init or verify)");
    const std::string &Command = Args[0];
    if (Command == "--help" || Command == "-h") {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (Command == "--version") {
        std::printf("intlzr-records %s\n", INTLZR_VERSION_TEXT);
        return 0;
    }
    if (Command == "verify") return Verify(Args);
    if (Command != "push" && Command != "init") return Wrong("unknown command '" + Command + "' (push, init or verify)");
    bool Push = Command == "push";
    ShipperOptions O;
    std::string DatabaseArg;
    bool HaveDatabase = false, OptionsEnd = false;
    for (size_t I = 1; I < Args.size(); ++I) {
        std::string A = Args[I], Value;
        bool Inline = false;
        if (!OptionsEnd && A.rfind("--", 0) == 0 && A.find('=') != std::string::npos) {
            Value = A.substr(A.find('=') + 1);
            A = A.substr(0, A.find('='));
            Inline = true;
        }
        auto TakeValue = [&](std::string &Out) {
            if (Inline) {
                Out = Value;
                return true;
            }
            if (I + 1 >= Args.size()) return false;
            Out = Args[++I];
            return true;
        };
        if (OptionsEnd || A.empty() || A[0] != '-' || A == "-") {
            if (!Push) return Wrong("init takes no file");
            O.Files.push_back(Args[I]);
        } else if (A == "--") {
            OptionsEnd = true;
        } else if (A == "--help" || A == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (A == "--database") {
            if (!TakeValue(DatabaseArg)) return Wrong("--database needs a URL or service name");
            HaveDatabase = true;
        } else if (Push && (A == "--init" || A == "--follow") && !Inline) {
            (A == "--init" ? O.Init : O.Follow) = true;
        } else if (Push && (A == "--lines-per-transaction" || A == "--batch")) {
            std::string V;
            long N = 0;
            if (!TakeValue(V) || !Number(V, 1, 100000, N)) return Wrong(A + " needs a number from 1 to 100000");
            // The old name: said once, taken as before.
            if (A == "--batch")
                std::fputs("intlzr-records: --batch is now --lines-per-transaction (the old name still works)\n",
                           stderr);
            O.Batch = static_cast<size_t>(N);
        } else if (Push && A == "--tries") {
            std::string V;
            long N = 0;
            if (!TakeValue(V) || !Number(V, 1, 100, N)) return Wrong("--tries needs a number from 1 to 100");
            O.Tries = static_cast<int>(N);
        } else if (Push && A == "--status-interval") {
            std::string V;
            long N = 0;
            if (!TakeValue(V) || !Number(V, 0, 86400, N))
                return Wrong("--status-interval needs seconds from 0 to 86400");
            O.StatusSeconds = static_cast<int>(N);
        } else {
            return Wrong("unknown option for " + Command + ": " + A);
        }
    }
    if (!HaveDatabase) return Wrong("--database is missing");
    std::string Why = DatabaseConninfo(DatabaseArg, O.Conninfo);
    if (!Why.empty()) return Wrong(Why);
    if (Push && O.Files.empty()) return Wrong("push needs at least one FILE");

    ProcessCatchStops(OnStop);
    CatchEndingSignals(OnStop);
    if (!Push) {
        Database Db;
        Why = Db.Connect(O.Conninfo);
        if (!Why.empty()) {
            std::fprintf(stderr, "intlzr-records: the database cannot be reached: %s\n", Why.c_str());
            return 3;
        }
        int Before = 0;
        Why = InitSchema(Db, &Before);
        if (!Why.empty()) {
            std::fprintf(stderr, "intlzr-records: %s\n", Why.c_str());
            return 1;
        }
        int Now = SchemaVersionOfProgram();
        if (Before == 0)
            std::fprintf(stderr, "intlzr-records: created schema intlzr version %d\n", Now);
        else if (Before < Now)
            std::fprintf(stderr, "intlzr-records: upgraded schema intlzr from version %d to %d\n", Before, Now);
        else
            std::fprintf(stderr, "intlzr-records: schema intlzr version %d is there already\n", Now);
        return StopRequested ? 128 + StopRequested : 0;
    }
    O.Stop = &StopRequested;
    return RunShipper(O);
}
