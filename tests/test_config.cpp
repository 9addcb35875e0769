// The command line and the settings at their edges: what ZEMBREL_DEVICE
// names (host and port as written, the bounds of each), the options' two
// forms and what each sets, and the settings that take a number or a word,
// each value just inside and just outside what is taken.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "device_name.h"
#include "harness.h"
#include "intlzr_version.h"
#include "options.h"
#include "settings.h"

int IntlzrMain(int argc, char **argv);

namespace {

// --- what ZEMBREL_DEVICE names -------------------------------------------------

TEST(ConfigDevice, TheKindHostAndPortAsWritten) {
    struct Case {
        const char *Device;
        DeviceName::Kinds Kind;
        const char *Host, *Port;
        bool HasPort;
    } Cases[] = {
        {"sim", DeviceName::SIMULATED, "", "", false},
        {"/dev/ttyUSB0", DeviceName::SERIAL, "", "", false},
        {"simulated", DeviceName::SERIAL, "", "", false},
        {"xrfc2217://bench:2217", DeviceName::SERIAL, "", "", false},
        {"rfc2217://bench-7.lab:2217", DeviceName::NETWORK, "bench-7.lab", "2217", true},
        {"rfc2217://10.0.0.7:1", DeviceName::NETWORK, "10.0.0.7", "1", true},
        {"rfc2217://[::1]:4000", DeviceName::NETWORK, "::1", "4000", true},
        {"rfc2217://[fe80::2a0:c9ff:fe01:2]:65535", DeviceName::NETWORK, "fe80::2a0:c9ff:fe01:2", "65535", true},
        {"rfc2217://[x]:9", DeviceName::NETWORK, "x", "9", true},
        {"rfc2217://bench", DeviceName::NETWORK, "bench", "", false},
        {"rfc2217://bench:", DeviceName::NETWORK, "bench", "", true},
    };
    for (const Case &C : Cases) {
        DeviceName D = ParseDeviceName(C.Device);
        EXPECT_EQ(D.Kind, C.Kind) << C.Device;
        EXPECT_EQ(D.Host, C.Host) << C.Device;
        EXPECT_EQ(D.Port, C.Port) << C.Device;
        EXPECT_EQ(D.HasPort, C.HasPort) << C.Device;
    }
}

// The host: any printable character but a blank or a bracket; the port: 1
// to 65535 in at most five digits. "" is a usable form.
TEST(ConfigDevice, TheFormsBoundsOnEachSide) {
    const std::string NeedsHost =
        "a network port needs rfc2217://HOST:PORT with a host name or address (an IPv6 address in brackets), "
        "without spaces";
    const std::string NeedsPort = "a network port needs rfc2217://HOST:PORT, PORT 1 to 65535";
    struct Case {
        std::string Device;
        std::string Problem;
    } Cases[] = {
        {"rfc2217://!:2217", ""},
        {"rfc2217://~:2217", ""},
        {"rfc2217://a\x7f:2217", NeedsHost},
        {"rfc2217://a\x20:2217", NeedsHost},
        {"rfc2217://a\x1f:2217", NeedsHost},
        {"rfc2217://a\x80:2217", NeedsHost},
        {"rfc2217://a[b:2217", NeedsHost},
        {"rfc2217://a]b:2217", NeedsHost},
        {"rfc2217://:2217", NeedsHost},
        {"rfc2217://host:1", ""},
        {"rfc2217://host:65535", ""},
        {"rfc2217://host:00009", ""},
        {"rfc2217://host:0", NeedsPort},
        {"rfc2217://host:65536", NeedsPort},
        {"rfc2217://host:99999", NeedsPort},
        {"rfc2217://host:000001", NeedsPort},
        {"rfc2217://host:", NeedsPort},
        {"rfc2217://host", NeedsPort},
        {"rfc2217://host:22a", NeedsPort},
        {"rfc2217://host:-1", NeedsPort},
        {"sim", ""},
        {"/dev/ttyUSB0", ""},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(DeviceFormProblem(ParseDeviceName(C.Device)), C.Problem) << C.Device;
}

// --- the settings ------------------------------------------------------------

class ConfigSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *Name : {"ZEMBREL_SIM_ADAPTER", "ZEMBREL_SIM_CARDS", "ZEMBREL_SIM_TIME", "ZEMBREL_CONTINUOUS",
                                 "ZEMBREL_LOG", "ZEMBREL_TRACE", "ZEMBREL_SECRETS_FILE"})
            unsetenv(Name);
        setenv("ZEMBREL_DEVICE", "sim", 1);
        MainArgs None({});
        ReadOptions(None.Count(), None.Values());  // forgets the options of the case before
        UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    }
    void TearDown() override { SetUp(); }
    // The options read, then the settings, standard error captured.
    bool Read(std::vector<std::string> Args, Settings &S, std::string &Errors) {
        MainArgs Argv(std::move(Args));
        testing::internal::CaptureStderr();
        int Status = ReadOptions(Argv.Count(), Argv.Values());
        bool Ok = Status == OPTIONS_GO_ON && ReadSettings(S);
        Errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Status, OPTIONS_GO_ON) << Errors;
        return Ok;
    }
};

