/*
 * screen.h - the station's words: one line per fixture and the total line
 * on a terminal, one plain line per event for a log. Pure text, no output.
 *
 *   FixtureKey     the key that chooses fixture I (0-based): '1'-'9', then
 *                  'A'-'Z'; 0 for a fixture beyond them
 *   FixtureOfKey   the fixture a key chooses, -1 for none
 *   FixtureLine    a fixture's line, cut to Width columns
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
std::string FixtureLine(size_t I, const FixtureRun &F, int64_t NowMs, size_t NameWidth, size_t DeviceWidth,
                        size_t Width);
std::string TotalLine(const StationTotals &T, int64_t RunningMs, size_t Width);
std::string HelpLine(size_t Width);
std::string Yield(const StationTotals &T);
std::string PerHour(int Cards, int64_t RunningMs);
std::string StageInWords(const std::string &Stage, int Key, int Keys);
std::string CardWords(int Code, const std::string &Meaning);

#endif
