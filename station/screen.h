/*
 * screen.h - the station's words: one line per fixture and the total line
 * on a terminal, one plain line per event for a log. Pure text, no output.
 *
 *   FixtureKey     the key that chooses fixture I (0-based): '1'-'9', then
 *                  'A'-'Z'; 0 for a fixture beyond them
 *   FixtureOfKey   the fixture a key chooses, -1 for none
 *   FixtureLine    a fixture's line in Width columns: its key, name, short
 *                  device, state (for an ended fixture: why), cards, yield
 *                  and cards per hour, the last result; what does not fit
 *                  gives way in turn (the last result's words, cut at a
 *                  word; the state's column; cards per hour; the yield),
 *                  never the state or PASS/FAIL; PASS, FAIL and ended in
 *                  intlzr's colours where Colour
 *   ShortDevice    a device as the screen shows it: a /dev/serial/by-id/
 *                  name by its adapter's serial (and interface and port
 *                  past the first), a network one by HOST:PORT, any other
 *                  name as given; its end kept when longer than 24
 *   ShownReason    why a fixture ended, as its line says it: its device's
 *                  name, intlzr's own name and the status left out
 *   CutAtWord      a text cut at a word's end to at most Width, "..." after
 *   TotalLine      cards, yield, cards per hour, cut to Width
 *   HelpLine       the keys, cut to Width
 *   CutToWidth     a text cut to Width columns (plain ASCII: one column a byte)
 *   Yield, PerHour the figures as shown ("95.0 %", "1200")
 *   StageInWords   an event's stage as the status line words it ("key 1 of 2")
 *   CardWords      a card's result for the line and the log ("passed",
 *                  "code -5: the card did not show ...")
 */
#ifndef STATION_SCREEN_H
#define STATION_SCREEN_H

#include <cstdint>
#include <string>

#include "station.h"

char FixtureKey(size_t I);
int FixtureOfKey(int Key, size_t Fixtures);
std::string CutToWidth(const std::string &Text, size_t Width);
struct LineLayout {
    size_t NameWidth = 4, DeviceWidth = 6;  // the name's and the short device's columns
    size_t Width = 80;                      // the line's columns
    int64_t RunningMs = 0;                  // since the station started (cards per hour)
    bool Colour = false;
};
std::string FixtureLine(size_t I, const FixtureRun &F, int64_t NowMs, const LineLayout &L);
std::string ShortDevice(const std::string &Device);
std::string ShownReason(const std::string &Problem, const std::string &Device);
std::string CutAtWord(const std::string &Text, size_t Width);
std::string TotalLine(const StationTotals &T, int64_t RunningMs, size_t Width);
std::string HelpLine(size_t Width);
std::string Yield(const StationTotals &T);
std::string PerHour(int Cards, int64_t RunningMs);
std::string StageInWords(const std::string &Stage, int Key, int Keys);
std::string CardWords(int Code, const std::string &Meaning);

#endif
