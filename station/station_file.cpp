// The station file, read with toml++ (headers only, without exceptions: a
// parse gives a result to look at). Every problem found is kept with its
// line; the earliest is told, a key named like a secret before any other.
// No value is ever echoed in a message but names, devices and scenarios.

#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include "station_file.h"

#include <cctype>

#include <sys/stat.h>
#include <toml++/toml.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device_name.h"
#include "identity.h"
#include "files.h"
#include "process.h"
#include "settings.h"
#include "sim_line.h"
#include "text.h"
#include "toml_guard.h"

namespace {

constexpr long long FILE_MAX = 1 << 20;  // a station of 64 fixtures takes a few KiB
constexpr size_t NAME_MAX_BYTES = 32;    // as --fixture takes it
constexpr size_t PATH_MAX_BYTES = 4096;  // a path, a device or a scenario list

const char STATION_KEYS[] =
    "name, record, batch, operator, secrets_file, key_components, allow_weak_keys, sim_time, alarm_failures, "
    "alarm_yield_cards, alarm_yield_percent, alarm_stall_minutes, on_alarm, listen, [[fixture]]";
const char FIXTURE_KEYS[] = "name, device, trace, sim_cards, sim_adapter, identity, identity_pattern, sim_scans";
const char SECRETS_FIX[] =
    "give them in the environment, a secrets file (secrets_file), --secrets-fd or type them at the start";

struct Problem {
    int Line;
    std::string Text;
};

struct Reader {
    std::string Path;  // as Printable writes it
    // Told first: a key named like a secret; then a value or key that is
    // wrong; then what only the fixtures together show (a key missing, a
    // name or device twice), which a wrong key may be the cause of.
    std::vector<Problem> Secrets, Others, Later;

    void Refuse(const toml::source_region &Where, const std::string &Text) {
        Others.push_back({static_cast<int>(Where.begin.line), Text});
    }
    void RefuseLater(int Line, const std::string &Text) { Later.push_back({Line, Text}); }
};

std::string Lower(std::string_view Text) {
    std::string Out(Text);
    for (char &C : Out)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return Out;
}

// A key that names one of the secrets, however it is spelt: KEY1, key_1,
// Zembrel-PIN, back_door, ...
bool NamesASecret(std::string_view Key) {
    std::string Bare;
    for (char C : Lower(Key))
        if (C != '_' && C != '-' && C != ' ' && C != '.') Bare += C;
    if (Bare.rfind("zembrel", 0) == 0) Bare = Bare.substr(7);
    static const char *const SECRETS[] = {"key",          "keys",          "key1",          "key2",
                                          "key3",         "pin",           "userpin",       "backdoor",
                                          "backdoorcode", "keycomponent1", "keycomponent2", "keycomponent3"};
    for (const char *S : SECRETS)
        if (Bare == S) return true;
    return false;
}

// Every key of the file named like a secret, at any depth.
void FindSecrets(const toml::node &Node, Reader &R) {
    if (const toml::table *T = Node.as_table()) {
        for (auto &&[Key, Value] : *T) {
            if (NamesASecret(Key.str()))
                R.Secrets.push_back({static_cast<int>(Key.source().begin.line),
                                     "secrets never go in the station file: " + Printable(std::string(Key.str())) +
                                         " is one; " + SECRETS_FIX});
            FindSecrets(Value, R);
        }
    } else if (const toml::array *A = Node.as_array()) {
        for (const toml::node &Element : *A)
            FindSecrets(Element, R);
    }
}

// An unknown key as a message shows it: as written where it looks like a
// key, not at all where it could be a value typed as a key (a secret's
// digits, a line pasted whole).
std::string ShownKey(std::string_view Key) {
    size_t Digits = 0, Longest = 0;
    for (char C : Key) {
        Digits = C >= '0' && C <= '9' ? Digits + 1 : 0;
        Longest = Digits > Longest ? Digits : Longest;
    }
    if (Key.size() > NAME_MAX_BYTES || Longest >= 6) return "(not shown: it looks like a value, not a key)";
    return Printable(std::string(Key));
}

const char *TypeInWords(toml::node_type Type) {
    switch (Type) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "a number";
        case toml::node_type::floating_point:
            return "a number with a point";
        case toml::node_type::boolean:
            return "true or false";
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "a list";
        default:
            return "a date or time";
    }
}

