/*
 * zembrel.h - shared declarations of the card initializer.
 *
 * Offers: the profile record Zembrel and its character types; the prompt
 * table LanguageTable; the three globals _Port, _Lang and _ErrorCode; the
 * fixture commands and card codes; and the entry points of every module
 * (MISC, INITFNS, CARDFNS, FIXFNS, PORTFNS, DESS).
 *
 * Results follow one convention: stages and channel operations return 1 for
 * success and 0 for failure (a failing stage sets _ErrorCode first); the
 * driver returns data values with an out-of-band failure value.
 */
#ifndef ZEMBREL_H
#define ZEMBREL_H

#include <cstdint>

#include "protocol.h"

/* One octal triplet: three characters '0'..'7', most significant first, no
   terminator. It stands for one byte. */
typedef char oct[3];
/* One decimal digit character. */
typedef char dec;
/* An unsigned 8-bit value. */
typedef unsigned char byte;

/* The card profile: four fixed-width character fields, unterminated, with
   nothing between them. Every reader takes a field by its width. */
struct Zembrel {
    oct Options[3];
    oct Keys[3][8];
    oct UserID[8];
    dec UserPIN[8];
};

/* Expected display texts: language 0-7, prompt 0-9, eight display bytes and
   a zero byte per entry. */
extern const char LanguageTable[8][10][9];

/* UART base address in use; 0x2F8 until SetPort. */
extern int _Port;
/* Display language of the current run, 0-7; set by SendKeys. */
extern int _Lang;
/* Result of the current run: 0 or -1 .. -11. */
extern int16_t _ErrorCode;
/* Limit of every wait on the UART, in seconds. */
extern const double SERIAL_TIMEOUT;

/* Fixture commands, sent with RTS raised; each answered by one byte. */
enum {
    FIX_RELEASE = 0x00,
    FIX_CARD_STATUS = 0x02,
    FIX_PASSED = 0x08,
    FIX_FAILED = 0x10,
    FIX_PULSE_OFF = 0x60,
    FIX_PULSE_ON = 0x61,
    FIX_LOADING = 0x64
};

/* Card codes, sent with RTS low. Digit keys are the byte values 0x00-0x09. */
enum { CARD_ENTER = 0x0B, CARD_READ_DISPLAY = 0x0C };

/* Base address of COM1. */
enum { COM1_BASE = 0x3F8 };

/* The bench and the trace take these values from the wire protocol's header:
   both must agree with the program's. */
static_assert(FIX_RELEASE == protocol::FIX_RELEASE && FIX_CARD_STATUS == protocol::FIX_CARD_STATUS &&
                  FIX_PASSED == protocol::FIX_PASSED && FIX_FAILED == protocol::FIX_FAILED &&
                  FIX_PULSE_OFF == protocol::FIX_PULSE_OFF && FIX_PULSE_ON == protocol::FIX_PULSE_ON &&
                  FIX_LOADING == protocol::FIX_LOADING,
              "the fixture commands of protocol.h are the program's");
static_assert(CARD_ENTER == protocol::CARD_ENTER && CARD_READ_DISPLAY == protocol::CARD_READ_DISPLAY,
              "the card codes of protocol.h are the program's");
static_assert(COM1_BASE == protocol::COM1_BASE, "the UART's address of protocol.h is the program's");

/* MISC: built-in profile, operator summary, octal-triplet conversions. */
byte OctDigToASCII(const char *OctalDig);
void OctToASCII(char *Buffer, const char *Octal, int16_t Length);
void OctToBin(byte *Bin, const char *Octal, int16_t Length);
void GetCardInfo(Zembrel *Card);
void PrintCardInfo(const Zembrel *Card);
/* 1 if the record keeps the invariants the program relies on (key count
   '0'-'3', language '0'-'7', every triplet and PIN digit in range); else
   reports each broken one on standard error and returns 0. */
int CheckCardInfo(const Zembrel *Card);

/* INITFNS: the run, its stages, the key check value, SetPort, the hands-free
   wait between two cards. */
int InitializeCard(const Zembrel *Card);
int LinkWithCard(void);
int SendOptions(const Zembrel *Card);
int SendKeys(const Zembrel *Card);
int SendUserID(const Zembrel *Card);
int SendPIN(const Zembrel *Card);
void GetEncryptedResult(const char *Key, char *Result);
void DecimalTransform(char *Text);
void PhoneTransform(char *Text);
void SetPort(int Port);
/* Hands-free mode: after a result, waits until the card is taken out (a key
   pressed meanwhile pauses until the next key, the fixture still watched; a
   key goes on with the card in once the fixture went unanswered); returns 1
   once the next card may run. */
int WaitForCardOut(void);

/* CARDFNS: the card channel, and the card-present test. */
int IsCardIn(void);
int SendByteToCard(byte Byte);
int GetBufFromCard(char *BufPtr, int Length);
int SendOctal(const char *Octal);
int SendDec(const char *Decimal, int Length);
int GotThisBuf(const char *Buffer);

/* FIXFNS: the fixture channel. */
int SendByteToFixture(byte Byte);
int GetByteFromFixture(void);
/* AskFixtureOnce: the answer 0-255, or one of these. */
enum { FIXTURE_NO_ANSWER = -1, FIXTURE_KEY = -2 };
int AskFixtureOnce(byte Byte);

/* PORTFNS: the 8250 driver. */
void InitPort(int Port);
int SendByte(byte Byte, int Port);
int GetByte(int Port);
int WaitOnSentByte(int Port);
int WaitForByte(int Port);
void ClearPort(int Port);

/* DESS: FIPS 46-3 DES, one block per call, one key schedule for the module.
   Direction 0 encrypts, any other value decrypts. Output may alias input. */
void DES(byte *Output, const byte *Input, const byte *Key, uint16_t Direction);
void ENCRYPT(byte *Output, const byte *Input);
void DECRYPT(byte *Output, const byte *Input);
void SETKEY(const byte *Key);
/* Sets the key schedule back to zeros (the all-zero key's), with every work
   area that held bits of a key or a block. */
void CLEARKEY(void);

#endif
