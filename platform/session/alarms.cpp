// A fixture's alarms from its cards, its changes and the time.

#include "alarms.h"

#include <cstdio>

const char *AlarmName(int Kind) {
    static const char *const Names[ALARM_KINDS] = {"failures", "yield", "stalled", "ended"};
    return Kind >= 0 && Kind < ALARM_KINDS ? Names[Kind] : "";
}

void AlarmWatch::Set(int Kind, bool On, const std::string &Cause) {
    if (On && active_[Kind] && cause_[Kind] == Cause) return;
    if (!On && !active_[Kind]) return;
    if (On && active_[Kind]) {  // raised still, its cause moved on (a yield lower yet)
        cause_[Kind] = Cause;
        return;
    }
    active_[Kind] = On;
    if (On) cause_[Kind] = Cause;
    AlarmChange C;
    C.Kind = Kind;
    C.Raised = On;
    C.Cause = cause_[Kind];
    changes_.push_back(C);
}

void AlarmWatch::Started(int64_t NowMs) {
    running_ = true;
    paused_ = false;
    sinceMs_ = NowMs;
    Set(ALARM_ENDED, false);
    Set(ALARM_STALLED, false);
}

void AlarmWatch::Card(bool Passed, int64_t NowMs) {
    sinceMs_ = NowMs;
    Set(ALARM_STALLED, false);
    inRow_ = Passed ? 0 : inRow_ + 1;
    if (settings_.FailuresInRow > 0) {
        if (inRow_ >= settings_.FailuresInRow)
            Set(ALARM_FAILURES, true, std::to_string(settings_.FailuresInRow) + " failures in a row");
        else
            Set(ALARM_FAILURES, false);
    }
    if (settings_.YieldCards > 0) {
        last_.push_back(Passed);
        while (last_.size() > static_cast<size_t>(settings_.YieldCards))
            last_.pop_front();
        if (last_.size() < static_cast<size_t>(settings_.YieldCards)) return;
        size_t Good = 0;
        for (bool P : last_)
            Good += P ? 1 : 0;
        double Yield = 100.0 * static_cast<double>(Good) / static_cast<double>(last_.size());
        if (Yield < settings_.YieldPercent) {
            char Text[96];
            std::snprintf(Text, sizeof Text, "yield %.1f %% of the last %d cards, below %.1f %%", Yield,
                          settings_.YieldCards, settings_.YieldPercent);
            Set(ALARM_YIELD, true, Text);
        } else {
            Set(ALARM_YIELD, false);
        }
    }
}

void AlarmWatch::Change(int64_t NowMs) {
    sinceMs_ = NowMs;
    Set(ALARM_STALLED, false);
}

void AlarmWatch::Paused(bool On, int64_t NowMs) {
    paused_ = On;
    Change(NowMs);
}

void AlarmWatch::Ended(const std::string &Why) {
    running_ = false;
    Set(ALARM_STALLED, false);
    Set(ALARM_ENDED, true, Why.empty() ? std::string("ended") : Why);
}

void AlarmWatch::Stopped() {
    running_ = false;
    Set(ALARM_STALLED, false);
}

void AlarmWatch::Tick(int64_t NowMs) {
    if (!running_ || paused_ || settings_.StallMinutes <= 0) return;
    int64_t Bound = static_cast<int64_t>(settings_.StallMinutes) * 60000;
    if (NowMs - sinceMs_ >= Bound)
        Set(ALARM_STALLED, true, "no card and no change for " + std::to_string(settings_.StallMinutes) + " min");
}

std::vector<AlarmChange> AlarmWatch::Take() {
    std::vector<AlarmChange> Out;
    Out.swap(changes_);
    return Out;
}

bool AlarmWatch::Any() const {
    for (bool A : active_)
        if (A) return true;
    return false;
}

std::string AlarmWatch::Causes() const {
    std::string Out;
    for (int K = 0; K < ALARM_KINDS; ++K)
        if (active_[K]) Out += (Out.empty() ? "" : "; ") + cause_[K];
    return Out;
}