// A string value, at most Max bytes, without a zero byte (the children take
// it from their environment, where one would cut it short).
bool TakeString(Reader &R, std::string_view Key, const toml::node &Value, size_t Max, std::string &Out) {
    const std::string Where = std::string(Key);
    if (!Value.is_string()) {
        R.Refuse(Value.source(), Where + " must be a string in quotes, not " + TypeInWords(Value.type()) + "; write " +
                                     Where + " = \"...\"");
        return false;
    }
    const std::string &Text = Value.as_string()->get();
    if (Text.find('\0') != std::string::npos) {
        R.Refuse(Value.source(), Where + " holds a zero byte (\\u0000); take it out");
        return false;
    }
    if (Text.size() > Max) {
        R.Refuse(Value.source(), Where + " is too long (" + std::to_string(Text.size()) + " bytes): it takes at most " +
                                     std::to_string(Max) + " bytes; shorten it");
        return false;
    }
    Out = Text;
    return true;
}

bool TakeCount(Reader &R, std::string_view Key, const toml::node &Value, int Least, int Most, const char *What,
               int &Out) {
    if (!Value.is_integer()) {
        R.Refuse(Value.source(), std::string(Key) + " must be a whole number (without quotes), not " +
                                     TypeInWords(Value.type()));
        return false;
    }
    int64_t N = Value.as_integer()->get();
    if (N < Least || N > Most) {
        R.Refuse(Value.source(), std::string(Key) + " is " + std::to_string(N) + ": the " + What + " is " +
                                     std::to_string(Least) + " to " + std::to_string(Most));
        return false;
    }
    Out = static_cast<int>(N);
    return true;
}

bool TakePercent(Reader &R, std::string_view Key, const toml::node &Value, double &Out) {
    double N = 0;
    if (Value.is_integer()) N = static_cast<double>(Value.as_integer()->get());
    else if (Value.is_floating_point()) N = Value.as_floating_point()->get();
    else {
        R.Refuse(Value.source(), std::string(Key) + " must be a number of per cent (without quotes), not " +
                                     TypeInWords(Value.type()));
        return false;
    }
    if (!(N >= 0 && N <= 100)) {
        R.Refuse(Value.source(), std::string(Key) + " must be 0 to 100 (per cent)");
        return false;
    }
    Out = N;
    return true;
}

bool TakeBool(Reader &R, std::string_view Key, const toml::node &Value, bool &Out) {
    if (!Value.is_boolean()) {
        R.Refuse(Value.source(),
                 std::string(Key) + " must be true or false (without quotes), not " + TypeInWords(Value.type()));
        return false;
    }
    Out = Value.as_boolean()->get();
    return true;
}

// A name of the station or a fixture: 1 to 32 printable ASCII characters,
// no space at either end (it names the fixture on the screen and in every
// record, and an end's space would not be seen there).
void CheckName(Reader &R, const char *Whose, const toml::node &Value, const std::string &Name) {
    bool Printables = true;
    for (char C : Name)
        if (C < 0x20 || C > 0x7E) Printables = false;
    std::string Why;
    if (Name.empty()) {
        Why = "is empty";
    } else if (Name.size() > NAME_MAX_BYTES) {
        Why = "is longer than 32 characters";
    } else if (!Printables) {
        Why = "holds a character that is not printable ASCII";
    } else if (Name.front() == ' ' || Name.back() == ' ') {
        Why = "begins or ends with a space";
    }
    if (!Why.empty())
        R.Refuse(Value.source(), std::string(Whose) + " \"" + Printable(Name) + "\" " + Why +
                                     ": a name is 1 to 32 printable characters (letters, digits, punctuation, "
                                     "spaces inside); rename it");
}

