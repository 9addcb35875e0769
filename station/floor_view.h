/*
 * floor_view.h - what the station shows beyond its own screen: the state of
 * every fixture as a snapshot, and its three forms for the floor's server.
 * Pure text from the snapshot; no secret, no typed input, no key is ever in
 * a snapshot (names, devices' short forms, counts, causes only).
 *
 *   FloorView     the snapshot the station publishes (fixtures, counts,
 *                 cycle times, states, alarms, up time)
 *   CYCLE_BOUNDS_S  the cycle-time histogram's upper bounds (seconds)
 *   MetricsText   Prometheus's text exposition format (version 0.0.4):
 *                 intlzr_station_cards_total{fixture,code} counters, the
 *                 intlzr_station_card_cycle_seconds histogram per fixture,
 *                 intlzr_station_fixture_state{fixture,state} and
 *                 intlzr_station_alarm{fixture,alarm} gauges (0 or 1),
 *                 intlzr_station_up_seconds, intlzr_station_build_info
 *   StateJson     the wall page's data: the same snapshot as one JSON object
 *   WallPage      the wall page: one self-contained HTML page (no external
 *                 asset) that reads StateJson every second and redraws
 *   LabelValue    a text as a label value writes it ('\', '"' and a newline
 *                 escaped; every byte outside printable ASCII as '?')
 */
#ifndef STATION_FLOOR_VIEW_H
#define STATION_FLOOR_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "alarms.h"

constexpr int RESULT_CODES = 12;  // 0, -1 ... -11
constexpr int CYCLE_BOUNDS = 12;
extern const double CYCLE_BOUNDS_S[CYCLE_BOUNDS];

struct FixtureView {
    std::string Name, Device;
    std::string State;     // "running", "paused", "ended", "stopped"
    std::string Stage;     // in words, as its line says it
    std::string Last;      // "PASS", "FAIL code -5: ...", "" before a card
    int Cards = 0, Passed = 0, Failed = 0;
    long CodeCards[RESULT_CODES] = {};  // recorded cards by code, 0 at index 0 ... -11 at 11
    long CycleBuckets[CYCLE_BOUNDS] = {};  // cards at or below each bound (not cumulative)
    long CycleCount = 0;
    double CycleSumS = 0;
    double PerHour = 0;
    bool Alarm[ALARM_KINDS] = {};
    std::string Alarms;    // the causes, "" without an alarm
};

struct FloorView {
    std::string Station, Version;
    double UpSeconds = 0;
    int HourCards = 0, HourPassed = 0;  // every fixture's cards of the last hour
    int Cards = 0, Passed = 0, Failed = 0;
    std::vector<FixtureView> Fixtures;
};

std::string LabelValue(const std::string &Text);
std::string MetricsText(const FloorView &V);
std::string StateJson(const FloorView &V);
std::string WallPage();

#endif
