// The command line: the table of options, the settings they override and the
// help that lists both with the exit statuses.

#include "options.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "intlzr_version.h"
#include "serial_line.h"
#include "platform.h"
#include "process.h"
#include "text.h"
#include "secrets.h"
#include "trace.h"

namespace {

int ShowHelp(const char *) {
    PrintHelp();
    return 0;
}

// --explain-trace reads its file once every option is read (--summary may
// come after it), then the program ends with the reader's status.
std::string ExplainPath;
bool ExplainGiven = false, SummaryGiven = false;

int ExplainTraceFile(const char *Path) {
    ExplainPath = Path;
    ExplainGiven = true;
    return OPTIONS_GO_ON;
}

int TakeSummary(const char *) {
    SummaryGiven = true;
    return OPTIONS_GO_ON;
}

int AskForSecrets(const char *) {
    AskForUnsetSecrets(true);
    return OPTIONS_GO_ON;
}

// The settings this run's options set, by the option that set each, so
// that a message names what the user typed.
std::vector<const Option *> SettingsFromOptions;

// --events-fd's number as given; ReadSettings checks it with the others.
std::string EventsFdText;
bool EventsFdGivenAtAll = false;

int TakeEventsFd(const char *Number) {
    EventsFdText = Number;
    EventsFdGivenAtAll = true;
    return OPTIONS_GO_ON;
}

// --alarm-stall's minutes as given, likewise.
std::string AlarmStallText;
bool AlarmStallGivenAtAll = false;

int TakeAlarmStall(const char *Minutes) {
    AlarmStallText = Minutes;
    AlarmStallGivenAtAll = true;
    return OPTIONS_GO_ON;
}

// --cards-fd's number as given, likewise.
std::string CardsFdText;
bool CardsFdGivenAtAll = false;

int TakeCardsFd(const char *Number) {
    CardsFdText = Number;
    CardsFdGivenAtAll = true;
    return OPTIONS_GO_ON;
}

int TakeSecretsFd(const char *Number) {
    SecretsFromDescriptor(Number);
    return OPTIONS_GO_ON;
}

int ShowVersion(const char *) {
    ConsolePrintf("intlzr %s\n", INTLZR_VERSION_TEXT);
    return 0;
}

// One row an option; the help lists them in this order.
const Option Options[] = {
    {"--help", nullptr, nullptr, nullptr, ShowHelp, "this text; also -h"},
    {"--version", nullptr, nullptr, nullptr, ShowVersion, "the program's version"},
    {"--log", "PATH", "ZEMBREL_LOG", nullptr, nullptr, "append a record of every card to PATH, one JSON object a line"},
    {"--continuous", nullptr, "ZEMBREL_CONTINUOUS", "1", nullptr,
     "hands-free: the next card once the last is taken out, no key"},
    {"--trace", "PATH", "ZEMBREL_TRACE", nullptr, nullptr, "append a protocol trace of the line to PATH"},
    {"--explain-trace", "PATH", nullptr, nullptr, ExplainTraceFile,
     "print the trace at PATH as a timeline per card, then exit (needs no setting)"},
    {"--summary", nullptr, nullptr, nullptr, TakeSummary,
     "with --explain-trace: one line a card (result, its meaning, stage, duration)"},
    {"--ask", nullptr, nullptr, nullptr, AskForSecrets, "type every secret left unset at the start, on the terminal"},
    {"--batch", "TEXT", "ZEMBREL_BATCH", nullptr, nullptr, "the batch (lot) of cards, into the records (at most 64 bytes)"},
    {"--operator", "TEXT", "ZEMBREL_OPERATOR", nullptr, nullptr, "who runs the bench, into the records (at most 64 bytes)"},
    {"--fixture", "NAME", "ZEMBREL_FIXTURE", nullptr, nullptr,
     "the fixture's name in a station, into the records and events (at most 32 bytes)"},
    {"--station", "NAME", "ZEMBREL_STATION", nullptr, nullptr,
     "the name of the station the fixture is in, into the session's record and event (at most 32 bytes)"},
    {"--secrets-fd", "N", nullptr, nullptr, TakeSecretsFd,
     "read the secrets (KEY1=, KEY2=, PIN=, BACKDOOR= lines) from inherited pipe N, to its end"},
    {"--events-fd", "N", nullptr, nullptr, TakeEventsFd,
     "write the run's events (JSON Lines) to inherited descriptor N, never waiting on its reader"},
    {"--alarm-stall", "MINUTES", nullptr, nullptr, TakeAlarmStall,
     "the stall alarm after MINUTES without a card or a change, not paused (default 5; 0: none)"},
    {"--identity", "SOURCE", "ZEMBREL_IDENTITY", nullptr, nullptr,
     "each card's identity, read once it is seated: scanner:DEVICE, terminal or sim"},
    {"--cards-fd", "N", nullptr, nullptr, TakeCardsFd,
     "each card's identity, one line per card, from inherited descriptor N (a feeder)"},
    {"--identity-pattern", "PATTERN", "ZEMBREL_IDENTITY_PATTERN", nullptr, nullptr,
     "an identity must match PATTERN (* ? [A-Z] [!0-9] \\x), else it is refused"},
    {"--identity-wait", "SECONDS", "ZEMBREL_IDENTITY_WAIT", nullptr, nullptr,
     "hands-free: say so when no identity has come after SECONDS (default 30)"},
};

struct SettingHelp {
    const char *Name;
    const char *Help;  // lines after the first start with a newline and are indented under it
};

const SettingHelp SettingsHelp[] = {
    {"ZEMBREL_KEY1, ZEMBREL_KEY2", "DES keys, 24 octal digits each (eight triplets 000-377)"},
    {"ZEMBREL_PIN", "PIN, 8 decimal digits"},
    {"ZEMBREL_BACKDOOR",
     "the cards' back-door code, 6 decimal digits\n(each secret may be the word ask: typed at the start)"},
    {"ZEMBREL_SECRETS_FILE", "a file of KEY1=, KEY2=, PIN=, BACKDOOR= lines, yours, chmod 600"},
    {"ZEMBREL_RECORD_KEY", "optional: keys the records' chain, 32 hexadecimal digits\n(or ask; RECORD_KEY= in the file)"},
    {"ZEMBREL_KEY_COMPONENTS", "2 or 3: each typed key is the exclusive-or of its components"},
    {"ZEMBREL_ALLOW_WEAK_KEYS", "1: DES weak and semi-weak keys accepted (a test bench only)"},
    {"ZEMBREL_DEVICE",
     "serial device behind COM1 (default {default}),\nrfc2217://HOST:PORT, or sim for the simulated bench"},
    {"ZEMBREL_SIM_CARDS", "simulated bench only: card scenarios, e.g. ok,nowake,badkey:2"},
    {"ZEMBREL_SIM_TIME", "simulated bench only: 1 runs in simulated time"},
    {"ZEMBREL_SIM_ADAPTER", "simulated bench only: USB adapter model, none, ftdi:MS, cp210x, ch340 or pl2303"},
    {"ZEMBREL_LOG", "file the card records are appended to (as --log)"},
    {"ZEMBREL_CONTINUOUS", "1: hands-free mode (as --continuous), 0 or unset: a key after each card"},
    {"ZEMBREL_TRACE", "file a protocol trace is appended to (as --trace)"},
    {"ZEMBREL_BATCH", "the batch (lot) of cards (as --batch)"},
    {"ZEMBREL_OPERATOR", "who runs the bench (as --operator)"},
    {"ZEMBREL_FIXTURE", "the fixture's name in a station (as --fixture)"},
    {"ZEMBREL_STATION", "the station's name (as --station)"},
    {"ZEMBREL_IDENTITY",
     "where each card's identity comes from (as --identity): scanner:DEVICE (a serial device or "
     "rfc2217://HOST:PORT), terminal, or sim (the simulated scanner)"},
    {"ZEMBREL_IDENTITY_PATTERN", "the pattern an identity must match (as --identity-pattern)"},
    {"ZEMBREL_IDENTITY_WAIT", "hands-free: seconds before a missing identity is said (as --identity-wait; default 30)"},
    {"ZEMBREL_SIM_SCANS", "the simulated scanner only: scans per card, e.g. ok,bad,again,none:40"},
};

struct ExitHelp {
    const char *Status;
    const char *Help;
};

const ExitHelp ExitStatuses[] = {
    {"0", "end of input with every card passed or none run; --help, --version"},
    {"1", "the device cannot be used or was lost; the record file could not be written"},
    {"2", "a setting or an argument is missing, malformed or unknown; the record file or the trace file "
          "cannot be opened; "
          "--explain-trace given a file that is no trace"},
    {"3", "end of input with at least one card failed"},
    {"128+N", "stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP or the terminal gone, 138 SIGUSR1, ...)"},
};

// The left column of the help: wide enough for the longest term.
constexpr int TERM_WIDTH = 28;

// The help fits a terminal of 80 columns.
constexpr size_t HELP_COLUMNS = 80;

// One line of a definition list; a help text's further lines under its
// first, wrapped at a blank to fit HELP_COLUMNS.
void PrintRow(const std::string &Term, const char *Help) {
    const std::string Indent = "\n  " + std::string(TERM_WIDTH, ' ');
    const size_t Room = HELP_COLUMNS - 2 - TERM_WIDTH;
    std::string Row = "  " + Term + std::string(Term.size() < TERM_WIDTH ? TERM_WIDTH - Term.size() : 0, ' ');
    if (Term.size() >= TERM_WIDTH) Row += Indent;
    std::string Text = Help;
    for (size_t Begin = 0; Begin < Text.size();) {
        size_t End = Text.find('\n', Begin);
        if (End == std::string::npos) End = Text.size();
        if (End - Begin > Room) {
            size_t Blank = Text.rfind(' ', Begin + Room);
            End = Blank != std::string::npos && Blank > Begin ? Blank : Begin + Room;
        }
        if (Begin > 0) Row += Indent;
        Row += Text.substr(Begin, End - Begin);
        Begin = End < Text.size() && (Text[End] == ' ' || Text[End] == '\n') ? End + 1 : End;
    }
    ConsolePrintf("%s\n", Row.c_str());
}

// Names what is refused; an option's value (after '=') is never echoed, nor
// an argument that is no option or does not look like one: either could be a
// secret typed by mistake.
int Refuse(const char *Why, const std::string &Name) {
    if (Name.empty()) {
        ConsoleError("intlzr: %s: see intlzr --help.\n", Why);
    } else {
        ConsoleError("intlzr: %s %s: see intlzr --help.\n", Why, Printable(Name).c_str());
    }
    return 2;
}

// An option's name as a person types one: one or two dashes, a lower-case
// letter, then at most 30 letters and dashes. Anything else after a dash
// (-0123456701234567: a mistyped value) is not echoed.
bool LooksLikeOption(const std::string &Name) {
    size_t Dashes = Name.rfind("--", 0) == 0 ? 2 : Name.rfind("-", 0) == 0 ? 1 : 0;
    if (Dashes == 0 || Name.size() <= Dashes || Name.size() > Dashes + 31) return false;
    if (Name[Dashes] < 'a' || Name[Dashes] > 'z') return false;
    for (size_t I = Dashes + 1; I < Name.size(); ++I)
        if ((Name[I] < 'a' || Name[I] > 'z') && Name[I] != '-') return false;
    return true;
}

}  // namespace