// What tells two devices apart: sim is its own bench every time ("" never
// matches), a network port by its host (any case) and port number, a path
// by what it names (a device by its numbers, a link by what it leads to),
// never opened.
std::string DeviceIdentity(const std::string &Device) {
    DeviceName Name = ParseDeviceName(Device);
    if (Device.empty() || Name.Kind == DeviceName::SIMULATED || !DeviceFormProblem(Name).empty()) return "";
    if (Name.Kind == DeviceName::NETWORK)
        return "rfc2217 " + Lower(Name.Host) + " " + std::to_string(std::stol(Name.Port));
    return "path " + FileIdentity(Device);
}

// The device of "scanner:DEVICE", "" for any other source.
std::string ScannerDevice(const std::string &Identity) {
    const std::string Scanner = "scanner:";
    return Identity.compare(0, Scanner.size(), Scanner) == 0 ? Identity.substr(Scanner.size()) : "";
}

// "" when a fixture's identity source is one the station can give its child.
std::string IdentitySourceProblem(const std::string &Identity) {
    if (Identity == "sim") return "";
    if (Identity == "terminal")
        return "a fixture of a station has no terminal of its own; name its scanner (\"scanner:DEVICE\")";
    std::string Device = ScannerDevice(Identity);
    if (Identity.rfind("scanner:", 0) != 0 || Device.empty())
        return "an identity source is \"scanner:DEVICE\" (a serial device or rfc2217://HOST:PORT) or \"sim\"; a "
               "feeder's descriptor (--cards-fd) is for a single intlzr";
    DeviceName Name = ParseDeviceName(Device);
    if (Name.Kind == DeviceName::SIMULATED) return "the simulated bench's scanner is \"sim\"";
    std::string Problem = DeviceFormProblem(Name);
    return Problem.empty() ? "" : "the scanner's device is malformed: " + Problem;
}

