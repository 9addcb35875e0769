/*
 * initfns.cpp - one initialization run: the card link, the loading stages
 * (options, keys, user ID, PIN), the key check value and SetPort.
 *
 * Every stage returns 1 on success and 0 on failure, with the cause in
 * _ErrorCode (see the table in InitializeCard); none prints anything.
 */
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "zembrel.h"

int _Lang = 0;
int16_t _ErrorCode = 0;

/*
 * Result codes:
 *   0  all stages passed
 *  -1  link failed in two attempts, or the options' display request not sent
 *  -2  an option triplet not keyed in        -3  no "Options?" prompt
 *  -4  no prompt for the next key            -5  wrong key check value
 *  -6  no user-ID prompt                     -7  user ID not shown back
 *  -8  no new-PIN prompt                     -9  no verify prompt
 * -10  no card-OK message                   -11  no PIN prompt at the end
 */
int InitializeCard(const Zembrel *Card) {
    if (!LinkWithCard()) return _ErrorCode;
    SendByteToFixture(FIX_LOADING);
    if (!SendOptions(Card) || !SendKeys(Card) || !SendUserID(Card) || !SendPIN(Card)) {
        PlatformStage(STAGE_RELEASE, 0, 0);
        SendByteToFixture(FIX_RELEASE);
        return _ErrorCode;
    }
    PlatformStage(STAGE_RELEASE, 0, 0);
    SendByteToFixture(FIX_PASSED);
    SendByteToFixture(FIX_RELEASE);
    _ErrorCode = 0;
    return 0;
}

int LinkWithCard(void) {
    char BackDoor[6];
    char Buf[17];  // eight blanks, the locked message, its terminator
    int Linked = 0;
    int Counter;

    PlatformStage(STAGE_WAIT_CARD, 0, 0);
    while (!IsCardIn()) {
    }
    PlatformStage(STAGE_LINK, 0, 0);
    PauseSeconds(1);
    SendByteToFixture(FIX_PULSE_OFF);
    for (Counter = 0; Counter < 2 && !Linked; Counter++) {
        SendByteToFixture(FIX_PULSE_ON);
        PauseSeconds(1);
        SendByteToFixture(FIX_PULSE_OFF);
        if (!GotThisBuf("        ")) continue;
        CopySecret(SECRET_BACKDOOR, BackDoor);
        PlatformStage(STAGE_LINK_CODE, 0, 0);
        SendDec(BackDoor, 6);
        PlatformStage(STAGE_LINK, 0, 0);
        WipeSecret(BackDoor, sizeof BackDoor);
        std::memcpy(Buf, "        ", 8);
        std::memcpy(Buf + 8, LanguageTable[0][8], 9);
        if (GotThisBuf(Buf)) Linked = 1;
    }
    if (!Linked) {
        _ErrorCode = -1;
        while (SendByteToFixture(FIX_FAILED) == 0) {
        }
    }
    return Linked;
}

int SendOptions(const Zembrel *Card) {
    int Counter;

    PlatformStage(STAGE_OPTIONS, 0, 0);
    if (!SendByteToCard(CARD_READ_DISPLAY)) {
        _ErrorCode = -1;
        while (SendByteToFixture(FIX_FAILED) & 0x01) {
        }
        return 0;
    }
    if (!GotThisBuf(LanguageTable[0][9])) {
        _ErrorCode = -3;
        return 0;
    }
    for (Counter = 0; Counter < 3; Counter++) {
        if (!SendOctal(Card->Options[Counter])) {
            _ErrorCode = -2;
            return 0;
        }
    }
    return 1;
}

