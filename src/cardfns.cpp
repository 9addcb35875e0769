/*
 * cardfns.cpp - the card's keypad and display, reached while RTS is low, and
 * the card-present test. Never touches the modem control register, never
 * drains the receiver: whatever the card sent and was not yet read is the
 * start of the next reply.
 */
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "zembrel.h"

int IsCardIn(void) { return (SendByteToFixture(FIX_CARD_STATUS) & 0x01) ? 1 : 0; }

int SendByteToCard(byte Byte) { return SendByte(Byte, _Port) == Byte ? 1 : 0; }

int GetBufFromCard(char *BufPtr, int Length) {
    int Value;
    while (Length > 0) {
        Value = GetByte(_Port);
        if (Value == -1) return 0;
        *BufPtr++ = static_cast<char>(Value & 0xFF);
        Length--;
    }
    return 1;
}

int SendOctal(const char *Octal) {
    int Count;
    for (Count = 0; Count < 3; Count++) {
        if (!SendByteToCard(static_cast<byte>(Octal[Count] - '0'))) return 0;
        GetByte(_Port);  // the card's reply to a key; its value does not matter
    }
    if (!SendByteToCard(CARD_ENTER)) return 0;
    GetByte(_Port);
    return 1;
}

int SendDec(const char *Decimal, int Length) {
    int Count;
    for (Count = 0; Count < Length; Count++)
        if (!SendByteToCard(static_cast<byte>(Decimal[Count] - '0'))) return 0;
    return 1;
}

/* Reads as many bytes as Buffer has before its zero byte, all of them, then
   compares every position. The longest expected text has 16 characters, so
   the scratch array never needs more than 17 bytes. */
int GotThisBuf(const char *Buffer) {
    int Length = static_cast<int>(std::strlen(Buffer));
    int Equal = 1;
    int Count;
    char *CardBuffer = static_cast<char *>(std::malloc(static_cast<size_t>(Length) + 1));

    if (CardBuffer == nullptr) return 0;  // never read a reply into a missing array
    std::memset(CardBuffer, 0, static_cast<size_t>(Length) + 1);
    PlatformExpectText(Buffer);
    if (!GetBufFromCard(CardBuffer, Length)) Equal = 0;
    for (Count = 0; Count < Length; Count++)
        if (CardBuffer[Count] != Buffer[Count]) Equal = 0;
    PlatformTextCompared(Equal);
    std::free(CardBuffer);
    return Equal;
}