void ReadFixture(Reader &R, const toml::table &Table, StationFixture &F) {
    F.Line = static_cast<int>(Table.source().begin.line);
    bool HaveDevice = false;
    const toml::node *SimCards = nullptr, *SimAdapter = nullptr, *Identity = nullptr, *Pattern = nullptr,
                     *SimScans = nullptr;
    for (auto &&[Key, Value] : Table) {
        const std::string_view K = Key.str();
        if (K == "name") {
            if (TakeString(R, K, Value, PATH_MAX_BYTES, F.Name)) CheckName(R, "the fixture's name", Value, F.Name);
        } else if (K == "device") {
            if (TakeString(R, K, Value, PATH_MAX_BYTES, F.Device)) {
                HaveDevice = true;
                std::string Problem = F.Device.empty() ? "it is empty" : DeviceFormProblem(ParseDeviceName(F.Device));
                if (!Problem.empty()) {
                    R.Refuse(Value.source(), "device \"" + Printable(F.Device) + "\" is malformed: " + Problem +
                                                 "; a device is sim, rfc2217://HOST:PORT or a serial device path");
                    HaveDevice = false;
                }
            }
        } else if (K == "trace") {
            TakeString(R, K, Value, PATH_MAX_BYTES, F.Trace);
        } else if (K == "sim_cards") {
            if (TakeString(R, K, Value, PATH_MAX_BYTES, F.SimCards)) {
                SimCards = &Value;
                std::string Problem = CheckSimCards(F.SimCards);
                if (!Problem.empty()) R.Refuse(Value.source(), "sim_cards: " + Printable(Problem));
            }
        } else if (K == "sim_adapter") {
            if (TakeString(R, K, Value, PATH_MAX_BYTES, F.SimAdapter)) {
                SimAdapter = &Value;
                std::string Problem = CheckSimAdapter(F.SimAdapter);
                if (!Problem.empty()) R.Refuse(Value.source(), "sim_adapter is malformed: " + Printable(Problem));
            }
        } else if (K == "identity") {
            if (TakeString(R, K, Value, PATH_MAX_BYTES, F.Identity)) {
                Identity = &Value;
                std::string Problem = IdentitySourceProblem(F.Identity);
                if (!Problem.empty()) R.Refuse(Value.source(), "identity \"" + Printable(F.Identity) + "\": " + Problem);
            }
        } else if (K == "identity_pattern") {
            if (TakeString(R, K, Value, PATH_MAX_BYTES, F.IdentityPattern)) {
                Pattern = &Value;
                std::string Problem = IdentityPatternProblem(F.IdentityPattern);
                if (!Problem.empty())
                    R.Refuse(Value.source(), "identity_pattern is malformed: " + Problem +
                                                 " (it takes * ? [A-Z] [!0-9] and \\\\ before a character taken as it is)");
            }
        } else if (K == "sim_scans") {
            if (TakeString(R, K, Value, PATH_MAX_BYTES, F.SimScans)) {
                SimScans = &Value;
                std::string Problem = CheckSimScans(F.SimScans);
                if (!Problem.empty()) R.Refuse(Value.source(), "sim_scans: " + Printable(Problem));
            }
        } else if (!NamesASecret(K)) {
            R.Refuse(Key.source(),
                     "unknown key " + ShownKey(K) + " in a [[fixture]]; a fixture takes " + FIXTURE_KEYS);
        }
    }
    if (!Table.contains("name"))
        R.RefuseLater(F.Line, "this [[fixture]] has no name; add name = \"...\" (1 to 32 characters)");
    if (!Table.contains("device"))
        R.RefuseLater(
            F.Line,
            "this [[fixture]] has no device; add device = \"...\" (sim, rfc2217://HOST:PORT or a serial device "
            "path such as /dev/serial/by-id/...)");
    if (Pattern && !Identity)
        R.Refuse(Pattern->source(), "identity_pattern applies with an identity source only; add identity = \"...\" "
                                    "or take it out");
    if (SimScans && F.Identity != "sim")
        R.Refuse(SimScans->source(), "sim_scans applies to the simulated scanner only; set identity = \"sim\" or "
                                     "take it out");
    if (HaveDevice && Identity && F.Identity == "sim" && ParseDeviceName(F.Device).Kind != DeviceName::SIMULATED)
        R.Refuse(Identity->source(), "identity \"sim\" is the simulated bench's scanner, and this fixture's device is " +
                                         Printable(F.Device) + "; name its scanner (\"scanner:DEVICE\")");
    if (HaveDevice && ParseDeviceName(F.Device).Kind != DeviceName::SIMULATED) {
        for (const toml::node *Sim : {SimCards, SimAdapter})
            if (Sim)
                R.Refuse(Sim->source(), std::string(Sim == SimCards ? "sim_cards" : "sim_adapter") +
                                            " applies to the simulated bench only, and this fixture's device is " +
                                            Printable(F.Device) + "; take it out or set device = \"sim\"");
    }
}

