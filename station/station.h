/*
 * station.h - a station of fixtures: one intlzr per fixture in a child
 * process of its own, its events followed, its keys given, all on one screen.
 *
 *   FixtureRun       what the station knows of one fixture
 *   StationTotals    the cards of every fixture together
 *   RunStation       starts every fixture, follows them until the stop and
 *                    returns the station's exit status: 0 every card passed,
 *                    3 a card failed, 1 a fixture's device could not be used,
 *                    2 a fixture's intlzr refused its settings (a record or
 *                    trace file it may not write), 128+N stopped by signal N
 *                    (the secrets and the station file are checked before,
 *                    by the caller)
 *
 *   PauseKeyAtStage  a child's stage event seen: true when the pause key is
 *                    to be given now (a pause asked for, and the child waits
 *                    for the card to be taken out); a key given in a wait
 *                    that ended before the child took it as a pause is
 *                    asked for again at the next card's wait
 *   StationRecordFile  the record file of every child: the station file's
 *                    record, else ZEMBREL_LOG as the station has it; "" none
 *   CatchStationStops  Ctrl-C, SIGTERM, SIGHUP, Ctrl-\ and every other
 *                    signal that would end the station (SIGUSR1, SIGALRM,
 *                    the real-time signals, ...; not one ignored at the
 *                    start, nor the faults) noted as the station's stop
 *                    (from the start: secrets may be typed)
 *   PendingStop      the signal of a stop noted, 0 for none
 *
 * The screen's and the log's words are screen.h's; the secrets handed to
 * each child are handout.h's.
 */
#ifndef STATION_STATION_H
#define STATION_STATION_H

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "alarms.h"
#include "child_process.h"
#include "floor_view.h"
#include "station_file.h"

struct FixtureRun {
    StationFixture Conf;
    Child Process;
    PipeEnd Events = NO_PIPE;
    std::string Partial;       // an event line not yet whole
    PipeEnd Errors = NO_PIPE;  // the child's standard error
    std::string ErrorPartial;  // a line of it not yet whole
    std::string LastError;     // its last line (printable)
    bool Running = false;      // a child runs (started, not yet ended)
    bool EndSeen = false;      // its end event came
    int Starts = 0;            // children started for it (restarts + 1)

    // What its line shows.
    std::string Stage = "starting";  // the stage in words
    int64_t StageSinceMs = 0;  // when the stage began (the station's clock)
    int Card = 0;              // the card under way (its number in the session)
    int Cards = 0, Passed = 0, Failed = 0;  // over every child of the fixture, as the record file holds them
    int NotRecorded = 0;       // cards whose record could not be written (not in Cards)
    int ChildCards = 0, ChildPassed = 0, ChildFailed = 0;  // of its card events from this child
    std::string Last;          // the last card's result in words
    bool LastPassed = false;   // and whether it passed
    std::string Problem;       // why it ended, when it ended other than by the stop
    bool Paused = false;       // the child says it is paused
    bool PauseWanted = false;  // a pause asked for, given at the next card-out wait
    bool PauseGiven = false;   // its key given in that wait, the child's pause not yet seen
    bool ResumeWanted = false;
    bool OutWhilePaused = false;  // the child saw its card taken out during the pause
    bool Unseen = false;       // the child could not see its card taken out: its key goes on
    bool RestartWanted = false;  // stopped to be started again
    int64_t RestartAskedMs = 0;
    bool DeviceUnusable = false;  // its last child ended with status 1 (or could not start)
    bool Refused = false;      // its last child refused its settings (status 2)
    int ExitStatus = -1;       // its last child's, -1 while none ended

    // Its alarms, and what the metrics and the wall page show of it.
    AlarmWatch Alarms;
    long CodeCards[RESULT_CODES] = {};     // recorded cards by result code (0 ... -11)
    long CycleBuckets[CYCLE_BOUNDS] = {};  // cards by cycle time
    long CycleCount = 0;
    double CycleSumS = 0;
    std::deque<std::pair<int64_t, bool>> Hour;  // the last hour's cards: their end (the alarms' clock), passed
    // Its time running, on its children's own clocks (their events' times):
    // each child's first card's start to its last card's end, summed.
    int64_t RunMs = 0;                       // of the children before this one
    int64_t ChildFirstMs = -1, ChildLastMs = -1;  // this child's first start and last end, -1 before a card
};

struct StationTotals {
    int Cards = 0, Passed = 0, Failed = 0;
    int NotRecorded = 0;
};
StationTotals TotalsOf(const std::vector<FixtureRun> &Fixtures);

bool PauseKeyAtStage(FixtureRun &F, const std::string &Stage);
std::string StationRecordFile(const Station &St);
void CatchStationStops();
int PendingStop();

// What the station is given beyond its file: its own event stream
// (--events-fd, -1 for none) and the server's address (--listen, "" for the
// station file's listen).
struct StationOptions {
    long long EventsFd = -1;
    std::string Listen;
};

// Secrets: the lines of a secrets file to hand to each child (handout.h).
int RunStation(const Station &St, const std::string &Intlzr, const char *Secrets, size_t SecretsLength,
               const StationOptions &Options = StationOptions());

#endif
