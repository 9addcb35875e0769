/*
 * intlzr.cpp - the program's life: check the settings, fill and show the
 * profile, open COM1, then initialize card after card, telling the operator
 * each outcome.
 */
#include "platform.h"
#include "zembrel.h"

int main(int argc, char **argv) {
    Zembrel Card;
    int Error;

    PlatformStart(argc, argv, GetEncryptedResult);  // a bad setting ends the program there
    LockSecret(&Card, sizeof Card);                 // out of swap, wiped on every way out
    GetCardInfo(&Card);
    ForgetSecrets();  // the profile record now holds the only copy
    if (!CheckCardInfo(&Card)) PlatformExit(2);
    PrintCardInfo(&Card);
    SetPort(COM1_BASE);
    for (;;) {
        Error = InitializeCard(&Card);
        PlatformCardResult(Error);  // recorded before the operator sees it
        if (Error == 0) {
            ConsolePrintf("Zembrel initialized successfully.\n");
        } else {
            ConsolePrintf("Zembrel was not initialized.\n");
            ConsolePrintf("Error return code: %d.\n", Error);
        }
        ConsolePrintf("Press any key...\n");
        ConsoleGetKey();
    }
}
