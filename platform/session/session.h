/*
 * session.h - the bench in production: the record file, the status line,
 * the running totals, the key check values at the summary and the
 * hands-free mode's pause, driven by the seam's calls (platform.cpp hands
 * each one on with one line). Nothing here calls the seam: it writes
 * through the console in use (console.h) and says by its results when the
 * program must stop.
 *
 *   SessionStart        after the settings: opens the record file; false
 *                       when it cannot be opened (said why, one line)
 *   SessionUseClock     the seam's clock, for durations and record times
 *   SessionProfile      PlatformProfile: the session record; false when it
 *                       could not be written (said why, one line)
 *   SessionHandsFree    PlatformHandsFree: the hands-free mode is on
 *   SessionCardOutWait  PlatformCardOutWait: the hands-free wait paused,
 *                       resumed, the card taken out during the pause, not
 *                       seen taken out (said in a line of its own), gone on
 *                       with the card in: the status line and the event
 *   SessionUseTerminal  status line, meanings, totals and check values on
 *                       (standard output a terminal; tests turn it on)
 *   SessionReset        forgets everything (the platform's backends gone)
 *   SessionStage, SessionCardResult   the run's progress and end
 *   SessionBeforeOutput erases the status line before any other output;
 *                       before the summary's prompt, device and check values
 *   SessionAfterOutput  after main's result lines: the meaning, the totals
 *   SessionBeforeKeyWait  the summary's wait: device and check values, if
 *                       not shown yet
 *   SessionClockReading redraws the status line on each new second, and
 *                       at once after the screen changed its size
 *   SessionKeyWaitWoken a wait for a key woke: the line redrawn after a
 *                       change of the screen's size
 *   SessionIdentityWait the card seated waits for its identity (the
 *                       status line; Prompt: a line that asks for it typed)
 *   SessionIdentityRefused  a line refused as the card's identity: said on
 *                       standard error, and an event
 *   SessionIdentityMissing  hands-free: none came in the bound: likewise
 *   SessionIdentity     the card's identity, into its stage, card event and
 *                       record
 *   SessionMustStop     true once a record could not be written
 *   SessionEndStatus    end of input: 0 all passed or none ran, 3 a failure
 *   SessionClose        the way out: the closing record, the line erased
 */
#ifndef PLATFORM_SESSION_H
#define PLATFORM_SESSION_H

#include <string>

class Clock;
struct Settings;

bool SessionStart(const Settings &S, void (*CheckValue)(const char *Key, char *Result));
void SessionUseClock(Clock *Clk);
void SessionUseTerminal(bool On);
bool SessionProfile(const char *Options, int NumKeys, const char *Keys, const char *UserID, int Language);
bool SessionHandsFree();
void SessionCardOutWait(int What);
void SessionReset();
void SessionStage(int Stage, int Number, int Of);
void SessionCardResult(int Error);
void SessionBeforeOutput(const char *Text, bool ToStdout);
void SessionAfterOutput(const char *Text, bool ToStdout);
void SessionBeforeKeyWait();
void SessionClockReading();
void SessionKeyWaitWoken();
void SessionIdentityWait(bool Prompt);
// Text: the line's first bytes as they came (at most IDENTITY_MAX + 1),
// Length its whole length; Why and From in words (identity.h, the source).
void SessionIdentityRefused(const std::string &Text, size_t Length, const std::string &Why, const std::string &From);
void SessionIdentityMissing(int Seconds, const std::string &From);
void SessionIdentity(const std::string &Text);
bool SessionMustStop();
int SessionEndStatus();
// DeviceFailure: what the line said when it could not go on ("" if nothing).
void SessionClose(int Status, const std::string &DeviceFailure);
// Tests: the record file's descriptor (-1 when none).
int SessionRecordDescriptor();

#endif
