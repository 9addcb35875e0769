/*
 * secrets.h - the inside of the four secret settings: where each comes from
 * (the environment, a protected file, typed at the start), how each is
 * checked, and the memory that holds them.
 *
 *   SecretForms          the four secrets: names, length, digits allowed
 *   SecretWellFormed     1 when a value has the secret's form
 *   BadTriplet           the position (1-8) of a key's first bad triplet, 0: none
 *   MalformedLine        the refusal's words for a malformed value
 *   WeakKeyKind          "weak" or "semi-weak" for a DES weak key, nullptr otherwise
 *   RefusesWeakKey       true (message given) when a key is weak and not allowed
 *   ReadSecretSettings   the four settings read and checked; false: unusable
 *   SecretsUseKeys       where typed entry takes its keys (the seam)
 *   AskForUnsetSecrets   --ask: unset secrets are typed at the start
 *   TypeSecrets          asks for the secrets to be typed; false: refused
 *   TypeSecret           one secret typed (whole, or a key as components)
 *   ReadSecretsFile      the lines of ZEMBREL_SECRETS_FILE; false: refused
 *   SecretsFromDescriptor  --secrets-fd N: the secrets come from an inherited pipe
 *   ReadSecretsPipe      the same lines read from that pipe; false: refused
 *   ReadInheritedPipe    reads an inherited pipe to its end and closes it
 *                        (secrets_posix.cpp, secrets_windows.cpp)
 *   ReadProtectedFile    opens, checks and reads a secrets file (secrets_posix.cpp,
 *                        secrets_windows.cpp)
 *   LockMemory           mlock; false with the reason when it cannot
 *   LockSecretBuffer     locks, or warns once and goes on
 *   WipeSecretsOnExit    the way out: every buffer that held a secret
 *
 * Every message is one line on standard error, naming the setting (and the
 * file's line) and never a value.
 */
#ifndef PLATFORM_SECRETS_H
#define PLATFORM_SECRETS_H

#include <cstddef>
#include <string>

#include "platform.h"

struct SecretForm {
    const char *Name;      // the environment setting, e.g. ZEMBREL_KEY1
    const char *FileName;  // its name in the secrets file, e.g. KEY1
    size_t Length;         // characters: 24, 24, 8 or 6
    char High;             // highest digit allowed
    bool Triplets;         // octal triplets 000-377 (a key)
    const char *Form;      // what the messages ask for
};
extern const SecretForm SecretForms[4];
// The longest secret is a key of 24 characters.
constexpr size_t SECRET_MAX = 32;  // the record key's 32 digits

bool SecretWellFormed(const SecretForm &S, const char *Value, size_t Length);
// For a key of the right length, the position (1 to 8) of the first triplet
// that is not 000-377; 0 when there is none or the length is wrong.
int BadTriplet(const SecretForm &S, const char *Value, size_t Length);
// "WHAT is malformed: it needs exactly FORM." for a malformed value; for a
// key of 24 characters it names the first bad triplet's position (never its
// digits): "WHAT is malformed at triplet 3 of 8: ...".
std::string MalformedLine(const SecretForm &S, const std::string &What, const char *Value, size_t Length);

// A key (24 octal digits) that is one of DES's four weak or twelve semi-weak
// keys, parity bits ignored: "weak" or "semi-weak"; nullptr otherwise.
const char *WeakKeyKind(const char *Key);
// ZEMBREL_ALLOW_WEAK_KEYS=1 (read by ReadSecretSettings) lets them through.
bool WeakKeysAllowed();
// Which is SECRET_KEY1 or SECRET_KEY2, Where what the message names (the
// setting, or the file's line). True when the key is weak and weak keys are
// not allowed: one line on standard error naming the key and why.
bool RefusesWeakKey(int Which, const std::string &Where, const char *Key);

// The secrets' part of ReadSettings: each problem on standard error, one
// line each, never a value. True when all four are usable.
bool ReadSecretSettings();

// --ask: every secret left unset is typed at the start (on a terminal).
void AskForUnsetSecrets(bool Ask);
// Asks for every secret that ReadSecretSettings left to be typed, on the
// installed console; CheckValue shows each key's check value. False when
// an entry is refused for good (three malformed entries, end of input);
// the message is given.
bool TypeSecrets(CheckValueFn CheckValue);
// Typed entry takes each key from WaitKey (-1 at the end of input); a Ctrl-C
// that comes as a character is handed to Stop, as its signal, and the next
// WaitKey takes the way out.
void SecretsUseKeys(int (*WaitKey)(), void (*Stop)(int Signal));

