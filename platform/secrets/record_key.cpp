// The record key: the optional fifth secret, which keys the records' chain
// (HMAC-SHA256). Taken like the others (ZEMBREL_RECORD_KEY, RECORD_KEY= in
// the secrets file or on --secrets-fd, typed when the setting is "ask"),
// checked as 32 hexadecimal digits, kept in one locked buffer, wiped on the
// way out; without it the chain is a plain hash chain.

#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "process.h"
#include "record_chain.h"
#include "secrets.h"

const SecretForm RecordKeyForm = {"ZEMBREL_RECORD_KEY", "RECORD_KEY", RECORD_KEY_DIGITS, 'f', false,
                                  "32 hexadecimal digits"};

namespace {

char Value[RECORD_KEY_DIGITS];
bool Have = false;
bool ToType = false;
// What the secrets file or the pipe gave: its line, 0 when none.
char FromFile[RECORD_KEY_DIGITS];
int FileLine = 0;

}  // namespace

void ForgetRecordKeyLine() {
    FileLine = 0;
    WipeSecret(FromFile, sizeof FromFile);
}

bool TakeRecordKeyLine(const char *Where, int Number, const char *Text, size_t Length) {
    LockSecretBuffer(FromFile, sizeof FromFile);
    if (FileLine) {
        ConsoleError("intlzr: %s line %d: RECORD_KEY is given again (first on line %d); give it once.\n", Where,
                     Number, FileLine);
        return false;
    }
    if (!SecretWellFormed(RecordKeyForm, Text, Length)) {
        ConsoleError("intlzr: %s line %d: %s\n", Where, Number,
                     MalformedLine(RecordKeyForm, "RECORD_KEY", Text, Length).c_str());
        return false;
    }
    std::memcpy(FromFile, Text, RECORD_KEY_DIGITS);
    FileLine = Number;
    return true;
}

bool ReadRecordKeySetting(const char *Source, bool Terminal, std::string &Untypable) {
    LockSecretBuffer(Value, sizeof Value);
    Have = ToType = false;
    const char *Env = std::getenv(RecordKeyForm.Name);
    bool InEnvironment = Env && *Env;
    bool Ok = true;
    if (InEnvironment && FileLine) {
        ConsoleError(
            "intlzr: %s is set in the environment and RECORD_KEY in %s (line %d): supply each secret one way "
            "only.\n",
            RecordKeyForm.Name, Source, FileLine);
        Ok = false;
    } else if (FileLine) {
        std::memcpy(Value, FromFile, RECORD_KEY_DIGITS);
        Have = true;
    } else if (InEnvironment && std::strcmp(Env, "ask") == 0) {
        ToType = true;
        if (!Terminal) Untypable += std::string(Untypable.empty() ? "" : ", ") + RecordKeyForm.Name;
    } else if (InEnvironment && !SecretWellFormed(RecordKeyForm, Env, std::strlen(Env))) {
        ConsoleError("intlzr: %s\n", MalformedLine(RecordKeyForm, RecordKeyForm.Name, Env, std::strlen(Env)).c_str());
        Ok = false;
    } else if (InEnvironment) {
        std::memcpy(Value, Env, RECORD_KEY_DIGITS);
        Have = true;
    }
    ForgetRecordKeyLine();
    return Ok;
}

bool TypeRecordKey() {
    if (!ToType) return true;
    if (!TypeSecret(RecordKeyForm, 0, nullptr, Value)) return false;
    ToType = false;
    Have = true;
    return true;
}

bool RecordKeyBytes(unsigned char Key[RECORD_KEY_BYTES]) {
    if (!Have) return false;
    return ParseRecordKey(Value, RECORD_KEY_DIGITS, Key);
}

void SetRecordKeyText(const char *Text) {
    LockSecretBuffer(Value, sizeof Value);
    Have = Text != nullptr;
    if (Text) std::memcpy(Value, Text, RECORD_KEY_DIGITS);
}

bool RecordKeyText(char Out[RECORD_KEY_DIGITS]) {
    if (Have) std::memcpy(Out, Value, RECORD_KEY_DIGITS);
    return Have;
}

void ForgetRecordKeyEnvironment() {
    char *Env = std::getenv(RecordKeyForm.Name);
    if (Env) WipeSecret(Env, static_cast<int>(std::strlen(Env)));
    ProcessDropEnvironment(RecordKeyForm.Name);
}

void WipeRecordKey() {
    WipeSecret(Value, sizeof Value);
    Have = ToType = false;
    ForgetRecordKeyLine();
}

bool ReadRecordKeyAlone(const char *SecretsFd) {
    FileSecret Found[4];
    LockSecretBuffer(Found, sizeof Found);
    bool Ok = true;
    const char *File = std::getenv("ZEMBREL_SECRETS_FILE");
    const char *Source = "ZEMBREL_SECRETS_FILE";
    ForgetRecordKeyLine();
    if (SecretsFd) {
        Source = "--secrets-fd";
        std::string Text = SecretsFd;
        if (File && *File) {
            ConsoleError("intlzr: --secrets-fd and ZEMBREL_SECRETS_FILE are both given: supply the secrets one way.\n");
            Ok = false;
        } else if (Text.empty() || Text.size() > 7 || Text.find_first_not_of("0123456789") != std::string::npos) {
            ConsoleError("intlzr: --secrets-fd is malformed: it needs a descriptor's number, e.g. 4.\n");
            Ok = false;
        } else {
            Ok = ReadSecretsPipe(std::stoll(Text), Found);
        }
    } else if (File && *File) {
        Ok = ReadSecretsFile(File, Found);
    }
    WipeSecret(Found, sizeof Found);
    std::string Untypable;
    if (Ok && !ReadRecordKeySetting(Source, false, Untypable)) Ok = false;
    if (Ok && !Untypable.empty()) {
        ConsoleError(
            "intlzr: ZEMBREL_RECORD_KEY=ask: the record key is not typed here; give it in ZEMBREL_SECRETS_FILE, "
            "--secrets-fd or ZEMBREL_RECORD_KEY.\n");
        Ok = false;
    }
    if (Ok && !Have) {
        ConsoleError(
            "intlzr: no record key is given: set ZEMBREL_RECORD_KEY, or a RECORD_KEY= line in ZEMBREL_SECRETS_FILE "
            "or on --secrets-fd.\n");
        Ok = false;
    }
    ForgetRecordKeyEnvironment();
    return Ok;
}
