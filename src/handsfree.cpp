/*
 * handsfree.cpp - the hands-free mode's wait between two cards: the card
 * just released must leave the fixture before the next run, whose link
 * would otherwise take it again at once.
 */
#include "platform.h"
#include "zembrel.h"

/* Polls the fixture until it reports no card seated. A key pressed meanwhile
   is read by the fixture channel, which then answers "no card": that answer
   is taken as the pause it asks for, never as the card taken out. Returns
   1 once the card is out. */
int WaitForCardOut(void) {
    PlatformStage(STAGE_CARD_OUT, 0, 0);
    while (IsCardIn() || ConsoleTakePause()) {
    }
    return 1;
}
