/*
 * child_events.h - one line of a child's event stream (intlzr --events-fd,
 * JSON Lines) read into what the station shows and counts.
 *
 *   ParseChildEvent  the event of one line; false for a line that is not
 *                    a JSON object with an "event" (a line cut off at the
 *                    end of the stream, say), which the station skips
 */
#ifndef STATION_CHILD_EVENTS_H
#define STATION_CHILD_EVENTS_H

#include <string>
#include <vector>

struct ChildEvent {
    std::string Kind;     // session, stage, card, paused, resumed, device_failed, end, dropped
    int Card = 0;         // stage, card, paused, resumed
    std::string Stage;    // stage: the stage begun; card: the stage it ended in
    int Key = 0, Keys = 0;  // stage "key": which key, of how many; card: the key of -4, -5
    int Code = 0;         // card
    bool Passed = false;  // card
    std::string Meaning;  // card: the code in words
    long long WaitMs = 0;      // card: waiting for it to be seated
    long long DurationMs = 0;  // card
    bool Recorded = false;     // card: its record is in the record file
    std::string Reason;   // device_failed, end
    int Status = 0;       // end
    int Cards = 0, PassedCards = 0, FailedCards = 0;  // end: the session's totals
    int InterruptedCard = 0;          // end: the card under way, 0 for none
    std::string InterruptedStage;
    std::vector<std::string> CheckValues;  // session
    long Pid = 0;         // session
    long long Count = 0;  // dropped
    std::string Alarm, Cause;  // alarm, cleared: which alarm, and why
    std::string Identity;  // stage (link), card, identity_refused: the card's identity, "" where none
    int Seconds = 0;       // identity_missing: the wait that passed
    long long TimeMs = -1;  // its time, milliseconds since 1970 (UTC); -1 when it has none
};

bool ParseChildEvent(const std::string &Line, ChildEvent &E);
long long UtcTextMs(const std::string &Text);

#endif