// --events-fd takes a descriptor's number of at most seven digits; its other
// checks (open, for writing) come when the stream is opened.
TEST_F(ConfigSettings, TheEventsDescriptorsNumber) {
    const std::string Malformed = "intlzr: --events-fd is malformed: it needs a descriptor's number, e.g. 3.\n";
    struct Case {
        std::vector<std::string> Args;
        long long Fd;  // -2: refused
    } Cases[] = {
        {{}, -1},
        {{"--events-fd", "3"}, 3},
        {{"--events-fd=9"}, 9},
        {{"--events-fd", "1234567"}, 1234567},
        {{"--events-fd", "0000004"}, 4},
        {{"--events-fd", "12345678"}, -2},
        {{"--events-fd", "3x"}, -2},
        {{"--events-fd", "x3"}, -2},
        {{"--events-fd", " 3"}, -2},
        {{"--events-fd", "-3"}, -2},
        {{"--events-fd", "123456789012"}, -2},
    };
    for (const Case &C : Cases) {
        SetUp();
        Settings S;
        std::string Errors;
        std::string What = C.Args.empty() ? "none" : C.Args.back();
        bool Ok = Read(C.Args, S, Errors);
        if (C.Fd == -2) {
            EXPECT_FALSE(Ok) << What;
            EXPECT_EQ(Errors, Malformed) << What;
            EXPECT_EQ(S.FailStatus, 2) << What;
        } else {
            EXPECT_TRUE(Ok) << What << ": " << Errors;
            EXPECT_EQ(Errors, "") << What;
            EXPECT_EQ(S.EventsFd, C.Fd) << What;
        }
    }
}

// --alarm-stall takes whole minutes from 0 (no stall alarm) to 10080 (a
// week), at most five digits; 5 when it is not given.
TEST_F(ConfigSettings, TheStallAlarmsMinutes) {
    const std::string Malformed =
        "intlzr: --alarm-stall is malformed: it needs minutes, 0 to 10080 (0: no stall alarm), e.g. 5.\n";
    struct Case {
        std::vector<std::string> Args;
        int Minutes;  // -1: refused
    } Cases[] = {
        {{}, 5},
        {{"--alarm-stall", "0"}, 0},
        {{"--alarm-stall", "1"}, 1},
        {{"--alarm-stall=12"}, 12},
        {{"--alarm-stall", "10080"}, 10080},
        {{"--alarm-stall", "00007"}, 7},
        {{"--alarm-stall", "10081"}, -1},
        {{"--alarm-stall", "000007"}, -1},
        {{"--alarm-stall", "5m"}, -1},
        {{"--alarm-stall", "-1"}, -1},
        {{"--alarm-stall", " 5"}, -1},
        {{"--alarm-stall", "1.5"}, -1},
    };
    for (const Case &C : Cases) {
        SetUp();
        Settings S;
        std::string Errors;
        std::string What = C.Args.empty() ? "none" : C.Args.back();
        bool Ok = Read(C.Args, S, Errors);
        if (C.Minutes == -1) {
            EXPECT_FALSE(Ok) << What;
            EXPECT_EQ(Errors, Malformed) << What;
            EXPECT_EQ(S.FailStatus, 2) << What;
        } else {
            EXPECT_TRUE(Ok) << What << ": " << Errors;
            EXPECT_EQ(Errors, "") << What;
            EXPECT_EQ(S.AlarmStallMinutes, C.Minutes) << What;
        }
    }
}