const char *EventsFdGiven() {
    return EventsFdGivenAtAll ? EventsFdText.c_str() : nullptr;
}

const char *AlarmStallGiven() {
    return AlarmStallGivenAtAll ? AlarmStallText.c_str() : nullptr;
}

const char *CardsFdGiven() {
    return CardsFdGivenAtAll ? CardsFdText.c_str() : nullptr;
}

const char *SettingGivenAs(const char *Setting) {
    for (const Option *O : SettingsFromOptions)
        if (std::strcmp(O->Setting, Setting) == 0) return O->Name;
    return Setting;
}

void PrintHelp() {
    ConsolePrintf(
        "Usage: intlzr [OPTION]...\n"
        "Initializes Zembrel cards one after another on the fixture at COM1.\n"
        "Options (each overrides the setting it names):\n");
    for (const Option &O : Options) {
        std::string Term = O.Name;
        if (O.Argument) Term += std::string(" ") + O.Argument;
        std::string Help = O.Help;
        if (O.Setting) Help += std::string(" (") + O.Setting + ")";
        if (O.Argument) Help += std::string("; also ") + O.Name + "=" + O.Argument;
        PrintRow(Term, Help.c_str());
    }
    ConsolePrintf("Settings (environment):\n");
    for (const SettingHelp &S : SettingsHelp) {
        std::string Help = S.Help;
        size_t At = Help.find("{default}");  // the platform's own first serial port
        if (At != std::string::npos) Help.replace(At, 9, SERIAL_DEFAULT_DEVICE);
        PrintRow(S.Name, Help.c_str());
    }
    ConsolePrintf("Exit status:\n");
    for (const ExitHelp &E : ExitStatuses)
        PrintRow(E.Status, E.Help);
}

