// The settings: the secrets (secrets.cpp), the device and the simulated
// bench, read from the environment once at start, checked all together
// before anything else happens.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "lines.h"
#include "platform.h"
#include "sim.h"

bool ReadSettings(Settings &Out) {
    bool Ok = ReadSecretSettings(), DeviceUnusable = false;

    const char *Device = std::getenv("ZEMBREL_DEVICE");
    Out.Device = (Device && *Device) ? Device : "/dev/ttyS0";
    const char *Cards = std::getenv("ZEMBREL_SIM_CARDS");
    Out.SimCards = Cards ? Cards : "";
    const char *SimTime = std::getenv("ZEMBREL_SIM_TIME");
    Out.SimTime = SimTime && std::strcmp(SimTime, "1") == 0;
    const char *Trace = std::getenv("ZEMBREL_TRACE");
    if (Out.Trace.empty() && Trace) Out.Trace = Trace;  // --trace comes first
    if (SimTime && *SimTime && std::strcmp(SimTime, "1") != 0 && std::strcmp(SimTime, "0") != 0) {
        std::fprintf(stderr, "intlzr: ZEMBREL_SIM_TIME is malformed: it needs 1 (simulated time) or 0 (real time).\n");
        Ok = false;
    }
    const char *Log = std::getenv("ZEMBREL_LOG");
    Out.Log = Log ? Log : "";
    const char *Continuous = std::getenv("ZEMBREL_CONTINUOUS");
    Out.Continuous = Continuous && std::strcmp(Continuous, "1") == 0;
    if (Continuous && *Continuous && std::strcmp(Continuous, "1") != 0 && std::strcmp(Continuous, "0") != 0) {
        std::fprintf(
            stderr, "intlzr: ZEMBREL_CONTINUOUS is malformed: it needs 1 (hands-free) or 0 (a key after each card).\n");
        Ok = false;
    }
    if (Out.Device == "sim") {
        std::string Problem = CheckSimCards(Out.SimCards);
        if (!Problem.empty()) {
            std::fprintf(stderr, "intlzr: ZEMBREL_SIM_CARDS: %s\n", Problem.c_str());
            Ok = false;
        }
    } else {
        if ((Cards && *Cards) || Out.SimTime) {
            std::fprintf(stderr,
                         "intlzr: ZEMBREL_SIM_CARDS and ZEMBREL_SIM_TIME apply to the simulated bench only: "
                         "set ZEMBREL_DEVICE=sim or unset them.\n");
            Ok = false;
        }
        if (Out.Device.rfind("rfc2217://", 0) == 0) {
            std::string HostPort = Out.Device.substr(10);
            size_t Colon = HostPort.rfind(':');
            std::string Port = Colon == std::string::npos ? "" : HostPort.substr(Colon + 1);
            if (Colon == std::string::npos || Colon == 0 || Port.empty() || Port.size() > 5 ||
                Port.find_first_not_of("0123456789") != std::string::npos || std::stol(Port) < 1 ||
                std::stol(Port) > 65535) {
                std::fprintf(stderr,
                             "intlzr: ZEMBREL_DEVICE is malformed: a network port needs rfc2217://HOST:PORT, "
                             "PORT 1 to 65535.\n");
                Ok = false;
            }
        } else {
            std::string Problem = CheckSerialPath(Out.Device);
            if (!Problem.empty()) {
                std::fprintf(stderr, "intlzr: %s\n", Problem.c_str());
                DeviceUnusable = true;
            }
        }
    }
    // A device that cannot be used ends the program with 1, like one that
    // fails when it is opened; a missing or malformed setting with 2.
    Out.FailStatus = !Ok ? 2 : DeviceUnusable ? 1 : 0;
    return Ok && !DeviceUnusable;
}
