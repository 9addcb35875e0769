/*
 * clock.h - the one clock of the process, real or simulated, with the timed
 * events that the emulated UART, the simulated bench and the scripted
 * keyboard hang on it.
 *
 * Real:      Now() is CLOCK_MONOTONIC since the clock was made; events run
 *            when they are due, at the next Now(), Tick(), Sleep() or Idle(),
 *            and see Now() at their own time (unless far behind it), so that
 *            what they schedule keeps its pace.
 * Simulated: time moves only when the program acts: Tick() adds a fixed step
 *            (each port access and clock reading), Sleep() whole pauses, and
 *            Idle() jumps to the next event or whole second (what a real poll
 *            that blocks would see). Runs are therefore deterministic.
 *
 * Events due at the same time run in the order they were scheduled.
 */
#ifndef CLOCK_CLOCK_H
#define CLOCK_CLOCK_H

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

class Clock {
  public:
    // stepUs: simulated time charged for each port access or clock reading.
    explicit Clock(bool simulated, int64_t stepUs = 1);

    bool Simulated() const { return simulated_; }
    int64_t StepUs() const { return stepUs_; }

    // Current time in microseconds; runs due events. Does not advance
    // simulated time.
    int64_t Now();
    // The program did one thing (a port access, a clock reading).
    void Tick();
    // A pause: time moves on by Us, events running at their times.
    void Sleep(int64_t Us);
    // The program found nothing ready: wait up to MaxUs for the next event
    // (real: actually block, in slices of at most SliceUs; simulated: jump).
    // Returns early when an event ran. Lines with a file descriptor of their
    // own block on it instead (see Line::Idle).
    void Idle(int64_t MaxUs);
    // Simulated only: moves time to T (not backwards), running events.
    void AdvanceTo(int64_t T);

    // Schedules Fn at absolute time T; returns an id for Cancel.
    uint64_t At(int64_t T, std::function<void()> Fn);
    uint64_t After(int64_t DelayUs, std::function<void()> Fn) { return At(Now() + DelayUs, std::move(Fn)); }
    void Cancel(uint64_t Id);
    // Time of the earliest event, or -1 when none is pending.
    int64_t NextEvent() const;
    // Runs every event due at or before the current time.
    void RunDue();

  private:
    int64_t RealNow() const;
    void RunUntil(int64_t T);

    bool simulated_;
    int64_t stepUs_;
    int64_t simNow_ = 0;
    int64_t origin_ = 0;
    int64_t eventNow_ = 0;  // real time: Now() while an event runs
    // Real time: how late an event may run and still see its own time.
    static constexpr int64_t CATCH_UP_US = 1000;
    uint64_t nextId_ = 1;
    bool running_ = false;
    // (time, id) -> event; id keeps scheduling order among equal times.
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> events_;
};

#endif