// Hands-free is 1, a key after each card 0 or unset; any other word is refused.
TEST_F(ConfigSettings, TheHandsFreeSettingsWords) {
    const std::string Malformed =
        "intlzr: ZEMBREL_CONTINUOUS is malformed: it needs 1 (hands-free) or 0 (a key after each card).\n";
    struct Case {
        const char *Value;  // nullptr: unset
        bool Ok, Continuous;
    } Cases[] = {
        {nullptr, true, false}, {"", true, false},    {"0", true, false},    {"1", true, true},
        {"2", false, false},    {"10", false, false}, {"yes", false, false}, {"1 ", false, false},
    };
    for (const Case &C : Cases) {
        SetUp();
        if (C.Value) setenv("ZEMBREL_CONTINUOUS", C.Value, 1);
        Settings S;
        std::string Errors;
        const char *What = C.Value ? C.Value : "unset";
        EXPECT_EQ(Read({}, S, Errors), C.Ok) << What << ": " << Errors;
        EXPECT_EQ(Errors, C.Ok ? "" : Malformed) << What;
        if (C.Ok) {
            EXPECT_EQ(S.Continuous, C.Continuous) << What;
        }
    }
    // The option sets the same setting.
    SetUp();
    Settings S;
    std::string Errors;
    EXPECT_TRUE(Read({"--continuous"}, S, Errors)) << Errors;
    EXPECT_TRUE(S.Continuous);
}

// The simulated bench's settings with any other device: each refused on its
// own, whichever of them is set.
TEST_F(ConfigSettings, TheSimulatedBenchsSettingsWithAnotherDevice) {
    const std::string CardsOrTime =
        "intlzr: ZEMBREL_SIM_CARDS and ZEMBREL_SIM_TIME apply to the simulated bench only: set ZEMBREL_DEVICE=sim "
        "or unset them.\n";
    const std::string Adapter =
        "intlzr: ZEMBREL_SIM_ADAPTER applies to the simulated bench only: set ZEMBREL_DEVICE=sim or unset it.\n";
    struct Case {
        const char *Cards, *Time, *AdapterModel;
        std::string Says;
    } Cases[] = {
        {"ok", nullptr, nullptr, CardsOrTime},
        {nullptr, "1", nullptr, CardsOrTime},
        {"ok", "1", nullptr, CardsOrTime},
        {nullptr, nullptr, "ftdi:16", Adapter},
        {"", "0", "", ""},
    };
    for (const Case &C : Cases) {
        SetUp();
        setenv("ZEMBREL_DEVICE", "rfc2217://127.0.0.1:2217", 1);
        if (C.Cards) setenv("ZEMBREL_SIM_CARDS", C.Cards, 1);
        if (C.Time) setenv("ZEMBREL_SIM_TIME", C.Time, 1);
        if (C.AdapterModel) setenv("ZEMBREL_SIM_ADAPTER", C.AdapterModel, 1);
        Settings S;
        std::string Errors;
        bool Ok = Read({}, S, Errors);
        EXPECT_EQ(Ok, C.Says.empty()) << C.Says;
        EXPECT_EQ(Errors, C.Says);
        EXPECT_EQ(S.FailStatus, C.Says.empty() ? 0 : 2) << C.Says;
    }
}

// A malformed network device: the one line, whole; status 2, not 1 (the
// form is the setting's fault, not the device's).
TEST_F(ConfigSettings, AMalformedNetworkDeviceIsOneWholeLine) {
    struct Case {
        const char *Device;
        std::string Says;
    } Cases[] = {
        {"rfc2217://127.0.0.1:65536",
         "intlzr: ZEMBREL_DEVICE is malformed: a network port needs rfc2217://HOST:PORT, PORT 1 to 65535.\n"},
        {"rfc2217://:2217",
         "intlzr: ZEMBREL_DEVICE is malformed: a network port needs rfc2217://HOST:PORT with a host name or address "
         "(an IPv6 address in brackets), without spaces.\n"},
    };
    for (const Case &C : Cases) {
        SetUp();
        setenv("ZEMBREL_DEVICE", C.Device, 1);
        Settings S;
        std::string Errors;
        EXPECT_FALSE(Read({}, S, Errors)) << C.Device;
        EXPECT_EQ(Errors, C.Says);
        EXPECT_EQ(S.FailStatus, 2) << C.Device;
    }
}