int SendKeys(const Zembrel *Card) {
    int NumKeys = Card->Options[2][2] - '0';
    int Decimal = Card->Options[0][1] != '0' ? 1 : 0;
    int Phone = Card->Options[0][2] != '0' ? 1 : 0;
    char Encrypt[20];  // eight characters of the expected check value and a zero byte
    int Count, Count2;

    _Lang = Card->Options[2][1] - '0';
    for (Count = 0; Count < NumKeys; Count++) {
        PlatformStage(STAGE_KEY, Count + 1, NumKeys);
        SendByteToCard(CARD_READ_DISPLAY);
        if (!GotThisBuf(LanguageTable[_Lang][Count])) {
            _ErrorCode = -4;
            return 0;
        }
        GetEncryptedResult(Card->Keys[Count][0], Encrypt);
        if (Decimal) DecimalTransform(Encrypt);
        if (Phone) PhoneTransform(Encrypt);
        PlatformStage(STAGE_KEY_DIGITS, Count + 1, NumKeys);
        for (Count2 = 0; Count2 < 8; Count2++)
            SendOctal(Card->Keys[Count][Count2]);
        PlatformStage(STAGE_KEY, Count + 1, NumKeys);
        SendByteToCard(CARD_READ_DISPLAY);
        if (!GotThisBuf(Encrypt)) {
            while (SendByteToFixture(FIX_FAILED) & 0x01) {
            }
            _ErrorCode = -5;
            return 0;
        }
    }
    return 1;
}

int SendUserID(const Zembrel *Card) {
    char UserID[9];  // eight characters and a zero byte
    int Counter;

    if (Card->Options[1][0] == '0') return 1;
    PlatformStage(STAGE_USERID, 0, 0);
    SendByteToCard(CARD_READ_DISPLAY);
    if (!GotThisBuf(LanguageTable[_Lang][3])) {
        _ErrorCode = -6;
        return 0;
    }
    OctToASCII(UserID, Card->UserID[0], 8);
    for (Counter = 0; Counter < 8; Counter++)
        SendOctal(Card->UserID[Counter]);
    SendByteToCard(CARD_READ_DISPLAY);
    if (!GotThisBuf(UserID)) {
        _ErrorCode = -7;
        return 0;
    }
    return 1;
}

int SendPIN(const Zembrel *Card) {
    PlatformStage(STAGE_PIN, 0, 0);
    SendByteToCard(CARD_READ_DISPLAY);
    if (!GotThisBuf(LanguageTable[_Lang][4])) {
        _ErrorCode = -8;
        return 0;
    }
    PlatformStage(STAGE_PIN_DIGITS, 0, 0);
    SendDec(Card->UserPIN, 8);
    PlatformStage(STAGE_PIN, 0, 0);
    SendByteToCard(CARD_READ_DISPLAY);
    if (!GotThisBuf(LanguageTable[_Lang][5])) {
        _ErrorCode = -9;
        return 0;
    }
    PlatformStage(STAGE_PIN_DIGITS, 0, 0);
    SendDec(Card->UserPIN, 8);
    PlatformStage(STAGE_PIN, 0, 0);
    SendByteToCard(CARD_READ_DISPLAY);
    if (!GotThisBuf(LanguageTable[_Lang][6])) {
        _ErrorCode = -10;
        return 0;
    }
    SendByteToCard(CARD_READ_DISPLAY);
    if (!GotThisBuf(LanguageTable[_Lang][7])) {
        _ErrorCode = -11;
        return 0;
    }
    return 1;
}

/* Hands-free mode, between two cards: polls the fixture until the card just
   released has left it (the next link would otherwise take it again at
   once). A key pressed meanwhile is read by the fixture channel: the first
   pauses the wait, the next resumes it. A pause holds the next card, not the
   watch: the fixture is still polled, and a card taken out during the pause
   is noted, so that the card put in then is taken, once resumed, for the next
   one. A poll the fixture did not answer may have missed the card leaving:
   the wait says so, and a key then goes on with the card that is in (its
   taking out still ends the wait too). Returns 1 once the next card may run. */
int WaitForCardOut(void) {
    int Answer;
    int Paused = 0;
    int SeenOut = 0;  /* taken out during the pause */
    int Unseen = 0;   /* the fixture went unanswered before the card was seen out */

    PlatformStage(STAGE_CARD_OUT, 0, 0);
    for (;;) {
        Answer = AskFixtureOnce(FIX_CARD_STATUS);
        if (Answer == FIXTURE_KEY) {
            if (Paused) {
                Paused = 0;
                PlatformCardOutWait(CARD_OUT_RESUMED);
                if (SeenOut) return 1;
            } else if (Unseen) {
                PlatformCardOutWait(CARD_OUT_GO_ON);
                return 1;
            } else {
                Paused = 1;
                PlatformCardOutWait(CARD_OUT_PAUSED);
            }
        } else if (Answer == FIXTURE_NO_ANSWER) {
            if (!Unseen && !SeenOut) {
                Unseen = 1;
                PlatformCardOutWait(CARD_OUT_UNSEEN);
            }
        } else if (!(Answer & 0x01)) {
            if (!Paused) return 1;
            if (!SeenOut) {
                SeenOut = 1;
                Unseen = 0;
                PlatformCardOutWait(CARD_OUT_TAKEN_OUT);
            }
        }
        if (Paused) PlatformPausedLook();
    }
}

