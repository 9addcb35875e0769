#include "clock.h"

#include "real_time.h"

static int64_t MonotonicUs() {
    return RealTimeUs();
}

static void SleepRealUs(int64_t Us) {
    RealSleepUs(Us);  // early only for a signal: the caller's loop takes the stop
}

Clock::Clock(bool simulated, int64_t stepUs) : simulated_(simulated), stepUs_(stepUs) {
    if (!simulated_) origin_ = MonotonicUs();
}

int64_t Clock::RealNow() const { return MonotonicUs() - origin_; }

int64_t Clock::Now() {
    RunDue();
    if (simulated_) return simNow_;
    return running_ ? eventNow_ : RealNow();
}

void Clock::Tick() {
    if (simulated_) {
        RunUntil(simNow_ + stepUs_);
    } else {
        RunDue();
    }
}

void Clock::RunDue() { RunUntil(simulated_ ? simNow_ : RealNow()); }

// Runs events up to time T in order; in simulated time the clock stands at
// each event's time while it runs, and at T afterwards.
//
// In real time too an event sees the clock at its own time, not at the
// moment the process woke up to run it (a sleep ends some tens of
// microseconds late): what it schedules counts from when it was due, so a
// line paced by events (a character time after the one before) keeps a
// wire's pace instead of falling behind by each wake-up's lateness. An
// event more than CATCH_UP_US late (the process was stopped or starved)
// sees the real time: the line goes on from there rather than rushing
// through what it missed, which would overrun the receiver.
void Clock::RunUntil(int64_t T) {
    if (running_) {  // an event that reads the clock must not recurse
        if (simulated_ && T > simNow_) simNow_ = T;
        return;
    }
    running_ = true;
    while (!events_.empty()) {
        auto First = events_.begin();
        if (First->first.first > T) break;
        if (simulated_ && First->first.first > simNow_) simNow_ = First->first.first;
        if (!simulated_) {
            int64_t Real = RealNow();
            eventNow_ = Real - First->first.first > CATCH_UP_US ? Real : First->first.first;
        }
        std::function<void()> Fn = std::move(First->second);
        events_.erase(First);
        Fn();
    }
    if (simulated_ && T > simNow_) simNow_ = T;
    running_ = false;
}

void Clock::Sleep(int64_t Us) {
    if (simulated_) {
        RunUntil(simNow_ + Us);
        return;
    }
    int64_t End = RealNow() + Us;
    for (;;) {
        RunDue();
        int64_t Now = RealNow();
        if (Now >= End) return;
        int64_t Next = NextEvent();
        int64_t Until = (Next >= 0 && Next < End) ? Next : End;
        SleepRealUs(Until - Now);
        if (RealNow() < Until) return;  // interrupted by a signal
    }
}

void Clock::Idle(int64_t MaxUs) {
    if (MaxUs <= 0) return;
    int64_t Now = simulated_ ? simNow_ : RealNow();
    int64_t End = Now + MaxUs;
    int64_t Next = NextEvent();
    int64_t Until = (Next >= 0 && Next < End) ? Next : End;
    if (simulated_) {
        RunUntil(Until);
    } else {
        SleepRealUs(Until - Now);
        RunDue();
    }
}

void Clock::AdvanceTo(int64_t T) {
    if (simulated_ && T > simNow_) RunUntil(T);
}

uint64_t Clock::At(int64_t T, std::function<void()> Fn) {
    uint64_t Id = nextId_++;
    events_.emplace(std::make_pair(T, Id), std::move(Fn));
    return Id;
}

void Clock::Cancel(uint64_t Id) {
    for (auto It = events_.begin(); It != events_.end(); ++It) {
        if (It->first.second == Id) {
            events_.erase(It);
            return;
        }
    }
}

int64_t Clock::NextEvent() const { return events_.empty() ? -1 : events_.begin()->first.first; }