// --- the options ---------------------------------------------------------------

// Each option that overrides a setting, in both its forms, sets that setting
// as read; the message about its value names the option as typed.
TEST_F(ConfigSettings, EachOptionInBothFormsSetsItsSetting) {
    struct Case {
        std::vector<std::string> Args;
        std::string Settings::*Field;
        const char *Setting;
    } Cases[] = {
        {{"--batch", "lot 7"}, &Settings::Batch, "ZEMBREL_BATCH"},
        {{"--batch=lot 7"}, &Settings::Batch, "ZEMBREL_BATCH"},
        {{"--operator", "lot 7"}, &Settings::Operator, "ZEMBREL_OPERATOR"},
        {{"--operator=lot 7"}, &Settings::Operator, "ZEMBREL_OPERATOR"},
        {{"--fixture", "lot 7"}, &Settings::Fixture, "ZEMBREL_FIXTURE"},
        {{"--fixture=lot 7"}, &Settings::Fixture, "ZEMBREL_FIXTURE"},
        {{"--station", "lot 7"}, &Settings::Station, "ZEMBREL_STATION"},
        {{"--station=lot 7"}, &Settings::Station, "ZEMBREL_STATION"},
    };
    for (const Case &C : Cases) {
        SetUp();
        unsetenv(C.Setting);
        Settings S;
        std::string Errors;
        EXPECT_TRUE(Read(C.Args, S, Errors)) << C.Args[0] << ": " << Errors;
        EXPECT_EQ(S.*C.Field, "lot 7") << C.Args[0];
        unsetenv(C.Setting);
    }
    // Too long: the message names the option, or the setting when it came
    // from the environment.
    struct Long {
        std::vector<std::string> Args;
        const char *Setting;
        std::string Says;
    } Longs[] = {
        {{"--batch=" + std::string(65, 'b')},
         "ZEMBREL_BATCH",
         "intlzr: --batch is too long: it takes at most 64 bytes.\n"},
        {{"--fixture", std::string(33, 'f')},
         "ZEMBREL_FIXTURE",
         "intlzr: --fixture is too long: it takes at most 32 bytes.\n"},
        {{}, "ZEMBREL_STATION", "intlzr: ZEMBREL_STATION is too long: it takes at most 32 bytes.\n"},
    };
    for (const Long &L : Longs) {
        SetUp();
        if (L.Args.empty()) setenv(L.Setting, std::string(33, 's').c_str(), 1);
        Settings S;
        std::string Errors;
        EXPECT_FALSE(Read(L.Args, S, Errors)) << L.Says;
        EXPECT_EQ(Errors, L.Says);
        unsetenv(L.Setting);
    }
    // The record file: --log=PATH and --log PATH both, and the setting's name
    // kept for a message when it came from the environment.
    for (const std::vector<std::string> &Args :
         {std::vector<std::string>{"--log=/x/cards.jsonl"}, std::vector<std::string>{"--log", "/x/cards.jsonl"}}) {
        SetUp();
        Settings S;
        std::string Errors;
        EXPECT_TRUE(Read(Args, S, Errors)) << Errors;
        EXPECT_EQ(S.Log, "/x/cards.jsonl") << Args[0];
        EXPECT_STREQ(S.LogNamed, "--log") << Args[0];
        unsetenv("ZEMBREL_LOG");
    }
    SetUp();
    setenv("ZEMBREL_LOG", "/y/cards.jsonl", 1);
    Settings S;
    std::string Errors;
    EXPECT_TRUE(Read({}, S, Errors)) << Errors;
    EXPECT_EQ(S.Log, "/y/cards.jsonl");
    EXPECT_STREQ(S.LogNamed, "ZEMBREL_LOG");
}

