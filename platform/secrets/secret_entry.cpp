// A secret typed at the start, on the terminal: no echo, one '*' per
// character, Backspace takes the last one back, Ctrl-U all of them, Enter
// ends the entry, Ctrl-C stops the program (the platform's stop path). The
// entry is checked in full; a malformed one is refused with the setting's
// words (a key's with the position of its bad triplet) and asked again,
// three tries in all. A PIN or back-door code is typed twice and both must
// agree; a DES weak key is refused unless ZEMBREL_ALLOW_WEAK_KEYS=1. A key's check value is shown
// (and for a key typed as components, each component's and the combined
// key's) and the custodian compares it with the sheet before going on.
// What was typed ahead or pasted before a prompt or a check value is shown
// is dropped: only keys typed after it answer it, so that a pasted Enter
// never confirms a check value nobody has seen. Prompts, stars and check
// values go to standard error, so that standard output keeps the program's
// own lines.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "platform.h"
#include "secrets.h"

namespace {

// What is typed: the longest secret has 24 characters; characters typed
// beyond the buffer are counted (the entry is malformed then) but not kept.
char Entry[64];
// The eight bytes of a key, its components combined into them one by one.
unsigned char Combined[8];
// One component as typed, checked, before it is combined.
char Component[24];  // a key: 24 octal digits

constexpr int TRIES = 3;
constexpr int KEY_BACKSPACE = 0x08, KEY_DELETE = 0x7F, KEY_KILL_LINE = 0x15, KEY_INTERRUPT = 0x03;

// Where the keys come from (the seam's wait for a key) and where a stop goes.
int (*WaitKey)() = nullptr;
void (*Stop)(int Signal) = nullptr;

// Drops what waits to be read, before a prompt or a check value is shown.
void DiscardTypedAhead() {
    if (Console *Con = ConsoleInUse()) Con->DiscardInput();
}

// The next key; -1 at the end of input. A Ctrl-C that reaches the program as
// a character (the terminal does not make it a signal) stops it as one.
int NextKey() {
    if (!WaitKey) return -1;
    int Key = WaitKey();
    if (Key == KEY_INTERRUPT && Stop) {
        Stop(SIGINT);
        Key = WaitKey();  // takes the stop: does not return
    }
    return Key;
}

// Reads one entry into Entry; returns the number of characters typed (kept
// or not), -1 at the end of input.
long ReadEntry() {
    long Typed = 0;
    for (;;) {
        int Key = NextKey();
        if (Key < 0) return -1;
        if (Key == '\r' || Key == '\n') {
            ConsoleError("\n");
            return Typed;
        }
        if (Key == KEY_BACKSPACE || Key == KEY_DELETE) {
            if (Typed > 0) {
                --Typed;
                if (static_cast<size_t>(Typed) < sizeof Entry) Entry[Typed] = 0;
                ConsoleError("\b \b");
            }
        } else if (Key == KEY_KILL_LINE) {
            for (; Typed > 0; --Typed)
                ConsoleError("\b \b");
            WipeSecret(Entry, sizeof Entry);
        } else {
            if (static_cast<size_t>(Typed) < sizeof Entry) Entry[Typed] = static_cast<char>(Key);
            ++Typed;
            ConsoleError("*");
        }
    }
}

// Reads one entry of What; -1 at the end of input (message given).
long ReadTyped(const char *What, bool Again, const SecretForm &Form) {
    DiscardTypedAhead();
    ConsoleError("intlzr: type %s%s (%s), then Enter: ", What, Again ? " again to confirm" : "", Form.Form);
    long Typed = ReadEntry();
    if (Typed < 0) {
        WipeSecret(Entry, sizeof Entry);
        ConsoleError("\nintlzr: input ended while %s was typed; stopping.\n", What);
    }
    return Typed;
}

// Asks for Form (or one of its components: Part 1..Parts) until an entry
// is accepted, at most three times; the entry goes to Dest. A whole key is
// refused when it is a weak key (unless allowed); a PIN or back-door code is
// typed a second time and both entries must agree, since a mistyped one
// would go into every card.
bool TypeChecked(const SecretForm &Form, int Which, int Part, int Parts, char *Dest) {
    char What[64];  // the longest: "ZEMBREL_BACKDOOR component 3 of 3"
    if (Parts > 0) {
        std::snprintf(What, sizeof What, "%s component %d of %d", Form.Name, Part, Parts);
    } else {
        std::snprintf(What, sizeof What, "%s", Form.Name);
    }
    bool OnlyMalformed = true;
    for (int Try = 1; Try <= TRIES; ++Try) {
        long Typed = ReadTyped(What, false, Form);
        if (Typed < 0) return false;
        size_t Kept = static_cast<size_t>(Typed) < sizeof Entry ? static_cast<size_t>(Typed) : sizeof Entry;
        bool Ok = static_cast<size_t>(Typed) == Form.Length && SecretWellFormed(Form, Entry, Form.Length);
        std::string Malformed = Ok || Typed == 0 ? "" : MalformedLine(Form, What, Entry, Kept);
        if (Ok) std::memcpy(Dest, Entry, Form.Length);
        WipeSecret(Entry, sizeof Entry);
        if (Ok && Form.Triplets && Parts == 0 && RefusesWeakKey(Which, What, Dest)) {
            WipeSecret(Dest, static_cast<int>(Form.Length));
            OnlyMalformed = false;
            continue;
        }
        if (Ok && !Form.Triplets) {
            Typed = ReadTyped(What, true, Form);
            if (Typed < 0) {
                WipeSecret(Dest, static_cast<int>(Form.Length));
                return false;
            }
            Ok = static_cast<size_t>(Typed) == Form.Length && std::memcmp(Entry, Dest, Form.Length) == 0;
            WipeSecret(Entry, sizeof Entry);
            if (!Ok) {
                WipeSecret(Dest, static_cast<int>(Form.Length));
                ConsoleError("intlzr: %s: the two entries differ; type it again.\n", What);
                OnlyMalformed = false;
                continue;
            }
        }
        if (Ok) return true;
        if (Typed == 0) {
            ConsoleError("intlzr: %s is not set: it needs %s.\n", What, Form.Form);
        } else {
            ConsoleError("intlzr: %s\n", Malformed.c_str());
        }
    }
    if (OnlyMalformed) {
        ConsoleError("intlzr: %s: %d malformed entries; stopping.\n", What, TRIES);
    } else {
        ConsoleError("intlzr: %s: %d entries refused; stopping.\n", What, TRIES);
    }
    return false;
}

// Shows the check value of Key (24 octal digits) and waits for Enter.
bool ShowCheckValue(const char *What, const char *Key, CheckValueFn CheckValue) {
    char Value[9];  // eight hexadecimal digits and a zero byte
    CheckValue(Key, Value);
    DiscardTypedAhead();
    ConsoleError("intlzr: %s: check value %.8s; compare it with the sheet: Enter goes on, Ctrl-C stops.\n", What,
                 Value);
    for (;;) {
        int Typed = NextKey();
        if (Typed < 0) {
            ConsoleError("intlzr: input ended at a check value; stopping.\n");
            return false;
        }
        if (Typed == '\r' || Typed == '\n') return true;
    }
}

unsigned char TripletByte(const char *Triplet) {
    return static_cast<unsigned char>((Triplet[0] - '0') * 64 + (Triplet[1] - '0') * 8 + (Triplet[2] - '0'));
}

}  // namespace