void ReadTop(Reader &R, const toml::table &Top, Station &Out) {
    const toml::node *Fixtures = nullptr;
    for (auto &&[Key, Value] : Top) {
        const std::string_view K = Key.str();
        if (K == "name") {
            if (TakeString(R, K, Value, PATH_MAX_BYTES, Out.Name)) CheckName(R, "the station's name", Value, Out.Name);
        } else if (K == "record") {
            TakeString(R, K, Value, PATH_MAX_BYTES, Out.Record);
        } else if (K == "batch") {
            TakeString(R, K, Value, LABEL_MAX, Out.Batch);
        } else if (K == "operator") {
            TakeString(R, K, Value, LABEL_MAX, Out.Operator);
        } else if (K == "secrets_file") {
            TakeString(R, K, Value, PATH_MAX_BYTES, Out.SecretsFile);
        } else if (K == "key_components") {
            if (!Value.is_integer()) {
                R.Refuse(Value.source(), "key_components must be the number 2 or 3 (without quotes), not " +
                                             std::string(TypeInWords(Value.type())));
            } else if (int64_t N = Value.as_integer()->get(); N != 2 && N != 3) {
                R.Refuse(Value.source(), "key_components is " + std::to_string(N) +
                                             ": each key is typed in 2 or 3 components; write 2 or 3");
            } else {
                Out.KeyComponents = static_cast<int>(N);
            }
        } else if (K == "allow_weak_keys") {
            TakeBool(R, K, Value, Out.AllowWeakKeys);
        } else if (K == "sim_time") {
            TakeBool(R, K, Value, Out.SimTime);
        } else if (K == "alarm_failures") {
            TakeCount(R, K, Value, 0, 1000, "failures in a row that raise the alarm (0: none)", Out.Alarms.FailuresInRow);
        } else if (K == "alarm_yield_cards") {
            TakeCount(R, K, Value, 0, 10000, "last cards whose yield is watched (0: none)", Out.Alarms.YieldCards);
        } else if (K == "alarm_yield_percent") {
            TakePercent(R, K, Value, Out.Alarms.YieldPercent);
        } else if (K == "alarm_stall_minutes") {
            TakeCount(R, K, Value, 0, 10080, "minutes without a card or a change (0: no stall alarm)",
                      Out.Alarms.StallMinutes);
        } else if (K == "on_alarm") {
            std::string How;
            if (TakeString(R, K, Value, 16, How)) {
                if (How == "pause") Out.PauseOnAlarm = true;
                else if (How != "show")
                    R.Refuse(Value.source(), "on_alarm is \"" + Printable(How) +
                                                 "\": write \"show\" (the alarm shown) or \"pause\" (its fixture paused too)");
            }
        } else if (K == "listen") {
            if (TakeString(R, K, Value, 300, Out.Listen)) {
                std::string Host, Why;
                int Port = 0;
                if (!ParseListen(Out.Listen, Host, Port, Why)) R.Refuse(Value.source(), Why);
            }
        } else if (K == "fixture") {
            Fixtures = &Value;
        } else if (!NamesASecret(K)) {
            R.Refuse(Key.source(), "unknown key " + ShownKey(K) + "; a station file takes " +
                                       STATION_KEYS + " (each fixture: " + FIXTURE_KEYS + ")");
        }
    }
    if (!Fixtures) {
        R.RefuseLater(1, "no fixture: add a [[fixture]] table with name and device for each fixture");
        return;
    }
    const toml::array *List = Fixtures->as_array();
    if (List && List->empty()) {
        R.Refuse(Fixtures->source(), "no fixture: add a [[fixture]] table with name and device for each fixture");
        return;
    }
    if (!List || !List->is_array_of_tables()) {
        R.Refuse(Fixtures->source(), "fixture must be a [[fixture]] table for each fixture, not " +
                                         std::string(TypeInWords(Fixtures->type())));
        return;
    }
    for (const toml::node &Element : *List) {
        if (Out.Fixtures.size() == STATION_FIXTURES_MAX) {
            R.Refuse(Element.source(), "more than " + std::to_string(STATION_FIXTURES_MAX) +
                                           " fixtures: a station runs at most " + std::to_string(STATION_FIXTURES_MAX) +
                                           "; make two stations");
            break;
        }
        StationFixture F;
        ReadFixture(R, *Element.as_table(), F);
        Out.Fixtures.push_back(F);
    }
    // Two fixtures on one name, or on one device (which two programs cannot
    // share: the second would steer the first one's RTS).
    const char *Log = std::getenv("ZEMBREL_LOG");
    const std::string Record = !Out.Record.empty() ? Out.Record : Log ? Log : "";
    std::vector<std::string> Identities;
    for (const StationFixture &F : Out.Fixtures)
        Identities.push_back(DeviceIdentity(F.Device));
    for (size_t I = 0; I < Out.Fixtures.size(); ++I) {
        const StationFixture &F = Out.Fixtures[I];
        for (size_t J = 0; J < I; ++J) {
            const StationFixture &Earlier = Out.Fixtures[J];
            if (!F.Name.empty() && F.Name == Earlier.Name) {
                R.RefuseLater(F.Line, "the fixture name \"" + Printable(F.Name) + "\" is used twice (also at line " +
                                          std::to_string(Earlier.Line) + "); give each fixture a name of its own");
                break;
            }
        }
        // A trace is one program's: two writing one file would interleave
        // their lines, and the record file is no trace. Paths are compared
        // by what they name, relative ones from the folder the station (and
        // so each child) is started in.
        std::string Trace = FileIdentity(F.Trace);
        if (!Trace.empty() && Trace == FileIdentity(Record))
            R.RefuseLater(F.Line, "the fixture \"" + Printable(F.Name) + "\" has the record file " +
                                      Printable(Record) + (Out.Record.empty() ? " (ZEMBREL_LOG)" : "") +
                                      " as its trace; give it a trace file of its own");
        for (size_t J = 0; J < I; ++J) {
            const StationFixture &Earlier = Out.Fixtures[J];
            if (!Trace.empty() && Trace == FileIdentity(Earlier.Trace)) {
                R.RefuseLater(F.Line, "fixtures \"" + Printable(Earlier.Name) + "\" (line " +
                                          std::to_string(Earlier.Line) + ") and \"" + Printable(F.Name) +
                                          "\" have one trace file, " + Printable(F.Trace) +
                                          "; give each fixture a trace file of its own");
                break;
            }
        }
        // A scanner's port is its own: no fixture's device, no other scanner.
        std::string Scanner = ScannerDevice(F.Identity);
        std::string ScannerId = Scanner.empty() ? "" : DeviceIdentity(Scanner);
        for (size_t J = 0; J < Out.Fixtures.size() && !ScannerId.empty(); ++J) {
            const StationFixture &Other = Out.Fixtures[J];
            bool OnDevice = ScannerId == Identities[J];
            bool OnScanner = J < I && ScannerId == DeviceIdentity(ScannerDevice(Other.Identity));
            if (OnDevice || OnScanner) {
                R.RefuseLater(F.Line, "fixture \"" + Printable(F.Name) + "\"'s scanner " + Printable(Scanner) +
                                          " is also " + (OnDevice ? "the device" : "the scanner") + " of fixture \"" +
                                          Printable(Other.Name) + "\" (line " + std::to_string(Other.Line) +
                                          "); a scanner needs a port of its own");
                break;
            }
        }
        for (size_t J = 0; J < I; ++J) {
            const StationFixture &Earlier = Out.Fixtures[J];
            if (!Identities[I].empty() && Identities[I] == Identities[J]) {
                std::string Same =
                    F.Device == Earlier.Device ? "" : " (" + Printable(Earlier.Device) + " names the same device)";
                R.RefuseLater(F.Line, "fixtures \"" + Printable(Earlier.Name) + "\" (line " +
                                          std::to_string(Earlier.Line) + ") and \"" + Printable(F.Name) +
                                          "\" are both on " + Printable(F.Device) + Same +
                                          "; a device serves one fixture: name each fixture's own");
                break;
            }
        }
    }
}

