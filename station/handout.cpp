// The secrets taken once with the secrets layer's own reading and typing,
// then kept in one locked buffer as a secrets file's lines: the only copy
// the station holds while it runs (a fixture restarted later needs them
// again), wiped on the way out.

#include "handout.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "process.h"
#include "secrets.h"
#include "zembrel.h"

namespace {

// "KEY1=" + 24 + "\n", twice, "PIN=" + 8 + "\n", "BACKDOOR=" + 6 + "\n",
// "RECORD_KEY=" + 32 + "\n".
char Lines[192];
ChainMac Chain;  // stands for the record key: locked, wiped
size_t LinesLength = 0;
std::vector<std::string> Values;

bool SetFromStation(const char *Name, const std::string &Value, const char *Key) {
    if (Value.empty()) return true;
    const char *Now = std::getenv(Name);
    if (Now && *Now && Value != Now) {
        ConsoleError("intlzr-station: %s is set in the environment and %s in the station file: give it one way.\n",
                     Name, Key);
        return false;
    }
    ProcessSetEnvironment(Name, Value.c_str());
    return true;
}

void Append(const char *Text, size_t Length) {
    std::memcpy(Lines + LinesLength, Text, Length);
    LinesLength += Length;
}

}  // namespace

bool GatherSecrets(const Station &St, const char *SecretsFd) {
    LockSecretBuffer(Lines, sizeof Lines);
    bool Ok = SetFromStation("ZEMBREL_SECRETS_FILE", St.SecretsFile, "secrets_file");
    if (St.KeyComponents && !SetFromStation("ZEMBREL_KEY_COMPONENTS", std::to_string(St.KeyComponents),
                                            "key_components"))
        Ok = false;
    if (St.AllowWeakKeys && !SetFromStation("ZEMBREL_ALLOW_WEAK_KEYS", "1", "allow_weak_keys")) Ok = false;
    if (!Ok) return false;
    AskForUnsetSecrets(false);
    SecretsFromDescriptor(SecretsFd);
    if (!ReadSecretSettings()) return false;
    if (!TypeSecrets(GetEncryptedResult)) return false;

    LinesLength = 0;
    char Value[SECRET_MAX];
    LockSecretBuffer(Value, sizeof Value);
    Values.clear();
    for (int I = 0; I < 4; ++I) {
        const SecretForm &S = SecretForms[I];
        CopySecret(static_cast<Secret>(I), Value);
        Append(S.FileName, std::strlen(S.FileName));
        Append("=", 1);
        Append(Value, S.Length);
        Append("\n", 1);
        if (S.Triplets) {
            char Check[9];
            GetEncryptedResult(Value, Check);
            Values.push_back(Check);
        }
    }
    LockSecretBuffer(&Chain, sizeof Chain);
    if (RecordKeyText(Value)) {
        Append("RECORD_KEY=", 11);
        Append(Value, RECORD_KEY_DIGITS);
        Append("\n", 1);
        unsigned char Key[RECORD_KEY_BYTES];
        LockSecretBuffer(Key, sizeof Key);
        if (RecordKeyBytes(Key)) Chain.UseKey(Key, sizeof Key);
        WipeSecret(Key, sizeof Key);
    }
    WipeSecret(Value, sizeof Value);
    // The lines are now the only copy: the settings' values and the
    // environment's strings are wiped.
    ForgetSecrets();
    WipeSecretsOnExit();
    return true;
}

const char *SecretLines(size_t &Length) {
    Length = LinesLength;
    return Lines;
}

const std::vector<std::string> &CheckValues() {
    return Values;
}

const ChainMac &StationChain() {
    return Chain;
}

void WipeHandout() {
    Chain.Wipe();
    WipeSecret(Lines, sizeof Lines);
    LinesLength = 0;
}
