// intlzr-station: several fixtures from one PC, each run by the unchanged
// intlzr in a child process of its own, on one screen, with the secrets
// taken once (station/).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "floor_server.h"
#include "handout.h"
#include "intlzr_version.h"
#include "platform.h"
#include "process.h"
#include "secrets.h"
#include "station.h"
#include "station_file.h"
#include "terminal.h"
#include "terminal_size.h"
#include "text.h"

namespace {

const char *const Me = "intlzr-station";
Console *Con = nullptr;

void Usage(FILE *To) {
    std::fputs(
        "Usage: intlzr-station [--secrets-fd N] [--events-fd N] [--listen ADDRESS] STATIONFILE\n"
        "       intlzr-station --help | --version\n"
        "Runs every fixture of the station file at once, each by intlzr (the one\n"
        "beside this program) in hands-free mode in a process of its own, on one\n"
        "screen; the secrets are taken once and handed to each through a pipe.\n"
        "\n"
        "Options:\n"
        "  --secrets-fd N  read the secrets (a secrets file's lines) from inherited\n"
        "                  pipe N, as intlzr --secrets-fd does\n"
        "  --events-fd N   write the station's alarms as events (JSON Lines) to\n"
        "                  inherited descriptor N\n"
        "  --listen ADDRESS  serve the metrics (/metrics) and the wall page (/) on\n"
        "                  PORT (loopback) or HOST:PORT, as the station file's listen\n"
        "  --help, -h      this text\n"
        "  --version       the version\n"
        "\n"
        "Settings (environment), the secrets taken as intlzr takes them:\n"
        "  ZEMBREL_KEY1, ZEMBREL_KEY2, ZEMBREL_PIN, ZEMBREL_BACKDOOR\n"
        "                  the secrets (\"ask\": typed at the start)\n"
        "  ZEMBREL_SECRETS_FILE  a protected file of the secrets (also the station\n"
        "                  file's secrets_file)\n"
        "  ZEMBREL_KEY_COMPONENTS  2 or 3: each typed key as that many components\n"
        "  ZEMBREL_ALLOW_WEAK_KEYS  1: DES weak keys allowed (a test bench)\n"
        "  ZEMBREL_LOG     the record file where the station file names none\n"
        "  NO_COLOR        set and not empty: the screen without colour\n"
        "\n"
        "Keys on a terminal: 1-9, then A-Z, a fixture: pause or resume it, or restart\n"
        "it once it has ended; p pause or resume all; q stop; ? the keys.\n"
        "\n"
        "Exit status: 0 every card passed, 3 a card failed, 1 a fixture's device could\n"
        "not be used, 2 the station file, a setting or the secrets refused (or a\n"
        "fixture's intlzr refused its own), 128+N stopped by signal N (130 for Ctrl-C).\n",
        To);
}

// Typed entry's keys: the console's, a stop taking the way out at once.
void StopNow(int Signal) {
    if (Con) Con->Restore();
    WipeSecretsOnExit();
    WipeHandout();
    std::fprintf(stderr, "\n%s: stopped (%s).\n", Me, ProcessStopName(Signal));
    std::exit(128 + Signal);
}

int WaitKey() {
    for (;;) {
        if (PendingStop()) StopNow(PendingStop());
        int Key = Con->GetKey();
        if (Key != -2) return Key;
    }
}

void RequestStop(int Signal) {
    StopNow(Signal);
}

// Refuses an argument without echoing a value that could be a secret.
int Refuse(const std::string &A) {
    size_t End = A.find('=');
    std::string Name = A.substr(0, End);
    bool LooksLikeOption = Name.size() >= 2 && Name.size() <= 32 && Name[0] == '-' &&
                           Name.find_first_not_of("-abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    if (LooksLikeOption)
        std::fprintf(stderr, "%s: unknown option %s: see %s --help.\n", Me, Name.c_str(), Me);
    else
        std::fprintf(stderr, "%s: an unknown argument (not shown): see %s --help.\n", Me, Me);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    ConsoleUseProgramName(Me);  // the secrets' messages are intlzr's layers', the user ran this program
    const char *File = nullptr;
    std::string SecretsFd;
    bool FromPipe = false;
    StationOptions Options;
    for (int I = 1; I < argc; ++I) {
        std::string A = argv[I];
        if (A == "--help" || A == "-h") {
            Usage(stdout);
            return 0;
        }
        if (A == "--version") {
            std::printf("%s %s\n", Me, INTLZR_VERSION_TEXT);
            return 0;
        }
        if (A == "--secrets-fd" || A.rfind("--secrets-fd=", 0) == 0) {
            if (A == "--secrets-fd") {
                if (I + 1 >= argc) {
                    std::fprintf(stderr, "%s: --secrets-fd needs a descriptor's number: see %s --help.\n", Me, Me);
                    return 2;
                }
                SecretsFd = argv[++I];
            } else {
                SecretsFd = A.substr(std::strlen("--secrets-fd="));
            }
            FromPipe = true;
            continue;
        }
        if (A == "--events-fd" || A == "--listen") {
            if (I + 1 >= argc) {
                std::fprintf(stderr, "%s: %s needs a value: see %s --help.\n", Me, A.c_str(), Me);
                return 2;
            }
            std::string V = argv[++I];
            if (A == "--listen") {
                std::string Host, Why;
                int Port = 0;
                if (!ParseListen(V, Host, Port, Why)) {
                    std::fprintf(stderr, "%s: --%s\n", Me, Why.c_str());
                    return 2;
                }
                Options.Listen = V;
            } else {
                char *End = nullptr;
                long long N = std::strtoll(V.c_str(), &End, 10);
                if (V.empty() || *End || N < 3 || N > 1000000) {
                    std::fprintf(stderr, "%s: --events-fd needs a descriptor's number, 3 or above: see %s --help.\n",
                                 Me, Me);
                    return 2;
                }
                Options.EventsFd = N;
            }
            continue;
        }
        if (A.size() > 1 && A[0] == '-') return Refuse(A);
        if (File) {
            std::fprintf(stderr, "%s: one station file only: see %s --help.\n", Me, Me);
            return 2;
        }
        File = argv[I];
    }
    if (!File) {
        std::fprintf(stderr, "%s: no station file given: see %s --help.\n", Me, Me);
        return 2;
    }
    ProcessProtect();  // no core file may carry a secret

    Station St;
    std::string Error;
    if (!ReadStationFile(File, St, Error)) {
        std::fprintf(stderr, "%s: %s\n", Me, Error.c_str());
        return 2;
    }
    if ((!St.Listen.empty() || !Options.Listen.empty()) && !FloorServerMissing().empty()) {
        std::fprintf(stderr, "%s: %s.\n", Me, FloorServerMissing().c_str());
        return 2;
    }
#ifdef _WIN32
    std::string Intlzr = ProgramBeside("intlzr.exe");
#else
    std::string Intlzr = ProgramBeside("intlzr");
#endif
    if (FILE *F = Intlzr.empty() ? nullptr : std::fopen(Intlzr.c_str(), "rb")) {
        std::fclose(F);
    } else {
        std::fprintf(stderr, "%s: intlzr is not beside this program (%s): install the two together.\n", Me,
                     Printable(Intlzr).c_str());
        return 2;
    }

    if (StationRecordFile(St).empty())
        std::fprintf(stderr,
                     "%s: no record file: the cards are not recorded; name one with record in the station file "
                     "(or ZEMBREL_LOG).\n",
                     Me);
    CatchStationStops();
    Con = MakeSystemConsole();
    UseConsole(Con);
    SecretsUseKeys(WaitKey, RequestStop);
    SecretsUseStopCheck(PendingStop);
    if (!GatherSecrets(St, FromPipe ? SecretsFd.c_str() : nullptr)) {
        if (PendingStop()) StopNow(PendingStop());
        Con->Restore();
        WipeSecretsOnExit();
        WipeHandout();
        return 2;
    }
    if (PendingStop()) StopNow(PendingStop());

    const std::vector<std::string> &Values = CheckValues();
    std::string Lines = "Station " + Printable(St.Name) + ": " + std::to_string(St.Fixtures.size()) +
                        " fixtures.\n";
    for (size_t I = 0; I < Values.size(); ++I)
        Lines += "Key " + std::to_string(I + 1) + " check value: " + Values[I] + "\n";
    std::fputs(Lines.c_str(), stdout);
    std::fflush(stdout);
    if (TerminalWanted() && Con->InputIsTerminal()) {
        std::fputs("Compare the check values with the sheet; any key starts the fixtures, q stops.\n", stdout);
        std::fflush(stdout);
        // Only a key typed once the check values are shown starts the
        // fixtures: a second Enter typed after the command, or a paste,
        // would confirm values nobody has compared yet.
        Con->DiscardInput();
        int Key = WaitKey();
        if (Key == 'q' || Key == 'Q' || Key < 0) {
            Con->Restore();
            WipeHandout();
            return 0;
        }
        std::fputs("\033[A\r\033[K", stdout);  // the prompt's line gone: the fixtures run
        std::fflush(stdout);
    }
    size_t Length = 0;
    const char *Secrets = SecretLines(Length);
    int Status = RunStation(St, Intlzr, Secrets, Length, Options);
    WipeHandout();
    Con->Restore();
    return Status;
}
