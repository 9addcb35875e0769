/*
 * misc.cpp - the built-in profile, the operator summary and the octal-triplet
 * conversions.
 *
 * OctDigToASCII / OctToASCII / OctToBin never fail: digits outside '0'-'7'
 * are taken as they come (OR against sum, as each conversion's steps say).
 */
#include <cstring>

#include "platform.h"
#include "zembrel.h"

byte OctDigToASCII(const char *OctalDig) {
    byte D1 = static_cast<byte>(OctalDig[0] - '0');
    byte D2 = static_cast<byte>(OctalDig[1] - '0');
    byte D3 = static_cast<byte>(OctalDig[2] - '0');
    byte Result = static_cast<byte>(D1 << 6);
    Result = static_cast<byte>(Result | static_cast<byte>(D2 << 3));
    Result = static_cast<byte>(Result | D3);
    return Result;
}

void OctToASCII(char *Buffer, const char *Octal, int16_t Length) {
    int16_t Count;
    for (Count = 0; Count < Length; Count++)
        Buffer[Count] = static_cast<char>(OctDigToASCII(Octal + 3 * Count));
    Buffer[Length > 0 ? Length : 0] = '\0';
}

void OctToBin(byte *Bin, const char *Octal, int16_t Length) {
    int16_t Count;
    for (Count = 0; Count < Length; Count++) {
        const char *Triplet = Octal + 3 * Count;
        byte D1 = static_cast<byte>(Triplet[0] - '0');
        byte D2 = static_cast<byte>(Triplet[1] - '0');
        byte D3 = static_cast<byte>(Triplet[2] - '0');
        Bin[Count] = static_cast<byte>(64 * D1 + 8 * D2 + D3);
    }
}

void GetCardInfo(Zembrel *Card) {
    std::memcpy(Card->Options[0], "110", 3);
    std::memcpy(Card->Options[1], "134", 3);
    std::memcpy(Card->Options[2], "002", 3);
    CopySecret(SECRET_KEY1, Card->Keys[0][0]);
    CopySecret(SECRET_KEY2, Card->Keys[1][0]);
    std::memset(Card->Keys[2], 0, sizeof Card->Keys[2]);  // cleared: never read with two keys
    std::memcpy(Card->UserID, "111112113114115116117120", 24);
    CopySecret(SECRET_PIN, Card->UserPIN);
}

void PrintCardInfo(const Zembrel *Card) {
    int NumKeys = Card->Options[2][2] - '0';
    int Count, Count2;

    ConsoleClear();
    ConsolePrintf("Options:\n");
    ConsolePrintf(" %.3s %.3s %.3s\n", Card->Options[0], Card->Options[1], Card->Options[2]);
    ConsolePrintf("Keys(%d):\n", NumKeys);
    for (Count = 0; Count < NumKeys; Count++) {
        for (Count2 = 0; Count2 < 8; Count2++)
            ConsolePrintf(" ***");
        ConsolePrintf("\n");
    }
    ConsolePrintf("UserID:\n");
    for (Count = 0; Count < 8; Count++)
        ConsolePrintf(" %.3s", Card->UserID[Count]);
    ConsolePrintf("\n");
    ConsolePrintf("PIN:\n");
    ConsolePrintf(" ********\n");
    ConsolePrintf("\nPress any key to continue...\n\n");
    ConsoleGetKey();
}

static int AllDigits(const char *Text, int Length, char High) {
    int Count;
    for (Count = 0; Count < Length; Count++)
        if (Text[Count] < '0' || Text[Count] > High) return 0;
    return 1;
}

int CheckCardInfo(const Zembrel *Card) {
    int Valid = 1;
    int NumKeys = Card->Options[2][2] - '0';
    int Count;

    if (!AllDigits(Card->Options[0], 9, '7')) {
        ConsoleError("intlzr: profile refused: an option triplet holds a digit outside 0-7.\n");
        Valid = 0;
    }
    if (Card->Options[2][2] < '0' || Card->Options[2][2] > '3') {
        ConsoleError("intlzr: profile refused: the key count digit is %c; the profile holds at most 3 keys.\n",
                     Card->Options[2][2]);
        Valid = 0;
        NumKeys = 0;
    }
    if (Card->Options[2][1] < '0' || Card->Options[2][1] > '7') {
        ConsoleError("intlzr: profile refused: the language digit is %c; the prompt table has languages 0-7.\n",
                     Card->Options[2][1]);
        Valid = 0;
    }
    for (Count = 0; Count < NumKeys; Count++) {
        if (!AllDigits(Card->Keys[Count][0], 24, '7')) {
            ConsoleError("intlzr: profile refused: key %d holds a digit outside 0-7.\n", Count + 1);
            Valid = 0;
        }
    }
    if (!AllDigits(Card->UserID[0], 24, '7')) {
        ConsoleError("intlzr: profile refused: the user ID holds a digit outside 0-7.\n");
        Valid = 0;
    }
    if (!AllDigits(Card->UserPIN, 8, '9')) {
        ConsoleError("intlzr: profile refused: the PIN holds a character other than 0-9.\n");
        Valid = 0;
    }
    return Valid;
}
