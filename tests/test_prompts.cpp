// The prompt table, all 720 bytes: printable entries as the card shows them,
// the nine with other bytes given byte by byte in hex.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness.h"
#include "zembrel.h"

namespace {

// [prompt][language], printable entries only; "" where the hex table holds it.
const char *const Printable[10][8] = {
    {"Key1?   ", "Key1?   ", "Clef1?  ", "Chiffre1", "Chiave1?", "", "Tangent1", "Clave1? "},
    {"Key2?   ", "Key2?   ", "Clef2?  ", "Chiffre2", "Chiave2?", "", "Tangent2", "Clave2? "},
    {"Key3?   ", "Key3?   ", "Clef3?  ", "Chiffre3", "Chiave3?", "", "Tangent3", "Clave3? "},
    {"User ID?", "User ID?", "", "Ident. #", "ID Usare", "Nr.Conta", "Kund-ID?", "Ident. #"},
    {"New PIN?", "New PSC?", "Nouveau?", "Neue PIN", "Nuovo?  ", "", "Ny PIN? ", "Nuevo?  "},
    {"Verify  ", "Verify  ", "Verifier", "Beweise ", "Verifica", "Repetir ", "", "Asegurar"},
    {"Card OK ", "Card OK ", "Correct ", "Karte OK", "Carta OK", "Correcto", "Kort OK ", "Correcto"},
    {"PIN?    ", "PSC?    ", "PIN?    ", "PIN?    ", "PIN?    ", "PIN?    ", "PIN?    ", "PIN?    "},
    {"Locked  ", "Locked  ", "", "Gesperrt", "Chiuso  ", "Nulo    ", "", "Atascado"},
    {"Options?", "Options?", "Options?", "Auswahl?", "Scelta? ", "", "Val?    ", "Opciones"},
};

struct HexEntry {
    int Language, Prompt;
    const char *Bytes;
};
const HexEntry Special[] = {
    {2, 3, "55 73 61 67 B8 3F 20 20"}, {2, 8, "42 6C 6F 71 75 82 20 20"}, {5, 0, "43 6F 64 69 67 01 31 3F"},
    {5, 1, "43 6F 64 69 67 01 32 3F"}, {5, 2, "43 6F 64 69 67 01 33 3F"}, {5, 4, "4E BD 76 6F 20 50 49 4E"},
    {5, 9, "4F 70 B5 BD 65 73 3F 20"}, {6, 5, "42 65 6B 72 AB 66 74 61"}, {6, 8, "53 70 AB 72 72 61 64 20"},
};

std::string Entry(int Language, int Prompt) { return std::string(LanguageTable[Language][Prompt], 9); }

TEST(PromptTable, EveryByteOfEveryEntry) {
    int Checked = 0;
    for (int Prompt = 0; Prompt < 10; ++Prompt) {
        for (int Language = 0; Language < 8; ++Language) {
            const char *Text = Printable[Prompt][Language];
            if (!*Text) continue;
            EXPECT_EQ(Entry(Language, Prompt), std::string(Text, 8) + '\0') << Language << "/" << Prompt;
            ++Checked;
        }
    }
    for (const HexEntry &E : Special) {
        EXPECT_EQ(Hex(Entry(E.Language, E.Prompt)), std::string(E.Bytes) + " 00") << E.Language << "/" << E.Prompt;
        EXPECT_EQ(Printable[E.Prompt][E.Language][0], '\0');
        ++Checked;
    }
    EXPECT_EQ(Checked, 80);
    EXPECT_EQ(sizeof LanguageTable, 720u);
}

TEST(PromptTable, EntriesAreEightNonZeroBytesNoLeadingBlank) {
    for (int Language = 0; Language < 8; ++Language) {
        for (int Prompt = 0; Prompt < 10; ++Prompt) {
            EXPECT_EQ(std::strlen(LanguageTable[Language][Prompt]), 8u) << Language << "/" << Prompt;
            EXPECT_NE(LanguageTable[Language][Prompt][0], ' ') << Language << "/" << Prompt;
        }
    }
    // An entry sits at language * 90 + prompt * 9 from the start.
    EXPECT_EQ(&LanguageTable[5][4][0] - &LanguageTable[0][0][0], 5 * 90 + 4 * 9);
}

}  // namespace