/* The key check value: the first four bytes of the DES encryption of the
   zero block under the key, as eight upper-case hexadecimal characters. */
void GetEncryptedResult(const char *Key, char *Result) {
    uint16_t Function = 0;
    byte BinKey[8];
    byte Zeros[8];
    byte Encrypt[8];
    char Temp[3];  // two hexadecimal digits and a zero byte
    int Count;

    OctToBin(BinKey, Key, 8);
    std::memset(Zeros, 0, sizeof Zeros);
    Result[0] = '\0';
    DES(Encrypt, Zeros, BinKey, Function);
    CLEARKEY();  // no copy of the key stays in the cipher
    for (Count = 0; Count < 4; Count++) {
        std::snprintf(Temp, sizeof Temp, "%02X", static_cast<unsigned>(Encrypt[Count]));
        std::strcat(Result, Temp);
    }
    Result[8] = '\0';
    WipeSecret(BinKey, sizeof BinKey);
}

/* Decimal display option: 'A'-'F' are shown as '0'-'5'. */
void DecimalTransform(char *Text) {
    int Count;
    for (Count = 0; Count < 8; Count++)
        if (static_cast<byte>(Text[Count]) >= 0x41) Text[Count] = static_cast<char>(Text[Count] - 0x11);
}

/* Phone display option: the fourth character is shown as '-'. */
void PhoneTransform(char *Text) {
    Text[3] = '-';
}

void SetPort(int Port) {
    _Port = Port;
    InitPort(Port);
}

/*
 * The expected display texts, in the card's own character codes: language
 * 0-7 (English, English with PSC, French, German, Italian, Portuguese,
 * Swedish, Spanish) by prompt 0-9 (key 1-3, user ID, new PIN, verify, card
 * OK, PIN, locked, options). Each entry is eight bytes and a zero byte.
 * Literals are split after a byte escape so that no digit joins it.
 */
// clang-format off
const char LanguageTable[8][10][9] = {
    {"Key1?   ", "Key2?   ", "Key3?   ", "User ID?", "New PIN?", "Verify  ", "Card OK ", "PIN?    ", "Locked  ",
     "Options?"},
    {"Key1?   ", "Key2?   ", "Key3?   ", "User ID?", "New PSC?", "Verify  ", "Card OK ", "PSC?    ", "Locked  ",
     "Options?"},
    {"Clef1?  ", "Clef2?  ", "Clef3?  ", "Usag\xB8?  ", "Nouveau?", "Verifier", "Correct ", "PIN?    ",
     "Bloqu\x82  ", "Options?"},
    {"Chiffre1", "Chiffre2", "Chiffre3", "Ident. #", "Neue PIN", "Beweise ", "Karte OK", "PIN?    ", "Gesperrt",
     "Auswahl?"},
    {"Chiave1?", "Chiave2?", "Chiave3?", "ID Usare", "Nuovo?  ", "Verifica", "Carta OK", "PIN?    ", "Chiuso  ",
     "Scelta? "},
    {"Codig\x01" "1?", "Codig\x01" "2?", "Codig\x01" "3?", "Nr.Conta", "N\xBD" "vo PIN", "Repetir ", "Correcto",
     "PIN?    ", "Nulo    ", "Op\xB5\xBD" "es? "},
    {"Tangent1", "Tangent2", "Tangent3", "Kund-ID?", "Ny PIN? ", "Bekr\xAB" "fta", "Kort OK ", "PIN?    ",
     "Sp\xAB" "rrad ", "Val?    "},
    {"Clave1? ", "Clave2? ", "Clave3? ", "Ident. #", "Nuevo?  ", "Asegurar", "Correcto", "PIN?    ", "Atascado",
     "Opciones"},
};
// clang-format on
