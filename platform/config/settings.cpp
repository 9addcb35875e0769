// The settings: the secrets (secrets.cpp), the device and the simulated
// bench, read from the environment once at start, checked all together
// before anything else happens. Outside text that reaches a message (a
// device path, a scenario) has every byte outside printable ASCII escaped.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "device_name.h"
#include "files.h"
#include "identity.h"
#include "options.h"
#include "serial_line.h"
#include "settings.h"
#include "sim_line.h"
#include "usb_adapter.h"
#include "secrets.h"
#include "terminal.h"
#include "text.h"

namespace {

// The card's identity source, its pattern, its wait and the simulated scans.
// Any problem is a setting refused (status 2), a scanner that is not there too.
bool ReadIdentitySettings(Settings &Out) {
    bool Ok = true;
    const char *Source = std::getenv("ZEMBREL_IDENTITY");
    Out.Identity = Source ? Source : "";
    Out.IdentityDevice.clear();
    Out.CardsFd = -1;
    const char *Named = SettingGivenAs("ZEMBREL_IDENTITY");
    if (const char *Fd = CardsFdGiven()) {
        size_t Length = std::strlen(Fd);
        if (Length == 0 || Length > 7 || std::strspn(Fd, "0123456789") != Length) {
            std::fprintf(stderr, "intlzr: --cards-fd is malformed: it needs a descriptor's number, e.g. 5.\n");
            Ok = false;
        } else if (!Out.Identity.empty()) {
            std::fprintf(stderr, "intlzr: --cards-fd and %s both name where the identities come from: give one.\n",
                         Named);
            Ok = false;
        } else {
            Out.CardsFd = std::atoll(Fd);
            std::string Why = CheckIdentityDescriptor(Out.CardsFd);
            if (!Why.empty()) {
                std::fprintf(stderr, "intlzr: --cards-fd %lld: %s; pass a descriptor the program inherits open for reading.\n",
                             Out.CardsFd, Why.c_str());
                Ok = false;
            }
        }
    }
    const std::string Scanner = "scanner:";
    bool Known = Out.Identity.empty() || Out.Identity == "sim" || Out.Identity == "terminal";
    if (Out.Identity.compare(0, Scanner.size(), Scanner) == 0 && Out.Identity.size() > Scanner.size()) {
        Known = true;
        Out.IdentityDevice = Out.Identity.substr(Scanner.size());
        DeviceName Name = ParseDeviceName(Out.IdentityDevice);
        std::string Problem;
        if (Name.Kind == DeviceName::SIMULATED) {
            Problem = "the simulated bench has no scanner device: use sim for its simulated scanner";
        } else if (Name.Kind == DeviceName::NETWORK) {
            Problem = DeviceFormProblem(Name);
        } else {
            Problem = CheckSerialPath(Out.IdentityDevice);
            if (Problem.empty() && IsOwnTerminal(Out.IdentityDevice))
                Problem = "this is the program's own terminal; for identities typed on it, use terminal";
        }
        if (Problem.empty() && (Out.IdentityDevice == Out.Device ||
                                (Name.Kind == DeviceName::SERIAL && !Out.Device.empty() &&
                                 FileIdentity(Out.IdentityDevice) == FileIdentity(Out.Device))))
            Problem = "it is the fixture's own device (ZEMBREL_DEVICE); the scanner needs a port of its own";
        if (!Problem.empty()) {
            std::fprintf(stderr, "intlzr: %s=scanner:%s: %s.\n", Named, Printable(Out.IdentityDevice).c_str(),
                         Printable(Problem).c_str());
            Ok = false;
        }
    }
    if (!Known) {
        std::fprintf(stderr,
                     "intlzr: %s is malformed: it needs scanner:DEVICE (a serial device or rfc2217://HOST:PORT), "
                     "terminal or sim (for --cards-fd N, leave it unset).\n",
                     Named);
        Ok = false;
    }
    if (Out.Identity == "sim" && ParseDeviceName(Out.Device).Kind != DeviceName::SIMULATED) {
        std::fprintf(stderr, "intlzr: %s=sim is the simulated bench's scanner: set ZEMBREL_DEVICE=sim, or name a "
                             "scanner (scanner:DEVICE).\n", Named);
        Ok = false;
    }
    bool Any = !Out.Identity.empty() || Out.CardsFd >= 0;
    const char *Pattern = std::getenv("ZEMBREL_IDENTITY_PATTERN");
    Out.IdentityPattern = Pattern ? Pattern : "";
    const char *PatternNamed = SettingGivenAs("ZEMBREL_IDENTITY_PATTERN");
    if (!Out.IdentityPattern.empty()) {
        std::string Problem = IdentityPatternProblem(Out.IdentityPattern);
        if (!Problem.empty()) {
            std::fprintf(stderr, "intlzr: %s is malformed: %s (it takes * ? [A-Z] [!0-9] and \\ before a character "
                                 "taken as it is).\n", PatternNamed, Problem.c_str());
            Ok = false;
        } else if (!Any) {
            std::fprintf(stderr, "intlzr: %s applies with an identity source only: set ZEMBREL_IDENTITY or "
                                 "--cards-fd, or unset it.\n", PatternNamed);
            Ok = false;
        }
    }
    Out.IdentityWaitSeconds = 30;
    if (const char *Wait = std::getenv("ZEMBREL_IDENTITY_WAIT")) {
        size_t Length = std::strlen(Wait);
        if (Length > 0 && (Length > 5 || std::strspn(Wait, "0123456789") != Length || std::atoi(Wait) < 1 ||
                           std::atoi(Wait) > 86400)) {
            std::fprintf(stderr, "intlzr: %s is malformed: it needs seconds, 1 to 86400, e.g. 30.\n",
                         SettingGivenAs("ZEMBREL_IDENTITY_WAIT"));
            Ok = false;
        } else if (Length > 0) {
            Out.IdentityWaitSeconds = std::atoi(Wait);
        }
    }
    const char *Scans = std::getenv("ZEMBREL_SIM_SCANS");
    Out.SimScans = Scans ? Scans : "";
    if (!Out.SimScans.empty() && Out.Identity != "sim") {
        std::fprintf(stderr, "intlzr: ZEMBREL_SIM_SCANS applies to the simulated scanner only: set "
                             "ZEMBREL_IDENTITY=sim or unset it.\n");
        Ok = false;
    } else if (!Out.SimScans.empty()) {
        std::string Problem = CheckSimScans(Out.SimScans);
        if (!Problem.empty()) {
            std::fprintf(stderr, "intlzr: ZEMBREL_SIM_SCANS: %s.\n", Printable(Problem).c_str());
            Ok = false;
        }
    }
    return Ok;
}

}  // namespace

