/*
 * platform.h - the one seam between the card initializer and the machine.
 *
 * The system's code reaches ports, clock, console and settings only through
 * these calls; backends behind them (emulated 8250 on a simulated bench, a
 * Linux serial device, an RFC 2217 port; real or simulated clock; terminal or
 * scripted keyboard) are chosen at start by PlatformStart.
 *
 *   PlatformStart   options, settings, console, secrets; returns 1 or ends the program
 *   PlatformExit    the one way out: restore terminal, drop RTS, release port
 *   PortIn/PortOut  one byte at an I/O address (0xFF / ignored where no UART)
 *   ClockSeconds    monotonic time in whole seconds
 *   PauseSeconds    pause whole seconds
 *   Console*        clear, formatted output, key waiting?, read key no echo
 *   Copy/Forget     the secrets from the settings
 *   LockSecret      keeps a buffer of secrets out of swap, wiped at the end
 *   WipeSecret      clears a buffer that held a secret (never optimised away)
 *   PlatformStage   where the run is (status line, record file, trace)
 *   PlatformExpectText, PlatformTextCompared  a display comparison (trace)
 *   PlatformCardResult  a card's run has ended with this code
 *   PlatformProfile the profile's options, key check values, user ID
 *   PlatformHandsFree, PlatformCardOutWait, PlatformPausedLook  the hands-free mode
 *
 * Every call here first takes a pending stop (Ctrl-C, SIGTERM, SIGHUP, and
 * any other signal that would end the process, e.g. SIGUSR1 or SIGALRM) as
 * the way out, with 128 + the signal's number, so no wait of the program can
 * outlast a stop request.
 */
#ifndef PLATFORM_H
#define PLATFORM_H

/* CheckValue computes the card's check value of a key given as 24 octal
   digits (eight hexadecimal characters and a zero byte into Result): the
   platform shows it for keys typed in and for the profile's keys, and puts
   it in the record file. */
typedef void (*CheckValueFn)(const char *Key, char *Result);
/* Reads the options (--help, --version and --explain-trace end the program
   with their status, anything unknown with 2), makes the process
   non-dumpable, sets up the console and the stop handlers, checks every
   setting (all problems reported on standard error, one line each, no value
   echoed), opens the trace and the record file when asked for, then asks on
   the terminal for the secrets to be typed at the start, and puts the clock
   and COM1's line in place (no device is opened before the program's first
   port access). Returns 1 when the program may go on, and never anything
   else: otherwise it ends the program, with status 2 for a missing or
   malformed setting, a trace or record file that cannot be opened or a
   typed entry refused for good, 1 when only the device cannot be used. */
int PlatformStart(int argc, char **argv, CheckValueFn CheckValue);

/* Leaves the program with Status after restoring the terminal, dropping RTS
   and releasing the serial device. Does not return. */
[[noreturn]] void PlatformExit(int Status);

/* One byte read from / written to an I/O address. */
unsigned char PortIn(int Address);
void PortOut(int Address, unsigned char Value);

/* Monotonic time in whole seconds; a pause of whole seconds. */
long ClockSeconds(void);
void PauseSeconds(int Seconds);

/* Clears the screen (only when standard output is a terminal). */
void ConsoleClear(void);
/* Formatted output to standard output; errors are ignored. */
void ConsolePrintf(const char *Format, ...) __attribute__((format(printf, 1, 2)));
/* Formatted message to standard error; errors are ignored. */
void ConsoleError(const char *Format, ...) __attribute__((format(printf, 1, 2)));
/* 1 if a key is waiting, else 0. Piped input never reports a waiting key. */
int ConsoleKeyWaiting(void);
/* Waits for one key and returns it, without echo. At the end of piped input
   the program ends cleanly (status 0, 3 after a failed card); a terminal
   that gives no more keys has hung up: the way out of SIGHUP (129). */
int ConsoleGetKey(void);

/* The secrets of the settings. */
enum Secret { SECRET_KEY1, SECRET_KEY2, SECRET_PIN, SECRET_BACKDOOR };
/* Copies the checked secret's characters (24, 24, 8 or 6) into Dest; writes
   no terminator. */
void CopySecret(enum Secret Which, char *Dest);
/* Wipes every copy of the keys and the PIN held outside the profile record
   (settings buffers, environment strings). The back-door code stays: the
   card link needs it for every card. */
void ForgetSecrets(void);
/* Locks Length bytes at Buffer (a buffer that holds secrets and lives until
   the program ends: the profile record) into memory, so that they never
   reach swap, and wipes them on every way out. Where the system refuses the
   lock, one warning line, and the program goes on. */
void LockSecret(void *Buffer, int Length);
/* Sets Length bytes at Buffer to zero with a store the compiler may not drop,
   even when the buffer is never read again. */
void WipeSecret(void *Buffer, int Length);

/* A card's run has ended with Error (0 or -1 .. -11); told before the
   result lines are printed. */
void PlatformCardResult(int Error);

/* Where the current run is. Number and Of: the key's number (1 ..) and the
   number of keys for STAGE_KEY and STAGE_KEY_DIGITS, else 0. The _DIGITS and
   _CODE stages are the ones in which the card codes sent are digits of a
   secret (the back-door code, a key, the PIN); the stage before them is told
   again once they are sent. */
enum Stage {
    STAGE_WAIT_CARD, /* polling the fixture for a seated card */
    STAGE_LINK,      /* waking the card, reading its blank and locked displays */
    STAGE_LINK_CODE, /* keying in the back-door code */
    STAGE_OPTIONS,
    STAGE_KEY,        /* a key's prompt and check value */
    STAGE_KEY_DIGITS, /* keying in a key's triplets */
    STAGE_USERID,
    STAGE_PIN,        /* the PIN dialogue's displays */
    STAGE_PIN_DIGITS, /* keying in the PIN */
    STAGE_RELEASE,    /* telling the fixture the outcome, releasing the card */
    STAGE_CARD_OUT    /* hands-free mode: after the result, until the card is taken out */
};
void PlatformStage(int Stage, int Number, int Of);

/* A display comparison: the text the card's next reply is compared with,
   told before the reply is read (a prompt, the blank or locked display, a
   key check value or the user ID: never a digit of a secret), then whether
   the reply was that text, 1 or 0. For the trace; nothing else changes. */
void PlatformExpectText(const char *Text);
void PlatformTextCompared(int Equal);

/* The profile every card receives, told once by main before the summary:
   the nine option digits, NumKeys key rows of 24 octal digits each from
   Keys, the 24 user-ID digits and the display language; nothing terminated.
   The platform keeps the keys' check values (for the summary and the record
   file), never a key. */
void PlatformProfile(const char *Options, int NumKeys, const char *Keys, const char *UserID, int Language);

/* 1 in the hands-free mode: after a result, the next card once the fixture
   reports the card taken out, instead of a key. */
int PlatformHandsFree(void);
/* What the hands-free wait for the card to be taken out has come to, told
   as it comes: paused by a key, resumed by the next; the card seen taken out
   during the pause (the next card waits for the resume); the fixture did not
   answer before the card was seen out, so that it may have left unseen (a
   key then goes on with the card that is in); that key taken. Shown on the
   status line and told in the event stream; the unseen card in a line of
   its own too. */
enum CardOutWait { CARD_OUT_PAUSED, CARD_OUT_RESUMED, CARD_OUT_TAKEN_OUT, CARD_OUT_UNSEEN, CARD_OUT_GO_ON };
void PlatformCardOutWait(int What);
/* The hands-free wait, paused, between two looks at the fixture: in
   simulated time 100 ms go by; nothing in real time. */
void PlatformPausedLook(void);

#endif