void SecretsUseKeys(int (*Wait)(), void (*StopWith)(int Signal)) {
    WaitKey = Wait;
    Stop = StopWith;
}

void WipeEntryBuffers() {
    WipeSecret(Entry, sizeof Entry);
    WipeSecret(Combined, sizeof Combined);
    WipeSecret(Component, sizeof Component);
}

bool TypeSecret(const SecretForm &Form, int Components, CheckValueFn CheckValue, char *Dest) {
    LockSecretBuffer(Entry, sizeof Entry);
    int Which = &Form == &SecretForms[SECRET_KEY2] ? SECRET_KEY2 : SECRET_KEY1;  // names a key in messages
    if (!Form.Triplets) return TypeChecked(Form, Which, 0, 0, Dest);
    if (Components < 2) return TypeChecked(Form, Which, 0, 0, Dest) && ShowCheckValue(Form.Name, Dest, CheckValue);

    LockSecretBuffer(Combined, sizeof Combined);
    LockSecretBuffer(Component, sizeof Component);
    std::memset(Combined, 0, sizeof Combined);
    bool Ok = true;
    for (int Part = 1; Ok && Part <= Components; ++Part) {
        char What[64];  // "ZEMBREL_KEY1 component 3 of 3"
        std::snprintf(What, sizeof What, "%s component %d of %d", Form.Name, Part, Components);
        Ok = TypeChecked(Form, Which, Part, Components, Component) && ShowCheckValue(What, Component, CheckValue);
        // Every triplet of a component is 000-377, one byte; the exclusive-or
        // of bytes is a byte, so the combined key is always well formed.
        for (int I = 0; Ok && I < 8; ++I)
            Combined[I] = static_cast<unsigned char>(Combined[I] ^ TripletByte(Component + 3 * I));
        WipeSecret(Component, sizeof Component);
    }
    if (Ok) {
        for (int I = 0; I < 8; ++I) {
            Dest[3 * I] = static_cast<char>('0' + (Combined[I] >> 6));
            Dest[3 * I + 1] = static_cast<char>('0' + ((Combined[I] >> 3) & 7));
            Dest[3 * I + 2] = static_cast<char>('0' + (Combined[I] & 7));
        }
    }
    WipeSecret(Combined, sizeof Combined);
    if (!Ok) return false;
    char What[64];  // "ZEMBREL_KEY1, 3 components combined"
    std::snprintf(What, sizeof What, "%s, %d components combined", Form.Name, Components);
    // The combined key is checked as a whole: the components may be anything.
    if (RefusesWeakKey(Which, What, Dest)) {
        WipeSecret(Dest, static_cast<int>(Form.Length));
        return false;
    }
    return ShowCheckValue(What, Dest, CheckValue);
}
