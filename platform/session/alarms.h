/*
 * alarms.h - what makes a fixture's alarms, the same for a station's
 * fixtures and a single intlzr: failures in a row, a low yield of the last
 * cards, a fixture stalled (no card and no change for minutes while not
 * paused), a device lost or a fixture ended. Pure logic on the times it is
 * given (milliseconds on any one clock), no output.
 *
 *   AlarmSettings  the thresholds; 0 turns failures, yield or the stall off
 *   AlarmName      an alarm's name in events, records and metrics
 *                  ("failures", "yield", "stalled", "ended")
 *   AlarmWatch     one fixture's alarms:
 *     Started      a run begins (an ended alarm clears)
 *     Card         a card's result
 *     Change       anything else the fixture did (a stage, a key taken)
 *     Paused       paused or resumed (a paused fixture never stalls)
 *     Ended        the run ended other than by a stop: why
 *     Stopped      the run ended by a stop: nothing is raised, a stall clears
 *     Tick         the time now: a stall raised once it is due
 *     Mirror       an alarm raised or cleared elsewhere (a station takes a
 *                  fixture's stall from its intlzr, whose clock sees it)
 *     Take         the alarms raised and cleared since the last Take
 *     Active, Cause, Any, Causes   what is raised now and why
 */
#ifndef PLATFORM_ALARMS_H
#define PLATFORM_ALARMS_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AlarmSettings {
    int FailuresInRow = 3;
    int YieldCards = 20;
    double YieldPercent = 90.0;
    int StallMinutes = 5;
};

enum AlarmKind { ALARM_FAILURES, ALARM_YIELD, ALARM_STALLED, ALARM_ENDED, ALARM_KINDS };
const char *AlarmName(int Kind);

struct AlarmChange {
    int Kind = 0;
    bool Raised = false;
    std::string Cause;  // why it was raised (also given with its clearing)
};

class AlarmWatch {
  public:
    explicit AlarmWatch(const AlarmSettings &S = AlarmSettings()) : settings_(S) {}
    void Started(int64_t NowMs);
    void Card(bool Passed, int64_t NowMs);
    void Change(int64_t NowMs);
    void Paused(bool On, int64_t NowMs);
    void Ended(const std::string &Why);
    void Stopped();
    void Tick(int64_t NowMs);
    void Mirror(int Kind, bool On, const std::string &Cause) {
        if (Kind >= 0 && Kind < ALARM_KINDS) Set(Kind, On, Cause);
    }
    std::vector<AlarmChange> Take();
    bool Active(int Kind) const { return Kind >= 0 && Kind < ALARM_KINDS && active_[Kind]; }
    const std::string &Cause(int Kind) const { return cause_[Kind]; }
    bool Any() const;
    std::string Causes() const;  // "3 failures in a row; ..."; "" without an alarm

  private:
    void Set(int Kind, bool On, const std::string &Cause = "");
    AlarmSettings settings_;
    bool active_[ALARM_KINDS] = {};
    std::string cause_[ALARM_KINDS];
    int inRow_ = 0;
    std::deque<bool> last_;  // the last YieldCards results, true passed
    bool running_ = false, paused_ = false;
    int64_t sinceMs_ = 0;    // the last card or change
    std::vector<AlarmChange> changes_;
};

#endif
