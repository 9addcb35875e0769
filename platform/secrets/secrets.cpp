// The four secret settings, checked all together once at start. Each comes
// from one place: the environment, the protected file ZEMBREL_SECRETS_FILE,
// or typed on the terminal (the value "ask", or left unset with --ask). The
// checked values are kept in one locked buffer until the profile record
// holds them; every buffer that held a secret is wiped on the way out.

#include "secrets.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "console.h"
#include "platform.h"
#include "process.h"
#include "text.h"

const SecretForm SecretForms[4] = {
    {"ZEMBREL_KEY1", "KEY1", 24, '7', true, "24 octal digits, eight triplets 000 to 377"},
    {"ZEMBREL_KEY2", "KEY2", 24, '7', true, "24 octal digits, eight triplets 000 to 377"},
    {"ZEMBREL_PIN", "PIN", 8, '9', false, "8 decimal digits"},
    {"ZEMBREL_BACKDOOR", "BACKDOOR", 6, '9', false, "6 decimal digits"},
};

namespace {

// Tests see every wipe (test_hooks.h).
std::function<void(const void *, int)> WipeLog;

// The checked values, indexed like SecretForms.
char SecretValue[4][SECRET_MAX];
// What the secrets file gave, until it is copied into SecretValue.
FileSecret FromFile[4];
// The secrets still to be typed at the start.
bool ToType[4];
bool AskUnset = false;
// --secrets-fd's argument, and whether it was given.
std::string PipeText;
bool FromPipe = false;
// Components of each typed key (ZEMBREL_KEY_COMPONENTS), 0 when whole.
int KeyComponents = 0;
// ZEMBREL_ALLOW_WEAK_KEYS=1: a test bench may use DES's weak keys.
bool AllowWeakKeys = false;

// DES's weak and semi-weak keys as published (FIPS 46-3 and NIST SP 800-67
// Rev. 2, section 3.3.2), parity bits included: under a weak key encrypting
// twice gives the plain text back; a semi-weak key's partner decrypts what
// it encrypts. Compared with the low bit of each byte (its parity) cleared.
const unsigned char WeakKeys[4][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
};
const unsigned char SemiWeakKeys[12][8] = {
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

bool SameWithoutParity(const unsigned char *Key, const unsigned char *Table) {
    unsigned char Differ = 0;
    for (int I = 0; I < 8; ++I)
        Differ = static_cast<unsigned char>(Differ | ((Key[I] ^ Table[I]) & 0xFE));
    return Differ == 0;
}

bool ReadAllowWeakKeys() {
    AllowWeakKeys = false;
    const char *Value = std::getenv("ZEMBREL_ALLOW_WEAK_KEYS");
    if (!Value || !*Value || std::strcmp(Value, "0") == 0) return true;
    if (std::strcmp(Value, "1") == 0) {
        AllowWeakKeys = true;
        return true;
    }
    ConsoleError(
        "intlzr: ZEMBREL_ALLOW_WEAK_KEYS is malformed: it needs 1 (DES weak keys allowed, a test bench) or 0.\n");
    return false;
}

// Buffers of the program's that hold secrets (LockSecret): the profile
// record is the one; four leave room.
struct HeldBuffer {
    void *Buffer;
    int Length;
};
HeldBuffer Held[4];
int HeldCount = 0;
bool LockWarned = false;

// Wipes the value part of NAME=VALUE where the environment keeps it (also
// what /proc/PID/environ shows), then drops the variable.
void WipeEnvironment(const char *Name) {
    char *Value = std::getenv(Name);
    if (Value) WipeSecret(Value, static_cast<int>(std::strlen(Value)));
    ProcessDropEnvironment(Name);
}

bool ReadKeyComponents() {
    KeyComponents = 0;
    const char *Value = std::getenv("ZEMBREL_KEY_COMPONENTS");
    if (!Value || !*Value) return true;
    if (std::strcmp(Value, "2") == 0 || std::strcmp(Value, "3") == 0) {
        KeyComponents = Value[0] - '0';
        return true;
    }
    ConsoleError(
        "intlzr: ZEMBREL_KEY_COMPONENTS is malformed: it needs 2 or 3, the number of components of "
        "each typed key.\n");
    return false;
}

bool InputIsTerminal() {
    Console *Con = ConsoleInUse();
    return Con && Con->InputIsTerminal();
}

}  // namespace

bool SecretWellFormed(const SecretForm &S, const char *Value, size_t Length) {
    if (Length != S.Length) return false;
    if (S.High == 'f') {  // hexadecimal digits
        for (size_t I = 0; I < S.Length; ++I)
            if (!std::isxdigit(static_cast<unsigned char>(Value[I]))) return false;
        return true;
    }
    for (size_t I = 0; I < S.Length; ++I) {
        if (Value[I] < '0' || Value[I] > S.High) return false;
        if (S.Triplets && I % 3 == 0 && Value[I] > '3') return false;  // above 377 names no byte
    }
    return true;
}

int BadTriplet(const SecretForm &S, const char *Value, size_t Length) {
    if (!S.Triplets || Length != S.Length) return 0;
    for (size_t I = 0; I < S.Length; ++I) {
        bool Bad = Value[I] < '0' || Value[I] > S.High || (I % 3 == 0 && Value[I] > '3');
        if (Bad) return static_cast<int>(I / 3) + 1;
    }
    return 0;
}

std::string MalformedLine(const SecretForm &S, const std::string &What, const char *Value, size_t Length) {
    int Triplet = BadTriplet(S, Value, Length);
    std::string At = Triplet ? " at triplet " + std::to_string(Triplet) + " of " + std::to_string(S.Length / 3) : "";
    return What + " is malformed" + At + ": it needs exactly " + S.Form + ".";
}

const char *WeakKeyKind(const char *Key) {
    unsigned char Bytes[8];
    for (int I = 0; I < 8; ++I)
        Bytes[I] =
            static_cast<unsigned char>((Key[3 * I] - '0') * 64 + (Key[3 * I + 1] - '0') * 8 + (Key[3 * I + 2] - '0'));
    const char *Kind = nullptr;
    for (const auto &W : WeakKeys)
        if (SameWithoutParity(Bytes, W)) Kind = "weak";
    for (const auto &W : SemiWeakKeys)
        if (SameWithoutParity(Bytes, W)) Kind = "semi-weak";
    WipeSecret(Bytes, sizeof Bytes);
    return Kind;
}

bool WeakKeysAllowed() {
    return AllowWeakKeys;
}

bool RefusesWeakKey(int Which, const std::string &Where, const char *Key) {
    const char *Kind = WeakKeyKind(Key);
    if (!Kind || AllowWeakKeys) return false;
    ConsoleError(
        "intlzr: %s, the %s key, is a DES %s key (%s); choose another key, or set ZEMBREL_ALLOW_WEAK_KEYS=1 on a "
        "test bench.\n",
        Where.c_str(), Which == SECRET_KEY1 ? "first" : "second", Kind,
        std::strcmp(Kind, "weak") == 0 ? "encrypting twice gives the plain text back"
                                       : "its partner key decrypts what it encrypts");
    return true;
}

void AskForUnsetSecrets(bool Ask) {
    AskUnset = Ask;
}

void SecretsFromDescriptor(const char *Number) {
    FromPipe = Number != nullptr;
    PipeText = Number ? Number : "";
}

void PlatformSetWipeLog(std::function<void(const void *, int)> Log) {
    WipeLog = std::move(Log);
}

void WipeSecret(void *Buffer, int Length) {
    if (Length <= 0) return;
    if (WipeLog) WipeLog(Buffer, Length);
    ProcessWipe(Buffer, static_cast<size_t>(Length));
}

void LockSecretBuffer(const void *Buffer, size_t Length) {
    std::string Why;
    if (LockMemory(Buffer, Length, Why) || LockWarned) return;
    LockWarned = true;
    ConsoleError(
        "intlzr: warning: secrets cannot be locked into memory (%s), so they could reach swap; raise the "
        "limit (ulimit -l) or use encrypted swap.\n",
        Why.c_str());
}

void LockSecret(void *Buffer, int Length) {
    if (Length <= 0) return;
    LockSecretBuffer(Buffer, static_cast<size_t>(Length));
    if (HeldCount < 4) Held[HeldCount++] = HeldBuffer{Buffer, Length};
}

bool ReadSecretSettings() {
    LockSecretBuffer(SecretValue, sizeof SecretValue);
    LockSecretBuffer(FromFile, sizeof FromFile);
    bool Ok = ReadKeyComponents(), FileRefused = false;
    if (!ReadAllowWeakKeys()) Ok = false;
    for (FileSecret &F : FromFile)
        F.Line = 0;
    const char *File = std::getenv("ZEMBREL_SECRETS_FILE");
    const char *Source = "ZEMBREL_SECRETS_FILE";
    if (FromPipe) {
        Source = "--secrets-fd";
        size_t Length = PipeText.size();
        if (File && *File) {
            ConsoleError("intlzr: --secrets-fd and ZEMBREL_SECRETS_FILE are both given: supply the secrets one way.\n");
            FileRefused = true;
            Ok = false;
        } else if (Length == 0 || Length > 7 || PipeText.find_first_not_of("0123456789") != std::string::npos) {
            ConsoleError("intlzr: --secrets-fd is malformed: it needs a descriptor's number, e.g. 4.\n");
            FileRefused = true;
            Ok = false;
        } else if (!ReadSecretsPipe(std::stoll(PipeText), FromFile)) {
            FileRefused = true;
            Ok = false;
        }
    } else if (File && *File && !ReadSecretsFile(File, FromFile)) {
        FileRefused = true;
        Ok = false;
    }

    bool Terminal = InputIsTerminal();
    std::string Untypable;  // the secrets to be typed when there is no terminal to type them on
    for (int I = 0; I < 4; ++I) {
        const SecretForm &S = SecretForms[I];
        const char *Value = std::getenv(S.Name);
        bool InEnvironment = Value && *Value;
        ToType[I] = false;
        if (InEnvironment && FromFile[I].Line) {
            ConsoleError(
                "intlzr: %s is set in the environment and %s in %s (line %d): supply "
                "each secret one way only.\n",
                S.Name, S.FileName, Source, FromFile[I].Line);
            Ok = false;
        } else if (FromFile[I].Line) {
            std::memcpy(SecretValue[I], FromFile[I].Value, S.Length);
        } else if ((InEnvironment && std::strcmp(Value, "ask") == 0) || (!InEnvironment && AskUnset)) {
            ToType[I] = true;
            if (!Terminal) Untypable += std::string(Untypable.empty() ? "" : ", ") + S.Name;
        } else if (!InEnvironment) {
            // A refused file has said so; the secrets it should have held
            // are not reported again.
            if (!FileRefused) {
                ConsoleError("intlzr: %s is not set: it needs %s.\n", S.Name, S.Form);
            }
            Ok = false;
        } else if (!SecretWellFormed(S, Value, std::strlen(Value))) {
            ConsoleError("intlzr: %s\n", MalformedLine(S, S.Name, Value, std::strlen(Value)).c_str());
            Ok = false;
        } else if (S.Triplets && RefusesWeakKey(I, S.Name, Value)) {
            Ok = false;
        } else {
            LockSecretBuffer(Value, S.Length);
            std::memcpy(SecretValue[I], Value, S.Length);
        }
    }
    for (FileSecret &F : FromFile)
        WipeSecret(F.Value, sizeof F.Value);
    if (!ReadRecordKeySetting(Source, Terminal, Untypable)) Ok = false;
    if (!Untypable.empty()) {
        ConsoleError(
            "intlzr: %s: typing a secret needs a terminal on standard input; supply it through "
            "ZEMBREL_SECRETS_FILE or the environment instead.\n",
            Untypable.c_str());
        Ok = false;
    }
    if (KeyComponents && !ToType[SECRET_KEY1] && !ToType[SECRET_KEY2]) {
        ConsoleError(
            "intlzr: ZEMBREL_KEY_COMPONENTS applies to keys typed at the start: set ZEMBREL_KEY1=ask "
            "or ZEMBREL_KEY2=ask (or give --ask), or unset it.\n");
        Ok = false;
    }
    return Ok;
}

bool TypeSecrets(CheckValueFn CheckValue) {
    for (int I = 0; I < 4; ++I) {
        if (!ToType[I]) continue;
        int Components = SecretForms[I].Triplets ? KeyComponents : 0;
        if (!TypeSecret(SecretForms[I], Components, CheckValue, SecretValue[I])) return false;
        ToType[I] = false;
    }
    return TypeRecordKey();
}

void CopySecret(enum Secret Which, char *Dest) {
    std::memcpy(Dest, SecretValue[Which], SecretForms[Which].Length);
}

void ForgetSecrets(void) {
    for (int I = 0; I < 4; ++I) {
        WipeEnvironment(SecretForms[I].Name);
        if (I != SECRET_BACKDOOR) {
            WipeSecret(SecretValue[I], sizeof SecretValue[I]);
        }
    }
    ForgetRecordKeyEnvironment();  // its value is kept for the records' chain
}

void WipeSecretsOnExit() {
    for (int I = 0; I < HeldCount; ++I)
        WipeSecret(Held[I].Buffer, Held[I].Length);
    HeldCount = 0;  // wiped once: the buffers need not outlive this
    WipeSecret(SecretValue, sizeof SecretValue);
    WipeSecret(FromFile, sizeof FromFile);
    WipeRecordKey();
    WipeEntryBuffers();
}