// Types one secret into Dest (Form.Length characters, no terminator): the
// entry is checked in full and asked again when malformed, three tries; a
// PIN or back-door code is typed twice, a weak key refused. A
// key is shown with its check value; with Components of 2 or 3 it is the
// exclusive-or of that many components, each typed and shown with its
// check value, then the combined key's. False: refused (message given).
bool TypeSecret(const SecretForm &Form, int Components, CheckValueFn CheckValue, char *Dest);
// Wipes the buffers of the typed entry.
void WipeEntryBuffers();

// What the secrets file gave for one secret.
struct FileSecret {
    int Line = 0;  // 0: not in the file
    char Value[SECRET_MAX];
};
// Reads, checks and parses the file at Path into Found (indexed like
// SecretForms); every problem is reported, one line each. The file's
// contents are wiped from memory before it returns.
bool ReadSecretsFile(const char *Path, FileSecret Found[4]);
// The one buffer the file is read into: a secrets file of four lines and
// comments is far below this; a longer file is refused.
constexpr size_t SECRETS_FILE_MAX = 4096;

// --secrets-fd's argument as given (checked by ReadSecretSettings); nullptr
// forgets it (each start, before the options).
void SecretsFromDescriptor(const char *Number);
// Reads the secrets file's lines from the inherited pipe Descriptor, to its
// end, into the same locked buffer as the file, wiped before it returns.
// A stop noted meanwhile (SecretsUseStopCheck) ends the read: false, and
// nothing said (the caller takes the stop).
bool ReadSecretsPipe(long long Descriptor, FileSecret Found[4]);
// What the pipe's read asks whether a stop is noted (non-zero: its signal):
// its writer may hold the pipe open for as long as it likes.
void SecretsUseStopCheck(int (*Pending)());
// Reads Descriptor (a pipe or a socket, never a file: a file would lie on a
// disk) to its end into Buffer and closes it. False with Problem; false with
// Problem empty once Stopped (may be nullptr) says a stop is noted.
bool ReadInheritedPipe(long long Descriptor, char *Buffer, size_t Size, size_t &Length, std::string &Problem,
                       int (*Stopped)());

// Opens Path if it is a regular file owned by the user running the program
// and neither readable nor writable by group or others (on Windows: by no
// account of its access list but the user, SYSTEM and the Administrators),
// and reads it whole
// into Buffer. False with Problem (the reason and the fix) when it is
// refused or cannot be read; a device is never opened.
bool ReadProtectedFile(const char *Path, char *Buffer, size_t Size, size_t &Length, std::string &Problem);

// Locks Length bytes at Buffer into memory. False with Why when the system
// refuses (typically the locked-memory limit).
bool LockMemory(const void *Buffer, size_t Length, std::string &Why);
// Locks a buffer that holds a secret; the first refusal gives one warning
// line and the program goes on.
void LockSecretBuffer(const void *Buffer, size_t Length);

// -- The record key (record_key.cpp): optional; keys the records' chain --
// Its form: 32 hexadecimal digits ("High" 'f': 0-9, a-f, A-F).
extern const SecretForm RecordKeyForm;
// A RECORD_KEY= line of the secrets file or pipe: false when refused (said).
bool TakeRecordKeyLine(const char *Where, int Number, const char *Text, size_t Length);
// Forgets what the file gave (each read of a file or pipe begins with it).
void ForgetRecordKeyLine();
// ZEMBREL_RECORD_KEY, or what the file gave (Source names it in messages);
// "ask" leaves it to be typed (Untypable takes its name without a
// terminal). False when it cannot be used (said).
bool ReadRecordKeySetting(const char *Source, bool Terminal, std::string &Untypable);
// Typed when "ask" left it to be; false: refused (said).
bool TypeRecordKey();
// The key's 16 bytes (the caller's buffer, wiped by the caller): false when
// none is given.
bool RecordKeyBytes(unsigned char Key[16]);
// Its 32 digits, for the station's handout; false when none.
bool RecordKeyText(char Out[32]);
// Tests and the station: the key as text (nullptr: none).
void SetRecordKeyText(const char *Text);
void ForgetRecordKeyEnvironment();
void WipeRecordKey();
// The record key alone (a verifier): from ZEMBREL_RECORD_KEY, or the
// RECORD_KEY= line of ZEMBREL_SECRETS_FILE or of the pipe SecretsFd (its
// number as given; nullptr: none); the other secrets there are read and
// wiped. False when it cannot be had (said); never typed.
bool ReadRecordKeyAlone(const char *SecretsFd);

// Wipes every buffer that holds or held a secret: the settings' values, the
// entry buffers, the buffers given to LockSecret.
void WipeSecretsOnExit();

#endif