int ReadOptions(int argc, char **argv) {
    EventsFdText.clear();
    EventsFdGivenAtAll = false;
    AlarmStallText.clear();
    AlarmStallGivenAtAll = false;
    CardsFdText.clear();
    CardsFdGivenAtAll = false;
    ExplainPath.clear();
    ExplainGiven = SummaryGiven = false;
    SettingsFromOptions.clear();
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
        if (!Found && LooksLikeOption(Name)) return Refuse("unknown option", Name);
        if (!Found && Name.rfind("-", 0) == 0) return Refuse("an unknown argument (not shown)", "");
        if (!Found) return Refuse("unexpected argument (the program takes options only, no value on its own)", "");
        if (Found->Argument && !Inline) {
            if (I + 1 >= argc) return Refuse("an argument is missing after", Name);
            Value = argv[++I];
        } else if (!Found->Argument && Inline) {
            return Refuse("no argument is taken by", Name);
        }
        if (Found->Argument && Value.empty()) return Refuse("an empty argument is given to", Name);
        const char *Given = Found->Argument ? Value.c_str() : nullptr;
        if (Found->Setting) {
            ProcessSetEnvironment(Found->Setting, Found->Argument ? Given : Found->Value);
            SettingsFromOptions.push_back(Found);
        }
        int Status = Found->Apply ? Found->Apply(Given) : OPTIONS_GO_ON;
        if (Status != OPTIONS_GO_ON) return Status;
    }
    if (SummaryGiven && !ExplainGiven) return Refuse("--summary goes with --explain-trace PATH", "");
    if (ExplainGiven) {
        std::fflush(stdout);
        return ExplainTrace(ExplainPath, stdout, SummaryGiven);
    }
    return OPTIONS_GO_ON;
}
