/*
 * fixfns.cpp - the fixture's command channel: one command byte with RTS
 * raised, one answer byte back, repeated until answered or broken off from
 * the keyboard (or, for the hands-free wait, asked once). Every return
 * leaves the modem control register at 0x01.
 */
#include "platform.h"
#include "zembrel.h"

enum { MCR_CARD = 0x01, MCR_FIXTURE = 0x03 };

int SendByteToFixture(byte Byte) {
    int Status;

    PortOut(_Port + 4, MCR_FIXTURE);
    for (;;) {
        ClearPort(_Port);
        SendByte(Byte, _Port);
        if (ConsoleKeyWaiting()) {
            ConsoleGetKey();
            PortOut(_Port + 4, MCR_CARD);
            return 0;
        }
        Status = GetByte(_Port);
        if (Status != -1) break;
    }
    PortOut(_Port + 4, MCR_CARD);
    return Status;
}

int GetByteFromFixture(void) { return GetByte(_Port); }

/* One command, asked once: the answer byte, FIXTURE_NO_ANSWER when none came
   in time, FIXTURE_KEY when a key was pressed (and read) before the answer
   was waited for. Leaves the modem control register at 0x01. */
int AskFixtureOnce(byte Byte) {
    int Status;

    PortOut(_Port + 4, MCR_FIXTURE);
    ClearPort(_Port);
    SendByte(Byte, _Port);
    if (ConsoleKeyWaiting()) {
        ConsoleGetKey();
        PortOut(_Port + 4, MCR_CARD);
        return FIXTURE_KEY;
    }
    Status = GetByte(_Port);
    PortOut(_Port + 4, MCR_CARD);
    return Status == -1 ? FIXTURE_NO_ANSWER : Status;
}
