/*
 * meanings.h - the result codes in words, named once: as the terminal shows
 * them after a failed card, as the record file writes them and as the
 * trace reader tells a card's end.
 *
 *   CodeMeaning  a result code in words; "" for a code it does not know.
 *                Stage: where the run was when it ended (tells the two
 *                causes of -1 apart); Key: the key's number for -4 and -5.
 */
#ifndef PLATFORM_MEANINGS_H
#define PLATFORM_MEANINGS_H

#include <string>

#include "stages.h"

inline std::string CodeMeaning(int Code, int Stage, int Key) {
    std::string K = std::to_string(Key);
    switch (Code) {
        case 0:
            return "all stages passed";
        case -1:
            if (BaseStage(Stage) == STAGE_OPTIONS) return "the display request before the options was not sent";
            return "the card was not linked in two attempts (no blank display, or the back-door code not taken)";
        case -2:
            return "an option triplet was not keyed in";
        case -3:
            return "the card did not show the options prompt";
        case -4:
            return "the card did not show the prompt for key " + K;
        case -5:
            return "the card did not show the check value of key " + K + " after it was keyed in";
        case -6:
            return "the card did not show the user-ID prompt";
        case -7:
            return "the card did not show the user ID back after it was keyed in";
        case -8:
            return "the card did not show the new-PIN prompt";
        case -9:
            return "the card did not show the verify prompt after the PIN";
        case -10:
            return "the card did not show the card-OK message after the PIN was verified";
        case -11:
            return "the card did not show the PIN prompt after the card-OK message";
        default:
            return "";
    }
}

#endif
