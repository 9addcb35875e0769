// The settings: four secrets and the device, read from the environment once
// at start, checked all together before anything else happens.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "lines.h"
#include "platform.h"
#include "sim.h"

namespace {

struct SecretSetting {
    const char *Name;
    size_t Length;
    char High;         // highest digit allowed
    bool Triplets;     // read as octal triplets 000-377
    const char *Form;  // what the message asks for
};

const SecretSetting Secrets[4] = {
    {"ZEMBREL_KEY1", 24, '7', true, "24 octal digits, eight triplets 000 to 377"},
    {"ZEMBREL_KEY2", 24, '7', true, "24 octal digits, eight triplets 000 to 377"},
    {"ZEMBREL_PIN", 8, '9', false, "8 decimal digits"},
    {"ZEMBREL_BACKDOOR", 6, '9', false, "6 decimal digits"},
};

// The checked values; the longest is a key of 24 characters.
char SecretValue[4][24];

bool WellFormed(const SecretSetting &S, const char *Value) {
    if (std::strlen(Value) != S.Length) return false;
    for (size_t I = 0; I < S.Length; ++I) {
        if (Value[I] < '0' || Value[I] > S.High) return false;
        if (S.Triplets && I % 3 == 0 && Value[I] > '3') return false;  // above 377 names no byte
    }
    return true;
}

// Wipes the value part of NAME=VALUE where the environment keeps it (also
// what /proc/PID/environ shows), then drops the variable.
void WipeEnvironment(const char *Name) {
    char *Value = std::getenv(Name);
    if (Value) explicit_bzero(Value, std::strlen(Value));
    unsetenv(Name);
}

}  // namespace

bool ReadSettings(Settings &Out) {
    bool Ok = true, DeviceUnusable = false;
    for (int I = 0; I < 4; ++I) {
        const SecretSetting &S = Secrets[I];
        const char *Value = std::getenv(S.Name);
        if (!Value || !*Value) {
            std::fprintf(stderr, "intlzr: %s is not set: it needs %s.\n", S.Name, S.Form);
            Ok = false;
        } else if (!WellFormed(S, Value)) {
            std::fprintf(stderr, "intlzr: %s is malformed: it needs exactly %s.\n", S.Name, S.Form);
            Ok = false;
        } else {
            std::memcpy(SecretValue[I], Value, S.Length);
        }
    }

    const char *Device = std::getenv("ZEMBREL_DEVICE");
    Out.Device = (Device && *Device) ? Device : "/dev/ttyS0";
    const char *Cards = std::getenv("ZEMBREL_SIM_CARDS");
    Out.SimCards = Cards ? Cards : "";
    const char *SimTime = std::getenv("ZEMBREL_SIM_TIME");
    Out.SimTime = SimTime && std::strcmp(SimTime, "1") == 0;
    if (SimTime && *SimTime && std::strcmp(SimTime, "1") != 0 && std::strcmp(SimTime, "0") != 0) {
        std::fprintf(stderr, "intlzr: ZEMBREL_SIM_TIME is malformed: it needs 1 (simulated time) or 0 (real time).\n");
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

void CopySecret(enum Secret Which, char *Dest) {
    std::memcpy(Dest, SecretValue[Which], Secrets[Which].Length);
}

void ForgetSecrets(void) {
    for (int I = 0; I < 4; ++I) {
        WipeEnvironment(Secrets[I].Name);
        if (I != SECRET_BACKDOOR) {
            explicit_bzero(SecretValue[I], sizeof SecretValue[I]);
        }
    }
}