TEST(ConfigOptions, VersionPrintsTheProgramAndItsVersionThenEnds) {
    for (const char *Option : {"--version", "--log=/x", "--continuous"}) {
        Rig R(TestBench("ok"));
        setenv("ZEMBREL_KEY1", "not a key", 1);  // would be reported if the settings were read
        std::vector<std::string> Args = {Option};
        if (std::string(Option) != "--version") Args.push_back("--version");
        MainArgs Argv(Args);
        EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); }), 0) << Option;
        EXPECT_EQ(R.Con.Screen(), std::string("intlzr ") + INTLZR_VERSION_TEXT + "\n") << Option;
        EXPECT_EQ(R.Con.Errors(), "") << Option;
        unsetenv("ZEMBREL_KEY1");
        unsetenv("ZEMBREL_LOG");
        unsetenv("ZEMBREL_CONTINUOUS");
    }
}

// The help, read back as a reader sees it: three headings' lines, then rows
// of a term at column 3 and its text from column 31, the text going on under
// it on lines of at most 80 columns, broken at a blank only where the next
// word would not fit (or where the text itself starts a new line: "\n"
// below).
struct HelpRow {
    std::string Term, Text;
    bool operator==(const HelpRow &O) const { return Term == O.Term && Text == O.Text; }
};
std::ostream &operator<<(std::ostream &Out, const HelpRow &R) {
    return Out << "[" << R.Term << "] " << R.Text;
}

std::vector<HelpRow> HelpRows(const std::string &Help, std::vector<std::string> &Headings, std::string &Problems) {
    std::vector<HelpRow> Rows;
    std::string Previous;
    size_t Begin = 0;
    while (Begin < Help.size()) {
        size_t End = Help.find('\n', Begin);
        if (End == std::string::npos) End = Help.size();
        std::string Line = Help.substr(Begin, End - Begin);
        Begin = End + 1;
        if (Line.size() > 80) Problems += "longer than 80 columns: " + Line + "\n";
        if (Line.rfind("  ", 0) != 0) {
            Headings.push_back(Line);
        } else if (Line.size() > 30 && Line.compare(0, 30, std::string(30, ' ')) == 0 && !Rows.empty()) {
            std::string More = Line.substr(30);
            size_t Word = More.find(' ');
            size_t WordLength = Word == std::string::npos ? More.size() : Word;
            bool Wrapped = Previous.size() + 1 + WordLength > 80;
            Rows.back().Text += (Wrapped ? " " : "\n") + More;
        } else if (Line.size() > 30 && Line[2] != ' ' && Line[29] == ' ' && Line[30] != ' ') {
            size_t TermEnd = Line.find_last_not_of(' ', 29);
            Rows.push_back({Line.substr(2, TermEnd - 1), Line.substr(30)});
        } else {
            Problems += "neither a row nor its continuation: " + Line + "\n";
        }
        Previous = Line;
    }
    return Rows;
}

