/*
 * card_firmware.h - what the simulated card's firmware holds of its own: the
 * texts its display shows, in its eight languages, as the display's own
 * character codes (eight per text, the display's width, no terminator).
 *
 * CardText(Language, Prompt) gives one text as eight bytes; a language or a
 * prompt outside the table gives "" (the card state machine never asks for
 * one).
 */
#ifndef BENCH_CARD_FIRMWARE_H
#define BENCH_CARD_FIRMWARE_H

#include <cstdint>
#include <string>

// The texts of one language, in the firmware's order.
enum CardPrompt {
    PROMPT_KEY1,
    PROMPT_KEY2,
    PROMPT_KEY3,
    PROMPT_USER_ID,
    PROMPT_NEW_PIN,
    PROMPT_VERIFY,
    PROMPT_CARD_OK,
    PROMPT_PIN,
    PROMPT_LOCKED,
    PROMPT_OPTIONS,
    CARD_PROMPTS
};
constexpr int CARD_LANGUAGES = 8;   // a three-bit option digit selects one
constexpr int CARD_TEXT_BYTES = 8;  // the display is eight characters wide

extern const uint8_t CardFirmwareTexts[CARD_LANGUAGES][CARD_PROMPTS][CARD_TEXT_BYTES];

std::string CardText(int Language, int Prompt);

#endif
