// The command line: the table of options, the settings they override and the
// help that lists both with the exit statuses.

#include "options.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "backend.h"
#include "intlzr_version.h"

namespace {

bool ShowHelp(const char *) {
    PrintHelp(stdout);
    std::fflush(stdout);
    std::exit(0);
}

bool ShowVersion(const char *) {
    std::printf("intlzr %s\n", INTLZR_VERSION_TEXT);
    std::fflush(stdout);
    std::exit(0);
}

// One row an option; the help lists them in this order.
const Option Options[] = {
    {"--help", nullptr, nullptr, nullptr, ShowHelp, "this text (also -h)"},
    {"--version", nullptr, nullptr, nullptr, ShowVersion, "the program's version"},
    {"--log", "PATH", "ZEMBREL_LOG", nullptr, nullptr, "append a record of every card to PATH (JSON Lines)"},
    {"--continuous", nullptr, "ZEMBREL_CONTINUOUS", "1", nullptr,
     "hands-free: the next card once the last is taken out, no key"},
};

struct SettingHelp {
    const char *Name;
    const char *Help;  // lines after the first start with a newline and are indented under it
};

const SettingHelp SettingsHelp[] = {
    {"ZEMBREL_KEY1, ZEMBREL_KEY2", "DES keys, 24 octal digits each (eight triplets 000-377)"},
    {"ZEMBREL_PIN", "PIN, 8 decimal digits"},
    {"ZEMBREL_BACKDOOR", "the cards' back-door code, 6 decimal digits"},
    {"ZEMBREL_DEVICE",
     "serial device behind COM1 (default /dev/ttyS0),\nrfc2217://HOST:PORT, or sim for the simulated bench"},
    {"ZEMBREL_SIM_CARDS", "simulated bench only: card scenarios, e.g. ok,nowake,badkey:2"},
    {"ZEMBREL_SIM_TIME", "simulated bench only: 1 runs in simulated time"},
    {"ZEMBREL_LOG", "file the card records are appended to (as --log)"},
    {"ZEMBREL_CONTINUOUS", "1: hands-free mode (as --continuous), 0 or unset: a key after each card"},
};

struct ExitHelp {
    const char *Status;
    const char *Help;
};

const ExitHelp ExitStatuses[] = {
    {"0", "end of input with every card passed or none run; --help, --version"},
    {"1", "the device cannot be used or was lost; the record file could not be written"},
    {"2", "a setting or an argument is missing, malformed or unknown; the record file cannot be opened"},
    {"3", "end of input with at least one card failed"},
    {"128+N", "stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP)"},
};

// The left column of the help: wide enough for the longest term.
constexpr int TERM_WIDTH = 28;

void PrintRow(FILE *Out, const std::string &Term, const char *Help) {
    std::fprintf(Out, "  %-*s", TERM_WIDTH, Term.c_str());
    if (Term.size() > TERM_WIDTH) std::fprintf(Out, "\n  %-*s", TERM_WIDTH, "");
    for (const char *P = Help; *P; ++P) {
        if (*P == '\n') {
            std::fprintf(Out, "\n  %-*s", TERM_WIDTH, "");
        } else {
            std::fputc(*P, Out);
        }
    }
    std::fputc('\n', Out);
}

[[noreturn]] void Refuse(const char *Why, const std::string &Argument) {
    std::fprintf(stderr, "intlzr: %s %s: see intlzr --help.\n", Why, Printable(Argument).c_str());
    std::exit(2);
}

}  // namespace

void PrintHelp(FILE *Out) {
    std::fprintf(Out,
                 "Usage: intlzr [OPTION]...\n"
                 "Initializes Zembrel cards one after another on the fixture at COM1.\n"
                 "Options (each overrides the setting it names):\n");
    for (const Option &O : Options) {
        std::string Term = O.Name;
        if (O.Argument) Term += std::string(" ") + O.Argument;
        std::string Help = O.Help;
        if (O.Setting) Help += std::string(" (") + O.Setting + ")";
        PrintRow(Out, Term, Help.c_str());
    }
    std::fprintf(Out, "Settings (environment):\n");
    for (const SettingHelp &S : SettingsHelp)
        PrintRow(Out, S.Name, S.Help);
    std::fprintf(Out, "Exit status:\n");
    for (const ExitHelp &E : ExitStatuses)
        PrintRow(Out, E.Status, E.Help);
}

void ReadOptions(int argc, char **argv) {
    for (int I = 1; I < argc; ++I) {
        std::string Arg = argv[I];
        if (Arg == "-h") Arg = "--help";
        std::string Name = Arg, Value;
        bool Inline = false;
        size_t Equals = Arg.find('=');
        if (Arg.rfind("--", 0) == 0 && Equals != std::string::npos) {
            Name = Arg.substr(0, Equals);
            Value = Arg.substr(Equals + 1);
            Inline = true;
        }
        const Option *Found = nullptr;
        for (const Option &O : Options)
            if (Name == O.Name) Found = &O;
        if (!Found) Refuse("unknown argument", Arg);
        if (Found->Argument && !Inline) {
            if (I + 1 >= argc) Refuse("this option needs an argument:", Name);
            Value = argv[++I];
        } else if (!Found->Argument && Inline) {
            Refuse("this option takes no argument:", Arg);
        }
        if (Found->Argument && Value.empty()) Refuse("this option needs a non-empty argument:", Name);
        const char *Given = Found->Argument ? Value.c_str() : nullptr;
        if (Found->Setting) setenv(Found->Setting, Found->Argument ? Given : Found->Value, 1);
        if (Found->Apply && !Found->Apply(Given)) std::exit(2);
    }
}
