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
    PlatformProfile(Card.Options[0], Card.Options[2][2] - '0', Card.Keys[0][0], Card.UserID[0],
                    Card.Options[2][1] - '0');  // its check values for the summary and the record file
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
        if (PlatformHandsFree() && WaitForCardOut()) continue;  // hands-free: the card out, not a key
        ConsolePrintf("Press any key...\n");
        ConsoleGetKey();
    }
}