bool ReadSettings(Settings &Out) {
    bool Ok = ReadSecretSettings(), DeviceUnusable = false;

    // Unset means the program's default, the system's COM1; set but empty
    // is a script's blank variable, never a choice of the first serial port.
    const char *Device = std::getenv("ZEMBREL_DEVICE");
    Out.Device = Device ? Device : SERIAL_DEFAULT_DEVICE;
    if (Out.Device.empty()) {
        std::fprintf(stderr,
                     "intlzr: ZEMBREL_DEVICE is set but empty: it needs sim, rfc2217://HOST:PORT or a serial "
                     "device path (unset it for %s).\n",
                     SERIAL_DEFAULT_DEVICE);
        Ok = false;
    }
    const char *Cards = std::getenv("ZEMBREL_SIM_CARDS");
    Out.SimCards = Cards ? Cards : "";
    const char *SimTime = std::getenv("ZEMBREL_SIM_TIME");
    Out.SimTime = SimTime && std::strcmp(SimTime, "1") == 0;
    const char *Adapter = std::getenv("ZEMBREL_SIM_ADAPTER");
    Out.SimAdapter = Adapter ? Adapter : "";
    const char *Trace = std::getenv("ZEMBREL_TRACE");
    if (Out.Trace.empty() && Trace) Out.Trace = Trace;  // --trace comes first
    if (SimTime && *SimTime && std::strcmp(SimTime, "1") != 0 && std::strcmp(SimTime, "0") != 0) {
        std::fprintf(stderr, "intlzr: ZEMBREL_SIM_TIME is malformed: it needs 1 (simulated time) or 0 (real time).\n");
        Ok = false;
    }
    const char *Log = std::getenv("ZEMBREL_LOG");
    Out.Log = Log ? Log : "";
    Out.LogNamed = SettingGivenAs("ZEMBREL_LOG");
    const char *Continuous = std::getenv("ZEMBREL_CONTINUOUS");
    Out.Continuous = Continuous && std::strcmp(Continuous, "1") == 0;
    if (Continuous && *Continuous && std::strcmp(Continuous, "1") != 0 && std::strcmp(Continuous, "0") != 0) {
        std::fprintf(
            stderr, "intlzr: ZEMBREL_CONTINUOUS is malformed: it needs 1 (hands-free) or 0 (a key after each card).\n");
        Ok = false;
    }
    // Outside text, kept as given (every byte escaped where it is shown or
    // recorded), bounded so that a stray paste cannot fill the records.
    struct Label {
        const char *Setting;
        std::string *Value;
        size_t Max;
    } Labels[] = {{"ZEMBREL_BATCH", &Out.Batch, LABEL_MAX},
                  {"ZEMBREL_OPERATOR", &Out.Operator, LABEL_MAX},
                  {"ZEMBREL_FIXTURE", &Out.Fixture, FIXTURE_NAME_MAX},
                  {"ZEMBREL_STATION", &Out.Station, FIXTURE_NAME_MAX}};
    for (const Label &L : Labels) {
        const char *Value = std::getenv(L.Setting);
        *L.Value = Value ? Value : "";
        if (L.Value->size() > L.Max) {
            std::fprintf(stderr, "intlzr: %s is too long: it takes at most %zu bytes.\n", SettingGivenAs(L.Setting),
                         L.Max);
            Ok = false;
        }
    }
    // The trace written into the record file would put its lines among the
    // records: the two paths compared by what they name, not as written.
    if (!Out.Log.empty() && !Out.Trace.empty() && FileIdentity(Out.Log) == FileIdentity(Out.Trace)) {
        std::fprintf(stderr,
                     "intlzr: the record file (ZEMBREL_LOG or --log) and the trace (ZEMBREL_TRACE or --trace) are one "
                     "file, %s: the trace's lines would go among the records; give the trace a file of its own.\n",
                     Printable(Out.Trace).c_str());
        Ok = false;
    }
    const char *NoColour = std::getenv("NO_COLOR");  // any value but empty, as its convention has it
    Out.NoColour = NoColour && *NoColour;
    Out.EventsFd = -1;
    if (const char *Events = EventsFdGiven()) {
        size_t Length = std::strlen(Events);
        if (Length == 0 || Length > 7 || std::strspn(Events, "0123456789") != Length) {
            std::fprintf(stderr, "intlzr: --events-fd is malformed: it needs a descriptor's number, e.g. 3.\n");
            Ok = false;
        } else {
            Out.EventsFd = std::atoll(Events);
        }
    }
    Out.AlarmStallMinutes = 5;
    if (const char *Stall = AlarmStallGiven()) {
        size_t Length = std::strlen(Stall);
        if (Length == 0 || Length > 5 || std::strspn(Stall, "0123456789") != Length || std::atoi(Stall) > 10080) {
            std::fprintf(stderr, "intlzr: --alarm-stall is malformed: it needs minutes, 0 to 10080 (0: no stall alarm), e.g. 5.\n");
            Ok = false;
        } else {
            Out.AlarmStallMinutes = std::atoi(Stall);
        }
    }
    if (!ReadIdentitySettings(Out)) Ok = false;
    DeviceName Name = ParseDeviceName(Out.Device);
    if (Name.Kind == DeviceName::SIMULATED) {
        std::string Problem = CheckSimCards(Out.SimCards);
        if (!Problem.empty()) {
            std::fprintf(stderr, "intlzr: ZEMBREL_SIM_CARDS: %s\n", Printable(Problem).c_str());
            Ok = false;
        }
        if (!CheckSimAdapter(Out.SimAdapter).empty()) {
            std::fprintf(stderr, "intlzr: ZEMBREL_SIM_ADAPTER is malformed: it needs %s.\n", ADAPTER_FORMS);
            Ok = false;
        }
    } else {
        if ((Cards && *Cards) || Out.SimTime) {
            std::fprintf(stderr,
                         "intlzr: ZEMBREL_SIM_CARDS and ZEMBREL_SIM_TIME apply to the simulated bench only: "
                         "set ZEMBREL_DEVICE=sim or unset them.\n");
            Ok = false;
        }
        if (!Out.SimAdapter.empty()) {
            std::fprintf(stderr,
                         "intlzr: ZEMBREL_SIM_ADAPTER applies to the simulated bench only: set ZEMBREL_DEVICE=sim or "
                         "unset it.\n");
            Ok = false;
        }
        if (Name.Kind == DeviceName::NETWORK) {
            std::string Problem = DeviceFormProblem(Name);
            if (!Problem.empty()) {
                std::fprintf(stderr, "intlzr: ZEMBREL_DEVICE is malformed: %s.\n", Problem.c_str());
                Ok = false;
            }
        } else if (!Out.Device.empty()) {
            std::string Problem = CheckSerialPath(Out.Device);
            if (Problem.empty() && IsOwnTerminal(Out.Device))
                Problem = "ZEMBREL_DEVICE=" + Out.Device +
                          ": this is the program's own terminal (its keys and screen), not the fixture's serial "
                          "port; name the fixture's device";
            if (!Problem.empty()) {
                std::fprintf(stderr, "intlzr: %s\n", Printable(Problem).c_str());
                DeviceUnusable = true;
            }
        }
    }
    // A device that cannot be used ends the program with 1, like one that
    // fails when it is opened; a missing or malformed setting with 2.
    Out.FailStatus = !Ok ? 2 : DeviceUnusable ? 1 : 0;
    return Ok && !DeviceUnusable;
}
