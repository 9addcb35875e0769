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
#include "options.h"
#include "serial_line.h"
#include "settings.h"
#include "sim_line.h"
#include "usb_adapter.h"
#include "secrets.h"
#include "terminal.h"
#include "text.h"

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
