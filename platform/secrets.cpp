// The four secret settings: read from the environment once at start, checked
// all together, kept in one buffer until the profile record holds them.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "platform.h"
#include "process.h"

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
    if (Value) WipeSecret(Value, static_cast<int>(std::strlen(Value)));
    ProcessDropEnvironment(Name);
}

}  // namespace

bool ReadSecretSettings() {
    bool Ok = true;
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

    return Ok;
}

void CopySecret(enum Secret Which, char *Dest) {
    std::memcpy(Dest, SecretValue[Which], Secrets[Which].Length);
}

void ForgetSecrets(void) {
    for (int I = 0; I < 4; ++I) {
        WipeEnvironment(Secrets[I].Name);
        if (I != SECRET_BACKDOOR) {
            WipeSecret(SecretValue[I], sizeof SecretValue[I]);
        }
    }
}