// A station file without a name: the machine's host name up to its first
// dot, printable ASCII only and at most 32 bytes ("" where it has none), so
// that the records of two stations' fixture "A" are told apart.
std::string DefaultStationName() {
    std::string Host = HostName(), Name;
    for (char C : Host.substr(0, Host.find('.')))
        if (C > 0x20 && C < 0x7F && Name.size() < NAME_MAX_BYTES) Name += C;
    return Name;
}

struct FileCloser {
    void operator()(std::FILE *F) const { std::fclose(F); }
};

// The whole file, or "" in Text and why not in the return value.
std::string ReadWholeFile(const char *Path, std::string &Text) {
    // Never opened when it names a device (opening a serial port alone
    // changes its modem lines) or a pipe (which could hold it up for ever).
    if (ProcessPathIsDevice(Path)) return "it is a device or a pipe, not a station file; name the station's file";
    struct stat St;
    if (stat(Path, &St) != 0) return ProcessErrorText(static_cast<unsigned long>(errno)) + "; name the station's file";
    if (S_ISDIR(St.st_mode)) return "it is a folder, not a station file; name the station's file";
    if (!S_ISREG(St.st_mode)) return "it is not a regular file; name the station's file";
    if (St.st_size > FILE_MAX) return "it is larger than 1 MiB, so not a station file; name the station's file";
    std::unique_ptr<std::FILE, FileCloser> File(std::fopen(Path, "rb"));
    if (!File) return ProcessErrorText(static_cast<unsigned long>(errno)) + "; name a file you may read";
    char Block[16384];
    for (;;) {
        size_t Got = std::fread(Block, 1, sizeof Block, File.get());
        if (Got == 0) break;
        Text.append(Block, Got);
        if (static_cast<long long>(Text.size()) > FILE_MAX)
            return "it is larger than 1 MiB, so not a station file; name the station's file";
    }
    if (std::ferror(File.get())) return ProcessErrorText(static_cast<unsigned long>(errno));
    return "";
}

}  // namespace