TEST(ConfigOptions, TheHelpReadBackRowByRow) {
    const std::vector<std::string> Headings = {
        "Usage: intlzr [OPTION]...", "Initializes Zembrel cards one after another on the fixture at COM1.",
        "Options (each overrides the setting it names):", "Settings (environment):", "Exit status:"};
    const std::vector<HelpRow> Expected = {
        {"--help", "this text; also -h"},
        {"--version", "the program's version"},
        {"--log PATH", "append a record of every card to PATH, one JSON object a line (ZEMBREL_LOG); also --log=PATH"},
        {"--continuous", "hands-free: the next card once the last is taken out, no key (ZEMBREL_CONTINUOUS)"},
        {"--trace PATH", "append a protocol trace of the line to PATH (ZEMBREL_TRACE); also --trace=PATH"},
        {"--explain-trace PATH",
         "print the trace at PATH as a timeline per card, then exit (needs no setting); also --explain-trace=PATH"},
        {"--summary", "with --explain-trace: one line a card (result, its meaning, stage, duration)"},
        {"--ask", "type every secret left unset at the start, on the terminal"},
        {"--batch TEXT",
         "the batch (lot) of cards, into the records (at most 64 bytes) (ZEMBREL_BATCH); also --batch=TEXT"},
        {"--operator TEXT",
         "who runs the bench, into the records (at most 64 bytes) (ZEMBREL_OPERATOR); also --operator=TEXT"},
        {"--fixture NAME",
         "the fixture's name in a station, into the records and events (at most 32 bytes) (ZEMBREL_FIXTURE); also "
         "--fixture=NAME"},
        {"--station NAME",
         "the name of the station the fixture is in, into the session's record and event (at most 32 bytes) "
         "(ZEMBREL_STATION); also --station=NAME"},
        {"--secrets-fd N",
         "read the secrets (KEY1=, KEY2=, PIN=, BACKDOOR= lines) from inherited pipe N, to its end; also "
         "--secrets-fd=N"},
        {"--events-fd N",
         "write the run's events (JSON Lines) to inherited descriptor N, never waiting on its reader; also "
         "--events-fd=N"},
        {"--alarm-stall MINUTES",
         "the stall alarm after MINUTES without a card or a change, not paused (default 5; 0: none); also "
         "--alarm-stall=MINUTES"},
        {"--identity SOURCE",
         "each card's identity, read once it is seated: scanner:DEVICE, terminal or sim (ZEMBREL_IDENTITY); also "
         "--identity=SOURCE"},
        {"--cards-fd N",
         "each card's identity, one line per card, from inherited descriptor N (a feeder); also --cards-fd=N"},
        {"--identity-pattern PATTERN",
         "an identity must match PATTERN (* ? [A-Z] [!0-9] \\x), else it is refused (ZEMBREL_IDENTITY_PATTERN); "
         "also --identity-pattern=PATTERN"},
        {"--identity-wait SECONDS",
         "hands-free: say so when no identity has come after SECONDS (default 30) (ZEMBREL_IDENTITY_WAIT); also "
         "--identity-wait=SECONDS"},
        {"ZEMBREL_KEY1, ZEMBREL_KEY2", "DES keys, 24 octal digits each (eight triplets 000-377)"},
        {"ZEMBREL_PIN", "PIN, 8 decimal digits"},
        {"ZEMBREL_BACKDOOR",
         "the cards' back-door code, 6 decimal digits\n(each secret may be the word ask: typed at the start)"},
        {"ZEMBREL_SECRETS_FILE", "a file of KEY1=, KEY2=, PIN=, BACKDOOR= lines, yours, chmod 600"},
        {"ZEMBREL_RECORD_KEY", "optional: keys the records' chain, 32 hexadecimal digits\n(or ask; RECORD_KEY= in the file)"},
        {"ZEMBREL_KEY_COMPONENTS", "2 or 3: each typed key is the exclusive-or of its components"},
        {"ZEMBREL_ALLOW_WEAK_KEYS", "1: DES weak and semi-weak keys accepted (a test bench only)"},
        // Its own new line comes where the next word would not fit anyway.
        {"ZEMBREL_DEVICE",
         "serial device behind COM1 (default /dev/ttyS0), rfc2217://HOST:PORT, or sim for the simulated bench"},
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
        {"0", "end of input with every card passed or none run; --help, --version"},
        {"1", "the device cannot be used or was lost; the record file could not be written"},
        {"2",
         "a setting or an argument is missing, malformed or unknown; the record file or the trace file cannot be "
         "opened; --explain-trace given a file that is no trace"},
        {"3", "end of input with at least one card failed"},
        {"128+N", "stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP or the terminal gone, 138 SIGUSR1, ...)"},
    };
    for (const char *Option : {"--help", "-h"}) {
        Rig R(TestBench("ok"));
        MainArgs Argv({Option});
        EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); }), 0) << Option;
        std::vector<std::string> Seen;
        std::string Problems;
        std::vector<HelpRow> Rows = HelpRows(R.Con.Screen(), Seen, Problems);
        EXPECT_EQ(Problems, "") << Option;
        EXPECT_EQ(Seen, Headings) << Option;
        ASSERT_EQ(Rows.size(), Expected.size()) << Option << "\n" << R.Con.Screen();
        for (size_t I = 0; I < Rows.size(); ++I)
            EXPECT_EQ(Rows[I], Expected[I]) << Option;
        EXPECT_EQ(R.Con.Errors(), "") << Option;
    }
}

}  // namespace
