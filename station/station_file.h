/*
 * station_file.h - the station file: the station's name, its settings that
 * are not secret, and each fixture (TOML, read with toml++).
 *
 *   ReadStationFile  reads and checks the whole file before anything else
 *                    is done (no port is touched). False with Error: one
 *                    line "PATH:LINE: what is wrong; the fix" (the path and
 *                    any outside text as Printable writes them; no newline),
 *                    or "PATH: the station file cannot be read: why" when
 *                    it is missing, a device, a pipe, a folder or over
 *                    1 MiB (a device or pipe is never opened); Out is left
 *                    empty. Two fixtures on one device: the same text, or
 *                    paths that resolve to the same file (never opened),
 *                    or one host and port; each "sim" is a bench of its own.
 *                    Paths compared by what they name (files.h FileIdentity).
 *
 * Never in the file: the keys, the PIN, the back-door code (refused by
 * name, the line told). The secrets come the ways intlzr takes them.
 */
#ifndef STATION_STATION_FILE_H
#define STATION_STATION_FILE_H

#include <string>
#include <vector>

#include "alarms.h"

constexpr size_t STATION_FIXTURES_MAX = 64;

struct StationFixture {
    std::string Name;        // unique in the station, 1-32 printable characters
    std::string Device;      // as ZEMBREL_DEVICE takes it
    std::string Trace;       // its own trace file, "" for none
    std::string SimCards;    // sim only: ZEMBREL_SIM_CARDS
    std::string SimAdapter;  // sim only: ZEMBREL_SIM_ADAPTER
    std::string Identity;    // its cards' identity source, as --identity takes it ("" none)
    std::string IdentityPattern;  // --identity-pattern, "" none
    std::string SimScans;    // identity sim only: ZEMBREL_SIM_SCANS
    int Line = 0;            // where the fixture's table begins
};

struct Station {
    std::string Name;         // left out of the file: the host name (to its first dot), "" where none
    std::string Record;       // ZEMBREL_LOG of every child: the one record file
    std::string Batch, Operator;
    std::string SecretsFile;  // a path only: ZEMBREL_SECRETS_FILE
    int KeyComponents = 0;    // 0: unset, else 2 or 3
    bool AllowWeakKeys = false;
    bool SimTime = false;     // sim fixtures in simulated time (tests)
    AlarmSettings Alarms;     // alarm_failures, alarm_yield_cards, alarm_yield_percent, alarm_stall_minutes
    bool PauseOnAlarm = false;  // on_alarm = "pause": an alarm pauses its fixture
    std::string Listen;       // "HOST:PORT" of the metrics and the wall page, "" none
    std::vector<StationFixture> Fixtures;
};

bool ReadStationFile(const char *Path, Station &Out, std::string &Error);
// The same checks on a file's text already read (Path names it in messages).
// listen's "PORT" (loopback) or "HOST:PORT" ("[::1]:PORT"); false with why.
bool ParseListen(const std::string &Text, std::string &Host, int &Port, std::string &Why);
bool ReadStationText(const std::string &Text, const char *Path, Station &Out, std::string &Error);

#endif