bool ReadStationFile(const char *Path, Station &Out, std::string &Error) {
    Out = Station();
    Error.clear();
    std::string Text;
    std::string Why = ReadWholeFile(Path, Text);
    if (!Why.empty()) {
        Error = Printable(Path) + ": the station file cannot be read: " + Why;
        return false;
    }
    return ReadStationText(Text, Path, Out, Error);
}

bool ReadStationText(const std::string &Text, const char *Path, Station &Out, std::string &Error) {
    Out = Station();
    Error.clear();
    Reader R;
    R.Path = Printable(Path);
    // A syntax error is told by its line, its column and words of our own,
    // never with the text it stumbled on: the line may hold a secret typed
    // there by mistake.
    const std::string Fix = "correct the line (key = value, strings in quotes, a [[fixture]] line before each fixture)";
    TomlGuardRefusal Guard;
    if (!TomlGuard(Text, Guard)) {
        Error = R.Path + ":" + std::to_string(Guard.Line) + ": not a station file at column " +
                std::to_string(Guard.Column) + ": " + Guard.Why;
        return false;
    }
    toml::parse_result Parsed = toml::parse(std::string_view(Text), std::string_view(Path));
    if (!Parsed) {
        const toml::parse_error &E = Parsed.error();
        Error = R.Path + ":" + std::to_string(E.source().begin.line) + ": not TOML at column " +
                std::to_string(E.source().begin.column) + ", " + TomlSyntaxWords(E.description()) + "; " + Fix;
        return false;
    }
    const toml::table &Top = Parsed.table();
    FindSecrets(Top, R);
    ReadTop(R, Top, Out);
    if (!Top.contains("name")) Out.Name = DefaultStationName();
    const std::vector<Problem> &Told = !R.Secrets.empty() ? R.Secrets : !R.Others.empty() ? R.Others : R.Later;
    if (Told.empty()) return true;
    const Problem *First = &Told.front();
    for (const Problem &P : Told)
        if (P.Line < First->Line) First = &P;
    Error = R.Path + ":" + std::to_string(First->Line) + ": " + First->Text;
    Out = Station();
    return false;
}

bool ParseListen(const std::string &Text, std::string &Host, int &Port, std::string &Why) {
    std::string PortText = Text;
    Host = "127.0.0.1";  // loopback unless an address is given
    size_t Colon = Text.rfind(':');
    if (Colon != std::string::npos) {
        Host = Text.substr(0, Colon);
        PortText = Text.substr(Colon + 1);
        if (Host.size() > 2 && Host.front() == '[' && Host.back() == ']') Host = Host.substr(1, Host.size() - 2);
    }
    bool HostOk = !Host.empty() && Host.size() <= 253;
    for (char C : Host)
        if (!(std::isalnum(static_cast<unsigned char>(C)) || C == '.' || C == '-' || C == ':')) HostOk = false;
    long N = 0;
    bool PortOk = !PortText.empty() && PortText.size() <= 5;
    for (char C : PortText) {
        if (!std::isdigit(static_cast<unsigned char>(C))) PortOk = false;
        else if (PortOk) N = N * 10 + (C - '0');  // at most 5 digits: no overflow
    }
    if (!HostOk || !PortOk || N < 1 || N > 65535) {
        Why = "listen is \"" + Printable(Text) +
              "\": write \"PORT\" (loopback) or \"ADDRESS:PORT\", e.g. \"127.0.0.1:9464\", a port 1 to 65535";
        return false;
    }
    Port = static_cast<int>(N);
    return true;
}
