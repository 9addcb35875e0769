/*
 * settings.h - the settings the program reads at start, from the
 * environment (options put theirs there first), checked all together before
 * anything else happens.
 *
 *   Settings      what was read
 *   ReadSettings  reads and checks every setting; false with FailStatus set
 */
#ifndef PLATFORM_SETTINGS_H
#define PLATFORM_SETTINGS_H

#include <string>

struct Settings {
    std::string Device;       // ZEMBREL_DEVICE: "sim", rfc2217://HOST:PORT or a path
    std::string SimCards;     // ZEMBREL_SIM_CARDS: scenario list for the simulated bench
    bool SimTime = false;     // ZEMBREL_SIM_TIME=1: simulated time on the simulated bench
    std::string SimAdapter;   // ZEMBREL_SIM_ADAPTER: USB adapter model of the simulated bench ("" none)
    std::string Trace;        // ZEMBREL_TRACE or --trace: the protocol trace's file ("" none)
    std::string Log;          // ZEMBREL_LOG or --log: the record file, "" for none
    const char *LogNamed = "ZEMBREL_LOG";  // how the user gave it: "--log" or "ZEMBREL_LOG"
    bool Continuous = false;  // ZEMBREL_CONTINUOUS=1: hands-free mode
    std::string Batch;        // ZEMBREL_BATCH or --batch: the batch (lot) of cards, "" none
    std::string Operator;     // ZEMBREL_OPERATOR or --operator: who runs the bench, "" none
    std::string Fixture;      // ZEMBREL_FIXTURE or --fixture: the fixture's name in a station, "" none
    std::string Station;      // ZEMBREL_STATION or --station: the station's name, "" none
    bool NoColour = false;    // NO_COLOR set and not empty: no colour on a terminal
    long long EventsFd = -1;
    int AlarmStallMinutes = 5;  // --alarm-stall: the stall alarm's minutes, 0 none  // --events-fd N: the event stream's descriptor, -1 for none
    // The card's identity: where it comes from (ZEMBREL_IDENTITY or --identity:
    // "" none, "sim", "terminal", "scanner:DEVICE"; or --cards-fd N), the
    // pattern it must match ("" any), the hands-free wait before a missing
    // one is said, the simulated scanner's scans.
    std::string Identity;
    std::string IdentityDevice;  // scanner: DEVICE
    long long CardsFd = -1;
    std::string IdentityPattern;
    int IdentityWaitSeconds = 30;
    std::string SimScans;
    int FailStatus = 0;       // when not usable: 2 a setting is missing or malformed, 1 the device is unusable
};
// Reads and checks every setting; reports every problem on standard error,
// one line each, naming the setting and the form it needs, never its value.
// Returns true when all are usable, else false with Out.FailStatus set.
bool ReadSettings(Settings &Out);
// The most bytes a batch or operator name takes: a lot number or a name, with
// room to spare, short enough for a line of the summary.
constexpr size_t LABEL_MAX = 64;
// The most bytes a fixture's name takes: short enough for its line on the
// station's screen. A station's name takes as many.
constexpr size_t FIXTURE_NAME_MAX = 32;

#endif
