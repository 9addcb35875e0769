/*
 * fuzz_station_file.cpp - libFuzzer target: the station file's reader
 * (intlzr-station's one input file) over any text, toml++ and the guard
 * before it included.
 *
 * Input: the file's text.
 *
 * Beyond the sanitizers (a deep nesting overflows the stack, a character
 * toml++ cannot take reaches undefined behaviour) it checks what must hold
 * whatever the file holds: a refusal is one line of printable ASCII that
 * begins with the file's name and its line, the station left empty; a
 * station taken has 1 to 64 fixtures, each with a name and a device; and
 * neither a syntax error nor an unknown key quotes a number of the file (no
 * run of 8 digits: a secret typed by mistake; a column may take 7).
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "station_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    std::string Text(reinterpret_cast<const char *>(Data), Size);
    Station St;
    std::string Error;
    bool Taken = ReadStationText(Text, "fuzz.toml", St, Error);
    if (Taken != Error.empty()) std::abort();
    if (!Taken) {
        if (Error.rfind("fuzz.toml:", 0) != 0 || !St.Fixtures.empty() || !St.Name.empty()) std::abort();
        for (char Ch : Error) {
            unsigned char C = static_cast<unsigned char>(Ch);
            if (C < 0x20 || C >= 0x7F) std::abort();
        }
        // No run of 8 digits after the line in a syntax error's words, nor
        // in an unknown key's (shown only where it looks like a key); names,
        // devices and scenarios are shown as given.
        size_t After = Error.find(": ", std::strlen("fuzz.toml:"));
        if (After == std::string::npos) std::abort();
        std::string Said = Error.substr(After + 2);
        if (Said.rfind("not TOML", 0) == 0 || Said.rfind("not a station file", 0) == 0 ||
            Said.rfind("unknown key", 0) == 0) {
            size_t Digits = 0;
            for (char C : Said) {
                Digits = C >= '0' && C <= '9' ? Digits + 1 : 0;
                if (Digits >= 8) std::abort();
            }
        }
        return 0;
    }
    if (St.Fixtures.empty() || St.Fixtures.size() > STATION_FIXTURES_MAX) std::abort();
    for (const StationFixture &F : St.Fixtures)
        if (F.Name.empty() || F.Device.empty()) std::abort();
    return 0;
}
