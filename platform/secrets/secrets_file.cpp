// The secrets file: lines NAME=VALUE for KEY1, KEY2, PIN and BACKDOOR,
// blank lines and # comments. Read into one locked buffer, parsed in place,
// the values copied out, the buffer wiped before anything else happens.
// No message shows any text of the file but its line numbers.

#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "platform.h"
#include "secrets.h"
#include "text.h"

namespace {

char FileText[SECRETS_FILE_MAX];

bool Blank(char C) {
    return C == ' ' || C == '\t' || C == '\r';
}

// One line, [Begin, End) of FileText, numbered Number: blank, a comment, or
// NAME=VALUE. False when it is refused (message given).
bool TakeLine(const char *Where, const char *Begin, const char *End, int Number, FileSecret Found[4]) {
    while (Begin < End && Blank(*Begin))
        ++Begin;
    while (End > Begin && Blank(End[-1]))
        --End;
    if (Begin == End || *Begin == '#') return true;

    const char *Equals = static_cast<const char *>(std::memchr(Begin, '=', static_cast<size_t>(End - Begin)));
    if (!Equals) {
        ConsoleError("intlzr: %s line %d: not NAME=VALUE; the file takes KEY1=, KEY2=, PIN= and BACKDOOR= lines.\n",
                     Where, Number);
        return false;
    }
    const char *NameEnd = Equals;
    while (NameEnd > Begin && Blank(NameEnd[-1]))
        --NameEnd;
    const char *Value = Equals + 1;
    while (Value < End && Blank(*Value))
        ++Value;
    size_t NameLength = static_cast<size_t>(NameEnd - Begin), Length = static_cast<size_t>(End - Value);

    for (int I = 0; I < 4; ++I) {
        const SecretForm &S = SecretForms[I];
        if (NameLength != std::strlen(S.FileName) || std::memcmp(Begin, S.FileName, NameLength) != 0) continue;
        if (Found[I].Line) {
            ConsoleError("intlzr: %s line %d: %s is given again (first on line %d); give it once.\n", Where, Number,
                         S.FileName, Found[I].Line);
            return false;
        }
        if (Length == 0) {
            ConsoleError("intlzr: %s line %d: %s is empty: it needs %s.\n", Where, Number, S.FileName, S.Form);
            return false;
        }
        if (!SecretWellFormed(S, Value, Length)) {
            ConsoleError("intlzr: %s line %d: %s\n", Where, Number,
                         MalformedLine(S, S.FileName, Value, Length).c_str());
            return false;
        }
        if (S.Triplets &&
            RefusesWeakKey(I, std::string(Where) + " line " + std::to_string(Number) + ": " + S.FileName, Value))
            return false;
        std::memcpy(Found[I].Value, Value, S.Length);
        Found[I].Line = Number;
        return true;
    }
    if (NameLength == 10 && std::memcmp(Begin, "RECORD_KEY", 10) == 0)
        return TakeRecordKeyLine(Where, Number, Value, Length);
    ConsoleError("intlzr: %s line %d: unknown name; the file takes KEY1=, KEY2=, PIN= and BACKDOOR= lines.\n", Where,
                 Number);
    return false;
}

}  // namespace

namespace {

// Parses the Length bytes read into FileText, then wipes them; Where names
// the source in messages.
bool ParseSecretsText(const std::string &Where, size_t Length, bool Ok, FileSecret Found[4]) {
    if (Ok) {
        const char *Begin = FileText, *End = FileText + Length;
        for (int Number = 1; Begin < End; ++Number) {
            const char *Newline = static_cast<const char *>(std::memchr(Begin, '\n', static_cast<size_t>(End - Begin)));
            const char *LineEnd = Newline ? Newline : End;
            if (!TakeLine(Where.c_str(), Begin, LineEnd, Number, Found)) Ok = false;
            Begin = Newline ? Newline + 1 : End;
        }
    }
    WipeSecret(FileText, static_cast<int>(Length));
    if (!Ok) {
        ForgetRecordKeyLine();
        for (int I = 0; I < 4; ++I)
            WipeSecret(Found[I].Value, sizeof Found[I].Value);
    }
    return Ok;
}

}  // namespace

bool ReadSecretsFile(const char *Path, FileSecret Found[4]) {
    std::string Where = "ZEMBREL_SECRETS_FILE=" + Printable(Path);
    for (int I = 0; I < 4; ++I)
        Found[I].Line = 0;
    ForgetRecordKeyLine();
    LockSecretBuffer(FileText, sizeof FileText);

    size_t Length = 0;
    std::string Problem;
    bool Ok = ReadProtectedFile(Path, FileText, sizeof FileText, Length, Problem);
    if (!Ok) ConsoleError("intlzr: %s: %s.\n", Where.c_str(), Problem.c_str());
    return ParseSecretsText(Where, Length, Ok, Found);
}

namespace {
int (*StopNoted)() = nullptr;
}  // namespace

void SecretsUseStopCheck(int (*Pending)()) {
    StopNoted = Pending;
}

bool ReadSecretsPipe(long long Descriptor, FileSecret Found[4]) {
    std::string Where = "--secrets-fd " + std::to_string(Descriptor);
    for (int I = 0; I < 4; ++I)
        Found[I].Line = 0;
    ForgetRecordKeyLine();
    LockSecretBuffer(FileText, sizeof FileText);

    size_t Length = 0;
    std::string Problem;
    bool Ok = ReadInheritedPipe(Descriptor, FileText, sizeof FileText, Length, Problem, StopNoted);
    if (!Ok && !Problem.empty()) ConsoleError("intlzr: %s: %s.\n", Where.c_str(), Problem.c_str());
    return ParseSecretsText(Where, Length, Ok, Found);
}
